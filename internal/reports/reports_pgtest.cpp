// The detailed reports and the exports through the router, with real bearer
// authentication and store scope, against a real database.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/auth/storequeries.hpp"
#include "internal/reports/handler.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/rows.hpp"
#include "tests/support/testdb.hpp"

namespace reports {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Every permission of the report routes, as a per-user grant.
constexpr const char* kAllReports =
    R"({"sales.reports.view": true, "finance.reports.view": true, "inventory.stock.view": true,
        "fakturisasi.receivables.export": true, "purchasing.debts.export": true,
        "finance.cashflows.export": true})";

// A store that counts the statements the detailed reports run.
class CountingStore : public Store, public DetailedReportsStore, public ExportStreamStore {
 public:
  explicit CountingStore(std::shared_ptr<Repository> repo) : repo_(std::move(repo)) {}
  // The list exports are passed on without being counted, so calls speaks for the detailed reports
  // alone.
  std::vector<CSVRow> ReceivableRows() override { return repo_->ReceivableRows(); }
  std::vector<CSVRow> DebtRows() override { return repo_->DebtRows(); }
  std::vector<CSVRow> CashflowRows(const std::string& a, const std::string& b,
                                   const std::optional<std::vector<int64_t>>& s) override {
    return repo_->CashflowRows(a, b, s);
  }
  PageOf<AgingRow> PayablesAging(const AgingFilter& f) override { return Count(repo_->PayablesAging(f)); }
  PageOf<PurchasesByProductRow> PurchasesByProduct(const BreakdownFilter& f) override {
    return Count(repo_->PurchasesByProduct(f));
  }
  PageOf<PurchasesBySupplierRow> PurchasesBySupplier(const BreakdownFilter& f) override {
    return Count(repo_->PurchasesBySupplier(f));
  }
  PageOf<AgingRow> ReceivablesAging(const AgingFilter& f) override { return Count(repo_->ReceivablesAging(f)); }
  PageOf<SalesByCustomerRow> SalesByCustomer(const BreakdownFilter& f) override {
    return Count(repo_->SalesByCustomer(f));
  }
  PageOf<SalesByProductRow> SalesByProduct(const BreakdownFilter& f) override {
    return Count(repo_->SalesByProduct(f));
  }
  // Counted before the query runs. The paged methods pass a finished page to Count, so a statement
  // that throws is counted here but not there.
  std::vector<StockCardRow> StockCard(const StockCardFilter& f) override {
    ++calls;
    return repo_->StockCard(f);
  }
  PageOf<StockMovementRow> StockMovements(const StockMovementsFilter& f) override {
    return Count(repo_->StockMovements(f));
  }
  PageOf<StockValuationRow> StockValuation(const StockValuationFilter& f) override {
    return Count(repo_->StockValuation(f));
  }
  // Hands out the repository's own cursor, uncounted, so the streamed exports run through this
  // store as they would through the repository.
  std::unique_ptr<ExportCursor> OpenExport(
      RowType kind, const std::string& a, const std::string& b,
      const std::optional<std::vector<int64_t>>& s) override {
    return repo_->OpenExport(kind, a, b, s);
  }
  // Read by tests as a before and after pair; it is not reset between requests. Atomic, so that
  // increments from several threads would not be lost.
  std::atomic<int> calls{0};

 private:
  template <class P>
  P Count(P p) {
    // Reached once the repository call in the argument has returned, so it counts completed
    // statements.
    ++calls;
    return p;
  }
  std::shared_ptr<Repository> repo_;
};

// A store with the exports only.
class ExportsOnly : public Store {
 public:
  // Implements Store alone, neither the detailed reports nor the export stream, so requests under
  // /api/v1/bare show what the service answers when those interfaces are absent.
  std::vector<CSVRow> ReceivableRows() override { return {}; }
  std::vector<CSVRow> DebtRows() override { return {}; }
  std::vector<CSVRow> CashflowRows(const std::string&, const std::string&,
                                   const std::optional<std::vector<int64_t>>&) override {
    return {};
  }
};

