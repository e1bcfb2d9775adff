// The storefront sign-up's rows (user, customer, membership) and the e-mail
// verification codes with their counted entries.
#include <ctime>

#include "internal/auth/errors.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/registration/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/logger/logger.hpp"

namespace auth {
namespace {

// On a clash of the code nothing is inserted and no id comes back.
constexpr std::string_view kCreateEcommerceCustomer =
    "INSERT INTO customers (code, name, contact_person, phone, email, tax_number, customer_type, "
    "user_id, is_active, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, true, now(), now()) "
    "ON CONFLICT (code) DO NOTHING RETURNING id";

// COALESCE keeps the stored sales link when $2 is NULL, so a business without a referral still
// gets its terms.
constexpr std::string_view kSetBusinessTerms =
    "UPDATE customers SET credit_limit = 50000000, payment_terms = 30, "
    "assigned_sales_id = COALESCE($2, assigned_sales_id) WHERE id = $1";

// Nothing when the customer already has a membership.
constexpr std::string_view kCreateBuyerMembership =
    "INSERT INTO memberships (member_number, customer_id, tier, joined_date, is_active, notes, "
    "created_at, updated_at) VALUES ($1, $2, 'bronze', CURRENT_DATE, true, "
    "'Auto-enrolled buyer membership', now(), now()) "
    "ON CONFLICT (customer_id) DO NOTHING RETURNING id";

// A NULL from_tier marks the first entry, with no earlier tier.
constexpr std::string_view kCreateTierHistory =
    "INSERT INTO membership_tier_history (membership_id, from_tier, to_tier, reason, created_at) "
    "VALUES ($1, NULL, 'bronze', 'membership created', now())";

// Checks the limit and counts the try in one statement. Concurrent requests queue on the row lock
// and PostgreSQL tests the condition again afterwards: with a limit of 5 and 4 tries used, one
// request gets the hash and the rest get no row.
constexpr std::string_view kClaimVerificationAttempt =
    "UPDATE email_verification_codes SET attempts = attempts + 1, updated_at = now() "
    "WHERE email = $1 AND purpose = $2 AND attempts < $3 RETURNING code_hash";

// One row per address and purpose: a new code overwrites the old one and restarts both count and
// expiry. The database clock sets the expiry, so readers should expect its time.
constexpr std::string_view kUpsertEmailVerificationCode =
    "INSERT INTO email_verification_codes (email, purpose, code_hash, attempts, expires_at, "
    "created_at, updated_at) VALUES ($1, $2, $3, 0, now() + interval '10 minutes', now(), now()) "
    "ON CONFLICT (email, purpose) DO UPDATE SET code_hash = EXCLUDED.code_hash, attempts = 0, "
    "expires_at = EXCLUDED.expires_at, updated_at = now()";

// Expired rows are returned as well; expires_at is included so that the caller can judge.
constexpr std::string_view kGetEmailVerificationCode =
    "SELECT email, purpose, code_hash, attempts, expires_at FROM email_verification_codes "
    "WHERE email = $1 AND purpose = $2";

// Unlike the claim above, this counts without a limit and returns nothing.
constexpr std::string_view kBumpEmailVerificationAttempts =
    "UPDATE email_verification_codes SET attempts = attempts + 1, updated_at = now() "
    "WHERE email = $1 AND purpose = $2";

constexpr std::string_view kDeleteEmailVerificationCode =
    "DELETE FROM email_verification_codes WHERE email = $1 AND purpose = $2";

constexpr std::string_view kMarkEmailVerified =
    "UPDATE users SET email_verified_at = now(), updated_at = now() WHERE email = $1";

// Stores an absent optional text as NULL, so queries can test it with IS NULL and not also with an
// empty string.
std::optional<std::string> NullIfEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// "MBR-" + year and month in the server's local zone + "-" + the user id in at
// least six digits.
std::string MemberNumber(int64_t user_id) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's struct, whereas localtime uses a static one that concurrent
  // registrations would share.
  localtime_r(&now, &local);
  char buf[48];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. User 42 in March 2025 gets
  // MBR-202503-000042; longer ids are not cut, and the buffer has room for any 64-bit id.
  std::snprintf(buf, sizeof buf, "MBR-%04d%02d-%06lld", local.tm_year + 1900, local.tm_mon + 1,
                static_cast<long long>(user_id));
  return buf;
}

// A new buyer account uses the storefront only.
User FromRow(const UserRow& row) {
  User u = UserFromRow(row);
  u.application_access = std::string(kAppEcommerce);
  return u;
}

}  // namespace

RegistrationRepository::RegistrationRepository(std::shared_ptr<database::Pool> pool)
    : pool_(std::move(pool)) {}

