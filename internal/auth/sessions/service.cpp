// Sign-in, sign-out and the signed-in user's profile.
#include "internal/auth/sessions/service.hpp"

#include "internal/auth/errors.hpp"
#include "internal/auth/hashpool.hpp"
#include "internal/auth/password.hpp"
#include "internal/auth/passwords.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "internal/auth/text.hpp"
#include "pkg/logger/logger.hpp"

namespace auth {
namespace {

// Compared on the paths that have no real hash (unknown e-mail, failed look-up,
// disabled account) so that they cost one bcrypt comparison like the others.
// No account uses it and its hash is never stored.
constexpr std::string_view kDummyPassword = "unused-dummy-never-match-password";
static_assert(kDummyPassword.size() == 33);

const std::string& DummyHash() {
  static const std::string hash = HashPassword(kDummyPassword);
  return hash;
}

std::optional<std::string> Given(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

SessionService::SessionService(std::shared_ptr<const Service> tokens,
                               std::shared_ptr<const PasswordHasher> hasher)
    : tokens_(std::move(tokens)), hasher_(std::move(hasher)) {
  // Made now, at start, so that no request pays for it.
  DummyHash();
}

Store& SessionService::Identity() const { return tokens_->IdentityStore(); }

LoginResult SessionService::Login(const std::string& email, const std::string& password,
                                  std::string_view app) const {
  Store& store = Identity();
  User user;
  try {
    user = store.UserByEmail(email);
  } catch (const std::exception& e) {
    hasher_->Check(DummyHash(), password);
    if (errors::Is(e, ErrNotFound)) throw errors::Error(ErrInvalidCredentials);
    throw;
  }
  if (!user.is_active) {
    hasher_->Check(DummyHash(), password);
    throw errors::Error(ErrAccountDisabled);
  }
  if (!hasher_->Check(user.password, password)) throw errors::Error(ErrInvalidCredentials);

  // A sign-in aimed at an application the user cannot use is refused by the
  // handler's gate with that application's own text, so verification is not
  // what it hears about.
  const std::string target = LowerText(TrimSpace(app));
  const bool elsewhere = !target.empty() && target != kAppEcommerce && !user.CanAccessApp(target);
  if (!elsewhere && user.application_access == kAppEcommerce && !user.email_verified_at) {
    throw errors::Error(ErrEmailVerificationRequired);
  }

  NewAccessToken issued = tokens_->CreateAccessToken(user.id);
  store.UpdateLastLogin(user.id, tokens_->Clock().Now());
  return LoginResult{std::move(issued.token), issued.row.id, std::move(user)};
}

void SessionService::RevokeToken(int64_t token_id, const logger::Logger& log) const {
  Identity().DeleteToken(token_id, log);
}

User SessionService::UpdateProfile(int64_t user_id, const ProfileChange& change,
                                   const logger::Logger& log) const {
  const bool new_password = !change.password.empty();
  if (change.name.empty() && change.email.empty() && !new_password) Invalid("nothing to update");
  if (new_password) {
    if (change.password.size() < kMinPasswordBytes) Invalid(kMsgPasswordTooShort);
    if (WeakPassword(change.password)) Invalid(kMsgPasswordWeak);
    if (change.current_password.empty()) {
      Invalid("current_password is required to change password");
    }
  }

  Store& store = Identity();
  User user = store.UserByID(user_id);
  std::optional<std::string> hash;
  if (new_password) {
    if (!hasher_->Check(user.password, change.current_password)) {
      throw errors::Error(ErrInvalidCredentials);
    }
    hash = hasher_->Hash(change.password);
  }
  // Name and e-mail are kept exactly as sent; a new e-mail keeps the verification.
  store.UpdateProfile(user_id, Given(change.name), Given(change.email), hash);
  // Every session ends with the old password, this request's included.
  if (new_password) store.DeleteTokensByUser(user_id, log);
  return store.UserByID(user_id);
}

}  // namespace auth
