// The till as the composition root wires it: the checkout, the void and the
// till payment through the sales handler, with the real cashier shift ports,
// the stock ledgers over the inventory writer and the fake payment gateway.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <atomic>
#include <barrier>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/server/cashier_wiring.hpp"
#include "cmd/server/distribution_wiring.hpp"
#include "cmd/server/finance_wiring.hpp"
#include "cmd/server/pos_wiring.hpp"
#include "cmd/server/sales_wiring.hpp"
#include "cmd/server/stock_ledgers.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/scope.hpp"
#include "internal/inventory/ledger/handler.hpp"
#include "internal/sales/pos/handler.hpp"
#include "internal/sales/gateway/service.hpp"
#include "internal/sales/numbers.hpp"
#include "internal/sales/store.hpp"
#include "pkg/storage/storage.hpp"
#include "pkg/database/database.hpp"
#include "pkg/fiber/spawn.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/fakes/midtrans/fake_midtrans.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

using httpserver::Request;
using httpserver::Response;
namespace json = boost::json;

// The fake gateway is started with this key and Build hands the same one to the gateway's
// configuration, so the two agree unless a test builds with another.
constexpr const char* kPOSKey = "SB-Mid-server-test";

// One handler call's outcome. The message is filled from the error body for a status of 400 or
// more and stays empty otherwise. Data() throws when the body has no "data", which is why the
// tests assert the status before they read it.
struct POSAnswer {
  int status = 0;
  json::value body;
  std::string message;
  const json::value& Data() const { return body.at("data"); }
};

// Who makes the call. A list in stores puts that store scope on the request; nullopt puts none,
// which is how the tests send an admin, an owner or a cashier with two memberships whose store has
// to come from the body or from the membership rows.
struct POSWho {
  int64_t id = 0;
  std::string role;
  std::optional<std::vector<int64_t>> stores;
};

// Each test gets a fresh database, a fake gateway and the till's services over both. Build can be
// called again inside a test to change the gateway key or the negative stock rule: the services
// are replaced while the pool, the rows and the fake stay, so footprints taken before and after a
// rebuild can be compared.
class POSWiring : public ::testing::Test {
 protected:
  // The tests name rows by number, and the order of these inserts gives the numbers: products 1 to
  // 3, warehouses 1 and 2, stores 1 to 3, users 1 to 4 and shifts 1 to 3. A row put in between
  // would shift them. User 4 belongs to stores 1 and 2, the admin to none, and store 3 is
  // inactive; the refusal cases rest on these three facts.
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("pos_wiring")));
    pool_->ExecScript(R"sql(
      INSERT INTO units (name, symbol) VALUES ('Pieces', 'pcs');
      INSERT INTO products (code, name, unit_id, selling_price) VALUES
        ('P1', 'Beras', 1, 10000), ('P2', 'Gula', 1, 20000), ('P3', 'Kopi', 1, 5000);
      INSERT INTO warehouses (code, name, is_active) VALUES ('W1', 'Toko', true), ('W2', 'Pusat', true);
      INSERT INTO stores (code, name, warehouse_id, is_active) VALUES ('S1', 'Toko 1', 1, true),
        ('S2', 'Toko 2', 2, true), ('S3', 'Toko 3', 2, false);
      INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity) VALUES
        (1, 1, 100, 0), (2, 1, 100, 0), (3, 1, 2, 0), (1, 2, 100, 0);
      INSERT INTO customers (code, name) VALUES ('C-42', 'Budi');
      INSERT INTO customers (code, name, deleted_at) VALUES ('C-DEL', 'Lama', now());
      INSERT INTO users (name, email, password, role) VALUES
        ('Kasir', 'k@example.com', 'x', 'cashier'), ('Admin', 'a@example.com', 'x', 'admin'),
        ('Owner', 'o@example.com', 'x', 'owner'), ('Dua', 'd@example.com', 'x', 'cashier');
      INSERT INTO store_users (store_id, user_id) VALUES (1, 1), (1, 3), (1, 4), (2, 4);
      INSERT INTO cashier_shifts (shift_number, cashier_id, store_id) VALUES
        ('SHF-1', 1, 1), ('SHF-2', 4, 2), ('SHF-3', 3, 1);
    )sql");
    // Customers are looked up by code instead of by number: the walk-in customer CUS-000 is
    // already in the database without being inserted here, so the ids of these two do not start at
    // 1.
    customer_ = Id("SELECT id FROM customers WHERE code = 'C-42'");
    deleted_customer_ = Id("SELECT id FROM customers WHERE code = 'C-DEL'");
    fake_ = std::make_unique<fakemidtrans::Server>(kPOSKey);
    Build(kPOSKey, true);
  }

  // Wires the till over the current pool. The order matters: the core comes first, the gateway and
  // the till share that one core, and the ledgers go onto the finished till before the handler
  // takes it. allow_negative has to reach both the inventory and the sales core, so that both
  // sides follow the same stock rule.
  void Build(const std::string& key, bool allow_negative) {
    auto kv = std::make_shared<const KVSeq>(pool_);
    auto inventory = inventory::Build(
        pool_, SequenceBlockPort(kv), timeutil::JakartaClock(), allow_negative);
    service_ = BuildSalesCore(std::make_shared<sales::Repository>(pool_), kv,
                              timeutil::JakartaClock(), allow_negative, nullptr);
    gateway_ = std::make_shared<sales::gateway::Service>(service_);
    // The orders service and the gateway stand on the same core as the till, so what a test sets
    // on service_, such as the confirm hook, also holds for sales made through pos_.
    pos_ = std::make_shared<sales::pos::Service>(
        service_, std::make_shared<sales::orders::Service>(service_), gateway_,
        TillPortsOf(BuildCashier(pool_, kv, timeutil::JakartaClock())));
    InstallPOSLedger(*pos_, kv, "Asia/Jakarta");
    // The void's ledger writes through the inventory service, unlike the checkout's, which needs
    // just the counters and the time zone.
    InstallCancelLedger(*pos_, kv, "Asia/Jakarta", inventory.service);
    gateway_->WithMidtrans(sales::BuildMidtransConfig(key, fake_->SnapURL(), fake_->CoreURL(),
                                                      "https://shop.test/", "https://api.test/",
                                                      {}));
    // Reads the status through the pool, on a connection that is not the sale's own, so a hook
    // called before the commit would not find the order. The lock is needed because checkouts
    // started at once call the hook from their own threads.
    service_->WithOnConfirm([this](const sales::Context&, int64_t id) {
      std::lock_guard<std::mutex> lock(mu_);
      // The hook runs after the commit: the order is already visible.
      confirmed_.push_back({id, Text("SELECT status FROM sales_orders WHERE id = " +
                                     std::to_string(id))});
    });
    handler_ = std::make_shared<sales::pos::Handler>(pos_);
  }

  // First column of the first row as a number; also used with INSERT ... RETURNING id to add a row
  // and learn its id.
  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  // Copies the text out while the row, a temporary, still lives; it is gone at the end of the
  // statement.
  std::string Text(const std::string& sql) { return std::string(pool_->QueryRow(sql).Text(0)); }

  // The ids follow the order of the users in SetUp. The cashier carries the scope of store 1; the
  // admin and the owner carry none, and of those two just the owner is a member of store 1.
  POSWho Cashier() { return {1, "cashier", std::vector<int64_t>{1}}; }
  POSWho Admin() { return {2, "admin", std::nullopt}; }
  POSWho Owner() { return {3, "owner", std::nullopt}; }

  // Calls a handler method directly on a request made by hand. No router and no middleware run, so
  // the permission checks, the idempotency guard and the application check of the mounted routes
  // are not part of these tests; the user and the store scope that the handler reads are put on
  // the request here.
  template <class M>
  POSAnswer Call(M method, const POSWho& who, const std::string& body, const std::string& id = "") {
    Request req;
    req.method = "POST";
    req.path = "/api/v1/pos";
    req.request_id = "rid-pos";
    if (!id.empty()) req.path_params = {{"id", id}};
    req.body = body;
    req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info,
                                                   std::make_shared<logger::MemorySink>()));
    auto u = std::make_shared<auth::User>();
    u->id = who.id;
    u->role = who.role;
    auth::ToContext(req, u, 1);
    if (who.stores) auth::WithStoreScope(req, auth::NewStoreScope(who.stores));
    Response res;
    ((*handler_).*method)(req, res);
    POSAnswer a;
    // A handler that sets no status has answered 200.
    a.status = res.status == 0 ? 200 : res.status;
    if (!res.body.empty()) a.body = json::parse(res.body);
    // Throws when an error answer lacks error.message, so a refusal of another shape fails the
    // test instead of passing with an empty message.
    if (a.status >= 400) a.message = std::string(a.body.at("error").at("message").as_string());
    return a;
  }
  POSAnswer Checkout(const std::string& body, const POSWho& who) {
    return Call(&sales::pos::Handler::ProcessPOS, who, body);
  }
  POSAnswer Checkout(const std::string& body) { return Checkout(body, Cashier()); }
  // n cashier checkouts of one sale started at once; each must be stored.
  void CheckoutsAtOnce(const std::string& body, int n) {
    // Holds the threads until all n have started, so the checkouts overlap as far as possible
    // instead of running one after another while later threads are still being made.
    std::barrier start(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        POSAnswer a = Checkout(body);
        EXPECT_EQ(a.status, 201) << a.body;
      });
    }
    for (auto& t : threads) t.join();
  }

  // What a refused checkout must leave untouched.
  std::string Footprint() {
    // One string for all of it, so a single comparison covers orders, movements, stock, invoices,
    // payments, used vouchers and counters. The sum of the counters shows a number that was drawn
    // and kept although no row carries it. The sum needs COALESCE because it is null while no
    // counter exists, and a null part would make the whole string null.
    return Text(
        "SELECT (SELECT count(*) FROM sales_orders) || '/' || (SELECT count(*) FROM "
        "stock_movements) || '/' || (SELECT string_agg(quantity::text, ',' ORDER BY id) FROM "
        "stocks) || '/' || (SELECT count(*) FROM invoices) || '/' || (SELECT count(*) FROM "
        "payments) || '/' || (SELECT count(*) FROM sales_vouchers WHERE status = 'used') || '/' "
        "|| COALESCE((SELECT sum(counter) FROM document_number_sequences), 0)");
  }

  void Voucher(const std::string& code, const std::string& amount,
               const std::string& extra = "") {
    // `extra` is an SQL expression for expired_at, such as CURRENT_DATE - 2, and is spliced in
    // because an expression cannot be bound as a parameter; left empty it gives NULL, a voucher
    // without an end date. The code and the amount are bound.
    pool_->Exec("INSERT INTO sales_vouchers (voucher_number, type, amount, expired_at) VALUES "
                "($1, 'promotion', $2::numeric, " +
                    (extra.empty() ? std::string("NULL") : extra) + ")",
                code, amount);
  }

  std::shared_ptr<database::Pool> pool_;
  std::unique_ptr<fakemidtrans::Server> fake_;
  std::shared_ptr<sales::Core> service_;
  std::shared_ptr<sales::gateway::Service> gateway_;
  std::shared_ptr<sales::pos::Service> pos_;
  std::shared_ptr<sales::pos::Handler> handler_;
  int64_t customer_ = 0, deleted_customer_ = 0;
  std::mutex mu_;
  std::vector<std::pair<int64_t, std::string>> confirmed_;
};

