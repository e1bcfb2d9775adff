// Clock-in and clock-out on the business clock (Jakarta, seven hours ahead
// of UTC), manual entry, and the two attendance lists.
#include <boost/json/parse.hpp>

#include <thread>

#include "internal/hr/testsupport_pg.hpp"

namespace hr {
namespace {

using testing::HRRoutes;
using Answer = routecall::Answer;

// Midnight UTC of the day plus tod. The business clock reads seven hours later, so 1h is 08:00 in
// Jakarta and 17h or more is already the next business day.
timeutil::TimePoint UTC(int y, int m, int d, std::chrono::seconds tod) {
  return timeutil::TimePoint(date::sys_days{date::year{y} / m / d}) + tod;
}

// Each test starts with one sales user linked to one employee. In and Out act as that user, so
// what they do depends on the time last given to SetNow.
class AttendanceRoutes : public HRRoutes {
 protected:
  void SetUp() override {
    HRRoutes::SetUp();
    // A skip raised in the base SetUp only ends that function; without this return the inserts
    // below would still run.
    if (IsSkipped()) return;
    staff_ = User("rina", "sales");
    employee_ = Employee("EMP-001", staff_);
  }
  Answer In(const std::string& body = "{}") {
    return Call(staff_, "POST", "/api/v1/hr/attendance/clock-in", body);
  }
  Answer Out(const std::string& body = "{}") {
    return Call(staff_, "POST", "/api/v1/hr/attendance/clock-out", body);
  }
  int64_t staff_ = 0, employee_ = 0;
};

// Pins the limit between present and late at 08:16:00 and the day taken from the business clock:
// 23:30 UTC on the 12th is filed under the 13th. Each case falls on a different business day,
// since a second clock-in on one day would be refused.
TEST_F(AttendanceRoutes, ClockInStatusAndDayOnTheBusinessClock) {
  using namespace std::chrono_literals;
  struct Case {
    timeutil::TimePoint at;
    const char* day;
    const char* status;
  };
  const Case cases[] = {
      {UTC(2024, 5, 10, 1h + 15min + 59s), "2024-05-10", "present"},  // 08:15:59
      {UTC(2024, 5, 11, 1h + 16min), "2024-05-11", "late"},           // 08:16:00
      {UTC(2024, 5, 12, 16h), "2024-05-12", "late"},                  // 23:00
      {UTC(2024, 5, 12, 23h + 30min), "2024-05-13", "present"},       // 06:30 the next day
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    SetNow(c.at);
    const Answer a = In(R"({"lat":-6.2000001,"lng":106.816666,"notes":"pagi","photo":"x.jpg"})");
    ASSERT_EQ(a.status, 201) << a.raw;
    EXPECT_EQ(a.Data().at("attendance_date"), c.day);
    EXPECT_EQ(a.Data().at("status"), c.status);
    EXPECT_EQ(a.Data().at("clock_in_lat").as_double(), -6.2000001);
    EXPECT_EQ(a.Data().at("clock_in_lng").as_double(), 106.816666);
    EXPECT_TRUE(a.Data().at("work_hours").is_null());
    EXPECT_EQ(a.Data().at("notes"), "pagi");
  }
  // The photo sent with each clock-in is not stored: four rows, one for each case, and the column
  // is null in all of them.
  EXPECT_EQ(Id("SELECT count(*) FROM attendances WHERE photo_clock_in IS NULL"), 4);
}

TEST_F(AttendanceRoutes, ClockOutComputesHoursAndKeepsTheNotes) {
  using namespace std::chrono_literals;
  SetNow(UTC(2024, 5, 10, 1h));
  // An empty body is refused while an empty object is accepted. The clock-in that follows on the
  // same day gets 201, which also shows that the refused call wrote no row.
  EXPECT_EQ(In("").message, "Request body is required.");
  const Answer in = In();
  ASSERT_EQ(in.status, 201) << in.raw;
  EXPECT_TRUE(in.Data().at("clock_in_lat").is_null());
  EXPECT_EQ(in.Data().at("notes"), "");
  // Changes the stored notes behind the routes' back, so the clock-out answer can be told apart
  // from both the clock-in's empty notes and the text sent with the clock-out.
  pool_->Exec("UPDATE attendances SET notes = 'kept'");
  SetNow(UTC(2024, 5, 10, 10h + 20min));
  const Answer out = Out(R"({"lat":1.5,"notes":"ignored"})");
  ASSERT_EQ(out.status, 200) << out.raw;
  // From 08:00 to 17:20 is 9 h 20 min, 9.33 hours after rounding; what exceeds eight hours, 1.33,
  // is overtime.
  EXPECT_EQ(out.Data().at("work_hours"), "9.33");
  EXPECT_EQ(out.Data().at("overtime_hours"), "1.33");
  EXPECT_EQ(out.Data().at("clock_out_lat").as_double(), 1.5);
  EXPECT_TRUE(out.Data().at("clock_out_lng").is_null());
  EXPECT_EQ(out.Data().at("notes"), "kept");
  EXPECT_FALSE(out.Data().as_object().contains("employee_name"));
  // Checks two stored columns in one read. In SQL a null on either side would make the whole
  // concatenation null, so both must be set.
  EXPECT_EQ(pool_->QueryRow("SELECT notes || work_hours::text FROM attendances").String(0),
            "kept9.33");
}

// The steps share one employee and one table, so each uses a business day of its own (the 10th,
// 11th, 12th and 14th) to keep earlier rows out of its way. A new step needs an unused date.
TEST_F(AttendanceRoutes, RefusalsLeaveRowsAsTheyWere) {
  using namespace std::chrono_literals;
  SetNow(UTC(2024, 5, 10, 2h));
  const Answer none = Out();
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.message, "not clocked in today");
  // A leave row and a row entered by hand both count as the day's row.
  pool_->Exec(
      "INSERT INTO attendances (employee_id, attendance_date, status, work_hours, overtime_hours) "
      "VALUES ($1, '2024-05-10', 'leave', 0, 0), ($1, '2024-05-11', 'absent', NULL, NULL)",
      employee_);
  EXPECT_EQ(In().message, "already clocked in today");
  EXPECT_EQ(Out().message, "not clocked in today");  // a leave row has no clock-in
  // 09:00 on the 11th, the day of the absent row: it holds no clock-in time, yet it blocks one.
  SetNow(UTC(2024, 5, 11, 2h));
  const Answer by_hand = In();
  EXPECT_EQ(by_hand.status, 409);
  EXPECT_EQ(by_hand.code, "BUSINESS_RULE_VIOLATION");

