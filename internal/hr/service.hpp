#pragma once
// The rules of human resources over the Store. The service keeps nothing
// between requests; failures are thrown as errors::Error (the package's
// kinds, plain texts, database errors unchanged).
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/model.hpp"
#include "internal/auth/scope.hpp"
#include "internal/hr/errors.hpp"
#include "internal/hr/model.hpp"
#include "internal/hr/payroll_model.hpp"
#include "internal/hr/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
class Pool;
class Tx;
}

namespace hr {

// The shared document counters: the next counter of the key in the bucket,
// on the handle when one is given, else in a statement of its own.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* db)>;

// `count` consecutive counters of the key in the bucket, drawn in one
// statement of its own; the first of them.
using SeqBlock =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, int64_t count)>;

// One page of a list and the count of every matching row.
template <class T>
struct Page {
  std::vector<T> rows;
  int64_t total = 0;
};
using EmployeePage = Page<Employee>;

// Begins the transaction of a leave review; it rolls back when dropped
// uncommitted.
using TxOpener = std::function<std::unique_ptr<database::Tx>()>;
// The opener of transactions on the pool.
TxOpener PoolTxOpener(std::shared_ptr<database::Pool> pool);

// The caller as leave filing sees them.
struct Actor {
  int64_t user_id = 0;
  bool may_file_for_any = false;  // holds hr.leaves.store.any
};

// What the payment's journal knows of the request: the acting user with the
// token that signed them in, and the store scope.
struct Context {
  std::shared_ptr<const auth::User> user;
  int64_t token_id = 0;
  auth::StoreScope scope;
};

// Posts the disbursement journal of a payslip on the payment's transaction:
// the payslip (with its payment date and notes), the paying account and the
// acting user. The journal's number.
using DisbursementHook =
    std::function<std::string(const Context& ctx, database::DBTX& tx, const Payroll& payslip,
                              const std::string& account_code, std::optional<int64_t> user_id)>;

struct Hours {
  decimal::Decimal work;
  decimal::Decimal overtime;
};

class Service {
 public:
  // `begin` opens the transactions of leave reviews and payroll runs;
  // required (std::invalid_argument without it), so a server wired without
  // it never starts.
  Service(std::shared_ptr<const Store> store, Seq seq, timeutil::BusinessClock loc,
          TxOpener begin);
  // Without one, payment posts no journal.
  Service& WithDisbursement(DisbursementHook hook);
  // Without one, generation draws its ordinals one by one through the Seq.
  Service& WithSeqBlock(SeqBlock block);

  // ---- employees ----
  EmployeePage ListEmployees(const std::string& search, std::optional<bool> active,
                             const Filter& f) const;
  Employee EmployeeByID(int64_t id) const;
  Employee CreateEmployee(const EmployeeInput& in) const;
  Employee UpdateEmployee(int64_t id, const EmployeeInput& in) const;
  void DeleteEmployee(int64_t id) const;
  // The employee linked to the user, and nothing else; ErrEmployeeRequired
  // on any failure.
  Employee EmployeeByUser(int64_t user_id) const;

  // ---- attendance ----
  Attendance ClockIn(int64_t user_id, const ClockInOutInput& in) const;
  Attendance ClockOut(int64_t user_id, const ClockInOutInput& in) const;
  // The two times as the handler read them from the body.
  Attendance CreateAttendance(const AttendanceInput& in,
                              std::optional<timeutil::TimePoint> clock_in,
                              std::optional<timeutil::TimePoint> clock_out) const;
  Attendance AttendanceByID(int64_t id) const;
  Page<Attendance> ListAttendance(const Filter& f) const;
  // The caller's own rows, of every status.
  Page<Attendance> MyAttendance(int64_t user_id, const Filter& f) const;
  // Elapsed hours to two places (half away from zero) and what lies above 8.
  static Hours ComputeHours(timeutil::TimePoint clock_in, timeutil::TimePoint clock_out);

  // ---- leaves ----
  Leave CreateLeave(const Actor& actor, const LeaveInput& in) const;
  // status: "approved" or "rejected".
  Leave ReviewLeave(int64_t id, int64_t reviewer, const std::string& status) const;
  Page<Leave> ListLeaves(const Filter& f) const;
  Page<Leave> MyLeaves(int64_t user_id, const Filter& f) const;
  // Calendar days from start to end, both included; ErrDateRange when a
  // date does not read or the end comes first.
  static int32_t DaySpan(std::string_view start, std::string_view end);

  // ---- performance appraisals ----
  Page<Performance> ListPerformances(const Filter& f) const;
  Performance CreatePerformance(int64_t evaluator, const PerformanceInput& in) const;
  Performance PerformanceByID(int64_t id) const;
  Performance UpdatePerformance(int64_t id, const PerformanceInput& in) const;
  void DeletePerformance(int64_t id) const;
  static std::string GradeFor(const decimal::Decimal& total);

  // ---- payroll ----
  Page<Payroll> ListPayrolls(const Filter& f) const;
  Page<Payroll> MyPayrolls(int64_t user_id, const Filter& f) const;
  // Fails with the first failed read.
  MonthlyAttendance CalculateMonthlyAttendance(int64_t employee_id, int month, int year) const;
  // The payslips this run wrote, in employee order.
  std::vector<Payroll> GeneratePayrolls(int64_t month, int64_t year) const;
  Payroll PayrollByID(int64_t id) const;
  Payroll ApprovePayroll(int64_t id) const;
  // Locks the payslip, posts its journal and marks it paid in one
  // transaction: any failure leaves neither.
  Payroll PayPayroll(const Context& ctx, int64_t id, const PayPayrollInput& in) const;
  // The amounts of a payslip from the salary, allowance and month.
  static Payroll ComputePayslip(const decimal::Decimal& basic, const decimal::Decimal& allowance,
                                const MonthlyAttendance& m);

  // "<prefix>-<counter in pattern>" over the key's counter in the fixed
  // bucket, drawn on the handle when one is given, else in a statement of its
  // own.
  std::string NextCode(std::string_view key, std::string_view prefix, const char* pattern,
                       database::DBTX* db = nullptr) const;

 private:
  std::shared_ptr<const Store> store_;
  Seq seq_;
  timeutil::BusinessClock loc_;
  TxOpener begin_;
  DisbursementHook disburse_;
  SeqBlock seq_block_;
};

}  // namespace hr
