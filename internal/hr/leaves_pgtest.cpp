// Leave filing with its target rules, review with the balance and the day
// rows, and the lists.
#include <boost/json/parse.hpp>

#include <thread>

#include "internal/hr/testsupport_pg.hpp"

namespace hr {
namespace {

using testing::HRRoutes;
using Answer = routecall::Answer;

// Each test works through the HTTP routes, so permission checks, handler and service are exercised
// together. The fixture gives one staff user linked to an employee and a separate reviewer; the
// SQL reads then check what the answers do not show.
class LeaveRoutes : public HRRoutes {
 protected:
  void SetUp() override {
    HRRoutes::SetUp();
    // A skip in the base SetUp only returns from that function. Without this check the setup would
    // carry on and create users on a fixture that is not ready.
    if (IsSkipped()) return;
    staff_ = User("rina", "sales");
    employee_ = Employee("EMP-001", staff_);
    reviewer_ = User("hrd", "hr_manager");
  }
  Answer File(int64_t who, const std::string& body) {
    return Call(who, "POST", "/api/v1/hr/leaves", body);
  }
  // Files as the staff user without an employee_id, so the leave belongs to that user's own
  // employee. A failed filing gives 0 instead of reading an id from an error answer, since
  // EXPECT_EQ does not stop the test.
  int64_t Filed(const std::string& type, const std::string& start, const std::string& end) {
    const Answer a = File(staff_, R"({"leave_type":")" + type + R"(","start_date":")" + start +
                                      R"(","end_date":")" + end + R"(","reason":"keluarga"})");
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.status == 201 ? a.Data().at("id").as_int64() : 0;
  }
  Answer Review(int64_t who, int64_t id, const std::string& action) {
    return Call(who, "POST", "/api/v1/hr/leaves/" + std::to_string(id) + "/" + action);
  }
  // Joins both figures into one string, so "7/5" means 7 days left and 5 used, and one comparison
  // checks both.
  std::string Balance() {
    return pool_
        ->QueryRow("SELECT leave_balance::text || '/' || leave_used::text FROM employees "
                   "WHERE id = $1",
                   employee_)
        .String(0);
  }
  int64_t staff_ = 0, employee_ = 0, reviewer_ = 0;
};

TEST_F(LeaveRoutes, FilingResolvesTheTargetFirst) {
  const int64_t other = Employee("EMP-002");
  const std::string o = std::to_string(other);
  struct Case {
    int64_t who;
    std::string body;
    int status;
    std::string message;
  };
  // The first and third bodies lack even a leave type, yet answer 403 and 404, which shows that
  // the target is checked before the fields. The second is complete but names no employee, and the
  // test links none to the admin, hence 404. A missing end_date fails the same check as one before
  // the start.
  const Case cases[] = {
      {staff_, R"({"employee_id":)" + o + "}", 403,
       "filing leave for another employee requires hr.leaves.store.any"},
      {admin_, R"({"leave_type":"annual","reason":"x","start_date":"2024-05-01",
                   "end_date":"2024-05-01"})", 404, "Not found"},
      {admin_, R"({"employee_id":987654})", 404, "Not found"},
      {staff_, R"({"employee_id":)" + std::to_string(employee_) + "}", 400,
       "leave_type is required"},
      {staff_, R"({"leave_type":"annual"})", 400, "reason is required"},
      {staff_, R"({"leave_type":"annual","reason":"x","start_date":"2024-05-02",
                   "end_date":"2024-05-01"})", 400, "end_date must be >= start_date"},
      {staff_, R"({"leave_type":"annual","reason":"x","start_date":"2024-05-02"})", 400,
       "end_date must be >= start_date"},
      {staff_, R"({"leave_type":"holiday","reason":"x","start_date":"2024-05-01",
                   "end_date":"2024-05-01"})", 400, "One of the submitted values is not allowed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Answer a = File(c.who, c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.message, c.message);
  }
  // None of the refusals above may leave a row behind.
  EXPECT_EQ(Id("SELECT count(*) FROM leaves"), 0);

  const Answer for_other = File(admin_, R"({"employee_id":)" + o +
                                            R"(,"leave_type":"sick","reason":"demam",
      "start_date":"2024-02-28","end_date":"2024-03-01"})");
  ASSERT_EQ(for_other.status, 201) << for_other.raw;
  EXPECT_EQ(for_other.Data().at("employee_id"), other);
  // Both ends count and 2024 is a leap year: 28 February, 29 February and 1 March make 3 days.
  EXPECT_EQ(for_other.Data().at("total_days"), 3);
  EXPECT_EQ(for_other.Data().at("status"), "pending");
  EXPECT_TRUE(for_other.Data().at("approved_by").is_null());
  EXPECT_EQ(for_other.Data().at("notes"), "");
}

