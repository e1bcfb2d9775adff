// Payslips and the month's attendance and leaves that payroll reads.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "internal/hr/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/pgarray/pgarray.hpp"

namespace hr {
namespace {

// Stores and reads payslips, and gathers the attendance and leave they are reckoned from. The
// column list below is shared by the statements that return payslips, and its casts and coalesce
// fit the rows to the Payroll members. The gross is not among those columns, so rows pass through
// WithGross on their way out. Generation walks PayrollBases page by page and writes with
// UpsertPayrolls, both on the pool. Payment instead calls LockPayroll and then PayPayroll on the
// caller's handle, so that both run in one transaction.
#define ERP_HR_PAYROLL_COLUMNS                                                                 \
  "p.id, p.payroll_number, p.employee_id, p.period_month::int AS period_month, "               \
  "p.period_year::int AS period_year, p.basic_salary, p.allowances, p.overtime_pay, p.bonus, " \
  "p.deductions, p.bpjs_ketenagakerjaan, p.bpjs_kesehatan, p.pph21, p.net_salary, "            \
  "p.payment_date::text AS payment_date, p.status, coalesce(p.notes, '') AS notes"

constexpr std::string_view kGetPayrollByID =
    "SELECT " ERP_HR_PAYROLL_COLUMNS ", coalesce(e.name, '') AS employee_name "
    "FROM payrolls p LEFT JOIN employees e ON e.id = p.employee_id WHERE p.id = $1";
// OF p limits the lock to the payslip. PostgreSQL refuses FOR UPDATE on the nullable side of an
// outer join, so a plain FOR UPDATE would fail on employees here.
constexpr std::string_view kLockPayroll =
    "SELECT " ERP_HR_PAYROLL_COLUMNS ", coalesce(e.name, '') AS employee_name "
    "FROM payrolls p LEFT JOIN employees e ON e.id = p.employee_id WHERE p.id = $1 "
    "FOR UPDATE OF p";
// A NULL parameter switches its condition off, and the casts give such a NULL a type. The count
// and the list share this text, so the total describes the same rows the pages are cut from.
#define ERP_HR_PAYROLL_FILTER                                                  \
  " FROM payrolls p LEFT JOIN employees e ON e.id = p.employee_id"             \
  " WHERE ($1::bigint IS NULL OR p.employee_id = $1) AND ($2::text IS NULL OR p.status = $2)"
constexpr std::string_view kCountPayrolls = "SELECT count(*)" ERP_HR_PAYROLL_FILTER;
// Many payslips share a month, so the id settles ties and keeps the order fixed from one page to
// the next.
constexpr std::string_view kListPayrolls =
    "SELECT " ERP_HR_PAYROLL_COLUMNS ", coalesce(e.name, '') AS employee_name"
    ERP_HR_PAYROLL_FILTER
    " ORDER BY p.period_year DESC, p.period_month DESC, p.id DESC LIMIT $3 OFFSET $4";
// Notes are overwritten together with the status, so a caller that changes only the status must
// pass the current notes back.
constexpr std::string_view kUpdatePayroll =
    "UPDATE payrolls SET status = $3, notes = $4 WHERE id = $1 AND employee_id = $2";
// The status condition makes this a no-op on a payslip that is not approved; the row count tells
// the caller. A NULL date stays NULL through the cast.
constexpr std::string_view kPayPayroll =
    "UPDATE payrolls SET status = 'paid', payment_date = $2::date, notes = $3, "
    "updated_at = now() WHERE id = $1 AND status = 'approved'";
constexpr std::string_view kListAttendanceForEmployeePeriod =
    "SELECT status, overtime_hours FROM attendances WHERE employee_id = $1 "
    "AND attendance_date BETWEEN $2::date AND $3::date";
// Tests for overlap, not containment: a leave from 30 January to 2 February is returned for both
// months, each time with its whole total_days.
constexpr std::string_view kListApprovedLeavesForEmployeePeriod =
    "SELECT leave_type, total_days FROM leaves WHERE employee_id = $1 AND status = 'approved' "
    "AND start_date <= $3::date AND end_date >= $2::date";
// The two reads above for a page of active employees: the days through the
// (employee, date) key, the month's unpaid leaves grouped once.
constexpr std::string_view kPayrollBases =
    "SELECT e.id AS employee_id, e.basic_salary, e.allowance, "
    "a.present_days::int, a.late_days::int, a.leave_days::int, a.absent_days::int, "
    "coalesce(l.days, 0)::int AS unpaid_leave_days, a.overtime_hours "
    "FROM employees e "
    "CROSS JOIN LATERAL (SELECT count(*) FILTER (WHERE status IN ('present', 'late')) "
    "AS present_days, count(*) FILTER (WHERE status = 'late') AS late_days, "
    "count(*) FILTER (WHERE status = 'leave') AS leave_days, "
    "count(*) FILTER (WHERE status = 'absent') AS absent_days, "
    "coalesce(sum(overtime_hours), 0) AS overtime_hours FROM attendances "
    "WHERE employee_id = e.id AND attendance_date BETWEEN $1::date AND $2::date) a "
    "LEFT JOIN (SELECT employee_id, sum(total_days) AS days FROM leaves "
    "WHERE status = 'approved' AND leave_type = 'unpaid' AND start_date <= $2::date "
    "AND end_date >= $1::date AND employee_id > $3 GROUP BY employee_id) l "
    "ON l.employee_id = e.id "
    "WHERE e.is_active AND e.deleted_at IS NULL AND e.id > $3 ORDER BY e.id LIMIT $4";
// Inserts each draft, or rewrites the amounts (notes cleared) of the
// employee's draft of that month keeping its number; a payslip that is no
// longer a draft is left alone and returns nothing. One array per column,
// unnested in step (so in employee order, which keeps two runs of a month from
// locking rows in opposite orders).
constexpr std::string_view kUpsertPayrolls =
    "INSERT INTO payrolls AS p (payroll_number, employee_id, period_month, period_year, "
    "basic_salary, allowances, overtime_pay, bonus, deductions, bpjs_ketenagakerjaan, "
    "bpjs_kesehatan, pph21, net_salary, payment_date, status, notes) "
    "SELECT u.payroll_number, u.employee_id, $1::smallint, $2::smallint, u.basic_salary, "
    "u.allowances, u.overtime_pay, u.bonus, u.deductions, u.bpjs_ketenagakerjaan, "
    "u.bpjs_kesehatan, u.pph21, u.net_salary, NULL, 'draft', NULL "
    "FROM unnest($3::text[], $4::bigint[], $5::numeric[], $6::numeric[], $7::numeric[], "
    "$8::numeric[], $9::numeric[], $10::numeric[], $11::numeric[], $12::numeric[], "
    "$13::numeric[]) AS u(payroll_number, employee_id, basic_salary, allowances, overtime_pay, "
    "bonus, deductions, bpjs_ketenagakerjaan, bpjs_kesehatan, pph21, net_salary) "
    "ON CONFLICT ON CONSTRAINT check_payrolls_employee_period DO UPDATE SET "
    "basic_salary = EXCLUDED.basic_salary, allowances = EXCLUDED.allowances, "
    "overtime_pay = EXCLUDED.overtime_pay, bonus = EXCLUDED.bonus, "
    "deductions = EXCLUDED.deductions, bpjs_ketenagakerjaan = EXCLUDED.bpjs_ketenagakerjaan, "
    "bpjs_kesehatan = EXCLUDED.bpjs_kesehatan, pph21 = EXCLUDED.pph21, "
    "net_salary = EXCLUDED.net_salary, notes = NULL, updated_at = now() "
    "WHERE p.status = 'draft' RETURNING " ERP_HR_PAYROLL_COLUMNS ", '' AS employee_name";

#undef ERP_HR_PAYROLL_FILTER
#undef ERP_HR_PAYROLL_COLUMNS

// Gross is basic, allowances, overtime and bonus added up, taken from the stored amounts.
// Deductions and contributions play no part in it.
Payroll WithGross(Payroll p) {
  p.gross_salary = p.basic_salary + p.allowances + p.overtime_pay + p.bonus;
  return p;
}

std::vector<Payroll> WithGross(std::vector<Payroll> rows) {
  for (Payroll& p : rows) p = WithGross(std::move(p));
  return rows;
}

// Builds one column of the upsert as a PostgreSQL array literal, an element per payslip in the
// order of rows. Every column must be built from the same unchanged vector, because unnest pairs
// elements by position.
template <class F>
std::string ArrayOf(const std::vector<Payroll>& rows, F field) {
  pgarray::Literal out;
  for (const Payroll& p : rows) out.Add(std::string(field(p)));
  return out.Text();
}

}  // namespace

// Sets total to the count of all matching payslips, not just those on the page. Without an
// employee_id the payslips of all employees match.
std::vector<Payroll> Repository::ListPayrolls(const Filter& f, std::optional<int64_t> employee_id,
                                              int64_t& total) const {
  const auto status = TextOrNull(f.status);
  total = pool_->QueryRow(kCountPayrolls, employee_id, status).Int64(0);
  return WithGross(database::ScanAll<Payroll>(
      pool_->Query(kListPayrolls, employee_id, status, f.per_page, f.Offset())));
}

Payroll Repository::PayrollByID(int64_t id) const {
  auto row = database::ScanFirst<Payroll>(pool_->Query(kGetPayrollByID, id));
  // An id without a payslip is an error here, never an empty Payroll.
  if (!row) throw errors::New(ErrNotFound);
  return WithGross(std::move(*row));
}

// Both ids must match the row, so a payslip that belongs to another employee is reported as not
// found, just like a missing one.
void Repository::UpdatePayroll(int64_t id, int64_t employee_id, const std::string& status,
                               const std::string& notes) const {
  if (pool_->Exec(kUpdatePayroll, id, employee_id, status, TextOrNull(notes)) == 0) {
    throw errors::New(ErrNotFound);
  }
}

// Needs a handle with an open transaction: the row lock lasts until that transaction ends, and
// outside one it would be gone as soon as the statement finished.
Payroll Repository::LockPayroll(database::DBTX& db, int64_t id) const {
  auto row = database::ScanFirst<Payroll>(db.Query(kLockPayroll, id));
  if (!row) throw errors::New(ErrNotFound);
  return WithGross(std::move(*row));
}

// Returns false when no approved payslip has this id, and leaves it to the caller to turn that
// into an error.
bool Repository::PayPayroll(database::DBTX& db, int64_t id,
                            const std::optional<std::string>& payment_date,
                            const std::string& notes) const {
  return db.Exec(kPayPayroll, id, payment_date, TextOrNull(notes)) > 0;
}

// Both dates are inclusive, so a month is asked for by its first and last day.
std::vector<AttendanceDay> Repository::ListAttendanceForEmployeePeriod(
    int64_t employee_id, const std::string& first, const std::string& last) const {
  return database::ScanAll<AttendanceDay>(
      pool_->Query(kListAttendanceForEmployeePeriod, employee_id, first, last));
}

std::vector<LeaveSpan> Repository::ListApprovedLeavesForEmployeePeriod(
    int64_t employee_id, const std::string& first, const std::string& last) const {
  return database::ScanAll<LeaveSpan>(
      pool_->Query(kListApprovedLeavesForEmployeePeriod, employee_id, first, last));
}

// Pages by key: after_id is exclusive, so the caller passes the last employee_id it got, and an
// empty result means the end. The attendance aggregate yields a row even for an employee with no
// attendance, so the cross join drops nobody. Leaves are summed per employee before the join,
// which keeps two leaves from doubling a row.
std::vector<PayrollBasis> Repository::PayrollBases(const std::string& first,
                                                   const std::string& last, int64_t after_id,
                                                   int64_t limit) const {
  return database::ScanAll<PayrollBasis>(
      pool_->Query(kPayrollBases, first, last, after_id, limit));
}

// All drafts must be of one month, since the period is taken from the first, and an employee may
// appear only once, because PostgreSQL refuses to let one upsert touch a row twice. The result can
// be shorter than the input: payslips past draft are skipped.
std::vector<Payroll> Repository::UpsertPayrolls(const std::vector<Payroll>& drafts) const {
  // The period is read from front(), which is undefined on an empty vector.
  if (drafts.empty()) return {};
  using P = const Payroll&;
  // The arrays must follow the order of $3 to $13. Amounts travel as decimal text and are cast to
  // numeric in the statement, so they never pass through floating point.
  std::vector<Payroll> rows = WithGross(database::ScanAll<Payroll>(pool_->Query(
      kUpsertPayrolls, drafts.front().period_month, drafts.front().period_year,
      ArrayOf(drafts, [](P p) { return p.payroll_number; }),
      ArrayOf(drafts, [](P p) { return std::to_string(p.employee_id); }),
      ArrayOf(drafts, [](P p) { return p.basic_salary.String(); }),
      ArrayOf(drafts, [](P p) { return p.allowances.String(); }),
      ArrayOf(drafts, [](P p) { return p.overtime_pay.String(); }),
      ArrayOf(drafts, [](P p) { return p.bonus.String(); }),
      ArrayOf(drafts, [](P p) { return p.deductions.String(); }),
      ArrayOf(drafts, [](P p) { return p.bpjs_ketenagakerjaan.String(); }),
      ArrayOf(drafts, [](P p) { return p.bpjs_kesehatan.String(); }),
      ArrayOf(drafts, [](P p) { return p.pph21.String(); }),
      ArrayOf(drafts, [](P p) { return p.net_salary.String(); }))));
  // RETURNING promises no order.
  std::sort(rows.begin(), rows.end(),
            [](const Payroll& a, const Payroll& b) { return a.employee_id < b.employee_id; });
  return rows;
}

}  // namespace hr
