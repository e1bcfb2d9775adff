// Money and stock through the built server under races, returns and voids:
// payments, gateway settlements, cancels, till sales, returns and voids, with
// one request held behind another by a second database session that holds a
// row (so the interleaving is the same every run) and with parallel clients.
// After each test the invariants of tests/fault/money_invariants.sql hold.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "internal/auth/password.hpp"
#include "internal/auth/queries.hpp"
#include "pkg/database/database.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/blackbox/process.hpp"
#include "tests/fakes/midtrans/fake_midtrans.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

constexpr const char* kMoneyKey = "SB-Mid-server-money";
constexpr const char* kMoneyPassword = "m0ney-pass";

class MoneyServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    db_ = testdb::FreshDatabase("money_bb");
    pool_ = database::New(db_);
    admin_ = auth::CreateUser(*pool_, {"Admin", "admin@money.test", auth::HashPassword(kMoneyPassword),
                                       "admin", std::nullopt, true})
                 .id;
    customer_ = Id("SELECT id FROM customers WHERE code = 'CUS-000'");
    const int64_t unit = Id("INSERT INTO units (name, symbol) VALUES ('Pieces', 'pcs') RETURNING id");
    for (const char* p : {"('M1', 'Beras', $1, 10000)", "('M2', 'Gula', $1, 10000)",
                          "('M3', 'Kopi', $1, 12500)"}) {
      products_.push_back(
          pool_->QueryRow(std::string("INSERT INTO products (code, name, unit_id, selling_price) "
                                      "VALUES ") + p + " RETURNING id",
                          unit)
              .Int64(0));
    }
    warehouse_ = Id("INSERT INTO warehouses (code, name, is_active) VALUES ('MW', 'Toko', true) "
                    "RETURNING id");
    store_ = pool_->QueryRow("INSERT INTO stores (code, name, warehouse_id, is_active) VALUES "
                             "('MS', 'Toko', $1, true) RETURNING id",
                             warehouse_)
                 .Int64(0);
    // The opening stock with its movement: a row holds what its movements put there.
    for (int64_t p : products_) {
      pool_->Exec("INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity) "
                  "VALUES ($1, $2, 100, 0)",
                  p, warehouse_);
      pool_->Exec("INSERT INTO stock_movements (movement_number, product_id, warehouse_id, "
                  "movement_type, quantity, quantity_before, quantity_after, reference_type) "
                  "VALUES ('SM-OPEN-' || $1::bigint, $1::bigint, $2, 'adjustment', 100, 0, 100, "
                  "'opening_balance')",
                  p, warehouse_);
    }
    pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)", store_, admin_);
    shift_ = pool_->QueryRow("INSERT INTO cashier_shifts (shift_number, cashier_id, store_id) "
                             "VALUES ('SHF-M', $1, $2) RETURNING id",
                             admin_, store_)
                 .Int64(0);
    StartServer(db_);
  }

  // The server on `db`, with the caller signed in.
  void StartServer(const std::string& db) {
    std::map<std::string, std::string> env{{"DATABASE_URL", db},
                                           {"REDIS_URL", testdb::RedisURL()},
                                           {"RATE_LIMIT_GENERIC_PER_MINUTE", "1000000000"},
                                           {"RATE_LIMIT_LOGIN_PER_MINUTE", "1000000000"},
                                           {"MIDTRANS_SERVER_KEY", kMoneyKey},
                                           {"MIDTRANS_SNAP_BASE_URL", fake_.SnapURL()},
                                           {"MIDTRANS_CORE_BASE_URL", fake_.CoreURL()},
                                           {"B2B_BASE_URL", "https://shop.test/"},
                                           {"PUBLIC_API_BASE_URL", "https://api.test"}};
    server_ = std::make_unique<testproc::TestServer>("money", std::move(env));
    port_ = server_->Port();
    ASSERT_TRUE(server_->Healthy()) << server_->Process().RawOutput();
    // The start-up replay of the confirm cascade runs 2 s after the start; past
    // it, only the test's own requests wait on the rows it holds.
    std::this_thread::sleep_for(2500ms);
    token_ = SignIn();
  }

  void TearDown() override {
    if (server_) {
      // Whatever the test did, the books still agree with themselves.
      EXPECT_EQ(Breaches(), std::vector<std::string>{});
      EXPECT_EQ(server_->Stop(), 0);
    }
    fake_.Stop();
    server_.reset();
  }

  std::string SignIn() { return testproc::SignIn(port_, "admin@money.test", kMoneyPassword); }

  // One signed-in call; every write carries a key of its own (Redis outlives
  // the test database, so keys are unique to the run).
  testhttp::Reply Call(const std::string& method, const std::string& path,
                       const std::string& body = "") {
    testhttp::Call c;
    c.method = method;
    c.target = path;
    c.headers = {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}};
    if (method != "GET") {
      c.headers.emplace_back("Idempotency-Key", run_ + "-" + std::to_string(++keys_));
      c.body = body;
    }
    return testhttp::Do(port_, c);
  }

  // A write with the caller's own key.
  testhttp::Reply CallWithKey(const std::string& path, const std::string& body,
                              const std::string& key) {
    testhttp::Call c;
    c.method = "POST";
    c.target = path;
    c.headers = {{"Authorization", "Bearer " + token_},
                 {"Content-Type", "application/json"},
                 {"Idempotency-Key", run_ + "-" + key}};
    c.body = body;
    return testhttp::Do(port_, c);
  }

  testhttp::Reply Notify(const std::string& ref, const std::string& gross, const std::string& txn) {
    testhttp::Call c;
    c.method = "POST";
    c.target = "/api/v1/midtrans/notifications";
    c.headers = {{"Content-Type", "application/json"}};
    c.body = fakemidtrans::NotificationBody(
        {.order_id = ref, .transaction_id = txn, .gross_amount = gross}, kMoneyKey);
    return testhttp::Do(port_, c);
  }

  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  std::string Text(const std::string& sql) {
    auto row = pool_->QueryRow(sql);
    return row.IsNull(0) ? "<null>" : std::string(row.Text(0));
  }
  static json::value Data(const testhttp::Reply& r) { return json::parse(r.body).at("data"); }

  // A second session holds a row (the statement locks it); `first` runs and
  // waits on it, then `second` runs and waits too; then the row is released
  // and both finish. The same interleaving every run.
  void BehindAHeldRow(const std::string& select_for_update, const std::function<void()>& first,
                      const std::function<void()>& second) {
    auto hold = pool_->Begin();
    hold->Query(select_for_update);
    std::thread a(first);
    WaitBlocked(1);
    std::thread b(second);
    WaitBlocked(2);
    hold->Commit();
    a.join();
    b.join();
  }
  std::string OrderRow(int64_t order) {
    return "SELECT id FROM sales_orders WHERE id = " + std::to_string(order) + " FOR UPDATE";
  }
  // Waits until n sessions of this database wait on a lock; it looks on a
  // session of its own beside the row the test holds.
  void WaitBlocked(int n) {
    const testdb::NestedAcquire beside_the_held_row;
    for (int i = 0; i < 1000; ++i) {
      if (Id("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
             "cardinality(pg_blocking_pids(pid)) > 0") >= n) {
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "fewer than " << n << " requests are waiting on the held row: "
                  << Text("SELECT string_agg(query, ' | ') FROM pg_stat_activity WHERE datname = "
                          "current_database() AND cardinality(pg_blocking_pids(pid)) > 0");
  }

  std::vector<std::string> Breaches() {
    std::ifstream in("tests/fault/money_invariants.sql");
    std::stringstream sql;
    sql << in.rdbuf();
    EXPECT_FALSE(sql.str().empty()) << "tests/fault/money_invariants.sql not found";
    std::vector<std::string> out;
    auto rows = pool_->Query(sql.str());
    for (int r = 0; r < rows.Rows(); ++r) out.emplace_back(rows.Text(r, 0));
    return out;
  }

  // A storefront order of 2 x 10000 with its hosted-checkout invoice; the
  // gateway order id and the invoice.
  std::pair<std::string, int64_t> GatewayOrder(int64_t* order_out = nullptr) {
    const int64_t order =
        pool_
            ->QueryRow(
                "INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, "
                "subtotal, total_amount, remaining_amount, store_id) VALUES ('SO-M-' || $1::text, "
                "$2, CURRENT_DATE, 'confirmed', 'ecommerce', 20000, 20000, 20000, $3) RETURNING id",
                std::to_string(++orders_), customer_, store_)
            .Int64(0);
    const testhttp::Reply r =
        Call("POST", "/api/v1/sales-orders/" + std::to_string(order) + "/snap-token");
    EXPECT_EQ(r.status, 200) << r.body;
    if (order_out) *order_out = order;
    const std::string where = " FROM invoices WHERE sales_order_id = " + std::to_string(order);
    return {Text("SELECT snap_order_ref" + where), Id("SELECT id" + where)};
  }

  std::string Paid(int64_t invoice) {
    return Text("SELECT COALESCE((SELECT sum(amount) FROM payments WHERE payable_id = i.id AND "
                "payable_type = 'App\\Models\\Invoice'), 0) || '/' || i.paid_amount || '/' || "
                "i.status FROM invoices i WHERE i.id = " +
                std::to_string(invoice));
  }

  // A cash till sale of the products and quantities; the order id.
  int64_t Sale(const std::vector<std::pair<int64_t, int>>& lines, const std::string& extra = "") {
    std::string items;
    for (const auto& [product, q] : lines) {
      items += std::string(items.empty() ? "" : ",") + R"({"product_id":)" +
               std::to_string(product) + R"(,"quantity":)" + std::to_string(q) + "}";
    }
    const testhttp::Reply r =
        Call("POST", "/api/v1/pos",
             R"({"payment_method":"cash","shift_id":)" + std::to_string(shift_) +
                 R"(,"store_id":)" + std::to_string(store_) + extra + R"(,"items":[)" + items +
                 "]}");
    EXPECT_EQ(r.status, 201) << r.body;
    if (r.status != 201) return 0;
    return Data(r).at("sales_order").at("id").as_int64();
  }
  int64_t Line(int64_t order, int64_t product) {
    return Id("SELECT id FROM sales_order_items WHERE sales_order_id = " + std::to_string(order) +
              " AND product_id = " + std::to_string(product));
  }
  // A return of the lines (line id, quantity, condition).
  testhttp::Reply Return(int64_t order,
                         const std::vector<std::tuple<int64_t, std::string, std::string>>& lines,
                         const std::string& method = "cash") {
    std::string items;
    for (const auto& [line, q, condition] : lines) {
      items += std::string(items.empty() ? "" : ",") + R"({"sales_order_item_id":)" +
               std::to_string(line) + R"(,"quantity":)" + q + R"(,"condition":")" + condition +
               "\"}";
    }
    return Call("POST", "/api/v1/returns",
                R"({"sales_order_id":)" + std::to_string(order) + R"(,"refund_method":")" +
                    method + R"(","items":[)" + items + "]}");
  }
  testhttp::Reply Void(int64_t order) {
    return Call("POST", "/api/v1/pos/" + std::to_string(order) + "/void", R"({"reason":"salah"})");
  }
  std::string OnHand(int64_t product) {
    return Text("SELECT quantity::float8 || '/' || reserved_quantity::float8 FROM stocks WHERE "
                "product_id = " + std::to_string(product) + " AND warehouse_id = " +
                std::to_string(warehouse_));
  }
  double CashOut() {
    return std::stod(Text("SELECT COALESCE(sum(amount), 0)::float8 FROM cashier_drawer_entries "
                          "WHERE type = 'cash_out'"));
  }
  // A back-office order of one line of `quantity` x 10000 of the product.
  int64_t BackOfficeOrder(const std::string& type, const std::string& status, int quantity,
                          const std::string& paid, const std::string& discount = "0",
                          std::optional<int64_t> product = std::nullopt) {
    const std::string subtotal = std::to_string(quantity * 10000);
    const int64_t order =
        pool_
            ->QueryRow(
                "INSERT INTO sales_orders (so_number, customer_id, warehouse_id, order_date, "
                "status, order_type, subtotal, discount_amount, total_amount, paid_amount, "
                "remaining_amount) VALUES ('SO-B-' || $1::text, $2, $3, CURRENT_DATE, $4, $5, "
                "$6::numeric, $7::numeric, $6::numeric - $7::numeric, $8::numeric, "
                "$6::numeric - $7::numeric - $8::numeric) RETURNING id",
                std::to_string(++orders_), customer_, warehouse_, status, type, subtotal,
                discount, paid)
            .Int64(0);
    pool_->Exec("INSERT INTO sales_order_items (sales_order_id, product_id, quantity, unit_price, "
                "subtotal, base_quantity) VALUES ($1, $2, $3::numeric, 10000, $4::numeric, "
                "$3::numeric)",
                order, product.value_or(products_[1]), std::to_string(quantity), subtotal);
    return order;
  }

  fakemidtrans::Server fake_{kMoneyKey};
  std::string db_, token_;
  const std::string run_ =
      std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  std::unique_ptr<database::Pool> pool_;
  std::unique_ptr<testproc::TestServer> server_;
  uint16_t port_ = 0;
  int64_t admin_ = 0, customer_ = 0, warehouse_ = 0, store_ = 0, shift_ = 0;
  std::vector<int64_t> products_;
  std::atomic<int> keys_{0};
  int orders_ = 0;
};

