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

// The repository with chosen failures: one employee's attendance read, and
// the paid write.
class FailingStore : public hr::Repository {
 public:
  using hr::Repository::Repository;
  std::vector<hr::AttendanceDay> ListAttendanceForEmployeePeriod(
      int64_t employee_id, const std::string& first, const std::string& last) const override {
    if (employee_id == fail_attendance_of) throw errors::Text("attendance read failed");
    return hr::Repository::ListAttendanceForEmployeePeriod(employee_id, first, last);
  }
  bool PayPayroll(database::DBTX& db, int64_t id, const std::optional<std::string>& date,
                  const std::string& notes) const override {
    if (fail_paid_write) throw errors::Text("paid write failed");
    return hr::Repository::PayPayroll(db, id, date, notes);
  }
  std::atomic<int64_t> fail_attendance_of{0};
  std::atomic<bool> fail_paid_write{false};
};

class Payroll : public hr::testing::HRRoutes {
 protected:
  void BuildRoutes() override {
    failing_ = std::make_shared<FailingStore>(pool_);
    store_ = failing_;
    hr::testing::HRRoutes::BuildRoutes();
    accounting_ = BuildAccounting(pool_, std::make_shared<const KVSeq>(pool_), loc_).journals;
    svc_->WithDisbursement(PostPayrollJournal(accounting_, loc_));
  }
  void SetUp() override {
    HRRoutes::SetUp();
    if (IsSkipped()) return;
    SetNow(timeutil::TimePoint(date::sys_days{date::year{2026} / 10 / 5} + 3h));
  }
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
    EXPECT_EQ(g.status, 201) << g.raw;
    const int64_t id = ByEmployee(g)[e].at("id").as_int64();
    EXPECT_EQ(Approve(id).status, 200);
    pool_->Exec("UPDATE employees SET is_active = false WHERE id = $1", e);
    return id;
  }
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
  EXPECT_EQ(january.present_days, 1);
  EXPECT_EQ(january.late_days, 1);
  EXPECT_EQ(january.absent_days, 1);
  EXPECT_EQ(january.unpaid_leave_days, 7);
  EXPECT_EQ(january.overtime_hours, decimal::Decimal::Parse("3.5"));
  // late 25000 + absent 100000 + unpaid 700000; then February: unpaid alone.
  EXPECT_EQ(ByEmployee(Generate(1, 2027))[e].at("deductions"), "825000");
  EXPECT_EQ(ByEmployee(Generate(2, 2027))[e].at("deductions"), "700000");
}

TEST_F(Payroll, GenerationChecksRewritesDraftsAndNumbersByPeriod) {
  struct Bad {
    int month, year;
    const char* message;
  };
  for (const Bad& b : {Bad{13, 2026, "period_month must be 1-12"},
                       Bad{0, 1800, "period_month must be 1-12"},
                       Bad{5, 1899, "period_year is invalid"}}) {
    const Answer a = Generate(b.month, b.year);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.message, b.message);
  }
  const Answer none = Generate(9, 2026);
  ASSERT_EQ(none.status, 201) << none.raw;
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
  EXPECT_EQ(pool_->QueryRow("SELECT status || basic_salary::text FROM payrolls "
                            "WHERE employee_id = $1",
                            b)
                .String(0),
            "approved1000000.00");

  const Answer get = Call(admin_, "GET", "/api/v1/hr/payrolls/" +
                                             std::to_string(two[a].at("id").as_int64()));
  EXPECT_EQ(get.Data().at("employee_name"), "Nama EMP-001");
  EXPECT_EQ(Call(admin_, "GET", "/api/v1/hr/payrolls/abc").status, 404);
  const Answer list = Call(admin_, "GET", "/api/v1/hr/payrolls?status=draft&per_page=500");
  EXPECT_EQ(list.body.at("meta").at("pagination").at("total"), 2);
  EXPECT_EQ(list.body.at("meta").at("pagination").at("per_page"), 20);
}

TEST_F(Payroll, AFailedReadEndsTheRunAndKeepsEarlierDrafts) {
  const int64_t a = Emp("EMP-001", "1000000");
  const int64_t b = Emp("EMP-002", "1000000");
  failing_->fail_attendance_of = b;
  const Answer failed = Generate(9, 2026);
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.message, "attendance read failed");
  EXPECT_EQ(Id("SELECT count(*) FROM payrolls WHERE status = 'draft' AND employee_id = " +
               std::to_string(a)),
            1);
  EXPECT_EQ(Id("SELECT count(*) FROM payrolls"), 1);
  failing_->fail_attendance_of = 0;
  EXPECT_EQ(Generate(9, 2026).Data().as_array().size(), 2u);
}

