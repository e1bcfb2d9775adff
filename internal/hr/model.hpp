/*
 * Defines the plain structs that carry human resources data between request bodies, database
 * statements and answers. A body is decoded into an Input struct, its values go to the database in
 * a Params struct where there is one, and an answer struct goes back to the client. Employees have
 * a separate row struct, which EmployeeFromRow turns into the answer. BOOST_DESCRIBE_STRUCT makes
 * the members known by name to generic code, and JSONRules overloads add rules for single fields.
 * The structs check nothing themselves, so limits and calculations belong to the code that uses
 * them.
 */
#pragma once
// Employee rows as the employee queries read them: the same 28 columns,
// `id` to `deleted_at`, in every statement that returns employees.
#include <boost/describe/class.hpp>
#include <date/date.h>

#include <cstdint>
#include <array>
#include <optional>
#include <string>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace hr {

// An optional text parameter: empty is sent as NULL.
inline std::optional<std::string> TextOrNull(const std::string& s) {
  // Only zero length counts as empty: a single space is kept as text.
  if (s.empty()) return std::nullopt;
  return s;
}

// An optional member is a column that may be NULL. The others have no way to hold NULL, so a
// statement must return a value for them.
struct EmployeeRow {
  int64_t id = 0;
  std::string employee_number;
  std::optional<int64_t> user_id;
  std::string name;
  std::optional<std::string> nik;
  std::string department;
  std::string job_level;
  std::optional<std::string> position;
  std::string employment_type;
  std::optional<date::year_month_day> join_date;
  std::optional<date::year_month_day> end_date;
  decimal::Decimal basic_salary;
  decimal::Decimal allowance;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> address;
  std::optional<std::string> city;
  std::optional<std::string> bank_name;
  std::optional<std::string> bank_account;
  std::optional<std::string> bank_account_name;
  std::optional<std::string> npwp;
  std::optional<std::string> bpjs_ketenagakerjaan_no;
  std::optional<std::string> bpjs_kesehatan_no;
  std::optional<std::string> photo;
  bool is_active = false;
  decimal::Decimal leave_balance;
  decimal::Decimal leave_used;
  std::optional<timeutil::TimePoint> deleted_at;
};
// A member missing from this list is invisible to code that walks the description, even though it
// is in the struct. A new column therefore has to be added in both places and in the statements
// that return employees.
BOOST_DESCRIBE_STRUCT(EmployeeRow, (),
                      (id, employee_number, user_id, name, nik, department, job_level, position,
                       employment_type, join_date, end_date, basic_salary, allowance, phone, email,
                       address, city, bank_name, bank_account, bank_account_name, npwp,
                       bpjs_ketenagakerjaan_no, bpjs_kesehatan_no, photo, is_active,
                       leave_balance, leave_used, deleted_at))

// The answer for an employee: a text column without a value reads as "".
struct Employee {
  int64_t id = 0;
  std::string employee_number;
  // The user, the dates and the deletion time stay optional in the answer, because unlike the
  // texts they have no empty value to fall back on.
  std::optional<int64_t> user_id;
  std::string name;
  std::string nik;
  std::string department;
  std::string job_level;
  std::string position;
  std::string employment_type;
  std::optional<date::year_month_day> join_date;
  std::optional<date::year_month_day> end_date;
  decimal::Decimal basic_salary;
  decimal::Decimal allowance;
  std::string phone;
  std::string email;
  std::string address;
  std::string city;
  std::string bank_name;
  std::string bank_account;
  std::string bank_account_name;
  std::string npwp;
  std::string bpjs_ketenagakerjaan_no;
  std::string bpjs_kesehatan_no;
  std::string photo;
  bool is_active = false;
  decimal::Decimal leave_balance;
  decimal::Decimal leave_used;
  std::optional<timeutil::TimePoint> deleted_at;
};
// Same names in the same order as EmployeeRow; only the types of the nullable texts differ. Keep
// the two lists in step.
BOOST_DESCRIBE_STRUCT(Employee, (),
                      (id, employee_number, user_id, name, nik, department, job_level, position,
                       employment_type, join_date, end_date, basic_salary, allowance, phone, email,
                       address, city, bank_name, bank_account, bank_account_name, npwp,
                       bpjs_ketenagakerjaan_no, bpjs_kesehatan_no, photo, is_active,
                       leave_balance, leave_used, deleted_at))

Employee EmployeeFromRow(const EmployeeRow& row);

