/*
 * Runs report requests through a real router against a throwaway PostgreSQL database. SetUp wires
 * pool, authentication, store and routes together and creates the users, warehouses and stores; a
 * test then inserts its rows with the helpers, calls Get and compares the answer through Data,
 * Column, Pagination or Meta. The helpers share state: Order leaves its line's id for Return, Get
 * leaves the response headers in last_headers_, and the store's counter grows with the detailed
 * queries. StockReports adds a fixed set of stock and movements on top.
 */
#pragma once
// The route fixture of the detailed reports, the exports and the summary
// reports: a fresh database, real bearer authentication and store scope, two
// stores with their warehouses, the detailed lists and the exports mounted
// under /api/v1/reports (over a store that counts their statements) and
// /api/v1/bare (without the detailed reports), and the rows the tests insert.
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
#include "internal/reports/detailed/handler.hpp"
#include "internal/reports/exports/handler.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/rows.hpp"
#include "tests/support/testdb.hpp"

namespace reports::testing {

using namespace std::chrono_literals;
namespace json = boost::json;

// Every permission of the report routes, as a per-user grant.
constexpr const char* kAllReports =
    R"({"sales.reports.view": true, "finance.reports.view": true, "inventory.stock.view": true,
        "fakturisasi.receivables.export": true, "purchasing.debts.export": true,
        "finance.cashflows.export": true})";