TEST_F(Payroll, TwoRunsAtOnceLeaveOnePayslipPerEmployee) {
  for (int i = 1; i <= 5; ++i) Emp("EMP-00" + std::to_string(i), "1000000");
  Answer x, y;
  std::thread t1([&] { x = Generate(9, 2026); });
  std::thread t2([&] { y = Generate(9, 2026); });
  t1.join();
  t2.join();
  EXPECT_EQ(x.status, 201) << x.raw;
  EXPECT_EQ(y.status, 201) << y.raw;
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
  EXPECT_EQ(Pay(admin_, slip).message,
            "hanya slip gaji berstatus disetujui (approved) yang dapat dibayarkan");

  struct Method {
    std::string body, account, type, notes;
  };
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
  pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $3), ($2, $3)", s1, s2,
              two_stores);
  struct Case {
    int64_t who;
    std::string basic, body;
  };
  const Case cases[] = {
      {admin_, "5000000", R"({"account_code":"1000.01.01"})"},
      {admin_, "5000000", R"({"payment_date":"2026-02-30"})"},
      {admin_, "5000000", R"({"payment_date":"2026-01-15"})"},
      {two_stores, "5000000", "{}"},
  };
  int n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + " by " + std::to_string(c.who));
    const int64_t slip = Approved("EMP-0" + std::to_string(10 + n++), c.basic);
    const Answer a = Pay(c.who, slip, c.body);
    EXPECT_EQ(a.status, 400) << a.raw;
    EXPECT_EQ(a.message.rfind("gagal mencatat jurnal akuntansi: ", 0), 0u) << a.message;
    EXPECT_EQ(Status(slip), "approved");
    EXPECT_EQ(Journals(slip), 0);
  }

  // One store in scope binds the journal to it; the payer's own role may not
  // use disbursement journals, the system copy may.
  const int64_t one_store = User("one", "hr_manager");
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
  EXPECT_EQ(ByEmployee(run)[none].at("net_salary"), "0");
  const int64_t other = ByEmployee(run)[paid].at("id").as_int64();
  ASSERT_EQ(Approve(slip).status, 200);
  ASSERT_EQ(Approve(other).status, 200);

  // Its date is held to the journal's form all the same.
  const Answer bad_date = Pay(admin_, slip, R"({"payment_date":"2026-02-30"})");
  EXPECT_EQ(bad_date.status, 400) << bad_date.raw;
  EXPECT_EQ(bad_date.message, "payment_date must be YYYY-MM-DD");
  EXPECT_EQ(Status(slip), "approved");

  const Answer a = Pay(admin_, slip, R"({"notes":"tanpa gaji"})");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.Data().at("status"), "paid");
  EXPECT_EQ(a.Data().at("payment_date"), "2026-10-05");
  EXPECT_EQ(Status(slip), "paid");
  EXPECT_EQ(Journals(slip), 0);
  EXPECT_EQ(pool_->QueryRow("SELECT payment_date::text || ' ' || notes FROM payrolls WHERE id = $1",
                            slip)
                .String(0),
            "2026-10-05 tanpa gaji");
  // Final: a second payment is refused, and a new run of the month leaves it.
  const Answer again = Pay(admin_, slip);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.message, "hanya slip gaji berstatus disetujui (approved) yang dapat dibayarkan");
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
  EXPECT_EQ(Id("SELECT count(*) FROM journal_entries WHERE source_type = 'payroll'"), 1);
}

TEST_F(Payroll, AFailedPaidWriteRollsTheJournalBack) {
  const int64_t slip = Approved("EMP-001");
  failing_->fail_paid_write = true;
  const Answer failed = Pay(admin_, slip);
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.message, "paid write failed");
  EXPECT_EQ(Status(slip), "approved");
  EXPECT_EQ(Journals(slip), 0);
  failing_->fail_paid_write = false;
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
  EXPECT_EQ(std::multiset<int>({x.status, y.status}), std::multiset<int>({200, 400}))
      << x.raw << y.raw;
  EXPECT_EQ(Status(slip), "paid");
  EXPECT_EQ(Journals(slip), 1);
}

// A payment waits for the payslip another writer holds and checks its status
// again once it is free: paid meanwhile, it is refused and books nothing.
TEST_F(Payroll, PaymentWaitsForAHeldPayslipThenChecksItAgain) {
  int n = 0;
  for (const bool paid_meanwhile : {false, true}) {
    SCOPED_TRACE(paid_meanwhile ? "paid meanwhile" : "unchanged");
    const int64_t slip = Approved("EMP-H" + std::to_string(++n));
    auto holder = pool_->Begin();
    holder->Exec("SELECT 1 FROM payrolls WHERE id = $1 FOR UPDATE", slip);
    bool waited = false;
    const Answer a = testdb::WhileHeld<Answer>(
        *pool_, *holder, [&] { return Pay(admin_, slip); },
        [&] {
          if (paid_meanwhile) holder->Exec("UPDATE payrolls SET status = 'paid' WHERE id = $1", slip);
        },
        waited);
    EXPECT_TRUE(waited);
    EXPECT_EQ(a.status, paid_meanwhile ? 400 : 200) << a.raw;
    EXPECT_EQ(Status(slip), "paid");
    EXPECT_EQ(Journals(slip), paid_meanwhile ? 0 : 1);
  }
}

}  // namespace
}  // namespace app