  // Opened before midnight, not closable after it.
  SetNow(UTC(2024, 5, 12, 16h));
  // 23:00 on the 12th. Two steps later the business day is the 13th, which has no row, so the
  // clock-out finds nothing to close and the row of the 12th stays open.
  ASSERT_EQ(In().status, 201);
  SetNow(UTC(2024, 5, 12, 17h + 1min));  // 00:01 on the 13th
  EXPECT_EQ(Out().status, 409);
  EXPECT_EQ(Id("SELECT count(*) FROM attendances WHERE attendance_date = '2024-05-12' "
               "AND clock_out IS NULL"),
            1);
  // A second clock-out of one day.
  SetNow(UTC(2024, 5, 14, 1h));
  ASSERT_EQ(In().status, 201);
  SetNow(UTC(2024, 5, 14, 9h));
  ASSERT_EQ(Out().status, 200);
  SetNow(UTC(2024, 5, 14, 10h));
  EXPECT_EQ(Out().status, 409);
  // 08:00 to 16:00 is 8.00. Had the refused clock-out at 17:00 been written, this would read 9.00.
  EXPECT_EQ(pool_->QueryRow("SELECT work_hours::text FROM attendances "
                            "WHERE attendance_date = '2024-05-14'")
                .String(0),
            "8.00");

