#pragma once
// Employee rows as the employee queries read them: the same 28 columns,
// `id` to `deleted_at`, in every statement that returns employees.
#include <boost/describe/class.hpp>
#include <date/date.h>

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/decimal/decimal.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace hr {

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
BOOST_DESCRIBE_STRUCT(EmployeeRow, (),
                      (id, employee_number, user_id, name, nik, department, job_level, position,
                       employment_type, join_date, end_date, basic_salary, allowance, phone, email,
                       address, city, bank_name, bank_account, bank_account_name, npwp,
                       bpjs_ketenagakerjaan_no, bpjs_kesehatan_no, photo, is_active,
                       leave_balance, leave_used, deleted_at))

}  // namespace hr
