// Profit and loss, balance sheet and the cash-flow statement through the
// router, with real bearer authentication and store scope, against a real
// database.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/auth/storequeries.hpp"
#include "internal/reports/dashboard/store.hpp"
#include "internal/reports/statements/handler.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpserver/stream.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/rows.hpp"
#include "tests/support/testdb.hpp"

namespace reports {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// One journal line as text. The amounts are cast to numeric by the database, so no test value
// passes through a double.
struct Line {
  const char* code;
  const char* debit;
  const char* credit;
};

// Gives each test a fresh database, the report routes behind the real authentication and scope
// middleware, and helpers that insert rows and read answers. The helpers write straight to the
// tables, so a test can store states that the application's own operations might not produce.
class StatementsDB : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a test database the whole suite is skipped rather than failed; the members below
    // then stay unset, and the test bodies do not run.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("statements")));
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    // 2031-06-14 20:00 UTC is already the 15th in Jakarta.
    timeutil::BusinessClock clock(timeutil::LocateOrUTC("Asia/Jakarta"));
    // Pinned so that the answers do not depend on the day of the run: a request without a year
    // reads 2031, and the balance sheet is dated 2031-06-15, seven hours ahead of UTC.
    clock.SetClock([]() -> timeutil::TimePoint {
      return date::sys_days{date::year{2031} / 6 / 14} + 20h;
    });
    // The company figures through the dashboard's repository, as the server has them.
    auto svc = std::make_shared<StatementService>(std::make_shared<StatementRepository>(pool_),
                                                  std::make_shared<DashboardRepository>(pool_), clock);
    // The scope loader runs inside the authentication, since it needs to know the user whose
    // stores it looks up.
    auto& g = router_.Root().Sub("/api/v1/reports",
                                 {auth::Middleware(auth_, {auth::ScopeMiddleware(
                                                              auth::StoreScopeLoader(pool_))})});
    StatementRoutes(g, std::make_shared<StatementHandler>(svc));
    // Created last, as it needs both the pool for the user row and the service for the token.
    admin_ = Bearer(User("admin", "admin", std::nullopt));
  }

  // The password hash is a filler: no test logs in with a password, because Bearer asks the
  // service for a token directly. Permissions are JSON text, and nullopt stores none.
  int64_t User(const std::string& name, const std::string& role,
               std::optional<std::string> permissions) {
    auth::CreateUserParams p{name, name + "@statements.test", "$2b$10$notarealhash", role,
                             std::move(permissions), true};
    return auth::CreateUser(*pool_, p).id;
  }
  // Returns the whole header value, prefix included, ready for Get and Data.
  std::string Bearer(int64_t id) { return "Bearer " + auth_->CreateAccessToken(id).token; }

  template <class... Args>
  int64_t Insert(std::string_view sql, const Args&... args) {
    return testdb::InsertID(*pool_, sql, args...);
  }

  // An empty bearer stands for the admin, so a request without any token cannot be made through
  // this helper.
  routecall::Answer Get(const std::string& target, const std::string& bearer = "") {
    auto req = routecall::NewRequest("GET", target, "");
    req.headers.Set("Authorization", bearer.empty() ? admin_ : bearer);
    return routecall::Run(router_, req);
  }
  // A status other than 200 is recorded as a failure and gives a null value; reading a key from
  // that then throws and ends the test, instead of comparing against leftovers.
  json::value Data(const std::string& target, const std::string& bearer = "") {
    const routecall::Answer a = Get(target, bearer);
    EXPECT_EQ(a.status, 200) << target << ": " << a.raw;
    return a.status == 200 ? a.Data() : json::value();
  }

  // ---- fixture rows ----
  int64_t Customer(const std::string& name) {
    // The code is built from the name, so two customers of one name would also share a code; the
    // tests use different names.
    return Insert("INSERT INTO customers (code, name) VALUES ('C-' || $1, $1) RETURNING id", name);
  }
  int64_t Order(const std::string& date, const std::string& status, const char* total,
                std::optional<int64_t> customer = std::nullopt) {
    // Without a customer each order gets its own, named "Order 1", "Order 2" and so on from the
    // counter, which keeps the customer codes apart.
    if (!customer) customer = Customer("Order " + std::to_string(++orders_));
    // The number is drawn from a sequence, so orders of the same date and total still differ.
    return Insert(
        "INSERT INTO sales_orders (so_number, customer_id, order_date, status, total_amount) "
        "VALUES ('SO-' || nextval('sales_orders_id_seq'), $1, $2::date, $3, $4::numeric) "
        "RETURNING id",
        *customer, date, status, std::string(total));
  }
  int64_t Warehouse(const std::string& code) {
    return Insert("INSERT INTO warehouses (code, name) VALUES ($1, $1) RETURNING id", code);
  }
  // Total and paid amount are separate because the statements use them differently: the total is
  // the cost of goods, the paid part is the expense and leaves cash. The remaining amount is
  // computed in the statement, so 300 with 100 paid stores 200.
  void PurchaseOrder(const std::string& date, const std::string& status, const char* total,
                     const char* paid) {
    // Supplier and warehouse are made with the first order and reused by later ones; creating them
    // every time would repeat the fixed codes "S1" and "WPO".
    if (!supplier_) {
      supplier_ = Insert("INSERT INTO suppliers (code, name) VALUES ('S1', 'Supplier') RETURNING id");
      po_warehouse_ = Warehouse("WPO");
    }
    // The random part keeps two orders of one date from getting the same number.
    pool_->Exec(
        "INSERT INTO purchase_orders (po_number, supplier_id, warehouse_id, order_date, status, "
        "total_amount, paid_amount, remaining_amount) VALUES ('PO-' || $1::text || '-' || "
        "random()::text, $2, $3, $1::date, $4, $5::numeric, $6::numeric, "
        "$5::numeric - $6::numeric)",
        date, supplier_, po_warehouse_, status, std::string(total), std::string(paid));
  }
  // A flow type, description or account left out is stored as NULL, which is a case of its own in
  // the cash-flow statement.
  void Cashbook(const std::string& number, const std::string& date, const std::string& type,
                const std::string& category, const char* amount,
                std::optional<std::string> flow = std::nullopt,
                std::optional<std::string> description = std::nullopt,
                std::optional<std::string> account = std::nullopt) {
    // The account is found by name. A name that matches nothing also gives NULL and no error, so a
    // misspelt one would show only as an entry under another cash account.
    pool_->Exec(
        "INSERT INTO cashflows (transaction_number, transaction_date, type, category, amount, "
        "flow_type, description, account_id) VALUES ($1, $2::date, $3, $4, $5::numeric, $6, $7, "
        "(SELECT id FROM cash_accounts WHERE name = $8))",
        number, date, type, category, std::string(amount), flow, description, account);
  }
  // Nothing here checks that the paid document exists; the default id 0 and the 999999 used
  // further down rely on that.
  void Payment(const std::string& number, const std::string& date, const std::string& method,
               const char* amount, const std::string& payable_type = "App\\Models\\Invoice",
               int64_t payable_id = 0) {
    pool_->Exec(
        "INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, "
        "payment_method, amount) VALUES ($1, $2, $3, $4::date, $5, $6::numeric)",
        number, payable_type, payable_id, date, method, std::string(amount));
  }
  // A journal as stored, the guards that keep posted journals whole left out
  // for this one transaction.
  void Journal(const std::string& number, const std::string& date, const std::string& status,
               std::initializer_list<Line> lines) {
    // SET LOCAL lasts until this transaction ends, so the connection returns to the pool with its
    // triggers working again. While it holds, ordinary triggers and foreign-key checks do not
    // fire, which is why a journal with a single line can be stored.
    pool_->WithTx([&](database::Tx& tx) {
      tx.Exec("SET LOCAL session_replication_role = replica");
      const int64_t id =
          tx.QueryRow("INSERT INTO journal_entries (journal_number, journal_type, entry_date, "
                      "status) VALUES ($1, 'general', $2::date, $3) RETURNING id",
                      number, date, status)
              .Int64(0);
      // Inserted one at a time in the order given, because the order of the lines decides which
      // non-cash line becomes the counterpart.
      for (const Line& l : lines) {
        tx.Exec(
            "INSERT INTO journal_lines (journal_entry_id, account_id, debit, credit) VALUES "
            "($1, (SELECT id FROM accounts WHERE code = $2), $3::numeric, $4::numeric)",
            id, std::string(l.code), std::string(l.debit), std::string(l.credit));
      }
    });
  }

  // Every item of a section, one "number|date|cash|cash name|counterpart|counterpart
  // name|description|amount" per line.
  static std::string Items(const json::value& statement, const char* section) {
    // Flattens the items to text so that one comparison covers their order, their number and every
    // field, and a failure prints the rows readably.
    std::string out;
    for (const json::value& it : statement.at(section).at("items").as_array()) {
      for (const char* k : {"journal_number", "tx_date", "cash_account", "cash_account_name",
                            "counterpart_code", "counterpart_name", "description", "amount"}) {
        out += std::string(it.at(k).as_string());
        // Only "amount" starts with an "a", and it is the last key, so it ends the row while the
        // others are followed by a bar.
        out += k[0] == 'a' ? "\n" : "|";
      }
    }
    return out;
  }
  // Reads as "inflow outflow net", for example "708 1273 -565".
  static std::string Totals(const json::value& statement, const char* section) {
    const json::value& s = statement.at(section);
    return std::string(s.at("inflow").as_string()) + " " + std::string(s.at("outflow").as_string()) +
           " " + std::string(s.at("net").as_string());
  }

  // A book of every kind of movement over two years: journals of each
  // shape, twelve thousand payments of every kind and method, cash-book
  // entries with texts to escape.
  void LoadBook() {
    // Every value is computed from the row number, never at random, so each run stores the same
    // book. The remainder of j by 7 picks the journal's shape, among them a split sale, a transfer
    // from cash to cash and a lone cash line; every fifth journal is a draft. The dates run from
    // 20 December 2023 to 11 February 2025, so three years hold movements and 2026 holds none.
    // Quotes, ampersands and angle brackets in the names test the escaping.
    pool_->ExecScript(R"sql(
      INSERT INTO accounts (code, name, type) VALUES ('220101', 'Hutang <Jangka> & "Panjang"', 'liability');
      BEGIN;
      SET LOCAL session_replication_role = replica;
      INSERT INTO journal_entries (journal_number, journal_type, entry_date, status)
      SELECT 'GJ-' || lpad(j::text, 5, '0'), 'general', DATE '2024-01-01' + (j * 7) % 400,
             CASE WHEN j % 5 = 0 THEN 'draft' ELSE 'posted' END
      FROM generate_series(1, 600) j;
      INSERT INTO journal_lines (journal_entry_id, account_id, debit, credit)
      SELECT e.id, a.id, l.debit, l.credit
      FROM journal_entries e
      CROSS JOIN LATERAL (SELECT substr(e.journal_number, 4)::int AS j) n
      CROSS JOIN LATERAL (VALUES
        (0, '1000.01.01', (n.j % 97) * 10 + 0.25, 0), (0, '4000.01', 0, (n.j % 97) * 6 + 0.15),
        (0, '2000.02', 0, (n.j % 97) * 4 + 0.10),
        (1, '1000.03.01', n.j + 1, 0), (1, '1000.01.01', 0, n.j + 1),
        (2, '1000.01.02', 0, n.j % 13 + 0.5),
        (3, '210301', n.j * 3, 0), (3, '1000.03.01', 0, n.j * 3),
        (4, '220101', n.j * 2, 0), (4, '1000.03.02', 0, n.j * 2),
        (5, '1000.01.01', 60, 0), (5, '1000.01.02', 40, 0), (5, '120101', 0, 100),
        (6, '3000.01', 0, 500), (6, '1000.03.02', 500, 0)) l(kind, code, debit, credit)
      JOIN accounts a ON a.code = l.code
      WHERE l.kind = n.j % 7
      -- The line ids decide a counterpart, so they follow a fixed order
      -- rather than the join's.
      ORDER BY e.id, a.id;
      COMMIT;
      INSERT INTO customers (code, name) VALUES ('CF-C1', 'Budi, "Toko" <Satu>');
      INSERT INTO invoices (invoice_number, customer_id, invoice_date, due_date, status,
                            total_amount, paid_amount, remaining_amount)
      SELECT 'INV-CF-1', id, '2024-01-01', '2024-02-01', 'paid', 30, 30, 0 FROM customers
      WHERE code = 'CF-C1';
      INSERT INTO sales_orders (so_number, customer_id, order_date, status, total_amount)
      SELECT 'SO-CF-1', id, '2024-01-01', 'confirmed', 20 FROM customers WHERE code = 'CF-C1';
      INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, payment_method,
                            amount)
      SELECT 'PY-' || lpad(n::text, 6, '0'),
             (ARRAY['App\Models\Invoice', 'App\Models\SalesOrder', 'galon', 'invoice'])[n % 4 + 1],
             CASE n % 4 WHEN 0 THEN (SELECT id FROM invoices WHERE invoice_number = 'INV-CF-1')
                        WHEN 1 THEN (SELECT id FROM sales_orders WHERE so_number = 'SO-CF-1')
                        ELSE n END,
             DATE '2023-12-20' + n % 420,
             (ARRAY['cash', 'transfer', 'giro', 'cheque', 'qris', 'kartu'])[n % 6 + 1],
             n % 500 + 0.5
      FROM generate_series(1, 12500) n;
      INSERT INTO cashflows (transaction_number, transaction_date, type, category, amount, flow_type,
                             description, account_id)
      SELECT 'CB-' || lpad(n::text, 5, '0'), DATE '2024-01-03' + n % 380,
             CASE WHEN n % 3 = 0 THEN 'income' ELSE 'expense' END,
             (ARRAY['sales', 'salary', 'other', 'asset'])[n % 4 + 1], n * 1.5,
             (ARRAY['operating', 'investing', 'financing', NULL])[n % 4 + 1],
             CASE WHEN n % 5 = 0 THEN NULL WHEN n % 5 = 1 THEN '' ELSE 'Biaya <' || n || '> & "x"' END,
             (SELECT id FROM cash_accounts ORDER BY id OFFSET n % 3 LIMIT 1)
      FROM generate_series(1, 400) n;
    )sql");
  }

  // Shared with the repositories behind the router, so rows inserted by a test are visible to the
  // next request.
  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<auth::Service> auth_;
  httpserver::Router router_;
  // The admin's complete Authorization value, used whenever a request names no other caller.
  std::string admin_;
  // A supplier_ of 0 means that PurchaseOrder has not yet made its supplier and warehouse; orders_
  // only numbers the customers that Order makes up.
  int64_t supplier_ = 0, po_warehouse_ = 0, orders_ = 0;
};