// One piece of product 1, a sale of 10000. It is a member without its braces, so each test can set
// other keys around it.
constexpr const char* kLines = R"("items":[{"product_id":1,"quantity":1}])";

// The body mixes key spellings, numbers sent as text and a line to be dropped. Its total is 1 x
// 20000 + 2 x 10000 + 0.5 x 20000 = 50000; the line of product 0 adds nothing. It also names
// warehouse 2, which must not win over the warehouse of the store.
TEST_F(POSWiring, CashSaleWritesOrderLinesStockInvoicePaymentAndShift) {
  // One SO number drawn first: the sale's TRX number follows it on the one counter.
  service_->OrderCode("so", "SO", nullptr);
  POSAnswer a = Checkout(
      R"({"paymentMethod":"tunai","shift_id":1,"warehouse_id":2,"cash_received":"60000",)"
      R"("items":[{"productId":2,"qty":1},{"product_id":1,"quantity":2},)"
      R"({"product_id":2,"quantity":"0.5"},{"product_id":0,"quantity":9}]})");
  ASSERT_EQ(a.status, 201) << a.body;
  const auto& o = a.Data().at("sales_order");
  const int64_t id = o.at("id").as_int64();
  EXPECT_EQ(o.at("status").as_string(), "invoiced");
  EXPECT_EQ(o.at("order_type").as_string(), "pos");
  // The body says "tunai"; the order stores it under the name "cash".
  EXPECT_EQ(o.at("payment_method").as_string(), "cash");
  const std::string number(o.at("so_number").as_string());
  EXPECT_EQ(number.substr(0, 4), "TRX-");
  EXPECT_EQ(number.substr(number.size() - 7), "-000002");
  // Ten characters go before the counter: "SO-", six digits of year and month, and a dash. A plain
  // SO number drawn after the sale is the third on the shared counter, so the sale took exactly
  // one.
  EXPECT_EQ(service_->OrderCode("so", "SO", nullptr).substr(10), "000003");
  // The boolean reads "true" here because it is joined into a text; a boolean selected alone comes
  // back as "t", as in the points test below. The 1/1/1 are warehouse, store and shift.
  EXPECT_EQ(Text("SELECT total_amount || '/' || paid_amount || '/' || remaining_amount || '/' "
                 "|| warehouse_id || '/' || store_id || '/' || shift_id || '/' || "
                 "(shipping_address IS NULL) FROM sales_orders WHERE id = " + std::to_string(id)),
            "50000.00/50000.00/0.00/1/1/1/true");
  // Lines in ascending product id; one product sold twice stays two lines.
  std::vector<int64_t> products;
  // The body sent the products as 2, 1, 2.
  for (const auto& it : o.at("items").as_array()) products.push_back(it.at("product_id").as_int64());
  EXPECT_EQ(products, (std::vector<int64_t>{1, 2, 2}));
  // Out of the store's warehouse, one movement per line.
  EXPECT_EQ(Text("SELECT string_agg(product_id || ':' || warehouse_id || ':' || "
                 "quantity::float8, ',' ORDER BY id) FROM stocks"),
            "1:1:98,2:1:98.5,3:1:2,1:2:100");
  // The two lines of product 2 keep the order they were sent in, 1 before 0.5, behind product 1.
  // Together they take 1.5 off its stock, which leaves 98.5.
  EXPECT_EQ(Text("SELECT string_agg(product_id || ':' || movement_type || ':' || reference_type "
                 "|| ':' || quantity::float8, ',' ORDER BY id) FROM stock_movements WHERE "
                 "reference_id = " + std::to_string(id)),
            "1:stock_out:sales_order:2,2:stock_out:sales_order:1,2:stock_out:sales_order:0.5");
  EXPECT_EQ(Text("SELECT status || '/' || paid_amount FROM invoices WHERE sales_order_id = " +
                 std::to_string(id)),
            "paid/50000.00");
  EXPECT_EQ(a.Data().at("invoice").at("status").as_string(), "paid");
  // The payment is the total of 50000, not the 60000 tendered: the change is no part of it.
  EXPECT_EQ(Text("SELECT count(*) || '/' || min(amount) || '/' || min(payment_method) FROM "
                 "payments"),
            "1/50000.00/cash");
  std::lock_guard<std::mutex> lock(mu_);
  // Read without waiting: the hook must have run by the time the checkout answers. A single entry
  // also shows that a sale paid on the spot does not fire it twice, once as confirmed and once as
  // invoiced.
  ASSERT_EQ(confirmed_.size(), 1u);
  EXPECT_EQ(confirmed_[0], std::make_pair(id, std::string("invoiced")));
}