  // Without an employee record; one of the same e-mail is never taken for it.
  const int64_t stranger = User("nobody", "sales");
  pool_->Exec(
      "INSERT INTO employees (employee_number, name, email) "
      "VALUES ('EMP-NB', 'nb', 'nobody@hr.test')");
  EXPECT_EQ(Call(stranger, "POST", "/api/v1/hr/attendance/clock-in", "{}").status, 404);
  EXPECT_EQ(Call(stranger, "GET", "/api/v1/hr/attendance/me").message, "Not found");
}

TEST_F(AttendanceRoutes, ManualEntry) {
  // For a 201 the last three strings are compared, with "null" standing for a JSON null; for a
  // refusal only the message is.
  struct Case {
    std::string body;
    int status;
    std::string message, work, overtime, state;
  };
  const std::string emp = std::to_string(employee_);
  // The order matters: the sixth case is a duplicate only because the second wrote 2024-05-01. A
  // clock-in alone gives null hours and the default status present. A clock-out two hours before
  // the clock-in gives -2 work hours, while overtime stops at 0. A missing date and an impossible
  // one (February 30) get different messages.
  const Case cases[] = {
      {R"({"employee_id":)" + emp + "}", 400, "attendance_date is required", "", "", ""},
      {R"({"employee_id":)" + emp + R"(,"attendance_date":"2024-05-01",
          "clock_in":"2024-05-01T01:00:00Z"})", 201, "", "null", "null", "present"},
      {R"({"employee_id":)" + emp + R"(,"attendance_date":"2024-05-02",
          "clock_in":"2024-05-02T09:00:00+07:00","clock_out":"2024-05-02T07:00:00+07:00",
          "status":"wfh"})", 201, "", "-2", "0", "wfh"},
      {R"({"employee_id":)" + emp + R"(,"attendance_date":"2024-05-03",
          "clock_in":"yesterday"})", 400, "Request body is not in the expected format.", "", "",
       ""},
      {R"({"employee_id":)" + emp + R"(,"attendance_date":"2024-05-04","status":"sleeping"})",
       400, "One of the submitted values is not allowed.", "", "", ""},
      {R"({"employee_id":)" + emp + R"(,"attendance_date":"2024-05-01"})", 400,
       "A record with this value already exists.", "", "", ""},
      {R"({"employee_id":)" + emp + R"(,"attendance_date":"2024-02-30"})", 400,
       "A required value is missing.", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Answer a = Call(admin_, "POST", "/api/v1/hr/attendance", c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    if (c.status != 201) {
      EXPECT_EQ(a.message, c.message);
      continue;
    }
    // Hours travel as JSON strings, not numbers; as_string throws on another kind, so a change of
    // type fails the test too.
    auto text = [](const boost::json::value& v) {
      return v.is_null() ? std::string("null") : std::string(v.as_string());
    };
    EXPECT_EQ(text(a.Data().at("work_hours")), c.work);
    EXPECT_EQ(text(a.Data().at("overtime_hours")), c.overtime);
    EXPECT_EQ(a.Data().at("status").as_string(), c.state);
    // Reading the row back by id must give exactly what the create answered, field for field.
    const Answer again = Call(
        admin_, "GET", "/api/v1/hr/attendance/" + std::to_string(a.Data().at("id").as_int64()));
    EXPECT_EQ(again.Data(), a.Data());
  }
  EXPECT_EQ(Call(admin_, "GET", "/api/v1/hr/attendance/abc").status, 404);
}

TEST_F(AttendanceRoutes, ListsAndTheCallersOwnRows) {
  const int64_t other = Employee("EMP-002");
  pool_->Exec(
      "INSERT INTO attendances (employee_id, attendance_date, status) VALUES "
      "($1, '2024-05-01', 'late'), ($1, '2024-05-02', 'present'), ($2, '2024-05-03', 'late')",
      employee_, other);
  // Month 13 is no date, and the filter is dropped rather than refused: both late rows come back,
  // one from each employee.
  const Answer all = Call(admin_, "GET", "/api/v1/hr/attendance?status=late&date_from=2024-13-01");
  ASSERT_EQ(all.status, 200) << all.raw;
  ASSERT_EQ(all.Data().as_array().size(), 2u);
  EXPECT_EQ(all.Data().at(0).at("attendance_date"), "2024-05-03");  // newest first
  EXPECT_EQ(all.Data().at(0).at("employee_name"), "EMP-002");
  EXPECT_EQ(all.Data().at(0).at("department"), "operations");
  // The lower bound is inclusive: the rows of the 2nd and the 3rd count, the one of the 1st does
  // not.
  const Answer bounded = Call(admin_, "GET", "/api/v1/hr/attendance?date_from=2024-05-02");
  EXPECT_EQ(bounded.body.at("meta").at("pagination").at("total"), 2);

  // The caller's own: every status, whatever the query says.
  const Answer mine = Call(staff_, "GET", "/api/v1/hr/attendance/me?status=late&per_page=500");
  ASSERT_EQ(mine.status, 200) << mine.raw;
  // One late and one present row. An applied status filter would leave 1, and the other employee's
  // row would make it 3.
  EXPECT_EQ(mine.Data().as_array().size(), 2u);
  // A per_page of 500 falls back to the default 20 instead of being cut to a maximum.
  EXPECT_EQ(mine.body.at("meta").at("pagination").at("per_page"), 20);
  EXPECT_EQ(mine.body.at("meta").at("pagination").at("current_page"), 1);
}

TEST_F(AttendanceRoutes, TwoClockInsAtOnceWriteOneRow) {
  using namespace std::chrono_literals;
  SetNow(UTC(2024, 5, 10, 1h));
  Answer a, b;
  // Each thread writes its own Answer and both are joined before either is read, so the test needs
  // no lock.
  std::thread t1([&] { a = In(); });
  std::thread t2([&] { b = In(); });
  t1.join();
  t2.join();
  std::multiset<int> statuses{a.status, b.status};
  // Both may read no row; the unique day then refuses the second insert
  // through the shared answer (400), or the second reads the first's row (409).
  EXPECT_EQ(statuses.count(201), 1u) << a.raw << b.raw;
  EXPECT_EQ(Id("SELECT count(*) FROM attendances"), 1);
}

}  // namespace
}  // namespace hr
