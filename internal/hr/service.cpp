/*
 * Turns employee input into stored rows and stored rows back into employees, and draws numbered
 * codes. Create and update share one path: the input is checked, turned into column values by
 * ParamsFrom, completed with defaults or stored values, and handed to the store. Input is refused
 * before a transaction opens or a counter moves. Creation alone opens a transaction here, so that
 * the drawn number and the insert stand or fall together. The operations are const and keep no
 * state between calls; only attaching the disbursement hook changes the service.
 */
#include "internal/hr/service.hpp"

#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "pkg/database/database.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/seq/seq.hpp"

namespace hr {
namespace {

// Stores an optional text left empty as NULL; EmployeeFromRow turns NULL back into an empty
// string.
std::optional<std::string> OrNull(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Returns a reference to one of its arguments, so the result must be copied or used while both
// still live. The callers here copy it at once.
const std::string& OrDefault(const std::string& s, const std::string& fallback) {
  return s.empty() ? fallback : s;
}

// An absent, empty or unreadable date is no date.
std::optional<date::year_month_day> DateOrNull(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  return timeutil::BusinessClock::ParseDate(*s);
}

// Throws plain texts, not refused fields, so these two answers carry no details.
void CheckNameAndNIK(const EmployeeInput& in) {
  if (in.name.empty()) throw errors::Text("name is required");
  if (in.nik.empty()) throw errors::Text("nik is required");
}

template <size_t N>
void CheckOneOf(const std::string& value, const char* field,
                const std::array<std::string_view, N>& allowed) {
  // An empty value keeps the default or the stored one.
  if (value.empty()) return;
  std::string rule = "must be one of ";
  bool found = false;
  // The loop runs to the end even after a match, because the same pass builds the list for the
  // refusal: allowed values a and b give "must be one of a, b".
  for (size_t i = 0; i < N; ++i) {
    if (allowed[i] == value) found = true;
    if (i > 0) rule += ", ";
    rule += allowed[i];
  }
  if (!found) throw FieldRefused(kNotAllowed, field, rule);
}

// Characters, as varchar counts them (the body reader let only UTF-8 in).
size_t Characters(const std::string& s) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped. "é" is C3 A9: C3
  // counts, A9 does not, so the length is 1 and not 2.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void CheckLength(const std::string& value, const char* field, size_t max) {
  // The limit itself is allowed: a phone of 20 characters passes and one of 21 is refused.
  if (Characters(value) > max) {
    throw FieldRefused(kTooLong, field, "at most " + std::to_string(max) + " characters");
  }
}

void CheckMoney(const decimal::Decimal& value, const char* field) {
  // numeric(15,2): thirteen digits before the point.
  static const decimal::Decimal kLimit = decimal::Decimal::Parse("10000000000000");
  // Taking the magnitude bounds negative amounts too. 9999999999999.99 passes, 10000000000000 does
  // not.
  if (value.Abs() >= kLimit) {
    throw FieldRefused(kOutOfRange, field, "below 10000000000000 in magnitude");
  }
}

// What the employees table would refuse, found before a number is drawn or a
// row written, so the answer can name the field.
void CheckColumns(const EmployeeInput& in, bool create) {
  // The first refusal is thrown at once, so an answer names one field even when several are wrong.
  CheckOneOf(in.department, "department", kDepartments);
  CheckOneOf(in.employment_type, "employment_type", kEmploymentTypes);
  // Checked on create only, since an update never writes the employee number.
  if (create) CheckLength(in.employee_number, "employee_number", 30);
  // The rows refer to the input's strings without copying them, so the table must not outlive this
  // call.
  const struct {
    const std::string& value;
    const char* field;
    size_t max;
  } texts[] = {{in.name, "name", 255},
               {in.nik, "nik", 20},
               {in.position, "position", 255},
               {in.phone, "phone", 20},
               {in.email, "email", 255},
               {in.city, "city", 100},
               {in.bank_name, "bank_name", 100},
               {in.bank_account, "bank_account", 50},
               {in.bank_account_name, "bank_account_name", 255},
               {in.job_level, "job_level", 100},
               {in.npwp, "npwp", 30},
               {in.bpjs_ketenagakerjaan_no, "bpjs_ketenagakerjaan_no", 50},
               {in.bpjs_kesehatan_no, "bpjs_kesehatan_no", 50}};
  for (const auto& t : texts) CheckLength(t.value, t.field, t.max);
  CheckMoney(in.basic_salary, "basic_salary");
  CheckMoney(in.allowance, "allowance");
}

// The columns an input sets alike on create and update.
EmployeeParams ParamsFrom(const EmployeeInput& in) {
  // Department, job level and employment type are copied even when empty, and each caller must
  // replace them through OrDefault before saving. The id and employee number are left for the
  // caller as well.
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

// Nullable texts become empty strings, while the dates and the user link stay optional, so a
// missing one remains distinct from a value.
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

TxOpener PoolTxOpener(std::shared_ptr<database::Pool> pool) {
  // The opener shares ownership of the pool, which therefore lives as long as any copy of the
  // opener.
  return [pool = std::move(pool)] { return pool->Begin(); };
}

Service::Service(std::shared_ptr<const Store> store, Seq seq, timeutil::BusinessClock loc,
                 TxOpener begin)
    : store_(std::move(store)), seq_(std::move(seq)), loc_(std::move(loc)), begin_(std::move(begin)) {
  // Tests the member, because the parameter has already been moved from.
  if (!begin_) throw std::invalid_argument("hr: the transaction opener is required");
}

EmployeePage Service::ListEmployees(const std::string& search, std::optional<bool> active,
                                    const Filter& f) const {
  EmployeePage page;
  // The store writes the full count into page.total while returning just the rows of this page, so
  // the total can exceed the number of rows.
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
    // The bucket is the same on every call, so a key has one running count that does not restart
    // with the date.
    n = seq_(key, seq::kFixedBucket, db);
  } catch (const std::exception& e) {
    throw errors::Wrap(std::string(key) + " sequence", e);
  }
  char digits[32];
  // The pattern must take exactly one long long. With prefix EMP and "%03lld", counter 7 gives
  // EMP-007 and 1234 gives EMP-1234, since the width is a minimum.
  std::snprintf(digits, sizeof digits, pattern, static_cast<long long>(n));
  return std::string(prefix) + "-" + digits;
}

Employee Service::CreateEmployee(const EmployeeInput& in) const {
  CheckNameAndNIK(in);
  CheckColumns(in, true);
  EmployeeParams p = ParamsFrom(in);
  static const std::string kOperations = "operations", kStaff = "staff",
                           kPermanent = "permanent";
  // An empty choice falls back to a fixed default here, where an update falls back to the stored
  // value.
  p.department = OrDefault(in.department, kOperations);
  p.job_level = OrDefault(in.job_level, kStaff);
  p.employment_type = OrDefault(in.employment_type, kPermanent);
  // The number is drawn on the insert's transaction, so a refused insert
  // gives it back.
  std::unique_ptr<database::Tx> tx = begin_();
  p.employee_number = in.employee_number.empty() ? NextCode("emp", "EMP", "%03lld", tx.get())
                                                 : in.employee_number;
  // A taken number comes back as no row and not as an exception, so the code can still go on to
  // commit. Any failure thrown here drops the transaction uncommitted, which rolls back the draw.
  std::optional<EmployeeRow> row = store_->CreateEmployee(*tx, p);
  // A drawn number someone entered by hand stays used, so the next create
  // moves past it; a supplied one draws nothing.
  tx->Commit();
  // A number the client chose that is taken is the client's to change; a
  // drawn one that collides is the server's.
  if (!row && !in.employee_number.empty()) {
    throw FieldRefused(kTaken, "employee_number", "taken by another employee");
  }
  if (!row) throw errors::New(ErrEmployeeNumberCollision);
  return EmployeeFromRow(*row);
}

Employee Service::UpdateEmployee(int64_t id, const EmployeeInput& in) const {
  CheckNameAndNIK(in);
  CheckColumns(in, false);
  // Read before writing, both to stop on an unknown id and to supply the three values that an
  // empty input keeps. Other optional texts are not kept: an empty phone clears the stored one.
  const EmployeeRow current = store_->EmployeeByID(id);
  EmployeeParams p = ParamsFrom(in);
  p.id = id;
  p.department = OrDefault(in.department, current.department);
  p.job_level = OrDefault(in.job_level, current.job_level);
  p.employment_type = OrDefault(in.employment_type, current.employment_type);
  store_->UpdateEmployee(p);
  // Read again instead of echoing the input, so the result shows what is stored, including columns
  // the input cannot set, such as the photo and leave balance.
  return EmployeeFromRow(store_->EmployeeByID(id));
}

Service& Service::WithDisbursement(DisbursementHook hook) {
  // A later call replaces the earlier hook. Returning the service lets set-up calls be chained.
  disburse_ = std::move(hook);
  return *this;
}

void Service::DeleteEmployee(int64_t id) const { store_->DeleteEmployee(id); }

// Both kinds lead to the same 404 answer, but code that catches the error can still tell a user
// without an employee record from a missing row.
Employee Service::EmployeeByUser(int64_t user_id) const {
  try {
    return EmployeeFromRow(store_->EmployeeByUserID(user_id));
  } catch (const errors::Error& e) {
    // No employee record: the caller must name one. A failed read is thrown
    // as what it is.
    if (errors::Is(e, ErrNotFound)) throw errors::New(ErrEmployeeRequired);
    throw;
  }
}

}  // namespace hr
