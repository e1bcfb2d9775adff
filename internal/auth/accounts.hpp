#pragma once
// The account flows behind the /auth routes: password sign-in, the signed-in
// user's profile, storefront buyer registration with e-mail verification, and
// password reset by mailed link. Hashing and comparing go through a
// PasswordHasher (the bcrypt pool); mail is sent within the request, best
// effort: a failed delivery never fails the operation.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/auth/model.hpp"
#include "pkg/errors/errors.hpp"

namespace database {
class Pool;
}
namespace logger {
class Logger;
}
namespace mailer {
class Mailer;
}

namespace auth {

class Service;
class Store;
class PasswordHasher;

// A rule of the profile, reset or reset-request input failed; the error's
// text is the message for the caller.
inline const errors::Kind ErrInvalidInput{"invalid input"};
// ErrInvalidInput with the rule's text as the client's message.
[[noreturn]] inline void Invalid(std::string_view text) {
  throw errors::WithText(ErrInvalidInput, std::string(text));
}

inline constexpr std::string_view kAccountTypeIndividual = "individual";
inline constexpr std::string_view kAccountTypeBusiness = "business";
inline constexpr std::string_view kPurposeRegister = "register";
// Wrong entries a verification code allows before a new one must be asked for.
inline constexpr int32_t kMaxCodeAttempts = 5;

struct LoginResult {
  std::string token;  // handed to the client once
  int64_t token_id = 0;
  User user;
};

struct ProfileChange {
  std::string name;              // empty: unchanged
  std::string email;             // empty: unchanged
  std::string current_password;  // required with a new password
  std::string password;          // empty: unchanged
};
// The PUT /auth/me body; absent and null texts read as empty.
BOOST_DESCRIBE_STRUCT(ProfileChange, (), (name, email, current_password, password))

struct RegisterInput {
  std::string account_type;
  std::string name;
  std::string email;
  std::string password;  // plain from the client; the bcrypt hash on the way to the store
  std::string phone;
  std::string company_name;
  std::string tax_number;
  std::string referral_code;
  int64_t referral_sales_id = 0;  // set by the service only
};
// The registration body: every member but referral_sales_id, which no body sets.
BOOST_DESCRIBE_STRUCT(RegisterInput, (),
                      (account_type, name, email, password, phone, company_name, tax_number,
                       referral_code))

struct RegisterResult {
  std::string email;
  bool verification_required = true;
};

// The statements of the account flows that the identity store lacks.
class AccountStore {
 public:
  virtual ~AccountStore() = default;
  // The buyer, its customer and its bronze membership in one transaction:
  // all of them or none. Throws ErrEmailAlreadyRegistered or the failure.
  virtual User CreateEcommerceAccount(const RegisterInput& input, const logger::Logger& log) = 0;
  // Counts one entry against a live code that still has tries left and
  // returns the code's hash; nullopt when none is left (or no code exists).
  // Claiming before comparing keeps parallel guesses within the limit.
  virtual std::optional<std::string> ClaimVerificationAttempt(const std::string& email,
                                                              const std::string& purpose) = 0;
};

class AccountRepository final : public AccountStore {
 public:
  explicit AccountRepository(std::shared_ptr<database::Pool> pool);
  User CreateEcommerceAccount(const RegisterInput& input, const logger::Logger& log) override;
  std::optional<std::string> ClaimVerificationAttempt(const std::string& email,
                                                      const std::string& purpose) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

class AccountService {
 public:
  // `tokens` supplies the identity store, the business clock and token issue.
  AccountService(std::shared_ptr<const Service> tokens, std::shared_ptr<AccountStore> accounts,
                 std::shared_ptr<const PasswordHasher> hasher);

  AccountService& WithMailer(std::shared_ptr<const mailer::Mailer> mailer);
  // The storefront's base address for reset links; trailing slashes are dropped.
  AccountService& WithStorefrontURL(std::string_view base_url);

  // Signs in with the e-mail exactly as sent. `app` is the target application
  // (empty: none). Every outcome costs exactly one bcrypt comparison. Throws
  // ErrInvalidCredentials, ErrAccountDisabled, ErrEmailVerificationRequired or
  // the storage error.
  LoginResult Login(const std::string& email, const std::string& password,
                    std::string_view app) const;
  // Deletes one token (sign-out, or a token the application gate refused).
  void RevokeToken(int64_t token_id, const logger::Logger& log) const;
  // The user reloaded; ErrUserNotFound when gone.
  User Me(int64_t user_id) const;
  // Throws ErrInvalidInput (rule texts), ErrInvalidCredentials (wrong current
  // password) or the storage error. A new password signs out every session.
  User UpdateProfile(int64_t user_id, const ProfileChange& change, const logger::Logger& log) const;

  // Throws ErrInvalidRegistrationInput, ErrInvalidReferralCode,
  // ErrEmailAlreadyRegistered or the failure.
  RegisterResult Register(RegisterInput input, const logger::Logger& log) const;
  // Throws ErrInvalidRegistrationInput, ErrVerificationCodeInvalid,
  // ErrTooManyAttempts, ErrEmailAlreadyVerified or the failure.
  LoginResult VerifyEmail(std::string_view email, std::string_view code) const;
  // Silent for unknown and verified addresses; ErrInvalidRegistrationInput
  // for a malformed one.
  void ResendVerification(std::string_view email, const logger::Logger& log) const;

  // Silent for unknown addresses; ErrInvalidInput for an empty one.
  void RequestPasswordReset(std::string_view email, const logger::Logger& log) const;
  // Throws ErrInvalidInput (rule texts), ErrInvalidCredentials (unusable token
  // or disabled account) or the failure. Signs the user out everywhere.
  void ResetPassword(std::string_view token, std::string_view password,
                     const logger::Logger& log) const;

 private:
  Store& Identity() const;
  void IssueEmailCode(const std::string& email, const std::string& name, std::string_view purpose,
                      const logger::Logger& log) const;
  void SendBestEffort(const std::string& to, std::string_view subject, const std::string& body,
                      const logger::Logger& log) const;

  std::shared_ptr<const Service> tokens_;
  std::shared_ptr<AccountStore> accounts_;
  std::shared_ptr<const PasswordHasher> hasher_;
  std::shared_ptr<const mailer::Mailer> mailer_;
  std::string storefront_url_;
};

}  // namespace auth