// A store that counts the statements the detailed reports run.
class CountingStore : public ExportStore, public DetailedReportsStore, public ExportStreamStore {
 public:
  CountingStore(std::shared_ptr<DetailedRepository> repo, std::shared_ptr<ExportRepository> exports)
      : repo_(std::move(repo)), exports_(std::move(exports)) {}
  // The three CSV reads and OpenExport go straight to the export repository and leave the counter
  // alone.
  std::vector<CSVRow> ReceivableRows() override { return exports_->ReceivableRows(); }
  std::vector<CSVRow> DebtRows() override { return exports_->DebtRows(); }
  std::vector<CSVRow> CashflowRows(const std::string& a, const std::string& b,
                                   const std::optional<std::vector<int64_t>>& s) override {
    return exports_->CashflowRows(a, b, s);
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
  std::vector<StockCardRow> StockCard(const StockCardFilter& f) override {
    // Counted before the query, so a StockCard that throws still counts; the paged reads run their
    // query first and count only when it returned.
    ++calls;
    return repo_->StockCard(f);
  }
  PageOf<StockMovementRow> StockMovements(const StockMovementsFilter& f) override {
    return Count(repo_->StockMovements(f));
  }
  PageOf<StockValuationRow> StockValuation(const StockValuationFilter& f) override {
    return Count(repo_->StockValuation(f));
  }
  std::unique_ptr<ExportCursor> OpenExport(
      RowType kind, const std::string& a, const std::string& b,
      const std::optional<std::vector<int64_t>>& s) override {
    return exports_->OpenExport(kind, a, b, s);
  }
  // Public so that a test can read it around a request. SetUp makes a new store, so it starts at 0
  // for each test.
  std::atomic<int> calls{0};

 private:
  template <class P>
  P Count(P p) {
    // The page is an argument and so already fetched when this runs: a query that throws never
    // gets here.
    ++calls;
    return p;
  }
  std::shared_ptr<DetailedRepository> repo_;
  std::shared_ptr<ExportRepository> exports_;
};

// A store with the exports only.
class ExportsOnly : public ExportStore {
 public:
  // Unlike CountingStore this class is not an ExportStreamStore, and its rows are always empty, so
  // the bare mount reads no report rows from the database.
  std::vector<CSVRow> ReceivableRows() override { return {}; }
  std::vector<CSVRow> DebtRows() override { return {}; }
  std::vector<CSVRow> CashflowRows(const std::string&, const std::string&,
                                   const std::optional<std::vector<int64_t>>&) override {
    return {};
  }
};

// GoogleTest makes a new fixture object for each test, so ids, tokens and the failure switch never
// carry over from one test to the next.
class ReportsDB : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function only. pool_ stays null then, so a derived SetUp must
    // check IsSkipped before it touches the database.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("reports")));
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    store_ = std::make_shared<CountingStore>(std::make_shared<DetailedRepository>(pool_),
                                             std::make_shared<ExportRepository>(pool_));
    // The lookup captures this and reads fail_lookup_ at call time, so a test can switch the
    // failure on after the routes are mounted.
    const WarehouseLookup lookup = [this](const std::vector<int64_t>& ids) {
      if (fail_lookup_) throw std::runtime_error("lookup failed");
      return auth::WarehousesForStores(*pool_, ids);
    };
    auto svc = std::make_shared<DetailedService>(store_, lookup);
    // The detailed reports and the exports share store_, the object whose counter the tests can
    // read.
    Mount("/api/v1/reports", std::make_shared<DetailedHandler>(svc),
          std::make_shared<ExportHandler>(std::make_shared<ExportService>(store_)));
    // The detailed service gets a null store here but the same lookup, and the exports run over
    // the empty ExportsOnly.
    Mount("/api/v1/bare",
          std::make_shared<DetailedHandler>(std::make_shared<DetailedService>(nullptr, lookup)),
          std::make_shared<ExportHandler>(
              std::make_shared<ExportService>(std::make_shared<ExportsOnly>())));
    // The admin has no per-user permissions at all (null, not an empty object). This token is the
    // one Get falls back to.
    admin_ = Bearer(User("admin", "admin", std::nullopt));
    // Two stores, each with its warehouse; the clerk works in store A only.
    wh_a_ = Insert("INSERT INTO warehouses (code, name) VALUES ('WA', 'Gudang A') RETURNING id");
    wh_b_ = Insert("INSERT INTO warehouses (code, name) VALUES ('WB', 'Gudang B') RETURNING id");
    // The warehouses must exist first, since each store row refers to its warehouse by id.
    store_a_ = Insert("INSERT INTO stores (code, name, warehouse_id) VALUES ('A', 'Toko A', $1) "
                      "RETURNING id", wh_a_);
    store_b_ = Insert("INSERT INTO stores (code, name, warehouse_id) VALUES ('B', 'Toko B', $1) "
                      "RETURNING id", wh_b_);
    const int64_t clerk = User("clerk", "employee", kAllReports);
    // This row is what links the clerk to store A; the grants above say nothing about stores.
    pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)", store_a_, clerk);
    clerk_ = Bearer(clerk);
    // An employee with an empty grant object and no store_users row.
    nobody_ = Bearer(User("nobody", "employee", "{}"));
  }

  void Mount(const std::string& prefix, std::shared_ptr<const DetailedHandler> h,
             std::shared_ptr<const ExportHandler> exports) {
    // Both route sets hang on one group, and so behind the same bearer check and store scope. Each
    // call of Mount builds its own middleware over the shared auth_ and pool_.
    auto& g = router_.Root().Sub(prefix, {auth::Middleware(auth_, {auth::ScopeMiddleware(
                                                               auth::StoreScopeLoader(pool_))})});
    ExportRoutes(g, exports);
    DetailedRoutes(g, h);
  }

  // Names must differ within a test if the schema keeps emails unique, as the email is built from
  // the name. The password hash is mere filler, because Bearer takes a token from auth_ without a
  // login.
  int64_t User(const std::string& name, const std::string& role,
               std::optional<std::string> permissions) {
    auth::CreateUserParams p{name, name + "@reports.test", "$2b$10$notarealhash", role,
                             std::move(permissions), true};
    return auth::CreateUser(*pool_, p).id;
  }
  std::string Bearer(int64_t id) { return "Bearer " + auth_->CreateAccessToken(id).token; }

  // For statements that end in RETURNING id; the values are bound as $1, $2 and so on in the order
  // given.
  template <class... Args>
  int64_t Insert(std::string_view sql, const Args&... args) {
    return testdb::InsertID(*pool_, sql, args...);
  }

  // An empty bearer means the admin, so a request sent through here always carries an
  // Authorization header. An empty accept sends no Accept header.
  routecall::Answer Get(const std::string& target, const std::string& bearer = "",
                        const std::string& accept = "") {
    auto req = routecall::NewRequest("GET", target, "");
    req.headers.Set("Authorization", bearer.empty() ? admin_ : bearer);
    if (!accept.empty()) req.headers.Set("Accept", accept);
    httpserver::Response res;
    router_.Handle(req, res);
    // Drain comes before the status, headers and body are copied, so whatever it adds to res is
    // part of the answer.
    routecall::Drain(req, res);
    last_headers_ = res.headers;
    routecall::Answer a;
    // A status of 0 means that no handler set one, and it is read as 200.
    a.status = res.status == 0 ? 200 : res.status;
    a.raw = res.body;
    // Only a body that opens with a brace is parsed. For anything else, such as CSV, body keeps
    // its default and the test must look at raw.
    if (!res.body.empty() && res.body[0] == '{') a.body = json::parse(res.body);
    return a;
  }

  // The rows of a report answer as compact JSON, for comparison with a literal.
  static std::string Data(const routecall::Answer& a) { return json::serialize(a.Data()); }
  // Throws when the answer has no meta or no pagination, so it fits paged reports only.
  static std::string Pagination(const routecall::Answer& a) {
    return json::serialize(a.body.at("meta").at("pagination"));
  }

  // One member of every row, joined by commas.
  static std::string Column(const routecall::Answer& a, std::string_view key) {
    // Strings are joined without their quotes and other values as JSON: "M1" and "M3" give M1,M3,
    // while a null gives null. An empty array gives an empty string, and a row without the key
    // throws.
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
  // The member must be a JSON integer; as_int64 does not convert text or fractions.
  static int64_t Meta(const routecall::Answer& a, std::string_view key) {
    return a.body.at("meta").at("pagination").at(key).as_int64();
  }
  // ---- fixture rows ----
  int64_t Customer(const std::string& code, const std::string& name) {
    return Insert("INSERT INTO customers (code, name) VALUES ($1, $2) RETURNING id", code, name);
  }
  int64_t Product(const std::string& code, const std::string& name, const char* cost,
                  const char* price = "0") {
    // Amounts travel as text and are cast to numeric by the server, so a value such as 0.1 never
    // passes through a binary float. The other row helpers do the same.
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
    // The server computes the total: subtotal 100 with discount 10 stores 90. The order number
    // draws its own value from the id sequence, so it is unique without the caller's help but need
    // not match the id returned.
    const int64_t id = Insert(
        "INSERT INTO sales_orders (so_number, customer_id, order_date, status, store_id, "
        "discount_amount, total_amount) VALUES ('SO-' || nextval('sales_orders_id_seq'), $1, "
        "$2::date, $3, $4, $5::numeric, $6::numeric - $5::numeric) RETURNING id",
        customer, date, status, store, std::string(discount), std::string(subtotal));
    // Kept for Return, which needs the line as well as the order. Each Order overwrites it.
    last_item_ = Insert(
        "INSERT INTO sales_order_items (sales_order_id, product_id, quantity, subtotal) "
        "VALUES ($1, $2, $3::numeric, $4::numeric) RETURNING id",
        id, product, std::string(qty), std::string(subtotal));
    return id;
  }
  // The returned line is last_item_, the line of the latest Order, whatever order is passed. Call
  // it before the next Order: after orders 1 and 2, a return for order 1 would point at the line
  // of order 2.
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
  // The warehouse is always that of store A. The remaining amount is total minus paid, so 100 with
  // 30 paid leaves 70; without a due date the column is null. Lines are added by POItem and do not
  // change these amounts.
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
  // Ordered and received quantities are given apart, so a partly received line is possible, for
  // instance 10 ordered and 4 received.
  void POItem(int64_t po, int64_t product, const char* qty, const char* received,
              const char* subtotal) {
    pool_->Exec(
        "INSERT INTO purchase_order_items (purchase_order_id, product_id, quantity, "
        "received_quantity, subtotal) VALUES ($1, $2, $3::numeric, $4::numeric, $5::numeric)",
        po, product, std::string(qty), std::string(received), std::string(subtotal));
  }
  // due_sql is spliced into the statement as an SQL expression, not bound. It can therefore be
  // relative, such as CURRENT_DATE - 10, and a fixed date has to bring its own quotes. The
  // remaining amount is total minus paid.
  int64_t Invoice(int64_t customer, const std::string& number, const std::string& status,
                  const char* total, const char* paid, const std::string& due_sql,
                  const std::string& date = "2024-01-05") {
    return Insert(
        "INSERT INTO invoices (invoice_number, customer_id, invoice_date, due_date, status, "
        "total_amount, paid_amount, remaining_amount) VALUES ($1, $2, $3::date, " + due_sql +
            ", $4, $5::numeric, $6::numeric, $5::numeric - $6::numeric) RETURNING id",
        number, customer, date, status, std::string(total), std::string(paid));
  }
  // The caller gives the balances and the server derives the quantity without a sign: 10 to 4
  // stores 6, as does 4 to 10. The direction shows only in before and after. The time is text with
  // its offset, and the stocks table is left as it is.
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
  // Headers of the latest Get, kept here for checks beyond status and body.
  httpserver::Headers last_headers_;
  bool fail_lookup_ = false;
  std::string admin_, clerk_, nobody_;
  // Ids from SetUp, except last_item_, which is 0 until the first Order.
  int64_t wh_a_ = 0, wh_b_ = 0, store_a_ = 0, store_b_ = 0, last_item_ = 0;
};