// Inserts the user, customer, membership and tier history in one transaction, in that order
// because each row needs the id of an earlier one. The address must arrive normalised, since the
// lookup is exact, and in.password must already be the hash, since it is stored as given.
User RegistrationRepository::CreateEcommerceAccount(const RegisterInput& in,
                                                    const logger::Logger& log) {
  // Rolled back by its destructor on every way out but the commit.
  std::unique_ptr<database::Tx> tx = pool_->Begin();

  // Settles the usual duplicate before any insert. Two simultaneous sign-ups can both pass this
  // check, so the unique constraint handled below decides between them.
  if (GetUserByEmail(*tx, in.email)) throw errors::Error(ErrEmailAlreadyRegistered);
  UserRow row;
  try {
    row = CreateEcommerceUser(*tx, in.name, in.email, in.password);
  } catch (const std::exception& e) {
    // A registration of the same address that committed in the meantime.
    if (database::HasCode(e, database::kUniqueViolation)) {
      throw errors::Error(ErrEmailAlreadyRegistered);
    }
    throw;
  }

  const bool business = in.account_type == kAccountTypeBusiness;
  auto customer = tx->Query(kCreateEcommerceCustomer, "CUS-U" + std::to_string(row.id),
                            business ? in.company_name : in.name, in.name, NullIfEmpty(in.phone),
                            NullIfEmpty(in.email), NullIfEmpty(in.tax_number),
                            std::string(business ? "wholesale" : "retail"), row.id);
  // No row means the customer code was already taken. Throwing here also discards the user
  // inserted above.
  if (customer.Rows() == 0) {
    throw errors::Wrap("create customer", errors::Error(database::ErrNoRows));
  }
  const int64_t customer_id = customer.Int64(0, 0);

  if (business) {
    std::optional<int64_t> sales;
    // Zero or a negative id means no referral and is sent as NULL.
    if (in.referral_sales_id > 0) sales = in.referral_sales_id;
    tx->Exec(kSetBusinessTerms, customer_id, sales);
  }

  auto membership = tx->Query(kCreateBuyerMembership, MemberNumber(row.id), customer_id);
  // No row means the customer already had a membership; that is not an error, and no history is
  // written for it.
  if (membership.Rows() > 0) {
    const int64_t membership_id = membership.Int64(0, 0);
    try {
      tx->Exec(kCreateTierHistory, membership_id);
    } catch (const std::exception& e) {
      log.Warn("membership_tier_history_insert_failed", {{"membership_id", membership_id},
                                                         {"customer_id", customer_id},
                                                         {"err", boost::json::string(e.what())}});
      throw;  // the transaction is spoilt: the whole registration fails
    }
  }

  // Nothing above is visible to other connections until this point, and an exception before it
  // undoes every insert.
  tx->Commit();
  return FromRow(row);
}

std::optional<std::string> RegistrationRepository::ClaimVerificationAttempt(
    const std::string& email, const std::string& purpose) {
  // An empty result covers both a missing code and exhausted tries, so the caller must tell them
  // apart itself. Expiry is not checked here, and the try stays counted whatever the comparison
  // with the hash shows.
  auto r = pool_->Query(kClaimVerificationAttempt, email, purpose, kMaxCodeAttempts);
  if (r.Rows() == 0) return std::nullopt;
  return r.String(0, 0);
}

void RegistrationRepository::UpsertEmailVerificationCode(const std::string& email,
                                                         const std::string& purpose,
                                                         const std::string& code_hash) {
  pool_->Exec(kUpsertEmailVerificationCode, email, purpose, code_hash);
}

EmailVerificationCode RegistrationRepository::GetEmailVerificationCode(
    const std::string& email, const std::string& purpose) {
  auto code = database::ScanFirst<EmailVerificationCode>(
      pool_->Query(kGetEmailVerificationCode, email, purpose));
  // A missing row becomes ErrNotFound, so callers never receive an empty code.
  if (!code) throw errors::Error(ErrNotFound);
  return std::move(*code);
}

void RegistrationRepository::BumpEmailVerificationAttempts(const std::string& email,
                                                           const std::string& purpose) {
  pool_->Exec(kBumpEmailVerificationAttempts, email, purpose);
}

void RegistrationRepository::DeleteEmailVerificationCode(const std::string& email,
                                                         const std::string& purpose) {
  pool_->Exec(kDeleteEmailVerificationCode, email, purpose);
}

void RegistrationRepository::MarkEmailVerified(const std::string& email) {
  // The affected row count is not looked at, so an address matching no user passes silently.
  pool_->Exec(kMarkEmailVerified, email);
}

}  // namespace auth