// A manual payment and the gateway settlement both wait behind the held
// order row: the payment goes first, and the settlement then finds the
// invoice partly paid and answers the amount mismatch instead of booking
// the whole amount again.
TEST_F(MoneyServer, ManualPaymentThenSettlementBehindAHeldOrder) {
  int64_t order = 0;
  const auto [ref, invoice] = GatewayOrder(&order);
  testhttp::Reply paid, settled;
  BehindAHeldRow(
      OrderRow(order),
      [&] {
        paid = Call("POST", "/api/v1/invoices/" + std::to_string(invoice) + "/pay",
                    R"({"amount":1000,"payment_method":"cash","reference_number":"KAS-1"})");
      },
      [&] { settled = Notify(ref, "20000.00", "txn-held-1"); });
  EXPECT_EQ(paid.status, 200) << paid.body;
  EXPECT_EQ(settled.status, 409) << settled.body;
  EXPECT_NE(settled.body.find("mismatch"), std::string::npos) << settled.body;
  EXPECT_EQ(Paid(invoice), "1000.00/1000.00/partial");
  EXPECT_EQ(Text("SELECT paid_amount FROM sales_orders WHERE id = " + std::to_string(order)),
            "1000.00");
}

// A settlement that lands behind a cancel ends exactly as one that comes
// after a finished cancel: written off, with the reconciliation warning,
// no payment, and the invoice out of the open (stranded) report.
TEST_F(MoneyServer, SettlementBehindACancelIsWrittenOff) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "cancel held behind the order row" : "cancel finished first");
    int64_t order = 0;
    const auto [ref, invoice] = GatewayOrder(&order);
    const std::string number =
        Text("SELECT invoice_number FROM invoices WHERE id = " + std::to_string(invoice));
    const auto warnings = [&] {
      const std::string out = server_->Process().RawOutput();
      int n = 0;
      for (size_t at = out.find("_on_written_off_invoice\""); at != std::string::npos;
           at = out.find("_on_written_off_invoice\"", at + 1)) {
        const size_t line_end = out.find('\n', at);
        const size_t line_start = out.rfind('\n', at);
        if (out.substr(line_start + 1, line_end - line_start).find(number) != std::string::npos) {
          ++n;
        }
      }
      return n;
    };
    testhttp::Reply cancelled, settled;
    const std::string cancel_path = "/api/v1/sales-orders/" + std::to_string(order) + "/cancel";
    if (held) {
      BehindAHeldRow(
          OrderRow(order), [&] { cancelled = Call("POST", cancel_path); },
          [&] { settled = Notify(ref, "20000.00", "txn-cancel-" + number); });
    } else {
      cancelled = Call("POST", cancel_path);
      settled = Notify(ref, "20000.00", "txn-cancel-" + number);
    }
    EXPECT_EQ(cancelled.status, 200) << cancelled.body;
    ASSERT_EQ(settled.status, 200) << settled.body;
    EXPECT_EQ(Data(settled).at("outcome").as_string(), "written-off");
    for (int i = 0; i < 100 && warnings() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(warnings(), 1);
    EXPECT_EQ(Paid(invoice), "0/0.00/cancelled");
    const testhttp::Reply report = Call("GET", "/api/v1/sales-orders/payment-reconciliation");
    EXPECT_EQ(report.status, 200) << report.body;
    EXPECT_EQ(report.body.find(number), std::string::npos);
  }
}