// All twelve months at zero. It is compared as text, so the order of the months and of the keys
// within a month is tested along with the values.
constexpr const char* kEmptyMonths =
    R"([{"expense":"0","label":"Jan","profit":"0","revenue":"0"},)"
    R"({"expense":"0","label":"Feb","profit":"0","revenue":"0"},)"
    R"({"expense":"0","label":"Mar","profit":"0","revenue":"0"},)"
    R"({"expense":"0","label":"Apr","profit":"0","revenue":"0"},)"
    R"({"expense":"0","label":"Mei","profit":"0","revenue":"0"},)"
    R"({"expense":"0","label":"Jun","profit":"0","revenue":"0"},)"
    R"({"expense":"0","label":"Jul","profit":"0","revenue":"0"},)"
    R"({"expense":"0","label":"Agu","profit":"0","revenue":"0"},)"
    R"({"expense":"0","label":"Sep","profit":"0","revenue":"0"},)"
    R"({"expense":"0","label":"Okt","profit":"0","revenue":"0"},)"
    R"({"expense":"0","label":"Nov","profit":"0","revenue":"0"},)"
    R"({"expense":"0","label":"Des","profit":"0","revenue":"0"}])";

TEST_F(StatementsDB, ProfitLossOfAnEmptyYearAndTheYearItReads) {
  // Data in 2030 only, so every year asked for below is empty.
  Order("2030-05-01", "confirmed", "500");
  // PERIOD is a placeholder that each case replaces with the year it expects.
  const std::string empty =
      std::string(R"({"cogs":"0","cost_of_goods":"0","expense_by_category":{},"gross_margin":0,)"
                  R"("gross_profit":"0","months":)") +
      kEmptyMonths + R"(,"net_profit":"0","period":"PERIOD","revenue":"0"})";
  // A year that is missing, malformed or out of range falls back to the clock's 2031 here, where
  // the cash-flow statement answers 400. Even a leading space makes " 2024" fall back, while an
  // encoded plus sign is accepted and "+1999" reads 1999.
  const struct {
    const char* query;
    const char* period;
  } cases[] = {
      {"", "2031"},          {"?year=", "2031"},       {"?year=abc", "2031"},
      {"?year=0", "2031"},   {"?year=%202024", "2031"}, {"?year=-5", "2031"},
      {"?year=99999", "2031"}, {"?year=1999", "1999"}, {"?year=%2B1999", "1999"},
  };
  for (const auto& c : cases) {
    std::string want = empty;
    want.replace(want.find("PERIOD"), 6, c.period);
    // The query is printed on failure, since several cases expect the very same answer.
    EXPECT_EQ(json::serialize(Data(std::string("/api/v1/reports/profit-loss") + c.query)), want)
        << c.query;
  }
}