TEST_F(LeaveRoutes, ApprovalDrawsOnTheBalanceAndMarksTheDays) {
  // A clock-in row on the second day keeps its times and hours.
  pool_->Exec(
      "INSERT INTO attendances (employee_id, attendance_date, clock_in, work_hours, "
      "overtime_hours) VALUES ($1, '2024-05-02', '2024-05-02T01:00:00Z', 3.5, 0)",
      employee_);
  const int64_t annual = Filed("annual", "2024-05-01", "2024-05-05");
  const Answer ok = Review(reviewer_, annual, "approve");
  ASSERT_EQ(ok.status, 200) << ok.raw;
  EXPECT_EQ(ok.Data().at("status"), "approved");
  EXPECT_EQ(ok.Data().at("approved_by"), reviewer_);
  EXPECT_FALSE(ok.Data().at("approved_at").is_null());
  // The five days from 1 to 5 May include a Saturday and a Sunday, and all of them are deducted:
  // 12 - 5 = 7 left, 5 used.
  EXPECT_EQ(Balance(), "7/5");
  auto r = pool_->Query(
      "SELECT attendance_date::text, status, notes, clock_in IS NOT NULL, work_hours::text "
      "FROM attendances ORDER BY attendance_date");
  // Five rows, not six: the day that already had a row is updated, and the four others are added.
  ASSERT_EQ(r.Rows(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(r.String(i, 1), "leave");
    EXPECT_EQ(r.String(i, 2), "Cuti annual: keluarga");
    // Index 1 is 2 May, the day clocked in beforehand. Only that row has a clock-in and its 3.50
    // hours; the added rows have none.
    EXPECT_EQ(r.Bool(i, 3), i == 1);
    EXPECT_EQ(r.String(i, 4), i == 1 ? "3.50" : "0.00");
  }

  EXPECT_EQ(Review(reviewer_, Filed("sick", "2024-06-01", "2024-06-05"), "approve").status, 200);
  // Sick leave draws on the same balance: 7 - 5 = 2 left and 5 + 5 = 10 used.
  EXPECT_EQ(Balance(), "2/10");
  // Thirty unpaid days are far more than the 2 left, yet they are approved and the balance stays
  // as it was.
  EXPECT_EQ(Review(reviewer_, Filed("unpaid", "2024-07-01", "2024-07-30"), "approve").status,
            200);
  EXPECT_EQ(Balance(), "2/10");

  // Three days against a balance of 2. The refusal must leave everything untouched: balance,
  // pending status and attendance rows.
  const int64_t too_long = Filed("annual", "2024-08-01", "2024-08-03");
  const Answer short_of = Review(reviewer_, too_long, "approve");
  EXPECT_EQ(short_of.status, 400);
  EXPECT_EQ(short_of.message, "insufficient leave balance");
  EXPECT_EQ(Balance(), "2/10");
  EXPECT_EQ(Id("SELECT count(*) FROM leaves WHERE status = 'pending'"), 1);
  EXPECT_EQ(Id("SELECT count(*) FROM attendances WHERE attendance_date >= '2024-08-01'"), 0);

  // This leave was approved above, so even the opposite decision is now a conflict.
  const Answer again = Review(reviewer_, annual, "reject");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.message, "leave is not pending");
  EXPECT_EQ(Review(reviewer_, 987654, "approve").status, 404);
}