// Till sales of 3 x 10000 in cash, then returns and a void, step by step:
// what goes back on hand, what leaves the drawer, what the order and its
// invoice's payments still hold. Stock and cash are counted from before the
// sale.
TEST_F(MoneyServer, VoidAfterReturnsGivesBackOnlyWhatIsLeft) {
  struct Step {
    char what;  // 'r' a return of `quantity` in `condition`, 'v' the void
    const char* quantity;
    const char* condition;
    int status;
    double stock;     // on hand against before the sale
    double cash_out;  // drawer cash-out against before the sale
    const char* paid;  // the order's paid amount and its invoice's payments
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"one return, then the void",
       {{'r', "1", "good", 201, -2, 10000, "30000.00/30000.00"},
        {'v', "", "", 200, 0, 30000, "10000.00/10000.00"}}},
      {"two returns, then the void",
       {{'r', "1", "good", 201, -2, 10000, "30000.00/30000.00"},
        {'r', "1", "good", 201, -1, 20000, "30000.00/30000.00"},
        {'v', "", "", 200, 0, 30000, "20000.00/20000.00"}}},
      {"every unit returned: nothing left to void",
       {{'r', "3", "good", 201, 0, 30000, "30000.00/30000.00"},
        {'v', "", "", 409, 0, 30000, "30000.00/30000.00"}}},
      {"a damaged unit stays off the shelf",
       {{'r', "1", "damaged", 201, -3, 10000, "30000.00/30000.00"},
        {'v', "", "", 200, -1, 30000, "10000.00/10000.00"}}},
      {"the void alone",
       {{'v', "", "", 200, 0, 30000, "0.00/0.00"}}},
  };
  const int64_t product = products_[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double stock_before = std::stod(OnHand(product));
    const double cash_before = CashOut();
    const int64_t order = Sale({{product, 3}});
    ASSERT_GT(order, 0);
    EXPECT_EQ(std::stod(OnHand(product)) - stock_before, -3);
    const int64_t line = Line(order, product);
    const std::string o = std::to_string(order);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(std::string(1, s.what) + " " + s.quantity);
      const testhttp::Reply r = s.what == 'r' ? Return(order, {{line, s.quantity, s.condition}})
                                              : Void(order);
      EXPECT_EQ(r.status, s.status) << r.body;
      EXPECT_EQ(std::stod(OnHand(product)) - stock_before, s.stock);
      EXPECT_EQ(CashOut() - cash_before, s.cash_out);
      EXPECT_EQ(Text("SELECT so.paid_amount || '/' || (SELECT COALESCE(sum(p.amount), 0) FROM "
                     "payments p JOIN invoices i ON i.id = p.payable_id WHERE i.sales_order_id = "
                     "so.id) FROM sales_orders so WHERE so.id = " + o),
                s.paid);
    }
  }
}