TEST_F(StatementsDB, ProfitLossFigures) {
  // Revenue is 1500 + 500 = 2000: the cancelled order does not count, and the one dated 1 January
  // 2025 tests that the year's upper bound is exclusive.
  Order("2024-03-10", "confirmed", "1500");
  Order("2024-04-02", "delivered", "500");
  Order("2024-04-03", "cancelled", "9999");
  Order("2025-01-01", "confirmed", "7777");
  // Paid 1,000 in March: March's expense and "purchase", not operating.
  PurchaseOrder("2024-03-20", "received", "1500", "1000");
  // Cancelled, so its 800 must not raise the cost of goods above 1500.
  PurchaseOrder("2024-05-01", "cancelled", "800", "0");
  // A salary expense lowers the net profit; incomes and other years do not count.
  Cashbook("CF-1", "2024-04-15", "expense", "salary", "300");
  Cashbook("CF-2", "2024-04-16", "expense", "operational", "50");
  // Revenue comes from the orders, so this income must appear neither there nor among the
  // expenses.
  Cashbook("CF-3", "2024-04-17", "income", "other", "4000");
  // One day before the window opens; it is picked up by the request for 2023 at the end.
  Cashbook("CF-4", "2023-12-31", "expense", "salary", "999");
  // Money received for an order already counted: were payments added too, revenue would be 3500.
  Payment("PAY-1", "2024-03-11", "cash", "1500");

  const json::value d = Data("/api/v1/reports/profit-loss?year=2024");
  EXPECT_EQ(d.at("revenue"), "2000");
  EXPECT_EQ(d.at("cost_of_goods"), "1500");
  EXPECT_EQ(d.at("cogs"), "1500");
  EXPECT_EQ(d.at("gross_profit"), "500");
  // (2000 - 1500) / 2000 * 100.
  EXPECT_EQ(json::serialize(d.at("gross_margin")), "25");
  EXPECT_EQ(d.at("net_profit"), "150");  // 500 - 300 - 50
  // The paid 1000 is listed here as "purchase" although the net profit above leaves it out of the
  // operating expenses.
  EXPECT_EQ(json::serialize(d.at("expense_by_category")),
            R"({"operational":"50","purchase":"1000","salary":"300"})");
  const json::array& months = d.at("months").as_array();
  // Index 2 is March: 1500 sold less the 1000 paid, not less the 1500 ordered.
  EXPECT_EQ(json::serialize(months[2]),
            R"({"expense":"1000","label":"Mar","profit":"500","revenue":"1500"})");
  // April's expense is 300 + 50, so 500 - 350 leaves 150.
  EXPECT_EQ(json::serialize(months[3]),
            R"({"expense":"350","label":"Apr","profit":"150","revenue":"500"})");
  EXPECT_EQ(json::serialize(months[0]),
            R"({"expense":"0","label":"Jan","profit":"0","revenue":"0"})");
  EXPECT_EQ(d.at("period"), "2024");

  // Revenue 0 or below: no margin.
  const json::value only_costs = Data("/api/v1/reports/profit-loss?year=2023");
  // 2023 has no orders and only the 999 salary, so the net profit is 0 - 0 - 999.
  EXPECT_EQ(json::serialize(only_costs.at("gross_margin")), "0");
  EXPECT_EQ(only_costs.at("net_profit"), "-999");
}

