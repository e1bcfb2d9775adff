// Payroll over the routes with the real accounting service in-process:
// generation from the month's attendance and leaves, approval, and payment
// with its disbursement journal on the payment's transaction.
#include <boost/json/parse.hpp>

#include <atomic>
#include <set>
#include <thread>

#include "cmd/server/accounting_wiring.hpp"
#include "cmd/server/hr_wiring.hpp"
#include "internal/accounting/journals/service.hpp"
#include "tests/support/locks.hpp"
#include "internal/hr/testsupport_pg.hpp"

namespace app {
namespace {

using routecall::Answer;
using namespace std::chrono_literals;

// The repository with chosen failures: one employee's attendance read (the
// month read of generation taking one employee at a time), and the paid write.
class FailingStore : public hr::Repository {
 public:
  using hr::Repository::Repository;
  // Fails for the chosen employee before touching the database; other employees get the real read.
  std::vector<hr::AttendanceDay> ListAttendanceForEmployeePeriod(
      int64_t employee_id, const std::string& first, const std::string& last) const override {
    if (employee_id == fail_attendance_of) throw errors::Text("attendance read failed");
    return hr::Repository::ListAttendanceForEmployeePeriod(employee_id, first, last);
  }
  std::vector<hr::PayrollBasis> PayrollBases(const std::string& first, const std::string& last,
                                             int64_t after_id, int64_t limit) const override {
    if (fail_attendance_of == 0) return hr::Repository::PayrollBases(first, last, after_id, limit);
    // One employee a page, whatever limit was asked for, so those before the failing one have been
    // handed out, and can be stored, before the throw. On a full page two employees would come
    // together, and a failure on the second would lose the first as well.
    auto page = hr::Repository::PayrollBases(first, last, after_id, 1);
    if (!page.empty() && page[0].employee_id == fail_attendance_of) {
      throw errors::Text("attendance read failed");
    }
    return page;
  }
  bool PayPayroll(database::DBTX& db, int64_t id, const std::optional<std::string>& date,
                  const std::string& notes) const override {
    // Thrown in place of the write, on a payment whose transaction is still open, so whatever was
    // booked on it has to be undone too.
    if (fail_paid_write) throw errors::Text("paid write failed");
    return hr::Repository::PayPayroll(db, id, date, notes);
  }
  // 0 means no failure; the tests put a real employee id here to choose one. Both switches are
  // atomic because tests send requests from several threads.
  std::atomic<int64_t> fail_attendance_of{0};
  std::atomic<bool> fail_paid_write{false};
};

// Fixture for the payroll tests: the HR routes over a FailingStore, joined to the real journal
// service on the same pool. Generating, approving and paying go through the routes, while
// employees are set up and stored rows are read back with plain SQL.
class Payroll : public hr::testing::HRRoutes {
 protected:
  void BuildRoutes() override {
    // The order counts: the store is swapped before the base class builds its routes, and the
    // disbursement is attached to the service afterwards. failing_ keeps the concrete type, so a
    // test can switch failures on the same object that store_ points to.
    failing_ = std::make_shared<FailingStore>(pool_);
    store_ = failing_;
    hr::testing::HRRoutes::BuildRoutes();
    accounting_ = BuildAccounting(pool_, std::make_shared<const KVSeq>(pool_), loc_).journals;
    svc_->WithDisbursement(PostPayrollJournal(accounting_, loc_));
  }
  void SetUp() override {
    HRRoutes::SetUp();
    // A skip in the base SetUp does not leave this function by itself; without the return, the
    // clock would be set on a fixture that was not fully built.
    if (IsSkipped()) return;
    // 03:00 UTC on 5 October 2026 is 10:00 in Jakarta, the same date in both zones. It is the
    // payment date expected wherever a request names none, and it puts September, the month most
    // tests generate, in the past.
    SetNow(timeutil::TimePoint(date::sys_days{date::year{2026} / 10 / 5} + 3h));
  }
  // Salary and allowance travel as text and are cast in SQL, so cents never pass through a
  // floating-point type here. The name is made from the number: EMP-001 becomes Nama EMP-001, the
  // name that the journal's description is checked against.
  int64_t Emp(const std::string& number, const std::string& basic,
              const std::string& allowance = "0") {
    return pool_
        ->QueryRow(
            "INSERT INTO employees (employee_number, name, basic_salary, allowance, is_active) "
            "VALUES ($1::text, 'Nama ' || $1::text, $2::numeric, $3::numeric, true) RETURNING id",
            number, basic, allowance)
        .Int64(0);
  }
  Answer Generate(int month, int year) {
    return Call(admin_, "POST", "/api/v1/hr/payrolls",
                R"({"period_month":)" + std::to_string(month) + R"(,"period_year":)" +
                    std::to_string(year) + "}");
  }
  // A second payslip for the same employee would replace the first without a sign, so tests that
  // care about duplicates count rows instead. Indexing the result with an employee who has no
  // payslip gives an empty object, on which at() throws.
  std::map<int64_t, boost::json::object> ByEmployee(const Answer& a) {
    std::map<int64_t, boost::json::object> out;
    for (const auto& p : a.Data().as_array()) {
      out[p.at("employee_id").as_int64()] = p.as_object();
    }
    return out;
  }
  Answer Approve(int64_t id) {
    return Call(admin_, "POST", "/api/v1/hr/payrolls/" + std::to_string(id) + "/approve");
  }
  Answer Pay(int64_t who, int64_t id, const std::string& body = "{}") {
    return Call(who, "POST", "/api/v1/hr/payrolls/" + std::to_string(id) + "/pay", body);
  }
  // An approved payslip of September 2026 for a new employee.
  int64_t Approved(const std::string& number, const std::string& basic = "5000000") {
    const int64_t e = Emp(number, basic);
    const Answer g = Generate(9, 2026);
    // EXPECT and not ASSERT, since gtest's fatal assertions return without a value and do not
    // compile in a function that returns one.
    EXPECT_EQ(g.status, 201) << g.raw;
    const int64_t id = ByEmployee(g)[e].at("id").as_int64();
    EXPECT_EQ(Approve(id).status, 200);
    // Takes the employee out of later runs, so the next call in the same test generates a payslip
    // for its own employee and draws no number for this one.
    pool_->Exec("UPDATE employees SET is_active = false WHERE id = $1", e);
    return id;
  }
  // A count rather than a yes or no, so a payment booked twice shows up as 2.
  int64_t Journals(int64_t payslip) {
    return pool_
        ->QueryRow(
            "SELECT count(*) FROM journal_entries WHERE source_type = 'payroll' AND source_id = $1",
            payslip)
        .Int64(0);
  }
  std::string Status(int64_t payslip) {
    return pool_->QueryRow("SELECT status FROM payrolls WHERE id = $1", payslip).String(0);
  }

