// Attendance, leaves and performance appraisals.
#include <cstdio>
#include <utility>

#include "internal/hr/service.hpp"
#include "pkg/database/database.hpp"

namespace hr {
namespace {

using decimal::Decimal;

// A missing coordinate stays missing; turning it into 0 would record a real place on the equator
// or the prime meridian.
std::optional<Decimal> Coordinate(const std::optional<double>& v) {
  if (!v) return std::nullopt;
  return Decimal::FromDouble(*v);
}

// Takes the rows by value, so callers move their vector in to avoid a copy. The total counts all
// matches and can exceed the number of rows.
template <class T>
Page<T> PageOf(std::vector<T> rows, int64_t total) {
  return Page<T>{std::move(rows), total};
}

// Hours of work above which the rest of the day counts as overtime.
const Decimal kEight = Decimal::FromInt(8);
const Decimal kHundred = Decimal::FromInt(100);

// Both ends are allowed: 0 and 100 pass, 100.01 is refused. The loop goes over pointers so the
// four scores share one test without being copied.
void CheckScores(const PerformanceInput& in) {
  for (const Decimal* s :
       {&in.kpi_score, &in.attitude_score, &in.teamwork_score, &in.achievement_score}) {
    if (s->IsNegative() || *s > kHundred) throw errors::Text("scores must be 0-100");
  }
}

// The scores, total, grade and texts that creation and rewrite both write.
Performance Scored(const PerformanceInput& in) {
  // Checked before anything is worked out, so creation and rewrite both refuse a bad score before
  // they reach the store.
  CheckScores(in);
  Performance p;
  p.kpi_score = in.kpi_score;
  p.attitude_score = in.attitude_score;
  p.teamwork_score = in.teamwork_score;
  p.achievement_score = in.achievement_score;
  const Decimal sum = in.kpi_score + in.attitude_score + in.teamwork_score + in.achievement_score;
  // A plain average with equal weights: 90, 85, 80 and 78 add up to 333, and a quarter of that is
  // 83.25.
  p.total_score = sum.Div(Decimal::FromInt(4), 16).Round(2);
  // Graded from the rounded total, so the stored grade agrees with the stored figure. Scores of
  // 89.99, 90, 90 and 90 average 89.9975, which rounds to 90.00 and earns an A.
  p.grade = Service::GradeFor(p.total_score);
  p.achievements = in.achievements;
  p.improvements = in.improvements;
  p.notes = in.notes;
  return p;
}

}  // namespace

// ---- attendance ----

Hours Service::ComputeHours(timeutil::TimePoint clock_in, timeutil::TimePoint clock_out) {
  // Measured as fractional hours between two instants, with no break taken off, so a shift across
  // midnight also counts in full.
  const double elapsed = std::chrono::duration<double, std::ratio<3600>>(clock_out - clock_in).count();
  Hours h;
  h.work = Decimal::FromDouble(elapsed).Round(2);
  // Work keeps the whole time and overtime is the part above eight, not an addition to it: 08:00
  // to 17:30 gives work 9.5 and overtime 1.5.
  h.overtime = h.work > kEight ? (h.work - kEight).Round(2) : Decimal();
  return h;
}

// Opens the caller's attendance row for the current business day and fails if that day already has
// a row, whatever created it, a marked leave day included.
Attendance Service::ClockIn(int64_t user_id, const ClockInOutInput& in) const {
  const Employee me = EmployeeByUser(user_id);
  // Read once, so that the date, the late mark and the stored clock-in all describe the same
  // moment, even around midnight.
  const timeutil::TimePoint now = loc_.Now();
  const date::year_month_day today = loc_.LocalDate(now);
  const std::string day = timeutil::BusinessClock::FormatDate(today);
  try {
    store_->AttendanceForDay(me.id, day);
    throw errors::New(ErrAlreadyClockedIn);
  } catch (const errors::Error& e) {
    // The ErrAlreadyClockedIn thrown just above lands in this handler too. It is not ErrNotFound,
    // so it goes on to the caller, as does a failed read; only a missing row lets the clock-in
    // proceed.
    if (!errors::Is(e, ErrNotFound)) throw;
  }
  const auto since_midnight = now - loc_.StartOfDay(today);
  const auto hour = std::chrono::duration_cast<std::chrono::hours>(since_midnight).count();
  const auto minute =
      std::chrono::duration_cast<std::chrono::minutes>(since_midnight).count() % 60;
  AttendanceParams p;
  p.employee_id = me.id;
  p.attendance_date = day;
  p.clock_in = now;
  p.clock_in_lat = Coordinate(in.lat);
  p.clock_in_lng = Coordinate(in.lng);
  // A quarter of an hour of grace after eight, counted in whole minutes: 08:15:59 is still
  // present, 08:16:00 is late.
  p.status = (hour > 8 || (hour == 8 && minute > 15)) ? "late" : "present";
  p.notes = TextOrNull(in.notes);
  return store_->CreateAttendance(p);
}

Attendance Service::ClockOut(int64_t user_id, const ClockInOutInput& in) const {
  const Employee me = EmployeeByUser(user_id);
  const timeutil::TimePoint now = loc_.Now();
  Attendance row;
  try {
    row = store_->AttendanceForDay(me.id, timeutil::BusinessClock::FormatDate(loc_.LocalDate(now)));
  } catch (const std::exception&) {
    throw errors::New(ErrNotClockedIn);
  }
  // A row can exist without a clock-in, as on a marked leave day, and a row that is already closed
  // must not have its hours overwritten by a second clock-out.
  if (!row.clock_in || row.clock_out) throw errors::New(ErrNotClockedIn);
  const Hours h = ComputeHours(*row.clock_in, now);
  // The update rewrites every column it names, so the clock-in, its coordinates, the status and
  // the notes are carried over from the row; leaving one out would clear it.
  AttendanceParams p;
  p.id = row.id;
  p.employee_id = row.employee_id;
  p.clock_in = row.clock_in;
  if (row.clock_in_lat) p.clock_in_lat = Decimal::FromDouble(*row.clock_in_lat);
  if (row.clock_in_lng) p.clock_in_lng = Decimal::FromDouble(*row.clock_in_lng);
  p.clock_out = now;
  p.clock_out_lat = Coordinate(in.lat);
  p.clock_out_lng = Coordinate(in.lng);
  p.status = row.status;
  p.work_hours = h.work;
  p.overtime_hours = h.overtime;
  p.notes = TextOrNull(row.notes);
  store_->UpdateAttendance(p);
  // The update returns no row, so the copy read earlier is brought up to date with the values just
  // written.
  row.clock_out = now;
  row.clock_out_lat = in.lat;
  row.clock_out_lng = in.lng;
  row.work_hours = h.work;
  row.overtime_hours = h.overtime;
  return row;
}

Attendance Service::CreateAttendance(const AttendanceInput& in,
                                     std::optional<timeutil::TimePoint> clock_in,
                                     std::optional<timeutil::TimePoint> clock_out) const {
  if (in.attendance_date.empty()) throw errors::Text("attendance_date is required");
  AttendanceParams p;
  p.employee_id = in.employee_id;
  // A date that does not read is written as none, which the table refuses.
  if (timeutil::BusinessClock::ParseDate(in.attendance_date)) p.attendance_date = in.attendance_date;
  p.clock_in = clock_in;
  p.clock_out = clock_out;
  // Hours need both ends. With one missing they are left as AttendanceParams sets them by default.
  if (clock_in && clock_out) {
    const Hours h = ComputeHours(*clock_in, *clock_out);
    p.work_hours = h.work;
    p.overtime_hours = h.overtime;
  }
  // An entry made by hand is not tested for lateness: without a status it counts as present,
  // whatever its clock-in.
  p.status = in.status.empty() ? "present" : in.status;
  p.notes = TextOrNull(in.notes);
  return store_->CreateAttendance(p);
}

Attendance Service::AttendanceByID(int64_t id) const { return store_->AttendanceByID(id); }

Page<Attendance> Service::ListAttendance(const Filter& f) const {
  int64_t total = 0;
  auto rows = store_->ListAttendance(f, std::nullopt, total);
  return PageOf(std::move(rows), total);
}

Page<Attendance> Service::MyAttendance(int64_t user_id, const Filter& f) const {
  const Employee me = EmployeeByUser(user_id);
  Filter own = f;
  // The caller's own list ignores a status filter but keeps the date bounds; MyLeaves does the
  // reverse.
  own.status.clear();
  int64_t total = 0;
  auto rows = store_->ListAttendance(own, me.id, total);
  return PageOf(std::move(rows), total);
}

// ---- leaves ----

int32_t Service::DaySpan(std::string_view start, std::string_view end) {
  const auto from = timeutil::BusinessClock::ParseDate(start);
  const auto to = timeutil::BusinessClock::ParseDate(end);
  // An unreadable date and an end before the start give the same error. The comparison is on day
  // counts, so it holds across months and years.
  if (!from || !to || date::sys_days(*to) < date::sys_days(*from)) {
    throw errors::New(ErrDateRange);
  }
  // Both ends count, hence the added one: the 4th to the 6th is 2 + 1 = 3 days, and a single day
  // is 1. Weekends are not left out.
  return static_cast<int32_t>((date::sys_days(*to) - date::sys_days(*from)).count() + 1);
}

Leave Service::CreateLeave(const Actor& actor, const LeaveInput& in) const {
  std::optional<Employee> own;
  try {
    own = EmployeeByUser(actor.user_id);
  } catch (const errors::Error& e) {
    // No employee of the caller's own; a failed read fails the request.
    if (!errors::Is(e, ErrEmployeeRequired)) throw;
  }
  // The order of these cases matters. Naming nobody, or oneself, files for the caller without any
  // special right. A caller with no employee record who names nobody has no target at all. What
  // remains names someone else and needs may_file_for_any; the lookup then also confirms that the
  // employee exists.
  int64_t target = 0;
  if (own && (in.employee_id <= 0 || in.employee_id == own->id)) {
    target = own->id;
  } else if (!own && in.employee_id <= 0) {
    throw errors::New(ErrEmployeeRequired);
  } else if (actor.may_file_for_any) {
    target = store_->EmployeeByID(in.employee_id).id;
  } else {
    throw errors::New(ErrLeaveForOther);
  }
  if (in.leave_type.empty()) throw errors::Text("leave_type is required");
  if (in.reason.empty()) throw errors::Text("reason is required");
  // Only the span is worked out here. The leave balance is not looked at until a review approves
  // the request.
  const int32_t days = DaySpan(in.start_date, in.end_date);
  return store_->CreateLeave(target, in, days);
}

Leave Service::ReviewLeave(int64_t id, int64_t reviewer, const std::string& status) const {
  Leave leave = store_->LeaveByID(id);
  // An early answer that spares the later work. It cannot settle a race, since the leave may be
  // reviewed after this read; the conditional update inside the transaction does that.
  if (leave.status != "pending") throw errors::New(ErrLeaveNotPending);
  // A reviewer without an employee record reviews anyone's leave; one whose
  // record cannot be read is not let past the check.
  try {
    // ErrSelfApproval passes through the handler below, because that one swallows only
    // ErrEmployeeRequired.
    if (EmployeeByUser(reviewer).id == leave.employee_id) throw errors::New(ErrSelfApproval);
  } catch (const errors::Error& e) {
    if (!errors::Is(e, ErrEmployeeRequired)) throw;
  }
  const timeutil::TimePoint now = loc_.Now();
  const bool approve = status == "approved";
  {
    std::unique_ptr<database::Tx> tx = begin_();
    // Only a pending leave takes the review: of two at once, the second
    // waits for the first and then finds it reviewed.
    if (!store_->ReviewLeave(*tx, leave.id, leave.employee_id, status, reviewer, now)) {
      throw errors::New(ErrLeaveNotPending);
    }
    // Unpaid leave never touches the balance. A failed deduction throws before the commit, so the
    // status change made just above is not committed either.
    if (approve && leave.leave_type != "unpaid" &&
        !store_->DeductEmployeeLeave(*tx, leave.employee_id, leave.total_days)) {
      throw errors::Text("insufficient leave balance");
    }
    // The leave's days are marked with the review, or none of it stands.
    if (approve) {
      const std::string notes = "Cuti " + leave.leave_type + ": " + leave.reason;
      const auto from = date::sys_days(*timeutil::BusinessClock::ParseDate(leave.start_date));
      const auto to = date::sys_days(*timeutil::BusinessClock::ParseDate(leave.end_date));
      // Runs through the last day as well, so it marks as many days as DaySpan counted. Stepping
      // by days instead of changing the day number carries over month ends.
      for (auto d = from; d <= to; d += date::days{1}) {
        store_->UpsertLeaveAttendance(
            *tx, leave.employee_id, timeutil::BusinessClock::FormatDate(date::year_month_day{d}),
            notes);
      }
    }
    tx->Commit();
  }
  // Set after the commit, so the returned leave shows the review only once it has been stored.
  leave.status = status;
  leave.approved_by = reviewer;
  leave.approved_at = now;
  return leave;
}

Page<Leave> Service::ListLeaves(const Filter& f) const {
  int64_t total = 0;
  auto rows = store_->ListLeaves(f, std::nullopt, total);
  return PageOf(std::move(rows), total);
}

Page<Leave> Service::MyLeaves(int64_t user_id, const Filter& f) const {
  const Employee me = EmployeeByUser(user_id);
  Filter own = f;
  own.date_from.clear();
  own.date_to.clear();
  int64_t total = 0;
  auto rows = store_->ListLeaves(own, me.id, total);
  return PageOf(std::move(rows), total);
}

// ---- performance appraisals ----

std::string Service::GradeFor(const Decimal& total) {
  // Tested from the highest limit down, each limit belonging to the better grade: 90 is an A,
  // 89.99 a B, 69.99 a D.
  if (total >= Decimal::FromInt(90)) return "A";
  if (total >= Decimal::FromInt(80)) return "B";
  if (total >= Decimal::FromInt(70)) return "C";
  return "D";
}

Page<Performance> Service::ListPerformances(const Filter& f) const {
  int64_t total = 0;
  auto rows = store_->ListPerformances(f, total);
  return PageOf(std::move(rows), total);
}

Performance Service::CreatePerformance(int64_t evaluator, const PerformanceInput& in) const {
  // Tested on the wide input value, before the cast below narrows it.
  if (in.period_month < 1 || in.period_month > 12) {
    throw errors::Text("period_month must be 1-12");
  }
  Performance p = Scored(in);
  p.employee_id = in.employee_id;
  p.evaluator_id = evaluator;
  p.period_month = static_cast<int32_t>(in.period_month);
  // Not bounded here: the column (16 bits) refuses what it cannot hold, and
  // what does not even fit 32 bits gets the same answer.
  if (in.period_year < INT32_MIN || in.period_year > INT32_MAX) {
    throw errors::Text("One of the submitted numbers is out of range.");
  }
  p.period_year = static_cast<int32_t>(in.period_year);
  return store_->CreatePerformance(p);
}

Performance Service::PerformanceByID(int64_t id) const { return store_->PerformanceByID(id); }

// The employee and period in the input are ignored, as the update does not write them.
Performance Service::UpdatePerformance(int64_t id, const PerformanceInput& in) const {
  Performance p = Scored(in);
  p.id = id;
  store_->UpdatePerformance(p);
  // Read again because p holds only what Scored filled in; the stored row adds the employee, the
  // period and both names.
  return store_->PerformanceByID(id);
}

void Service::DeletePerformance(int64_t id) const { store_->DeletePerformance(id); }

}  // namespace hr