// The body of employee create and update. Dates stay text: an unreadable
// one is stored as no date.
struct EmployeeInput {
  // There is no id, photo, leave balance or deletion time here, so a client cannot set them
  // through this body.
  std::string employee_number;
  std::optional<int64_t> user_id;
  std::string name;
  std::string nik;
  std::string department;
  std::string job_level;
  std::string position;
  std::string employment_type;
  std::optional<std::string> join_date;
  std::optional<std::string> end_date;
  decimal::Decimal basic_salary;
  decimal::Decimal allowance;
  std::string phone;
  std::string email;
  std::string address;
  std::string city;
  std::string bank_name;
  std::string bank_account;
  std::string bank_account_name;
  std::string npwp;
  std::string bpjs_ketenagakerjaan_no;
  std::string bpjs_kesehatan_no;
  bool is_active = false;
};
BOOST_DESCRIBE_STRUCT(EmployeeInput, (),
                      (employee_number, user_id, name, nik, department, job_level, position,
                       employment_type, join_date, end_date, basic_salary, allowance, phone,
                       email, address, city, bank_name, bank_account, bank_account_name, npwp,
                       bpjs_ketenagakerjaan_no, bpjs_kesehatan_no, is_active))
constexpr auto JSONRules(const EmployeeInput*) {
  // The pointer parameter is never read; its type alone selects the overload. Fields are named by
  // string, so renaming a member means changing its string here as well.
  return std::array{jsonx::Money("basic_salary"), jsonx::Money("allowance"),
                    jsonx::FreeText("address")};
}

// The column values of an employee insert or update (the number is not
// updated).
struct EmployeeParams {
  int64_t id = 0;
  std::string employee_number;
  std::optional<int64_t> user_id;
  std::string name;
  // The optional texts are the same ones as in EmployeeRow. TextOrNull makes the step from the
  // plain strings of EmployeeInput, turning "" into no value.
  std::optional<std::string> nik;
  std::string department;
  std::string job_level;
  std::optional<std::string> position;
  std::string employment_type;
  std::optional<date::year_month_day> join_date;
  std::optional<date::year_month_day> end_date;
  decimal::Decimal basic_salary;
  decimal::Decimal allowance;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> address;
  std::optional<std::string> city;
  std::optional<std::string> bank_name;
  std::optional<std::string> bank_account;
  std::optional<std::string> bank_account_name;
  std::optional<std::string> npwp;
  std::optional<std::string> bpjs_ketenagakerjaan_no;
  std::optional<std::string> bpjs_kesehatan_no;
  bool is_active = false;
};

// The filter of every list: page and page size as served (already
// normalised), the rest as given ("" means none).
struct Filter {
  // Pages count from 1, so the defaults describe rows 1 to 20.
  int64_t page = 1;
  // Matches the default page size in the handler's list rules; change both together.
  int64_t per_page = 20;
  // Free text, because the words differ by list: employees use active and inactive, leaves use
  // words such as pending and approved.
  std::string status;
  std::string date_from;
  std::string date_to;
  std::string sort_by;
  std::string sort_dir;
  int64_t Offset() const;
};

// ---- attendance ----

// A day of an employee. Coordinates travel as plain numbers; the names are
// filled in list rows only.
struct Attendance {
  int64_t id = 0;
  int64_t employee_id = 0;
  // A calendar day as text, such as 2024-05-02, while clock_in and clock_out are points in time.
  std::string attendance_date;
  std::optional<timeutil::TimePoint> clock_in;
  std::optional<timeutil::TimePoint> clock_out;
  // Optional because 0 is a real coordinate and cannot stand for "not recorded".
  std::optional<double> clock_in_lat;
  std::optional<double> clock_in_lng;
  std::optional<double> clock_out_lat;
  std::optional<double> clock_out_lng;
  std::string status;
  std::optional<decimal::Decimal> work_hours;
  std::optional<decimal::Decimal> overtime_hours;
  std::string notes;
  std::string employee_name;
  std::string department;
};
BOOST_DESCRIBE_STRUCT(Attendance, (),
                      (id, employee_id, attendance_date, clock_in, clock_out, clock_in_lat,
                       clock_in_lng, clock_out_lat, clock_out_lng, status, work_hours,
                       overtime_hours, notes, employee_name, department))
constexpr auto JSONRules(const Attendance*) {
  // Goes with the names being filled in list rows only: elsewhere they stay empty and are left out
  // of the answer.
  return std::array{jsonx::OmitEmpty("employee_name"), jsonx::OmitEmpty("department")};
}

// The clock-in and clock-out body; the photo is accepted and never stored.
struct ClockInOutInput {
  // Left empty when the client sends no position, which keeps that case apart from a position at
  // 0, 0.
  std::optional<double> lat;
  std::optional<double> lng;
  std::string notes;
  std::string photo;
};
BOOST_DESCRIBE_STRUCT(ClockInOutInput, (), (lat, lng, notes, photo))
constexpr auto JSONRules(const ClockInOutInput*) {
  return std::array{jsonx::FreeText("notes"), jsonx::FreeText("photo")};
}

// The manual entry body; the times are RFC 3339 text, checked by the handler.
struct AttendanceInput {
  int64_t employee_id = 0;
  std::string attendance_date;
  // Kept as text so that the handler's ReadTime can tell an absent time, which is allowed, from a
  // malformed one, which gets a 400.
  std::optional<std::string> clock_in;
  std::optional<std::string> clock_out;
  std::string status;
  std::string notes;
};
BOOST_DESCRIBE_STRUCT(AttendanceInput, (),
                      (employee_id, attendance_date, clock_in, clock_out, status, notes))