TEST_F(StatementsDB, BalanceSheet) {
  // All stock goes to the first warehouse. The second belongs to the store of the scoped caller
  // below and stays empty.
  const int64_t wh_a = Warehouse("WA"), wh_b = Warehouse("WB");
  const int64_t store_b = Insert(
      "INSERT INTO stores (code, name, warehouse_id) VALUES ('B', 'Toko B', $1) RETURNING id", wh_b);
  // Takes the purchase price, which values the stock, and the minimum that decides whether the
  // product is low.
  const auto product = [&](const char* code, const char* cost, const char* min) {
    return Insert(
        "INSERT INTO products (code, name, purchase_price, min_stock) VALUES ($1, $1, "
        "$2::numeric, $3::numeric) RETURNING id",
        std::string(code), std::string(cost), std::string(min));
  };
  // P1 holds 5 against a minimum of 1 and is not low; P2 falls to -2 against 0 and is.
  const int64_t p1 = product("P1", "10", "1"), p2 = product("P2", "4", "0");
  product("P3", "1", "0");  // no stock row: low everywhere but in a store's scope
  const int64_t gone = product("P4", "100", "0");
  // Soft-deleted: its 3 pieces at 100 would otherwise add 300 to the inventory of 42.
  pool_->Exec("UPDATE products SET deleted_at = now() WHERE id = $1", gone);
  const auto stock = [&](int64_t p, int64_t wh, const char* qty) {
    pool_->Exec("INSERT INTO stocks (product_id, warehouse_id, quantity) VALUES ($1, $2, "
                "$3::numeric)", p, wh, std::string(qty));
  };
  stock(p1, wh_a, "5");   // 50
  stock(p2, wh_a, "-2");  // -8, and low
  stock(gone, wh_a, "3");
  // Payments count in cash whatever they pay; purchase orders' paid amounts leave it.
  const int64_t cust = Customer("Budi");
  const int64_t inv = Insert(
      "INSERT INTO invoices (invoice_number, customer_id, invoice_date, due_date, status, "
      "total_amount, paid_amount, remaining_amount) VALUES ('INV-1', $1, '2024-01-01', "
      "'2024-02-01', 'partial', 1000, 400, 600) RETURNING id", cust);
  // The three payments bring in 400 + 250 + 100 = 750. Their dates lie years apart because the
  // balance sheet takes all payments, not those of one year.
  Payment("PAY-1", "2024-01-02", "cash", "400", "App\\Models\\Invoice", inv);
  Payment("PAY-2", "2019-01-02", "qris", "250", "galon", 7);
  Payment("PAY-3", "2030-01-02", "transfer", "100", "sales_order", 9);
  PurchaseOrder("2024-02-01", "received", "300", "100");  // payable 200
  // The 20 paid on a cancelled order still left the cash, making 120 paid out, but its open 30 is
  // no longer owed and stays out of the payables.
  PurchaseOrder("2024-02-02", "cancelled", "50", "20");
  // Fixed assets over posted and reversed journals only.
  Journal("J-1", "2024-01-01", "posted", {{"120101", "1000", "0"}, {"3000.01", "0", "1000"}});
  Journal("J-2", "2024-01-02", "reversed", {{"120101", "200", "0"}, {"3000.01", "0", "200"}});
  Journal("J-3", "2024-01-03", "draft", {{"120101", "5000", "0"}, {"3000.01", "0", "5000"}});
  Journal("J-4", "2024-01-04", "voided", {{"120101", "7000", "0"}, {"3000.01", "0", "7000"}});
  // A credit on an asset account lowers the figure, so the 150 comes off the 1200 debited by J-1
  // and J-2.
  Journal("J-5", "2024-01-05", "posted", {{"5000.05", "150", "0"}, {"120102", "0", "150"}});

  // cash 750 - 120 = 630; receivable 600; inventory 42; fixed 1200 - 150 = 1050.
  const std::string figures =
      R"({"assets":{"current":{"cash":"630","inventory":"42","receivable":"600"},)"
      R"("fixed":{"fixed_assets":"1050"},"total":"2322"},"date":"2031-06-15",)"
      R"("equity":{"retained":"2122","total":"2122"},"liabilities":{"payable":"200","total":"200"},)"
      R"("low_stock_count":LOW,"total_liabilities_equity":"2322"})";
  // LOW is a placeholder: the low-stock count is the one figure that changes between the requests
  // below.
  const auto want = [&](const char* low) {
    std::string s = figures;
    return s.replace(s.find("LOW"), 3, low);
  };
  // The two are P2, below its minimum, and P3, which has no stock row at all.
  EXPECT_EQ(json::serialize(Data("/api/v1/reports/balance-sheet")), want("2"));

  // A scoped caller whose store's warehouse holds no stock: no low stock,
  // every money figure company-wide.
  const int64_t clerk = User("clerk", "employee", R"({"finance.reports.view": true})");
  // This row is what limits the caller to store B, and so to its empty warehouse.
  pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)", store_b, clerk);
  EXPECT_EQ(json::serialize(Data("/api/v1/reports/balance-sheet", Bearer(clerk))), want("0"));

  // The count never fails the statement.
  pool_->Exec("ALTER TABLE stock_product_totals RENAME TO stock_product_totals_gone");
  // With the table renamed the count's query fails, yet the request still answers 200 with every
  // money figure intact and 0 for the count.
  EXPECT_EQ(json::serialize(Data("/api/v1/reports/balance-sheet")), want("0"));

  // Without the fixed-asset accounts the figure is 0.
  pool_->Exec("ALTER TABLE stock_product_totals_gone RENAME TO stock_product_totals");
  // The journal lines refer to these accounts by id and stay as they are; only the codes no longer
  // match, so the balance finds nothing to add.
  pool_->Exec("UPDATE accounts SET code = code || 'x' WHERE code IN ('120101', '120102')");
  EXPECT_EQ(Data("/api/v1/reports/balance-sheet").at("assets").at("fixed"),
            json::parse(R"({"fixed_assets":"0"})"));
}

