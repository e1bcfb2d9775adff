// The dashboard figures over a small fixture with the clock under the test's
// control, their fallbacks, and their cache per store scope in real Redis.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "internal/reports/dashboard/service.hpp"
#include "internal/reports/lowstock_sql.hpp"
#include "internal/reports/pgtest_clock.hpp"
#include "internal/reports/summary/handler.hpp"
#include "pkg/cache/cache.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/fiber/spawn.hpp"
#include "pkg/jsonx/describe.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/rows.hpp"
#include "tests/support/testdb.hpp"

namespace reports {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Real Redis under a key space of the test's own; remembers the keys asked for.
class PrefixedCache : public cache::Cache {
 public:
  // The prefix goes in front of a key only on its way to the inner cache. The set of keys holds
  // the plain form, so a test can compare against names such as "dashboard:kpis" whatever prefix
  // the run was given.
  PrefixedCache(std::shared_ptr<cache::Cache> inner, std::string prefix)
      : inner_(std::move(inner)), prefix_(std::move(prefix)) {}
  // The key is noted before the lookup, so a miss is remembered as well as a hit. The set has no
  // lock of its own: two threads must not be inside Get at once, and the test with two threads
  // starts its second request after the first has reached its computation.
  cache::Lookup Get(std::string_view key) override {
    keys.insert(std::string(key));
    return inner_->Get(prefix_ + std::string(key));
  }
  // Counts the attempt before passing it on, so the counter says how often the service tried to
  // keep a record, whether or not the inner cache accepted it. The tests read 0 as "this answer
  // was not kept".
  errors::ErrorPtr Set(std::string_view key, std::string_view value,
                       std::chrono::milliseconds lifetime) override {
    ++sets;
    return inner_->Set(prefix_ + std::string(key), value, lifetime);
  }
  // Plants a text under the prefixed key without raising the counter, so a later check of sets
  // still speaks of the service's own writes. The value is stored as given, which is how
  // CachePerScope puts text that is no JSON in place of a record. The result of the write is
  // dropped on purpose.
  void Raw(const std::string& key, const std::string& value) {
    (void)inner_->Set(prefix_ + key, value, 60s);
  }
  // Plain keys in a set: asking twice for one key leaves one entry, so the set shows which records
  // were looked up, not how often.
  std::set<std::string> keys;
  // Running total over the whole test, not per request. A check after several requests therefore
  // covers all of them: 1 after four requests means the first three wrote nothing.
  std::atomic<int> sets{0};

 private:
  std::shared_ptr<cache::Cache> inner_;
  std::string prefix_;
};

// The repository with chosen reads failing, counting the computations.
class Faulty : public DashboardRepository {
 public:
  using DashboardRepository::DashboardRepository;
  // Names of the reads that throw, matched exactly by Fail. Shared with the service through
  // store_, so a change takes effect at the next read; tests change it between requests, not while
  // one runs. A name that no override passes to Fail has no effect.
  std::set<std::string> fail;
  // Raised in MonthSales, which stands for one computation of the figures. Atomic because two
  // requests may compute on two threads. Tests that call MonthSales directly raise it too, so the
  // count is meaningful only where requests alone reach the store.
  std::atomic<int> computations{0};
  std::function<void(int)> on_compute;  // told the number of each computation as it starts

  // The number is taken and the hook called before the statement runs. A hook that blocks
  // therefore holds this computation before it has read the month's sales, and data changed
  // meanwhile are seen by it. This override has no Fail call, so the month's sales cannot be made
  // to fail by name.
  Decimal MonthSales(const std::string& a, const std::string& b) override {
    const int n = ++computations;
    if (on_compute) on_compute(n);
    return DashboardRepository::MonthSales(a, b);
  }
  Decimal MonthPurchase(const std::string& a, const std::string& b) override {
    Fail("month_purchase");
    return DashboardRepository::MonthPurchase(a, b);
  }
  StockSummaryFigures StockSummary() override {
    Fail("stock_summary");
    return DashboardRepository::StockSummary();
  }
  Decimal MonthNetCashflow(const std::string& a, const std::string& b) override {
    Fail("net_cashflow");
    return DashboardRepository::MonthNetCashflow(a, b);
  }
  // The return type carries its namespace because inside the class the bare name means this
  // method, not the struct. One name, "extras", fails the whole set here before any statement
  // runs; failures of a single list are provoked in LateListsFailAlone by renaming a table
  // instead.
  reports::ChartsExtras ChartsExtras(const std::string& a, const std::string& b,
                                     const std::string& c, const std::string& d) override {
    Fail("extras");
    return DashboardRepository::ChartsExtras(a, b, c, d);
  }
  int64_t EmployeesCount() override {
    Fail("employees");
    return DashboardRepository::EmployeesCount();
  }
  CustomerCountsRow CustomerCounts(const std::string& a, const std::string& b) override {
    Fail("customer_counts");
    return DashboardRepository::CustomerCounts(a, b);
  }

 private:
  // Throws before the real read is made, so no statement reaches the database for it. The message
  // begins with the name, for example "employees failed", which lets a test look for the name in a
  // log line.
  void Fail(const std::string& what) {
    if (fail.count(what)) throw std::runtime_error(what + " failed");
  }
};

// Base fixture: a database of its own for each test, filled by Seed, with the service's clock held
// at 2026-03-15. The service starts without a cache, so requests compute afresh until
// WithRedisCache is called.
class DashboardDB : public ::testing::Test {
 protected:
  // The order matters: the store needs the pool, the service needs the store, and Seed writes
  // through the pool. GTEST_SKIP returns from this function only, so a derived SetUp goes on after
  // calling it and has to ask IsSkipped before it touches pool_, which is still null then.
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    url_ = testdb::FreshDatabase("dashboard");
    pool_ = std::shared_ptr<database::Pool>(database::New(url_));
    store_ = std::make_shared<Faulty>(pool_);
    svc_ = std::make_shared<DashboardService>(store_, Clock("2026-03-15"));
    Seed();
  }

  // 10:00 in Jakarta on the day.
  static timeutil::BusinessClock Clock(const std::string& day) { return testing::JakartaAt(day); }

  // Attaches the cache to the service that svc_ holds at this moment, so it has to come after
  // SetUp, and a test that puts a new service into svc_ starts without a cache again. The unique
  // prefix keeps tests that share one Redis from reading each other's records.
  void WithRedisCache() {
    const std::string url = testdb::RedisURL();
    if (url.empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    cache_ = std::make_shared<PrefixedCache>(
        cache::New(std::shared_ptr<redis::Client>(redis::New(url))), testdb::UniquePrefix());
    svc_->WithCache(cache_);
  }

  // Goes through the JSON text and back, so the checks see field names, nulls and number forms as
  // written out. No scope and an empty scope are different: without one the fixture has 3 low
  // products, with an empty list of stores it has 0.
  json::value KPIs(const std::optional<std::vector<int64_t>>& scope = std::nullopt) {
    return json::parse(jsonx::ToJSON(svc_->KPIs(scope, log_)));
  }

  // For single statements with parameters whose new id is needed later; the statements passed here
  // end in RETURNING id. Rows whose ids no test needs go through Exec in one script.
  template <class... Args>
  int64_t Insert(std::string_view sql, const Args&... args) {
    return testdb::InsertID(*pool_, sql, args...);
  }
  // Runs a text that may hold several statements, but takes no parameters. The steps of the long
  // tests depend on that: some carry their own BEGIN and COMMIT, and ids have to be written into
  // the text.
  void Exec(std::string_view sql) { pool_->ExecScript(sql); }

  // Today is 2026-03-15 in Jakarta.
  virtual void Seed() {
    // The warehouses and stores are inserted one by one because their ids are kept in members: s1_
    // serves as a scope, and the warehouse ids go into later statements. The stores come after the
    // warehouses they point to.
    w1_ = Insert("INSERT INTO warehouses (code, name) VALUES ('W1', 'G1') RETURNING id");
    w2_ = Insert("INSERT INTO warehouses (code, name) VALUES ('W2', 'G2') RETURNING id");
    s1_ = Insert("INSERT INTO stores (code, name, warehouse_id) VALUES ('S1', 'T1', $1) RETURNING id", w1_);
    // The second store is inactive but still points at W2. It makes the store figures differ, 2 in
    // total and 1 active, and gives W2 a store through which the scoped low-stock count can be
    // asked for.
    Insert("INSERT INTO stores (code, name, warehouse_id, is_active) VALUES ('S2', 'T2', $1, false) "
           "RETURNING id", w2_);
    // Parents come before the rows that look them up by code or number. A join that finds no
    // parent would insert nothing and raise no error, so a mistyped code shows only as a wrong
    // figure later. Many rows sit on an edge on purpose: customers created at 23:59 on 28 February
    // and at 00:00 on 1 March in +07, orders on 31 March and 1 April, an invoice due today.
    Exec(R"(
      -- low in W1; no stock row; fine in W2; inactive; negative in W1
      INSERT INTO products (code, name, purchase_price, min_stock, is_active) VALUES
        ('P1', 'Satu', 100, 5, true), ('P2', 'Dua', 1, 5, true), ('P3', 'Tiga', 10, 0, true),
        ('P4', 'Empat', 1, 5, false), ('P5', 'Lima', 50, 0, true);
      INSERT INTO stocks (product_id, warehouse_id, quantity)
        SELECT p.id, w.id, q.qty FROM (VALUES ('P1', 'W1', 3), ('P3', 'W2', 10), ('P5', 'W1', -2))
          q(code, wh, qty) JOIN products p ON p.code = q.code JOIN warehouses w ON w.code = q.wh;
      INSERT INTO customers (code, name, city, created_at) VALUES
        ('C1', 'Lama', 'Bogor', '2026-01-05 10:00+07'),
        ('C2', 'Baru', NULL, '2026-03-01 00:00+07'),
        ('C3', 'Baru Lagi', 'Depok', '2026-03-10 09:00+07'),
        ('C4', 'Batas', 'Depok', '2026-02-28 23:59+07'),
        ('CX', 'Hapus', 'Depok', '2026-03-11 09:00+07');
      UPDATE customers SET deleted_at = now() WHERE code = 'CX';
      INSERT INTO sales_orders (so_number, customer_id, order_date, status, total_amount)
        SELECT n, c.id, d::date, st, amt FROM (VALUES
          ('SO1', '2026-03-01', 'confirmed', 100), ('SO2', '2026-03-15', 'draft', 50),
          ('SO3', '2026-03-20', 'cancelled', 30), ('SO4', '2026-02-10', 'delivered', 70),
          ('SO5', '2026-03-31', 'delivered', 7), ('SO6', '2026-04-01', 'delivered', 1000),
          ('SO7', '2027-01-05', 'confirmed', 5), ('SO8', '2025-03-31', 'delivered', 9))
          o(n, d, st, amt) JOIN customers c ON c.code = 'C1';
      INSERT INTO suppliers (code, name) VALUES ('SUP', 'Pemasok');
      INSERT INTO purchase_orders (po_number, supplier_id, warehouse_id, order_date, status,
                                   total_amount, paid_amount, remaining_amount)
        SELECT n, s.id, w.id, d::date, st, t, p, r FROM (VALUES
          ('PO1', '2026-03-05', 'received', 200, 120, 80), ('PO2', '2026-03-06', 'cancelled', 40, 0, 0),
          ('PO3', '2026-02-05', 'sent', 10, 0, 10), ('PO4', '2026-02-06', 'partial', 30, 10, 20),
          ('PO5', '2026-03-07', 'draft', 5, 0, 0))
          o(n, d, st, t, p, r) JOIN suppliers s ON s.code = 'SUP' JOIN warehouses w ON w.code = 'W1';
      INSERT INTO invoices (invoice_number, customer_id, invoice_date, due_date, status,
                            total_amount, remaining_amount)
        SELECT n, c.id, d::date, du::date, st, t, r FROM (VALUES
          ('I1', 'C1', '2026-03-02', '2026-03-10', 'unpaid', 60, 60),
          ('I2', 'C1', '2026-02-02', '2026-03-20', 'partial', 50, 40),
          ('I3', 'C3', '2026-03-03', '2026-03-01', 'paid', 10, 0),
          ('I4', 'C2', '2026-03-04', '2026-03-01', 'cancelled', 10, 10),
          ('I5', 'C1', '2026-03-05', '2026-03-15', 'unpaid', 1, 1))
          o(n, cu, d, du, st, t, r) JOIN customers c ON c.code = o.cu;
      INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, payment_method, amount)
        SELECT 'PAY1', 'App\Models\Invoice', id, '2026-03-03', 'cash', 25 FROM invoices WHERE invoice_number = 'I1';
      INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, payment_method, amount)
        SELECT 'PAY2', 'App\Models\Invoice', id, '2026-02-03', 'cash', 1000 FROM invoices WHERE invoice_number = 'I1';
      INSERT INTO cashflows (transaction_number, type, category, transaction_date, amount) VALUES
        ('CF1', 'income', 'other', '2026-03-04', 10), ('CF2', 'expense', 'other', '2026-03-04', 4);
      INSERT INTO activity_logs (module, action, description, created_at)
        SELECT 'm' || g, 'a', NULL, '2026-03-01 00:00+07'::timestamptz + g * interval '1 hour'
        FROM generate_series(1, 11) g;
      INSERT INTO activity_logs (module, action, created_at) VALUES (NULL, NULL, '2026-03-01 11:00+07');
      INSERT INTO employees (employee_number, name, is_active) VALUES
        ('E1', 'Ani', true), ('E2', 'Budi', true), ('E3', 'Cici', false), ('E4', 'Dedi', true);
      UPDATE employees SET deleted_at = now() WHERE employee_number = 'E4';
      INSERT INTO attendances (employee_id, attendance_date, status)
        SELECT e.id, '2026-03-15', a.st FROM (VALUES ('E1', 'late'), ('E2', 'absent'), ('E3', 'present'))
          a(n, st) JOIN employees e ON e.employee_number = a.n;
      INSERT INTO attendances (employee_id, attendance_date, status)
        SELECT id, '2026-03-14', 'present' FROM employees WHERE employee_number = 'E2';
      INSERT INTO leaves (employee_id, leave_type, start_date, end_date, status)
        SELECT id, 'annual', '2026-03-20', '2026-03-21', s FROM employees, (VALUES ('pending'), ('approved')) v(s)
        WHERE employee_number = 'E1';
      INSERT INTO sales_visits (sales_id, visit_date, status)
        SELECT e.id, v.d::date, v.st FROM (VALUES ('E1', '2026-03-15', 'completed'),
          ('E1', '2026-03-15', 'planned'), ('E1', '2026-03-15', 'cancelled'),
          ('E2', '2026-03-15', 'in_progress'), ('E2', '2026-03-14', 'completed'))
          v(n, d, st) JOIN employees e ON e.employee_number = v.n;
      INSERT INTO sales_visits (sales_id, visit_date, status) VALUES (NULL, '2026-03-15', 'completed');
      INSERT INTO sales_activities (activity_type, result) VALUES ('call', NULL), ('call', ''), ('call', 'ok');
    )");
  }

  // Kept so that a test can open further pools on the same database: to hold a lock from outside
  // the service's pool, or to add connection options.
  std::string url_;
  std::shared_ptr<database::Pool> pool_;
  // The same object the service reads through. Setting its fail set or its hook changes what the
  // next request meets, without building a new service.
  std::shared_ptr<Faulty> store_;
  std::shared_ptr<DashboardService> svc_;
  // Null until WithRedisCache has run; only tests that call it may look at its keys and its count.
  std::shared_ptr<PrefixedCache> cache_;
  // Errors go to a sink in memory, which keeps the expected failures out of the test output. A
  // test that wants to read the lines makes a sink of its own, as SummaryAndAnalytics does.
  logger::Logger log_{logger::Level::Error, std::make_shared<logger::MemorySink>()};
  int64_t w1_ = 0, w2_ = 0, s1_ = 0;
};