TEST_F(POSWiring, ASaleThatEarnsNoPointsIsStoredSettled) {
  // The rule is asked on the sale's transaction with its customer and total;
  // its answer is stored with the order, which the hook then finds settled.
  std::vector<std::pair<int64_t, std::string>> asked;
  // Captured by reference in the rule below, so changing it between the two checkouts changes the
  // answer without installing the rule again.
  bool earns_nothing = true;
  pos_->WithNoPointsRule([&](const sales::Context&, database::DBTX&, int64_t customer,
                             const decimal::Decimal& total) {
    asked.emplace_back(customer, total.String());
    return earns_nothing;
  });
  // The hook is told, and makes no claim of its own.
  std::vector<bool> told;
  service_->WithOnConfirm(
      [&](const sales::Context& ctx, int64_t) { told.push_back(ctx.points_settled); });
  // Selected alone, the boolean comes back as "t" or "f".
  const auto points_accrued = [&](const POSAnswer& a) {
    return Text("SELECT points_accrued FROM sales_orders WHERE id = " +
                std::to_string(a.Data().at("sales_order").at("id").as_int64()));
  };
  const std::string sale = R"({"payment_method":"cash","shift_id":1,"customer_id":)" +
                           std::to_string(customer_) + R"(,"items":[{"product_id":1,"quantity":2}]})";
  POSAnswer settled = Checkout(sale);
  ASSERT_EQ(settled.status, 201) << settled.body;
  EXPECT_EQ(points_accrued(settled), "t");
  earns_nothing = false;
  POSAnswer earning = Checkout(sale);
  ASSERT_EQ(earning.status, 201) << earning.body;
  EXPECT_EQ(points_accrued(earning), "f");
  // One question per sale, whichever way it was answered. The total handed to the rule is 2 x
  // 10000, printed without decimal places.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], std::make_pair(customer_, std::string("20000")));
  // The hook's flag follows the rule's answer: settled for the first sale, open for the second.
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

// Each case must be refused with its exact status and text and leave the footprint as it was. The
// bodies differ from a good sale in the one thing the case is named after, so the message shows
// which check stopped it.
TEST_F(POSWiring, RefusalsLeaveNothingBehind) {
  Voucher("V-OK", "1000");
  // User 4 is a member of stores 1 and 2 and comes without a scope, so the store cannot be derived
  // and the body has to name it.
  const POSWho two_stores{4, "cashier", std::nullopt};
  const POSWho owner_on_cashier_shift{3, "owner", std::nullopt};
  pool_->Exec("INSERT INTO cashier_shifts (shift_number, cashier_id, store_id, status) VALUES "
              "('SHF-C', 1, 1, 'closed')");  // id 4
  const std::string cust = std::to_string(deleted_customer_);
  struct Case {
    const char* name;
    std::string body;
    POSWho who;
    int status;
    std::string message;
  };
  // Some cases sit right at a limit. With voucher V-OK the total is 10000 - 1000 = 9000, so 8999
  // in cash is one short; the code is sent with spaces around it and still found, while "v-ok" in
  // small letters is not. A quantity of 0.0009 lies just below the least of 0.001. A store_id sent
  // as text counts as not given, and shift 0 as no shift.
  const Case cases[] = {
      {"two memberships, none asked", std::string("{") + kLines + R"(,"payment_method":"cash","shift_id":2})",
       two_stores, 400, "invalid checkout: store_id wajib diisi untuk transaksi POS"},
      {"store as text", std::string("{") + kLines + R"(,"payment_method":"cash","store_id":"1"})",
       two_stores, 400, "invalid checkout: store_id wajib diisi untuk transaksi POS"},
      {"admin not a member", std::string("{") + kLines + R"(,"payment_method":"cash","store_id":1,"shift_id":1})",
       Admin(), 403,
       "hanya admin/owner yang dapat membatalkan transaksi POS: user tidak terdaftar pada toko aktif ini"},
      {"inactive store", std::string("{") + kLines + R"(,"payment_method":"cash","store_id":3})",
       Cashier(), 400, "invalid checkout: toko sedang nonaktif atau tidak ditemukan"},
      {"deleted customer", std::string("{") + kLines + R"(,"payment_method":"cash","customer_id":)" + cust + "}",
       Cashier(), 400, "customer is required"},
      {"method in capitals", std::string("{") + kLines + R"(,"payment_method":"CASH","shift_id":1})",
       Cashier(), 400, "payment_method must be cash, transfer, giro, cheque, qris, kartu or gateway"},
      {"method Tunai", std::string("{") + kLines + R"(,"payment_method":"Tunai","shift_id":1})",
       Cashier(), 400, "payment_method must be cash, transfer, giro, cheque, qris, kartu or gateway"},
      {"method with a space", std::string("{") + kLines + R"(,"payment_method":" cash","shift_id":1})",
       Cashier(), 400, "payment_method must be cash, transfer, giro, cheque, qris, kartu or gateway"},
      {"no lines", R"({"payment_method":"cash","shift_id":1,"items":[]})", Cashier(), 400,
       "items are required"},
      {"only product 0", R"({"payment_method":"cash","shift_id":1,"items":[{"product_id":0,"quantity":1}]})",
       Cashier(), 400, "items are required"},
      {"unknown mode", std::string("{") + kLines + R"(,"payment_method":"cash","shift_id":1,"fulfillment_mode":"kirim"})",
       Cashier(), 400, "fulfillment_mode must be pickup or delivery"},
      {"delivery without address", std::string("{") + kLines + R"(,"payment_method":"cash","shift_id":1,"fulfillment_mode":"delivery","shipping_address":"  "})",
       Cashier(), 400, "alamat pengantaran wajib diisi untuk mode diantar"},
      {"no shift", std::string("{") + kLines + R"(,"payment_method":"cash"})", Cashier(), 400,
       "invalid checkout: an open cashier shift is required"},
      {"shift 0", std::string("{") + kLines + R"(,"payment_method":"cash","shift_id":0})", Cashier(),
       400, "invalid checkout: an open cashier shift is required"},
      {"owner on a cashier's shift", std::string("{") + kLines + R"(,"payment_method":"cash","shift_id":1,"store_id":1})",
       owner_on_cashier_shift, 400, "cashier shift operation is not permitted"},
      {"closed shift", std::string("{") + kLines + R"(,"payment_method":"cash","shift_id":4})",
       Cashier(), 400, "shift is not open"},
      {"shift of another store", std::string("{") + kLines + R"(,"payment_method":"cash","shift_id":2,"store_id":1})",
       two_stores, 400, "invalid checkout: shift kasir tidak sesuai dengan toko transaksi"},
      {"quantity 0.0009", R"({"payment_method":"cash","shift_id":1,"items":[{"product_id":1,"quantity":"0.0009"}]})",
       Cashier(), 400, "quantity must be >= 0.001"},
      {"unknown product", R"({"payment_method":"cash","shift_id":1,"items":[{"product_id":999,"quantity":1}]})",
       Cashier(), 404, "Not found"},
      {"voucher and discount", std::string("{") + kLines + R"(,"payment_method":"cash","shift_id":1,"voucher_code":"V-OK","discount_amount":1})",
       Cashier(), 400, "use either voucher_code or discount_amount, not both"},
      {"negative discount", std::string("{") + kLines + R"(,"payment_method":"cash","shift_id":1,"discount_amount":-1})",
       Cashier(), 400, "discount_amount must be >= 0"},
      {"unknown voucher", std::string("{") + kLines + R"(,"payment_method":"cash","shift_id":1,"voucher_code":"v-ok"})",
       Cashier(), 409, "voucher is not usable: v-ok not found"},
      {"cash below total", std::string("{") + kLines + R"(,"payment_method":"cash","shift_id":1,"voucher_code":" V-OK ","cash_received":8999})",
       Cashier(), 400, "cash_received must be >= total"},
      {"unreadable decimal", std::string("{") + kLines + R"(,"payment_method":"cash","shift_id":1,"cash_received":"banyak"})",
       Cashier(), 400, "Field \"cash_received\" has the wrong type."},
      {"gateway method", std::string("{") + kLines + R"(,"payment_method":"gateway","shift_id":1})",
       Cashier(), 400, "One of the submitted values is not allowed."},
  };
  // Taken after the voucher and the closed shift are in place, so what the test itself adds does
  // not count as a change.
  const std::string before = Footprint();
  // The footprint is compared after every case and not once at the end, so a write left behind is
  // reported under the case that made it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    POSAnswer a = Checkout(c.body, c.who);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(Footprint(), before);
  }
  // Free stock short with negative stock not allowed.
  Build(kPOSKey, false);
  POSAnswer a = Checkout(R"({"payment_method":"cash","shift_id":1,"items":[{"product_id":1,"quantity":1},)"
                      R"({"product_id":3,"quantity":3}]})");
  // Three of product 3 are asked and two are there. The line of product 1 could be served alone,
  // but the sale is refused whole and its stock stays too.
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.message, "stock insufficient");
  EXPECT_EQ(Footprint(), before);
  // qris without a key answers before anything is written.
  Build("", true);
  a = Checkout(std::string("{") + kLines + R"(,"payment_method":"qris","shift_id":1})");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(Footprint(), before);
  // Covers the whole test: not one of the refusals above reached the gateway either.
  EXPECT_TRUE(fake_->Requests().empty());
}