  std::shared_ptr<FailingStore> failing_;
  std::shared_ptr<const accounting::JournalService> accounting_;
};

// Attendance counts by its date, so the absence of 31 December is left out. An approved unpaid
// leave that touches the month counts with its whole total_days: the one from 28 January to 3
// February gives 7 in January and 7 in February. The pending leave and the annual one give
// nothing.
TEST_F(Payroll, MonthlyCountsFromAttendanceAndUnpaidLeave) {
  const int64_t e = Emp("EMP-001", "2500000");  // daily rate 100000
  pool_->Exec(
      "INSERT INTO attendances (employee_id, attendance_date, status, overtime_hours) VALUES "
      "($1, '2027-01-04', 'late', NULL), ($1, '2027-01-05', 'holiday', 2), "
      "($1, '2027-01-06', 'wfh', 1.5), ($1, '2027-01-07', 'absent', NULL), "
      "($1, '2026-12-31', 'absent', NULL)",
      e);
  pool_->Exec(
      "INSERT INTO leaves (employee_id, leave_type, start_date, end_date, total_days, status) "
      "VALUES ($1, 'unpaid', '2027-01-28', '2027-02-03', 7, 'approved'), "
      "($1, 'unpaid', '2027-01-10', '2027-01-10', 1, 'pending'), "
      "($1, 'annual', '2027-01-11', '2027-01-11', 1, 'approved')",
      e);
  const hr::MonthlyAttendance january = svc_->CalculateMonthlyAttendance(e, 1, 2027);
  // Only the wfh day counts as present. The holiday adds no day to any of these counts, but its 2
  // hours of overtime join the 1.5 of the wfh day to make 3.5.
  EXPECT_EQ(january.present_days, 1);
  EXPECT_EQ(january.late_days, 1);
  EXPECT_EQ(january.absent_days, 1);
  EXPECT_EQ(january.unpaid_leave_days, 7);
  EXPECT_EQ(january.overtime_hours, decimal::Decimal::Parse("3.5"));
  // late 25000 + absent 100000 + unpaid 700000; then February: unpaid alone.
  EXPECT_EQ(ByEmployee(Generate(1, 2027))[e].at("deductions"), "825000");
  // February has no attendance rows, and days without a row are not taken for absences, so the
  // deduction is 7 days at 100000 and nothing more.
  EXPECT_EQ(ByEmployee(Generate(2, 2027))[e].at("deductions"), "700000");
}

// Every payslip a run writes equals, to the cent, the one reckoned for that
// employee alone from the month's attendance and leaves; the worked amounts
// are checked as figures too. More employees than one read takes at once.
TEST_F(Payroll, GenerationMatchesEachEmployeesOwnReckoningToTheCent) {
  struct Day {
    const char* date;
    const char* status;
    const char* overtime;  // nullptr: no overtime recorded
  };
  struct Off {
    const char* type;
    const char* start;
    const char* end;
    int days;
    const char* status;
  };
  // An employee with the rows that feed the payslip and the figures to expect. Those in want are
  // compared as text, so they also fix how an amount is written: 250000, not 250000.00. An empty
  // map leaves the case to the comparison with ComputePayslip alone.
  struct Case {
    const char* number;
    const char* basic;
    const char* allowance;
    std::vector<Day> days;
    std::vector<Off> leaves;
    std::map<std::string, std::string> want;  // figures checked as written
  };
  // A whole month of absences, used by W-4: 30 days at 1000000 / 25 = 40000 deduct 1200000, more
  // than the salary, and the net pay stops at 0 instead of going negative.
  std::vector<Day> all_absent;
  std::vector<std::string> dates;  // outlives every case that points into it
  for (int d = 1; d <= 30; ++d) {
    dates.push_back(std::string(d < 10 ? "2026-09-0" : "2026-09-") + std::to_string(d));
  }
  // Pointers are taken only after the loop above has filled dates. Taken inside that loop they
  // could dangle, because a growing vector moves its strings, and short strings usually keep their
  // characters inside the object itself.
  for (const std::string& date : dates) all_absent.push_back({date.c_str(), "absent", nullptr});
  // W-1 traced: 5000000 / 173 x 10 hours is 289017.34 of overtime; two late days at 25000 and one
  // absence at 5000000 / 25 = 200000 deduct 250000; 2.7% and 1% of the basic salary are 135000 and
  // 50000. Gross is 5000000 + 500000 + 289017.34, and net is that less the other three,
  // 5354017.34. The hourly rate is not rounded before multiplying (28901.73 x 10 would end in
  // .30), but the daily rate is: EDGE-1 deducts 14 x 49382.72, not 14 x 49382.7156.
  const std::vector<Case> cases = {
      {"W-1", "5000000", "500000",
       {{"2026-09-01", "late", "6"}, {"2026-09-02", "late", "4"},
        {"2026-09-03", "absent", nullptr}, {"2026-09-04", "present", nullptr}},
       {},
       {{"overtime_pay", "289017.34"}, {"deductions", "250000"},
        {"bpjs_ketenagakerjaan", "135000"}, {"bpjs_kesehatan", "50000"},
        {"gross_salary", "5789017.34"}, {"net_salary", "5354017.34"}}},
      {"W-2", "4750000", "250000",
       {{"2026-09-07", "present", "7.5"}},
       {{"unpaid", "2026-09-10", "2026-09-11", 2, "approved"}},
       {{"overtime_pay", "205924.86"}, {"deductions", "380000"},
        {"bpjs_ketenagakerjaan", "128250"}, {"bpjs_kesehatan", "47500"},
        {"gross_salary", "5205924.86"}, {"net_salary", "4650174.86"}}},
      {"W-3", "3333333", "0",
       {{"2026-09-08", "late", "1.25"}},
       {},
       {{"overtime_pay", "24084.78"}, {"deductions", "25000"},
        {"bpjs_ketenagakerjaan", "89999.99"}, {"bpjs_kesehatan", "33333.33"},
        {"gross_salary", "3357417.78"}, {"net_salary", "3209084.46"}}},
      {"W-4", "1000000", "0", all_absent, {}, {{"deductions", "1200000"}, {"net_salary", "0"}}},
      {"ZERO-2", "0", "100000",
       {{"2026-09-01", "late", "3"}, {"2026-09-02", "late", nullptr}},
       {{"unpaid", "2026-09-03", "2026-09-03", 1, "approved"}},
       {{"overtime_pay", "0"}, {"bpjs_ketenagakerjaan", "0"}, {"net_salary", "50000"}}},
      {"ZERO-5", "0", "100000",
       {{"2026-09-01", "late", nullptr}, {"2026-09-02", "late", nullptr},
        {"2026-09-03", "late", nullptr}, {"2026-09-04", "late", nullptr},
        {"2026-09-05", "late", nullptr}},
       {},
       {{"deductions", "125000"}, {"net_salary", "0"}}},
      // Cents in the salary, overtime on days that count nothing else, rows
      // and leaves across the month's edges, leaves that do not deduct.
      {"EDGE-1", "1234567.89", "0.01",
       {{"2026-08-31", "absent", "9"}, {"2026-09-05", "holiday", "0.25"},
        {"2026-09-06", "wfh", "0.75"}, {"2026-09-09", "absent", nullptr},
        {"2026-09-10", "absent", "0"}, {"2026-09-11", "leave", "1.01"},
        {"2026-09-30", "absent", nullptr}, {"2026-10-01", "late", "2"}},
       {{"unpaid", "2026-08-28", "2026-09-03", 7, "approved"},
        {"unpaid", "2026-09-14", "2026-09-14", 1, "pending"},
        {"unpaid", "2026-09-15", "2026-09-15", 1, "rejected"},
        {"annual", "2026-09-16", "2026-09-17", 2, "approved"},
        {"unpaid", "2026-09-29", "2026-10-02", 4, "approved"},
        {"unpaid", "2026-10-05", "2026-10-06", 2, "approved"}},
       {{"deductions", "691358.08"}}},  // 14 days of 49382.72
      {"EDGE-2", "999999.99", "12345.67", {{"2026-09-15", "present", "173"}}, {}, {}},
      {"EDGE-3", "2500000.05", "0",
       {{"2026-09-02", "leave", nullptr}, {"2026-09-03", "late", "0.01"}},
       {{"unpaid", "2026-09-30", "2026-10-02", 3, "approved"}},
       {}},
      {"EDGE-4", "0.01", "0", {{"2026-09-03", "absent", "0.01"}}, {}, {}},
      {"EDGE-5", "7.5", "0", {{"2026-09-03", "absent", nullptr}}, {}, {}},
  };
  // Points into cases, which is const and so never moves its elements. Employees of the crowd
  // below have no entry and are checked only against their own reckoning.
  std::map<int64_t, const Case*> made;
  for (const Case& c : cases) {
    const int64_t e = Emp(c.number, c.basic, c.allowance);
    made[e] = &c;
    for (const Day& d : c.days) {
      // A null overtime is stored as SQL NULL, unlike the "0" that EDGE-1 has on one day; neither
      // may add hours to the month.
      pool_->Exec(
          "INSERT INTO attendances (employee_id, attendance_date, status, overtime_hours) "
          "VALUES ($1, $2::date, $3, $4::numeric)",
          e, d.date, d.status, d.overtime ? std::optional<std::string>(d.overtime) : std::nullopt);
    }
    for (const Off& l : c.leaves) {
      pool_->Exec(
          "INSERT INTO leaves (employee_id, leave_type, start_date, end_date, total_days, status) "
          "VALUES ($1, $2, $3::date, $4::date, $5, $6)",
          e, l.type, l.start, l.end, l.days, l.status);
    }
  }
  // Left out: an inactive and a deleted employee, and one already approved.
  pool_->Exec("UPDATE employees SET is_active = false WHERE id = $1", Emp("OUT-1", "4000000"));
  pool_->Exec("UPDATE employees SET deleted_at = now() WHERE id = $1", Emp("OUT-2", "4000000"));
  // Stays active, so each run still draws a number for this employee, but the payslip is past
  // draft and must be neither rewritten nor answered.
  const int64_t approved = Emp("OUT-3", "4000000");
  pool_->Exec(
      "INSERT INTO payrolls (payroll_number, employee_id, period_month, period_year, "
      "basic_salary, net_salary, status) VALUES ('PAY-202609-9000', $1, 9, 2026, 1, 1, "
      "'approved')",
      approved);
  // A crowd with varied salaries, days and leaves, more than one read's worth.
  for (const char* sql : {R"(
INSERT INTO employees (employee_number, name, basic_salary, allowance, is_active)
SELECT 'BULK-' || lpad(g::text, 5, '0'), 'Bulk ' || g,
       CASE WHEN g % 17 = 0 THEN 0 ELSE round(1000000 + g * 12345.67 + (g % 7) * 0.01, 2) END,
       (g % 5) * 123456.78, true
FROM generate_series(1, 1100) g)", R"(
INSERT INTO attendances (employee_id, attendance_date, status, overtime_hours)
SELECT e.id, d::date,
       (ARRAY['present','late','absent','leave','holiday','wfh'])[1 + (e.id + extract(day FROM d)::int) % 6],
       CASE WHEN (e.id * 7 + extract(day FROM d)::int) % 4 = 0
            THEN ((e.id + extract(day FROM d)::int) % 9) * 0.25 END
FROM employees e CROSS JOIN generate_series('2026-08-25'::date, '2026-10-05'::date, '1 day') d
WHERE e.employee_number LIKE 'BULK-%' AND (e.id + extract(day FROM d)::int) % 3 <> 0)", R"(
INSERT INTO leaves (employee_id, leave_type, start_date, end_date, total_days, status)
SELECT id, CASE WHEN id % 2 = 0 THEN 'unpaid' ELSE 'sick' END, '2026-08-30', '2026-09-02', 4,
       CASE WHEN id % 3 = 0 THEN 'pending' ELSE 'approved' END
FROM employees WHERE employee_number LIKE 'BULK-%' AND id % 4 < 2)", R"(
INSERT INTO leaves (employee_id, leave_type, start_date, end_date, total_days, status)
SELECT id, 'unpaid', '2026-09-20', '2026-09-21', 2, 'approved'
FROM employees WHERE employee_number LIKE 'BULK-%' AND id % 11 = 0)"}) {
    // The statements must run in this order, because the later three select the BULK employees
    // that the first inserts. The patterns follow from ids and dates, with nothing random: an id
    // that leaves remainder 0 by 4 gets an unpaid leave over the start of September, one that
    // leaves 1 a sick leave, which must not deduct. Attendance runs from 25 August to 5 October
    // and so crosses both edges of the month.
    pool_->Exec(sql);
  }

  // Kept in the order of the columns selected from payrolls further down. Column 0 there is the
  // payroll number, so amounts[i] is found in column i + 1.
  const std::vector<std::string> amounts = {
      "basic_salary",         "allowances",     "overtime_pay", "bonus",     "deductions",
      "bpjs_ketenagakerjaan", "bpjs_kesehatan", "pph21",        "net_salary"};
  std::map<int64_t, std::string> numbers;
  // The first run inserts the drafts and the second finds them there and rewrites them. The notes
  // put on them in between must be gone afterwards, while the payroll numbers must stay.
  for (const int run : {1, 2}) {
    SCOPED_TRACE("run " + std::to_string(run));
    if (run == 2) pool_->Exec("UPDATE payrolls SET notes = 'lama' WHERE status = 'draft'");
    const Answer a = Generate(9, 2026);
    ASSERT_EQ(a.status, 201) << a.raw.substr(0, 300);
    const auto& rows = a.Data().as_array();
    // One less than the active employees, for OUT-3 with the approved payslip. Asserted, so the
    // loop below cannot pass by going over too few rows.
    ASSERT_EQ(int64_t(rows.size()),
              Id("SELECT count(*) FROM employees WHERE is_active AND deleted_at IS NULL") - 1);
    int64_t previous = 0;
    std::set<std::string> seen;
    for (const auto& v : rows) {
      const auto& p = v.as_object();
      const int64_t e = p.at("employee_id").as_int64();
      // Strictly greater, which rules out a second payslip for the same employee as well as a
      // break in the order where one page of employees ends and the next begins.
      ASSERT_GT(e, previous) << "employee order";
      previous = e;
      ASSERT_NE(e, approved);
      // Read as text and parsed as decimals, so the reckoning starts from the exact cents in the
      // table, including those the SQL rounded for the crowd.
      auto salary = pool_->QueryRow(
          "SELECT basic_salary::text, allowance::text FROM employees WHERE id = $1", e);
      const hr::Payroll want = hr::Service::ComputePayslip(
          decimal::Decimal::Parse(salary.String(0)), decimal::Decimal::Parse(salary.String(1)),
          svc_->CalculateMonthlyAttendance(e, 9, 2026));
      const std::map<std::string, decimal::Decimal> wanted = {
          {"basic_salary", want.basic_salary},
          {"allowances", want.allowances},
          {"overtime_pay", want.overtime_pay},
          {"bonus", want.bonus},
          {"deductions", want.deductions},
          {"bpjs_ketenagakerjaan", want.bpjs_ketenagakerjaan},
          {"bpjs_kesehatan", want.bpjs_kesehatan},
          {"pph21", want.pph21},
          {"net_salary", want.net_salary},
          {"gross_salary", want.gross_salary}};
      for (const auto& [name, value] : wanted) {
        EXPECT_EQ(decimal::Decimal::Parse(std::string(p.at(name).as_string())), value)
            << name << " of employee " << e;
      }
      if (auto c = made.find(e); c != made.end()) {
        // Fixed figures catch a mistake that both ways of reckoning would share. In ZERO-2 the
        // basic salary of 0 makes overtime and the daily rate 0, so only two late days at 25000
        // come off the allowance of 100000, which leaves 50000.
        for (const auto& [name, figure] : c->second->want) {
          EXPECT_EQ(p.at(name).as_string(), figure) << name << " of " << c->second->number;
        }
      }
      // What is stored is what was answered.
      auto stored = pool_->QueryRow(
          "SELECT payroll_number, basic_salary::text, allowances::text, overtime_pay::text, "
          "bonus::text, deductions::text, bpjs_ketenagakerjaan::text, bpjs_kesehatan::text, "
          "pph21::text, net_salary::text, status, notes IS NULL, payment_date IS NULL, "
          "period_month, period_year FROM payrolls WHERE employee_id = $1",
          e);
      EXPECT_EQ(stored.String(0), p.at("payroll_number").as_string());
      // Both sides are parsed before comparing, because the database writes an amount with its
      // full scale, such as 1000000.00, and the answer writes 1000000.
      for (size_t i = 0; i < amounts.size(); ++i) {
        EXPECT_EQ(decimal::Decimal::Parse(stored.String(int(i) + 1)),
                  decimal::Decimal::Parse(std::string(p.at(amounts[i]).as_string())))
            << amounts[i];
      }
      EXPECT_EQ(stored.String(10), "draft");
      // Columns 11 and 12 hold the IS NULL tests. Missing notes are NULL in the table but an empty
      // string in the answer; a missing payment date is null in both.
      EXPECT_TRUE(stored.Bool(11));
      EXPECT_TRUE(stored.Bool(12));
      EXPECT_EQ(stored.Int64(13), 9);
      EXPECT_EQ(stored.Int64(14), 2026);
      EXPECT_EQ(p.at("status"), "draft");
      EXPECT_EQ(p.at("notes"), "");
      EXPECT_TRUE(p.at("payment_date").is_null());
      // The answer to a run leaves the employee's name out; the read of a single payslip is where
      // it appears.
      EXPECT_FALSE(p.contains("employee_name"));
      const std::string number(p.at("payroll_number").as_string());
      EXPECT_TRUE(seen.insert(number).second) << number;
      // The first run numbers in employee order, one ordinal for each active
      // employee (the approved one too); the second keeps them.
      if (run == 1) {
        // The ordinal is the employee's rank by id among the active ones. The 11 cases take 0001
        // to 0011, OUT-3 uses up 0012 without a row in this answer, and the first BULK employee
        // gets 0013.
        char expected[32];
        std::snprintf(expected, sizeof expected, "PAY-202609-%04lld",
                      static_cast<long long>(pool_->QueryRow(
                          "SELECT count(*) FROM employees WHERE is_active AND deleted_at IS NULL "
                          "AND id <= $1", e).Int64(0)));
        EXPECT_EQ(number, expected);
        numbers[e] = number;
      } else {
        // A draft keeps its first number although the second run draws new ordinals too: 1112
        // active employees use up 2224 over both runs, which makes 2225 the next.
        EXPECT_EQ(number, numbers[e]);
      }
    }
  }
  // Each run drew one ordinal per active employee, the approved one too.
  EXPECT_EQ(seq::Next(*pool_, "pay", date::year_month_day{date::year{2026} / 9 / 1}),
            2 * (Id("SELECT count(*) FROM employees WHERE is_active AND deleted_at IS NULL")) +
                1);
}

TEST_F(Payroll, GenerationChecksRewritesDraftsAndNumbersByPeriod) {
  struct Bad {
    int month, year;
    const char* message;
  };
  // The month is checked before the year: month 0 with year 1800 breaks both rules and gets the
  // month's message.
  for (const Bad& b : {Bad{13, 2026, "period_month must be 1-12"},
                       Bad{0, 1800, "period_month must be 1-12"},
                       Bad{5, 1899, "period_year is invalid"}}) {
    const Answer a = Generate(b.month, b.year);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.message, b.message);
  }
  const Answer none = Generate(9, 2026);
  ASSERT_EQ(none.status, 201) << none.raw;
  // Looked for in the raw body, so a run without employees must answer an empty array; null would
  // not pass.
  EXPECT_EQ(none.raw.find("\"data\":[]") != std::string::npos, true) << none.raw;

