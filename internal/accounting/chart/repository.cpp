// The statements of the chart of accounts and the departments.
#include "internal/accounting/chart/store.hpp"
#include "internal/accounting/repository_support.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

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

// parent_id is $4 and normal_balance $5, which is not the order of CreateAccountParams, so the
// arguments of Query must follow this list and not the struct. RETURNING hands back the id and
// timestamps without a second query.
constexpr std::string_view kAcctCreateAccount =
    "INSERT INTO accounts (code, name, type, parent_id, normal_balance, is_postable, "
    "is_placeholder, is_active) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
    "RETURNING id, code, name, type, parent_id, normal_balance, is_postable, is_placeholder, "
    "is_active, created_at, updated_at";

// code and parent_id are not in SET, so an update leaves them as they were. An id without a row
// changes nothing and RETURNING yields no row.
constexpr std::string_view kAcctUpdateAccount =
    "UPDATE accounts SET name = $2, type = $3, normal_balance = $4, is_postable = $5, "
    "is_placeholder = $6, is_active = $7, updated_at = now() WHERE id = $1 "
    "RETURNING id, code, name, type, parent_id, normal_balance, is_postable, is_placeholder, "
    "is_active, created_at, updated_at";

// A null parameter makes its IS NULL test true and so switches that filter off; the casts give the
// parameters a type. With $1 null and $2 "ops", rows whose code or name contains "ops" in upper or
// lower case match, active or not.
constexpr std::string_view kAcctListDepartments =
    "/* plan each call */ SELECT id, code, name, is_active, created_at, updated_at "
    "FROM accounting_departments "
    "WHERE ($1::boolean IS NULL OR is_active = $1::boolean) "
    "AND ($2::text IS NULL OR code ILIKE '%' || $2::text || '%' "
    "OR name ILIKE '%' || $2::text || '%') "
    "ORDER BY code";

constexpr std::string_view kAcctCreateDepartment =
    "INSERT INTO accounting_departments (code, name, is_active) VALUES ($1, $2, $3) "
    "RETURNING id, code, name, is_active, created_at, updated_at";

// $1 is the id here, whereas the insert starts with the code. updated_at moves even when name and
// flag stay the same.
constexpr std::string_view kAcctUpdateDepartment =
    "UPDATE accounting_departments SET name = $2, is_active = $3, updated_at = now() "
    "WHERE id = $1 RETURNING id, code, name, is_active, created_at, updated_at";

}  // namespace

ChartRepository::ChartRepository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

Account ChartRepository::CreateAccount(const CreateAccountParams& p) {
  // The query and the reading of its row both happen inside the lambda, so a failure of either is
  // raised within Mapped.
  return Mapped([&] {
    return One<Account>(pool_->Query(kAcctCreateAccount, p.code, p.name, p.type, p.parent_id,
                                     p.normal_balance, p.is_postable, p.is_placeholder,
                                     p.is_active));
  });
}

Department ChartRepository::CreateDepartment(const std::string& code, const std::string& name,
                                             bool is_active) {
  return Mapped(
      [&] { return One<Department>(pool_->Query(kAcctCreateDepartment, code, name, is_active)); });
}

std::vector<Account> ChartRepository::ListAccounts(std::optional<bool> active,
                                                   const std::string& search) {
  return Mapped([&] {
    // An absent flag and an empty search both go in as null: ListAccounts(nullopt, "") returns the
    // whole table in code order.
    return database::ScanAll<Account>(pool_->Query(kAcctListAccounts, active, TextOrNil(search)));
  });
}

std::vector<Department> ChartRepository::ListDepartments(std::optional<bool> active,
                                                         const std::string& search) {
  return Mapped([&] {
    return database::ScanAll<Department>(
        pool_->Query(kAcctListDepartments, active, TextOrNil(search)));
  });
}

Account ChartRepository::UpdateAccount(const UpdateAccountParams& p) {
  return Mapped([&] {
    // When the id matches no row there is nothing for One to read, and the caller gets
    // ErrNotFound. A single statement both looks for the row and changes it, so nothing can remove
    // the row between two steps.
    return One<Account>(pool_->Query(kAcctUpdateAccount, p.id, p.name, p.type, p.normal_balance,
                                     p.is_postable, p.is_placeholder, p.is_active));
  });
}

Department ChartRepository::UpdateDepartment(int64_t id, const std::string& name, bool is_active) {
  return Mapped(
      [&] { return One<Department>(pool_->Query(kAcctUpdateDepartment, id, name, is_active)); });
}

}  // namespace accounting