TEST_F(StatementsDB, CashflowStatementYear) {
  // For a refused request the expected year is 0 and never looked at.
  const struct {
    const char* query;
    int status;
    int64_t year;
  } cases[] = {
      {"", 200, 2031},          {"?year=%202024%20", 200, 2024}, {"?year=2000", 200, 2000},
      {"?year=2100", 200, 2100}, {"?year=1999", 400, 0},          {"?year=2101", 400, 0},
      {"?year=abc", 400, 0},     {"?year=20%2024", 400, 0},       {"?year=2024.0", 400, 0},
  };
  // 2000 and 2100 are the outermost years accepted, with 1999 and 2101 just beyond them. Spaces
  // around the number are ignored, but one inside it, letters or a decimal part are refused.
  for (const auto& c : cases) {
    const routecall::Answer a = Get(std::string("/api/v1/reports/cashflow-statement") + c.query);
    ASSERT_EQ(a.status, c.status) << c.query << ": " << a.raw;
    if (c.status == 400) {
      EXPECT_EQ(a.code, "VALIDATION_ERROR");
      EXPECT_EQ(a.message, "Validation");
      EXPECT_FALSE(a.body.at("error").as_object().contains("details"));
      continue;
    }
    EXPECT_EQ(a.Data().at("year"), c.year) << c.query;
  }

  // An empty year: empty sections, zeros, the opening carried to the end.
  Cashbook("CF-1", "2023-06-01", "income", "sales", "75");
  // The only movement lies in 2023, so it shows in 2024 as the opening 75 and nowhere else.
  const json::value d = Data("/api/v1/reports/cashflow-statement?year=2024");
  EXPECT_EQ(d.at("period_from"), "2024-01-01");
  EXPECT_EQ(d.at("period_to"), "2024-12-31");
  EXPECT_EQ(d.at("journal_count"), 0);
  for (const char* s : {"operating", "investing", "financing"}) {
    // Compared as text, which also fixes the key order and that an empty section still carries its
    // empty item list.
    EXPECT_EQ(json::serialize(d.at(s)),
              std::string(R"({"section":")") + s +
                  R"(","items":[],"inflow":"0","outflow":"0","net":"0"})");
  }
  EXPECT_EQ(d.at("net_cash_flow"), "0");
  EXPECT_EQ(d.at("beginning_cash"), "75");
  EXPECT_EQ(d.at("ending_cash"), "75");
}