// Comparing the serialized text also compares the kind of value: a decimal kept as a string shows
// its quotes, so "157" in quotes does not pass for the number 157, and null does not pass for an
// empty text.
std::string S(const json::value& v) { return json::serialize(v); }

// The indexes laid for the dashboards' statements.
constexpr const char* kDashboardIndexes[] = {
    "sales_orders_date_cover_idx", "sales_orders_open_created_idx",
    "sales_order_items_order_cover_idx", "invoices_open_due_idx", "invoices_date_cover_idx",
    "payments_date_amount_idx", "sales_visits_date_idx", "customers_live_created_idx",
};

// One request over the seeded rows, with each figure worked out by hand. The month's sales are SO1
// 100 + SO2 50 + SO5 7 = 157: SO5 on 31 March is in, SO6 on 1 April is out, and SO3 is cancelled.
// A change to Seed has to be followed through these numbers.
TEST_F(DashboardDB, FiguresOfTheFixture) {
  const json::value k = KPIs();
  // Month bounds and cancelled orders; open receivables and payables.
  EXPECT_EQ(S(k.at("month_sales")), "\"157\"");
  // PO1 200 + PO5 5. The draft PO5 counts, the cancelled PO2 with its 40 does not.
  EXPECT_EQ(S(k.at("month_purchase")), "\"205\"");
  // What is left on the open invoices: I1 60 + I2 40 + I5 1. I4 still has 10 remaining but is
  // cancelled, and I3 is paid.
  EXPECT_EQ(S(k.at("receivables")), "\"101\"");
  // PO1 80 + PO4 20. The 10 left on PO3, which has only been sent, is not part of it, although PO3
  // does appear among the open purchase orders of the charts.
  EXPECT_EQ(S(k.at("payables")), "\"100\"");
  // Low stock unscoped: P1 and P5 at or below the minimum, P2 without a stock row.
  EXPECT_EQ(k.at("low_stock_count").as_int64(), 3);
  EXPECT_EQ(S(k.at("stores")), R"({"total":2,"active":1})");
  // The ten latest log rows, newest first, nulls as empty texts.
  const json::array& logs = k.at("recent_activity").as_array();
  // Twelve rows are seeded: m1 to m11, an hour apart from 01:00 to 11:00, and one without a
  // module, also at 11:00. Ten fit: the one without a module, then m11 down to m3, so m2 and m1
  // fall away.
  ASSERT_EQ(logs.size(), 10u);
  // Same time as m11: the higher id first.
  EXPECT_EQ(S(logs[0].at("module")), "\"\"");
  EXPECT_EQ(S(logs[1].at("module")), "\"m11\"");
  // Only the module turns into an empty text. A missing description and a missing user stay null,
  // so a reader of the JSON has to expect both forms.
  EXPECT_TRUE(logs[1].at("description").is_null());
  EXPECT_TRUE(logs[1].at("user_id").is_null());
  EXPECT_EQ(S(logs[9].at("module")), "\"m3\"");
  // Twelve months from April 2025, no upper bound.
  EXPECT_EQ(S(k.at("sales_chart")),
            R"([{"month":"2026-02","total":"70","orders":1},{"month":"2026-03","total":"157","orders":3},)"
            R"({"month":"2026-04","total":"1000","orders":1},{"month":"2027-01","total":"5","orders":1}])");
  // Today's revenue is SO2 alone. The pending orders are SO1, SO2 and SO7, the last one dated
  // 2027, so no date bounds that count. One invoice is overdue: I1, due on 10 March. I5 is due
  // today and not yet late, while I3 and I4 are past their date but paid and cancelled.
  EXPECT_EQ(S(k.at("sales")),
            R"({"todayRevenue":"50","monthRevenue":"157","monthRevenueChange":null,"pendingOrders":3,)"
            R"("totalReceivable":"101","overdueCount":1})");
  // Negative quantities count as 0 and empty products drop; P1 300 + P3 100.
  EXPECT_EQ(S(k.at("inventory")), R"({"lowStockCount":3,"stockValue":"400","totalProducts":2})");
  EXPECT_EQ(S(k.at("purchasing")), R"({"activePOs":3,"supplierDebt":"100"})");
  // 25 paid in + 10 income - 4 expense - 120 paid on purchases.
  EXPECT_EQ(S(k.at("finance")), R"({"netCashflow":"-89","receivables":"101","payables":"100"})");
  // The two employees are Ani and Budi: E3 is inactive and E4 is deleted. Of the two leaves seeded
  // for Ani one is pending and the other approved.
  EXPECT_EQ(S(k.at("hr")), R"({"employeesCount":2,"presentToday":1,"pendingLeaves":1})");
  // February had C4, March C2 and C3.
  EXPECT_EQ(S(k.at("noo")), R"({"monthCount":2,"change":100})");
  // C1 and C3 invoiced in March (paid counts, cancelled does not).
  EXPECT_EQ(S(k.at("ao").at("activeAO")), "2");
  // C1 to C4. Two of them, C2 and C3, are new this month, which leaves C1 and C4 as the 2 existing
  // ones. The share below is active over total: 2 of 4 gives 50.
  EXPECT_EQ(S(k.at("ao").at("totalCustomers")), "4");
  EXPECT_EQ(S(k.at("ao").at("existingCustomers")), "2");
  EXPECT_EQ(S(k.at("ao").at("noo")), "2");
  EXPECT_DOUBLE_EQ(k.at("ao").at("aoPct").to_number<double>(), 50.0);
  // Every visit dated today counts, the cancelled and the unassigned one too: three of Ani's, one
  // of Budi's and one without a sales person. Completed are one of Ani's and the unassigned one.
  // Pending activities are those whose result is null or empty, so 2 of the 3 calls.
  EXPECT_EQ(S(k.at("ao").at("visitsToday")), "5");
  EXPECT_EQ(S(k.at("ao").at("visitsCompleted")), "2");
  EXPECT_EQ(S(k.at("ao").at("activitiesPending")), "2");
  const json::array& noo = k.at("recent_noo").as_array();
  // The seeded walk-in customer is the newest; the deleted one is left out.
  ASSERT_EQ(noo.size(), 5u);
  // The order is newest first, so C3 of 10 March stands before C2 of 1 March. C2 was seeded
  // without a city and reads as an empty text, not as null.
  EXPECT_EQ(S(noo[1].at("code")), "\"C3\"");
  EXPECT_EQ(S(noo[2].at("city")), "\"\"");
  // Visits per sales person, most first; a visit without one reads "AO #0".
  const json::array& perf = k.at("ao_performance").as_array();
  ASSERT_EQ(perf.size(), 3u);
  // Ani has a completed, a planned and a cancelled visit today. The cancelled one is in the 3 but
  // in neither of the two columns after it, so completed and pending need not add up to the total.
  EXPECT_EQ(S(perf[0].at("sales_name")), "\"Ani\"");
  EXPECT_EQ(S(perf[0].at("visitsToday")), "3");
  EXPECT_EQ(S(perf[0].at("completed")), "1");
  EXPECT_EQ(S(perf[0].at("pending")), "1");
  EXPECT_EQ(S(perf[1].at("sales_name")), "\"AO #0\"");
}

// Shows how far a scope reaches, and what the limit of twelve groups does when orders are dated
// ahead of today.
TEST_F(DashboardDB, ScopedLowStockAndTheChartCut) {
  // Only low stock follows the scope: P1 and P5 in W1, P2 has no row there.
  const json::value k = KPIs(std::vector<int64_t>{s1_});
  // S1 stands for W1, where P1 has 3 against a minimum of 5 and P5 has -2 against 0. The count
  // appears in two places of the record, and both have to follow the scope; the sales still add up
  // to 157 as without one.
  EXPECT_EQ(k.at("low_stock_count").as_int64(), 2);
  EXPECT_EQ(k.at("inventory").at("lowStockCount").as_int64(), 2);
  EXPECT_EQ(S(k.at("month_sales")), "\"157\"");
  // A scope without warehouses counts none.
  EXPECT_EQ(KPIs(std::vector<int64_t>{}).at("low_stock_count").as_int64(), 0);
  // Twelve groups at most: with every month from April 2025 filled the future ones fall away.
  Exec(R"(INSERT INTO sales_orders (so_number, customer_id, order_date, status, total_amount)
          SELECT 'M' || g, c.id, ('2025-04-10'::date + g * interval '1 month')::date, 'delivered', 1
          FROM generate_series(0, 9) g, customers c WHERE c.code = 'C1')");
  // The new orders fill April 2025 to January 2026, ten months. With February and March 2026 from
  // the fixture that makes twelve groups, and since the oldest come first the cut drops April 2026
  // and January 2027.
  const json::value k2 = KPIs();
  const json::array& chart = k2.at("sales_chart").as_array();
  ASSERT_EQ(chart.size(), 12u);
  EXPECT_EQ(S(chart[0].at("month")), "\"2025-04\"");
  EXPECT_EQ(S(chart[11].at("month")), "\"2026-03\"");
}

TEST_F(DashboardDB, NewCustomersChangeAndEmptyLists) {
  // The invoices go first because some of them point at customers that are deleted next. C1 stays
  // for the moment, since all the seeded orders are its own. The new customers are placed as 4 in
  // November, 2 in December and 3 in May.
  Exec("DELETE FROM invoices; DELETE FROM customers WHERE code <> 'C1';"
       "INSERT INTO customers (code, name, created_at) SELECT 'J' || g, 'J', '2025-11-10 10:00+07' "
       "FROM generate_series(1, 4) g;"
       "INSERT INTO customers (code, name, created_at) SELECT 'K' || g, 'K', '2025-12-10 10:00+07' "
       "FROM generate_series(1, 2) g;"
       "INSERT INTO customers (code, name, created_at) SELECT 'L' || g, 'L', '2026-05-10 10:00+07' "
       "FROM generate_series(1, 3) g;");
  // The expected text holds the count and its change against the month before. December: 2 after 4
  // is (2 - 4) / 4, so -50. May: 3 after none cannot be divided, and the answer is 100. August:
  // none after none gives null.
  struct Case {
    const char* now;
    const char* noo;
  } cases[] = {
      {"2025-12-20", R"({"monthCount":2,"change":-50})"},
      {"2026-05-20", R"({"monthCount":3,"change":100})"},
      {"2026-08-20", R"({"monthCount":0,"change":null})"},
  };
  for (const Case& c : cases) {
    // A service per case, because the clock is given at construction. The store and its rows stay
    // the same, so the day is the only thing that differs between the cases.
    svc_ = std::make_shared<DashboardService>(store_, Clock(c.now));
    const json::value k = KPIs();
    EXPECT_EQ(S(k.at("noo")), c.noo) << c.now;
    if (std::string(c.now).starts_with("2026-08")) {
      // No visits that day: zero counts and no performance rows.
      EXPECT_TRUE(k.at("ao_performance").is_null());
      EXPECT_EQ(k.at("ao").at("visitsToday").as_int64(), 0);
    }
  }
  // Without any customer the share is 0, never null.
  Exec("DELETE FROM sales_orders; DELETE FROM customers;");
  // The orders were deleted before the customers they belong to. With no customers the share has
  // nothing to divide by and has to come out as 0, while the empty list of recent customers is
  // written as null, not as an empty array.
  const json::value k = KPIs();
  EXPECT_EQ(S(k.at("ao").at("aoPct")), "0");
  EXPECT_TRUE(k.at("recent_noo").is_null());
}