// Returns take back only goods that left stock for the buyer, and refund
// the returned share less the same share of the order's discount, never more
// than was paid and not yet refunded.
TEST_F(MoneyServer, ReturnsOnlyOfGoodsThatLeftAndMoneyThatCame) {
  const int64_t product = products_[1];
  pool_->Exec("UPDATE stocks SET reserved_quantity = 2 WHERE product_id = $1", product);
  struct Case {
    const char* name;
    std::function<int64_t()> order;
    std::string quantity;
    std::string method;
    int status;
    double restocked;
    const char* refund;  // "" when refused
  };
  const Case cases[] = {
      {"back-office order invoiced, stock only reserved",
       [&] { return BackOfficeOrder("regular", "invoiced", 2, "0"); }, "1", "cash", 409, 0, ""},
      {"the same paid in full", [&] { return BackOfficeOrder("regular", "paid", 2, "20000"); },
       "1", "cash", 409, 0, ""},
      {"storefront order confirmed, unpaid, unshipped",
       [&] { return BackOfficeOrder("ecommerce", "confirmed", 2, "0"); }, "2", "transfer", 400, 0,
       ""},
      {"storefront order confirmed, paid in full, unshipped",
       [&] { return BackOfficeOrder("ecommerce", "confirmed", 2, "20000"); }, "2", "transfer", 409,
       0, ""},
      {"back-office order still a draft",
       [&] { return BackOfficeOrder("regular", "draft", 2, "0"); }, "1", "cash", 400, 0, ""},
      {"delivered and paid", [&] { return BackOfficeOrder("regular", "delivered", 2, "20000"); },
       "1", "cash", 201, 1, "10000"},
      {"shipped and paid, not yet delivered",
       [&] { return BackOfficeOrder("regular", "shipped", 2, "20000"); }, "1", "transfer", 400, 0,
       ""},
      {"delivered, nothing paid",
       [&] { return BackOfficeOrder("regular", "delivered", 2, "0"); }, "2", "transfer", 201, 2,
       "0"},
      {"delivered with an order discount",
       [&] { return BackOfficeOrder("regular", "delivered", 2, "15000", "5000"); }, "1", "cash",
       201, 1, "7500"},
      {"delivered, half paid: the refund stops at what was paid",
       [&] { return BackOfficeOrder("regular", "delivered", 2, "5000"); }, "1", "cash", 201, 1,
       "5000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = OnHand(product);
    const double cash_before = CashOut();
    const int64_t order = c.order();
    const testhttp::Reply r = Return(order, {{Line(order, product), c.quantity, "good"}}, c.method);
    ASSERT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(std::stod(OnHand(product)) - std::stod(before), c.restocked);
    EXPECT_EQ(OnHand(product).substr(OnHand(product).find('/')), "/2") << "the reservation stays";
    if (c.status == 201) {
      EXPECT_EQ(std::string(Data(r).at("refund_amount").as_string()), c.refund);
    } else {
      EXPECT_EQ(Id("SELECT count(*) FROM sales_returns WHERE sales_order_id = " +
                   std::to_string(order)),
                0);
    }
    EXPECT_EQ(CashOut(), cash_before) << "no order of these has a shift";
  }

  // A till sale paid entirely by a voucher: nothing was paid, nothing leaves
  // the drawer.
  pool_->Exec("INSERT INTO sales_vouchers (voucher_number, type, amount) VALUES ('VM-1', "
              "'promotion', 12500)");
  const double cash_before = CashOut();
  const int64_t free_sale = Sale({{products_[2], 1}}, R"(,"voucher_code":"VM-1")");
  ASSERT_GT(free_sale, 0);
  EXPECT_EQ(Text("SELECT total_amount FROM sales_orders WHERE id = " + std::to_string(free_sale)),
            "0.00");
  const testhttp::Reply r = Return(free_sale, {{Line(free_sale, products_[2]), "1", "good"}});
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(std::string(Data(r).at("refund_amount").as_string()), "0");
  EXPECT_EQ(CashOut(), cash_before);
}

// A till sale waits for a held stock row of the first product while a return
// of another order takes its lines' stock rows: by ascending product id
// whatever the order of the request's lines, so neither deadlocks.
TEST_F(MoneyServer, ReturnAndSaleOverTheSameProductsInOppositeOrder) {
  const int64_t p1 = products_[0], p2 = products_[1];
  const int64_t delivered = BackOfficeOrder("regular", "delivered", 1, "10000", "0", p1);
  pool_->Exec("INSERT INTO sales_order_items (sales_order_id, product_id, quantity, unit_price, "
              "subtotal, base_quantity) VALUES ($1, $2, 1, 10000, 10000, 1)",
              delivered, p2);
  testhttp::Reply returned;
  BehindAHeldRow(
      "SELECT id FROM stocks WHERE product_id = " + std::to_string(p1) + " FOR UPDATE",
      [&] { Sale({{p1, 1}, {p2, 1}}); },
      [&] {
        returned = Return(delivered,
                          {{Line(delivered, p2), "1", "good"}, {Line(delivered, p1), "1", "good"}},
                          "transfer");
      });
  EXPECT_EQ(returned.status, 201) << returned.body;
  EXPECT_EQ(OnHand(p1), "100/0");
  EXPECT_EQ(OnHand(p2), "100/0");
}

// ---- races with parallel clients ----

// A settlement notification, three manual payments and a poll on one
// invoice, all at once: no failure reaches a client, payments never pass
// the total.
TEST_F(MoneyServer, SettlementPaymentsAndPollRace) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    int64_t order = 0;
    const auto [ref, invoice] = GatewayOrder(&order);
    json::object status{{"status_code", "200"},
                        {"transaction_status", "settlement"},
                        {"gross_amount", "20000.00"},
                        {"payment_type", "bank_transfer"},
                        {"transaction_id", "txn-poll-" + std::to_string(round)}};
    fake_.SetStatus(ref, status);
    std::vector<testhttp::Reply> replies(5);
    std::barrier start(5);
    std::vector<std::thread> clients;
    const std::string o = std::to_string(order), i = std::to_string(invoice);
    clients.emplace_back([&] {
      start.arrive_and_wait();
      replies[0] = Notify(ref, "20000.00", "txn-race-" + std::to_string(round));
    });
    for (int k = 1; k <= 3; ++k) {
      clients.emplace_back([&, k] {
        start.arrive_and_wait();
        replies[k] = Call("POST", "/api/v1/invoices/" + i + "/pay",
                          R"({"amount":1000,"payment_method":"cash","reference_number":"KAS-1"})");
      });
    }
    clients.emplace_back([&] {
      start.arrive_and_wait();
      replies[4] = Call("GET", "/api/v1/sales-orders/" + o + "/payment-status");
    });
    for (auto& t : clients) t.join();
    for (const testhttp::Reply& r : replies) {
      EXPECT_LT(r.status, 500) << r.body;
      EXPECT_EQ(r.body.find("deadlock"), std::string::npos) << r.body;
    }
    EXPECT_LE(std::stod(Text("SELECT COALESCE(sum(amount), 0) FROM payments WHERE payable_id = " +
                             i)),
              20000);
  }
}