TEST_F(StatementsDB, CashflowStatementItems) {
  // The seeded bank loan "210301" beside a long-term debt of our own.
  pool_->Exec("INSERT INTO accounts (code, name, type) VALUES "
              "('220101', 'Hutang Jangka Panjang', 'liability')");
  // One debit on cash against two credits: the lower non-cash line is the counterpart.
  Journal("JU-1", "2024-01-05", "posted",
          {{"1000.01.01", "500", "0"}, {"4000.01", "0", "300"}, {"2000.02", "0", "200"}});
  // Cash to cash: no item, though both lines count in later openings.
  Journal("JU-2", "2024-01-06", "posted", {{"1000.03.01", "100", "0"}, {"1000.01.01", "0", "100"}});
  // A lone cash line: no counterpart, the cash name as description; drafts count too.
  Journal("JU-3", "2024-01-07", "draft", {{"1000.01.01", "0", "70"}});
  // "21" is operating, "22" financing.
  Journal("JU-4", "2024-02-01", "posted", {{"210301", "1000", "0"}, {"1000.03.01", "0", "1000"}});
  // The prefix "22" sends this repayment to financing, while the bank loan of JU-4 stays in
  // operating.
  Journal("JU-5", "2024-02-02", "posted", {{"220101", "400", "0"}, {"1000.03.01", "0", "400"}});
  // Two cash lines of one journal: two items, one number; the cash line
  // before the revenue line still takes the revenue line as counterpart.
  Journal("JU-6", "2024-02-03", "posted",
          {{"1000.01.01", "60", "0"}, {"1000.01.02", "40", "0"}, {"4000.01", "0", "100"}});
  // A QRIS galon sale as the depot posts it.
  Journal("KM-7", "2024-02-04", "posted", {{"1000.02.01", "25", "0"}, {"4000.02", "0", "25"}});
  // Falls on the first day after the year: it must be missing from 2024 and is the only movement
  // of 2025.
  Journal("JU-8", "2025-01-01", "posted", {{"1000.01.01", "9", "0"}, {"4000.01", "0", "9"}});

  // The names reappear in the counterpart text of the payments, which shows whether the customer
  // was found.
  const int64_t budi = Customer("Budi"), sari = Customer("Sari");
  const int64_t inv = Insert(
      "INSERT INTO invoices (invoice_number, customer_id, invoice_date, due_date, status, "
      "total_amount, paid_amount, remaining_amount) VALUES ('INV-1', $1, '2024-01-01', "
      "'2024-02-01', 'paid', 30, 30, 0) RETURNING id", budi);
  const int64_t so = Order("2024-01-01", "confirmed", "20", sari);
  // Each payment has another method or kind of document. The method picks the cash account: cash
  // goes to 1000.01.01, transfer and kartu to 1000.03.01, qris and giro to 1000.01.02.
  Payment("PAY-1", "2024-03-01", "qris", "30", "App\\Models\\Invoice", inv);
  Payment("PAY-2", "2024-03-02", "cash", "20", "App\\Models\\SalesOrder", so);
  Payment("PAY-3", "2024-03-03", "transfer", "15", "galon", 1);
  // Points at a real invoice, but under the short type "invoice", for which no customer is looked
  // up; the item falls back to the general "Pelanggan".
  Payment("PAY-4", "2024-03-04", "kartu", "5", "invoice", inv);
  // The right type but no such invoice: the payment must still be listed, with the general name.
  Payment("PAY-5", "2024-03-05", "giro", "1", "App\\Models\\Invoice", 999999);

  // Added so that CB-4 has an account of this name to refer to.
  pool_->Exec("INSERT INTO cash_accounts (name, account_type) VALUES ('Kas QRIS', 'cash')");
  // The flow type sets the counterpart code, here 120101, and CashflowSectionOf then derives the
  // section from that code.
  Cashbook("CB-1", "2024-04-01", "expense", "asset", "300", "investing", "Beli etalase", "Kas Utama");
  // An empty description counts like a missing one, so the category "other" becomes the
  // counterpart's name.
  Cashbook("CB-2", "2024-04-02", "income", "other", "1000", "financing", "", "Bank Mandiri");
  // Neither flow type nor description: the salary category gives 5000.02 as counterpart and its
  // own name as the text.
  Cashbook("CB-3", "2024-04-03", "expense", "salary", "200", std::nullopt, std::nullopt, "Kas Kecil");
  Cashbook("CB-4", "2024-04-04", "income", "sales", "10", "operating", "Setoran", "Kas QRIS");
  Cashbook("CB-5", "2024-04-05", "expense", "other", "3", std::nullopt, "Parkir", "Bank BCA");
  // Without an account the entry is shown under 1000.01.01.
  Cashbook("CB-6", "2024-04-06", "income", "other", "2");

  const json::value d = Data("/api/v1/reports/cashflow-statement?year=2024");
  EXPECT_EQ(json::serialize(d.at("cash_accounts")),
            R"(["1000.01.01","1000.01.02","1000.02.01","1000.03.01","1000.03.02"])");
  // JU-2 is absent because it only moves cash between two cash accounts, and JU-3 has both
  // counterpart fields empty. Amounts are signed from the side of cash, so money paid out is
  // negative.
  EXPECT_EQ(Items(d, "operating"),
            "JU-1|2024-01-05|1000.01.01|Kas Tunai Toko|4000.01|Pendapatan Penjualan Lumbira|"
            "Pendapatan Penjualan Lumbira \u2014 Kas Tunai Toko|500\n"
            "JU-3|2024-01-07|1000.01.01|Kas Tunai Toko|||Kas Tunai Toko|-70\n"
            "JU-4|2024-02-01|1000.03.01|Bank BCA Rekening Perusahaan|210301|Hutang Bank|"
            "Hutang Bank \u2014 Bank BCA Rekening Perusahaan|-1000\n"
            "JU-6|2024-02-03|1000.01.01|Kas Tunai Toko|4000.01|Pendapatan Penjualan Lumbira|"
            "Pendapatan Penjualan Lumbira \u2014 Kas Tunai Toko|60\n"
            "JU-6|2024-02-03|1000.01.02|Kas Kecil Operasional|4000.01|Pendapatan Penjualan Lumbira|"
            "Pendapatan Penjualan Lumbira \u2014 Kas Kecil Operasional|40\n"
            "KM-7|2024-02-04|1000.02.01|Kas QRIS|4000.02|Pendapatan Depot Galon Air|"
            "Pendapatan Depot Galon Air \u2014 Kas QRIS|25\n"
            "PAY-1|2024-03-01|1000.01.02|Kas & Bank Operasional|4000.01|Penerimaan Penjualan Budi|"
            "Penerimaan Penjualan Budi \u2014 Kas & Bank Operasional|30\n"
            "PAY-2|2024-03-02|1000.01.01|Kas Tunai Toko|4000.01|Penerimaan Penjualan Sari|"
            "Penerimaan Penjualan Sari \u2014 Kas Tunai Toko|20\n"
            "PAY-3|2024-03-03|1000.03.01|Bank BCA Rekening Perusahaan|4000.01|"
            "Penerimaan Penjualan Pelanggan|"
            "Penerimaan Penjualan Pelanggan \u2014 Bank BCA Rekening Perusahaan|15\n"
            "PAY-4|2024-03-04|1000.03.01|Bank BCA Rekening Perusahaan|4000.01|"
            "Penerimaan Penjualan Pelanggan|"
            "Penerimaan Penjualan Pelanggan \u2014 Bank BCA Rekening Perusahaan|5\n"
            "PAY-5|2024-03-05|1000.01.02|Kas & Bank Operasional|4000.01|"
            "Penerimaan Penjualan Pelanggan|"
            "Penerimaan Penjualan Pelanggan \u2014 Kas & Bank Operasional|1\n"
            "CB-3|2024-04-03|1000.01.02|Kas Kecil Operasional|5000.02|salary|"
            "salary \u2014 Kas Kecil Operasional|-200\n"
            "CB-4|2024-04-04|1000.02.01|Kas QRIS|4000.01|Setoran|Setoran \u2014 Kas QRIS|10\n"
            "CB-5|2024-04-05|1000.03.01|Bank BCA Rekening Perusahaan|4000.01|Parkir|"
            "Parkir \u2014 Bank BCA Rekening Perusahaan|-3\n"
            "CB-6|2024-04-06|1000.01.01|Kas Tunai Toko|4000.01|other|other \u2014 Kas Tunai Toko|2\n");
  EXPECT_EQ(Items(d, "investing"),
            "CB-1|2024-04-01|1000.01.01|Kas Tunai Toko|120101|Beli etalase|"
            "Beli etalase \u2014 Kas Tunai Toko|-300\n");
  EXPECT_EQ(Items(d, "financing"),
            "JU-5|2024-02-02|1000.03.01|Bank BCA Rekening Perusahaan|220101|Hutang Jangka Panjang|"
            "Hutang Jangka Panjang \u2014 Bank BCA Rekening Perusahaan|-400\n"
            "CB-2|2024-04-02|1000.03.02|Bank Mandiri|3000.01|other|other \u2014 Bank Mandiri|1000\n");
  // Inflow is 500 + 60 + 40 + 25 + 30 + 20 + 15 + 5 + 1 + 10 + 2 = 708, outflow 70 + 1000 + 200 +
  // 3 = 1273.
  EXPECT_EQ(Totals(d, "operating"), "708 1273 -565");
  EXPECT_EQ(Totals(d, "investing"), "0 300 -300");
  EXPECT_EQ(Totals(d, "financing"), "1000 400 600");
  // Six journals, five payments and six cash-book entries; JU-2 gives no item and is not counted.
  EXPECT_EQ(d.at("journal_count"), 17);  // JU-6 once
  // The three nets together: -565 - 300 + 600.
  EXPECT_EQ(d.at("net_cash_flow"), "-265");
  EXPECT_EQ(d.at("beginning_cash"), "0");
  EXPECT_EQ(d.at("ending_cash"), "-265");

  // The next year opens with every cash line, payment and cash-book entry
  // before it; the cash-to-cash journal nets to nothing.
  const json::value next = Data("/api/v1/reports/cashflow-statement?year=2025");
  // Equals the closing figure of 2024, so the opening balance and the listed items must count the
  // same movements, the draft JU-3 included.
  EXPECT_EQ(next.at("beginning_cash"), "-265");
  // -265 plus the 9 of JU-8.
  EXPECT_EQ(next.at("ending_cash"), "-256");

  // A chart without an active "1000." account: the default codes, whose
  // lines still show.
  pool_->Exec("UPDATE accounts SET is_active = false WHERE code LIKE '1000.%'");
  const json::value fallback = Data("/api/v1/reports/cashflow-statement?year=2025");
  // The default list, not the chart: it lacks 1000.02.01, which the first answer had.
  EXPECT_EQ(json::serialize(fallback.at("cash_accounts")),
            R"(["1000.01.01","1000.01.02","1000.03.01","1000.03.02"])");
  EXPECT_EQ(Items(fallback, "operating"),
            "JU-8|2025-01-01|1000.01.01|Kas Tunai Toko|4000.01|Pendapatan Penjualan Lumbira|"
            "Pendapatan Penjualan Lumbira \u2014 Kas Tunai Toko|9\n");
}