class ReportsDB : public ::testing::Test {
 protected:
  // Builds in order of need: the pool, the authentication and report services on it, the routes,
  // then users, warehouses and stores. GTEST_SKIP leaves only this function, so a derived SetUp
  // must ask IsSkipped before it inserts anything; pool_ is still null in that case.
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("reports")));
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    // Kept as a member as well as given to the service, so a test can read how many statements its
    // requests caused.
    store_ = std::make_shared<CountingStore>(std::make_shared<Repository>(pool_));
    // The service clock runs in New York, yet StockReports expects movement days of Jakarta: 20:00
    // UTC on 1 March is still 1 March in New York but is listed as 2 March. The expected days
    // therefore do not come from this clock.
    auto svc = std::make_shared<Service>(store_, timeutil::BusinessClock(
                                                     timeutil::LocateOrUTC("America/New_York")));
    svc->WithWarehouseLookup([this](const std::vector<int64_t>& ids) {
      // Looked up at each call, so a test can switch the failure on after the routes are mounted.
      if (fail_lookup_) throw std::runtime_error("lookup failed");
      return auth::WarehousesForStores(*pool_, ids);
    });
    Mount("/api/v1/reports", std::make_shared<Handler>(svc));
    // Same handler and middleware as the main prefix, over a store with the exports only.
    Mount("/api/v1/bare", std::make_shared<Handler>(std::make_shared<Service>(
                              std::make_shared<ExportsOnly>(), timeutil::BusinessClock(nullptr))));
    // The administrator has no grants of its own; its access in these tests comes from the role.
    admin_ = Bearer(User("admin", "admin", std::nullopt));
    // Two stores, each with its warehouse; the clerk works in store A only.
    wh_a_ = Insert("INSERT INTO warehouses (code, name) VALUES ('WA', 'Gudang A') RETURNING id");
    wh_b_ = Insert("INSERT INTO warehouses (code, name) VALUES ('WB', 'Gudang B') RETURNING id");
    store_a_ = Insert("INSERT INTO stores (code, name, warehouse_id) VALUES ('A', 'Toko A', $1) "
                      "RETURNING id", wh_a_);
    store_b_ = Insert("INSERT INTO stores (code, name, warehouse_id) VALUES ('B', 'Toko B', $1) "
                      "RETURNING id", wh_b_);
    // The clerk holds every report permission, so whatever it cannot see is due to its store scope
    // and not to a refused route. The user nobody is the opposite case: an employee with an empty
    // grant.
    const int64_t clerk = User("clerk", "employee", kAllReports);
    pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)", store_a_, clerk);
    clerk_ = Bearer(clerk);
    nobody_ = Bearer(User("nobody", "employee", "{}"));
  }

  // Puts a handler's routes behind bearer authentication and the store scope read from the
  // database. Both prefixes of SetUp go through here, so they differ only in their store.
  void Mount(const std::string& prefix, std::shared_ptr<const Handler> h) {
    auto& g = router_.Root().Sub(prefix, {auth::Middleware(auth_, {auth::ScopeMiddleware(
                                                               auth::StoreScopeLoader(pool_))})});
    Routes(g, h);
  }

  int64_t User(const std::string& name, const std::string& role,
               std::optional<std::string> permissions) {
    // The password hash is never checked here, as tests do not log in; Bearer issues the token
    // from the service directly.
    auth::CreateUserParams p{name, name + "@reports.test", "$2b$10$notarealhash", role,
                             std::move(permissions), true};
    return auth::CreateUser(*pool_, p).id;
  }
  std::string Bearer(int64_t id) { return "Bearer " + auth_->CreateAccessToken(id).token; }

  template <class... Args>
  int64_t Insert(std::string_view sql, const Args&... args) {
    return testdb::InsertID(*pool_, sql, args...);
  }

  // Sends one request through the router and returns its answer. An empty bearer means the
  // administrator, so this helper cannot send a request without credentials. last_headers_ is
  // replaced each time, so headers have to be checked before the next call.
  routecall::Answer Get(const std::string& target, const std::string& bearer = "",
                        const std::string& accept = "") {
    auto req = routecall::NewRequest("GET", target, "");
    req.headers.Set("Authorization", bearer.empty() ? admin_ : bearer);
    if (!accept.empty()) req.headers.Set("Accept", accept);
    httpserver::Response res;
    router_.Handle(req, res);
    // Comes before the body and headers are copied, so that the answer compared by the tests is
    // the finished one, streamed exports included.
    routecall::Drain(req, res);
    last_headers_ = res.headers;
    routecall::Answer a;
    // A status of 0, left by a handler that set none, is taken as 200.
    a.status = res.status == 0 ? 200 : res.status;
    a.raw = res.body;
    // Only a body that opens with a brace is parsed. A CSV file starts with the byte order mark
    // and stays as text in raw, with body left unset.
    if (!res.body.empty() && res.body[0] == '{') a.body = json::parse(res.body);
    return a;
  }

  // The rows of a report answer as compact JSON, for comparison with a literal.
  static std::string Data(const routecall::Answer& a) { return json::serialize(a.Data()); }
  // at throws when the answer has no pagination, which fails the test instead of comparing an
  // empty text.
  static std::string Pagination(const routecall::Answer& a) {
    return json::serialize(a.body.at("meta").at("pagination"));
  }

  // One member of every row, joined by commas.
  static std::string Column(const routecall::Answer& a, std::string_view key) {
    // Strings are added bare, other values as JSON, so a null reads null. Commas inside a value
    // are not escaped: a partner named "Maju, Jaya" looks like two entries. No rows and one row
    // with an empty string both give an empty text.
    std::string out;
    bool first = true;
    for (const json::value& row : a.Data().as_array()) {
      if (!first) out += ',';
      first = false;
      const json::value& v = row.at(key);
      out += v.is_string() ? std::string(v.as_string()) : json::serialize(v);
    }
    return out;
  }
  // as_int64 throws for any other kind of value, so a total sent as a string would fail the test.
  static int64_t Meta(const routecall::Answer& a, std::string_view key) {
    return a.body.at("meta").at("pagination").at(key).as_int64();
  }
  // ---- fixture rows ----
  int64_t Customer(const std::string& code, const std::string& name) {
    return Insert("INSERT INTO customers (code, name) VALUES ($1, $2) RETURNING id", code, name);
  }
  int64_t Product(const std::string& code, const std::string& name, const char* cost,
                  const char* price = "0") {
    // Amounts travel as text and are cast in SQL, so a price such as 1234.5 arrives exactly,
    // without passing through a floating-point number.
    return Insert(
        "INSERT INTO products (code, name, purchase_price, selling_price) "
        "VALUES ($1, $2, $3::numeric, $4::numeric) RETURNING id",
        code, name, std::string(cost), std::string(price));
  }
  int64_t Supplier(const std::string& code, const std::string& name) {
    return Insert("INSERT INTO suppliers (code, name) VALUES ($1, $2) RETURNING id", code, name);
  }
  // An order of one line (product, quantity, subtotal); total = subtotal - discount.
  int64_t Order(int64_t customer, std::optional<int64_t> store, const std::string& date,
                const std::string& status, int64_t product, const char* qty, const char* subtotal,
                const char* discount = "0") {
    // $5 is used twice, as the discount and in the total, so the two cannot disagree. The order
    // number comes from a sequence, so callers need not invent one.
    const int64_t id = Insert(
        "INSERT INTO sales_orders (so_number, customer_id, order_date, status, store_id, "
        "discount_amount, total_amount) VALUES ('SO-' || nextval('sales_orders_id_seq'), $1, "
        "$2::date, $3, $4, $5::numeric, $6::numeric - $5::numeric) RETURNING id",
        customer, date, status, store, std::string(discount), std::string(subtotal));
    // The line keeps the subtotal before the discount: an order of 1100 less 100 has a total of
    // 1000 and a line of 1100. The id is remembered for Return.
    last_item_ = Insert(
        "INSERT INTO sales_order_items (sales_order_id, product_id, quantity, subtotal) "
        "VALUES ($1, $2, $3::numeric, $4::numeric) RETURNING id",
        id, product, std::string(qty), std::string(subtotal));
    return id;
  }
  // The returned line is last_item_, the line of the latest Order call, whichever order id is
  // passed. The product is given separately and may differ from the product of that line.
  void Return(int64_t order, int64_t customer, int64_t product, const std::string& date,
              const char* qty, const char* refund, const char* status = "completed") {
    const int64_t r = Insert(
        "INSERT INTO sales_returns (return_number, sales_order_id, customer_id, return_date, "
        "status) VALUES ('RT-' || nextval('sales_returns_id_seq'), $1, $2, $3::date, $4) "
        "RETURNING id",
        order, customer, date, std::string(status));
    pool_->Exec(
        "INSERT INTO sales_return_items (sales_return_id, sales_order_item_id, product_id, "
        "quantity, refund_amount) VALUES ($1, $2, $3, $4::numeric, $5::numeric)",
        r, last_item_, product, std::string(qty), std::string(refund));
  }
  // Orders are placed in warehouse A. What remains is computed as total less paid, and without a
  // due date the column is NULL, which the ageing report treats differently.
  int64_t PurchaseOrder(int64_t supplier, const std::string& number, const std::string& date,
                        const std::string& status, const char* total, const char* paid,
                        std::optional<std::string> due = std::nullopt) {
    return Insert(
        "INSERT INTO purchase_orders (po_number, supplier_id, warehouse_id, order_date, "
        "due_date, status, total_amount, paid_amount, remaining_amount) "
        "VALUES ($1, $2, $3, $4::date, $5::date, $6, $7::numeric, $8::numeric, "
        "$7::numeric - $8::numeric) RETURNING id",
        number, supplier, wh_a_, date, due, status, std::string(total), std::string(paid));
  }
  // Does not touch the order's total, so a caller has to choose subtotals that agree with it, as
  // 200 and 300 do for an order of 500.
  void POItem(int64_t po, int64_t product, const char* qty, const char* received,
              const char* subtotal) {
    pool_->Exec(
        "INSERT INTO purchase_order_items (purchase_order_id, product_id, quantity, "
        "received_quantity, subtotal) VALUES ($1, $2, $3::numeric, $4::numeric, $5::numeric)",
        po, product, std::string(qty), std::string(received), std::string(subtotal));
  }
  // due_sql is joined into the statement as an SQL expression and not bound, so a caller passes a
  // quoted date with its cast or something like CURRENT_DATE - 30. It must come from the test
  // itself. The remainder is computed here, so a row with an unusual one needs an UPDATE
  // afterwards.
  int64_t Invoice(int64_t customer, const std::string& number, const std::string& status,
                  const char* total, const char* paid, const std::string& due_sql,
                  const std::string& date = "2024-01-05") {
    return Insert(
        "INSERT INTO invoices (invoice_number, customer_id, invoice_date, due_date, status, "
        "total_amount, paid_amount, remaining_amount) VALUES ($1, $2, $3::date, " + due_sql +
            ", $4, $5::numeric, $6::numeric, $5::numeric - $6::numeric) RETURNING id",
        number, customer, date, status, std::string(total), std::string(paid));
  }
  // The type is fixed and the quantity is the absolute difference, so the direction can be told
  // only from the two levels: 10 to 4 stores a quantity of 6, and so would 4 to 10.
  void Movement(int64_t product, int64_t warehouse, const std::string& number,
                const std::string& at, const char* before, const char* after,
                std::optional<std::string> ref_type = std::nullopt,
                std::optional<int64_t> ref_id = std::nullopt,
                std::optional<std::string> notes = std::nullopt) {
    pool_->Exec(
        "INSERT INTO stock_movements (movement_number, product_id, warehouse_id, movement_type, "
        "quantity, quantity_before, quantity_after, reference_type, reference_id, notes, "
        "created_at) VALUES ($1, $2, $3, 'adjustment', abs($5::numeric - $4::numeric), "
        "$4::numeric, $5::numeric, $6, $7, $8, $9::timestamptz)",
        number, product, warehouse, std::string(before), std::string(after), ref_type, ref_id,
        notes, at);
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<auth::Service> auth_;
  std::shared_ptr<CountingStore> store_;
  httpserver::Router router_;
  httpserver::Headers last_headers_;
  // Makes the warehouse lookup throw while it is true. Each test has its own fixture object, so it
  // need not be set back.
  bool fail_lookup_ = false;
  std::string admin_, clerk_, nobody_;
  // last_item_ changes with every Order call; the other ids are set once in SetUp.
  int64_t wh_a_ = 0, wh_b_ = 0, store_a_ = 0, store_b_ = 0, last_item_ = 0;
};

