/*
 * Ties one shared Identity record to a request under the address of a file-local constant, so the
 * setters store user and token id together and the getters answer null or 0 when no identity was
 * stored.
 */
#include "internal/auth/context.hpp"

namespace auth {
namespace {

struct Identity {
  std::shared_ptr<const User> user;
  int64_t token_id = 0;
};

// Only this package can read or replace the identity of a request.
const char kIdentityKey = 0;

}  // namespace

void ToContext(httpserver::Request& req, std::shared_ptr<const User> user, int64_t token_id) {
  req.SetValue(&kIdentityKey, std::make_shared<Identity>(Identity{std::move(user), token_id}));
}

void ToContext(httpserver::Request& req, User user, int64_t token_id) {
  ToContext(req, std::make_shared<const User>(std::move(user)), token_id);
}

// The stored Identity owns the user, so the pointer must not outlive it.
const User* UserFrom(const httpserver::Request& req) {
  auto* id = req.Value<Identity>(&kIdentityKey);
  return id ? id->user.get() : nullptr;
}

std::shared_ptr<const User> SharedUserFrom(const httpserver::Request& req) {
  auto* id = req.Value<Identity>(&kIdentityKey);
  return id ? id->user : nullptr;
}

int64_t TokenIDFrom(const httpserver::Request& req) {
  auto* id = req.Value<Identity>(&kIdentityKey);
  return id ? id->token_id : 0;
}

}  // namespace auth