  const int64_t a = Emp("EMP-001", "5000000", "500000");
  const int64_t b = Emp("EMP-002", "1000000");
  const Answer first = Generate(9, 2026);  // run in October: September's bucket
  ASSERT_EQ(first.status, 201) << first.raw;
  auto one = ByEmployee(first);
  EXPECT_EQ(one[a].at("payroll_number"), "PAY-202609-0001");
  EXPECT_EQ(one[b].at("payroll_number"), "PAY-202609-0002");
  EXPECT_EQ(one[a].at("status"), "draft");
  EXPECT_EQ(one[a].at("gross_salary"), "5500000");
  EXPECT_FALSE(one[a].contains("employee_name"));

  // A payment of finance drawing from the same key and month in between.
  EXPECT_EQ(seq::Next(*pool_, "pay", date::year_month_day{date::year{2026} / 9 / 1}), 3);
  // The changes between the two runs each have their check after the second: the note on a must
  // vanish, the approved payslip of b must stay as it is, and the raise of a must reach the draft.
  pool_->Exec("UPDATE payrolls SET notes = 'cek' WHERE employee_id = $1", a);
  ASSERT_EQ(Approve(one[b].at("id").as_int64()).status, 200);
  pool_->Exec("UPDATE employees SET basic_salary = 6000000 WHERE id = $1", a);
  const int64_t c = Emp("EMP-003", "2000000");
  const Answer second = Generate(9, 2026);
  ASSERT_EQ(second.status, 201) << second.raw;
  auto two = ByEmployee(second);
  EXPECT_EQ(two.size(), 2u);  // the approved one is left out
  EXPECT_EQ(two[a].at("payroll_number"), "PAY-202609-0001");
  EXPECT_EQ(two[a].at("basic_salary"), "6000000");
  EXPECT_EQ(two[a].at("notes"), "");
  EXPECT_EQ(two[c].at("payroll_number"), "PAY-202609-0006");  // 4 and 5 drawn for a and b
  // Status and salary are joined into one string, so a single comparison shows that the second run
  // touched neither.
  EXPECT_EQ(pool_->QueryRow("SELECT status || basic_salary::text FROM payrolls "
                            "WHERE employee_id = $1",
                            b)
                .String(0),
            "approved1000000.00");

