// The sales, stock, invoicing and summary reports through the router, with
// real bearer authentication and store scope, against a real database.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <functional>

#include "internal/reports/dashboard/service.hpp"
#include "internal/reports/params.hpp"
#include "internal/reports/pgtest_fixture.hpp"
#include "internal/reports/summary/handler.hpp"
#include "pkg/logger/logger.hpp"

namespace reports {
namespace {

using namespace reports::testing;

// ---- the sales, stock and invoicing reports ----

// The report handler with the summary routes under /api/v1/sums, over the
// repository, on a clock at 2026-03-15 in Jakarta; the analytics unchecked.
// The figures come from the dashboard, the invoices from the exports.
void MountSummary(httpserver::Router& router, const std::shared_ptr<database::Pool>& pool,
                  const std::shared_ptr<auth::Service>& auth,
                  std::shared_ptr<BreakdownStore> store = nullptr,
                  const std::string& prefix = "/api/v1/sums") {
  timeutil::BusinessClock clock = timeutil::JakartaClock();
  clock.SetClock([] { return date::sys_days{date::year{2026} / 3 / 15} + std::chrono::hours{3}; });
  auto figures = std::make_shared<DashboardRepository>(pool);
  auto dashboard = std::make_shared<const DashboardService>(figures, clock);
  auto exports = std::make_shared<const ExportService>(std::make_shared<ExportRepository>(pool));
  SummaryPorts ports{
      [dashboard](const std::optional<std::vector<int64_t>>& scope, const logger::Logger& log,
                  KPIGaps& gaps) { return dashboard->KPIs(scope, log, gaps); },
      [exports](const std::function<void(const std::vector<CSVRow>&)>& each) {
        exports->EachBatch(kReceivables, "", "", std::nullopt, each);
      }};
  if (!store) store = std::make_shared<SummaryRepository>(pool);
  auto svc = std::make_shared<SummaryService>(store, figures, clock, std::move(ports));
  auto& g = router.Root().Sub(
      prefix, {auth::Middleware(auth, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool))})});
  SummaryRoutes(g, std::make_shared<SummaryHandler>(svc),
                [](httpserver::Request& q, httpserver::Response& r, const httpserver::Handler& next) {
                  next(q, r);
                });
}

// Items of "Teh" under "Minuman" and of another "Teh" without a category;
// a cancelled order, an order without a store and one of store B.
class SalesReport : public ReportsDB {
 protected:
  void SetUp() override {
    ReportsDB::SetUp();
    if (IsSkipped()) return;
    MountSummary(router_, pool_, auth_);
    const int64_t drinks = Insert("INSERT INTO categories (name) VALUES ('Minuman') RETURNING id");
    const int64_t tea = Product("T1", "Teh", "1"), loose_tea = Product("T2", "Teh", "1"),
                  coffee = Product("K1", "Kopi", "1");
    pool_->Exec("UPDATE products SET category_id = $1 WHERE id IN ($2, $3)", drinks, tea, coffee);
    c_ = Customer("C1", "Budi");
    Order(c_, store_a_, "2024-03-05", "confirmed", tea, "2", "200");
    Order(c_, store_a_, "2024-03-06", "delivered", loose_tea, "1", "50");
    Order(c_, store_a_, "2024-03-07", "cancelled", coffee, "9", "900");
    Order(c_, std::nullopt, "2024-03-08", "confirmed", coffee, "1", "10");
    Order(c_, store_b_, "2024-03-09", "confirmed", coffee, "1", "20");
    Order(c_, store_a_, "2024-04-01", "paid", coffee, "1", "100");
    Order(c_, store_a_, "2025-01-10", "draft", coffee, "3", "300");
  }
  routecall::Answer Sales(const std::string& query, const std::string& bearer = "") {
    auto a = Get("/api/v1/sums/sales" + query, bearer);
    EXPECT_EQ(a.status, 200) << a.raw;
    return a;
  }
  static std::string Keys(const routecall::Answer& a) {
    std::string out;
    for (const auto& kv : a.Data().as_object()) out += std::string(kv.key()) + " ";
    return out;
  }
  int64_t c_ = 0;
};

