/*
 * Stores and reads employees, and turns the database's refusals into the module's own errors. The
 * statements that return employees share one column list, so their results all scan into
 * EmployeeRow. Deleting only stamps deleted_at, and the reads and updates skip stamped rows, so to
 * them a deleted employee does not exist. Creation runs on the handle its caller passes and can
 * join a larger transaction, while the other calls use the repository's pool. Listing counts
 * first, then adds an order and page limits to a select with the same filter.
 */
#include <string_view>
#include <utility>

#include "internal/hr/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/database/scan.hpp"

namespace hr {
namespace {

// The employee columns of every statement that returns employees.
#define ERP_HR_EMPLOYEE_COLUMNS                                                            \
  "id, employee_number, user_id, name, nik, department, job_level, position, "            \
  "employment_type, join_date, end_date, basic_salary, allowance, phone, email, address, " \
  "city, bank_name, bank_account, bank_account_name, npwp, bpjs_ketenagakerjaan_no, "      \
  "bpjs_kesehatan_no, photo, is_active, leave_balance, leave_used, deleted_at"

// Inactive employees are found too, since only deleted_at is tested.
constexpr std::string_view kGetEmployeeByUserID =
    "SELECT " ERP_HR_EMPLOYEE_COLUMNS
    " FROM employees WHERE user_id = $1 AND deleted_at IS NULL LIMIT 1";

constexpr std::string_view kGetEmployeeByID =
    "SELECT " ERP_HR_EMPLOYEE_COLUMNS " FROM employees WHERE id = $1 AND deleted_at IS NULL";

// $1 search ("" for none; % and _ inside it act as wildcards), $2 activity.
#define ERP_HR_EMPLOYEE_FILTER                                                               \
  " FROM employees WHERE deleted_at IS NULL"                                                 \
  " AND ($1 = '' OR name ILIKE '%' || $1 || '%' OR nik ILIKE '%' || $1 || '%'"               \
  " OR employee_number ILIKE '%' || $1 || '%')"                                              \
  " AND ($2::boolean IS NULL OR is_active = $2::boolean)"

constexpr std::string_view kCountEmployees = "SELECT count(*)" ERP_HR_EMPLOYEE_FILTER;
// Ends without an order or limit, because ListEmployees appends both; the filter takes $1 and $2,
// so paging goes on from $3.
constexpr std::string_view kListEmployees = "SELECT " ERP_HR_EMPLOYEE_COLUMNS ERP_HR_EMPLOYEE_FILTER;

// A taken employee_number gives no row instead of an error. In PostgreSQL an error would abort the
// surrounding transaction, whereas this way the caller can go on in it. The leave balance is not
// listed and starts from the column's default.
constexpr std::string_view kCreateEmployee =
    "INSERT INTO employees (employee_number, user_id, name, nik, department, job_level, "
    "position, employment_type, join_date, end_date, basic_salary, allowance, phone, email, "
    "address, city, bank_name, bank_account, bank_account_name, npwp, bpjs_ketenagakerjaan_no, "
    "bpjs_kesehatan_no, photo, is_active) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, "
    "$11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, NULL, $23) "
    "ON CONFLICT (employee_number) DO NOTHING RETURNING " ERP_HR_EMPLOYEE_COLUMNS;

// The employee number and the leave figures are not in the SET list, so an edit of the record
// leaves them alone. The photo is set to NULL by each update.
constexpr std::string_view kUpdateEmployee =
    "UPDATE employees SET user_id = $2, name = $3, nik = $4, department = $5, job_level = $6, "
    "position = $7, employment_type = $8, join_date = $9, end_date = $10, basic_salary = $11, "
    "allowance = $12, phone = $13, email = $14, address = $15, city = $16, bank_name = $17, "
    "bank_account = $18, bank_account_name = $19, npwp = $20, bpjs_ketenagakerjaan_no = $21, "
    "bpjs_kesehatan_no = $22, photo = NULL, is_active = $23, updated_at = now() "
    "WHERE id = $1 AND deleted_at IS NULL";

// The test on deleted_at keeps the first deletion time: deleting again matches no row.
constexpr std::string_view kSoftDeleteEmployee =
    "UPDATE employees SET deleted_at = now() WHERE id = $1 AND deleted_at IS NULL";

constexpr std::string_view kListActiveEmployees =
    "SELECT " ERP_HR_EMPLOYEE_COLUMNS
    " FROM employees WHERE is_active AND deleted_at IS NULL ORDER BY id";

#undef ERP_HR_EMPLOYEE_FILTER
#undef ERP_HR_EMPLOYEE_COLUMNS

// The list order from the allow-list; every order ends with the number.
std::string EmployeeOrder(const Filter& f) {
  struct Key {
    std::string_view name;
    std::string_view nulls;  // placement in both directions, "" for the default
  };
  // A column name cannot be a bound parameter, so the order has to be written into the SQL text.
  // The requested name is only compared with this table, and it is the table's own text that gets
  // appended. PostgreSQL puts nulls first in a descending order, so nullable keys ask for NULLS
  // LAST to keep blanks at the end both ways.
  static constexpr Key kKeys[] = {
      {"name", ""},          {"employee_number", ""}, {"department", ""},
      {"position", ""},      {"join_date", " NULLS LAST"}, {"basic_salary", " NULLS LAST"},
      {"leave_balance", " NULLS LAST"}, {"is_active", " NULLS LAST"},
  };
  std::string out = " ORDER BY ";
  for (const Key& k : kKeys) {
    if (k.name != f.sort_by) continue;
    out += k.name;
    // Anything other than exactly "desc" sorts ascending.
    out += f.sort_dir == "desc" ? " DESC" : " ASC";
    out += k.nulls;
    out += ", ";
    break;
  }
  // The number breaks ties, so pages stay stable. Sorting by department, descending, gives " ORDER
  // BY department DESC, employee_number ASC"; an unknown key leaves just the number.
  return out + "employee_number ASC";
}

// An unset date is sent as NULL, a set one in year-month-day form, which PostgreSQL reads the same
// under any DateStyle.
std::optional<std::string> DateText(const std::optional<date::year_month_day>& d) {
  if (!d) return std::nullopt;
  return date::format("%F", *d);
}

// With no constraint named, any unique violation counts. An exception that is not a database error
// gives false.
bool IsUnique(const std::exception& e, std::string_view constraint = {}) {
  const database::PgError* pg = database::AsPgError(e);
  if (pg == nullptr || pg->Code() != database::kUniqueViolation) return false;
  return constraint.empty() || pg->Constraint() == constraint;
}

// The one reference an employee write names: its refusal names the field.
void RefuseUnknownUser(const std::exception& e) {
  // Returns normally when the error is something else, so a caller has to rethrow after this call
  // or the failure would be lost.
  const database::PgError* pg = database::AsPgError(e);
  if (pg != nullptr && pg->Code() == database::kForeignKeyViolation &&
      pg->Constraint() == "employees_user_id_fkey") {
    throw FieldRefused(kNoSuchRecord, "user_id", "names no user");
  }
}

}  // namespace

Repository::Repository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

EmployeeRow Repository::EmployeeByUserID(int64_t user_id) const {
  auto row = database::ScanFirst<EmployeeRow>(pool_->Query(kGetEmployeeByUserID, user_id));
  if (!row) throw errors::New(ErrNotFound);
  return std::move(*row);
}

std::vector<EmployeeRow> Repository::ListEmployees(const std::string& search,
                                                   std::optional<bool> active, const Filter& f,
                                                   int64_t& total) const {
  // Takes the same search and activity values as the page query, so the total covers all matches
  // and not just this page.
  total = pool_->QueryRow(kCountEmployees, search, active).Int64(0);
  std::string sql(kListEmployees);
  // Only text from the key table is joined to the statement; the search and paging values stay
  // bound parameters.
  sql += EmployeeOrder(f);
  sql += " LIMIT $3 OFFSET $4";
  return database::ScanAll<EmployeeRow>(
      pool_->Query(sql, search, active, f.per_page, f.Offset()));
}

EmployeeRow Repository::EmployeeByID(int64_t id) const {
  auto row = database::ScanFirst<EmployeeRow>(pool_->Query(kGetEmployeeByID, id));
  if (!row) throw errors::New(ErrNotFound);
  return std::move(*row);
}

// There are three outcomes: the stored row, nothing when the employee number is taken, or an
// exception. The caller has to handle the empty result, as no error marks it.
std::optional<EmployeeRow> Repository::CreateEmployee(database::DBTX& db,
                                                      const EmployeeParams& p) const {
  try {
    return database::ScanFirst<EmployeeRow>(db.Query(
        kCreateEmployee, p.employee_number, p.user_id, p.name, p.nik, p.department, p.job_level,
        p.position, p.employment_type, DateText(p.join_date), DateText(p.end_date),
        p.basic_salary, p.allowance, p.phone, p.email, p.address, p.city, p.bank_name,
        p.bank_account, p.bank_account_name, p.npwp, p.bpjs_ketenagakerjaan_no,
        p.bpjs_kesehatan_no, p.is_active));
  } catch (const std::exception& e) {
    // A clash on employee_number never gets here, because the insert skips it; this is a clash on
    // another unique constraint.
    if (IsUnique(e)) throw errors::New(ErrDuplicate);
    RefuseUnknownUser(e);
    // A bare throw passes on the original exception with its type, so handlers further up can
    // still read the database error.
    throw;
  }
}

void Repository::UpdateEmployee(const EmployeeParams& p) const {
  int64_t changed = 0;
  try {
    changed = pool_->Exec(kUpdateEmployee, p.id, p.user_id, p.name, p.nik, p.department,
                          p.job_level, p.position, p.employment_type, DateText(p.join_date),
                          DateText(p.end_date), p.basic_salary, p.allowance, p.phone, p.email,
                          p.address, p.city, p.bank_name, p.bank_account, p.bank_account_name,
                          p.npwp, p.bpjs_ketenagakerjaan_no, p.bpjs_kesehatan_no, p.is_active);
  } catch (const std::exception& e) {
    if (IsUnique(e)) throw errors::New(ErrDuplicate);
    RefuseUnknownUser(e);
    throw;
  }
  // Reached only when the statement ran without an error, so zero rows means an unknown or deleted
  // employee.
  if (changed == 0) throw errors::New(ErrNotFound);
}

// An employee already deleted is reported as not found, the same as an unknown id.
void Repository::DeleteEmployee(int64_t id) const {
  if (pool_->Exec(kSoftDeleteEmployee, id) == 0) throw errors::New(ErrNotFound);
}

// Loads all active employees at once, without paging, in the fixed order of their ids.
std::vector<EmployeeRow> Repository::ActiveEmployees() const {
  return database::ScanAll<EmployeeRow>(pool_->Query(kListActiveEmployees));
}

}  // namespace hr