// Bodies that are odd but accepted. Each case gives the customer, total and address the stored
// order must have; an address of "" stands for null, through the COALESCE in the query.
TEST_F(POSWiring, BodyVariantsThatPass) {
  struct Case {
    const char* name;
    std::string body;
    std::string customer;
    std::string total;
    std::string address;
  };
  const std::string named = std::to_string(customer_);
  // The walk-in customer is looked up, not inserted by this test. A sale without a customer lands
  // on it, and so does one that sends the code "cust-000".
  const std::string walk_in = std::to_string(Id("SELECT id FROM customers WHERE code = 'CUS-000'"));
  const std::string lines(kLines);
  // Worked values: an id sent with .9 behind it is cut to the whole number; a quantity of 0.005
  // becomes 0.01, which at 10000 is 100.00; a discount of 25000 on a subtotal of 10000 stops at
  // the subtotal and gives 0.00; an address of 600 letters is stored with its first 500. The
  // delivery case sends a blank shipping_address, so the other spelling of the key is taken and
  // trimmed.
  const Case cases[] = {
      {"walk-in code, cash tendered ignored for transfer",
       R"({"customer_id":"cust-000","payment_method":"transfer","shift_id":1,"cash_received":1,)" + lines + "}",
       walk_in, "10000.00", ""},
      {"id as text", R"({"customer_id":")" + named + R"(","payment_method":"kartu","shift_id":1,)" + lines + "}",
       named, "10000.00", ""},
      {"id as a fraction", R"({"customer_id":)" + named + R"(.9,"payment_method":"kartu","shift_id":1,)" + lines + "}",
       named, "10000.00", ""},
      {"cash equal to total, pickup drops the address",
       R"({"payment_method":"cash","cash_received":10000,"shift_id":1,"shipping_address":"Jl. A",)" + lines + "}",
       walk_in, "10000.00", ""},
      // The line holds two places: 0.005 is read as the 0.01 it stores.
      {"quantity 0.005", R"({"payment_method":"cash","shift_id":1,"items":[{"product_id":1,"quantity":"0.005"}]})",
       walk_in, "100.00", ""},
      {"delivery, blank first key",
       R"({"payment_method":"giro","shift_id":1,"fulfillment_mode":" Delivery ","shipping_address":" ","shippingAddress":"  Jl. B  ",)" + lines + "}",
       walk_in, "10000.00", "Jl. B"},
      {"long address",
       R"({"payment_method":"cheque","shift_id":1,"fulfillment_mode":"delivery","shipping_address":")" + std::string(600, 'a') + R"(",)" + lines + "}",
       walk_in, "10000.00", std::string(500, 'a')},
      {"discount above subtotal", R"({"payment_method":"cash","shift_id":1,"discount_amount":"25000",)" + lines + "}",
       walk_in, "0.00", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    POSAnswer a = Checkout(c.body);
    ASSERT_EQ(a.status, 201) << a.body;
    const std::string id = std::to_string(a.Data().at("sales_order").at("id").as_int64());
    // Customer, total and address in one string, so a failing case shows all three at once.
    EXPECT_EQ(Text("SELECT customer_id || '/' || total_amount || '/' || "
                   "COALESCE(shipping_address, '') FROM sales_orders WHERE id = " + id),
              c.customer + "/" + c.total + "/" + c.address);
    // Paid on the spot, also at a total of 0.
    EXPECT_EQ(Text("SELECT string_agg(i.status || ':' || p.amount, ',') FROM invoices i JOIN "
                   "payments p ON p.payable_id = i.id WHERE i.sales_order_id = " + id),
              "paid:" + c.total);
  }
}

// The voucher is worth more than the sale: 50000 against 3 x 10000. The discount is held to the
// subtotal, 30000, the total becomes 0.00, and the voucher is used up whole, with no rest left on
// it. A discount_amount of 0 beside a voucher is no conflict, while the 1 in the refusal cases is.
TEST_F(POSWiring, VoucherRedemptionAtTheTill) {
  Voucher("BIG", "50000");
  // Two days back, so the date is past whichever time zone the database takes CURRENT_DATE in.
  Voucher("TOMORROW-GONE", "1000", "CURRENT_DATE - 2");
  POSAnswer a = Checkout(R"({"payment_method":"cash","shift_id":1,"voucher_code":"BIG","discount_amount":0,)"
                      R"("items":[{"product_id":1,"quantity":3}]})");
  ASSERT_EQ(a.status, 201) << a.body;
  const auto& o = a.Data().at("sales_order");
  EXPECT_EQ(o.at("status").as_string(), "invoiced");
  // No condition is needed while this is the sole order in the database.
  EXPECT_EQ(Text("SELECT total_amount || '/' || discount_amount FROM sales_orders"), "0.00/30000.00");
  EXPECT_EQ(Text("SELECT status FROM sales_vouchers WHERE voucher_number = 'BIG'"), "used");
  a = Checkout(std::string("{") + kLines + R"(,"payment_method":"cash","shift_id":1,"voucher_code":"BIG"})");
  EXPECT_EQ(a.status, 409);
  // The code exists but is spent, which gives another text than a code that is not found.
  EXPECT_EQ(a.message, "voucher is not usable: BIG is used");
  a = Checkout(std::string("{") + kLines + R"(,"payment_method":"cash","shift_id":1,"voucher_code":"TOMORROW-GONE"})");
  EXPECT_EQ(a.message, "voucher is not usable: TOMORROW-GONE expired");

  // A void does not give it back.
  a = Call(&sales::pos::Handler::VoidPOS, Admin(), R"({"reason":"salah"})",
           std::to_string(Id("SELECT min(id) FROM sales_orders")));
  // The void itself goes through, although the sale's total was 0.
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Text("SELECT status FROM sales_vouchers WHERE voucher_number = 'BIG'"), "used");
}

// A QRIS sale is committed before it is paid. The order is confirmed with its whole total
// remaining, the invoice is unpaid but already carries the gateway's reference, transaction and
// expiry, and there is no payment row.
TEST_F(POSWiring, QRISSaleIsRecordedUnpaidWithItsCharge) {
  POSAnswer a = Checkout(std::string("{") + kLines + R"(,"payment_method":"qris","shift_id":1})");
  ASSERT_EQ(a.status, 201) << a.body;
  const auto& o = a.Data().at("sales_order");
  const int64_t id = o.at("id").as_int64();
  EXPECT_EQ(o.at("status").as_string(), "confirmed");
  EXPECT_TRUE(o.at("qris").at("transaction_id").is_string());
  const std::string inv(a.Data().at("invoice").at("invoice_number").as_string());
  // The reference expected is the one made of the invoice number and the order id, so it can be
  // worked out again from the stored sale.
  EXPECT_EQ(Text("SELECT status || '/' || snap_order_ref || '/' || (gateway_transaction_id IS NOT "
                 "NULL) || '/' || (gateway_expires_at IS NOT NULL) FROM invoices"),
            "unpaid/" + sales::CanonicalGatewayOrderID(inv, id) + "/true/true");
  EXPECT_EQ(Id("SELECT count(*) FROM payments"), 0);
  EXPECT_EQ(Text("SELECT paid_amount || '/' || remaining_amount FROM sales_orders"), "0.00/10000.00");

  // A charge that fails after the commit: the error is answered, the sale stays.
  fake_->ScriptCharge([](const json::object&) {
    return std::optional<fakemidtrans::Answer>(fakemidtrans::Answer{500, R"({"status_code":"500"})"});
  });
  a = Checkout(std::string("{") + kLines + R"(,"payment_method":"qris","shift_id":1})");
  EXPECT_GE(a.status, 400);
  EXPECT_EQ(Text("SELECT count(*) || '/' || max(status) FROM sales_orders"), "2/confirmed");
  // Both invoices carry a gateway reference, also the one whose charge failed: the reference does
  // not depend on a successful answer.
  EXPECT_EQ(Id("SELECT count(*) FROM invoices WHERE snap_order_ref IS NOT NULL"), 2);
}