TEST_F(SalesReport, WindowsAndBreakdown) {
  struct Case {
    std::string query, period;
    int64_t orders;
    std::string revenue;
  };
  const Case cases[] = {
      {"?year=2024&month=3", "2024-03", 4, "280"},
      {"?year=2024&month=13", "2025-01", 1, "300"},
      {"?year=2024", "2024-01", 5, "380"},
      {"?year=%2B2024&month=0", "2024-01", 5, "380"},
      {"?year=2025&month=-1", "2024-11", 0, "0"},
      // The server clock's year when none is given.
      {"?month=3", "2026-03", 0, "0"},
      {"?year=abc&month=x", "2026-01", 0, "0"},
      {"?year=99999", "99999-01", 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto a = Sales(c.query);
    EXPECT_EQ(a.Data().at("period"), c.period.c_str());
    EXPECT_EQ(a.Data().at("total_orders"), c.orders);
    EXPECT_EQ(a.Data().at("total_revenue"), c.revenue.c_str());
    EXPECT_EQ(a.Data().at("period_revenue"), c.revenue.c_str());
  }
  // Items without a category are "Lainnya"; the two teas share one entry.
  const auto a = Sales("?year=2024&month=3");
  EXPECT_EQ(json::serialize(a.Data().at("by_category")),
            R"([{"label":"Minuman","value":"230"},{"label":"Lainnya","value":"50"}])");
  EXPECT_EQ(json::serialize(a.Data().at("by_product")),
            R"([{"label":"Teh","value":"250"},{"label":"Kopi","value":"30"}])");
  EXPECT_EQ(json::serialize(Sales("?year=2023").Data().at("by_product")), "[]");
}

// A scoped caller: its stores' orders only, and none of the company-wide extras.
TEST_F(SalesReport, AScopedCallerGetsNoExtras) {
  const auto a = Sales("?year=2024&month=3", clerk_);
  EXPECT_EQ(Keys(a), "by_category by_product period period_revenue total_orders total_revenue ");
  EXPECT_EQ(a.Data().at("total_orders"), 2);
  EXPECT_EQ(a.Data().at("total_revenue"), "250");
  EXPECT_EQ(Keys(Sales("?year=2024&month=3")),
            "by_category by_day by_payment by_product day_breakdown galon_total items_sold "
            "market_total period period_revenue status_count top_units total_orders "
            "total_revenue ");
}

TEST_F(SalesReport, ExtrasOfAMonth) {
  // Nine products sold on 5 August in every status but cancelled; a large
  // cancelled order counts only as cancelled.
  const char* statuses[] = {"paid",    "invoiced", "delivered", "confirmed",       "draft",
                            "shipped", "picking",  "delivered", "pending_approval"};
  int64_t first_order = 0;
  for (int i = 1; i <= 9; ++i) {
    const std::string n = std::to_string(i);
    const int64_t p = Product("Q" + n, "Q" + n, "1");
    const int64_t o = Order(c_, store_a_, "2024-08-05", statuses[i - 1], p, n.c_str(),
                            std::to_string(i * 10).c_str());
    if (i == 1) first_order = o;
    if (i == 9) Order(c_, store_a_, "2024-08-06", "cancelled", p, "100", "1000");
  }
  // Payments: only those against an invoice in the long form count.
  const int64_t inv = Invoice(c_, "INV-A", "partial", "10", "0", "'2024-09-01'::date", "2024-08-05");
  pool_->Exec("UPDATE invoices SET sales_order_id = $1 WHERE id = $2", first_order, inv);
  const auto pay = [&](const char* type, int64_t id, const char* method, const char* amount) {
    pool_->Exec(
        "INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, "
        "payment_method, amount) VALUES ('PAY-' || nextval('payments_id_seq'), $1, $2, "
        "'2024-08-05', $3, $4::numeric)",
        std::string(type), id, std::string(method), std::string(amount));
  };
  pay("App\\Models\\Invoice", inv, "cash", "100");
  pay("App\\Models\\Invoice", inv, "transfer", "300");
  pay("invoice", inv, "giro", "999");
  pay("App\\Models\\SalesOrder", first_order, "qris", "500");
  // Galon sales: completed on the 5th, and alone on the 7th; pending and
  // September ones do not count.
  const auto galon = [&](const char* status, const char* at, const char* qty, const char* price) {
    pool_->Exec(
        "INSERT INTO galon_transactions (transaction_number, customer_id, type, fulfillment_mode, "
        "quantity, unit_price, status, created_at) VALUES ('GLN-' || nextval("
        "'galon_transactions_id_seq'), $1, 'refill', 'pickup', $2::numeric, $3::numeric, $4, "
        "$5::timestamp)",
        c_, std::string(qty), std::string(price), std::string(status), std::string(at));
  };
  galon("completed", "2024-08-05 12:00", "2", "6000");
  galon("completed", "2024-08-07 12:00", "1", "5000");
  galon("pending", "2024-08-06 12:00", "1", "7000");
  galon("completed", "2024-09-01 12:00", "1", "8000");

  auto a = Sales("?year=2024&month=8");
  const json::object& d = a.Data().as_object();
  EXPECT_EQ(json::serialize(d.at("day_breakdown")),
            R"([{"Label":"05 Aug","Market":"450","Galon":"12000"},{"Label":"07 Aug","Market":"0","Galon":"5000"}])");
  EXPECT_EQ(json::serialize(d.at("by_day")),
            R"([{"Label":"05 Aug","Revenue":"12450"},{"Label":"07 Aug","Revenue":"5000"}])");
  EXPECT_EQ(json::serialize(d.at("by_payment")),
            R"([{"Method":"transfer","Revenue":"300"},{"Method":"cash","Revenue":"100"}])");
  EXPECT_EQ(json::serialize(d.at("top_units")),
            R"([{"Name":"Q9","Units":"9"},{"Name":"Q8","Units":"8"},{"Name":"Q7","Units":"7"},)"
            R"({"Name":"Q6","Units":"6"},{"Name":"Q5","Units":"5"},{"Name":"Q4","Units":"4"},)"
            R"({"Name":"Q3","Units":"3"},{"Name":"Q2","Units":"2"}])");
  EXPECT_EQ(json::serialize(d.at("status_count")), R"({"cancelled":1,"done":4,"pending":5})");
  EXPECT_EQ(d.at("items_sold"), "45");
  EXPECT_EQ(d.at("market_total"), "450");
  EXPECT_EQ(d.at("galon_total"), "17000");

  // A month without trade: the extras with null lists and zeros.
  a = Sales("?year=2024&month=12");
  EXPECT_EQ(json::serialize(a.Data()),
            R"({"by_category":[],"by_day":null,"by_payment":null,"by_product":[],)"
            R"("day_breakdown":null,"galon_total":"0","items_sold":"0","market_total":"0",)"
            R"("period":"2024-12","period_revenue":"0",)"
            R"("status_count":{"cancelled":0,"done":0,"pending":0},"top_units":null,)"
            R"("total_orders":0,"total_revenue":"0"})");
}

// Extras that cannot be read are left out; the breakdown still answers.
TEST_F(SalesReport, FailedExtrasAreLeftOut) {
  struct NoExtras : SummaryRepository {
    using SummaryRepository::SummaryRepository;
    SalesExtras SalesReportExtras(const std::string&, const std::string&) override {
      throw std::runtime_error("extras failed");
    }
  };
  MountSummary(router_, pool_, auth_, std::make_shared<NoExtras>(pool_), "/api/v1/noextras");
  const auto a = Get("/api/v1/noextras/sales?year=2024&month=3");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(Keys(a), "by_category by_product period period_revenue total_orders total_revenue ");
  EXPECT_EQ(a.Data().at("total_orders"), 4);
}

TEST(ShortDayLabel, DatesAndOtherText) {
  EXPECT_EQ(ShortDayLabel("2024-08-05"), "05 Aug");
  EXPECT_EQ(ShortDayLabel("2024-12-31"), "31 Dec");
  EXPECT_EQ(ShortDayLabel("2024-02-30"), "2024-02-30");
  EXPECT_EQ(ShortDayLabel("kemarin"), "kemarin");
}

class StockReport : public StockReports {
 protected:
  void SetUp() override {
    StockReports::SetUp();
    if (IsSkipped()) return;
    MountSummary(router_, pool_, auth_);
    pool_->Exec("WITH c AS (INSERT INTO categories (name) VALUES ('Pangan') RETURNING id) "
                "UPDATE products SET category_id = (SELECT id FROM c) WHERE id = $1",
                p1_);
  }
};

// Negative stock lowers the totals; deleted products stay out; a scope sees
// its stores' warehouses and a scope without one sees nothing.
TEST_F(StockReport, TotalsCategoriesAndScope) {
  auto a = Get("/api/v1/sums/stock");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(json::serialize(a.Data()),
            R"({"by_category":[{"label":"Pangan","value":"700"},{"label":"Lainnya","value":"-10"}],)"
            R"("low_stock_count":1,"total_qty":"6","total_value":"690"})");
  a = Get("/api/v1/sums/stock", clerk_);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(json::serialize(a.Data()),
            R"({"by_category":[{"label":"Pangan","value":"500"},{"label":"Lainnya","value":"0"}],)"
            R"("low_stock_count":1,"total_qty":"5","total_value":"500"})");
  SummaryRepository repo(pool_);
  DashboardRepository figures(pool_);
  const std::vector<BreakdownRow> none = repo.StockBreakdownScoped({store_b_ + 1000});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].Kind, "total");
  EXPECT_TRUE(none[0].Qty.IsZero());
  EXPECT_TRUE(none[0].Total.IsZero());
  EXPECT_EQ(figures.LowStockCountScoped({store_b_ + 1000}), 0);
  EXPECT_TRUE(repo.SalesBreakdownScoped("2024-01-01", "2025-01-01", {}).empty());
}

