// Attendance, leaves and appraisals over the pool (a leave review on the
// caller's transaction).
#include <string_view>
#include <utility>

#include "internal/hr/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace hr {
namespace {

// An unset time stays unset, so the column gets NULL rather than an invented moment. The floor to
// microseconds matches the six fractional digits a PostgreSQL timestamp keeps: 08:00:00.1234567 is
// sent as 08:00:00.123456Z, and the Z marks the text as UTC whatever the session's time zone.
std::optional<std::string> TimeText(const std::optional<timeutil::TimePoint>& t) {
  if (!t) return std::nullopt;
  return date::format("%FT%TZ", std::chrono::floor<std::chrono::microseconds>(*t));
}

// A bound that does not read as a date is no bound.
std::optional<std::string> DateBound(const std::string& s) {
  // The unset result binds as NULL, which switches off the matching "IS NULL OR" test in the
  // filters, so a mistyped bound widens the list instead of failing the request. A readable bound
  // is passed on as typed and cast by the statement.
  if (!timeutil::BusinessClock::ParseDate(s)) return std::nullopt;
  return s;
}

// Turns an empty lookup into ErrNotFound, so callers get a row by value or an exception.
// Service::ClockIn depends on this exact error to tell "no row yet" from a failed read.
template <class T>
T One(std::optional<T> row) {
  if (!row) throw errors::New(ErrNotFound);
  // The dereferenced optional is an lvalue, so without the move the whole row would be copied.
  return std::move(*row);
}

// ---- attendance ----

#define ERP_HR_ATTENDANCE_COLUMNS                                                              \
  "a.id, a.employee_id, a.attendance_date::text AS attendance_date, a.clock_in, a.clock_out, " \
  "a.clock_in_lat::float8 AS clock_in_lat, a.clock_in_lng::float8 AS clock_in_lng, "           \
  "a.clock_out_lat::float8 AS clock_out_lat, a.clock_out_lng::float8 AS clock_out_lng, "       \
  "a.status, a.work_hours, a.overtime_hours, coalesce(a.notes, '') AS notes"
// Statements that read attendances alone have no employee to join, so they return these two
// columns empty and keep the same column set as the joined list.
#define ERP_HR_NO_NAMES ", '' AS employee_name, '' AS department"

constexpr std::string_view kGetAttendanceForDay =
    "SELECT " ERP_HR_ATTENDANCE_COLUMNS ERP_HR_NO_NAMES
    " FROM attendances a WHERE a.employee_id = $1 AND a.attendance_date = $2::date";
constexpr std::string_view kGetAttendanceByID =
    "SELECT " ERP_HR_ATTENDANCE_COLUMNS ERP_HR_NO_NAMES " FROM attendances a WHERE a.id = $1";
// The alias a on the target table lets RETURNING reuse the column list of the selects, so the
// caller gets the stored row, its new id included, without a second read.
constexpr std::string_view kCreateAttendance =
    "INSERT INTO attendances AS a (employee_id, attendance_date, clock_in, clock_out, "
    "clock_in_lat, clock_in_lng, clock_out_lat, clock_out_lng, status, work_hours, "
    "overtime_hours, notes) VALUES ($1, $2::date, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) "
    "RETURNING " ERP_HR_ATTENDANCE_COLUMNS ERP_HR_NO_NAMES;
// Every listed column is overwritten, so a caller must pass back the values it wants kept; a null
// parameter clears its column. The date is not in the list, so an update cannot move a row to
// another day, and an id paired with the wrong employee matches nothing.
constexpr std::string_view kUpdateAttendance =
    "UPDATE attendances SET clock_in = $3, clock_out = $4, clock_in_lat = $5, clock_in_lng = $6, "
    "clock_out_lat = $7, clock_out_lng = $8, status = $9, work_hours = $10, "
    "overtime_hours = $11, notes = $12, updated_at = now() WHERE id = $1 AND employee_id = $2";
// $1 employee or null, $2 status or null, $3 and $4 the day bounds or null.
#define ERP_HR_ATTENDANCE_FILTER                                                   \
  " FROM attendances a LEFT JOIN employees e ON e.id = a.employee_id"              \
  " WHERE ($1::bigint IS NULL OR a.employee_id = $1) AND ($2::text IS NULL OR a.status = $2)" \
  " AND ($3::date IS NULL OR a.attendance_date >= $3::date)"                       \
  " AND ($4::date IS NULL OR a.attendance_date <= $4::date)"
// Shares its filter and the meaning of $1 to $4 with the list below, so the total and the page
// obey the same conditions. Change the filter in the macro, not in one of them.
constexpr std::string_view kCountAttendance = "SELECT count(*)" ERP_HR_ATTENDANCE_FILTER;
// Many employees share one date, so the id settles the order of equal dates; without it, rows
// could repeat or go missing between pages. The join does not test deleted_at, so the attendance
// of a soft-deleted employee still shows a name.
constexpr std::string_view kListAttendance =
    "SELECT " ERP_HR_ATTENDANCE_COLUMNS
    ", coalesce(e.name, '') AS employee_name, coalesce(e.department, '') AS department"
    ERP_HR_ATTENDANCE_FILTER " ORDER BY a.attendance_date DESC, a.id DESC LIMIT $5 OFFSET $6";
// A day without a row gets one with zero hours. On a day that already has one, only status, notes
// and updated_at change; its clock times and hours stay as recorded.
constexpr std::string_view kUpsertLeaveAttendance =
    "INSERT INTO attendances (employee_id, attendance_date, status, work_hours, overtime_hours, "
    "notes) VALUES ($1, $2::date, 'leave', 0, 0, $3) "
    "ON CONFLICT ON CONSTRAINT check_attendances_employee_date DO UPDATE "
    "SET status = 'leave', notes = EXCLUDED.notes, updated_at = now()";

// ---- leaves ----

#define ERP_HR_LEAVE_COLUMNS                                                                  \
  "l.id, l.employee_id, l.leave_type, l.start_date::text AS start_date, "                     \
  "l.end_date::text AS end_date, l.total_days, coalesce(l.reason, '') AS reason, l.status, "  \
  "l.approved_by, l.approved_at, coalesce(l.notes, '') AS notes"

constexpr std::string_view kGetLeaveByID =
    "SELECT " ERP_HR_LEAVE_COLUMNS ", '' AS employee_name FROM leaves l WHERE l.id = $1";
// The status is fixed to 'pending' in the text rather than passed in, because kReviewLeave only
// accepts leaves in that state. total_days is stored as given, not derived from the dates here.
constexpr std::string_view kCreateLeave =
    "INSERT INTO leaves AS l (employee_id, leave_type, start_date, end_date, total_days, reason, "
    "status, notes) VALUES ($1, $2, $3::date, $4::date, $5, $6, 'pending', $7) "
    "RETURNING " ERP_HR_LEAVE_COLUMNS ", '' AS employee_name";
// Only a pending leave takes a review, so of two reviews at once the second
// finds nothing to change.
constexpr std::string_view kReviewLeave =
    "UPDATE leaves SET status = $3, approved_by = $4, approved_at = $5, updated_at = now() "
    "WHERE id = $1 AND employee_id = $2 AND status = 'pending'";
// The test and the subtraction are one statement, so two approvals at once cannot both spend the
// same days. With a balance of 5, a first deduction of 3 leaves 2; a second one of 3 then fails 2
// >= 3, changes nothing and returns no row.
constexpr std::string_view kDeductEmployeeLeave =
    "UPDATE employees SET leave_balance = leave_balance - $2, leave_used = leave_used + $2, "
    "updated_at = now() WHERE id = $1 AND leave_balance >= $2 RETURNING leave_balance";
// Both bounds test the start date. A leave from the 30th to the 2nd is therefore not listed when
// date_from is the 1st, although part of it falls after that bound.
#define ERP_HR_LEAVE_FILTER                                                               \
  " FROM leaves l LEFT JOIN employees e ON e.id = l.employee_id"                          \
  " WHERE ($1::bigint IS NULL OR l.employee_id = $1) AND ($2::text IS NULL OR l.status = $2)" \
  " AND ($3::date IS NULL OR l.start_date >= $3::date)"                                   \
  " AND ($4::date IS NULL OR l.start_date <= $4::date)"
constexpr std::string_view kCountLeaves = "SELECT count(*)" ERP_HR_LEAVE_FILTER;
// As in the attendance list, the id fixes the order among leaves that start on the same day, which
// keeps paging stable.
constexpr std::string_view kListLeaves =
    "SELECT " ERP_HR_LEAVE_COLUMNS ", coalesce(e.name, '') AS employee_name" ERP_HR_LEAVE_FILTER
    " ORDER BY l.start_date DESC, l.id DESC LIMIT $5 OFFSET $6";

// ---- performance appraisals ----

#define ERP_HR_PERFORMANCE_COLUMNS                                                            \
  "p.id, p.employee_id, p.evaluator_id, p.period_month::int AS period_month, "                \
  "p.period_year::int AS period_year, coalesce(p.kpi_score, 0) AS kpi_score, "               \
  "coalesce(p.attitude_score, 0) AS attitude_score, "                                         \
  "coalesce(p.teamwork_score, 0) AS teamwork_score, "                                         \
  "coalesce(p.achievement_score, 0) AS achievement_score, "                                   \
  "coalesce(p.total_score, 0) AS total_score, coalesce(p.grade, '') AS grade, "              \
  "coalesce(p.achievements, '') AS achievements, "                                            \
  "coalesce(p.improvements, '') AS improvements, coalesce(p.notes, '') AS notes"
// The evaluator shows the name of the user who entered the appraisal.
#define ERP_HR_PERFORMANCE_NAMES                                                         \
  ", coalesce(e.name, '') AS employee_name, coalesce(u.name, '') AS evaluator_name"      \
  " FROM performances p LEFT JOIN employees e ON e.id = p.employee_id"                   \
  " LEFT JOIN users u ON u.id = p.evaluator_id"

// Neither this count nor the list below has a condition, so the total covers all appraisals.
constexpr std::string_view kCountPerformances = "SELECT count(*) FROM performances";
constexpr std::string_view kListPerformances =
    "SELECT " ERP_HR_PERFORMANCE_COLUMNS ERP_HR_PERFORMANCE_NAMES
    " ORDER BY p.period_year DESC, p.period_month DESC LIMIT $1 OFFSET $2";
constexpr std::string_view kGetPerformanceByID =
    "SELECT " ERP_HR_PERFORMANCE_COLUMNS ERP_HR_PERFORMANCE_NAMES " WHERE p.id = $1";
// No tables are joined on insert, so both names come back empty; reading the appraisal by id gives
// them.
constexpr std::string_view kCreatePerformance =
    "INSERT INTO performances AS p (employee_id, evaluator_id, period_month, period_year, "
    "kpi_score, attitude_score, teamwork_score, achievement_score, total_score, grade, "
    "achievements, improvements, notes) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, "
    "$12, $13) RETURNING " ERP_HR_PERFORMANCE_COLUMNS
    ", '' AS employee_name, '' AS evaluator_name";
// Employee, evaluator and period are not in the SET list, so a rewrite cannot move an appraisal to
// another person or month. Total and grade are plain parameters: the caller has to send values
// that match the four scores, as Scored in the service works them out.
constexpr std::string_view kUpdatePerformance =
    "UPDATE performances SET kpi_score = $2, attitude_score = $3, teamwork_score = $4, "
    "achievement_score = $5, total_score = $6, grade = $7, achievements = $8, "
    "improvements = $9, notes = $10, updated_at = now() WHERE id = $1";
// Removes the row itself, unlike employees, which are only stamped as deleted.
constexpr std::string_view kDeletePerformance = "DELETE FROM performances WHERE id = $1";

#undef ERP_HR_PERFORMANCE_NAMES
#undef ERP_HR_PERFORMANCE_COLUMNS
#undef ERP_HR_LEAVE_FILTER
#undef ERP_HR_LEAVE_COLUMNS
#undef ERP_HR_ATTENDANCE_FILTER
#undef ERP_HR_NO_NAMES
#undef ERP_HR_ATTENDANCE_COLUMNS

// The filters drop the status condition when $2 is NULL. An empty string sent as it is would be
// compared instead, and match only rows whose status is empty.
std::optional<std::string> StatusOrNull(const std::string& s) { return TextOrNull(s); }

}  // namespace