  const Answer get = Call(admin_, "GET", "/api/v1/hr/payrolls/" +
                                             std::to_string(two[a].at("id").as_int64()));
  EXPECT_EQ(get.Data().at("employee_name"), "Nama EMP-001");
  // An id that is not a number is answered as not found, not as a bad request.
  EXPECT_EQ(Call(admin_, "GET", "/api/v1/hr/payrolls/abc").status, 404);
  const Answer list = Call(admin_, "GET", "/api/v1/hr/payrolls?status=draft&per_page=500");
  EXPECT_EQ(list.body.at("meta").at("pagination").at("total"), 2);
  // The 500 asked for is not honoured; the answer reports the page size really used.
  EXPECT_EQ(list.body.at("meta").at("pagination").at("per_page"), 20);
}

TEST_F(Payroll, AFailedReadEndsTheRunAndKeepsEarlierDrafts) {
  const int64_t a = Emp("EMP-001", "1000000");
  const int64_t b = Emp("EMP-002", "1000000");
  // b is inserted after a and comes later in employee order, so a has been dealt with by the time
  // the read fails.
  failing_->fail_attendance_of = b;
  const Answer failed = Generate(9, 2026);
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.message, "attendance read failed");
  EXPECT_EQ(Id("SELECT count(*) FROM payrolls WHERE status = 'draft' AND employee_id = " +
               std::to_string(a)),
            1);
  // Together with the count above this shows that the only payslip belongs to a, and that nothing
  // was stored for b in any status.
  EXPECT_EQ(Id("SELECT count(*) FROM payrolls"), 1);
  failing_->fail_attendance_of = 0;
  // Running again is all the repair needed: the draft of a is rewritten and the one for b is
  // added.
  EXPECT_EQ(Generate(9, 2026).Data().as_array().size(), 2u);
}