// Sends the same bare path as two users, so the only difference is the grant: 403 without it, 200
// with it. The 200 also shows that no route demands a parameter, not even the stock card its
// product.
TEST_F(ReportsDB, EveryRouteChecksItsPermission) {
  for (const char* path :
       {"/sales-by-customer", "/sales-by-product", "/purchases-by-supplier",
        "/purchases-by-product", "/receivables-aging", "/payables-aging", "/stock-valuation",
        "/stock-movements", "/stock-card", "/receivables", "/debts", "/cashflow"}) {
    SCOPED_TRACE(path);
    const auto a = Get(std::string("/api/v1/reports") + path, nobody_);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(Get(std::string("/api/v1/reports") + path, clerk_).status, 200);
  }
}

// Three customers over two stores and a storeless order; a draft counts, a
// cancelled order does not; the first product's cost changes after the sale.
class SalesReports : public ReportsDB {
 protected:
  // Amounts are chosen so that Budi and Andi both end at 1000, which brings the second sort key
  // into play. The returns are recorded last because they refer to the line of the latest order.
  void SetUp() override {
    ReportsDB::SetUp();
    if (IsSkipped()) return;
    const int64_t budi = Customer("C1", "Budi"), andi = Customer("C2", "Andi"),
                  citra = Customer("C3", "Citra");
    p1_ = Product("P1", "Beras", "100");
    const int64_t p2 = Product("P2", "Gula", "10"), p3 = Product("P3", "Kopi", "5");
    Order(budi, store_a_, "2024-03-01", "draft", p1_, "2", "1000");
    Order(andi, store_a_, "2024-03-02", "confirmed", p2, "5", "1100", "100");
    Order(andi, store_a_, "2024-03-03", "cancelled", p1_, "9", "9000");
    const int64_t in_b = Order(citra, store_b_, "2024-03-04", "confirmed", p2, "1", "500");
    // Belongs to no store, so the administrator sees it and the clerk does not.
    Order(citra, std::nullopt, "2024-03-05", "delivered", p2, "1", "300");
    // Returns of store B: the third product was returned, never sold here.
    Return(in_b, citra, p3, "2024-03-04", "1", "50");
    // A cancelled return of the first product, whose returned quantity is therefore expected to
    // stay 0.
    Return(in_b, citra, p1_, "2024-03-04", "1", "70", "cancelled");
    // Has to follow the orders: Budi's two units are then expected to cost 2 x 150 = 300, where
    // the price at the time of sale would give 200.
    pool_->Exec("UPDATE products SET purchase_price = 150 WHERE id = $1", p1_);
  }
  int64_t p1_ = 0;
};

// Andi: 1100 less 100 is 1000, cost 5 x 10 = 50, profit 950. Citra: 500 from store B and 300
// without a store make 800 over two orders, cost 2 x 10 = 20, profit 780. Andi's cancelled order
// of 9000 is in no figure.
TEST_F(SalesReports, ByCustomerAndByProduct) {
  auto a = Get("/api/v1/reports/sales-by-customer");
  ASSERT_EQ(a.status, 200) << a.raw;
  // Equal sales values fall back to the name; hpp at today's purchase price.
  EXPECT_EQ(Data(a),
            R"([{"customer_code":"C2","customer_name":"Andi","orders":1,"qty":"5","omset":"1000","discount":"100","hpp":"50","profit":"950"},)"
            R"({"customer_code":"C1","customer_name":"Budi","orders":1,"qty":"2","omset":"1000","discount":"0","hpp":"300","profit":"700"},)"
            R"({"customer_code":"C3","customer_name":"Citra","orders":2,"qty":"2","omset":"800","discount":"0","hpp":"20","profit":"780"}])");
  // 15 is the page size when the request names none.
  EXPECT_EQ(Pagination(a), R"({"current_page":1,"per_page":15,"total":3,"last_page":1})");

  a = Get("/api/v1/reports/sales-by-product");
  ASSERT_EQ(a.status, 200) << a.raw;
  // Sales per product are the line subtotals before discount: 1100 + 500 + 300 = 1900 for Gula.
  // The products add up to 2900 and the customers to 2800, and the difference is Andi's discount
  // of 100. Kopi is listed for its return alone.
  EXPECT_EQ(Data(a),
            R"([{"product_code":"P2","product_name":"Gula","qty":"7","omset":"1900","retur_qty":"0","retur_amount":"0"},)"
            R"({"product_code":"P1","product_name":"Beras","qty":"2","omset":"1000","retur_qty":"0","retur_amount":"0"},)"
            R"({"product_code":"P3","product_name":"Kopi","qty":"0","omset":"0","retur_qty":"1","retur_amount":"50"}])");
}

TEST_F(SalesReports, AScopedUserSeesItsStoresOrdersAndEveryReturn) {
  auto a = Get("/api/v1/reports/sales-by-customer", clerk_);
  ASSERT_EQ(a.status, 200) << a.raw;
  // Citra is gone, since one of her orders lies in store B and the other in no store.
  EXPECT_EQ(Column(a, "customer_name"), "Andi,Budi");
  a = Get("/api/v1/reports/sales-by-product", clerk_);
  // Three columns in one comparison, parted by bars. Gula falls from 7 to 5 for store A, while the
  // returned Kopi stays at 1 although that return belongs to an order of store B.
  EXPECT_EQ(Column(a, "product_code") + "|" + Column(a, "qty") + "|" + Column(a, "retur_qty"),
            "P2,P1,P3|5,2,0|0,0,1");
}

