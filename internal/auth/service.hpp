#pragma once
// The authentication service: checks presented bearer tokens and issues new
// ones. The sign-in flows build on it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/auth/model.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/token.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace auth {

struct Authenticated {
  std::shared_ptr<const User> user;
  int64_t token_id = 0;
};

struct NewAccessToken {
  std::string token;  // handed to the client once
  Token row;          // as stored
};

class Service {
 public:
  // A token lifetime of zero or less gives the 24-hour default.
  Service(std::shared_ptr<Store> store, timeutil::BusinessClock clock,
          std::chrono::hours token_ttl);

  // The user and token id of a presented token. Throws ErrInvalidCredentials for
  // an unknown, expired or orphaned token, ErrAccountDisabled for a disabled
  // user, or the storage error itself.
  Authenticated Authenticate(std::string_view token) const;

  // Issues a token for the user and stores its digest, expiring one lifetime
  // from now.
  NewAccessToken CreateAccessToken(int64_t user_id) const;

  Store& IdentityStore() const { return *store_; }
  const timeutil::BusinessClock& Clock() const { return clock_; }
  std::chrono::hours TokenTTL() const { return token_ttl_; }

 private:
  std::shared_ptr<Store> store_;
  timeutil::BusinessClock clock_;
  std::chrono::hours token_ttl_;
};

}  // namespace auth
