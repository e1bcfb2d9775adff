/*
 * Adapts signed-in users and token owners to the callbacks of uploads and middleware; both caller
 * paths end in CallerOf, which maps a missing user to a null caller.
 */
#include "cmd/server/upload_identity.hpp"

#include "internal/auth/context.hpp"
#include "internal/auth/service.hpp"

namespace app {
namespace {

class UserCaller final : public uploads::Caller {
 public:
  explicit UserCaller(std::shared_ptr<const auth::User> user) : user_(std::move(user)) {}
  int64_t ID() const override { return user_->id; }
  bool HasPermission(std::string_view permission) const override { return user_->Can(permission); }

 private:
  // Shared ownership keeps the user alive as long as the caller exists, even after the request
  // that carried it is gone.
  std::shared_ptr<const auth::User> user_;
};

}  // namespace

uploads::CallerPtr CallerOf(std::shared_ptr<const auth::User> user) {
  if (!user) return nullptr;
  return std::make_shared<UserCaller>(std::move(user));
}

middleware::UserIDFunc SignedInUserID() {
  return [](const httpserver::Request& req) -> int64_t {
    const auth::User* u = auth::UserFrom(req);
    return u ? u->id : 0;
  };
}

uploads::CallerFunc SignedInCaller() {
  return [](const httpserver::Request& req) { return CallerOf(auth::SharedUserFrom(req)); };
}

uploads::TokenAuthenticator UploadTokenAuthenticator(std::shared_ptr<const auth::Service> service) {
  return [service = std::move(service)](std::string_view token) {
    return CallerOf(service->Authenticate(token).user);
  };
}

}  // namespace app