TEST_F(SalesReports, FilterAndPaging) {
  struct Case {
    std::string query, names;
    int64_t total, last_page;
  };
  // Both date bounds are inclusive, and a date in another form bounds nothing. The search ignores
  // case and works as a pattern: A_d finds Andi, and C%25a arrives as C%a and finds Citra. A
  // trailing backslash finds nothing instead of failing. Past the last page the rows are empty but
  // the total stays: 3 rows at 2 per page make 2 pages, also when page 5 is asked for.
  const Case cases[] = {
      {"date_from=2024-03-02&date_to=2024-03-02", "Andi", 1, 1},
      {"date_from=2024-02-30&date_to=2024-03-01", "Budi", 1, 1},
      {"date_from=01/02/2024", "Andi,Budi,Citra", 3, 1},
      {"date_from=2024-03-04", "Citra", 1, 1},
      {"search=BUDI", "Budi", 1, 1},
      {"search=A_d", "Andi", 1, 1},
      {"search=C%25a", "Citra", 1, 1},
      {"search=zzz", "", 0, 0},
      {"search=a%5C", "", 0, 0},
      {"per_page=1&page=2", "Budi", 3, 3},
      {"per_page=2&page=5", "", 3, 2},
      {"page=99999999999999999999", "", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto a = Get("/api/v1/reports/sales-by-customer?" + c.query);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(Column(a, "customer_name"), c.names);
    EXPECT_EQ(Meta(a, "total"), c.total);
    EXPECT_EQ(Meta(a, "last_page"), c.last_page);
    // Also holds for the cases without rows: the list is then empty, not null.
    EXPECT_TRUE(a.Data().is_array());
  }
}

// The purchase reports have no store rule; drafts count, cancelled orders do not.
TEST_F(ReportsDB, PurchasesBySupplierAndByProduct) {
  const int64_t s1 = Supplier("S1", "PT Sumber"), s2 = Supplier("S2", "CV Tani");
  const int64_t p1 = Product("P1", "Beras", "0"), p2 = Product("P2", "Gula", "0");
  // A draft counts like any other order, so PT Sumber's total is 300 + 500 = 800, of which 200 is
  // paid.
  const int64_t draft = PurchaseOrder(s1, "PO-1", "2024-03-01", "draft", "300", "0");
  POItem(draft, p1, "3", "0", "300");
  const int64_t received = PurchaseOrder(s1, "PO-2", "2024-03-02", "received", "500", "200");
  POItem(received, p1, "2", "2", "200");
  // A line of quantity 0 with a value. Gula is absent from the product report, while the 300 is
  // still in the supplier's total, which is taken from the order.
  POItem(received, p2, "0", "0", "300");
  const int64_t cancelled = PurchaseOrder(s2, "PO-3", "2024-03-02", "cancelled", "900", "0");
  POItem(cancelled, p2, "9", "0", "900");
  // An order without lines is still an order: CV Tani is listed with a quantity of 0 and a total
  // of 50.
  PurchaseOrder(s2, "PO-4", "2024-03-03", "sent", "50", "0");
  // The clerk gets the same figures as the administrator, which shows that store scope does not
  // apply here.
  for (const std::string& bearer : {admin_, clerk_}) {
    auto a = Get("/api/v1/reports/purchases-by-supplier", bearer);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(Data(a),
              R"([{"supplier_name":"PT Sumber","orders":2,"qty":"5","total":"800","paid":"200","remaining":"600"},)"
              R"({"supplier_name":"CV Tani","orders":1,"qty":"0","total":"50","paid":"0","remaining":"50"}])");
    a = Get("/api/v1/reports/purchases-by-product", bearer);
    EXPECT_EQ(Data(a),
              R"([{"product_code":"P1","product_name":"Beras","qty":"5","received":"2","total":"500"}])");
  }
  // Finds the supplier by its code, which the rows themselves do not show.
  auto a = Get("/api/v1/reports/purchases-by-supplier?search=s2");
  EXPECT_EQ(Column(a, "supplier_name"), "CV Tani");
  // The bound drops the draft of 1 March with its 3 units, leaving the 2 of PO-2.
  a = Get("/api/v1/reports/purchases-by-product?date_from=2024-03-02&search=ber");
  EXPECT_EQ(Column(a, "qty"), "2");
}

// Ages count against the database's own date.
TEST_F(ReportsDB, AgeingBucketsAndOpenItems) {
  const int64_t c = Customer("C1", "Budi");
  // Both sides of each bucket edge: 91 and 90, 61 and 60, 31 and 30, 1 and 0. The -5 becomes
  // CURRENT_DATE - -5, a due date five days ahead, whose age is expected to read 0 and not -5.
  const int64_t days[] = {91, 90, 61, 60, 31, 30, 1, 0, -5};
  for (int64_t d : days) {
    Invoice(c, "INV" + std::to_string(d), "unpaid", "100", "0",
            "CURRENT_DATE - " + std::to_string(d));
  }
  // Listed or not by status and remaining amount; the same due date puts the
  // larger remaining first.
  Invoice(c, "PART", "partial", "100", "40", "CURRENT_DATE - 1");
  Invoice(c, "OVER", "overdue", "100", "0", "CURRENT_DATE - 1");
  Invoice(c, "PAID", "paid", "100", "0", "CURRENT_DATE - 1");
  // The helper would store a remainder of 0. With 10 left over, only the paid status can keep this
  // invoice off the list.
  pool_->Exec("UPDATE invoices SET remaining_amount = 10 WHERE invoice_number = 'PAID'");
  // The reverse case: an open status with nothing remaining, which is left out as well.
  Invoice(c, "ZERO", "unpaid", "100", "100", "CURRENT_DATE - 1");
  Invoice(c, "GONE", "cancelled", "100", "0", "CURRENT_DATE - 1");
  // The date filter lies in 2099 and would remove every row if this report used it. All eleven
  // open invoices are expected, for the clerk too.
  for (const std::string& bearer : {admin_, clerk_}) {
    const auto a = Get(
        "/api/v1/reports/receivables-aging?per_page=100&date_from=2099-01-01&date_to=2099-01-02",
        bearer);
    ASSERT_EQ(a.status, 200) << a.raw;
    // Oldest due date first. Among the three due yesterday PART comes last, with 60 remaining
    // against 100.
    EXPECT_EQ(Column(a, "number"), "INV91,INV90,INV61,INV60,INV31,INV30,INV1,OVER,PART,INV0,INV-5");
    EXPECT_EQ(Column(a, "age_days"), "91,90,61,60,31,30,1,1,1,0,0");
    EXPECT_EQ(Column(a, "bucket"),
              "over_90,61_90,61_90,31_60,31_60,1_30,1_30,1_30,1_30,not_due,not_due");
    EXPECT_EQ(Meta(a, "total"), 11);
  }
  const auto a = Get("/api/v1/reports/receivables-aging?search=par");
  // The partly paid invoice shows 100 - 40 = 60 remaining, with its full total beside it.
  EXPECT_EQ(Data(a), R"([{"number":"PART","party":"Budi","bill_date":"2024-01-05","age_days":1,"bucket":"1_30","total":"100","remaining":"60"}])");

  const int64_t s = Supplier("S1", "PT Sumber");
  // Taken from the database and not from the test's clock, so they rest on the same calendar date
  // the report counts from.
  const std::string recent = pool_->QueryRow("SELECT (CURRENT_DATE - 10)::text").String(0);
  const std::string older = pool_->QueryRow("SELECT (CURRENT_DATE - 45)::text").String(0);
  // Without a due date an order falls due 30 days after its order date: PO-OLD at 45 days has an
  // age of 15, and PO-NEW at 10 days is not due. PO-DUE is as old as PO-OLD but has its own due
  // date, ten days ago, so its age is 10.
  PurchaseOrder(s, "PO-NEW", recent, "received", "100", "0");
  PurchaseOrder(s, "PO-OLD", older, "partial", "100", "30");
  PurchaseOrder(s, "PO-DUE", older, "received", "100", "0", recent);
  // This order and the next two stay off the list: sent and approved are not yet owed, and the
  // last one has nothing remaining.
  PurchaseOrder(s, "PO-SENT", older, "sent", "100", "0");
  PurchaseOrder(s, "PO-APPR", older, "approved", "100", "0");
  PurchaseOrder(s, "PO-PAID", older, "received", "100", "100");
  const auto p = Get("/api/v1/reports/payables-aging", clerk_);
  ASSERT_EQ(p.status, 200) << p.raw;
  EXPECT_EQ(Column(p, "number") + "|" + Column(p, "age_days") + "|" + Column(p, "bucket"),
            "PO-OLD,PO-DUE,PO-NEW|15,10,0|1_30,1_30,not_due");
}

class StockReports : public ReportsDB {
 protected:
  void SetUp() override {
    ReportsDB::SetUp();
    if (IsSkipped()) return;
    p1_ = Product("P1", "Beras", "100", "150");
    const int64_t p2 = Product("P2", "Gula", "10"), gone = Product("P3", "Minyak", "1");
    // A deleted product that still has 10 in stock, so a report that forgot the deletion mark
    // would show Minyak.
    pool_->Exec("UPDATE products SET deleted_at = now() WHERE id = $1", gone);
    const auto stock = [&](int64_t product, int64_t wh, const char* qty) {
      pool_->Exec("INSERT INTO stocks (product_id, warehouse_id, quantity) VALUES ($1, $2, "
                  "$3::numeric)", product, wh, std::string(qty));
    };
    stock(p1_, wh_a_, "5");
    stock(p1_, wh_b_, "2");
    // Zero here and -1 in the other warehouse: the valuation list has neither row, though the
    // totals tested in StockReport do include the negative one.
    stock(p2, wh_a_, "0");
    stock(p2, wh_b_, "-1");
    stock(gone, wh_a_, "10");
    // 20:00 UTC on 1 March is 2 March in Jakarta; 16:00 UTC is still 1 March.
    Movement(p1_, wh_a_, "M1", "2024-03-01 20:00:00+00", "10", "4", "shipment", 42);
    // The reference type is empty and not NULL, and the report falls back to the note, "opening".
    // M1 has a type and an id and reads "shipment #42".
    Movement(p1_, wh_b_, "M2", "2024-03-01 16:00:00+00", "0", "3", "", std::nullopt, "opening");
    // A type without an id is shown as the type alone; M4, with neither type nor note, is shown as
    // empty.
    Movement(p1_, wh_a_, "M3", "2024-03-03 01:00:00+00", "4", "5", "opname");
    Movement(p1_, wh_b_, "M4", "2024-03-04 01:00:00+00", "3", "2");
  }
  // Returns the movement numbers of a stock card and checks on the way that the answer has no
  // pagination. It uses EXPECT because ASSERT can only stand in a function returning void.
  std::string Card(const std::string& query, const std::string& bearer = "") {
    const auto a = Get("/api/v1/reports/stock-card?" + query, bearer);
    EXPECT_EQ(a.status, 200) << a.raw;
    EXPECT_FALSE(a.body.at("meta").as_object().contains("pagination"));
    return Column(a, "number");
  }
  int64_t p1_ = 0;
};

// Value is quantity times purchase price for each warehouse: 5 x 100 = 500 and 2 x 100 = 200.
// Beras has one row per warehouse, as rows are not merged by product.
TEST_F(StockReports, ValuationMovementsAndCard) {
  auto a = Get("/api/v1/reports/stock-valuation");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(Data(a),
            "[{\"product_code\":\"P1\",\"product_name\":\"Beras\",\"warehouse_id\":" +
                std::to_string(wh_a_) +
                R"(,"qty":"5","avg_cost":"100","value":"500","sell_price":"150"},)"
                "{\"product_code\":\"P1\",\"product_name\":\"Beras\",\"warehouse_id\":" +
                std::to_string(wh_b_) +
                R"(,"qty":"2","avg_cost":"100","value":"200","sell_price":"150"}])");

  a = Get("/api/v1/reports/stock-movements");
  ASSERT_EQ(a.status, 200) << a.raw;
  // Newest first by the moment, so M1 at 20:00 UTC stands before M2 at 16:00, although both have
  // the same UTC date.
  EXPECT_EQ(Column(a, "number"), "M4,M3,M1,M2");
  EXPECT_EQ(Column(a, "date"), "2024-03-04,2024-03-03,2024-03-02,2024-03-01");
  // The signed change, level after less level before: M1 goes from 10 to 4 and shows -6, though
  // the stored quantity is 6.
  EXPECT_EQ(Column(a, "qty"), "-1,1,-6,3");
  EXPECT_EQ(Column(a, "after"), "2,5,4,3");
  EXPECT_EQ(Column(a, "reference"), ",opname,shipment #42,opening");
  // M1 is found under 2 March, its day in Jakarta, so the filter uses the same day as the date
  // column.
  a = Get("/api/v1/reports/stock-movements?date_from=2024-03-02&date_to=2024-03-02");
  EXPECT_EQ(Column(a, "number"), "M1");
  a = Get("/api/v1/reports/stock-movements?search=m3");
  EXPECT_EQ(Column(a, "number"), "M3");

  const std::string p = "product_id=" + std::to_string(p1_);
  // The card lists the same movements as the report above but oldest first.
  a = Get("/api/v1/reports/stock-card?" + p);
  EXPECT_EQ(Column(a, "number"), "M2,M1,M3,M4");
  // The balance is the level after the movement in that movement's own warehouse, not a running
  // sum over both: 3 in B, then 4 and 5 in A, then 2 in B.
  EXPECT_EQ(Column(a, "in") + "|" + Column(a, "out") + "|" + Column(a, "balance"),
            "3,0,1,0|0,6,0,1|3,4,5,2");
  // A warehouse that is not a number is ignored, not refused, so the card covers both warehouses.
  EXPECT_EQ(Card(p + "&warehouse_id=abc"), "M2,M1,M3,M4");
  EXPECT_EQ(Card(p + "&warehouse_id=" + std::to_string(wh_b_)), "M2,M4");
  // The space before the date is accepted and the bound still applies, since M2 of 1 March is
  // gone.
  EXPECT_EQ(Card(p + "&date_from=%202024-03-02&date_to=2024-03-03"), "M1,M3");
  // Without a positive product id the card is an empty list with status 200, as Card checks.
  for (const char* q : {"", "product_id=0", "product_id=-1", "product_id=abc"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(Card(q), "");
  }
}

// The clerk's store has warehouse A, so the rows of B vanish from all three stock reports.
TEST_F(StockReports, AScopedUserSeesOnlyItsWarehouses) {
  auto a = Get("/api/v1/reports/stock-valuation", clerk_);
  EXPECT_EQ(Column(a, "warehouse_id"), std::to_string(wh_a_));
  a = Get("/api/v1/reports/stock-movements", clerk_);
  EXPECT_EQ(Column(a, "number"), "M3,M1");
  const std::string p = "product_id=" + std::to_string(p1_);
  EXPECT_EQ(Card(p, clerk_), "M1,M3");
  // Asking for a warehouse outside the scope widens nothing; the answer is an empty list and not a
  // refusal.
  EXPECT_EQ(Card(p + "&warehouse_id=" + std::to_string(wh_b_), clerk_), "");

  // Without its warehouse list a scoped request runs no report statement.
  fail_lookup_ = true;
  // Read after the requests above, so that only the failing ones can change it.
  const int before = store_->calls;
  for (const std::string& path :
       {std::string("/stock-valuation"), std::string("/stock-movements"), "/stock-card?" + p}) {
    SCOPED_TRACE(path);
    a = Get("/api/v1/reports" + path, clerk_);
    // The caller gets a general message, not the text of the exception thrown by the lookup.
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body.at("error").at("message"), "Something went wrong");
  }
  // Unchanged, so the lookup comes before the report statement and its failure ends the request.
  EXPECT_EQ(store_->calls, before);
  // The failure is still switched on. The administrator has no store scope and so does not depend
  // on the lookup.
  EXPECT_EQ(Get("/api/v1/reports/stock-valuation").status, 200);
}

TEST_F(ReportsDB, AStoreWithoutTheDetailedReportsAnswersEmpty) {
  // The page and size asked for are echoed even though there is nothing to count, and the last
  // page is then 0.
  auto a = Get("/api/v1/bare/sales-by-customer?page=3&per_page=5");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(Data(a), "[]");
  EXPECT_EQ(Pagination(a), R"({"current_page":3,"per_page":5,"total":0,"last_page":0})");
  a = Get("/api/v1/bare/stock-card?product_id=1");
  EXPECT_EQ(Data(a), "[]");
}

// Invoices, purchase orders, payments and cash book entries whose dates interleave, so that the
// order of the merged cash flow can be tested. Several rows exist only to be left out of one
// export or another.
class Exports : public ReportsDB {
 protected:
  void SetUp() override {
    ReportsDB::SetUp();
    if (IsSkipped()) return;
    // The names hold a comma, quotes and a leading space, and one invoice is numbered with a
    // backslash and a dot. The expected file has a quoted field for each of these.
    maju_ = Customer("C1", "Maju, Jaya");
    const int64_t besar = Customer("C2", "Toko \"Besar\""), awal = Customer("C3", " Awal");
    inv1_ = Invoice(maju_, "INV-1", "unpaid", "1234.5", "0", "'2024-02-01'::date");
    inv2_ = Invoice(besar, "INV-2", "partial", "1000", "400", "'2024-01-15'::date");
    inv3_ = Invoice(awal, "\\.", "paid", "0", "0", "'2024-03-01'::date");
    // Neither this cancelled invoice nor the overdue one after it is expected in the receivables
    // export, which here lists the unpaid, partial and paid ones.
    Invoice(awal, "INV-4", "cancelled", "10", "0", "'2024-01-01'::date");
    Invoice(awal, "INV-5", "overdue", "10", "0", "'2024-01-01'::date");
    const int64_t sup = Supplier("S1", "PT Sumber");
    // Orders with nothing paid and a status that is not owed: they appear neither among the debts
    // nor in the cash flow.
    for (const char* status : {"draft", "sent", "cancelled", "paid"}) {
      PurchaseOrder(sup, std::string("PO-") + status, "2024-01-02", status, "10", "0");
    }
    po_late_ = PurchaseOrder(sup, "PO-2", "2024-01-12", "received", "500", "200", "2024-02-12");
    po_early_ = PurchaseOrder(sup, "PO-P", "2024-01-03", "partial", "80", "0");
    // A draft with 50 paid is not a debt, but the money has moved, so it does appear in the cash
    // flow.
    PurchaseOrder(sup, "PO-D", "2024-01-31", "draft", "90", "50");
    const int64_t product = Product("P1", "Beras", "1");
    so_customer_ = Customer("C4", "Sinar");
    const int64_t order = Order(so_customer_, store_b_, "2024-02-01", "confirmed", product, "1", "10");
    Payment("PAY-1", "App\\Models\\Invoice", inv1_, "2024-01-10", "500");
    // A galon payment has no invoice or order to lead to a customer, so the partner shows a
    // general name and id 0. The amount is negative and has to come through with its sign.
    Payment("PAY-2", "galon", 7, "2024-01-20", "-1500");
    Payment("PAY-3", "App\\Models\\SalesOrder", order, "2024-02-05", "10");
    cf_a_ = CashBook("CF-A", "income", "sales", "2024-01-15", "300", store_a_);
    // An entry of store B with amount 0: it is listed all the same, but not for the clerk.
    CashBook("CF-B", "expense", "other", "2024-02-01", "0", store_b_);
    // Reference id 0 is expected as null in the answer. Having no store, the entry is left out for
    // a scoped user.
    CashBook("CF-N", "expense", "salary", "2023-12-31", "100", std::nullopt, "manual", 0);
  }
  // The type and id are stored as given, so a payment can point at something that does not exist.
  void Payment(const std::string& number, const std::string& type, int64_t payable,
               const std::string& date, const char* amount) {
    pool_->Exec("INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, "
                "amount, payment_method) VALUES ($1, $2, $3, $4::date, $5::numeric, 'cash')",
                number, type, payable, date, std::string(amount));
  }
  int64_t CashBook(const std::string& number, const std::string& type, const std::string& category,
                   const std::string& date, const char* amount, std::optional<int64_t> store,
                   std::optional<std::string> ref_type = std::nullopt,
                   std::optional<int64_t> ref_id = std::nullopt) {
    return Insert(
        "INSERT INTO cashflows (transaction_number, type, category, transaction_date, amount, "
        "store_id, reference_type, reference_id) VALUES ($1, $2, $3, $4::date, $5::numeric, $6, "
        "$7, $8) RETURNING id",
        number, type, category, date, std::string(amount), store, ref_type, ref_id);
  }
  // Answers for the latest Get only.
  std::string Header(std::string_view name) const { return std::string(last_headers_.Get(name)); }
  int64_t maju_ = 0, so_customer_ = 0, inv1_ = 0, inv2_ = 0, inv3_ = 0, po_late_ = 0,
          po_early_ = 0, cf_a_ = 0;
};

TEST_F(Exports, ReceivablesAndDebts) {
  // The date bound lies in 2099 and changes nothing, as this export takes no dates.
  auto a = Get("/api/v1/reports/receivables?date_from=2099-01-01", "", "text/csv");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(Header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(Header("Content-Disposition"), "attachment; filename=receivables.csv");
  const auto id = [](int64_t v) { return std::to_string(v); };
  // The file opens with the byte order mark. Quotes inside a field are doubled, and amounts have
  // two decimals. Rows go by due date: 15 January, 1 February, 1 March.
  EXPECT_EQ(a.raw,
            "\xEF\xBB\xBF"
            "id,invoice_number,customer,invoice_date,due_date,status,total_amount,paid_amount,"
            "remaining_amount\n" +
                id(inv2_) +
                ",INV-2,\"Toko \"\"Besar\"\"\",2024-01-05,2024-01-15,partial,1000.00,400.00,"
                "600.00\n" +
                id(inv1_) + ",INV-1,\"Maju, Jaya\",2024-01-05,2024-02-01,unpaid,1234.50,0.00,1234.50\n" +
                id(inv3_) + ",\"\\.\",\" Awal\",2024-01-05,2024-03-01,paid,0.00,0.00,0.00\n");
  a = Get("/api/v1/reports/receivables", "", "application/json");
  ASSERT_EQ(a.status, 200) << a.raw;
  // The exports share one JSON row shape, so fields a receivable does not use are empty or null.
  // Amounts are written without padding here, 1234.5 where the file has 1234.50.
  EXPECT_EQ(json::serialize(a.Data().at(1)),
            R"({"id":)" + id(inv1_) + R"(,"number":"INV-1","partner_id":)" + id(maju_) +
                R"(,"partner":"Maju, Jaya","kind":"","date":"2024-01-05","due_date":"2024-02-01","status":"unpaid","amount":"1234.5","paid_amount":"0","remaining":"1234.5","category":"","reference_type":null,"reference_id":null})");
  // The whole list is sent at once, so meta has no pagination.
  EXPECT_EQ(json::serialize(a.body.at("meta")), R"({"request_id":"req-1"})");

  a = Get("/api/v1/reports/debts", "", "text/csv");
  EXPECT_EQ(Header("Content-Disposition"), "attachment; filename=debts.csv");
  // An order without a due date leaves its field empty, with two commas in a row.
  EXPECT_EQ(a.raw, "\xEF\xBB\xBF"
                   "id,po_number,supplier,order_date,due_date,status,total_amount,paid_amount,"
                   "remaining_amount\n" +
                       id(po_early_) + ",PO-P,PT Sumber,2024-01-03,,partial,80.00,0.00,80.00\n" +
                       id(po_late_) +
                       ",PO-2,PT Sumber,2024-01-12,2024-02-12,received,500.00,200.00,300.00\n");

  // Nothing to export: the header alone, or an empty list.
  a = Get("/api/v1/bare/debts", "", "text/csv");
  EXPECT_EQ(a.raw, "\xEF\xBB\xBF"
                   "id,po_number,supplier,order_date,due_date,status,total_amount,paid_amount,"
                   "remaining_amount\n");
  a = Get("/api/v1/bare/cashflow");
  EXPECT_EQ(Data(a), "[]");
}

// The cash flow merges three sources by date: the cash book, the payments, and purchase orders
// with something paid. PO-P has paid nothing and is absent.
TEST_F(Exports, CashflowUnionBoundsAndScope) {
  auto a = Get("/api/v1/reports/cashflow");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(Column(a, "number"), "CF-N,PAY-1,PO-2,CF-A,PAY-2,PO-D,CF-B,PAY-3");
  // Cash book entries and the galon payment have partner 0, while the payment on a sales order
  // leads to that order's customer.
  EXPECT_EQ(Column(a, "partner_id"),
            "0," + std::to_string(maju_) + "," +
                std::to_string(pool_->QueryRow("SELECT id FROM suppliers").Int64(0)) + ",0,0," +
                std::to_string(pool_->QueryRow("SELECT id FROM suppliers").Int64(0)) + ",0," +
                std::to_string(so_customer_));
  EXPECT_EQ(Column(a, "partner"), ",Maju, Jaya,PT Sumber,,Pelanggan,PT Sumber,,Sinar");
  // The sign does not decide the kind: PAY-2 is income with an amount of -1500.
  EXPECT_EQ(Column(a, "kind"), "expense,income,expense,income,income,expense,expense,income");
  EXPECT_EQ(Column(a, "status"), ",completed,received,,completed,draft,,completed");
  EXPECT_EQ(Column(a, "category"), "salary,sales,purchase,sales,sales,purchase,other,sales");
  // A purchase order counts with what was paid, not with its total: 200 of 500 for PO-2 and 50 of
  // 90 for PO-D. The next check has the rest, 300 and 40.
  EXPECT_EQ(Column(a, "amount"), "100,500,200,300,-1500,50,0,10");
  EXPECT_EQ(Column(a, "remaining"), "0,0,300,0,0,40,0,0");
  EXPECT_EQ(Column(a, "reference_type"),
            R"(manual,App\Models\Invoice,purchase_order,null,galon,purchase_order,null,App\Models\SalesOrder)");
  // CF-N was stored with reference id 0. The galon payment's 7 is kept even though nothing stands
  // behind it.
  EXPECT_EQ(json::serialize(a.Data().at(0).at("reference_id")), "null");
  EXPECT_EQ(json::serialize(a.Data().at(4).at("reference_id")), "7");

  struct Case {
    std::string query, numbers;
  };
  // Both bounds include their day, as PO-D of 31 January shows. A space before the lower date
  // makes it cut nothing, so CF-N of 2023 comes back; the stock card accepts the same spelling as
  // a date.
  const Case cases[] = {
      {"date_from=2024-01-01&date_to=2024-01-31", "PAY-1,PO-2,CF-A,PAY-2,PO-D"},
      {"date_from=%202024-01-01&date_to=2024-01-31", "CF-N,PAY-1,PO-2,CF-A,PAY-2,PO-D"},
      {"date_from=2024-02-01", "CF-B,PAY-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Column(Get("/api/v1/reports/cashflow?" + c.query), "number"), c.numbers);
  }

  // A store's staff get that store's cash book only.
  a = Get("/api/v1/reports/cashflow", clerk_, "text/csv");
  EXPECT_EQ(Header("Content-Disposition"), "attachment; filename=cashflow.csv");
  // Only CF-A belongs to store A. Payments and purchase orders are left out for a scoped caller,
  // and the file has six columns, fewer than the JSON row.
  EXPECT_EQ(a.raw, "\xEF\xBB\xBF"
                   "id,transaction_number,type,category,transaction_date,amount\n" +
                       std::to_string(cf_a_) + ",CF-A,income,sales,2024-01-15,300.00\n");
  a = Get("/api/v1/reports/cashflow", "", "text/csv");
  // Searched from the comma after the id, so the test does not depend on the id given by the
  // database.
  EXPECT_NE(a.raw.find(",PAY-2,income,sales,2024-01-20,-1500.00\n"), std::string::npos) << a.raw;
  EXPECT_NE(a.raw.find(",CF-B,expense,other,2024-02-01,0.00\n"), std::string::npos) << a.raw;
}

// The file sent as it is read, in batches, has the bytes of the file written
// from the whole list.
TEST_F(Exports, StreamedCSVEqualsTheWholeList) {
  // 4500 entries over 40 days, so over a hundred share each date and both ways of reading must
  // break ties alike. Every third one, 1500 in all, belongs to store A; the others have no store.
  pool_->Exec(
      "INSERT INTO cashflows (transaction_number, type, category, transaction_date, amount, "
      "store_id) SELECT 'BULK-' || g, 'income', 'other', DATE '2024-01-01' + g % 40, g, "
      "CASE WHEN g % 3 = 0 THEN $1::bigint END FROM generate_series(1, 4500) AS g",
      store_a_);
  Repository repo(pool_);
  const std::optional<std::vector<int64_t>> scoped{{store_a_}};
  struct Case {
    std::string path, bearer;
    std::string want;
  };
  // The expected files are written here, before any request, so nothing may change the data
  // between this point and the loop. The scoped case passes the clerk's single store by hand.
  const Case cases[] = {
      {"/receivables", admin_, WriteCSV(kReceivables, repo.ReceivableRows())},
      {"/debts", admin_, WriteCSV(kDebts, repo.DebtRows())},
      {"/cashflow", admin_, WriteCSV(kCashflow, repo.CashflowRows("", "", std::nullopt))},
      {"/cashflow?date_from=2024-01-05", admin_,
       WriteCSV(kCashflow, repo.CashflowRows("2024-01-05", "", std::nullopt))},
      {"/cashflow", clerk_, WriteCSV(kCashflow, repo.CashflowRows("", "", scoped))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto a = Get("/api/v1/reports" + c.path, c.bearer, "text/csv");
    ASSERT_EQ(a.status, 200);
    // More rows than two batches of the cursor.
    if (c.path == "/cashflow" && c.bearer == admin_) {
      // Counts line ends: the header and the fixture's own entries come on top of the 4500.
      EXPECT_GT(std::count(a.raw.begin(), a.raw.end(), '\n'), 4500);
    }
    EXPECT_EQ(a.raw, c.want);
  }
}


// ---- the sales, stock and invoicing reports ----

// The report handler with the summary routes under /api/v1/sums, over the
// repository, on a clock at 2026-03-15 in Jakarta; the analytics unchecked.
void MountSummary(httpserver::Router& router, const std::shared_ptr<database::Pool>& pool,
                  const std::shared_ptr<auth::Service>& auth,
                  std::shared_ptr<Repository> store = nullptr, const std::string& prefix = "/api/v1/sums") {
  timeutil::BusinessClock clock = timeutil::JakartaClock();
  // 03:00 UTC is 10:00 in Jakarta, so the date is 15 March in both zones and tests relying on
  // today have a fixed answer.
  clock.SetClock([] { return date::sys_days{date::year{2026} / 3 / 15} + std::chrono::hours{3}; });
  // A test may pass a repository of its own, under another prefix, to mount a second copy beside
  // the usual one.
  auto svc = std::make_shared<Service>(store ? store : std::make_shared<Repository>(pool), clock);
  auto& g = router.Root().Sub(
      prefix, {auth::Middleware(auth, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool))})});
  SummaryRoutes(g, std::make_shared<Handler>(svc),
                [](httpserver::Request& q, httpserver::Response& r, const httpserver::Handler& next) {
                  // Calls the next handler directly, so a request reaches the report without a
                  // check at this point.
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
    // Uses the router already set up by the base class, so the same bearers work under the new
    // prefix.
    MountSummary(router_, pool_, auth_);
    const int64_t drinks = Insert("INSERT INTO categories (name) VALUES ('Minuman') RETURNING id");
    const int64_t tea = Product("T1", "Teh", "1"), loose_tea = Product("T2", "Teh", "1"),
                  coffee = Product("K1", "Kopi", "1");
    // Tea and coffee get the category, while the second "Teh" keeps none and so ends up under
    // another label.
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
  // The query includes its question mark. EXPECT lets the function return the answer even when the
  // status is wrong, and the message then shows the body.
  routecall::Answer Sales(const std::string& query, const std::string& bearer = "") {
    auto a = Get("/api/v1/sums/sales" + query, bearer);
    EXPECT_EQ(a.status, 200) << a.raw;
    return a;
  }
  // Lists the keys in the order they stand in the answer, each followed by a space, so an expected
  // text ends with one.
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
  // March 2024 has 200 + 50 + 10 + 20 = 280, and the whole year adds the 100 of April. Months
  // outside 1 to 12 roll over: month 13 of 2024 is January 2025, and month -1 of 2025 is November
  // 2024. Month 0 or one that is no number means the whole year, labelled with its January. %2B is
  // a plus sign, which a year may carry.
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
  // Minuman: 200 of tea plus 10 and 20 of coffee make 230. The uncategorised tea gives the 50.
  EXPECT_EQ(json::serialize(a.Data().at("by_category")),
            R"([{"label":"Minuman","value":"230"},{"label":"Lainnya","value":"50"}])");
  EXPECT_EQ(json::serialize(a.Data().at("by_product")),
            R"([{"label":"Teh","value":"250"},{"label":"Kopi","value":"30"}])");
  // A year without orders gives an empty list here, unlike the extras, which are null.
  EXPECT_EQ(json::serialize(Sales("?year=2023").Data().at("by_product")), "[]");
}

// A scoped caller: its stores' orders only, and none of the company-wide extras.
TEST_F(SalesReport, AScopedCallerGetsNoExtras) {
  // Of the four orders in March two lie in store A, 200 + 50 = 250. The expected keys are the
  // breakdown's alone, while the administrator's answer below adds the extras.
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
  // Product i sells i units for 10 times i, so the nine orders add up to 45 units and 450 of
  // revenue, and each product has a different place in the ranking.
  for (int i = 1; i <= 9; ++i) {
    const std::string n = std::to_string(i);
    const int64_t p = Product("Q" + n, "Q" + n, "1");
    const int64_t o = Order(c_, store_a_, "2024-08-05", statuses[i - 1], p, n.c_str(),
                            std::to_string(i * 10).c_str());
    if (i == 1) first_order = o;
    // If cancelled orders counted, Q9 would show 109 units and 6 August would have a day of its
    // own.
    if (i == 9) Order(c_, store_a_, "2024-08-06", "cancelled", p, "100", "1000");
  }
  // Payments: only those against an invoice in the long form count.
  const int64_t inv = Invoice(c_, "INV-A", "partial", "10", "0", "'2024-09-01'::date", "2024-08-05");
  // Links the invoice to the order of 5 August, which the helper leaves without one.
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
  // The short type name and the payment against a sales order are both absent from by_payment, so
  // giro and qris must not show up.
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
  // 2 x 6000 = 12000 on the 5th and 5000 on the 7th make the expected galon total of 17000.
  galon("completed", "2024-08-05 12:00", "2", "6000");
  galon("completed", "2024-08-07 12:00", "1", "5000");
  galon("pending", "2024-08-06 12:00", "1", "7000");
  galon("completed", "2024-09-01 12:00", "1", "8000");

  auto a = Sales("?year=2024&month=8");
  const json::object& d = a.Data().as_object();
  // A day appears if it has either kind of sale. The 7th has galon sales only and shows 0 for the
  // market; the 6th, with a cancelled order and a pending galon sale, has no entry.
  EXPECT_EQ(json::serialize(d.at("day_breakdown")),
            R"([{"Label":"05 Aug","Market":"450","Galon":"12000"},{"Label":"07 Aug","Market":"0","Galon":"5000"}])");
  // One figure per day, market and galon together: 450 + 12000 = 12450.
  EXPECT_EQ(json::serialize(d.at("by_day")),
            R"([{"Label":"05 Aug","Revenue":"12450"},{"Label":"07 Aug","Revenue":"5000"}])");
  EXPECT_EQ(json::serialize(d.at("by_payment")),
            R"([{"Method":"transfer","Revenue":"300"},{"Method":"cash","Revenue":"100"}])");
  // The list stops at eight, so Q1 with its single unit is the one left out.
  EXPECT_EQ(json::serialize(d.at("top_units")),
            R"([{"Name":"Q9","Units":"9"},{"Name":"Q8","Units":"8"},{"Name":"Q7","Units":"7"},)"
            R"({"Name":"Q6","Units":"6"},{"Name":"Q5","Units":"5"},{"Name":"Q4","Units":"4"},)"
            R"({"Name":"Q3","Units":"3"},{"Name":"Q2","Units":"2"}])");
  // Done covers paid, invoiced and the two delivered orders. The other five statuses, shipped
  // among them, count as pending.
  EXPECT_EQ(json::serialize(d.at("status_count")), R"({"cancelled":1,"done":4,"pending":5})");
  EXPECT_EQ(d.at("items_sold"), "45");
  EXPECT_EQ(d.at("market_total"), "450");
  EXPECT_EQ(d.at("galon_total"), "17000");

  // A month without trade: the extras with null lists and zeros.
  a = Sales("?year=2024&month=12");
  // The two breakdown lists are empty arrays while the lists of the extras are null, so a client
  // has to accept both.
  EXPECT_EQ(json::serialize(a.Data()),
            R"({"by_category":[],"by_day":null,"by_payment":null,"by_product":[],)"
            R"("day_breakdown":null,"galon_total":"0","items_sold":"0","market_total":"0",)"
            R"("period":"2024-12","period_revenue":"0",)"
            R"("status_count":{"cancelled":0,"done":0,"pending":0},"top_units":null,)"
            R"("total_orders":0,"total_revenue":"0"})");
}

// Extras that cannot be read are left out; the breakdown still answers.
TEST_F(SalesReport, FailedExtrasAreLeftOut) {
  struct NoExtras : Repository {
    using Repository::Repository;
    // Only the extras fail; the breakdown still comes from the real repository, so a status of 200
    // shows that the service absorbs the exception.
    SalesExtras SalesReportExtras(const std::string&, const std::string&) override {
      throw std::runtime_error("extras failed");
    }
  };
  MountSummary(router_, pool_, auth_, std::make_shared<NoExtras>(pool_), "/api/v1/noextras");
  const auto a = Get("/api/v1/noextras/sales?year=2024&month=3");
  ASSERT_EQ(a.status, 200) << a.raw;
  // The same keys a scoped caller gets, so an administrator's answer without extras looks no
  // different in shape.
  EXPECT_EQ(Keys(a), "by_category by_product period period_revenue total_orders total_revenue ");
  EXPECT_EQ(a.Data().at("total_orders"), 4);
}

// A text that is not a real calendar date, such as 30 February, is returned unchanged and not
// rolled over into March.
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
    // The category is given to Beras only, so Gula falls under "Lainnya".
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
  // Quantity: 5 + 2 + 0 - 1 = 6. Value: 7 x 100 = 700 less 1 x 10, which makes 690. The 10 units
  // of the deleted product would raise both.
  EXPECT_EQ(json::serialize(a.Data()),
            R"({"by_category":[{"label":"Pangan","value":"700"},{"label":"Lainnya","value":"-10"}],)"
            R"("low_stock_count":1,"total_qty":"6","total_value":"690"})");
  a = Get("/api/v1/sums/stock", clerk_);
  ASSERT_EQ(a.status, 200) << a.raw;
  // Warehouse A alone has 5 Beras and 0 Gula, and the category of Gula is still listed, with a
  // value of 0.
  EXPECT_EQ(json::serialize(a.Data()),
            R"({"by_category":[{"label":"Pangan","value":"500"},{"label":"Lainnya","value":"0"}],)"
            R"("low_stock_count":1,"total_qty":"5","total_value":"500"})");
  Repository repo(pool_);
  // Even for an id that matches nothing there is one row, the total with zeros, so a reader of the
  // breakdown can rely on finding it.
  const std::vector<BreakdownRow> none = repo.StockBreakdownScoped({store_b_ + 1000});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].Kind, "total");
  EXPECT_TRUE(none[0].Qty.IsZero());
  EXPECT_TRUE(none[0].Total.IsZero());
  EXPECT_EQ(repo.LowStockCountScoped({store_b_ + 1000}), 0);
  // An empty list of stores means no rows, not all stores.
  EXPECT_TRUE(repo.SalesBreakdownScoped("2024-01-01", "2025-01-01", {}).empty());
}