// Today is 2026-03-15: overdue needs a remainder and a due date before it.
// The figures come from one statement, or, for a store without it, from the
// receivables export's rows: both answer the same.
TEST_F(ReportsDB, FakturisasiByYear) {
  struct BreakdownOnly : BreakdownStore {
    explicit BreakdownOnly(std::shared_ptr<database::Pool> pool) : repo(std::move(pool)) {}
    std::vector<BreakdownRow> SalesBreakdown(const std::string& f, const std::string& t) override {
      return repo.SalesBreakdown(f, t);
    }
    std::vector<BreakdownRow> StockBreakdown() override { return repo.StockBreakdown(); }
    SummaryRepository repo;
  };
  MountSummary(router_, pool_, auth_);
  MountSummary(router_, pool_, auth_, std::make_shared<BreakdownOnly>(pool_), "/api/v1/rows");
  const int64_t c = Customer("C1", "Budi");
  Invoice(c, "I1", "unpaid", "100", "0", "'2024-03-01'::date", "2024-02-01");
  Invoice(c, "I2", "partial", "100", "40", "'2026-03-15'::date", "2024-05-01");
  Invoice(c, "I3", "paid", "50", "50", "'2024-07-01'::date", "2024-06-01");
  Invoice(c, "I4", "unpaid", "70", "0", "'2026-04-01'::date", "2025-01-05");
  Invoice(c, "I5", "cancelled", "999", "0", "'2024-01-01'::date", "2024-01-10");
  // An overdue-status invoice stays out; a remainder due today is not overdue;
  // the first and last days of a year belong to it.
  Invoice(c, "I6", "overdue", "500", "0", "'2024-01-01'::date", "2024-08-01");
  Invoice(c, "I7", "unpaid", "30", "0", "'2026-03-15'::date", "2026-01-01");
  Invoice(c, "I8", "partial", "80.50", "0.25", "'2026-03-14'::date", "2026-12-31");
  Invoice(c, "I9", "paid", "10", "10", "'2027-01-31'::date", "2027-01-01");
  const std::pair<const char*, const char*> cases[] = {
      {"?year=2024", R"({"outstanding":"160","overdue":"100","paid":"90","total":3,"total_value":"250"})"},
      {"", R"({"outstanding":"340.25","overdue":"180.25","paid":"100.25","total":7,"total_value":"440.5"})"},
      {"?year=abc", R"({"outstanding":"340.25","overdue":"180.25","paid":"100.25","total":7,"total_value":"440.5"})"},
      // A year is the whole year part of the date, not a prefix of it.
      {"?year=20", R"({"outstanding":"0","overdue":"0","paid":"0","total":0,"total_value":"0"})"},
      {"?year=2025",
       R"({"outstanding":"70","overdue":"0","paid":"0","total":1,"total_value":"70"})"},
      {"?year=2026",
       R"({"outstanding":"110.25","overdue":"80.25","paid":"0.25","total":2,"total_value":"110.5"})"},
      {"?year=2027",
       R"({"outstanding":"0","overdue":"0","paid":"10","total":1,"total_value":"10"})"},
      {"?year=0",
       R"({"outstanding":"340.25","overdue":"180.25","paid":"100.25","total":7,"total_value":"440.5"})"},
      {"?year=10000",
       R"({"outstanding":"0","overdue":"0","paid":"0","total":0,"total_value":"0"})"},
      {"?year=-2024",
       R"({"outstanding":"0","overdue":"0","paid":"0","total":0,"total_value":"0"})"},
  };
  for (const char* prefix : {"/api/v1/sums", "/api/v1/rows"}) {
    for (const auto& [query, want] : cases) {
      SCOPED_TRACE(std::string(prefix) + query);
      const auto a = Get(std::string(prefix) + "/fakturisasi" + query);
      ASSERT_EQ(a.status, 200) << a.raw;
      EXPECT_EQ(json::serialize(a.Data()), want);
    }
  }
  // Year 20 is the year 0020, written with four digits.
  Invoice(c, "I10", "unpaid", "5", "0", "'0020-07-01'::date", "0020-06-01");
  for (const char* prefix : {"/api/v1/sums", "/api/v1/rows"}) {
    SCOPED_TRACE(prefix);
    const auto a = Get(std::string(prefix) + "/fakturisasi?year=20");
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(json::serialize(a.Data()),
              R"({"outstanding":"5","overdue":"5","paid":"0","total":1,"total_value":"5"})");
  }
}

}  // namespace
}  // namespace reports
