#include "internal/hr/service.hpp"

#include <array>
#include <cstdio>
#include <utility>

#include "pkg/database/database.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/seq/seq.hpp"

namespace hr {
namespace {

std::optional<std::string> OrNull(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

const std::string& OrDefault(const std::string& s, const std::string& fallback) {
  return s.empty() ? fallback : s;
}

// An absent, empty or unreadable date is no date.
std::optional<date::year_month_day> DateOrNull(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  return timeutil::BusinessClock::ParseDate(*s);
}

void CheckNameAndNIK(const EmployeeInput& in) {
  if (in.name.empty()) throw errors::Text("name is required");
  if (in.nik.empty()) throw errors::Text("nik is required");
}

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& list, std::string_view v) {
  for (std::string_view s : list) {
    if (s == v) return true;
  }
  return false;
}

// The lists the table's checks hold, read before a number is drawn or a row
// written; an empty value keeps the default or the stored one.
void CheckLists(const EmployeeInput& in) {
  if (!in.department.empty() && !OneOf(kDepartments, in.department)) {
    throw errors::New(ErrDepartmentNotAllowed);
  }
  if (!in.employment_type.empty() && !OneOf(kEmploymentTypes, in.employment_type)) {
    throw errors::New(ErrEmploymentTypeNotAllowed);
  }
}

// The columns an input sets alike on create and update.
EmployeeParams ParamsFrom(const EmployeeInput& in) {
  EmployeeParams p;
  p.user_id = in.user_id;
  p.name = in.name;
  p.nik = in.nik;
  p.department = in.department;
  p.job_level = in.job_level;
  p.position = OrNull(in.position);
  p.employment_type = in.employment_type;
  p.join_date = DateOrNull(in.join_date);
  p.end_date = DateOrNull(in.end_date);
  p.basic_salary = in.basic_salary;
  p.allowance = in.allowance;
  p.phone = OrNull(in.phone);
  p.email = OrNull(in.email);
  p.address = OrNull(in.address);
  p.city = OrNull(in.city);
  p.bank_name = OrNull(in.bank_name);
  p.bank_account = OrNull(in.bank_account);
  p.bank_account_name = OrNull(in.bank_account_name);
  p.npwp = OrNull(in.npwp);
  p.bpjs_ketenagakerjaan_no = OrNull(in.bpjs_ketenagakerjaan_no);
  p.bpjs_kesehatan_no = OrNull(in.bpjs_kesehatan_no);
  p.is_active = in.is_active;
  return p;
}

}  // namespace

int64_t Filter::Offset() const { return paging::Offset(page, per_page); }

Employee EmployeeFromRow(const EmployeeRow& r) {
  Employee e;
  e.id = r.id;
  e.employee_number = r.employee_number;
  e.user_id = r.user_id;
  e.name = r.name;
  e.nik = r.nik.value_or("");
  e.department = r.department;
  e.job_level = r.job_level;
  e.position = r.position.value_or("");
  e.employment_type = r.employment_type;
  e.join_date = r.join_date;
  e.end_date = r.end_date;
  e.basic_salary = r.basic_salary;
  e.allowance = r.allowance;
  e.phone = r.phone.value_or("");
  e.email = r.email.value_or("");
  e.address = r.address.value_or("");
  e.city = r.city.value_or("");
  e.bank_name = r.bank_name.value_or("");
  e.bank_account = r.bank_account.value_or("");
  e.bank_account_name = r.bank_account_name.value_or("");
  e.npwp = r.npwp.value_or("");
  e.bpjs_ketenagakerjaan_no = r.bpjs_ketenagakerjaan_no.value_or("");
  e.bpjs_kesehatan_no = r.bpjs_kesehatan_no.value_or("");
  e.photo = r.photo.value_or("");
  e.is_active = r.is_active;
  e.leave_balance = r.leave_balance;
  e.leave_used = r.leave_used;
  e.deleted_at = r.deleted_at;
  return e;
}

Service::Service(std::shared_ptr<const Store> store, Seq seq, timeutil::BusinessClock loc)
    : store_(std::move(store)), seq_(std::move(seq)), loc_(std::move(loc)) {}

EmployeePage Service::ListEmployees(const std::string& search, std::optional<bool> active,
                                    const Filter& f) const {
  EmployeePage page;
  for (const EmployeeRow& r : store_->ListEmployees(search, active, f, page.total)) {
    page.rows.push_back(EmployeeFromRow(r));
  }
  return page;
}

Employee Service::EmployeeByID(int64_t id) const {
  return EmployeeFromRow(store_->EmployeeByID(id));
}

std::string Service::NextCode(std::string_view key, std::string_view prefix, const char* pattern,
                              database::DBTX* db) const {
  int64_t n = 0;
  try {
    n = seq_(key, seq::kFixedBucket, db);
  } catch (const std::exception& e) {
    throw errors::Wrap(std::string(key) + " sequence", e);
  }
  char digits[32];
  std::snprintf(digits, sizeof digits, pattern, static_cast<long long>(n));
  return std::string(prefix) + "-" + digits;
}

Employee Service::CreateEmployee(const EmployeeInput& in) const {
  CheckNameAndNIK(in);
  CheckLists(in);
  EmployeeParams p = ParamsFrom(in);
  static const std::string kOperations = "operations", kStaff = "staff",
                           kPermanent = "permanent";
  p.department = OrDefault(in.department, kOperations);
  p.job_level = OrDefault(in.job_level, kStaff);
  p.employment_type = OrDefault(in.employment_type, kPermanent);
  if (!begin_) throw errors::Text("hr: no transaction opener");
  // The number is drawn on the insert's transaction, so a refused insert
  // gives it back.
  std::unique_ptr<database::Tx> tx = begin_();
  p.employee_number = in.employee_number.empty() ? NextCode("emp", "EMP", "%03lld", tx.get())
                                                 : in.employee_number;
  std::optional<EmployeeRow> row = store_->CreateEmployee(*tx, p);
  // A drawn number someone entered by hand stays used, so the next create
  // moves past it; a supplied one draws nothing.
  tx->Commit();
  if (!row) throw errors::New(ErrEmployeeNumberCollision);
  return EmployeeFromRow(*row);
}

Employee Service::UpdateEmployee(int64_t id, const EmployeeInput& in) const {
  CheckNameAndNIK(in);
  CheckLists(in);
  const EmployeeRow current = store_->EmployeeByID(id);
  EmployeeParams p = ParamsFrom(in);
  p.id = id;
  p.department = OrDefault(in.department, current.department);
  p.job_level = OrDefault(in.job_level, current.job_level);
  p.employment_type = OrDefault(in.employment_type, current.employment_type);
  store_->UpdateEmployee(p);
  return EmployeeFromRow(store_->EmployeeByID(id));
}

Service& Service::WithPool(std::shared_ptr<database::Pool> pool) {
  return WithTxOpener([pool = std::move(pool)] { return pool->Begin(); });
}

Service& Service::WithTxOpener(TxOpener begin) {
  begin_ = std::move(begin);
  return *this;
}

Service& Service::WithDisbursement(DisbursementHook hook) {
  disburse_ = std::move(hook);
  return *this;
}

void Service::DeleteEmployee(int64_t id) const { store_->DeleteEmployee(id); }

Employee Service::EmployeeByUser(int64_t user_id) const {
  try {
    return EmployeeFromRow(store_->EmployeeByUserID(user_id));
  } catch (const std::exception&) {
    throw errors::New(ErrEmployeeRequired);
  }
}

}  // namespace hr