TEST_F(StatementsDB, StatementsNeedFinanceReportsView) {
  // Holds a report permission, but for sales, so a check for just any report permission would let
  // this caller through.
  const std::string sales = Bearer(User("sales", "employee", R"({"sales.reports.view": true})"));
  for (const char* path : {"/api/v1/reports/profit-loss", "/api/v1/reports/balance-sheet",
                           "/api/v1/reports/cashflow-statement"}) {
    const routecall::Answer a = Get(path, sales);
    // Refused outright, before any figure is returned; the admin gets 200 on the same paths in the
    // tests above.
    EXPECT_EQ(a.status, 403) << path;
    EXPECT_EQ(a.message, "Forbidden") << path;
  }
}

// FNV-1a of the bytes: a fingerprint of a whole answer.
uint64_t Fingerprint(std::string_view bytes) {
  uint64_t h = 1469598103934665603ull;
  for (const char c : bytes) {
    // char may be signed, and a byte above 127, as in the dash of the descriptions, would then
    // spread ones over the upper bits and make the result depend on the platform.
    h ^= static_cast<unsigned char>(c);
    // Unsigned overflow wraps modulo 2^64 by definition, and the hash relies on it.
    h *= 1099511628211ull;
  }
  return h;
}

// A book of every kind of movement, large enough to be read in several
// batches, answers byte for byte as it always has: the fingerprints were
// taken from the answer built whole.
TEST_F(StatementsDB, CashflowStatementAnswersAsBefore) {
  // The fingerprints depend on these rows and on the seeded account names, so a change to either
  // changes the expected values although the statement's code is the same.
  LoadBook();
  // The size stands beside the fingerprint because it tells more when a case fails: whether bytes
  // were added or lost, or only changed. 2026 has no movements, so its 535 bytes are the outline
  // with three empty sections.
  const struct {
    int year;
    size_t size;
    uint64_t fingerprint;
  } cases[] = {{2023, 117965, 14657964305491970935ull},
               {2024, 3834180, 15700774761082676373ull},
               {2025, 415086, 17292639704612061122ull},
               {2026, 535, 6571697217843626262ull}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    const routecall::Answer a =
        Get("/api/v1/reports/cashflow-statement?year=" + std::to_string(c.year));
    // Only the start of the answer is printed, as a full one can run to almost 4 MB.
    ASSERT_EQ(a.status, 200) << a.raw.substr(0, 300);
    EXPECT_EQ(a.raw.size(), c.size);
    EXPECT_EQ(Fingerprint(a.raw), c.fingerprint);
  }
}