// A void racing a return of the same sale: whichever goes first, the units
// and the cash come back once.
TEST_F(MoneyServer, VoidRacesAReturn) {
  const int64_t product = products_[0];
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const double stock_before = std::stod(OnHand(product));
    const double cash_before = CashOut();
    const int64_t order = Sale({{product, 3}});
    ASSERT_GT(order, 0);
    const int64_t line = Line(order, product);
    testhttp::Reply voided, returned;
    std::barrier start(2);
    std::thread a([&] {
      start.arrive_and_wait();
      voided = Void(order);
    });
    std::thread b([&] {
      start.arrive_and_wait();
      returned = Return(order, {{line, "1", "good"}});
    });
    a.join();
    b.join();
    EXPECT_EQ(voided.status, 200) << voided.body;
    EXPECT_TRUE(returned.status == 201 || returned.status == 409) << returned.body;
    EXPECT_EQ(std::stod(OnHand(product)), stock_before);
    EXPECT_EQ(CashOut() - cash_before, 30000);
  }
}

// Two returns of orders over the same two products, their lines in opposite
// order, beside a till sale of both: never a deadlock.
TEST_F(MoneyServer, ReturnsOfOverlappingProductsInOppositeOrder) {
  const int64_t p1 = products_[0], p2 = products_[1];
  auto two_lines = [&] {
    const int64_t order = BackOfficeOrder("regular", "delivered", 1, "10000", "0", p1);
    pool_->Exec("INSERT INTO sales_order_items (sales_order_id, product_id, quantity, unit_price, "
                "subtotal, base_quantity) VALUES ($1, $2, 1, 10000, 10000, 1)",
                order, p2);
    return order;
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const int64_t a = two_lines(), b = two_lines();
    std::vector<testhttp::Reply> replies(2);
    std::barrier start(3);
    std::thread ra([&] {
      start.arrive_and_wait();
      replies[0] = Return(a, {{Line(a, p1), "1", "good"}, {Line(a, p2), "1", "good"}}, "transfer");
    });
    std::thread rb([&] {
      start.arrive_and_wait();
      replies[1] = Return(b, {{Line(b, p2), "1", "good"}, {Line(b, p1), "1", "good"}}, "transfer");
    });
    std::thread sale([&] {
      start.arrive_and_wait();
      Sale({{p1, 1}, {p2, 1}});
    });
    ra.join();
    rb.join();
    sale.join();
    for (const testhttp::Reply& r : replies) EXPECT_EQ(r.status, 201) << r.body;
  }
}

