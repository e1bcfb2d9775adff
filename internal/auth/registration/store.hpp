#pragma once
// Registration's records and statements: the new account's rows and the
// e-mail verification codes.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/auth/model.hpp"

namespace database {
class Pool;
}
namespace logger {
class Logger;
}

namespace auth {

inline constexpr std::string_view kAccountTypeIndividual = "individual";
inline constexpr std::string_view kAccountTypeBusiness = "business";
inline constexpr std::string_view kPurposeRegister = "register";
// Wrong entries a verification code allows before a new one must be asked for.
inline constexpr int32_t kMaxCodeAttempts = 5;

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

struct EmailVerificationCode {
  std::string email;
  std::string purpose;
  std::string code_hash;
  int32_t attempts = 0;
  TimePoint expires_at{};
};
BOOST_DESCRIBE_STRUCT(EmailVerificationCode, (), (email, purpose, code_hash, attempts, expires_at))

class RegistrationStore {
 public:
  virtual ~RegistrationStore() = default;
  // The buyer, its customer and its bronze membership in one transaction:
  // all of them or none. Throws ErrEmailAlreadyRegistered or the failure.
  virtual User CreateEcommerceAccount(const RegisterInput& input, const logger::Logger& log) = 0;
  // Counts one entry against a live code that still has tries left and
  // returns the code's hash; nullopt when none is left (or no code exists).
  // Claiming before comparing keeps parallel guesses within the limit.
  virtual std::optional<std::string> ClaimVerificationAttempt(const std::string& email,
                                                              const std::string& purpose) = 0;
  // Inserts, or replaces hash, attempts and expiry (ten minutes from now).
  virtual void UpsertEmailVerificationCode(const std::string& email, const std::string& purpose,
                                           const std::string& code_hash) = 0;
  // ErrNotFound when there is none.
  virtual EmailVerificationCode GetEmailVerificationCode(const std::string& email,
                                                         const std::string& purpose) = 0;
  virtual void BumpEmailVerificationAttempts(const std::string& email,
                                             const std::string& purpose) = 0;
  virtual void DeleteEmailVerificationCode(const std::string& email,
                                           const std::string& purpose) = 0;
  virtual void MarkEmailVerified(const std::string& email) = 0;
};

class RegistrationRepository final : public RegistrationStore {
 public:
  explicit RegistrationRepository(std::shared_ptr<database::Pool> pool);
  User CreateEcommerceAccount(const RegisterInput& input, const logger::Logger& log) override;
  std::optional<std::string> ClaimVerificationAttempt(const std::string& email,
                                                      const std::string& purpose) override;
  void UpsertEmailVerificationCode(const std::string& email, const std::string& purpose,
                                   const std::string& code_hash) override;
  EmailVerificationCode GetEmailVerificationCode(const std::string& email,
                                                 const std::string& purpose) override;
  void BumpEmailVerificationAttempts(const std::string& email, const std::string& purpose) override;
  void DeleteEmailVerificationCode(const std::string& email, const std::string& purpose) override;
  void MarkEmailVerified(const std::string& email) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace auth