// A client that leaves while the statement streams: the producer stops at the
// refused write, and dropping it gives the cursor's connection back.
TEST_F(StatementsDB, CashflowStatementLeftMidStreamFreesItsConnection) {
  // The year has to be large: a statement that fitted into the first pieces would end by itself
  // and prove nothing about stopping early.
  LoadBook();
  auto req = routecall::NewRequest("GET", "/api/v1/reports/cashflow-statement?year=2024", "");
  req.headers.Set("Authorization", admin_);
  httpserver::Response res;
  // Goes to the router directly, so that the body stays an unread stream which the test can then
  // drive itself.
  router_.Handle(req, res);
  ASSERT_EQ(res.status, 200) << res.body;
  // Takes the producer over from the request, so the test alone decides when it is destroyed.
  httpserver::BodyProducer produce = httpserver::TakeBodyStream(req);
  ASSERT_TRUE(produce);
  // Already taken before the first byte is written, since the cursor is opened while the request
  // is handled.
  EXPECT_EQ(pool_->Stats().in_use_conns, 1);  // the cursor's
  int pieces = 0;
  size_t sent = 0;
  // Plays the client: the first piece is accepted and the second refused, as if the connection had
  // closed in between.
  produce([&](std::string_view bytes) {
    sent += bytes.size();
    return ++pieces < 2;
  });
  // Exactly two: a third call would mean that the producer went on writing after the refusal.
  EXPECT_EQ(pieces, 2);
  // 204,800 bytes, far below the 3,834,180 of the whole answer for 2024, so the statement was not
  // built in full first.
  EXPECT_LT(sent, 200u << 10);
  // Destroys the producer together with what it holds, the cursor included; the connection must
  // come back through this alone, as the flows were never read to their end.
  produce = nullptr;
  EXPECT_EQ(pool_->Stats().in_use_conns, 0);
  // Asks the database as well, because the pool could count a connection as free while its
  // transaction was still open. The database belongs to this test, so no other session can disturb
  // the count.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                            "current_database() AND state = 'idle in transaction'")
                .Int64(0),
            0);
}

}  // namespace
}  // namespace reports