// ---- the invariants themselves ----

// Each planted breach is reported under its subject, whatever else holds: a
// stock row is counted from zero (so neither a row without movements nor a
// first movement that starts above zero passes), a movement names a stock
// row and records its own change, and an invoice's paid amount is its
// payments, also for an invoice marked paid with none (its order's likewise).
// What Redis forgetting a key (a failover that lost it, FLUSHDB) leaves: the
// retry replays the first answer from the database, and the money and stock
// moved once.
TEST_F(MoneyServer, RetriesAfterRedisForgotTheKeyReplayTheFirstAnswer) {
  const int64_t invoice = GatewayOrder().second;
  const std::string store = std::to_string(store_), warehouse = std::to_string(warehouse_);
  struct Case {
    std::string name, path, body;
  };
  const std::vector<Case> cases = {
      {"till sale", "/api/v1/pos",
       R"({"payment_method":"cash","shift_id":)" + std::to_string(shift_) + R"(,"store_id":)" +
           store + R"(,"items":[{"product_id":)" + std::to_string(products_[0]) +
           R"(,"quantity":2}]})"},
      {"invoice payment", "/api/v1/invoices/" + std::to_string(invoice) + "/pay",
       R"({"amount":"5000","payment_method":"transfer","reference_number":"TRF-REDIS"})"},
      {"sales order", "/api/v1/sales-orders",
       R"({"customer_id":)" + std::to_string(customer_) + R"(,"store_id":)" + store +
           R"(,"warehouse_id":)" + warehouse +
           R"(,"payment_method":"transfer","items":[{"product_id":)" +
           std::to_string(products_[1]) + R"(,"quantity":"3"}]})"},
      {"stock-out", "/api/v1/inventory/stock-out",
       R"({"product_id":)" + std::to_string(products_[2]) + R"(,"warehouse_id":)" + warehouse +
           R"(,"quantity":"4","notes":"broken"})"},
  };
  const std::string effects =
      "SELECT (SELECT count(*) FROM sales_orders) || '/' || (SELECT count(*) FROM payments) || "
      "'/' || (SELECT count(*) FROM stock_movements) || '/' || "
      "(SELECT sum(quantity)::float8 FROM stocks)";
  auto rdb = redis::New(testdb::RedisURL());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string key = "forgot-" + c.name;
    std::replace(key.begin(), key.end(), ' ', '-');
    const testhttp::Reply first = CallWithKey(c.path, c.body, key);
    ASSERT_LT(first.status, 300) << first.body;
    const std::string after_first = Text(effects);
    const redis::Reply found = rdb->Command({"KEYS", "idem:v1:*:" + run_ + "-" + key});
    ASSERT_EQ(found.Elements().size(), 1u);
    rdb->Command({"DEL", found.Elements()[0].Str()});
    const testhttp::Reply retry = CallWithKey(c.path, c.body, key);
    EXPECT_EQ(retry.status, first.status);
    EXPECT_EQ(retry.body, first.body);
    EXPECT_EQ(Text(effects), after_first);
  }
}