// The three sales differ in what a void must reverse: cash has a payment and money in the drawer,
// the card has a payment alone, and the unpaid QRIS sale has neither. Each sells 2 of product 1,
// so the stock goes from 100 to 94 and must be back at 100 after the three voids.
TEST_F(POSWiring, Void) {
  // A cash sale, a card sale and an unpaid QRIS sale on the open shift.
  auto sale = [&](const std::string& method) {
    POSAnswer a = Checkout(R"({"payment_method":")" + method +
                        R"(","shift_id":1,"items":[{"product_id":1,"quantity":2}]})");
    EXPECT_EQ(a.status, 201) << a.body;
    return std::to_string(a.Data().at("sales_order").at("id").as_int64());
  };
  const std::string cash = sale("cash"), card = sale("kartu"), qris = sale("qris");
  // Inserted directly because the till cannot make a storefront order; it has no lines and no
  // invoice, as it must be refused for its type alone.
  const std::string shop = std::to_string(Id(
      "INSERT INTO sales_orders (so_number, customer_id, order_date, order_type, status) VALUES "
      "('SO-X', (SELECT id FROM customers WHERE code = 'C-42'), CURRENT_DATE, 'ecommerce', 'confirmed') RETURNING id"));

  struct Case {
    const char* name;
    POSWho who;
    std::string id;
    std::string body;
    int status;
    const char* message;
  };
  // The role is refused with 403 and a blank reason with 400, both on a sale that could be voided.
  // An id that is no number is answered as a missing order.
  const Case refusals[] = {
      {"cashier", Cashier(), cash, R"({"reason":"x"})", 403,
       "hanya admin/owner yang dapat membatalkan transaksi POS"},
      {"blank reason", Admin(), cash, R"({"reason":"   "})", 400, "alasan pembatalan wajib diisi"},
      {"storefront order", Admin(), shop, R"({"reason":"x"})", 409, "void hanya untuk transaksi POS"},
      {"missing order", Admin(), "abc", R"({"reason":"x"})", 404, "Not found"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    POSAnswer a = Call(&sales::pos::Handler::VoidPOS, c.who, c.body, c.id);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.message, c.message);
  }

  // Cash: a reversing payment, the drawer refund, the invoice stays paid.
  POSAnswer a = Call(&sales::pos::Handler::VoidPOS, Admin(), R"({"reason":" rusak "})", cash);
  ASSERT_EQ(a.status, 200) << a.body;
  // The paid amount goes back to 0 and the full 20000 shows as remaining, although the order is
  // cancelled.
  EXPECT_EQ(Text("SELECT status || '/' || paid_amount || '/' || remaining_amount FROM "
                 "sales_orders WHERE id = " + cash),
            "cancelled/0.00/20000.00");
  const std::string cash_no = Text("SELECT so_number FROM sales_orders WHERE id = " + cash);
  // The reversal is a second payment row with a negative amount on the same invoice; the sale's
  // own payment stays. The reason was sent as " rusak " and is stored trimmed, behind the order
  // number.
  EXPECT_EQ(Text("SELECT string_agg(p.amount || '/' || p.payment_method || '/' || p.notes, ',') "
                 "FROM payments p JOIN invoices i ON i.id = p.payable_id WHERE p.amount < 0 AND "
                 "i.sales_order_id = " + cash),
            "-20000.00/cash/VOID " + cash_no + ": rusak");
  EXPECT_EQ(Text("SELECT status FROM invoices WHERE sales_order_id = " + cash), "paid");
  // The refund leaves the drawer of shift 1, the one that took the money; the admin who voids has
  // no shift. A drawer entry has a positive amount and its type gives the direction.
  EXPECT_EQ(Text("SELECT string_agg(shift_id || '/' || type || '/' || amount || '/' || notes, ',') "
                 "FROM cashier_drawer_entries"),
            "1/cash_out/20000.00/Void " + cash_no);
  // A second void is refused.
  a = Call(&sales::pos::Handler::VoidPOS, Admin(), R"({"reason":"lagi"})", cash);
  // Refused by the order's status. If it went through, the customer would be refunded twice.
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.message, "order cannot be cancelled");

  // Card: reversed as kartu, nothing out of the drawer.
  ASSERT_EQ(Call(&sales::pos::Handler::VoidPOS, Owner(), R"({"reason":"x"})", card).status, 200);
  EXPECT_EQ(Text("SELECT min(p.payment_method) FROM payments p JOIN invoices i ON i.id = "
                 "p.payable_id WHERE p.amount < 0 AND i.sales_order_id = " + card),
            "kartu");
  // Still the one entry of the cash void: card money was not in the drawer.
  EXPECT_EQ(Id("SELECT count(*) FROM cashier_drawer_entries"), 1);

  // Unpaid QRIS: restocked with movements, invoice cancelled, no payment.
  ASSERT_EQ(Call(&sales::pos::Handler::VoidPOS, Admin(), R"({"reason":"x"})", qris).status, 200);
  EXPECT_EQ(Text("SELECT status FROM invoices WHERE sales_order_id = " + qris), "cancelled");
  // One movement, as the sale had one line. It is stored under its own reference type, so a query
  // for sales_order does not pick it up.
  EXPECT_EQ(Id("SELECT count(*) FROM stock_movements WHERE reference_type = "
               "'sales_order_cancellation' AND reference_id = " + qris),
            1);
  // Not even a reversing row: there was nothing to reverse.
  EXPECT_EQ(Id("SELECT count(*) FROM payments p JOIN invoices i ON i.id = p.payable_id WHERE "
               "i.sales_order_id = " + qris),
            0);
  // 100 - 3 x 2 + 3 x 2: each void has put back its own two.
  EXPECT_EQ(Text("SELECT quantity::float8 FROM stocks WHERE product_id = 1 AND warehouse_id = 1"),
            "100");

  // A paid sale of a closed shift: refused, nothing changes.
  const std::string late = sale("cash");
  // Closed after the sale, because the checkout itself needs an open shift.
  pool_->Exec("UPDATE cashier_shifts SET status = 'closed' WHERE id = 1");
  // Taken after the sale and the closing, so it holds the paid sale; the refused void may not
  // touch the stock, the payments or a counter.
  const std::string before = Footprint();
  a = Call(&sales::pos::Handler::VoidPOS, Admin(), R"({"reason":"x"})", late);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.message, "invalid order status: cashier shift is closed");
  EXPECT_EQ(Footprint(), before);
  EXPECT_EQ(Text("SELECT status FROM sales_orders WHERE id = " + late), "invoiced");
}