TEST_F(Payroll, TwoRunsAtOnceLeaveOnePayslipPerEmployee) {
  for (int i = 1; i <= 5; ++i) Emp("EMP-00" + std::to_string(i), "1000000");
  Answer x, y;
  // Each thread writes to an Answer of its own, and both are joined before either is read, so the
  // results need no lock.
  std::thread t1([&] { x = Generate(9, 2026); });
  std::thread t2([&] { y = Generate(9, 2026); });
  t1.join();
  t2.join();
  EXPECT_EQ(x.status, 201) << x.raw;
  EXPECT_EQ(y.status, 201) << y.raw;
  // As many rows as distinct employees means no duplicates. With both runs answering 201, neither
  // may fail on rows that the other has just written.
  EXPECT_EQ(Id("SELECT count(*) FROM payrolls"), 5);
  EXPECT_EQ(Id("SELECT count(DISTINCT employee_id) FROM payrolls"), 5);
}

TEST_F(Payroll, ApprovalAndPaymentWithTheJournal) {
  const int64_t slip = Approved("EMP-001");
  const Answer again = Approve(slip);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.message, "only a draft payroll can be approved");

  const Answer paid = Pay(admin_, slip);
  ASSERT_EQ(paid.status, 200) << paid.raw;
  EXPECT_EQ(paid.Data().at("status"), "paid");
  // The request named no date, so the payment takes the one of the fixed clock, and the entry_date
  // of the journal must agree with it.
  EXPECT_EQ(paid.Data().at("payment_date"), "2026-10-05");
  auto j = pool_->QueryRow(
      "SELECT journal_type, entry_date::text, reference, description, status, store_id IS NULL "
      "FROM journal_entries WHERE source_type = 'payroll' AND source_id = $1",
      slip);
  EXPECT_EQ(j.String(0), "bank_disbursement");
  EXPECT_EQ(j.String(1), "2026-10-05");
  EXPECT_EQ(j.String(2), "PAY-202609-0001");
  EXPECT_EQ(j.String(3), "Pembayaran Gaji PAY-202609-0001 (Nama EMP-001)");
  EXPECT_EQ(j.String(4), "posted");
  EXPECT_TRUE(j.Bool(5));
  // Sorting by line id puts the debit first. The left join keeps a line without a department,
  // which an inner join would drop. Both lines carry the net pay: 5000000 less 135000 and 50000 is
  // 4815000.
  auto lines = pool_->Query(
      "SELECT a.code, d.code, l.debit::text, l.credit::text FROM journal_lines l "
      "JOIN journal_entries j ON j.id = l.journal_entry_id JOIN accounts a ON "
      "a.id = l.account_id LEFT JOIN accounting_departments d ON d.id = l.department_id "
      "WHERE j.source_type = 'payroll' AND j.source_id = $1 ORDER BY l.id",
      slip);
  ASSERT_EQ(lines.Rows(), 2);
  EXPECT_EQ(lines.String(0, 0), "5000.02");
  EXPECT_EQ(lines.String(0, 1), "KANTOR PUSAT");
  EXPECT_EQ(lines.String(0, 2), "4815000.00");
  EXPECT_EQ(lines.String(1, 0), "1000.03.01");
  EXPECT_EQ(lines.String(1, 3), "4815000.00");
  // A paid payslip no longer counts as approved, so the same status check that holds back drafts
  // also stops a second payment.
  EXPECT_EQ(Pay(admin_, slip).message,
            "hanya slip gaji berstatus disetujui (approved) yang dapat dibayarkan");

  struct Method {
    std::string body, account, type, notes;
  };
  // The method is matched by exact case: "cash" books a cash disbursement, while "Cash" ends up at
  // the bank, as the payment without a method did above. Notes in the body replace the stored
  // ones, and a body without them leaves "kept" in place.
  const Method methods[] = {
      {R"({"payment_method":"cash","notes":"tunai"})", "1000.01.02", "cash_disbursement", "tunai"},
      {R"({"payment_method":"Cash"})", "1000.03.01", "bank_disbursement", "kept"},
  };
  int n = 2;
  for (const Method& m : methods) {
    SCOPED_TRACE(m.body);
    const int64_t s = Approved("EMP-00" + std::to_string(n++));
    pool_->Exec("UPDATE payrolls SET notes = 'kept' WHERE id = $1", s);
    const Answer a = Pay(admin_, s, m.body);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.Data().at("notes").as_string(), m.notes);
    // Restricted to the credit line, the account the money leaves; without the condition the join
    // would also return the debit line.
    auto r = pool_->QueryRow(
        "SELECT j.journal_type, a.code FROM journal_entries j JOIN journal_lines l ON "
        "l.journal_entry_id = j.id JOIN accounts a ON a.id = l.account_id "
        "WHERE j.source_type = 'payroll' AND j.source_id = $1 AND l.credit > 0",
        s);
    EXPECT_EQ(r.String(0), m.type);
    EXPECT_EQ(r.String(1), m.account);
  }
}