// Throws ErrNotFound when the employee has no row for the day. Clocking in takes that as leave to
// go on, clocking out as a refusal.
Attendance Repository::AttendanceForDay(int64_t employee_id, const std::string& day) const {
  return One(database::ScanFirst<Attendance>(pool_->Query(kGetAttendanceForDay, employee_id, day)));
}

Attendance Repository::AttendanceByID(int64_t id) const {
  return One(database::ScanFirst<Attendance>(pool_->Query(kGetAttendanceByID, id)));
}

// A plain INSERT with RETURNING gives its row or fails, so there is no not-found case to handle,
// unlike in the lookups.
Attendance Repository::CreateAttendance(const AttendanceParams& p) const {
  return database::Scan<Attendance>(pool_->QueryRow(
      kCreateAttendance, p.employee_id, p.attendance_date, TimeText(p.clock_in),
      TimeText(p.clock_out), p.clock_in_lat, p.clock_in_lng, p.clock_out_lat, p.clock_out_lng,
      p.status, p.work_hours, p.overtime_hours, p.notes));
}

// Zero changed rows means that no row has both this id and this employee, and is reported as
// ErrNotFound. Nothing is returned, so a caller that needs the new state has to build or read it.
void Repository::UpdateAttendance(const AttendanceParams& p) const {
  if (pool_->Exec(kUpdateAttendance, p.id, p.employee_id, TimeText(p.clock_in),
                  TimeText(p.clock_out), p.clock_in_lat, p.clock_in_lng, p.clock_out_lat,
                  p.clock_out_lng, p.status, p.work_hours, p.overtime_hours, p.notes) == 0) {
    throw errors::New(ErrNotFound);
  }
}