// A till sale locks its stock rows and then draws its counters (so, sm, inv,
// pay). A void of an earlier sale of the product waits holding no number,
// whichever it meets first: for the row the till holds, or, with only its
// own rows, for the counters the till drew. Both commit, neither ended as one
// half of a deadlock, and the void's movement and refund are numbered right
// after the till's.
TEST_F(POSWiring, AVoidWaitingForATillSaleHoldsNoNumber) {
  // The date comes from the same Jakarta clock the services run on. Around midnight another zone
  // would give another day, and the test would then draw from a counter the void does not use.
  const date::year_month_day today = timeutil::JakartaClock().Today();
  const date::year_month_day month = seq::MonthStart(today);
  // The place in this list is used again below: drawn[1] is the movement's number and drawn[3] the
  // payment's. The movement counter runs per day, the other three per month, so it takes today
  // while they take the month's first day.
  const seq::Draw till_draws[] = {{sales::kSeqOrder, month, 1},
                                  {"sm", today, 1},
                                  {sales::kSeqInvoice, month, 1},
                                  {sales::kSeqPayment, month, 1}};
  // The row both sides need: the void puts product 1 back into the same warehouse the till sells
  // it from.
  const int64_t stock_row = Id("SELECT id FROM stocks WHERE product_id = 1 AND warehouse_id = 1");
  // Runs both meetings. With false the racing till holds the stock row, with true just the
  // counters, and the expected result is the same.
  for (const bool counters_first : {false, true}) {
    SCOPED_TRACE(counters_first ? "the counters held" : "the row held");
    // An earlier sale, committed before the race, gives the void something to reverse.
    const POSAnswer sale = Checkout(std::string("{") + kLines +
                                    R"(,"payment_method":"cash","shift_id":1})");
    ASSERT_EQ(sale.status, 201) << sale.body;
    const std::string id = std::to_string(sale.Data().at("sales_order").at("id").as_int64());
    std::vector<int64_t> drawn;
    POSAnswer a;
    // The first callback draws the till's numbers inside the till's transaction, the second runs
    // the void against it. Both results are kept outside and read after the race is over.
    testdb::RaceATillSale(
        *pool_,
        {counters_first, stock_row,
         [&](database::Tx& till) { drawn = seq::NextBlocks(till, till_draws); }},
        [&] { a = Call(&sales::pos::Handler::VoidPOS, Admin(), R"({"reason":"x"})", id); });
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(drawn.size(), 4u);
    // The till drew one movement number, so the void's is the next one. Had the void drawn before
    // it waited, it would hold a lower number than the till's, or the two would have blocked each
    // other.
    EXPECT_EQ(Text("SELECT movement_number FROM stock_movements WHERE reference_type = "
                   "'sales_order_cancellation' AND reference_id = " + id),
              MovementNumber(today, drawn[1] + 1));
    // The same check on the payment counter; the negative amount picks the refund and not the
    // sale's own payment.
    EXPECT_EQ(Text("SELECT p.payment_number FROM payments p JOIN invoices i ON i.id = "
                   "p.payable_id WHERE p.amount < 0 AND i.sales_order_id = " + id),
              seq::MonthlyNumber(sales::kPrefixPayment, month, drawn[3] + 1));
  }
}

// Payment taken at the till for an order that already exists: an unpaid QRIS sale or a storefront
// order to be picked up. The refusals run first, on orders that are used again or stay unpaid, so
// the payment counts further down begin at zero.
TEST_F(POSWiring, TillPayment) {
  auto qris_sale = [&] {
    POSAnswer a = Checkout(std::string("{") + kLines + R"(,"payment_method":"qris","shift_id":1})");
    EXPECT_EQ(a.status, 201) << a.body;
    return std::to_string(a.Data().at("sales_order").at("id").as_int64());
  };
  // Adds a storefront order without lines or invoice, with its whole total remaining. The number
  // comes from a sequence so that several can be made; the values are spliced into the SQL and
  // have to be plain constants of the test.
  auto shop_order = [&](const std::string& status, const std::string& address,
                        const std::string& total) {
    return std::to_string(Id(
        "INSERT INTO sales_orders (so_number, customer_id, order_date, order_type, status, "
        "shipping_address, subtotal, total_amount, remaining_amount) VALUES ('SO-' || "
        "nextval('sales_orders_id_seq'), (SELECT id FROM customers WHERE code = 'C-42'), CURRENT_DATE, 'ecommerce', '" + status + "', '" +
        address + "', " + total + ", " + total + ", " + total + ") RETURNING id"));
  };
  // Pickup is told from shipping by the address text: "Ambil di Toko S1" and "ambil sendiri" are
  // paid below, in either letter case, while "Jl. Jauh" is refused as not pickup.
  const std::string pickup = shop_order("draft", "Ambil di Toko S1", "15000");
  const std::string shipped = shop_order("confirmed", "Jl. Jauh", "15000");
  const std::string gone = shop_order("delivered", "ambil sendiri", "15000");
  const std::string free = shop_order("confirmed", "ambil sendiri", "0");
  const std::string q1 = qris_sale();

  struct Case {
    const char* name;
    std::string id;
    std::string body;
    int status;
    std::string message;
  };
  // A transfer needs a reference and a blank one counts as missing; kartu is good for a checkout
  // but not here. The delivered order is a pickup too, so what refuses it is its status.
  const Case refusals[] = {
      {"method", q1, R"({"payment_method":"kartu","reference_number":"1"})", 400,
       "payment_method must be transfer, qris or cash"},
      {"reference", q1, R"({"payment_method":"transfer","reference_number":" "})", 400,
       "nomor referensi wajib diisi untuk transfer/QRIS"},
      {"not pickup", shipped, R"({"payment_method":"cash"})", 409,
       "hanya pesanan ambil di toko atau POS yang dapat dicatat pembayarannya di kasir"},
      {"delivered", gone, R"({"payment_method":"cash"})", 400,
       "metode pembayaran COD atau status pesanan selesai tidak dapat membayar lewat online "
       "payment gateway"},
      {"missing", "0", R"({"payment_method":"cash"})", 404, "Not found"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    POSAnswer a = Call(&sales::pos::Handler::PayPOSPickup, Cashier(), c.body, c.id);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.message, c.message);
  }

  // QRIS in capitals; the unpaid sale's invoice is paid, the order invoiced.
  POSAnswer a = Call(&sales::pos::Handler::PayPOSPickup, Cashier(),
                  R"({"payment_method":" QRIS ","reference_number":" R-1 "})", q1);
  // The method " QRIS " is trimmed and put in small letters before it is compared, and the
  // reference is trimmed to R-1, as the payment's note shows below.
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.Data().at("status").as_string(), "invoiced");
  EXPECT_EQ(Text("SELECT status FROM invoices WHERE sales_order_id = " + q1), "paid");
  const std::string q1_no = Text("SELECT so_number FROM sales_orders WHERE id = " + q1);
  // Read without a condition, so it also relies on this being the first payment in the database:
  // the refusals wrote none.
  EXPECT_EQ(Text("SELECT notes || '/' || payment_method FROM payments"), "Pickup " + q1_no + ": R-1/qris");
  // Paid in full now.
  a = Call(&sales::pos::Handler::PayPOSPickup, Cashier(), R"({"payment_method":"cash"})", q1);
  // The order is invoiced by now, so its status stops a second payment.
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.message, "invalid order status");

  // A storefront pickup draft without an invoice: one is created and paid.
  a = Call(&sales::pos::Handler::PayPOSPickup, Admin(), R"({"payment_method":"cash"})", pickup);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.Data().at("status").as_string(), "invoiced");
  // The new invoice is for the order's total and is paid in the same call, so the draft goes
  // straight to invoiced.
  EXPECT_EQ(Text("SELECT status || '/' || total_amount FROM invoices WHERE sales_order_id = " + pickup),
            "paid/15000.00");
  const std::string pickup_no = Text("SELECT so_number FROM sales_orders WHERE id = " + pickup);
  // Cash needs no reference; the note then ends behind the colon and the space.
  EXPECT_EQ(Text("SELECT notes FROM payments WHERE amount = 15000"), "Pickup " + pickup_no + ": ");
  // A total of 0 is accepted with a payment of 0.
  a = Call(&sales::pos::Handler::PayPOSPickup, Admin(), R"({"payment_method":"cash"})", free);
  ASSERT_EQ(a.status, 200) << a.body;
  // The payment row is written even though no money moved, so the order has one like any other
  // that was paid.
  EXPECT_EQ(Id("SELECT count(*) FROM payments WHERE amount = 0"), 1);

  // A sale of a closed shift stops at the payment's shift pre-check.
  const std::string q2 = qris_sale();
  // Closed after q2 was sold on it, since the sale needs an open shift. The payment is then
  // refused by the shift the sale belongs to.
  pool_->Exec("UPDATE cashier_shifts SET status = 'closed' WHERE id = 1");
  a = Call(&sales::pos::Handler::PayPOSPickup, Cashier(), R"({"payment_method":"cash"})", q2);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.message, "invalid order status: cashier shift is closed");
}