TEST_F(Payroll, RefusedJournalsLeaveThePayslipApproved) {
  // The lock on January 2026 is what the payment dated 2026-01-15 below runs into.
  pool_->Exec(
      "INSERT INTO accounting_periods (period_year, period_month, status) "
      "VALUES (2026, 1, 'locked')");
  const std::string warehouse = std::to_string(
      Id("INSERT INTO warehouses (code, name) VALUES ('GDG-1', 'Gudang') RETURNING id"));
  const int64_t s1 = Id("INSERT INTO stores (code, name, warehouse_id) VALUES ('S1', 'S1', " +
                        warehouse + ") RETURNING id");
  const int64_t s2 = Id("INSERT INTO stores (code, name, warehouse_id) VALUES ('S2', 'S2', " +
                        warehouse + ") RETURNING id");
  const int64_t two_stores = User("two", "hr_manager");
  // $3 is the same user in both rows, so this payer has two stores in scope and the journal has no
  // single store to be bound to.
  pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $3), ($2, $3)", s1, s2,
              two_stores);
  struct Case {
    int64_t who;
    std::string basic, body;
  };
  // Four separate reasons for refusal: the account code, a date that is not in the calendar, a
  // date in the locked month, and a payer with two stores. The salary is the same throughout, so
  // the amount plays no part in the outcome.
  const Case cases[] = {
      {admin_, "5000000", R"({"account_code":"1000.01.01"})"},
      {admin_, "5000000", R"({"payment_date":"2026-02-30"})"},
      {admin_, "5000000", R"({"payment_date":"2026-01-15"})"},
      {two_stores, "5000000", "{}"},
  };
  int n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + " by " + std::to_string(c.who));
    // Gives the numbers EMP-011 to EMP-014. With a payslip of its own, no case can be refused
    // because of what an earlier one did.
    const int64_t slip = Approved("EMP-0" + std::to_string(10 + n++), c.basic);
    const Answer a = Pay(c.who, slip, c.body);
    EXPECT_EQ(a.status, 400) << a.raw;
    // rfind limited to position 0 tests for a prefix. The reason that follows is left open here
    // and only shown if the check fails.
    EXPECT_EQ(a.message.rfind("gagal mencatat jurnal akuntansi: ", 0), 0u) << a.message;
    // A refused journal must undo the whole payment: the payslip stays approved, so it can still
    // be paid, and no entry is left behind.
    EXPECT_EQ(Status(slip), "approved");
    EXPECT_EQ(Journals(slip), 0);
  }

  // One store in scope binds the journal to it; the payer's own role may not
  // use disbursement journals, the system copy may.
  const int64_t one_store = User("one", "hr_manager");
  // Only one store this time, in contrast to the payer above, so the store can be taken from the
  // user's scope.
  pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)", s1, one_store);
  const int64_t slip = Approved("EMP-099");
  const Answer a = Pay(one_store, slip);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(pool_->QueryRow("SELECT store_id FROM journal_entries WHERE source_type = 'payroll' "
                            "AND source_id = $1",
                            slip)
                .Int64(0),
            s1);
}