// Restore-then-retry: the database goes back to a copy made before a till
// sale and an invoice payment, Redis keeps their finished records, and the
// till and the payer send them again with their keys. Each takes effect once
// in the restored database; neither is told of an order or payment it lacks.
TEST_F(MoneyServer, RestoreThenRetryNeverConfirmsALostWrite) {
  const int64_t invoice = GatewayOrder().second;
  ASSERT_EQ(server_->Stop(), 0);
  pool_.reset();
  // The backup: a copy of the database before the writes.
  const std::string name = db_.substr(db_.rfind('/') + 1, db_.find('?', db_.rfind('/')) -
                                                              db_.rfind('/') - 1);
  const std::string backup = name + "_before";
  {
    auto admin = database::New(testdb::AdminURL());
    admin->Exec("CREATE DATABASE " + backup + " TEMPLATE " + name);
  }
  std::string restored = db_;
  restored.replace(db_.rfind('/') + 1, name.size(), backup);

  StartServer(db_);
  const std::string sale =
      R"({"payment_method":"cash","shift_id":)" + std::to_string(shift_) + R"(,"store_id":)" +
      std::to_string(store_) + R"(,"items":[{"product_id":)" + std::to_string(products_[0]) +
      R"(,"quantity":2}]})";
  const std::string pay_path = "/api/v1/invoices/" + std::to_string(invoice) + "/pay";
  const std::string pay = R"({"amount":"20000","payment_method":"transfer","reference_number":"TRF-R"})";
  const testhttp::Reply sold = CallWithKey("/api/v1/pos", sale, "restored-sale");
  ASSERT_EQ(sold.status, 201) << sold.body;
  const testhttp::Reply paid = CallWithKey(pay_path, pay, "restored-pay");
  ASSERT_EQ(paid.status, 200) << paid.body;
  ASSERT_EQ(server_->Stop(), 0);

  // The restore: the server runs on the copy; Redis is left as it was.
  db_ = restored;
  pool_ = database::New(db_);
  ASSERT_EQ(Id("SELECT count(*) FROM sales_orders WHERE order_type = 'pos'"), 0);
  StartServer(db_);

  const testhttp::Reply resold = CallWithKey("/api/v1/pos", sale, "restored-sale");
  ASSERT_EQ(resold.status, 201) << resold.body;
  const int64_t order = Data(resold).at("sales_order").at("id").as_int64();
  EXPECT_EQ(Id("SELECT count(*) FROM sales_orders WHERE id = " + std::to_string(order)), 1);
  EXPECT_EQ(Id("SELECT count(*) FROM sales_orders WHERE order_type = 'pos'"), 1);
  EXPECT_EQ(OnHand(products_[0]), "98/0");

  const testhttp::Reply repaid = CallWithKey(pay_path, pay, "restored-pay");
  ASSERT_EQ(repaid.status, 200) << repaid.body;
  EXPECT_EQ(Paid(invoice), "20000.00/20000.00/paid");
  // And once more: now the replay, with no further effect.
  EXPECT_EQ(CallWithKey("/api/v1/pos", sale, "restored-sale").body, resold.body);
  EXPECT_EQ(CallWithKey(pay_path, pay, "restored-pay").body, repaid.body);
  EXPECT_EQ(Id("SELECT count(*) FROM sales_orders WHERE order_type = 'pos'"), 1);
  EXPECT_EQ(Paid(invoice), "20000.00/20000.00/paid");
}

