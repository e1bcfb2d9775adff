// Storefront buyer registration and e-mail verification by six-digit code.
#include "internal/auth/registration/service.hpp"

#include <openssl/rand.h>

#include <cstdio>

#include "internal/auth/errors.hpp"
#include "internal/auth/hashpool.hpp"
#include "internal/auth/passwords.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "internal/auth/text.hpp"
#include "pkg/logger/logger.hpp"

namespace auth {
namespace {

constexpr std::string_view kCodeSubject = "Kode Verifikasi Lumbira";
// The mail that carries a code; the name and the code fill the two gaps.
std::string CodeMailBody(const std::string& name, const std::string& code) {
  return "Halo " + name + ",\n\nKode verifikasi akun Lumbira Anda adalah:\n\n    " + code +
         "\n\nKode berlaku 10 menit. Jangan bagikan kode ini kepada siapa pun \u2014 pihak "
         "Lumbira tidak pernah meminta kode ini.\n\nJika Anda tidak merasa mendaftar, abaikan "
         "email ini.";
}

constexpr size_t kCodeLength = 6;

// Uniform over 000000..999999: values at or above the largest multiple of a
// million below 2^32 are drawn again.
std::string SixDigitCode() {
  constexpr uint32_t kRange = 1'000'000;
  constexpr uint32_t kLimit = UINT32_MAX - (UINT32_MAX % kRange);
  uint32_t v = 0;
  do {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) {
      throw errors::Text("auth: random source failed");
    }
  } while (v >= kLimit);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06u", v % kRange);
  return buf;
}

std::string NormalEmail(std::string_view email) { return LowerText(TrimSpace(email)); }

}  // namespace

RegistrationService::RegistrationService(std::shared_ptr<const Service> tokens,
                                         std::shared_ptr<RegistrationStore> accounts,
                                         std::shared_ptr<const PasswordHasher> hasher)
    : tokens_(std::move(tokens)), accounts_(std::move(accounts)), hasher_(std::move(hasher)) {}

RegistrationService& RegistrationService::WithMail(AccountMail mail) {
  mail_ = std::move(mail);
  return *this;
}

Store& RegistrationService::Identity() const { return tokens_->IdentityStore(); }

void RegistrationService::IssueEmailCode(const std::string& email, const std::string& name,
                                         std::string_view purpose,
                                         const logger::Logger& log) const {
  const std::string code = SixDigitCode();
  accounts_->UpsertEmailVerificationCode(email, std::string(purpose), hasher_->Hash(code));
  SendBestEffort(mail_, email, kCodeSubject, CodeMailBody(name, code), log);
}

RegisterResult RegistrationService::Register(RegisterInput in, const logger::Logger& log) const {
  in.name = TrimSpace(in.name);
  in.email = NormalEmail(in.email);
  in.phone = TrimSpace(in.phone);
  in.company_name = TrimSpace(in.company_name);
  in.tax_number = TrimSpace(in.tax_number);
  in.referral_code = UpperASCII(TrimSpace(in.referral_code));
  in.referral_sales_id = 0;

  const errors::Error invalid(ErrInvalidRegistrationInput);
  // Only the length rule applies here; the weak-password rule does not.
  if (in.name.empty() || !ValidEmail(in.email) || in.password.size() < kMinPasswordBytes) {
    throw invalid;
  }
  if (in.account_type == kAccountTypeBusiness) {
    if (in.company_name.empty()) throw invalid;
    if (!in.referral_code.empty()) {
      try {
        in.referral_sales_id = Identity().SalesUserIDByEmployeeCode(in.referral_code);
      } catch (const std::exception&) {
        throw errors::Error(ErrInvalidReferralCode);
      }
    }
  } else if (in.account_type == kAccountTypeIndividual) {
    if (!in.referral_code.empty()) throw invalid;
  } else {
    throw invalid;
  }

  in.password = hasher_->Hash(in.password);
  User user = accounts_->CreateEcommerceAccount(in, log);
  // A failure here leaves the account unverified; a new code can be asked for.
  IssueEmailCode(user.email, user.name, kPurposeRegister, log);
  return RegisterResult{user.email, true};
}

void RegistrationService::ResendVerification(std::string_view email_in,
                                             const logger::Logger& log) const {
  const std::string email = NormalEmail(email_in);
  if (email.empty() || !ValidEmail(email)) throw errors::Error(ErrInvalidRegistrationInput);
  User user;
  try {
    user = Identity().UserByEmail(email);
  } catch (const std::exception& e) {
    // The answer never tells whether an address is registered; an outage,
    // the same for every address, is answered as one.
    if (errors::Is(e, ErrNotFound)) return;
    throw;
  }
  if (user.email_verified_at) return;
  IssueEmailCode(user.email, user.name, kPurposeRegister, log);
}

LoginResult RegistrationService::VerifyEmail(std::string_view email_in,
                                             std::string_view code_in) const {
  const std::string email = NormalEmail(email_in);
  const std::string code = TrimSpace(code_in);
  if (email.empty() || !ValidEmail(email)) throw errors::Error(ErrInvalidRegistrationInput);
  const errors::Error wrong(ErrVerificationCodeInvalid);
  if (code.size() != kCodeLength) throw wrong;

  Store& store = Identity();
  User user;
  try {
    user = store.UserByEmail(email);
  } catch (const std::exception&) {
    throw wrong;
  }
  if (user.email_verified_at) throw errors::Error(ErrEmailAlreadyVerified);

  const std::string purpose(kPurposeRegister);
  EmailVerificationCode stored;
  try {
    stored = accounts_->GetEmailVerificationCode(email, purpose);
  } catch (const std::exception&) {
    throw wrong;
  }
  // Still good at the very instant of expiry.
  if (tokens_->Clock().Now() > stored.expires_at) throw wrong;
  if (stored.attempts >= kMaxCodeAttempts) throw errors::Error(ErrTooManyAttempts);

  // The entry is counted before the comparison, so that guesses sent in
  // parallel cannot all pass the check above; a right code deletes the row.
  auto hash = accounts_->ClaimVerificationAttempt(email, purpose);
  if (!hash) throw errors::Error(ErrTooManyAttempts);
  if (!hasher_->Check(*hash, code)) throw wrong;

  accounts_->MarkEmailVerified(email);
  accounts_->DeleteEmailVerificationCode(email, purpose);
  NewAccessToken issued = tokens_->CreateAccessToken(user.id);
  // The user as read before the verification: its verification time is still empty.
  return LoginResult{std::move(issued.token), issued.row.id, std::move(user)};
}

}  // namespace auth
