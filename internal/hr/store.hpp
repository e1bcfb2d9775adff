#pragma once
// The data access of human resources, and the repository over the pool that
// implements it. Every read skips employees stamped as deleted.
//
// The operations add their methods in blocks of their own.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/hr/errors.hpp"
#include "internal/hr/model.hpp"
#include "internal/hr/payroll_model.hpp"

namespace database {
class DBTX;
class Pool;
}

namespace hr {

class Store {
 public:
  virtual ~Store() = default;

  // ---- employees ----
  // A live employee linked to the user (which one, when several are, is not
  // fixed); ErrNotFound when there is none.
  virtual EmployeeRow EmployeeByUserID(int64_t user_id) const = 0;
  // The page and the count of live employees whose name, NIK or number
  // contains the search (any case), of the given activity.
  virtual std::vector<EmployeeRow> ListEmployees(const std::string& search,
                                                 std::optional<bool> active, const Filter& f,
                                                 int64_t& total) const = 0;
  virtual EmployeeRow EmployeeByID(int64_t id) const = 0;
  // On the caller's transaction; none when the number is taken (drawn or
  // supplied), ErrDuplicate for any other unique key.
  virtual std::optional<EmployeeRow> CreateEmployee(database::DBTX& db,
                                                    const EmployeeParams& p) const = 0;
  // Every column but the number; ErrNotFound when no live row has the id.
  virtual void UpdateEmployee(const EmployeeParams& p) const = 0;
  virtual void DeleteEmployee(int64_t id) const = 0;
  // Active live employees by id.
  virtual std::vector<EmployeeRow> ActiveEmployees() const = 0;

  // ---- attendance ----
  // ErrNotFound when the employee has no row that day (YYYY-MM-DD).
  virtual Attendance AttendanceForDay(int64_t employee_id, const std::string& day) const = 0;
  virtual Attendance AttendanceByID(int64_t id) const = 0;
  virtual Attendance CreateAttendance(const AttendanceParams& p) const = 0;
  // Times, coordinates, status, hours and notes of the row of that id and
  // employee; ErrNotFound when there is none.
  virtual void UpdateAttendance(const AttendanceParams& p) const = 0;
  // Newest day first; the names of the employee filled in. Dates that do not
  // read are no bound; an empty status keeps every status.
  virtual std::vector<Attendance> ListAttendance(const Filter& f,
                                                 std::optional<int64_t> employee_id,
                                                 int64_t& total) const = 0;
  // The day's row turned into leave (times and hours kept), or a new leave
  // row of zero hours; on the caller's transaction.
  virtual void UpsertLeaveAttendance(database::DBTX& db, int64_t employee_id,
                                     const std::string& day, const std::string& notes) const = 0;

  // ---- leaves ----
  virtual Leave LeaveByID(int64_t id) const = 0;
  virtual Leave CreateLeave(int64_t employee_id, const LeaveInput& in, int32_t total_days) const = 0;
  // The review written on the caller's transaction, only while the leave is
  // pending; false when it no longer is (or is gone).
  virtual bool ReviewLeave(database::DBTX& db, int64_t id, int64_t employee_id,
                           const std::string& status, int64_t reviewer,
                           timeutil::TimePoint at) const = 0;
  // Moves the days from the balance to the used days while the balance holds
  // them; false when it does not.
  virtual bool DeductEmployeeLeave(database::DBTX& db, int64_t employee_id,
                                   int32_t days) const = 0;
  // Newest first day first; the employee's name filled in. The date bounds
  // apply to the first day.
  virtual std::vector<Leave> ListLeaves(const Filter& f, std::optional<int64_t> employee_id,
                                        int64_t& total) const = 0;

  // ---- performance appraisals ----
  virtual std::vector<Performance> ListPerformances(const Filter& f, int64_t& total) const = 0;
  // Without the names.
  virtual Performance CreatePerformance(const Performance& p) const = 0;
  virtual Performance PerformanceByID(int64_t id) const = 0;
  // Scores, total, grade and texts; ErrNotFound when no row has the id.
  virtual void UpdatePerformance(const Performance& p) const = 0;
  virtual void DeletePerformance(int64_t id) const = 0;