TEST(MoneyInvariants, EveryStockRowAndEveryInvoiceIsChecked) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  std::ifstream in("tests/fault/money_invariants.sql");
  std::stringstream sql;
  sql << in.rdbuf();
  ASSERT_FALSE(sql.str().empty()) << "tests/fault/money_invariants.sql not found";
  // A movement of the product into the warehouse: "before, after, quantity".
  const auto movement = [](int n, const char* before, const char* after, const char* q) {
    return std::string("INSERT INTO stock_movements (movement_number, product_id, warehouse_id, "
                       "movement_type, quantity, quantity_before, quantity_after) VALUES ('SM-T-") +
           std::to_string(n) + "', 1, 1, 'adjustment', " + q + ", " + before + ", " + after + ");";
  };
  const std::string invoice =
      "INSERT INTO sales_orders (id, so_number, customer_id, order_date, status, total_amount, "
      "paid_amount, remaining_amount) SELECT 1, 'SO-T', id, CURRENT_DATE, 'delivered', 100, 100, 0 "
      "FROM customers WHERE code = 'CUS-000'; "
      "INSERT INTO invoices (id, invoice_number, sales_order_id, customer_id, invoice_date, "
      "due_date, status, total_amount, paid_amount, remaining_amount) SELECT 1, 'INV-T', 1, id, "
      "CURRENT_DATE, CURRENT_DATE, 'paid', 100, 100, 0 FROM customers WHERE code = 'CUS-000';";
  const auto payment = [](int n, const char* amount) {
    return std::string("INSERT INTO payments (payment_number, payable_type, payable_id, "
                       "payment_date, amount, payment_method) VALUES ('PAY-T-") +
           std::to_string(n) + "', " + (n % 2 ? "'App\\Models\\Invoice'" : "'invoice'") +
           ", 1, CURRENT_DATE, " + amount + ", 'cash');";
  };
  struct Case {
    const char* name;
    std::string rows;
    std::vector<std::string> breaches;  // subjects, in the order reported
  };
  const std::string stock = "INSERT INTO stocks (product_id, warehouse_id, quantity) VALUES ";
  const Case cases[] = {
      {"a row at 0 without movements", stock + "(1, 1, 0);", {}},
      {"a row where its movements leave it",
       stock + "(1, 1, 6);" + movement(1, "0", "10", "10") + movement(2, "10", "6", "4"), {}},
      {"a row with stock but no movement", stock + "(1, 1, 5);", {"stock 1/1"}},
      {"movements that start above zero",
       stock + "(1, 1, 10);" + movement(1, "7", "10", "3"), {"stock 1/1"}},
      {"a movement without its stock row", movement(1, "0", "2", "2"), {"stock 1/1"}},
      {"a movement whose quantity is not its change",
       stock + "(1, 1, 1);" + movement(1, "0", "5", "1"), {"movement 1"}},
      {"an invoice paid by its payments, under either kind",
       invoice + payment(1, "60") + payment(2, "40"), {}},
      {"an invoice marked paid without a payment", invoice, {"invoice 1", "order 1"}},
      {"payments short of the paid amount", invoice + payment(1, "60"), {"invoice 1", "order 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = database::New(testdb::FreshDatabase("money_invariants"));
    pool->ExecScript(
        "INSERT INTO products (id, code, name) VALUES (1, 'P-T', 'Beras'); "
        "INSERT INTO warehouses (id, code, name) VALUES (1, 'W-T', 'Gudang'); " +
        c.rows);
    std::vector<std::string> subjects;
    auto rows = pool->Query(sql.str());
    for (int r = 0; r < rows.Rows(); ++r) {
      const std::string breach(rows.Text(r, 0));
      subjects.push_back(breach.substr(0, breach.find(':')));
    }
    EXPECT_EQ(subjects, c.breaches);
  }
}

}  // namespace