TEST_F(LeaveRoutes, OwnLeaveIsNeverReviewedByItsEmployee) {
  const int64_t leave = Filed("annual", "2024-05-01", "2024-05-01");
  const int64_t reviewer_employee = Employee("EMP-003", reviewer_);
  // Moves the leave to the reviewer's own employee, giving a user who may approve leaves but is
  // the subject of this one. The update needs no WHERE because the test has filed a single leave.
  pool_->Exec("UPDATE leaves SET employee_id = $1", reviewer_employee);
  // Rejecting one's own leave is refused just like approving it, and with the same message.
  for (const char* action : {"approve", "reject"}) {
    const Answer a = Review(reviewer_, leave, action);
    EXPECT_EQ(a.status, 409) << action;
    EXPECT_EQ(a.message, "cannot approve your own leave");
  }
  // Anyone else rejects it, stamped with who and when.
  SetNow(timeutil::TimePoint(date::sys_days{date::year{2024} / 5 / 3}));
  const Answer rejected = Review(admin_, leave, "reject");
  ASSERT_EQ(rejected.status, 200) << rejected.raw;
  EXPECT_EQ(rejected.Data().at("status"), "rejected");
  // approved_by holds whoever decided, so a rejected leave carries it too.
  EXPECT_EQ(rejected.Data().at("approved_by"), admin_);
  EXPECT_EQ(rejected.Data().at("approved_at"), "2024-05-03T00:00:00Z");
  // Neither the refused approvals nor the rejection may mark a day as leave.
  EXPECT_EQ(Id("SELECT count(*) FROM attendances"), 0);
}

TEST_F(LeaveRoutes, TwoApprovalsAtOnceDeductOnce) {
  const int64_t leave = Filed("annual", "2024-05-01", "2024-05-04");
  Answer a, b;
  // Two users with the right to approve race for the same pending leave. Each thread writes only
  // its own answer, and both are read after the joins.
  std::thread t1([&] { a = Review(reviewer_, leave, "approve"); });
  std::thread t2([&] { b = Review(admin_, leave, "approve"); });
  t1.join();
  t2.join();
  // Either thread may win, so the statuses are compared without regard to order: one 200 and one
  // 409.
  EXPECT_EQ(std::multiset<int>({a.status, b.status}), std::multiset<int>({200, 409}))
      << a.raw << b.raw;
  // One deduction of 4 days gives 12 - 4 = 8; deducting twice would read "4/8".
  EXPECT_EQ(Balance(), "8/4");
}

TEST_F(LeaveRoutes, ListsBoundTheFirstDay) {
  Filed("annual", "2024-02-27", "2024-03-05");
  Filed("sick", "2024-03-02", "2024-03-02");
  const Answer all = Call(reviewer_, "GET", "/api/v1/hr/leaves?date_from=2024-03-01");
  ASSERT_EQ(all.status, 200) << all.raw;
  // date_from is compared with the first day of a leave. The annual leave runs past 1 March but
  // starts on 27 February, so only the sick leave is listed.
  ASSERT_EQ(all.Data().as_array().size(), 1u);
  EXPECT_EQ(all.Data().at(0).at("leave_type"), "sick");
  EXPECT_EQ(all.Data().at(0).at("employee_name"), "EMP-001");
  const Answer mine = Call(staff_, "GET", "/api/v1/hr/leaves/me?date_from=2024-03-01");
  // The own list returns both leaves for the same date_from, so that value does not narrow it,
  // while status does. The later start comes first.
  EXPECT_EQ(mine.Data().as_array().size(), 2u);
  EXPECT_EQ(mine.Data().at(0).at("start_date"), "2024-03-02");
  EXPECT_EQ(Call(staff_, "GET", "/api/v1/hr/leaves/me?status=approved").Data().as_array().size(),
            0u);
  // hr_staff lists leaves but may not approve them.
  const int64_t viewer = User("viewer", "hr_staff");
  EXPECT_EQ(Call(viewer, "GET", "/api/v1/hr/leaves").status, 200);
  // The permission check on the route answers 403 before the handler looks at the id, so it does
  // not matter which leave 1 is.
  EXPECT_EQ(Review(viewer, 1, "approve").status, 403);
}

}  // namespace
}  // namespace hr