// Adds three products, one of them deleted, with stock in both warehouses and four movements of
// the first product.
class StockReports : public ReportsDB {
 protected:
  void SetUp() override {
    ReportsDB::SetUp();
    // A skip in the base SetUp does not end this one, and the inserts below would use a null
    // pool_.
    if (IsSkipped()) return;
    p1_ = Product("P1", "Beras", "100", "150");
    const int64_t p2 = Product("P2", "Gula", "10"), gone = Product("P3", "Minyak", "1");
    // The product is marked deleted but keeps its row, so its stock of 10 below can still be
    // inserted.
    pool_->Exec("UPDATE products SET deleted_at = now() WHERE id = $1", gone);
    const auto stock = [&](int64_t product, int64_t wh, const char* qty) {
      pool_->Exec("INSERT INTO stocks (product_id, warehouse_id, quantity) VALUES ($1, $2, "
                  "$3::numeric)", product, wh, std::string(qty));
    };
    // P1 has 5 and 2, together 7. P2 has a zero and a negative row, the two edge cases of a
    // balance.
    stock(p1_, wh_a_, "5");
    stock(p1_, wh_b_, "2");
    stock(p2, wh_a_, "0");
    stock(p2, wh_b_, "-1");
    stock(gone, wh_a_, "10");
    // 20:00 UTC on 1 March is 2 March in Jakarta; 16:00 UTC is still 1 March.
    Movement(p1_, wh_a_, "M1", "2024-03-01 20:00:00+00", "10", "4", "shipment", 42);
    // The reference type here is an empty string, while M4 leaves it null; the two forms are
    // distinct in the database.
    Movement(p1_, wh_b_, "M2", "2024-03-01 16:00:00+00", "0", "3", "", std::nullopt, "opening");
    // M3 and M4 continue from the balances M1 and M2 left: warehouse A goes 10, 4, 5 and warehouse
    // B goes 0, 3, 2, which ends at P1's stock rows above.
    Movement(p1_, wh_a_, "M3", "2024-03-03 01:00:00+00", "4", "5", "opname");
    Movement(p1_, wh_b_, "M4", "2024-03-04 01:00:00+00", "3", "2");
  }
  // Returns the movement numbers in the order of the answer, such as M1,M3. EXPECT_EQ does not
  // stop the test, so a failed request first reports its raw body, and the lookup of meta may then
  // throw.
  std::string Card(const std::string& query, const std::string& bearer = "") {
    const auto a = Get("/api/v1/reports/stock-card?" + query, bearer);
    EXPECT_EQ(a.status, 200) << a.raw;
    EXPECT_FALSE(a.body.at("meta").as_object().contains("pagination"));
    return Column(a, "number");
  }
  int64_t p1_ = 0;
};

}  // namespace reports::testing