// A payslip of no pay (the administrator employee that the first sales order
// makes has salary 0) is paid without a journal, and counted once.
TEST_F(Payroll, APayslipOfNoPayIsPaidWithoutAJournal) {
  const int64_t none = Emp("EMP-SALES-0001", "0");
  const int64_t paid = Emp("EMP-001", "5000000");
  const Answer run = Generate(9, 2026);
  ASSERT_EQ(run.status, 201) << run.raw;
  ASSERT_EQ(run.Data().as_array().size(), 2u);
  const int64_t slip = ByEmployee(run)[none].at("id").as_int64();
  // No basic salary, allowance or attendance gives a net pay of exactly 0, and it is this amount,
  // not a missing payslip, that the payment below has to handle.
  EXPECT_EQ(ByEmployee(run)[none].at("net_salary"), "0");
  const int64_t other = ByEmployee(run)[paid].at("id").as_int64();
  ASSERT_EQ(Approve(slip).status, 200);
  ASSERT_EQ(Approve(other).status, 200);

  // Its date is held to the journal's form all the same.
  const Answer bad_date = Pay(admin_, slip, R"({"payment_date":"2026-02-30"})");
  EXPECT_EQ(bad_date.status, 400) << bad_date.raw;
  // The text comes without the journal prefix that the refusals in the previous test carry, since
  // the date is checked here although no journal is to be posted.
  EXPECT_EQ(bad_date.message, "payment_date must be YYYY-MM-DD");
  EXPECT_EQ(Status(slip), "approved");

  const Answer a = Pay(admin_, slip, R"({"notes":"tanpa gaji"})");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.Data().at("status"), "paid");
  EXPECT_EQ(a.Data().at("payment_date"), "2026-10-05");
  EXPECT_EQ(Status(slip), "paid");
  // Paid with no entry at all, not with an entry of zero amounts.
  EXPECT_EQ(Journals(slip), 0);
  EXPECT_EQ(pool_->QueryRow("SELECT payment_date::text || ' ' || notes FROM payrolls WHERE id = $1",
                            slip)
                .String(0),
            "2026-10-05 tanpa gaji");
  // Final: a second payment is refused, and a new run of the month leaves it.
  const Answer again = Pay(admin_, slip);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.message, "hanya slip gaji berstatus disetujui (approved) yang dapat dibayarkan");
  // With this both payslips are paid, so the run that follows has no draft to rewrite and must
  // answer an empty list although both employees are still active.
  ASSERT_EQ(Pay(admin_, other).status, 200);
  const Answer rerun = Generate(9, 2026);
  ASSERT_EQ(rerun.status, 201) << rerun.raw;
  EXPECT_EQ(rerun.Data().as_array().size(), 0u);
  // The month's totals: two payslips, one journal, the pay of one.
  EXPECT_EQ(pool_
                ->QueryRow("SELECT count(*) || ' ' || count(*) FILTER (WHERE status = 'paid') || "
                           "' ' || sum(net_salary) FROM payrolls WHERE period_year = 2026 AND "
                           "period_month = 9")
                .String(0),
            "2 2 " + pool_->QueryRow("SELECT net_salary::text FROM payrolls WHERE id = $1", other)
                         .String(0));
  // Counted over all payslips, so an entry booked under a wrong source_id would show up here too.
  EXPECT_EQ(Id("SELECT count(*) FROM journal_entries WHERE source_type = 'payroll'"), 1);
}

