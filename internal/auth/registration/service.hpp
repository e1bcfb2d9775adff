#pragma once
// Storefront buyer registration with e-mail verification by a mailed code.
// Hashing and comparing go through a PasswordHasher (the bcrypt pool).
#include <memory>
#include <string>
#include <string_view>

#include "internal/auth/accounts.hpp"
#include "internal/auth/registration/store.hpp"

namespace logger {
class Logger;
}

namespace auth {

class Service;
class Store;
class PasswordHasher;

class RegistrationService {
 public:
  // `tokens` supplies the identity store, the business clock and token issue.
  RegistrationService(std::shared_ptr<const Service> tokens,
                      std::shared_ptr<RegistrationStore> accounts,
                      std::shared_ptr<const PasswordHasher> hasher);

  RegistrationService& WithMail(AccountMail mail);

  // Throws ErrInvalidRegistrationInput, ErrInvalidReferralCode,
  // ErrEmailAlreadyRegistered or the failure.
  RegisterResult Register(RegisterInput input, const logger::Logger& log) const;
  // Throws ErrInvalidRegistrationInput, ErrVerificationCodeInvalid,
  // ErrTooManyAttempts, ErrEmailAlreadyVerified or the failure.
  LoginResult VerifyEmail(std::string_view email, std::string_view code) const;
  // Silent for unknown and verified addresses; ErrInvalidRegistrationInput
  // for a malformed one.
  void ResendVerification(std::string_view email, const logger::Logger& log) const;

 private:
  Store& Identity() const;
  void IssueEmailCode(const std::string& email, const std::string& name, std::string_view purpose,
                      const logger::Logger& log) const;

  std::shared_ptr<const Service> tokens_;
  std::shared_ptr<RegistrationStore> accounts_;
  std::shared_ptr<const PasswordHasher> hasher_;
  AccountMail mail_;
};

}  // namespace auth