// The numbers a sale prints are drawn together at its end: sales at once get
// gap-free numbers in one order on every counter, and a sale whose writes
// fail leaves no row, no stock change and no number taken.
TEST_F(POSWiring, SaleNumbersStayGapFreeAndInCommitOrder) {
  // Must stay below ten: the expected numbers are written out for eight sales, and the failing
  // sale further down is expected to reach for 000009.
  constexpr int kN = 8;
  // Two lines, so each sale draws two movement numbers but one of each other number.
  const std::string sale =
      R"({"payment_method":"cash","shift_id":1,"items":[{"product_id":1,"quantity":1},)"
      R"({"product_id":2,"quantity":1}]})";
  CheckoutsAtOnce(sale, kN);
  // The numbers carry the Jakarta month, which around a month's end is not the month of the
  // database's own time zone.
  const std::string month = Text("SELECT to_char(now() AT TIME ZONE 'Asia/Jakarta', 'YYYYMM')");
  // Ranked by order number, every sale has the same rank on the invoices, the
  // payments and the movements, and each counter runs 1..N without a gap.
  EXPECT_EQ(Text(R"(
      SELECT string_agg(right(so.so_number, 6) || '/' || right(i.invoice_number, 6) || '/' ||
                        right(p.payment_number, 6), ',' ORDER BY so.so_number)
      FROM sales_orders so JOIN invoices i ON i.sales_order_id = so.id
      JOIN payments p ON p.payable_id = i.id)"),
            "000001/000001/000001,000002/000002/000002,000003/000003/000003,"
            "000004/000004/000004,000005/000005/000005,000006/000006/000006,"
            "000007/000007/000007,000008/000008/000008");
  // Each sale owns two movements in a row, so the movement at place n belongs to sale (n + 1) / 2
  // in whole numbers: places 5 and 6 both give 3. If two sales had mixed their movement numbers,
  // some row would not fit its sale's rank.
  EXPECT_EQ(Text("SELECT bool_and(ordered) FROM (SELECT (dense_rank() OVER (ORDER BY "
                 "so.so_number)) = (row_number() OVER (ORDER BY m.movement_number) + 1) / 2 "
                 "AS ordered FROM stock_movements m JOIN sales_orders so ON so.id = "
                 "m.reference_id) x"),
            "t");
  // Eight sales of two lines make 16 movements, and the highest number is 0016. Count and maximum
  // agree, so no number was skipped.
  EXPECT_EQ(Text("SELECT count(*) || '/' || max(right(movement_number, 4)) FROM stock_movements"),
            std::to_string(2 * kN) + "/" + (2 * kN < 10 ? "000" : "00") + std::to_string(2 * kN));

  // The next payment number is taken by hand: the sale's writes fail at its
  // last row, and the sale is not there at all.
  const std::string stock = Text("SELECT string_agg(quantity::text, ',' ORDER BY id) FROM stocks");
  // Copies an existing payment under the number the ninth sale will draw. The counter does not
  // know of it, so the sale draws 000009 and its insert collides.
  pool_->Exec("INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, "
              "amount, payment_method) SELECT 'PAY-" + month + "-000009', payable_type, "
              "payable_id, payment_date, 1, 'cash' FROM payments ORDER BY id LIMIT 1");
  POSAnswer a = Checkout(sale);
  EXPECT_NE(a.status, 201) << a.body;
  // The order, the movements and the invoice had no fault of their own; they are missing because
  // they share the transaction of the payment that failed.
  EXPECT_EQ(Id("SELECT count(*) FROM sales_orders"), kN);
  EXPECT_EQ(Id("SELECT count(*) FROM stock_movements"), 2 * kN);
  EXPECT_EQ(Id("SELECT count(*) FROM invoices"), kN);
  EXPECT_EQ(Text("SELECT string_agg(quantity::text, ',' ORDER BY id) FROM stocks"), stock);
  // With the number free again, the next sale shows whether the failed one used up any: it must
  // get 000009 itself on the order and the invoice.
  pool_->Exec("DELETE FROM payments WHERE payment_number = 'PAY-" + month + "-000009'");
  a = Checkout(sale);
  ASSERT_EQ(a.status, 201) << a.body;
  EXPECT_EQ(std::string(a.Data().at("sales_order").at("so_number").as_string()),
            "TRX-" + month + "-000009");
  EXPECT_EQ(std::string(a.Data().at("invoice").at("invoice_number").as_string()),
            "INV-" + month + "-000009");
}

// With distribution installed the sale writes its delivery order in its own
// commit: numbered gap-free in commit order with the sale's other numbers,
// and the hook is told it has none to make. A delivery order that fails
// leaves the sale standing without it and without its number drawn, for the
// hook to try after, as before.
TEST_F(POSWiring, ASaleWritesItsDeliveryOrderInItsOwnCommit) {
  // A second number source over the same pool. The counters live in the database, so distribution
  // and the till still draw from the same rows.
  auto kv = std::make_shared<const KVSeq>(pool_);
  auto orders = std::make_shared<sales::Repository>(pool_);
  // Distribution takes its finance views from a finance service, so that is built first, with a
  // temporary directory as its file storage.
  const BuiltDistribution distribution = BuildDistribution(
      pool_, kv, timeutil::JakartaClock(), orders, {},
      BuildLHPPViews(pool_, kv,
                     BuildFinance(pool_, kv, timeutil::JakartaClock(), orders,
                                  storage::Local::New(::testing::TempDir()))
                         .service,
                     nullptr)
          .service);
  pos_->WithSaleDelivery(SaleDeliveryOverDistribution(distribution.service));
  // Guarded by mu_ while the concurrent checkouts run, as each calls the hook from its own thread.
  std::vector<bool> told;
  service_->WithOnConfirm([&](const sales::Context& ctx, int64_t) {
    std::lock_guard<std::mutex> lock(mu_);
    told.push_back(ctx.delivery_order_written);
  });
  constexpr int kN = 6;
  // Worth 1.5 x 20000 + 2 x 10000 = 50000, with 3.5 pieces in all; product 2 is sent first so that
  // the order of the delivery lines can be seen.
  const std::string sale =
      R"({"payment_method":"cash","shift_id":1,"items":[{"product_id":2,"quantity":"1.5"},)"
      R"({"product_id":1,"quantity":2}]})";
  CheckoutsAtOnce(sale, kN);
  // Six sales, six calls of the hook, each told that the delivery order is written.
  EXPECT_EQ(told, std::vector<bool>(kN, true));
  const std::string month = Text("SELECT to_char(now() AT TIME ZONE 'Asia/Jakarta', 'YYYYMM')");
  // The join drops a sale without a delivery order, so a missing one would show as a gap in the
  // list.
  const std::string by_order = R"(
      SELECT string_agg(right(so.so_number, 6) || '/' || right(d.do_number, 6), ',' ORDER BY
                        so.so_number)
      FROM sales_orders so JOIN delivery_orders d ON d.sales_order_id = so.id)";
  // Equal ranks on both counters: the sale that got order number n also got delivery number n.
  EXPECT_EQ(Text(by_order),
            "000001/000001,000002/000002,000003/000003,000004/000004,000005/000005,"
            "000006/000006");
  // As the hook's step writes it: the order's customer and warehouse, the
  // cashier, a draft of normal priority, lines in product order.
  EXPECT_EQ(Text("SELECT string_agg(DISTINCT (d.customer_id = so.customer_id AND d.warehouse_id "
                 "= 1 AND d.created_by = 1 AND d.status = 'draft' AND d.priority = 'normal' AND "
                 "d.requested_quantity = 3.5 AND d.remaining_quantity = 3.5 AND d.do_date = "
                 "so.order_date AND d.do_number LIKE 'DO-" + month + "-%')::text, ',') FROM "
                 "delivery_orders d JOIN sales_orders so ON so.id = d.sales_order_id"),
            "true");
  // DISTINCT over all the orders leaves a single text when they are alike. The lines come as
  // product 1 and then 2, though the sale sent them the other way round.
  EXPECT_EQ(Text("SELECT string_agg(DISTINCT lines, ',') FROM (SELECT string_agg(product_id || "
                 "':' || requested_quantity || ':' || remaining_quantity, ' ' ORDER BY id) AS "
                 "lines FROM delivery_order_items GROUP BY delivery_order_id) x"),
            "1:2.00:2.00 2:1.50:1.50");

  // The next number taken by hand: the sale stands without its delivery order.
  pool_->Exec("INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, "
              "warehouse_id, do_date) SELECT 'DO-" + month + "-000007', sales_order_id, "
              "customer_id, warehouse_id, do_date FROM delivery_orders ORDER BY id LIMIT 1");
  // This sale draws delivery number 000007, which is taken, so that insert fails while the rest of
  // the sale must still be committed.
  POSAnswer a = Checkout(sale);
  ASSERT_EQ(a.status, 201) << a.body;
  const int64_t kept = a.Data().at("sales_order").at("id").as_int64();
  EXPECT_EQ(Id("SELECT count(*) FROM delivery_orders WHERE sales_order_id = " +
               std::to_string(kept)),
            0);
  // The payment is whole as well: the failed step is undone alone and takes nothing of the sale
  // with it.
  EXPECT_EQ(Text("SELECT status || '/' || paid_amount FROM sales_orders WHERE id = " +
                 std::to_string(kept)),
            "invoiced/50000.00");
  EXPECT_EQ(Id("SELECT count(*) FROM invoices WHERE sales_order_id = " + std::to_string(kept)), 1);
  EXPECT_FALSE(told.back());
  pool_->Exec("DELETE FROM delivery_orders WHERE do_number = 'DO-" + month + "-000007'");
  a = Checkout(sale);
  ASSERT_EQ(a.status, 201) << a.body;
  EXPECT_TRUE(told.back());
  // The same number the failed attempt reached for, so that attempt left the counter as it found
  // it.
  EXPECT_EQ(Text("SELECT do_number FROM delivery_orders WHERE sales_order_id = " +
                 std::to_string(a.Data().at("sales_order").at("id").as_int64())),
            "DO-" + month + "-000007");

  // A delivery order made meanwhile in another session holds the month's
  // counter row from its draw: the sale's commit waits for it, then takes
  // the next number, with no gap between them.
  auto held = pool_->Begin();
  // Draws 000008 by hand. The row stays locked until this transaction commits, which is what the
  // sale below has to wait for.
  held->Exec("UPDATE document_number_sequences SET counter = counter + 1 WHERE prefix = 'do' "
             "AND doc_date = date_trunc('month', now() AT TIME ZONE 'Asia/Jakarta')::date");
  std::atomic<bool> done{false};
  POSAnswer late;
  std::thread till([&] {
    late = Checkout(sale);
    done = true;
  });
  // Long enough for the sale to reach the locked counter; it must not be finished while the lock
  // is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // An EXPECT and not an ASSERT: an ASSERT would leave the test with the thread still joinable,
  // which ends the whole process.
  EXPECT_FALSE(done.load());
  held->Exec("INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, "
             "warehouse_id, do_date) SELECT 'DO-" + month + "-000008', sales_order_id, "
             "customer_id, warehouse_id, do_date FROM delivery_orders ORDER BY id LIMIT 1");
  held->Commit();
  // `late` is written by the other thread and may be read from here on.
  till.join();
  ASSERT_EQ(late.status, 201) << late.body;
  EXPECT_TRUE(told.back());
  // The counter went from 7 to 8 in the held transaction, and the sale continues from its
  // committed value.
  EXPECT_EQ(Text("SELECT do_number FROM delivery_orders WHERE sales_order_id = " +
                 std::to_string(late.Data().at("sales_order").at("id").as_int64())),
            "DO-" + month + "-000009");
}

