#pragma once
// Sessions: password sign-in, sign-out and the signed-in user's profile.
// Hashing and comparing go through a PasswordHasher (the bcrypt pool).
#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/auth/accounts.hpp"
#include "internal/auth/model.hpp"

namespace logger {
class Logger;
}

namespace auth {

class Service;
class Store;
class PasswordHasher;

struct ProfileChange {
  std::string name;              // empty: unchanged
  std::string email;             // empty: unchanged
  std::string current_password;  // required with a new password
  std::string password;          // empty: unchanged
};
// The PUT /auth/me body; absent and null texts read as empty.
BOOST_DESCRIBE_STRUCT(ProfileChange, (), (name, email, current_password, password))

class SessionService {
 public:
  // `tokens` supplies the identity store, the business clock and token issue.
  SessionService(std::shared_ptr<const Service> tokens,
                 std::shared_ptr<const PasswordHasher> hasher);

  // Signs in with the e-mail exactly as sent. `app` is the target application
  // (empty: none). Every outcome costs exactly one bcrypt comparison. Throws
  // ErrInvalidCredentials, ErrAccountDisabled, ErrEmailVerificationRequired or
  // the storage error.
  LoginResult Login(const std::string& email, const std::string& password,
                    std::string_view app) const;
  // Deletes one token (sign-out, or a token the application gate refused).
  void RevokeToken(int64_t token_id, const logger::Logger& log) const;
  // Throws ErrInvalidInput (rule texts), ErrInvalidCredentials (wrong current
  // password) or the storage error. A new password signs out every session.
  User UpdateProfile(int64_t user_id, const ProfileChange& change, const logger::Logger& log) const;

 private:
  Store& Identity() const;

  std::shared_ptr<const Service> tokens_;
  std::shared_ptr<const PasswordHasher> hasher_;
};

}  // namespace auth