// Without an employee_id the list covers all employees. The total goes out through the reference
// and counts every match, not just the rows of this page.
std::vector<Attendance> Repository::ListAttendance(const Filter& f,
                                                   std::optional<int64_t> employee_id,
                                                   int64_t& total) const {
  const auto status = StatusOrNull(f.status);
  const auto from = DateBound(f.date_from), to = DateBound(f.date_to);
  // Count and page are two statements with no transaction around them, so a row added in between
  // can make them differ slightly.
  total = pool_->QueryRow(kCountAttendance, employee_id, status, from, to).Int64(0);
  return database::ScanAll<Attendance>(
      pool_->Query(kListAttendance, employee_id, status, from, to, f.per_page, f.Offset()));
}

// Runs on the caller's handle, not on the pool, so the marked days are committed or dropped
// together with the review that calls it once per day.
void Repository::UpsertLeaveAttendance(database::DBTX& db, int64_t employee_id,
                                       const std::string& day,
                                       const std::string& notes) const {
  db.Exec(kUpsertLeaveAttendance, employee_id, day, notes);
}

Leave Repository::LeaveByID(int64_t id) const {
  return One(database::ScanFirst<Leave>(pool_->Query(kGetLeaveByID, id)));
}

// The employee comes from the argument, not from the input, because the service first decides for
// whom the caller may file. total_days is the inclusive span from Service::DaySpan.
Leave Repository::CreateLeave(int64_t employee_id, const LeaveInput& in,
                              int32_t total_days) const {
  return database::Scan<Leave>(pool_->QueryRow(kCreateLeave, employee_id, in.leave_type,
                                               in.start_date, in.end_date, total_days,
                                               in.reason, TextOrNull(in.notes)));
}

