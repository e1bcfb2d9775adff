#include "internal/accounting/repository.hpp"

#include "internal/accounting/errors.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace accounting {
namespace {

// Optional filters: planned for the values of each call.
constexpr std::string_view kAcctListAccounts =
    "/* plan each call */ SELECT id, code, name, type, parent_id, normal_balance, is_postable, "
    "is_placeholder, is_active, created_at, updated_at FROM accounts "
    "WHERE ($1::boolean IS NULL OR is_active = $1::boolean) "
    "AND ($2::text IS NULL OR code ILIKE '%' || $2::text || '%' "
    "OR name ILIKE '%' || $2::text || '%') "
    "ORDER BY code";

constexpr std::string_view kAcctGetAccountByCode =
    "SELECT id, code, name, type, parent_id, normal_balance, is_postable, is_placeholder, "
    "is_active, created_at, updated_at FROM accounts WHERE code = $1";

constexpr std::string_view kAcctCreateAccount =
    "INSERT INTO accounts (code, name, type, parent_id, normal_balance, is_postable, "
    "is_placeholder, is_active) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
    "RETURNING id, code, name, type, parent_id, normal_balance, is_postable, is_placeholder, "
    "is_active, created_at, updated_at";

constexpr std::string_view kAcctUpdateAccount =
    "UPDATE accounts SET name = $2, type = $3, normal_balance = $4, is_postable = $5, "
    "is_placeholder = $6, is_active = $7, updated_at = now() WHERE id = $1 "
    "RETURNING id, code, name, type, parent_id, normal_balance, is_postable, is_placeholder, "
    "is_active, created_at, updated_at";

constexpr std::string_view kAcctListDepartments =
    "/* plan each call */ SELECT id, code, name, is_active, created_at, updated_at "
    "FROM accounting_departments "
    "WHERE ($1::boolean IS NULL OR is_active = $1::boolean) "
    "AND ($2::text IS NULL OR code ILIKE '%' || $2::text || '%' "
    "OR name ILIKE '%' || $2::text || '%') "
    "ORDER BY code";

constexpr std::string_view kAcctGetDepartmentByCode =
    "SELECT id, code, name, is_active, created_at, updated_at FROM accounting_departments "
    "WHERE code = $1";

constexpr std::string_view kAcctCreateDepartment =
    "INSERT INTO accounting_departments (code, name, is_active) VALUES ($1, $2, $3) "
    "RETURNING id, code, name, is_active, created_at, updated_at";

constexpr std::string_view kAcctUpdateDepartment =
    "UPDATE accounting_departments SET name = $2, is_active = $3, updated_at = now() "
    "WHERE id = $1 RETURNING id, code, name, is_active, created_at, updated_at";

// Runs a store statement with its failure mapped.
template <class F>
auto Mapped(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    if (auto mapped = MapErr(e)) throw *mapped;
    throw;
  }
}

// The one row a statement returns; ErrNoRows when there is none.
template <class T>
T One(database::Result res) {
  auto row = database::ScanFirst<T>(std::move(res));
  if (!row) throw errors::Error(database::ErrNoRows);
  return std::move(*row);
}

std::optional<std::string> SearchOrNil(const std::string& search) {
  if (search.empty()) return std::nullopt;
  return search;
}

errors::Error Mapping(const errors::Kind& kind, const std::exception& cause) {
  return errors::Error(&kind, kind.text, errors::Capture(cause));
}

}  // namespace

Repository::Repository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

std::unique_ptr<Tx> Repository::Begin() {
  return Mapped([&] { return pool_->Begin(); });
}

Account Repository::CreateAccount(const CreateAccountParams& p) {
  return Mapped([&] {
    return One<Account>(pool_->Query(kAcctCreateAccount, p.code, p.name, p.type, p.parent_id,
                                     p.normal_balance, p.is_postable, p.is_placeholder,
                                     p.is_active));
  });
}

Department Repository::CreateDepartment(const std::string& code, const std::string& name,
                                        bool is_active) {
  return Mapped([&] {
    return One<Department>(pool_->Query(kAcctCreateDepartment, code, name, is_active));
  });
}

Account Repository::GetAccountByCode(database::DBTX& db, const std::string& code) {
  return Mapped([&] { return One<Account>(db.Query(kAcctGetAccountByCode, code)); });
}

Department Repository::GetDepartmentByCode(database::DBTX& db, const std::string& code) {
  return Mapped([&] { return One<Department>(db.Query(kAcctGetDepartmentByCode, code)); });
}

std::vector<Account> Repository::ListAccounts(std::optional<bool> active,
                                              const std::string& search) {
  return Mapped([&] {
    return database::ScanAll<Account>(pool_->Query(kAcctListAccounts, active, SearchOrNil(search)));
  });
}

std::vector<Department> Repository::ListDepartments(std::optional<bool> active,
                                                    const std::string& search) {
  return Mapped([&] {
    return database::ScanAll<Department>(
        pool_->Query(kAcctListDepartments, active, SearchOrNil(search)));
  });
}

Account Repository::UpdateAccount(const UpdateAccountParams& p) {
  return Mapped([&] {
    return One<Account>(pool_->Query(kAcctUpdateAccount, p.id, p.name, p.type, p.normal_balance,
                                     p.is_postable, p.is_placeholder, p.is_active));
  });
}

Department Repository::UpdateDepartment(int64_t id, const std::string& name, bool is_active) {
  return Mapped([&] {
    return One<Department>(pool_->Query(kAcctUpdateDepartment, id, name, is_active));
  });
}

std::optional<errors::Error> MapErr(const std::exception& err) {
  if (errors::Is(err, database::ErrNoRows)) return Mapping(ErrNotFound, err);
  const database::PgError* pg = database::AsPgError(err);
  if (!pg) return std::nullopt;
  if (pg->Code() == database::kForeignKeyViolation) return Mapping(ErrReferenceMissing, err);
  if (pg->Code() == database::kUniqueViolation) return Mapping(ErrCodeTaken, err);
  if (pg->Code() != database::kRaiseException) return std::nullopt;
  const std::string& msg = pg->PgMessage();
  if (msg == "journal_entry_missing") return Mapping(ErrNotFound, err);
  if (msg == "accounting_period_locked") return Mapping(ErrPeriodLocked, err);
  if (msg == "posted_journal_immutable" || msg == "posted_journal_lines_immutable") {
    return Mapping(ErrPostedImmutable, err);
  }
  return Mapping(ErrJournalIntegrity, err);
}

std::optional<date::year_month_day> DateOrNil(std::string_view text) {
  return timeutil::BusinessClock::ParseDate(text);
}

}  // namespace accounting