// Today is 2026-03-15: overdue needs a remainder and a due date before it.
TEST_F(ReportsDB, FakturisasiByYear) {
  MountSummary(router_, pool_, auth_);
  const int64_t c = Customer("C1", "Budi");
  Invoice(c, "I1", "unpaid", "100", "0", "'2024-03-01'::date", "2024-02-01");
  Invoice(c, "I2", "partial", "100", "40", "'2026-03-15'::date", "2024-05-01");
  Invoice(c, "I3", "paid", "50", "50", "'2024-07-01'::date", "2024-06-01");
  Invoice(c, "I4", "unpaid", "70", "0", "'2026-04-01'::date", "2025-01-05");
  Invoice(c, "I5", "cancelled", "999", "0", "'2024-01-01'::date", "2024-01-10");
  // For 2024: outstanding 100 + 60 = 160, paid 40 + 50 = 90, value 250. I2 is due on the clock's
  // today and so is not overdue, which leaves the 100 of I1. Without a year, or with one that is
  // no number, I4 of 2025 joins in with 70. The cancelled 999 is in no figure.
  const std::pair<const char*, const char*> cases[] = {
      {"?year=2024", R"({"outstanding":"160","overdue":"100","paid":"90","total":3,"total_value":"250"})"},
      {"", R"({"outstanding":"230","overdue":"100","paid":"90","total":4,"total_value":"320"})"},
      {"?year=abc", R"({"outstanding":"230","overdue":"100","paid":"90","total":4,"total_value":"320"})"},
      // A year is the whole year part of the date, not a prefix of it.
      {"?year=20", R"({"outstanding":"0","overdue":"0","paid":"0","total":0,"total_value":"0"})"},
  };
  for (const auto& [query, want] : cases) {
    SCOPED_TRACE(query);
    const auto a = Get(std::string("/api/v1/sums/fakturisasi") + query);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(json::serialize(a.Data()), want);
  }
}

}  // namespace
}  // namespace reports
