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

// The answer for an employee: a text column without a value reads as "".
struct Employee {
  int64_t id = 0;
  std::string employee_number;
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
  int64_t page = 1;
  int64_t per_page = 20;
  std::string status;
  std::string date_from;
  std::string date_to;
  std::string sort_by;
  std::string sort_dir;
  int64_t Offset() const;
};

}  // namespace hr
