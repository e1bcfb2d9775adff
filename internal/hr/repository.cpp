#include <string_view>
#include <utility>

#include "internal/hr/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace hr {
namespace {

// The employee columns of every statement that returns employees.
#define ERP_HR_EMPLOYEE_COLUMNS                                                            \
  "id, employee_number, user_id, name, nik, department, job_level, position, "            \
  "employment_type, join_date, end_date, basic_salary, allowance, phone, email, address, " \
  "city, bank_name, bank_account, bank_account_name, npwp, bpjs_ketenagakerjaan_no, "      \
  "bpjs_kesehatan_no, photo, is_active, leave_balance, leave_used, deleted_at"

constexpr std::string_view kGetEmployeeByUserID =
    "SELECT " ERP_HR_EMPLOYEE_COLUMNS
    " FROM employees WHERE user_id = $1 AND deleted_at IS NULL LIMIT 1";

#undef ERP_HR_EMPLOYEE_COLUMNS

}  // namespace

Repository::Repository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

EmployeeRow Repository::EmployeeByUserID(int64_t user_id) const {
  auto row = database::ScanFirst<EmployeeRow>(pool_->Query(kGetEmployeeByUserID, user_id));
  if (!row) throw errors::New(ErrNotFound);
  return std::move(*row);
}

}  // namespace hr