// The count of kept records is never reset here, so the zeros add up: the failed request and the
// two with fallbacks wrote nothing, and the single write at the end belongs to the request in
// which every read succeeded.
TEST_F(DashboardDB, FailedReadsFallBackOrFail) {
  WithRedisCache();
  // A main figure failing fails the request and keeps nothing.
  store_->fail = {"month_purchase"};
  EXPECT_THROW(KPIs(), std::runtime_error);
  EXPECT_EQ(cache_->sets.load(), 0);
  // The stock summary: the balance-sheet inventory (negatives included), no product count.
  // The net cash flow: the month's sales minus its purchases.
  store_->fail = {"stock_summary", "net_cashflow"};
  json::value k = KPIs();
  // The fallback takes the negative row as it is: 3 x 100 + 10 x 10 - 2 x 50 = 300, where the
  // summary proper gives 400. The low-stock count comes from another read and stays at 3.
  EXPECT_EQ(S(k.at("inventory")), R"({"lowStockCount":3,"stockValue":"300","totalProducts":null})");
  // The month's sales of 157 less its purchases of 205. The proper figure, from money actually
  // moved, is -89.
  EXPECT_EQ(S(k.at("finance").at("netCashflow")), "\"-48\"");
  // A record with a figure unknown for a failed read is answered but not kept.
  EXPECT_EQ(cache_->sets.load(), 0);
  store_->fail = {"employees"};
  k = KPIs();
  // Only the figure whose read failed is null; its neighbours in the same group keep their values.
  // That one null is enough to keep the record out of the cache.
  EXPECT_EQ(S(k.at("hr")), R"({"employeesCount":null,"presentToday":1,"pendingLeaves":1})");
  EXPECT_EQ(cache_->sets.load(), 0);
  // Once every read succeeds the record is kept.
  store_->fail = {};
  KPIs();
  EXPECT_EQ(cache_->sets.load(), 1);
}

// The summary report is the record itself; the analytics a few of its
// figures under the screen's keys, with the customers not deleted: null, and
// logged, while they cannot be counted, and such a record is not kept.
TEST_F(DashboardDB, SummaryAndAnalytics) {
  // The summary reports read the figures through the dashboard service.
  const SummaryHandler h(std::make_shared<SummaryService>(
      std::make_shared<SummaryRepository>(pool_), store_, svc_->loc(),
      SummaryPorts{[svc = svc_](const std::optional<std::vector<int64_t>>& scope,
                                const logger::Logger& log,
                                KPIGaps& gaps) { return svc->KPIs(scope, log, gaps); },
                   nullptr}));
  // Collects what the handler logs through the request's own logger, apart from log_, so the
  // number of lines further down speaks only of the handler's calls.
  auto sink = std::make_shared<logger::MemorySink>();
  using Method = void (SummaryHandler::*)(httpserver::Request&, httpserver::Response&) const;
  // Runs one handler method on a bare GET request and returns the "data" part of its body. A
  // response whose status was not set counts as 200; for another status the body is printed with
  // the failure.
  const auto call = [&](Method m) {
    httpserver::Request req;
    req.method = "GET";
    req.SetLogger(std::make_shared<const logger::Logger>(logger::Level::Error, sink));
    httpserver::Response res;
    (h.*m)(req, res);
    EXPECT_EQ(res.status == 0 ? 200 : res.status, 200) << res.body;
    return json::parse(res.body).at("data");
  };
  EXPECT_EQ(call(&SummaryHandler::SummaryReport), KPIs());

  // The handler's closure holds a copy of the pointer to this same service, so a cache attached
  // now serves the handler as well. The comparison before this line ran without one.
  WithRedisCache();
  store_->fail = {"customer_counts"};
  json::value a = call(&SummaryHandler::GetAnalytics);
  // The failed count gives null, not 0, and the rest of the answer still arrives with status 200.
  // The sink must hold exactly one line afterwards, which also shows that the earlier summary call
  // logged no error.
  EXPECT_TRUE(a.at("kpis").at("customers").is_null());
  EXPECT_EQ(cache_->sets.load(), 0);
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_NE(sink->Lines()[0].find("customer_counts"), std::string::npos);

  store_->fail.clear();
  a = call(&SummaryHandler::GetAnalytics);
  EXPECT_EQ(cache_->sets.load(), 1);
  // C1 to C4: the deleted customer is not counted.
  EXPECT_EQ(S(a.at("kpis")), R"({"customers":4,"lowStock":3,"orders":3,"revenue":"157"})");
  // This request finds the record that the handler's call has just kept, so both sides come from
  // one computation. The two series over time are the same list under two keys.
  EXPECT_EQ(a.at("ordersOverTime"), KPIs().at("sales_chart"));
  EXPECT_EQ(a.at("orderValueOverTime"), a.at("ordersOverTime"));
  EXPECT_EQ(S(a.at("topProducts")), "[]");
  EXPECT_EQ(S(a.at("topCustomers")), "[]");
  // Joining the keys pins the whole set and its order at once: a key added, lost or renamed
  // changes the text, where checks of single keys would miss an addition.
  std::string keys;
  for (const auto& kv : a.as_object()) keys += std::string(kv.key()) + " ";
  EXPECT_EQ(keys, "kpis orderValueOverTime ordersOverTime topCustomers topProducts ");
}

// The sales figures kept per day as orders are written against the orders
// read directly, after each write of a sequence: creation on both sides of a
// day's and a month's midnight, cancel, status moves, amounts, dates moved
// across a month's edge, deletes, many rows at once and a truncation.
TEST_F(DashboardDB, KeptSalesFiguresFollowEveryWrite) {
  // Reads the orders themselves and writes one line per figure. The ranges have to stand in the
  // same order as the lines of the other closure: March, February, the 15th, April. Amounts pass
  // through Decimal on both sides, so a difference in trailing zeros is not taken for a difference
  // in value.
  const auto direct = [&] {
    std::string out;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"2026-03-01", "2026-04-01"}, {"2026-02-01", "2026-03-01"}, {"2026-03-15", "2026-03-16"},
             {"2026-04-01", "2026-05-01"}}) {
      out += from + " " + Decimal::Parse(pool_->QueryRow(
                              "SELECT COALESCE(sum(total_amount), 0)::text FROM sales_orders "
                              "WHERE order_date >= $1::date AND order_date < $2::date "
                              "AND status <> 'cancelled'", from, to).String(0)).String() + "\n";
    }
    // No date range here: an open order counts whatever its date. The list of states is the same
    // one the statement for the active orders uses.
    out += "pending " + std::to_string(pool_->QueryRow(
        "SELECT count(*) FROM sales_orders WHERE status IN "
        "('draft', 'pending_approval', 'confirmed', 'picking', 'shipped')").Int64(0)) + "\n";
    // Starts in April 2025 without an upper end and stops after twelve groups, as the chart does,
    // so orders dated ahead appear while there is room.
    const database::Result r = pool_->Query(
        "SELECT to_char(order_date, 'YYYY-MM'), sum(total_amount), count(*) FROM sales_orders "
        "WHERE order_date >= '2025-04-01' AND status <> 'cancelled' GROUP BY 1 ORDER BY 1 LIMIT 12");
    for (int i = 0; i < r.Rows(); ++i) {
      out += r.String(i, 0) + " " + Decimal::Parse(r.String(i, 1)).String() + " " + r.String(i, 2) + "\n";
    }
    return out;
  };
  // The same lines as above, asked through the repository. The third line comes from TodaySales
  // and the others from MonthSales, which is why the day stands apart from the loop.
  const auto kept = [&] {
    std::string out;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"2026-03-01", "2026-04-01"}, {"2026-02-01", "2026-03-01"}}) {
      out += from + " " + store_->MonthSales(from, to).String() + "\n";
    }
    out += "2026-03-15 " + store_->TodaySales("2026-03-15").String() + "\n";
    out += "2026-04-01 " + store_->MonthSales("2026-04-01", "2026-05-01").String() + "\n";
    out += "pending " + std::to_string(store_->PendingOrdersCount()) + "\n";
    for (const SalesChartPoint& p : store_->SalesChart("2025-04-01", 12)) {
      out += p.month + " " + p.total.String() + " " + std::to_string(p.orders) + "\n";
    }
    return out;
  };
  // Compares before the first step. If the two already differ on the seeded rows, a later
  // difference would say nothing about the step that shows it, so the test stops here.
  ASSERT_EQ(kept(), direct());
  struct Step {
    const char* name;
    const char* sql;
  };
  // The steps build on one another. In the first, 7 dates and 6 states are picked by remainder; as
  // 7 and 6 share no factor, 42 orders in a row meet every pair and 60 are written. The 1 added to
  // each remainder is there because PostgreSQL arrays start at 1.
  const Step steps[] = {
      {"orders on both sides of midnight and of the month's edge",
       "INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, total_amount) "
       "SELECT 'KS' || g, (SELECT min(id) FROM customers), (ARRAY[DATE '2026-03-14', DATE '2026-03-15', "
       "DATE '2026-03-16', DATE '2026-02-28', DATE '2026-03-01', DATE '2026-03-31', DATE '2026-04-01'])[g % 7 + 1], "
       "(ARRAY['draft', 'confirmed', 'paid', 'cancelled', 'shipped', 'delivered'])[g % 6 + 1], "
       "CASE WHEN g % 4 = 0 THEN 'pos' ELSE 'regular' END, g * 1.25 FROM generate_series(1, 60) g"},
      {"cancel", "UPDATE sales_orders SET status = 'cancelled' WHERE so_number IN ('KS1', 'KS2', 'SO1')"},
      {"a cancelled order restored", "UPDATE sales_orders SET status = 'confirmed' WHERE so_number = 'KS4'"},
      {"status moves", "UPDATE sales_orders SET status = 'delivered' WHERE status = 'shipped'"},
      {"payment", "UPDATE sales_orders SET status = 'paid', paid_amount = total_amount WHERE status = 'delivered'"},
      {"return lowers a total", "UPDATE sales_orders SET total_amount = total_amount - 0.25 WHERE so_number IN ('KS5', 'KS12')"},
      {"dates across the month's edge", "UPDATE sales_orders SET order_date = CASE order_date "
       "WHEN DATE '2026-03-31' THEN DATE '2026-04-01' WHEN DATE '2026-04-01' THEN DATE '2026-03-31' "
       "ELSE order_date END"},
      {"a write that moves no figure", "UPDATE sales_orders SET notes = 'x'"},
      {"deletes", "DELETE FROM sales_orders WHERE so_number IN ('KS7', 'KS8', 'SO2')"},
      {"every order at once", "UPDATE sales_orders SET total_amount = total_amount + 1, order_date = order_date + 1"},
      {"a whole month cancelled", "UPDATE sales_orders SET status = 'cancelled' WHERE order_date < '2026-03-01'"},
      {"truncation", "TRUNCATE sales_orders CASCADE"},
      {"orders again", "INSERT INTO sales_orders (so_number, customer_id, order_date, status, total_amount) "
                       "VALUES ('KT1', (SELECT min(id) FROM customers), '2026-03-15', 'draft', 3)"},
  };
  // The trace names the step in a failure message. A difference does not end the loop, so the
  // output also shows whether later steps carry it on or a later write hides it.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Exec(s.sql);
    EXPECT_EQ(kept(), direct());
  }
}