// The failure strikes at the paid write, so the journal on the same transaction must go with it.
// If the two were committed separately, money would be booked as disbursed for a payslip that
// still counts as unpaid.
TEST_F(Payroll, AFailedPaidWriteRollsTheJournalBack) {
  const int64_t slip = Approved("EMP-001");
  failing_->fail_paid_write = true;
  const Answer failed = Pay(admin_, slip);
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.message, "paid write failed");
  EXPECT_EQ(Status(slip), "approved");
  EXPECT_EQ(Journals(slip), 0);
  failing_->fail_paid_write = false;
  // The same payslip once more: the failed attempt may leave nothing that blocks this payment or
  // doubles its journal, hence exactly one entry at the end.
  EXPECT_EQ(Pay(admin_, slip).status, 200);
  EXPECT_EQ(Status(slip), "paid");
  EXPECT_EQ(Journals(slip), 1);
}

TEST_F(Payroll, TwoPaymentsAtOnceDisburseOnce) {
  const int64_t slip = Approved("EMP-001");
  Answer x, y;
  std::thread t1([&] { x = Pay(admin_, slip); });
  std::thread t2([&] { y = Pay(admin_, slip); });
  t1.join();
  t2.join();
  // Either request may win, so the statuses are compared as a multiset: one 200 and one 400,
  // whichever thread got them.
  EXPECT_EQ(std::multiset<int>({x.status, y.status}), std::multiset<int>({200, 400}))
      << x.raw << y.raw;
  EXPECT_EQ(Status(slip), "paid");
  // The statuses alone would not show a loser that booked its journal before it was refused.
  EXPECT_EQ(Journals(slip), 1);
}

// A payment waits for the payslip another writer holds and checks its status
// again once it is free: paid meanwhile, it is refused and books nothing.
TEST_F(Payroll, PaymentWaitsForAHeldPayslipThenChecksItAgain) {
  int n = 0;
  for (const bool paid_meanwhile : {false, true}) {
    SCOPED_TRACE(paid_meanwhile ? "paid meanwhile" : "unchanged");
    const int64_t slip = Approved("EMP-H" + std::to_string(++n));
    // A transaction apart from the payment's own. Its FOR UPDATE keeps the row locked until it
    // ends, which stands for another writer busy with the same payslip.
    auto holder = pool_->Begin();
    holder->Exec("SELECT 1 FROM payrolls WHERE id = $1 FOR UPDATE", slip);
    bool waited = false;
    const Answer a = testdb::WhileHeld<Answer>(
        *pool_, *holder, [&] { return Pay(admin_, slip); },
        [&] {
          // Sent through the holder's own transaction; from another connection this update would
          // itself wait for the row lock.
          if (paid_meanwhile) holder->Exec("UPDATE payrolls SET status = 'paid' WHERE id = $1", slip);
        },
        waited);
    // Without this check the test could pass on a payment that found the row already free, and
    // would show nothing about waiting.
    EXPECT_TRUE(waited);
    EXPECT_EQ(a.status, paid_meanwhile ? 400 : 200) << a.raw;
    // Paid in both rounds but not by the same writer, so the count of journals tells them apart: 1
    // when the payment went through, 0 when the holder had set the status first and the payment
    // was refused.
    EXPECT_EQ(Status(slip), "paid");
    EXPECT_EQ(Journals(slip), paid_meanwhile ? 0 : 1);
  }
}

}  // namespace
}  // namespace app