  // ---- payroll ----
  // Newest period first; the employee's name filled in.
  virtual std::vector<Payroll> ListPayrolls(const Filter& f, std::optional<int64_t> employee_id,
                                            int64_t& total) const = 0;
  virtual Payroll PayrollByID(int64_t id) const = 0;
  // Status and notes; ErrNotFound when no row has the id and employee.
  virtual void UpdatePayroll(int64_t id, int64_t employee_id, const std::string& status,
                             const std::string& notes) const = 0;
  // The payslip locked on the caller's transaction; ErrNotFound.
  virtual Payroll LockPayroll(database::DBTX& db, int64_t id) const = 0;
  // Marks an approved payslip paid on the caller's transaction; false when it
  // is not (or no longer) approved.
  virtual bool PayPayroll(database::DBTX& db, int64_t id,
                          const std::optional<std::string>& payment_date,
                          const std::string& notes) const = 0;
  // The employee's rows of the days, both included.
  virtual std::vector<AttendanceDay> ListAttendanceForEmployeePeriod(
      int64_t employee_id, const std::string& first, const std::string& last) const = 0;
  // The employee's approved leaves overlapping the days, whole.
  virtual std::vector<LeaveSpan> ListApprovedLeavesForEmployeePeriod(
      int64_t employee_id, const std::string& first, const std::string& last) const = 0;
  // Up to `limit` active employees after the id, in id order, each with the
  // days' summary, in one statement.
  virtual std::vector<PayrollBasis> PayrollBases(const std::string& first,
                                                 const std::string& last, int64_t after_id,
                                                 int64_t limit) const = 0;
  // Inserts the drafts of one month, or rewrites the amounts (notes cleared)
  // of each employee's draft keeping its number, in one statement; a payslip
  // that is approved or paid is left out. The rows written, in employee order.
  virtual std::vector<Payroll> UpsertPayrolls(const std::vector<Payroll>& drafts) const = 0;
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  EmployeeRow EmployeeByUserID(int64_t user_id) const override;
  std::vector<EmployeeRow> ListEmployees(const std::string& search, std::optional<bool> active,
                                         const Filter& f, int64_t& total) const override;
  EmployeeRow EmployeeByID(int64_t id) const override;
  std::optional<EmployeeRow> CreateEmployee(database::DBTX& db,
                                            const EmployeeParams& p) const override;
  void UpdateEmployee(const EmployeeParams& p) const override;
  void DeleteEmployee(int64_t id) const override;
  std::vector<EmployeeRow> ActiveEmployees() const override;

  Attendance AttendanceForDay(int64_t employee_id, const std::string& day) const override;
  Attendance AttendanceByID(int64_t id) const override;
  Attendance CreateAttendance(const AttendanceParams& p) const override;
  void UpdateAttendance(const AttendanceParams& p) const override;
  std::vector<Attendance> ListAttendance(const Filter& f, std::optional<int64_t> employee_id,
                                         int64_t& total) const override;
  void UpsertLeaveAttendance(database::DBTX& db, int64_t employee_id, const std::string& day,
                             const std::string& notes) const override;

  Leave LeaveByID(int64_t id) const override;
  Leave CreateLeave(int64_t employee_id, const LeaveInput& in, int32_t total_days) const override;
  bool ReviewLeave(database::DBTX& db, int64_t id, int64_t employee_id, const std::string& status,
                   int64_t reviewer, timeutil::TimePoint at) const override;
  bool DeductEmployeeLeave(database::DBTX& db, int64_t employee_id, int32_t days) const override;
  std::vector<Leave> ListLeaves(const Filter& f, std::optional<int64_t> employee_id,
                                int64_t& total) const override;

  std::vector<Performance> ListPerformances(const Filter& f, int64_t& total) const override;
  Performance CreatePerformance(const Performance& p) const override;
  Performance PerformanceByID(int64_t id) const override;
  void UpdatePerformance(const Performance& p) const override;
  void DeletePerformance(int64_t id) const override;

  std::vector<Payroll> ListPayrolls(const Filter& f, std::optional<int64_t> employee_id,
                                    int64_t& total) const override;
  Payroll PayrollByID(int64_t id) const override;
  void UpdatePayroll(int64_t id, int64_t employee_id, const std::string& status,
                     const std::string& notes) const override;
  Payroll LockPayroll(database::DBTX& db, int64_t id) const override;
  bool PayPayroll(database::DBTX& db, int64_t id, const std::optional<std::string>& payment_date,
                  const std::string& notes) const override;
  std::vector<AttendanceDay> ListAttendanceForEmployeePeriod(
      int64_t employee_id, const std::string& first, const std::string& last) const override;
  std::vector<LeaveSpan> ListApprovedLeavesForEmployeePeriod(
      int64_t employee_id, const std::string& first, const std::string& last) const override;
  std::vector<PayrollBasis> PayrollBases(const std::string& first, const std::string& last,
                                         int64_t after_id, int64_t limit) const override;
  std::vector<Payroll> UpsertPayrolls(const std::vector<Payroll>& drafts) const override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace hr