// The cash kept per day as payments, purchase orders and cash-flow rows are
// written against those rows read directly: the month's net cash flow and the
// twelve months of the chart, after each write of a sequence.
TEST_F(DashboardDB, KeptCashFiguresFollowEveryWrite) {
  // The net figure is payments plus cash-flow income less cash-flow expense less what was paid on
  // purchase orders. For March that is 25 + 10 - 4 - 120 = -89, for February 1000 - 10 = 990.
  // Ranges include their first day and exclude the last, so an order of 1 April is not in March.
  const auto direct = [&] {
    std::string out;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"2026-03-01", "2026-04-01"}, {"2026-02-01", "2026-03-01"}}) {
      out += from + " " + Decimal::Parse(pool_->QueryRow(
          "SELECT ((SELECT COALESCE(sum(amount), 0) FROM payments "
          " WHERE payment_date >= $1::date AND payment_date < $2::date) "
          "+ (SELECT COALESCE(sum(CASE WHEN type = 'income' THEN amount ELSE -amount END), 0) "
          " FROM cashflows WHERE transaction_date >= $1::date AND transaction_date < $2::date) "
          "- (SELECT COALESCE(sum(paid_amount), 0) FROM purchase_orders "
          " WHERE paid_amount > 0 AND order_date >= $1::date AND order_date < $2::date))::text",
          from, to).String(0)).String() + "\n";
    }
    // One row per month that has any money, with the three sources laid over one another. Payments
    // are marked as income and purchase payments as expense; a cash-flow row brings its own type,
    // and anything that is not income counts as expense.
    const database::Result r = pool_->Query(
        "SELECT to_char(d, 'YYYY-MM'), "
        "COALESCE(sum(amount) FILTER (WHERE kind = 'income'), 0)::float8, "
        "COALESCE(sum(amount) FILTER (WHERE kind <> 'income'), 0)::float8 FROM ("
        "SELECT payment_date AS d, amount, 'income' AS kind FROM payments "
        " WHERE payment_date >= '2025-04-01' AND payment_date < '2026-04-01' "
        "UNION ALL SELECT order_date, paid_amount, 'expense' FROM purchase_orders "
        " WHERE paid_amount > 0 AND order_date >= '2025-04-01' AND order_date < '2026-04-01' "
        "UNION ALL SELECT transaction_date, amount, type FROM cashflows "
        " WHERE transaction_date >= '2025-04-01' AND transaction_date < '2026-04-01') u "
        "GROUP BY 1 ORDER BY 1");
    std::map<std::string, std::string> months;
    for (int i = 0; i < r.Rows(); ++i) months[r.String(i, 0)] = r.String(i, 1) + "/" + r.String(i, 2);
    // Walks the twelve months of the window and writes 0/0 for those the statement returned no row
    // for. The repository fills its months with zeros as well, so without this the texts would
    // differ in every empty month. The label is the first seven characters of the date: 2025-04-01
    // gives 2025-04.
    for (int m = 0; m < 12; ++m) {
      const std::string label = timeutil::BusinessClock::FormatDate(
          date::year_month_day{date::year{2025} / date::month{4} / 1} + date::months{m}).substr(0, 7);
      const auto it = months.find(label);
      out += label + " " + (it == months.end() ? "0/0" : it->second) + "\n";
    }
    return out;
  };
  const auto kept = [&] {
    std::string out;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"2026-03-01", "2026-04-01"}, {"2026-02-01", "2026-03-01"}}) {
      out += from + " " + store_->MonthNetCashflow(from, to).String() + "\n";
    }
    // The four arguments are the start of the cash-flow window, the month's first day, the next
    // month's first day and today. The next month's first day also closes the window, so the
    // twelve months run from April 2025 to March 2026.
    const reports::ChartsExtras x =
        store_->ChartsExtras("2025-04-01", "2026-03-01", "2026-04-01", "2026-03-15");
    // Slot m of both arrays belongs to the month m after the window's start: slot 0 is April 2025
    // and slot 11 is March 2026. The label is rebuilt here because the arrays carry no names.
    for (int m = 0; m < 12; ++m) {
      const std::string label = timeutil::BusinessClock::FormatDate(
          date::year_month_day{date::year{2025} / date::month{4} / 1} + date::months{m}).substr(0, 7);
      out += label + " " + json::serialize(json::value(x.CashflowIncome[m])) + "/" +
             json::serialize(json::value(x.CashflowExpense[m])) + "\n";
    }
    return out;
  };
  // The direct floats as the database prints them, the kept ones as JSON
  // prints them: compared through one form.
  const auto norm = [](std::string s) {
    // Lines without a slash are the net figures and pass unchanged. For the others, the numbers
    // before and after the slash are read and printed again with six decimals, so 1000 and 1E3
    // both end as 1000.000000.
    std::string out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) {
      const auto sp = line.find(' ');
      const auto sl = line.find('/');
      if (sl == std::string::npos) {
        out += line + "\n";
        continue;
      }
      out += line.substr(0, sp) + " " + std::to_string(std::stod(line.substr(sp + 1, sl - sp - 1))) +
             "/" + std::to_string(std::stod(line.substr(sl + 1))) + "\n";
    }
    return out;
  };
  ASSERT_EQ(norm(kept()), norm(direct()));
  // Spliced into the step as text, since a script takes no parameters. The payments written there
  // all belong to this invoice; the cash figures depend on their date and amount.
  const std::string inv = "(SELECT id FROM invoices WHERE invoice_number = 'I1')";
  struct Step {
    const char* name;
    std::string sql;
  };
  // The payment dates include 1 April 2025, the first day inside the chart's window, and 1 April
  // 2026, the first day after it. The cash-flow rows run from 28 February back to 20 January.
  // Moving PO4 to 31 March while its paid amount rises from 10 to 11 takes 10 out of February and
  // puts 11 into March in one write.
  const Step steps[] = {
      {"payments on both sides of the month's edge",
       "INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, payment_method, amount) "
       "SELECT 'KP' || g, 'App\\Models\\Invoice', " + inv + ", (ARRAY[DATE '2026-02-28', DATE '2026-03-01', "
       "DATE '2026-03-31', DATE '2026-04-01', DATE '2025-04-01'])[g % 5 + 1], 'cash', g * 2.5 "
       "FROM generate_series(1, 30) g"},
      {"a payment's amount and date", "UPDATE payments SET amount = amount + 0.75, payment_date = DATE '2026-03-02' "
                                       "WHERE payment_number IN ('KP1', 'KP2')"},
      {"a payment that moves no figure", "UPDATE payments SET notes = 'x'"},
      {"a payment deleted", "DELETE FROM payments WHERE payment_number IN ('KP3', 'PAY1')"},
      {"purchase orders paid, unpaid and dated",
       "UPDATE purchase_orders SET paid_amount = CASE po_number WHEN 'PO3' THEN 10 WHEN 'PO1' THEN 0 "
       "ELSE paid_amount + 1 END, order_date = CASE po_number WHEN 'PO4' THEN DATE '2026-03-31' ELSE order_date END"},
      {"a purchase order deleted", "DELETE FROM purchase_orders WHERE po_number = 'PO5'"},
      {"cash-flow rows in and out, a type changed",
       "INSERT INTO cashflows (transaction_number, type, category, transaction_date, amount) "
       "SELECT 'KCF' || g, (ARRAY['income', 'expense'])[g % 2 + 1], 'other', DATE '2026-03-01' - g, g "
       "FROM generate_series(1, 40) g; UPDATE cashflows SET type = 'expense' WHERE transaction_number = 'CF1'"},
      {"cash-flow rows deleted", "DELETE FROM cashflows WHERE transaction_number LIKE 'KCF1%'"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Exec(s.sql);
    // Both sides are brought to one form first. The steps add up, so a kept amount that one write
    // leaves behind goes on showing in the comparisons after it until something removes it.
    EXPECT_EQ(norm(kept()), norm(direct()));
  }
}

TEST_F(DashboardDB, CachePerScope) {
  WithRedisCache();
  const json::value first = KPIs();
  const json::value scoped = KPIs(std::vector<int64_t>{2, 5});
  // Without a scope the key has no suffix; with one, the store ids stand in brackets, parted by a
  // space. The names are free of the test's prefix because Get notes them before adding it.
  EXPECT_EQ(cache_->keys, (std::set<std::string>{"dashboard:kpis", "dashboard:kpis:scope:[2 5]"}));
  EXPECT_EQ(store_->computations.load(), 2);
  // Within the lifetime the same record, after the data changed, without a read.
  Exec("UPDATE sales_orders SET total_amount = total_amount + 1");
  // Every order has just grown by 1, so equal text can only come from the kept record. The counter
  // below confirms it: still 2 computations after four requests.
  EXPECT_EQ(S(KPIs()), S(first));
  EXPECT_EQ(S(KPIs(std::vector<int64_t>{2, 5})), S(scoped));
  EXPECT_EQ(store_->computations.load(), 2);
  // Text that does not decode is recomputed.
  cache_->Raw("dashboard:kpis", "{not json");
  // The unreadable text is treated as a miss. The new record shows the change made earlier: SO1,
  // SO2 and SO5 are 1 higher each, so 157 becomes 160.
  EXPECT_EQ(S(KPIs().at("month_sales")), "\"160\"");
  EXPECT_EQ(store_->computations.load(), 3);
}

