#pragma once

// Payslips, their generation inputs and the month's attendance they are
// reckoned from.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace hr {

// A payslip. The gross is computed as the record is built; the employee's
// name is filled by the reads, not by generation.
struct Payroll {
  int64_t id = 0;
  std::string payroll_number;
  int64_t employee_id = 0;
  int32_t period_month = 0;
  int32_t period_year = 0;
  decimal::Decimal basic_salary;
  decimal::Decimal allowances;
  decimal::Decimal overtime_pay;
  decimal::Decimal bonus;
  decimal::Decimal deductions;
  decimal::Decimal bpjs_ketenagakerjaan;
  decimal::Decimal bpjs_kesehatan;
  decimal::Decimal pph21;
  decimal::Decimal net_salary;
  std::optional<std::string> payment_date;
  std::string status;
  std::string notes;
  decimal::Decimal gross_salary;
  std::string employee_name;
};
BOOST_DESCRIBE_STRUCT(Payroll, (),
                      (id, payroll_number, employee_id, period_month, period_year, basic_salary,
                       allowances, overtime_pay, bonus, deductions, bpjs_ketenagakerjaan,
                       bpjs_kesehatan, pph21, net_salary, payment_date, status, notes,
                       gross_salary, employee_name))
constexpr auto JSONRules(const Payroll*) {
  return std::array{jsonx::OmitEmpty("employee_name")};
}
constexpr auto ComputedMembers(const Payroll*) {
  return std::array<std::string_view, 1>{"gross_salary"};
}

struct GeneratePayrollsInput {
  int64_t period_month = 0;
  int64_t period_year = 0;
};
BOOST_DESCRIBE_STRUCT(GeneratePayrollsInput, (), (period_month, period_year))

// The payment body; the method only picks the default paying account.
struct PayPayrollInput {
  std::string payment_date;
  std::string payment_method;
  std::string account_code;
  std::string notes;
};
BOOST_DESCRIBE_STRUCT(PayPayrollInput, (), (payment_date, payment_method, account_code, notes))
constexpr auto JSONRules(const PayPayrollInput*) {
  return std::array{jsonx::FreeText("notes")};
}

// One month of an employee's attendance and approved leave, as payroll
// counts it.
struct MonthlyAttendance {
  int32_t present_days = 0;
  int32_t late_days = 0;
  int32_t leave_days = 0;
  int32_t absent_days = 0;
  int32_t unpaid_leave_days = 0;
  decimal::Decimal overtime_hours;
};

// What payroll reads of an attendance row and of an approved leave.
struct AttendanceDay {
  std::string status;
  std::optional<decimal::Decimal> overtime_hours;
};
BOOST_DESCRIBE_STRUCT(AttendanceDay, (), (status, overtime_hours))

struct LeaveSpan {
  std::string leave_type;
  int32_t total_days = 0;
};
BOOST_DESCRIBE_STRUCT(LeaveSpan, (), (leave_type, total_days))

// An active employee's pay and month, as generation reads them for many
// employees at once: the same counts as MonthlyAttendance.
struct PayrollBasis {
  int64_t employee_id = 0;
  decimal::Decimal basic_salary;
  decimal::Decimal allowance;
  int32_t present_days = 0;
  int32_t late_days = 0;
  int32_t leave_days = 0;
  int32_t absent_days = 0;
  int32_t unpaid_leave_days = 0;
  decimal::Decimal overtime_hours;
};
BOOST_DESCRIBE_STRUCT(PayrollBasis, (),
                      (employee_id, basic_salary, allowance, present_days, late_days, leave_days,
                       absent_days, unpaid_leave_days, overtime_hours))

}  // namespace hr