// Checkouts past the gate wait for a place without touching the database; one
// whose request deadline passes first is answered 503 with nothing written
// and no number drawn, and the next one goes through once a place is free.
TEST_F(POSWiring, CheckoutsBeyondTheGateWaitUntilTheirDeadline) {
  auto gate = std::make_shared<fiber::Gate>(1);
  pos_->WithCheckoutGate(gate);
  // The test itself takes the one place, so every checkout has to wait until it leaves.
  ASSERT_TRUE(gate->TryEnter());
  const std::string sale =
      R"({"payment_method":"cash","shift_id":1,"items":[{"product_id":1,"quantity":1}]})";
  const std::string before = Footprint();

  POSAnswer late;
  // The checkout runs in a fiber because Spawn is what gives it a deadline, 200 ms from now. run()
  // returns once the fiber is done, and the place is still taken then, so the deadline alone ends
  // the wait.
  boost::asio::io_context loop(1);
  fiber::Spawn(loop.get_executor(), [&] { late = Checkout(sale); },
               fiber::Clock::now() + std::chrono::milliseconds(200));
  loop.run();
  EXPECT_EQ(late.status, 503) << late.body;
  // The counters are part of the footprint, so this also shows that no number was drawn.
  EXPECT_EQ(Footprint(), before);

  POSAnswer waited;
  // Started on a plain thread without a deadline from Spawn, so this one waits until the place is
  // given back.
  std::thread till([&] { waited = Checkout(sale); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // After 200 ms of waiting the database is still untouched: the gate comes before the first
  // write.
  EXPECT_EQ(Footprint(), before);
  gate->Leave();
  till.join();
  ASSERT_EQ(waited.status, 201) << waited.body;
  // One order in all: the checkout that ran out of time was not carried out later.
  EXPECT_EQ(Id("SELECT count(*) FROM sales_orders"), 1);
  // The place is given back after the sale.
  EXPECT_TRUE(gate->TryEnter());
}

// Three races on the same rows: one voucher, the stock of two products, and one order to void.
// Each has a fixed outcome, whichever thread comes first.
TEST_F(POSWiring, ConcurrentCheckoutsAndVoids) {
  // One code in two checkouts at once: exactly one sale gets the discount.
  Voucher("ONCE", "1000");
  {
    std::barrier start(2);
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        POSAnswer a = Checkout(std::string("{") + kLines +
                            R"(,"payment_method":"cash","shift_id":1,"voucher_code":"ONCE"})");
        if (a.status == 201) ++ok;
        // Counts the exact text, so a loser that failed for another reason, such as a deadlock,
        // would leave this at 0.
        if (a.message == "voucher is not usable: ONCE is used") ++refused;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(refused.load(), 1);
    // Looks at the stored discount too and not just the answers: one order carries the 1000.
    EXPECT_EQ(Id("SELECT count(*) FROM sales_orders WHERE discount_amount = 1000"), 1);
  }

  // Overlapping products in both orders with negative stock off: no
  // oversell, no deadlock.
  Build(kPOSKey, false);
  // Resets the stock after the sale above took a piece: five of each product against eight buyers
  // of one each, so five sales fit and three do not.
  pool_->Exec("UPDATE stocks SET quantity = 5 WHERE warehouse_id = 1");
  constexpr int kN = 8;
  std::barrier start(kN);
  std::atomic<int> ok{0}, short_stock{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kN; ++i) {
    // i is captured by value, since the loop goes on changing it while the thread runs; the rest
    // is shared by reference and outlives the join.
    threads.emplace_back([&, i] {
      // Odd and even threads name the two products in opposite order. Taking the row locks in the
      // order sent would let two sales each hold the row the other needs.
      const std::string lines = i % 2 ? R"([{"product_id":2,"quantity":1},{"product_id":1,"quantity":1}])"
                                      : R"([{"product_id":1,"quantity":1},{"product_id":2,"quantity":1}])";
      start.arrive_and_wait();
      POSAnswer a = Checkout(R"({"payment_method":"cash","shift_id":1,"items":)" + lines + "}");
      if (a.status == 201) {
        ++ok;
      } else if (a.message == "stock insufficient") {
        ++short_stock;
      } else {
        // Anything else, a deadlock above all, fails the test with its body instead of being
        // counted as short stock.
        ADD_FAILURE() << a.body;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 5);
  EXPECT_EQ(short_stock.load(), kN - 5);
  // Both are at exactly zero: nothing was oversold, and a refused sale kept no piece of either
  // product.
  EXPECT_EQ(Text("SELECT string_agg(quantity::float8::text, ',' ORDER BY product_id) FROM stocks "
                 "WHERE warehouse_id = 1 AND product_id IN (1, 2)"),
            "0,0");

  // Two voids of one sale: one voids, the other is refused.
  const std::string id = std::to_string(Id("SELECT min(id) FROM sales_orders"));
  // Lets both voids start together, so that they meet on the order instead of one finding it
  // already cancelled.
  std::barrier go(2);
  std::atomic<int> voided{0}, refused{0};
  std::vector<std::thread> voids;
  for (int i = 0; i < 2; ++i) {
    voids.emplace_back([&] {
      go.arrive_and_wait();
      POSAnswer a = Call(&sales::pos::Handler::VoidPOS, Admin(), R"({"reason":"x"})", id);
      if (a.status == 200) ++voided;
      // The loser must get 409; any other status would leave both counts short of the expected one
      // and one.
      if (a.status == 409) ++refused;
    });
  }
  for (auto& t : voids) t.join();
  EXPECT_EQ(voided.load(), 1);
  EXPECT_EQ(refused.load(), 1);
}

}  // namespace
}  // namespace app