constexpr auto JSONRules(const AttendanceInput*) {
  return std::array{jsonx::FreeText("notes")};
}

// The column values of an attendance insert or update.
struct AttendanceParams {
  int64_t id = 0;
  int64_t employee_id = 0;
  std::optional<std::string> attendance_date;
  std::optional<timeutil::TimePoint> clock_in;
  std::optional<timeutil::TimePoint> clock_out;
  // Coordinates are decimals here but doubles in the body and in the answer, so they are converted
  // on the way in and again on the way out.
  std::optional<decimal::Decimal> clock_in_lat;
  std::optional<decimal::Decimal> clock_in_lng;
  std::optional<decimal::Decimal> clock_out_lat;
  std::optional<decimal::Decimal> clock_out_lng;
  std::string status;
  std::optional<decimal::Decimal> work_hours;
  std::optional<decimal::Decimal> overtime_hours;
  std::optional<std::string> notes;
};

// ---- leaves ----

struct Leave {
  int64_t id = 0;
  int64_t employee_id = 0;
  std::string leave_type;
  std::string start_date;
  std::string end_date;
  // First and last day both count, so a leave that starts and ends on the same date has 1 day.
  int32_t total_days = 0;
  std::string reason;
  // A new leave is pending and becomes approved or rejected by a review. Once decided, it is not
  // reviewed again.
  std::string status;
  // Null while the leave is pending. A rejection fills this and approved_at too, so a value here
  // does not by itself mean that the leave was granted; look at status.
  std::optional<int64_t> approved_by;
  std::optional<timeutil::TimePoint> approved_at;
  std::string notes;
  std::string employee_name;
};
BOOST_DESCRIBE_STRUCT(Leave, (),
                      (id, employee_id, leave_type, start_date, end_date, total_days, reason,
                       status, approved_by, approved_at, notes, employee_name))
constexpr auto JSONRules(const Leave*) {
  return std::array{jsonx::OmitEmpty("employee_name")};
}

// The filing body; an employee id of 0 or less is the caller's own.
struct LeaveInput {
  // With the default of 0, a body that names no employee is a filing for the caller.
  int64_t employee_id = 0;
  std::string leave_type;
  std::string start_date;
  std::string end_date;
  std::string reason;
  std::string notes;
};
BOOST_DESCRIBE_STRUCT(LeaveInput, (),
                      (employee_id, leave_type, start_date, end_date, reason, notes))
constexpr auto JSONRules(const LeaveInput*) {
  return std::array{jsonx::FreeText("reason"), jsonx::FreeText("notes")};
}

// ---- performance appraisals ----

// The names are filled by the reads, not by creation.
struct Performance {
  int64_t id = 0;
  int64_t employee_id = 0;
  std::optional<int64_t> evaluator_id;
  int32_t period_month = 0;
  int32_t period_year = 0;
  decimal::Decimal kpi_score;
  decimal::Decimal attitude_score;
  decimal::Decimal teamwork_score;
  decimal::Decimal achievement_score;
  // PerformanceInput has neither a total nor a grade, so a client cannot send them.
  decimal::Decimal total_score;
  std::string grade;
  std::string achievements;
  std::string improvements;
  std::string notes;
  std::string employee_name;
  std::string evaluator_name;
};
BOOST_DESCRIBE_STRUCT(Performance, (),
                      (id, employee_id, evaluator_id, period_month, period_year, kpi_score,
                       attitude_score, teamwork_score, achievement_score, total_score, grade,
                       achievements, improvements, notes, employee_name, evaluator_name))
constexpr auto JSONRules(const Performance*) {
  return std::array{jsonx::OmitEmpty("employee_name"), jsonx::OmitEmpty("evaluator_name")};
}

// The body of creation and rewrite; an absent score is 0. Scores keep every
// place sent: the total is computed from them, the columns round.
struct PerformanceInput {
  int64_t employee_id = 0;
  // Wider than the int32_t of Performance, so an oversized number can still be held and judged
  // before it is narrowed.
  int64_t period_month = 0;
  int64_t period_year = 0;
  // A decimal holds a score such as 87.35 exactly, which a double cannot, so the total does not
  // pick up binary rounding errors.
  decimal::Decimal kpi_score;
  decimal::Decimal attitude_score;
  decimal::Decimal teamwork_score;
  decimal::Decimal achievement_score;
  std::string achievements;
  std::string improvements;
  std::string notes;
};
BOOST_DESCRIBE_STRUCT(PerformanceInput, (),
                      (employee_id, period_month, period_year, kpi_score, attitude_score,
                       teamwork_score, achievement_score, achievements, improvements, notes))
constexpr auto JSONRules(const PerformanceInput*) {
  // Only the three texts have rules. The scores get no Money rule, unlike the salary fields of
  // EmployeeInput, in keeping with their places being left as sent.
  return std::array{jsonx::FreeText("achievements"), jsonx::FreeText("improvements"),
                    jsonx::FreeText("notes")};
}

}  // namespace hr