// Two requests that miss together both compute, each answers its own whole
// record, and the one kept is the last written, whole: no request waits for
// another's computation and none fails.
TEST_F(DashboardDB, TwoMissesBothComputeAndTheLastWholeRecordIsKept) {
  WithRedisCache();
  // Two signals in opposite directions: the first tells the test that the early request has
  // reached its computation, the second lets that request go on. Without them the order of the two
  // requests would depend on the scheduler.
  std::promise<void> first_started, release;
  std::shared_future<void> released = release.get_future().share();
  // Only computation number 1 stops here; the second request gets number 2 and runs through. The
  // wait is limited to ten seconds, so a release that never comes cannot hold the thread for good.
  store_->on_compute = [&](int n) {
    if (n != 1) return;
    first_started.set_value();
    released.wait_for(10s);
  };
  std::string first, failure;
  // An exception that leaves a thread's function ends the whole process, so its text is kept and
  // checked after the join. Both strings are written by this thread and read by the test only once
  // it has been joined.
  std::thread early([&] {
    try {
      first = S(KPIs());
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  ASSERT_EQ(first_started.get_future().wait_for(10s), std::future_status::ready);
  // The first is stopped inside its computation: the second misses as well,
  // computes and keeps its record; then the data change and the first goes on.
  const std::string second = S(KPIs());
  // The early request is held before its read of the month's sales, so it will see this change:
  // 157 + 1 = 158. The second has finished already and keeps 157.
  Exec("UPDATE sales_orders SET total_amount = total_amount + 1 WHERE so_number = 'SO1'");
  release.set_value();
  early.join();
  ASSERT_EQ(failure, "");
  EXPECT_EQ(store_->computations.load(), 2);
  EXPECT_EQ(cache_->sets.load(), 2);
  const json::value a = json::parse(first), b = json::parse(second);
  EXPECT_EQ(S(a.at("month_sales")), "\"158\"");
  EXPECT_EQ(S(b.at("month_sales")), "\"157\"");
  // Within one record the month's revenue and the month's sales have to agree. A record put
  // together from both states of the data would show 157 in one place and 158 in the other.
  for (const json::value* k : {&a, &b}) {
    EXPECT_EQ(S(k->at("sales").at("monthRevenue")), S(k->at("month_sales")));
  }
  // The next request reads the first's record, written last, without computing.
  EXPECT_EQ(S(KPIs()), first);
  EXPECT_EQ(store_->computations.load(), 2);
}

// The two answers are equal because no row changed between them, so the text alone could not tell
// a kept record from a fresh one. The count of 2 does.
TEST_F(DashboardDB, WithoutCacheEveryRequestComputes) {
  const std::string a = S(KPIs());
  EXPECT_EQ(S(KPIs()), a);
  EXPECT_EQ(store_->computations.load(), 2);
}

// Adds order lines and a category to the base fixture, for the lists by product and by category
// and for the stock lists.
class ChartsDB : public DashboardDB {
 protected:
  // The base may have skipped the test, which ended only its own function; going on would use a
  // pool that was never made. Of the lines added here, SO1's two are both for products named
  // "Satu", with 5 units and 100 between them, SO3's large one is cancelled, and SO4's falls in
  // February.
  void SetUp() override {
    DashboardDB::SetUp();
    if (IsSkipped()) return;
    // Two products named "Satu" without category, one with; a cancelled order's line.
    Exec(R"(
      INSERT INTO categories (name) VALUES ('Minuman');
      UPDATE products SET category_id = (SELECT id FROM categories) WHERE code = 'P3';
      INSERT INTO products (code, name, purchase_price) VALUES ('P6', 'Satu', 1);
      INSERT INTO sales_order_items (sales_order_id, product_id, quantity, subtotal)
        SELECT so.id, p.id, q.qty, q.sub FROM (VALUES ('SO1', 'P1', 2, 60), ('SO1', 'P6', 3, 40),
          ('SO2', 'P3', 1, 10), ('SO3', 'P3', 100, 1000), ('SO4', 'P3', 7, 70))
          q(so, p, qty, sub) JOIN sales_orders so ON so.so_number = q.so JOIN products p ON p.code = q.p;
    )");
  }
  // Unscoped, and taken through the JSON text as KPIs is. Doubles come out in exponent form, so 35
  // reads 3.5E1 in the expected texts.
  json::value Charts() {
    return json::parse(json::serialize(svc_->Charts(std::nullopt, log_)));
  }
  // N products of every kind over a third warehouse: inactive, deleted, with
  // no rows, negative, zero and fractional rows, equal values, no category.
  void SeedStockProducts(int n) {
    // Separate from the next statement because that one takes a parameter, and PostgreSQL accepts
    // a single command in a statement with parameters. The products draw on the category made in
    // SetUp. W3 has no store, so no scope reaches its rows.
    pool_->Exec("INSERT INTO warehouses (code, name) VALUES ('W3', 'G3')");
    pool_->Exec(R"(
      INSERT INTO products (code, name, purchase_price, min_stock, is_active, deleted_at, category_id)
        SELECT 'SP' || g, 'Stok ' || (g % 17), (g % 7) * 2.5, (g % 5) - 1, g % 9 <> 0,
               CASE WHEN g % 11 = 0 THEN now() END,
               CASE WHEN g % 3 = 0 THEN NULL ELSE (SELECT min(id) FROM categories) END
        FROM generate_series(1, $1::int) g)",
                n);
    // Quantities run from -4 to 8.75. A product with an id divisible by 10 gets no row at all, and
    // the test on the sum of the ids leaves gaps, so products do not have a row in every
    // warehouse.
    Exec(R"(
      INSERT INTO stocks (product_id, warehouse_id, quantity)
        SELECT p.id, w.id, ((p.id * 7 + w.id * 3) % 13) - 4 + (p.id % 4) * 0.25
        FROM products p JOIN warehouses w ON (p.id + w.id) % 3 <> 0
        WHERE p.code LIKE 'SP%' AND p.id % 10 <> 0;
    )");
  }
};

TEST_F(ChartsDB, ListsWithTheExtras) {
  const json::value c = Charts();
  // Twelve months from April 2025; months without money read 0.
  const json::object& cf = c.at("cashflow").as_object();
  // The window is April 2025 to March 2026. Income is the payment of 1000 in February, then 25 +
  // 10 = 35 in March; expense is the 10 paid on PO4, then 120 + 4 = 124.
  ASSERT_EQ(cf.at("months").as_array().size(), 12u);
  EXPECT_EQ(S(cf.at("months").as_array()[0]), "\"2025-04\"");
  EXPECT_EQ(S(cf.at("months").as_array()[11]), "\"2026-03\"");
  EXPECT_EQ(S(cf.at("income")), "[0E0,0E0,0E0,0E0,0E0,0E0,0E0,0E0,0E0,0E0,1E3,3.5E1]");
  EXPECT_EQ(S(cf.at("expense")), "[0E0,0E0,0E0,0E0,0E0,0E0,0E0,0E0,0E0,0E0,1E1,1.24E2]");
  // This month's lines: without category under "Lainnya"; same-named products as one row.
  EXPECT_EQ(S(c.at("categorySales")),
            R"([{"label":"Lainnya","value":100},{"label":"Minuman","value":10}])");
  EXPECT_EQ(S(c.at("topProducts")),
            R"([{"name":"Satu","quantity":5E0},{"name":"Tiga","quantity":1E0}])");
  // Series are numbers, rows decimal strings.
  EXPECT_EQ(S(c.at("revenueTrend")),
            R"({"data":[7E1,1.57E2,1E3,5E0],"labels":["2026-02","2026-03","2026-04","2027-01"],"orders":[1,3,1,1]})");
  // SO8, the last row of the seeding statement, has a total of 9. The list is ordered by creation
  // time and then by id, both downwards, so the order's own date of 2025 plays no part.
  EXPECT_EQ(S(c.at("recentOrders").as_array()[0].at("total_amount")), "\"9\"");
  // SO2 is the only order dated 15 March. The three active ones are SO1, SO2 and SO7.
  EXPECT_EQ(c.at("todaySales").as_array().size(), 1u);
  EXPECT_EQ(c.at("activeOrders").as_array().size(), 3u);
  // Ordered by quantity, then by id, so product 2 stands before product 6 at 0. Product 6 is
  // listed although its minimum is 0 as well, because it has no stock row. Product 4 is inactive
  // and product 3 has 10 against a minimum of 0.
  EXPECT_EQ(S(c.at("stockStatus").at("lowStockList")),
            R"([{"id":5,"name":"Lima","quantity":"-2","min_stock":"0"},)"
            R"({"id":2,"name":"Dua","quantity":"0","min_stock":"5"},)"
            R"({"id":6,"name":"Satu","quantity":"0","min_stock":"0"},)"
            R"({"id":1,"name":"Satu","quantity":"3","min_stock":"5"}])");
  // The most valuable product is P1 with 3 x 100 = 300. It has neither a category nor a unit, so
  // both default texts show in the first row.
  EXPECT_EQ(S(c.at("stockValueProducts").as_array()[0].at("category")), "\"Umum\"");
  EXPECT_EQ(S(c.at("stockValueProducts").as_array()[0].at("unit")), "\"Pcs\"");
  EXPECT_EQ(S(c.at("pendingInvoices").as_array()[0].at("is_overdue")), "true");
  // PO1, PO3 and PO4. PO5 is a draft and so of an open state, but nothing remains to be paid on
  // it, and PO2 is cancelled.
  EXPECT_EQ(c.at("activePOs").as_array().size(), 3u);
  // The figures' own lists pass through.
  EXPECT_EQ(c.at("recentNOO").as_array().size(), 5u);
  EXPECT_EQ(c.at("ao").at("visitsToday").as_int64(), 5);
}

// The statements the top products and the sales by category read from the
// lines themselves, before the per-product figures were kept.
constexpr std::string_view kLineCategorySales =
    "SELECT COALESCE(cat.name, 'Lainnya') AS label, sum(i.subtotal)::float8 AS value "
    "FROM sales_order_items i JOIN sales_orders so ON so.id = i.sales_order_id "
    "LEFT JOIN products p ON p.id = i.product_id LEFT JOIN categories cat ON cat.id = p.category_id "
    "WHERE so.status <> 'cancelled' AND so.order_date >= $1::date AND so.order_date < $2::date "
    "GROUP BY 1 ORDER BY 2 DESC, 1";
// Groups by name, not by product, so P1 and P6 form one row. The order and the cut have to match
// those of the statement it is compared with: at equal units the name decides, and a different
// rule there could change which eight rows remain.
constexpr std::string_view kLineTopProducts =
    "SELECT p.name AS \"Name\", sum(i.quantity) AS \"Units\" "
    "FROM sales_order_items i JOIN sales_orders so ON so.id = i.sales_order_id "
    "JOIN products p ON p.id = i.product_id "
    "WHERE so.status <> 'cancelled' AND so.order_date >= $1::date AND so.order_date < $2::date "
    "GROUP BY p.name ORDER BY 2 DESC, 1 LIMIT 8";

// The per-product figures kept as lines and orders are written against the
// lines read directly, after each write of a sequence: every kept key, and the
// two lists of three months as the dashboard answers them.
TEST_F(ChartsDB, KeptProductFiguresFollowEveryWrite) {
  // Whole months read the month rows, the last range the day rows.
  const std::pair<std::string, std::string> months[] = {
      {"2026-02-01", "2026-03-01"}, {"2026-03-01", "2026-04-01"}, {"2026-04-01", "2026-05-01"},
      {"2026-02-01", "2026-05-01"}, {"2026-02-28", "2026-04-01"}};
  // Writes five columns per row, so a statement passed here has to return at least five. The text
  // is what the database printed, which makes a difference in scale visible too.
  const auto keys = [&](std::string_view sql) {
    const database::Result r = pool_->Query(sql);
    std::string out;
    for (int i = 0; i < r.Rows(); ++i) {
      out += r.String(i, 0) + " " + r.String(i, 1) + " " + r.String(i, 2) + " " + r.String(i, 3) +
             " " + r.String(i, 4) + "\n";
    }
    return out;
  };
  // The month rows and the day rows summed per month both equal the lines'
  // sums per month; a key whose figures are all 0 is no key.
  const std::string per_month =
      "SELECT date_trunc('month', so.order_date::timestamp)::date, i.product_id, sum(i.quantity), "
      "sum(i.subtotal), count(*) FROM sales_order_items i JOIN sales_orders so "
      "ON so.id = i.sales_order_id WHERE so.status <> 'cancelled' GROUP BY 1, 2 ORDER BY 1, 2";
  // The sums per month are written twice on purpose: the other side prints the month rows and then
  // the day rows summed per month, and both have to equal the same figures from the lines.
  const auto direct = [&] {
    std::string out = keys(
        "SELECT so.order_date, i.product_id, sum(i.quantity), sum(i.subtotal), count(*) "
        "FROM sales_order_items i JOIN sales_orders so ON so.id = i.sales_order_id "
        "WHERE so.status <> 'cancelled' GROUP BY 1, 2 ORDER BY 1, 2");
    out += "months\n" + keys(per_month) + "days by month\n" + keys(per_month);
    for (const auto& [from, to] : months) {
      out += from + " " +
             jsonx::ToJSON(database::ScanAll<CategorySale>(pool_->Query(kLineCategorySales, from, to))) +
             jsonx::ToJSON(database::ScanAll<NameUnits>(pool_->Query(kLineTopProducts, from, to))) +
             "\n";
    }
    return out;
  };
  // Sums before comparing, because one day and product may be spread over several kept rows, one
  // per writer. For the months a key stays in the text as long as any of its figures is not 0, so
  // a quantity left behind after its last line is gone would show.
  const auto kept = [&] {
    std::string out = keys(
        "SELECT order_date, product_id, sum(quantity), sum(subtotal), sum(lines) "
        "FROM sales_product_day_totals GROUP BY 1, 2 HAVING sum(lines) <> 0 ORDER BY 1, 2");
    out += "months\n" +
           keys("SELECT month, product_id, sum(quantity), sum(subtotal), sum(lines) "
                "FROM sales_product_month_totals GROUP BY 1, 2 "
                "HAVING sum(lines) <> 0 OR sum(quantity) <> 0 OR sum(subtotal) <> 0 ORDER BY 1, 2") +
           "days by month\n" +
           keys("SELECT date_trunc('month', order_date::timestamp)::date, product_id, sum(quantity), "
                "sum(subtotal), sum(lines) FROM sales_product_day_totals GROUP BY 1, 2 "
                "HAVING sum(lines) <> 0 OR sum(quantity) <> 0 OR sum(subtotal) <> 0 ORDER BY 1, 2");
    // The first four ranges begin and end on the first of a month and are answered from the month
    // rows. The last begins on 2026-02-28, whose day is not 01, so both lists come from the day
    // rows.
    for (const auto& [from, to] : months) {
      const reports::ChartsExtras x = store_->ChartsExtras("2025-04-01", from, to, "2026-03-15");
      out += from + " " + jsonx::ToJSON(x.CategorySales) + jsonx::ToJSON(x.TopProducts) + "\n";
    }
    return out;
  };
  ASSERT_EQ(kept(), direct());
  // Lines keep their price snapshot; the steps that change one lift the guard.
  const std::string unguarded =
      "ALTER TABLE sales_order_items DISABLE TRIGGER sales_order_items_snapshot_immutable; ";
  // Begins with a semicolon so that it can follow an UPDATE directly. It has to close each step
  // that lifts the guard, or the later steps would run without the trigger.
  const std::string guarded =
      "; ALTER TABLE sales_order_items ENABLE TRIGGER sales_order_items_snapshot_immutable";
  // Leaves its bracket open: the user appends the order's number and the closing bracket, as in
  // order + "'KL4')".
  const std::string order = "(SELECT id FROM sales_orders WHERE so_number = ";
  struct Step {
    const char* name;
    std::string sql;
  };
  // The first step's 30 orders meet each pair of its 5 dates and 6 states exactly once, since 5
  // and 6 share no factor. The later ones change what a kept row is filed under, meaning date,
  // state, order and product, as well as the amounts, and remove lines in three ways: directly,
  // through the cascade, and together with their order in one statement.
  const Step steps[] = {
      {"orders on both sides of the month's edges, their lines in one statement",
       "INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, total_amount) "
       "SELECT 'KL' || g, (SELECT min(id) FROM customers), (ARRAY[DATE '2026-02-28', DATE '2026-03-01', "
       "DATE '2026-03-15', DATE '2026-03-31', DATE '2026-04-01'])[g % 5 + 1], "
       "(ARRAY['draft', 'confirmed', 'paid', 'cancelled', 'delivered', 'shipped'])[g % 6 + 1], "
       "CASE WHEN g % 3 = 0 THEN 'pos' ELSE 'regular' END, 10 FROM generate_series(1, 30) g; "
       "INSERT INTO sales_order_items (sales_order_id, product_id, quantity, subtotal) "
       "SELECT so.id, p.id, (so.id + p.id) % 4 + 0.5, ((so.id * p.id) % 9) * 1.25 "
       "FROM sales_orders so JOIN products p ON p.code IN ('P1', 'P2', 'P3', 'P6') "
       "WHERE so.so_number LIKE 'KL%' AND (so.id + p.id) % 3 <> 0"},
      {"lines added to an order one by one",
       "INSERT INTO sales_order_items (sales_order_id, product_id, quantity, subtotal) VALUES (" + order +
           "'KL1'), (SELECT id FROM products WHERE code = 'P5'), 2, 7.5); "
           "INSERT INTO sales_order_items (sales_order_id, product_id, quantity, subtotal) VALUES (" + order +
           "'KL1'), (SELECT id FROM products WHERE code = 'P5'), 1, 0)"},
      {"a line's quantity, subtotal and product changed",
       unguarded + "UPDATE sales_order_items SET quantity = quantity + 1, subtotal = subtotal * 2, "
                   "product_id = (SELECT id FROM products WHERE code = 'P4') WHERE id IN "
                   "(SELECT min(id) FROM sales_order_items GROUP BY sales_order_id LIMIT 6)" + guarded},
      {"lines moved to another order",
       "UPDATE sales_order_items SET sales_order_id = " + order + "'KL4') WHERE sales_order_id IN (" +
           order + "'KL2'), " + order + "'KL9'))"},
      {"a write that moves no figure",
       "UPDATE sales_orders SET notes = 'x'; UPDATE sales_order_items SET sales_order_id = sales_order_id"},
      {"cancel", "UPDATE sales_orders SET status = 'cancelled' WHERE so_number IN ('KL1', 'KL5', 'SO1')"},
      {"cancelled orders restored", "UPDATE sales_orders SET status = 'confirmed' WHERE so_number IN ('KL4', 'KL10', 'SO3')"},
      {"status moves", "UPDATE sales_orders SET status = 'paid' WHERE status IN ('shipped', 'delivered')"},
      {"dates across the month's edge",
       "UPDATE sales_orders SET order_date = CASE order_date WHEN DATE '2026-03-31' THEN DATE '2026-04-01' "
       "WHEN DATE '2026-04-01' THEN DATE '2026-03-31' WHEN DATE '2026-02-28' THEN DATE '2026-03-01' "
       "ELSE order_date END"},
      {"cancelled and moved at once",
       "UPDATE sales_orders SET status = CASE WHEN status = 'cancelled' THEN 'draft' ELSE 'cancelled' END, "
       "order_date = order_date - 1 WHERE so_number IN ('KL7', 'KL8', 'KL9', 'KL10')"},
      {"lines deleted", "DELETE FROM sales_order_items WHERE sales_order_id IN (" + order + "'KL11'), " +
                            order + "'KL12'), " + order + "'KL13'))"},
      {"orders deleted with their lines by the cascade",
       "DELETE FROM sales_orders WHERE so_number IN ('KL14', 'KL15', 'KL16', 'KL17', 'SO2')"},
      {"an order's lines deleted, then the order",
       "DELETE FROM sales_order_items WHERE sales_order_id = " + order + "'KL18'); "
       "DELETE FROM sales_orders WHERE so_number = 'KL18'"},
      {"an order and its lines deleted in one statement",
       "WITH l AS (DELETE FROM sales_order_items WHERE sales_order_id = " + order + "'KL19')) "
       "DELETE FROM sales_orders WHERE so_number = 'KL19'"},
      {"every line at once", unguarded + "UPDATE sales_order_items SET quantity = quantity * 2, "
                                         "subtotal = subtotal + 0.01" + guarded},
      {"every order at once", "UPDATE sales_orders SET order_date = order_date + 1"},
      {"a whole month cancelled", "UPDATE sales_orders SET status = 'cancelled' WHERE order_date < '2026-03-15'"},
      {"products renamed and moved to another category",
       "UPDATE products SET name = 'Tiga', category_id = (SELECT min(id) FROM categories) WHERE code = 'P1'; "
       "UPDATE products SET category_id = NULL WHERE code = 'P3'"},
      {"the rebuild", "SELECT sales_product_day_totals_rebuild()"},
      {"truncation of the lines", "TRUNCATE sales_order_items CASCADE"},
      {"lines again", "INSERT INTO sales_order_items (sales_order_id, product_id, quantity, subtotal) "
                      "SELECT so.id, p.id, 3, 4.5 FROM sales_orders so JOIN products p ON p.code = 'P2'"},
      {"truncation of the orders", "TRUNCATE sales_orders CASCADE"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Exec(s.sql);
    // Renaming a product or moving it to another category changes only what the kept figures are
    // joined to, so the answers must follow although no kept row was written. The rebuild, in
    // turn, has to leave every sum as it was.
    EXPECT_EQ(kept(), direct());
  }
}

// Two sessions selling one product on one day never wait on a kept row: each
// adds to rows of its own, as they sell, cancel and move their orders.
TEST_F(ChartsDB, TwoSessionsSellingOneProductDoNotWait) {
  // Order and lines are written in one statement, with a quantity of 1 each of P1 and P3. Both
  // sessions sell the same two products on the same day, which is where a shared kept row would
  // make one wait.
  const std::string sale =
      "WITH o AS (INSERT INTO sales_orders (so_number, customer_id, order_date, status, total_amount) "
      "VALUES ($1, (SELECT min(id) FROM customers), '2026-03-15', 'paid', 30) RETURNING id) "
      "INSERT INTO sales_order_items (sales_order_id, product_id, quantity, subtotal) "
      "SELECT o.id, p.id, 1, 10 FROM o, products p WHERE p.code IN ('P1', 'P3')";
  // Each takes the order's number. The second one restores the order that the first cancelled and
  // moves it to 1 March at the same time; the third removes it with its lines.
  const char* writes[] = {
      "UPDATE sales_orders SET status = 'cancelled' WHERE so_number = $1",
      "UPDATE sales_orders SET status = 'paid', order_date = '2026-03-01' WHERE so_number = $1",
      "DELETE FROM sales_orders WHERE so_number = $1",
  };
  // Neither transaction commits until the end, so every row that one has written stays locked
  // against the other throughout.
  auto first = pool_->Begin();
  first->Exec(sale, std::string("TW-A"));
  auto second = testdb::SecondSession([&] { return pool_->Begin(); });
  // A wait for the first session's rows would end in this error.
  second->Exec("SET LOCAL lock_timeout = '2s'");
  EXPECT_NO_THROW(second->Exec(sale, std::string("TW-B")));
  // The turns alternate on purpose: each session writes again after the other has written, so a
  // wait would be caught in either position and not only at the first sale.
  first->Exec(sale, std::string("TW-C"));
  EXPECT_NO_THROW(second->Exec(sale, std::string("TW-D")));
  // Each session changes an order of its own, so the orders themselves are no cause for waiting;
  // what is left to collide is the kept rows.
  for (const char* w : writes) {
    SCOPED_TRACE(w);
    first->Exec(w, std::string("TW-A"));
    EXPECT_NO_THROW(second->Exec(w, std::string("TW-B")));
  }
  second->Commit();
  first->Commit();
  // TW-A and TW-B were deleted, which leaves TW-C and TW-D with 1 each on the 15th. SO1's line of
  // P1 is dated 1 March and is not in this sum.
  EXPECT_EQ(pool_->QueryRow("SELECT sum(quantity)::text FROM sales_product_day_totals k "
                            "JOIN products p ON p.id = k.product_id "
                            "WHERE k.order_date = '2026-03-15' AND p.code = 'P1'").String(0), "2.00");
  // Two writers for one product on one day: the figure is only complete when the rows of both are
  // summed, which is why readers of this table group and sum.
  EXPECT_EQ(pool_->QueryRow("SELECT count(DISTINCT writer) FROM sales_product_day_totals k "
                            "JOIN products p ON p.id = k.product_id "
                            "WHERE k.order_date = '2026-03-15' AND p.code = 'P1'").Int64(0), 2);
  // The whole month: 2 from SO1 and 1 each from TW-C and TW-D on both sides. The orders that
  // passed through 1 March and were then deleted must leave nothing behind.
  EXPECT_EQ(pool_->QueryRow("SELECT sum(quantity)::text FROM sales_product_month_totals k "
                            "JOIN products p ON p.id = k.product_id "
                            "WHERE k.month = '2026-03-01' AND p.code = 'P1'").String(0),
            pool_->QueryRow("SELECT sum(i.quantity)::text FROM sales_order_items i "
                            "JOIN sales_orders so ON so.id = i.sales_order_id "
                            "JOIN products p ON p.id = i.product_id WHERE p.code = 'P1' "
                            "AND so.status <> 'cancelled' AND so.order_date >= '2026-03-01' "
                            "AND so.order_date < '2026-04-01'").String(0));
}

TEST_F(ChartsDB, FailingExtrasFallBackAsAWhole) {
  // With the whole set failing, the answer still arrives. Most lists become empty arrays, the cash
  // flow loses its months, and the stock value list is missing as a key, not empty. The revenue
  // trend keeps its four labels because it comes from the figures, not from this set.
  store_->fail = {"extras"};
  const json::value c = Charts();
  EXPECT_EQ(S(c.at("cashflow")), R"({"expense":[],"income":[]})");
  EXPECT_FALSE(c.as_object().contains("stockValueProducts"));
  for (const char* key : {"activeOrders", "activePOs", "categorySales", "pendingInvoices",
                          "recentOrders", "todaySales", "topProducts"}) {
    EXPECT_EQ(S(c.at(key)), "[]") << key;
  }
  EXPECT_EQ(S(c.at("stockStatus")), R"({"lowStockList":[]})");
  EXPECT_EQ(c.at("revenueTrend").at("labels").as_array().size(), 4u);
}

TEST_F(ChartsDB, LateListsFailAlone) {
  const std::string d[] = {"2025-04-01", "2026-03-01", "2026-04-01", "2026-03-15"};
  // A failing open-invoice read empties only its list.
  Exec("ALTER TABLE invoices RENAME TO invoices_gone");
  // The qualified call passes by the override in the test's store and runs the real method, so
  // that the failure met here is the database's own.
  reports::ChartsExtras x = store_->DashboardRepository::ChartsExtras(d[0], d[1], d[2], d[3]);
  EXPECT_TRUE(x.PendingInvoices.empty());
  // ... and says why, for the caller's log.
  ASSERT_EQ(x.Failed.size(), 1u);
  // An entry is the list's name, a colon and the cause. The next check finds the table's name in
  // the cause, so the database's message has come through whole.
  EXPECT_TRUE(x.Failed[0].starts_with("pendingInvoices: ")) << x.Failed[0];
  EXPECT_NE(x.Failed[0].find("invoices"), std::string::npos) << x.Failed[0];
  EXPECT_EQ(x.ActivePOs.size(), 3u);
  EXPECT_FALSE(x.LowStock.empty());
  // A failing low-stock read fails the whole set.
  Exec("ALTER TABLE invoices_gone RENAME TO invoices; "
       "ALTER TABLE stock_product_totals RENAME TO stock_product_totals_gone");
  // The invoices are back in place, so the failure now comes from the stock figures. The low-stock
  // read has no handler of its own, and its exception ends the whole call.
  EXPECT_ANY_THROW(store_->DashboardRepository::ChartsExtras(d[0], d[1], d[2], d[3]));
}

// A request served in a coroutine reads its figures and lists side by side:
// with the kept stock figures locked by another session, the two figure reads
// and the two list reads of them wait at the same time, and the answer is the
// one read one after another once the lock goes.
TEST_F(ChartsDB, ReadsOfOneRequestRunSideBySide) {
  // Read outside a coroutine and before the lock is taken; it is the answer that the locked run
  // has to reproduce.
  const std::string alone = S(Charts());
  // The lock is held through a pool of its own, so it takes no connection away from the one the
  // service reads with. ACCESS EXCLUSIVE is the one table lock that also stops a plain SELECT.
  auto holder = std::shared_ptr<database::Pool>(database::New(url_));
  std::unique_ptr<database::Tx> hold = holder->Begin();
  hold->Exec("LOCK TABLE stock_product_totals IN ACCESS EXCLUSIVE MODE");
  std::string together;
  boost::asio::io_context ioc(1);
  // The failure is turned into text because it could not reach the test from here; it then shows
  // in the comparison with the first answer. The deadline of 60 seconds lies well beyond the 20
  // that the test polls for.
  fiber::Spawn(
      ioc.get_executor(),
      [&] {
        try {
          together = S(Charts());
        } catch (const std::exception& e) {
          together = e.what();
        }
      },
      fiber::Clock::now() + 60s);
  // The loop has its own thread because the reads are going to block on the lock, while the test
  // has to count them and then let the lock go.
  std::thread loop([&] { ioc.run(); });
  int64_t waiting = 0;
  // Polls until four sessions wait on a lock or 20 seconds have passed. Reads made one after
  // another would never show more than one waiting at a time, so the count would run into the
  // limit.
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       waiting < 4 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
    waiting = pool_->QueryRow("SELECT count(*) FROM pg_stat_activity "
                              "WHERE datname = current_database() AND wait_event_type = 'Lock'")
                  .Int64(0);
  }
  // Has to come before the join, as the reads cannot finish while the table is locked. The count
  // is checked only after the join, so the thread has ended by then whatever the result.
  hold->Rollback();
  loop.join();
  EXPECT_EQ(waiting, 4);
  EXPECT_EQ(together, alone);
}

// Side by side or one after another, every read's failure is handled as it
// was: the same answers, fallbacks and failures.
TEST_F(ChartsDB, SideBySideAnswersAsOneAfterAnother) {
  // Turns a thrown failure into text with a mark in front, so that requests which fail can be
  // compared like those which answer, down to the message.
  const auto answer = [&](bool kpis) {
    try {
      return kpis ? S(KPIs()) : S(Charts());
    } catch (const std::exception& e) {
      return std::string("failed: ") + e.what();
    }
  };
  // From no failure through fallbacks and nulls to a failing main figure. The last case fails
  // three reads at once, to show that the failure reported is the same one in both ways of
  // running.
  const std::set<std::string> cases[] = {
      {}, {"stock_summary", "net_cashflow"}, {"employees", "customer_counts"}, {"extras"},
      {"month_purchase"}, {"month_purchase", "extras", "stock_summary"}};
  for (const auto& fail : cases) {
    store_->fail = fail;
    for (const bool kpis : {true, false}) {
      SCOPED_TRACE(::testing::Message() << fail.size() << " failing, " << (kpis ? "kpis" : "charts"));
      const std::string alone = answer(kpis);
      std::string together;
      boost::asio::io_context ioc(1);
      fiber::Spawn(ioc.get_executor(), [&] { together = answer(kpis); }, fiber::Clock::now() + 60s);
      // Runs on this thread and returns once the coroutine is done, so the captured text is
      // complete when it is compared. The first answer was taken outside any coroutine, for the
      // same set of failures.
      ioc.run();
      EXPECT_EQ(together, alone);
    }
  }
}

// The dashboard's indexes change how its statements read, never what they
// answer: the figures and lists read through the indexes (sequential scans
// off) equal those read without them, ties and edges included.
// The stock figures and lists, summed per product before the products are
// joined, against the row-by-row statements they replace, over products of
// every kind: inactive, deleted, without rows, negative and zero rows, rows in
// several warehouses, equal values and no category or unit.
TEST_F(ChartsDB, StockFiguresAsTheRowByRowStatements) {
  SeedStockProducts(120);
  const auto j = [](const auto& rows) { return jsonx::ToJSON(rows); };
  // Counts a negative row as 0 before summing and keeps products whose sum is above 0. A product
  // with rows of 5 and -2 therefore counts 5 pieces, not 3.
  const auto old_summary = pool_->QueryRow(
      "SELECT COALESCE(sum(q.qty * q.price), 0)::text, count(*) FROM ("
      "SELECT sum(GREATEST(s.quantity, 0)) AS qty, p.purchase_price AS price "
      "FROM products p JOIN stocks s ON s.product_id = p.id WHERE p.deleted_at IS NULL "
      "GROUP BY p.id, p.purchase_price) q WHERE q.qty > 0");
  const StockSummaryFigures summary = store_->StockSummary();
  EXPECT_EQ(summary.value, Decimal::Parse(old_summary.String(0)));
  EXPECT_EQ(summary.products, old_summary.Int64(1));
  // Guards the comparison itself: two summaries over nearly nothing would agree too easily. The
  // same reason stands behind the two checks for 10 rows at the end, which show that the cut was
  // reached.
  EXPECT_GT(summary.products, 50);

  for (const std::vector<int64_t>& warehouses :
       {std::vector<int64_t>{w1_}, std::vector<int64_t>{w1_, w2_}, std::vector<int64_t>{w2_}}) {
    // Counts a product once however many of the chosen warehouses it is low in. The array text is
    // built from the first and the last id, which is enough for the lists of one or two used here.
    const int64_t old_count = pool_->QueryRow(
        "SELECT count(DISTINCT p.id) FROM products p JOIN stocks s ON s.product_id = p.id "
        "WHERE p.is_active AND s.warehouse_id = ANY($1::bigint[]) AND s.quantity <= p.min_stock",
        "{" + std::to_string(warehouses.front()) + (warehouses.size() > 1 ? "," + std::to_string(warehouses.back()) : "") + "}")
        .Int64(0);
    // The repository is asked by store, the old statement by warehouse. The fixture has one store
    // on each of these two warehouses, so the lookup gives exactly one id.
    std::vector<int64_t> stores;
    for (int64_t w : warehouses) {
      stores.push_back(pool_->QueryRow("SELECT id FROM stores WHERE warehouse_id = $1", w).Int64(0));
    }
    EXPECT_EQ(store_->LowStockCountScoped(stores), old_count);
  }

  const reports::ChartsExtras x = store_->ChartsExtras("2025-04-01", "2026-03-01", "2026-04-01", "2026-03-15");
  // Compared as JSON, row by row and in order. The old statement sums all rows of a product,
  // negative ones too, while the stock value list below sums only the positive ones; the two
  // quantities of one product may therefore differ.
  EXPECT_EQ(j(x.LowStock), j(database::ScanAll<LowStockProduct>(pool_->Query(
      "SELECT p.id, p.name, COALESCE(sum(s.quantity), 0) AS quantity, p.min_stock "
      "FROM products p LEFT JOIN stocks s ON s.product_id = p.id WHERE p.is_active AND ("
      "EXISTS (SELECT 1 FROM stocks x WHERE x.product_id = p.id AND x.quantity <= p.min_stock) "
      "OR NOT EXISTS (SELECT 1 FROM stocks x WHERE x.product_id = p.id)) "
      "GROUP BY p.id ORDER BY 3, p.id LIMIT 10"))));
  EXPECT_EQ(j(x.StockValueProducts), j(database::ScanAll<ProductStockValue>(pool_->Query(
      "SELECT p.id, p.code, p.name, COALESCE(cat.name, 'Umum') AS category, "
      "COALESCE(u.symbol, 'Pcs') AS unit, sum(s.quantity) AS quantity, p.purchase_price AS hpp, "
      "sum(s.quantity) * p.purchase_price AS stock_value "
      "FROM products p JOIN stocks s ON s.product_id = p.id AND s.quantity > 0 "
      "LEFT JOIN categories cat ON cat.id = p.category_id LEFT JOIN units u ON u.id = p.unit_id "
      "WHERE p.is_active AND p.deleted_at IS NULL "
      "GROUP BY p.id, cat.name, u.symbol ORDER BY stock_value DESC, p.id LIMIT 10"))));
  EXPECT_EQ(x.StockValueProducts.size(), 10u);
  EXPECT_EQ(x.LowStock.size(), 10u);
}

// The stock statements as they read every stock row, before the per-product
// figures were kept.
constexpr std::string_view kRowLowStockCount =
    "SELECT count(*) FROM products p WHERE p.is_active AND ("
    "EXISTS (SELECT 1 FROM stocks x WHERE x.product_id = p.id AND x.quantity <= p.min_stock) "
    "OR NOT EXISTS (SELECT 1 FROM stocks x WHERE x.product_id = p.id))";
// Low is decided by the smallest row, the quantity shown is the sum. A product with rows of 8 and
// 1 and a minimum of 5 is listed with 9, because one of its warehouses is short. A product without
// rows is found by the missing join partner.
constexpr std::string_view kRowLowStockList =
    "SELECT p.id, p.name, COALESCE(s.qty, 0) AS quantity, p.min_stock FROM products p "
    "LEFT JOIN (SELECT product_id, sum(quantity) AS qty, min(quantity) AS low FROM stocks "
    "GROUP BY product_id) s ON s.product_id = p.id "
    "WHERE p.is_active AND (s.product_id IS NULL OR s.low <= p.min_stock) ORDER BY 3, p.id LIMIT 10";
// Negative and zero rows are left out before the sum, so a product that has only such rows is
// neither valued nor counted.
constexpr std::string_view kRowStockSummary =
    "SELECT COALESCE(sum(q.qty * p.purchase_price), 0) AS value, count(*) AS products FROM ("
    "SELECT product_id, sum(quantity) AS qty FROM stocks WHERE quantity > 0 "
    "GROUP BY product_id) q JOIN products p ON p.id = q.product_id WHERE p.deleted_at IS NULL";
// Picks the ten first and joins names afterwards. The outer ORDER BY repeats the inner one,
// because a join does not have to keep the order of its input.
constexpr std::string_view kRowStockValue =
    "SELECT p.id, p.code, p.name, COALESCE(cat.name, 'Umum') AS category, "
    "COALESCE(u.symbol, 'Pcs') AS unit, v.quantity, p.purchase_price AS hpp, v.stock_value "
    "FROM (SELECT p.id, q.qty AS quantity, q.qty * p.purchase_price AS stock_value "
    " FROM (SELECT product_id, sum(quantity) AS qty FROM stocks WHERE quantity > 0 "
    "  GROUP BY product_id) q JOIN products p ON p.id = q.product_id "
    " WHERE p.is_active AND p.deleted_at IS NULL ORDER BY stock_value DESC, p.id LIMIT 10) v "
    "JOIN products p ON p.id = v.id "
    "LEFT JOIN categories cat ON cat.id = p.category_id LEFT JOIN units u ON u.id = p.unit_id "
    "ORDER BY v.stock_value DESC, p.id";

// Every row of a statement as the database writes it, one line each.
std::string Text(database::Pool& pool, std::string_view sql) {
  // Keeps the database's own writing of numbers, with columns parted by a bar. Two sums of equal
  // value but different scale would differ here, which is stricter than a comparison through
  // Decimal.
  const database::Result r = pool.Query(sql);
  std::string out;
  for (int i = 0; i < r.Rows(); ++i) {
    for (int c = 0; c < r.Columns(); ++c) out += (c ? "|" : "") + r.String(i, c);
    out += "\n";
  }
  return out;
}

// Compares the stock figures kept per product with the stock rows, over the seeded products and a
// smaller set of the varied ones.
class StockFiguresDB : public ChartsDB {
 protected:
  void SetUp() override {
    ChartsDB::SetUp();
    if (IsSkipped()) return;
    SeedStockProducts(40);
    // A row of exactly 0 for a product whose minimum is 0: it counts as low, since 0 is not above
    // 0, but not as stocked. P3 then has 10 and 0, which is 2 rows, 1 stocked and 1 low.
    Exec(R"(
      INSERT INTO stocks (product_id, warehouse_id, quantity)
        SELECT p.id, w.id, 0 FROM products p, warehouses w WHERE p.code = 'P3' AND w.code = 'W1';
    )");
  }

  // The kept figures summed per product against the stock rows summed
  // directly; a product whose kept figures net to nothing has no row. The
  // positive sum of a product without a positive row is a zero of any scale.
  std::string Kept() {
    return Text(*pool_,
                "SELECT product_id, sum(quantity), sum(stocked)::numeric(20, 4), sum(rows), "
                "sum(stocked_rows), "
                "sum(low_rows) FROM stock_product_totals GROUP BY 1 HAVING sum(rows) <> 0 "
                "OR sum(quantity) <> 0 OR sum(stocked) <> 0 OR sum(stocked_rows) <> 0 "
                "OR sum(low_rows) <> 0 ORDER BY 1");
  }
  std::string Direct() {
    // The columns are total, positive total, rows, positive rows and rows at or below the minimum.
    // P5 with a single row of -2 and a minimum of 0 gives -2, 0, 1, 0 and 1. The minimum comes
    // from the product, so a change there alters the last column without any stock row being
    // written.
    return Text(*pool_,
                "SELECT s.product_id, sum(s.quantity), COALESCE(sum(s.quantity) FILTER (WHERE "
                "s.quantity > 0), 0)::numeric(20, 4), count(*), "
                "count(*) FILTER (WHERE s.quantity > 0), "
                "count(*) FILTER (WHERE s.quantity <= p.min_stock) "
                "FROM stocks s JOIN products p ON p.id = s.product_id GROUP BY 1 ORDER BY 1");
  }
  // The dashboards' stock answers against the statements over every row, as
  // the database writes them and as the dashboard answers them.
  std::string Answers(bool kept) {
    // With true the statements are built from the shared pieces that read the kept figures, with
    // false from the ones over every row. Either way the text has the same parts in the same
    // order, so the two results can be compared as they stand.
    const std::string count = kept ? "SELECT count(*) " REPORTS_LOW_STOCK_FROM : std::string(kRowLowStockCount);
    const std::string low = kept ? "SELECT p.id, p.name, COALESCE(s.qty, 0) AS quantity, p.min_stock "
                                   REPORTS_LOW_STOCK_FROM "ORDER BY 3, p.id LIMIT 10"
                                 : std::string(kRowLowStockList);
    const std::string summary =
        kept ? "SELECT COALESCE(sum(q.qty * p.purchase_price), 0) AS value, count(*) AS products "
               "FROM " REPORTS_STOCKED_PER_PRODUCT " q JOIN products p ON p.id = q.product_id "
               "WHERE p.deleted_at IS NULL"
             : std::string(kRowStockSummary);
    std::string out = Text(*pool_, count) + Text(*pool_, low) + Text(*pool_, summary);
    // Asks the repository's own methods as well, so the comparison covers the statements the
    // dashboard runs and not only those put together above. The branch below writes the same line
    // from the old statements: low count, value, products.
    if (kept) {
      const StockSummaryFigures f = store_->StockSummary();
      out += std::to_string(store_->LowStockCount()) + " " + f.value.String() + " " +
             std::to_string(f.products) + "\n";
      const reports::ChartsExtras x =
          store_->ChartsExtras("2025-04-01", "2026-03-01", "2026-04-01", "2026-03-15");
      return out + jsonx::ToJSON(x.LowStock) + "\n" + jsonx::ToJSON(x.StockValueProducts) + "\n";
    }
    const database::Result f = pool_->Query(summary);
    out += std::to_string(pool_->QueryRow(count).Int64(0)) + " " +
           Decimal::Parse(f.String(0, 0)).String() + " " + f.String(0, 1) + "\n";
    return out + jsonx::ToJSON(database::ScanAll<LowStockProduct>(pool_->Query(low))) + "\n" +
           jsonx::ToJSON(database::ScanAll<ProductStockValue>(pool_->Query(kRowStockValue))) + "\n";
  }
  int64_t Product(const std::string& code) {
    return pool_->QueryRow("SELECT id FROM products WHERE code = $1", code).Int64(0);
  }
  // The most rows one product's figures lie in.
  int64_t RowsPerProduct() {
    // The inner count has no group at all when the table is empty, as after the truncation; the
    // maximum would then be null, and COALESCE makes it 0.
    return pool_->QueryRow("SELECT COALESCE(max(n), 0) FROM (SELECT count(*) AS n "
                           "FROM stock_product_totals GROUP BY product_id) k").Int64(0);
  }
};

// The per-product stock figures kept as stock rows are written against the
// rows read directly, and the dashboards' stock answers against the
// statements over every row, after each kind of write to stock rows and
// minimums: one session's writes leave one kept row per product.
TEST_F(StockFiguresDB, KeptStockFiguresFollowEveryWrite) {
  ASSERT_EQ(Kept(), Direct());
  ASSERT_EQ(Answers(true), Answers(false));
  // The ids go into the scripts as text, since a script takes no parameters.
  const std::string p1 = std::to_string(Product("P1")), p2 = std::to_string(Product("P2")),
                    p3 = std::to_string(Product("P3")), p4 = std::to_string(Product("P4")),
                    p5 = std::to_string(Product("P5")), w1 = std::to_string(w1_),
                    w2 = std::to_string(w2_);
  struct Step {
    const char* name;
    std::string sql;
  };
  // Some steps change one figure and leave another alone. The transfer takes 4 from one warehouse
  // and adds 4 in the other, so the total stays while each row may cross 0 or the minimum. New
  // minimums change the low rows without touching stock. The rolled-back write has to leave no
  // trace, and the rebuild has to arrive at the same sums.
  const Step steps[] = {
      {"a receipt into a new row",
       "INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity) VALUES (" + p2 +
           ", " + w1 + ", 0, 0) ON CONFLICT (product_id, warehouse_id) DO NOTHING; "
           "UPDATE stocks SET quantity = quantity + 12.5 WHERE product_id = " + p2 +
           " AND warehouse_id = " + w1},
      {"a receipt into a row that exists",
       "INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity) VALUES (" + p2 +
           ", " + w1 + ", 0, 0) ON CONFLICT (product_id, warehouse_id) DO NOTHING; "
           "UPDATE stocks SET quantity = quantity + 1 WHERE product_id = " + p2 +
           " AND warehouse_id = " + w1},
      {"a till's sale of several lines in one statement",
       "UPDATE stocks s SET quantity = v.quantity, reserved_quantity = v.reserved, "
       "last_updated_at = now(), updated_at = now() FROM (SELECT id, quantity - (id % 3) - 1 AS "
       "quantity, reserved_quantity AS reserved FROM stocks WHERE warehouse_id = " + w1 +
           " ORDER BY product_id LIMIT 6) v WHERE s.id = v.id"},
      {"reservations and stamps only",
       "UPDATE stocks SET reserved_quantity = reserved_quantity + 1, updated_at = now()"},
      {"a transfer between two warehouses in one statement",
       "UPDATE stocks SET quantity = quantity + CASE WHEN warehouse_id = " + w2 +
           " THEN -4 ELSE 4 END WHERE product_id = " + p3 + " AND warehouse_id IN (" + w1 + ", " +
           w2 + ")"},
      {"an adjustment to a quantity below 0",
       "UPDATE stocks SET quantity = -7.25 WHERE product_id = " + p1 + " AND warehouse_id = " + w1},
      {"a stock count of a warehouse",
       "UPDATE stocks s SET quantity = v.counted FROM (SELECT id, (id * 5) % 11 - 2 AS counted "
       "FROM stocks WHERE warehouse_id = " + w2 + ") v WHERE s.id = v.id"},
      {"two rows that swap their quantities",
       "UPDATE stocks s SET quantity = o.quantity FROM stocks o WHERE o.product_id = s.product_id "
       "AND o.warehouse_id <> s.warehouse_id AND s.product_id = " + p3},
      {"a row moved to another product",
       "UPDATE stocks SET product_id = " + p4 + " WHERE product_id = " + p5},
      {"minimums raised, lowered and kept",
       "UPDATE products SET min_stock = CASE WHEN id % 3 = 0 THEN min_stock + 6 "
       "WHEN id % 3 = 1 THEN min_stock - 3 ELSE min_stock END"},
      {"a minimum with its rows in the same statement's transaction",
       "BEGIN; UPDATE stocks SET quantity = quantity + 2 WHERE product_id = " + p3 +
           "; UPDATE products SET min_stock = 1.5 WHERE id = " + p3 +
           "; UPDATE stocks SET quantity = quantity - 1 WHERE product_id = " + p3 + "; COMMIT"},
      {"products deactivated, deleted and priced anew",
       "UPDATE products SET is_active = NOT is_active WHERE id % 4 = 0; "
       "UPDATE products SET deleted_at = now() WHERE id % 7 = 0; "
       "UPDATE products SET purchase_price = purchase_price + 1.25 WHERE id % 2 = 0"},
      {"a product's last row deleted", "DELETE FROM stocks WHERE product_id = " + p1},
      {"rows deleted across products", "DELETE FROM stocks WHERE id % 4 = 0"},
      {"every row at once", "UPDATE stocks SET quantity = quantity * 2 - 1"},
      {"rows added in bulk",
       "INSERT INTO stocks (product_id, warehouse_id, quantity) SELECT p.id, w.id, p.id % 6 - 1 "
       "FROM products p, warehouses w WHERE w.code = 'W3' "
       "ON CONFLICT (product_id, warehouse_id) DO NOTHING"},
      {"a write in a transaction rolled back",
       "BEGIN; UPDATE stocks SET quantity = quantity + 100; ROLLBACK"},
      {"the rebuild", "SELECT stock_product_totals_rebuild()"},
      {"truncation", "TRUNCATE stocks"},
      {"rows again", "INSERT INTO stocks (product_id, warehouse_id, quantity) SELECT id, " + w2 +
                         ", id % 5 - 1.5 FROM products"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Exec(s.sql);
    EXPECT_EQ(Kept(), Direct());
    EXPECT_EQ(Answers(true), Answers(false));
    // All these writes come from one session at a time, so a second row for a product would mean
    // that a write added a row where it should have gone on with the one it had.
    EXPECT_LE(RowsPerProduct(), 1);
  }
}

// Two tills selling one product from two warehouses never wait on a kept row.
// A new minimum waits for the writes open on the product, and a write after
// it waits for it and counts under it: the figures end as the rows are.
TEST_F(StockFiguresDB, TillsDoNotWaitAndANewMinimumCountsEveryWrite) {
  const int64_t p3 = Product("P3");
  // The quantity is passed as text and cast, so it arrives as an exact decimal. Product and
  // warehouse together name one stock row.
  const std::string sale =
      "UPDATE stocks SET quantity = quantity - $3::numeric, updated_at = now() "
      "WHERE product_id = $1 AND warehouse_id = $2";
  auto first = pool_->Begin();
  first->Exec(sale, p3, w2_, std::string("1"));
  auto second = testdb::SecondSession([&] { return pool_->Begin(); });
  // A wait for the first session's kept row would end in this error.
  second->Exec("SET LOCAL lock_timeout = '5s'");
  // The two sessions sell from different warehouses, so they lock different stock rows; only the
  // kept figures of the product are common to both.
  EXPECT_NO_THROW(second->Exec(sale, p3, w1_, std::string("2")));
  EXPECT_NO_THROW(first->Exec(sale, p3, w2_, std::string("0.5")));
  EXPECT_NO_THROW(second->Exec(sale, p3, w1_, std::string("1")));
  // While both are open, a new minimum (and a row of a new warehouse) waits
  // for them.
  auto other = std::shared_ptr<database::Pool>(database::New(url_));
  // Runs on its own thread and through another pool, because it blocks until both sales have been
  // committed, and the commits are made by the test's thread.
  std::thread minimum([&] {
    other->Exec("UPDATE products SET min_stock = 9 WHERE id = $1", p3);
  });
  // The commits must not come before the update is really waiting, or the test would pass without
  // having met the case it is about.
  testdb::WaitForLockWaiters(*pool_, {.sessions = 1, .statement_prefix = "UPDATE products"});
  second->Commit();
  first->Commit();
  minimum.join();
  // W2 ends at 10 - 1 - 0.5 = 8.5 and W1 at 0 - 2 - 1 = -3. Under the new minimum of 9 both rows
  // are low, including the sales made while the update was still waiting.
  EXPECT_EQ(Kept(), Direct());
  EXPECT_EQ(Answers(true), Answers(false));

  // A minimum changed first: a write on the product waits for it, then
  // counts its rows under the new minimum.
  auto change = pool_->Begin();
  // Not committed yet, so the insert on the other thread has to wait for it. The lower minimum
  // makes a missed wait visible: the row of -2 would be low under the old 9 but is not under -3.
  change->Exec("UPDATE products SET min_stock = -3 WHERE id = $1", p3);
  std::thread write([&] {
    other->Exec("INSERT INTO stocks (product_id, warehouse_id, quantity) "
                "SELECT $1, id, -2 FROM warehouses WHERE code = 'W3'",
                p3);
    other->Exec(sale, p3, w1_, std::string("3"));
  });
  testdb::WaitForLockWaiters(*pool_, {.sessions = 1, .statement_prefix = "INSERT INTO stocks"});
  change->Commit();
  write.join();
  // P3 now has -3 - 3 = -6 in W1, 8.5 in W2 and -2 in W3. Against a minimum of -3 only the first
  // is low.
  EXPECT_EQ(Kept(), Direct());
  EXPECT_EQ(Answers(true), Answers(false));
  // Two sessions have written at the same time, so a product's figures may lie in two rows, but
  // not in more.
  EXPECT_LE(RowsPerProduct(), 2);
}

// The day's orders when newer orders carry later dates: the newest 500 of the
// day, cancelled ones left out, ties on creation time broken by id.
TEST_F(ChartsDB, TodaysOrdersAreTheNewestOfTheDayWhenLaterDatesAreNewer) {
  // Every third order is dated 20 March, which leaves 800 of the 1200 on the 15th; 73 of those are
  // cancelled, so 727 remain and the limit of 500 really cuts. Four orders in a row share a
  // minute, which makes the id decide. ANALYZE gives the planner figures for the new rows.
  Exec(R"(
    INSERT INTO sales_orders (so_number, customer_id, order_date, status, total_amount, created_at)
      SELECT 'SOD' || g, (SELECT min(id) FROM customers),
             CASE WHEN g % 3 = 0 THEN DATE '2026-03-20' ELSE DATE '2026-03-15' END,
             CASE WHEN g % 11 = 0 THEN 'cancelled' ELSE 'confirmed' END, g,
             TIMESTAMPTZ '2026-03-01 08:00+07' + (g / 4) * interval '1 minute'
      FROM generate_series(1, 1200) g;
    ANALYZE sales_orders;
  )");
  // The plain way to ask the question: filter, order and cut in one statement. It has to name the
  // same rows in the same order as the two-stage statement the repository uses.
  const database::Result want = pool_->Query(
      "SELECT so.id FROM sales_orders so WHERE so.order_date = '2026-03-15' "
      "AND so.status <> 'cancelled' ORDER BY so.created_at DESC, so.id DESC LIMIT 500");
  const auto got =
      store_->ChartsExtras("2025-04-01", "2026-03-01", "2026-04-01", "2026-03-15").TodaySales;
  // Without a full 500 the cut would not have been tested. The sizes are asserted, not just
  // expected, because the loop below uses one index for both lists.
  ASSERT_EQ(want.Rows(), 500);
  ASSERT_EQ(int(got.size()), want.Rows());
  for (int i = 0; i < want.Rows(); ++i) EXPECT_EQ(got[i].id, want.Int64(i, 0)) << i;
}

TEST_F(ChartsDB, AnswersDoNotDependOnTheDashboardIndexes) {
  // The integer divisions make ties: three orders share a creation time and two customers share a
  // day. The invoices fall due from 12 to 18 March, on both sides of today. Rows that tie are
  // where a different plan could bring out a different order, if a statement did not settle it
  // itself.
  Exec(R"(
    -- Orders sharing a creation time, open and closed, today's and this month's.
    INSERT INTO sales_orders (so_number, customer_id, order_date, status, total_amount, created_at)
      SELECT 'SOX' || g, (SELECT min(id) FROM customers), DATE '2026-03-15' - (g % 40),
             (ARRAY['draft', 'pending_approval', 'confirmed', 'picking', 'shipped', 'delivered',
                    'invoiced', 'cancelled'])[1 + g % 8], 10 + g % 7,
             TIMESTAMPTZ '2026-03-15 08:00+07' - (g / 3) * interval '1 minute'
      FROM generate_series(1, 300) g;
    INSERT INTO sales_order_items (sales_order_id, product_id, quantity, subtotal)
      SELECT so.id, p.id, 1 + so.id % 3, 5 * (1 + so.id % 3)
      FROM sales_orders so JOIN products p ON p.code IN ('P1', 'P3', 'P6')
      WHERE so.so_number LIKE 'SOX%';
    -- Open invoices sharing due dates, and closed ones.
    INSERT INTO invoices (invoice_number, customer_id, invoice_date, due_date, status,
                          total_amount, remaining_amount)
      SELECT 'IX' || g, c.id, DATE '2026-03-15' - (g % 50),
             DATE '2026-03-15' + (g % 7) - 3,
             (ARRAY['unpaid', 'partial', 'paid', 'cancelled'])[1 + g % 4], 100, g % 13
      FROM generate_series(1, 400) g JOIN customers c ON c.code = (ARRAY['C1', 'C2', 'C3'])[1 + g % 3];
    INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, payment_method, amount)
      SELECT 'PX' || i.id, 'App\Models\Invoice', i.id, i.invoice_date, 'cash', 3
      FROM invoices i WHERE i.invoice_number LIKE 'IX%';
    INSERT INTO customers (code, name, created_at)
      SELECT 'CX' || g, 'Pelanggan ' || g, TIMESTAMPTZ '2026-03-15 09:00+07' - (g / 2) * interval '1 day'
      FROM generate_series(1, 120) g;
    INSERT INTO sales_visits (sales_id, visit_date, status)
      SELECT e.id, DATE '2026-03-15' - (g % 3), (ARRAY['planned', 'completed', 'cancelled'])[1 + g % 3]
      FROM generate_series(1, 60) g JOIN employees e ON e.employee_number = (ARRAY['E1', 'E2'])[1 + g % 2];
    ANALYZE;
  )");
  // Builds a store and a service of its own on the given pool, without a cache, so each call
  // really reads. The clock is the same for both, which leaves the plans as the only difference.
  const auto answers = [&](std::shared_ptr<database::Pool> pool) {
    auto store = std::make_shared<Faulty>(pool);
    DashboardService svc(store, Clock("2026-03-15"));
    std::string out = jsonx::ToJSON(svc.KPIs(std::nullopt, log_));
    out += jsonx::ToJSON(svc.KPIs(std::vector<int64_t>{s1_}, log_));
    out += json::serialize(svc.Charts(std::nullopt, log_));
    return out;
  };
  // The option is carried in the connection URL, so it holds for every connection the pool opens
  // and not for one session only. It is joined with a question mark or an ampersand, depending on
  // whether the URL has parameters already. PostgreSQL then uses a sequential scan only where it
  // has no other way.
  const std::string through_indexes = answers(std::shared_ptr<database::Pool>(database::New(
      url_ + (url_.find('?') == std::string::npos ? "?" : "&") +
      "options=-c%20enable_seqscan%3Doff")));
  // Dropped only after the first answer has been read. A name in the list that does not exist
  // makes the DROP fail, so the list also checks that these indexes are there.
  for (const char* index : kDashboardIndexes) {
    pool_->Exec(std::string("DROP INDEX ") + index);
  }
  EXPECT_EQ(answers(pool_), through_indexes);

  // The trend sums days before months: the same points as every order
  // grouped by its month, with the cut and the starts the statement allows.
  struct Window {
    // The start may lie inside a month, in which case that month counts only from this day on; the
    // limit is a number of months.
    const char* from;
    int64_t limit;
  };
  // A full window, a cut after two months, a start in the middle of February and a start after the
  // last order, where both sides have to be empty.
  for (const Window& w : {Window{"2025-04-01", 12}, Window{"2026-02-01", 2},
                          Window{"2026-02-17", 12}, Window{"2030-01-01", 12}}) {
    SCOPED_TRACE(w.from);
    const database::Result r = pool_->Query(
        "SELECT to_char(order_date, 'YYYY-MM'), sum(total_amount), count(*) FROM sales_orders "
        "WHERE order_date >= $1::date AND status <> 'cancelled' GROUP BY 1 ORDER BY 1 LIMIT $2",
        w.from, w.limit);
    // Asked on the pool whose indexes are gone by now. The number of points is asserted before the
    // loop, since it reads both results by the same index.
    const std::vector<SalesChartPoint> points = store_->SalesChart(w.from, w.limit);
    ASSERT_EQ(int(points.size()), r.Rows());
    for (int i = 0; i < r.Rows(); ++i) {
      EXPECT_EQ(points[i].month, r.String(i, 0));
      EXPECT_EQ(points[i].total, Decimal::Parse(r.String(i, 1)));
      EXPECT_EQ(points[i].orders, r.Int64(i, 2));
    }
  }
}

}  // namespace
}  // namespace reports