// Returns false instead of throwing when the leave is no longer pending, so the caller picks the
// error. Inside a transaction the changed row stays locked until commit, which makes a second
// reviewer wait.
bool Repository::ReviewLeave(database::DBTX& db, int64_t id, int64_t employee_id,
                             const std::string& status, int64_t reviewer,
                             timeutil::TimePoint at) const {
  return db.Exec(kReviewLeave, id, employee_id, status, reviewer, TimeText(at)) > 0;
}

// The statement returns a row only if it changed one, so the row count is the answer. False means
// either that the balance is too small or that the employee does not exist; the two are not told
// apart.
bool Repository::DeductEmployeeLeave(database::DBTX& db, int64_t employee_id,
                                     int32_t days) const {
  return db.Query(kDeductEmployeeLeave, employee_id, days).Rows() > 0;
}

std::vector<Leave> Repository::ListLeaves(const Filter& f, std::optional<int64_t> employee_id,
                                          int64_t& total) const {
  const auto status = StatusOrNull(f.status);
  const auto from = DateBound(f.date_from), to = DateBound(f.date_to);
  total = pool_->QueryRow(kCountLeaves, employee_id, status, from, to).Int64(0);
  return database::ScanAll<Leave>(
      pool_->Query(kListLeaves, employee_id, status, from, to, f.per_page, f.Offset()));
}

// Only the paging fields of the filter are used; its status and dates have no effect on
// appraisals.
std::vector<Performance> Repository::ListPerformances(const Filter& f, int64_t& total) const {
  total = pool_->QueryRow(kCountPerformances).Int64(0);
  return database::ScanAll<Performance>(
      pool_->Query(kListPerformances, f.per_page, f.Offset()));
}

Performance Repository::CreatePerformance(const Performance& p) const {
  return database::Scan<Performance>(pool_->QueryRow(
      kCreatePerformance, p.employee_id, p.evaluator_id, p.period_month, p.period_year,
      p.kpi_score, p.attitude_score, p.teamwork_score, p.achievement_score, p.total_score,
      p.grade, TextOrNull(p.achievements), TextOrNull(p.improvements), TextOrNull(p.notes)));
}

Performance Repository::PerformanceByID(int64_t id) const {
  return One(database::ScanFirst<Performance>(pool_->Query(kGetPerformanceByID, id)));
}

// Overwrites all scores and texts, so p has to be complete. An unknown id changes no row and
// throws ErrNotFound.
void Repository::UpdatePerformance(const Performance& p) const {
  if (pool_->Exec(kUpdatePerformance, p.id, p.kpi_score, p.attitude_score, p.teamwork_score,
                  p.achievement_score, p.total_score, p.grade, TextOrNull(p.achievements),
                  TextOrNull(p.improvements), TextOrNull(p.notes)) == 0) {
    throw errors::New(ErrNotFound);
  }
}

// A second delete of the same id finds no row and throws ErrNotFound.
void Repository::DeletePerformance(int64_t id) const {
  if (pool_->Exec(kDeletePerformance, id) == 0) throw errors::New(ErrNotFound);
}

}  // namespace hr
