#include "internal/auth/service.hpp"

#include "internal/auth/errors.hpp"
#include "pkg/logger/caught.hpp"

namespace auth {

Service::Service(std::shared_ptr<Store> store, timeutil::BusinessClock clock,
                 std::chrono::hours token_ttl)
    : store_(std::move(store)),
      clock_(std::move(clock)),
      token_ttl_(token_ttl.count() > 0 ? token_ttl : std::chrono::hours(24)) {}

Authenticated Service::Authenticate(std::string_view token) const {
  // One instant for the store's stamp and the expiry check below, so that a
  // token is stamped exactly when it is accepted.
  const TimePoint now = clock_.Now();
  TokenWithUser found;
  try {
    found = store_->TokenForRequest(HashToken(token), now);
  } catch (const errors::Error& e) {
    if (errors::Is(e, ErrNotFound)) throw errors::Error(ErrInvalidCredentials);
    throw;
  }
  // Every issued token names a user; a row of any other owner never signs one in.
  if (found.token.tokenable_type != kTokenableUser) throw errors::Error(ErrInvalidCredentials);
  // Valid up to and including the instant of expiry; a row without one never is.
  if (!found.token.expires_at || *found.token.expires_at < now) {
    throw errors::Error(ErrInvalidCredentials);
  }
  if (!found.user->is_active) throw errors::Error(ErrAccountDisabled);
  if (!found.touched) {
    try {
      store_->TouchLastUsed(found.token.id);
    } catch (const std::exception& e) {
      // The last-use stamp is informational; the request goes on without it.
      logger::WarnCaught("token_last_use_unstamped", e);
    }
  }
  return {std::move(found.user), found.token.id};
}

NewAccessToken Service::CreateAccessToken(int64_t user_id) const {
  IssuedToken issued = IssueToken();
  Token row;
  row.tokenable_type = std::string(kTokenableUser);
  row.tokenable_id = user_id;
  row.name = std::string(kTokenName);
  row.token_hash = issued.digest;
  row.abilities = std::string(kTokenAbilities);
  row.expires_at = clock_.Now() + token_ttl_;
  store_->InsertToken(row);
  return {std::move(issued.token), std::move(row)};
}

}  // namespace auth
