// The /lhpp routes as the server wires them (real bearer authentication, the
// idempotency guard, real dispatches, finance's invoice payment and the
// warehouse deposits): the sheet views, their deposit states and the
// payments on a sheet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/server/app.hpp"
#include "cmd/server/router_test_config.hpp"
#include "cmd/server/router_test_users.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using routecall::Answer;

// Each test runs against its own fresh database and a whole router built over it. The helpers
// insert by SQL the rows a scenario starts from, and send through the router the requests under
// test, so a test can compare the answer with the stored rows. The counters at the end keep
// generated numbers distinct within one test, since each test gets a new fixture object.
class Sheets : public ::testing::Test {
 protected:
  // The skips come before anything is opened, so without a database or Redis the members keep
  // their empty defaults. After that the order matters: users and drivers need the pool, and the
  // router takes the pool, the Redis client and the configuration together.
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("lhpp_routes")));
    redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    // The helpers below refer to warehouse 1, customer 1 and fleet 1 and 2 by number. Customer 1
    // is updated, not inserted, so the fresh database must already hold it; its address is what
    // the sheet items are expected to show.
    pool_->ExecScript(R"sql(
      INSERT INTO warehouses (code, name, is_active) VALUES ('W1', 'Gudang', true);
      UPDATE customers SET address = 'Jl. Mawar 1' WHERE id = 1;
      INSERT INTO fleet (plate_number, vehicle_name) VALUES ('B 1000 AA', 'Truk');
      INSERT INTO fleet (plate_number, vehicle_name) VALUES ('B 2000 BB', 'Pickup');
    )sql");
    // The process id and the fixture's address together keep test processes running side by side
    // out of each other's directory.
    dir_ = fs::temp_directory_path() / ("lhpp-test-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<uintptr_t>(this)));
    cfg_ = app::RouterTestConfig(dir_.string());
    // The key counter starts again in each test, so the prefix is what keeps one test's
    // idempotency keys apart from another's.
    key_prefix_ = testdb::UniquePrefix();
    tokens_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                              timeutil::BusinessClock(nullptr),
                                              std::chrono::hours(1));
    admin_ = User("admin@lhpp.test", "admin");
    nobody_ = User("nobody@lhpp.test", "lhpp_test_nothing");
    driver_a_ = Driver("Andi");
    driver_b_ = Driver("Bayu");
    router_ = BuildRouter(Resources{pool_, redis_, cfg_,
                                    std::make_shared<logger::Logger>(
                                        logger::Level::Info, std::make_shared<logger::MemorySink>())});
  }
  void TearDown() override {
    // After a skipped SetUp the path is still empty and there is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  int64_t User(const std::string& email, const std::string& role) {
    return TestUser(*pool_, email, role);
  }
  int64_t Driver(const std::string& name) { return TestDriver(*pool_, name); }

  // Sends one request through the router in this process. User 0 sends no Authorization header,
  // which is how a test gets a 401. Each request other than a GET carries a new idempotency key,
  // so posting the same body twice is two operations and not a replay of the first answer.
  Answer Call(const std::string& method, const std::string& path, int64_t user,
              const std::string& body = {}) {
    httpserver::Request req = routecall::NewRequest(method, "/api/v1" + path, body);
    req.remote_ip = "127.0.0.9";
    if (user != 0) req.headers.Set("Authorization", bearers_(user));
    if (method != "GET") req.headers.Set("Idempotency-Key", key_prefix_ + std::to_string(++keys_));
    return routecall::Run(*router_, req);
  }
  Answer Get(const std::string& path) { return Call("GET", path, admin_); }
  // User 0 stands for the admin here, unlike in Call, so this helper cannot send an anonymous
  // payment.
  Answer Pay(int64_t sheet, const std::string& body, int64_t user = 0) {
    return Call("POST", "/lhpp/" + std::to_string(sheet) + "/payments", user ? user : admin_,
                body);
  }

  // Takes the first column of the first row, so it serves both for counts and for an INSERT with
  // RETURNING.
  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  std::string Text(const std::string& sql) { return pool_->QueryRow(sql).String(0); }

  // The ids behind one delivery order. The sheet is the one that the dispatch filed it on;
  // OneSheet moves rows in the database but does not update this field, so after it the field of a
  // moved order names a voided sheet.
  struct Order {
    int64_t so = 0;
    int64_t id = 0;
    int64_t sheet = 0;
    int64_t shipment = 0;
    std::string number;
  };
  // A delivery order dispatched through the route, which files it into a
  // sheet of its own.
  Order Dispatched(int64_t driver, const std::string& do_date = "2026-03-31", int64_t fleet = 1) {
    // The sales order, delivery order and shipment are inserted directly in the states that a
    // dispatch starts from; the dispatch itself goes through the route, so the sheet and its
    // "created" history row come from the server's own code.
    const int n = ++orders_;
    Order o;
    o.number = "DO-" + std::to_string(n);
    o.so = Id("INSERT INTO sales_orders (so_number, customer_id, warehouse_id, order_date, "
              "status, total_amount) VALUES ('SO-" + std::to_string(n) +
              "', 1, 1, '2026-03-01', 'confirmed', 1000) RETURNING id");
    o.id = pool_
               ->QueryRow("INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, "
                          "warehouse_id, do_date, status) VALUES ($1, $2, 1, 1, $3::date, "
                          "'ready') RETURNING id",
                          o.number, o.so, do_date)
               .Int64(0);
    const int64_t shipment = o.shipment =
        pool_
            ->QueryRow("INSERT INTO shipments (shipment_number, delivery_order_id, status, "
                       "ship_date) VALUES ($1, $2, 'pending', '2026-04-02') RETURNING id",
                       "SHP-" + std::to_string(n), o.id)
            .Int64(0);
    const Answer a = Call("POST", "/delivery-orders/" + std::to_string(o.id) + "/dispatch",
                          admin_,
                          R"({"shipment_id":)" + std::to_string(shipment) + R"(,"fleet_id":)" +
                              std::to_string(fleet) + R"(,"driver_id":)" +
                              std::to_string(driver) + "}");
    // A fatal ASSERT cannot be used in a function that returns a value, so a refused dispatch is
    // recorded here and the lookup below still runs.
    EXPECT_LT(a.status, 300) << a.raw;
    // The sheet is found through the membership row that the dispatch wrote, as the answer to the
    // dispatch is not read for it.
    o.sheet = pool_->QueryRow("SELECT group_id FROM lhpp_group_items WHERE delivery_order_id = $1",
                              o.id)
                  .Int64(0);
    return o;
  }
  // Files the orders' delivery orders on the first one's sheet and voids the others.
  int64_t OneSheet(const std::vector<Order>& orders) {
    // Starts at 1 because the first order is already on the target sheet, whose number, date and
    // driver remain. With a single order the loop does nothing. This is plain SQL and not the
    // merge route, so it adds no history rows and does not check that the drivers agree.
    for (size_t i = 1; i < orders.size(); ++i) {
      pool_->Exec("UPDATE lhpp_group_items SET group_id = $1 WHERE delivery_order_id = $2",
                  orders[0].sheet, orders[i].id);
      pool_->Exec("UPDATE lhpp_groups SET status = 'voided', voided_at = now() WHERE id = $1", orders[i].sheet);
    }
    return orders[0].sheet;
  }
  // Bills the order through its sales order. The remaining amount is total less paid whatever the
  // status: 100.00 with 40.00 paid stores 60.00, and a cancelled invoice of 80.00 still stores
  // 80.00 as remaining. A view or a payment that relied on that column alone would therefore count
  // cancelled invoices, which the tests below rule out.
  int64_t Invoice(const Order& o, const std::string& total, const std::string& paid = "0",
                  const std::string& status = "unpaid") {
    return pool_
        ->QueryRow("INSERT INTO invoices (invoice_number, sales_order_id, customer_id, "
                   "invoice_date, due_date, status, subtotal, total_amount, paid_amount, "
                   "remaining_amount) VALUES ($1, $2, 1, '2026-03-31', '2026-04-30', $3, "
                   "$4::numeric, $4::numeric, $5::numeric, $4::numeric - $5::numeric) "
                   "RETURNING id",
                   "INV-" + std::to_string(o.id), o.so, status, total, paid)
        .Int64(0);
  }
  // A sheet without members and without history, inserted directly since a dispatch always files
  // its delivery order on the sheet. The edits treat such a sheet differently from one with
  // members.
  int64_t EmptySheet(int64_t driver) {
    return pool_
        ->QueryRow("INSERT INTO lhpp_groups (lhpp_number, driver_id, lhpp_date) VALUES ($1, $2, "
                   "'2026-03-31') RETURNING id",
                   "LHPP-T-" + std::to_string(++empties_), driver)
        .Int64(0);
  }
  // Everything an edit writes.
  std::string Footprint() {
    // Joins three parts with slashes: the sheets as id:status:driver, the memberships as
    // order@sheet, and the number of history rows. Two equal texts around a refused edit show that
    // it wrote none of these. An aggregate over no rows is NULL and would make the whole text
    // NULL, so at least one sheet and one membership must exist.
    return Text(
        "SELECT (SELECT string_agg(id || ':' || status || ':' || driver_id, ',' ORDER BY id) "
        "FROM lhpp_groups) || '/' || (SELECT string_agg(delivery_order_id || '@' || group_id, "
        "',' ORDER BY id) FROM lhpp_group_items) || '/' || (SELECT count(*) FROM "
        "lhpp_group_history)");
  }
  json::object Sheet(int64_t id) {
    const Answer a = Get("/lhpp/" + std::to_string(id));
    EXPECT_EQ(a.status, 200) << a.raw;
    return a.Data().as_object();
  }

  // ---- billing visits ----
  int64_t Employee(int64_t id, const std::string& name, int64_t user = 0) {
    return pool_
        ->QueryRow("INSERT INTO employees (id, employee_number, name, user_id) "
                   "VALUES ($1, $2, $3, NULLIF($4, 0)) RETURNING id",
                   id, "EMP-T-" + std::to_string(id), name, user)
        .Int64(0);
  }
  // The name doubles as the code, so it must be unique within a test; "Toko B" gets the address
  // "Jl. Toko B".
  int64_t Customer(const std::string& name) {
    return pool_
        ->QueryRow("INSERT INTO customers (code, name, address) VALUES ($1, $1, $2) RETURNING id",
                   name, "Jl. " + name)
        .Int64(0);
  }
  // Null sales, customer or date as 0 or "".
  int64_t Visit(int64_t sales, int64_t customer, const std::string& date,
                const std::string& type = "billing", const std::string& status = "planned") {
    return pool_
        ->QueryRow("INSERT INTO sales_visits (sales_id, customer_id, visit_date, visit_type, "
                   "status, purpose) VALUES (NULLIF($1, 0), NULLIF($2, 0), "
                   "NULLIF($3, '')::date, $4, $5, 'tagih') RETURNING id",
                   sales, customer, date, type, status)
        .Int64(0);
  }
  // Unlike Invoice, this one has no sales order, so it can reach a billing sheet only through its
  // customer. The remaining amount is again total less paid, whatever the status.
  int64_t CustomerInvoice(int64_t customer, const std::string& total,
                          const std::string& paid = "0", const std::string& status = "unpaid") {
    return pool_
        ->QueryRow("INSERT INTO invoices (invoice_number, customer_id, invoice_date, due_date, "
                   "status, subtotal, total_amount, paid_amount, remaining_amount) "
                   "VALUES ($1, $2, '2024-05-01', '2024-06-01', $3, $4::numeric, $4::numeric, "
                   "$5::numeric, $4::numeric - $5::numeric) RETURNING id",
                   "INV-C" + std::to_string(++invoices_), customer, status, total, paid)
        .Int64(0);
  }
  // The sheet is text so that a test can pass an id of either form. The amount goes out as a JSON
  // string, and extra is raw JSON that has to begin with a comma, because it is placed straight
  // after the amount.
  Answer PaySales(const std::string& sheet, int64_t invoice, const std::string& amount,
                  const std::string& extra = "") {
    return Call("POST", "/lhpp/sales/" + sheet + "/payments", admin_,
                R"({"invoice_id":)" + std::to_string(invoice) + R"(,"amount":")" + amount +
                    "\"" + extra + "}");
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<redis::Client> redis_;
  config::Config cfg_;
  fs::path dir_;
  std::shared_ptr<const httpserver::Router> router_;
  std::shared_ptr<auth::Service> tokens_;
  // The callback reads tokens_ when a token is asked for, not when the fixture is constructed, so
  // it may be initialised here although SetUp assigns the service later.
  routecall::Bearers bearers_{[this](int64_t id) { return tokens_->CreateAccessToken(id).token; }};
  std::string key_prefix_;
  // Atomic because the parallel tests send requests from several threads; the plain counters below
  // are advanced on the test's own thread.
  std::atomic<int> keys_{0};
  int orders_ = 0;
  int empties_ = 0;
  int invoices_ = 0;
  int64_t admin_ = 0, nobody_ = 0, driver_a_ = 0, driver_b_ = 0;
};

// Throws when the value is not a string, so a null or a number where text is expected ends the
// test instead of comparing as empty.
std::string S(const json::value& v) { return std::string(v.as_string()); }

// The status and totals of a sheet are folded from its invoices. The table covers cancelled,
// missing, settled and partly paid invoices; the second half checks where the date range and the
// vehicle come from.
TEST_F(Sheets, ViewsFoldAmountsStatusesAndRanges) {
  struct Fixture {
    const char* name;
    std::vector<std::vector<std::string>> invoices;  // per DO: {} none, {total, paid, status}
    const char* status;
    const char* tagihan;
    const char* sisa;
  };
  // In the last row 100 and 60 are billed and 40 is paid, so the total is 160, the outstanding
  // amount 120 and the status "sebagian". Cancelled invoices add to neither total: a sheet with
  // nothing else is "dibatalkan", but one unbilled order beside them makes it "belum_ditagih".
  // Amounts are answered without trailing zeros, so 100.00 reads "100".
  const std::vector<Fixture> fixtures = {
      {"only cancelled", {{"100.00", "0", "cancelled"}, {"50.00", "0", "cancelled"}},
       "dibatalkan", "0", "0"},
      {"cancelled beside unbilled", {{"100.00", "0", "cancelled"}, {}}, "belum_ditagih", "0",
       "0"},
      {"billed and settled", {{"100.00", "100.00", "paid"}}, "lunas", "100", "0"},
      {"nothing billed yet", {{}, {}}, "belum_ditagih", "0", "0"},
      {"part paid", {{"100.00", "40.00", "partial"}, {"60.00", "0", "unpaid"}}, "sebagian",
       "160", "120"},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    std::vector<Order> orders;
    for (const auto& inv : f.invoices) {
      // An empty entry still dispatches an order, so the sheet has as many members as the fixture
      // has entries, billed or not.
      orders.push_back(Dispatched(driver_a_));
      if (!inv.empty()) Invoice(orders.back(), inv[0], inv[1], inv[2]);
    }
    const json::object g = Sheet(OneSheet(orders));
    EXPECT_EQ(S(g.at("status")), f.status);
    EXPECT_EQ(S(g.at("total_tagihan")), f.tagihan);
    EXPECT_EQ(S(g.at("total_sisa")), f.sisa);
    EXPECT_EQ(g.at("do_count").as_int64(), static_cast<int64_t>(orders.size()));
    EXPECT_EQ(g.at("items").as_array().size(), orders.size());
  }

  // The range and the vehicle of the earliest delivery order, the lowest id
  // among equal dates.
  const Order late = Dispatched(driver_b_, "2026-04-05", 1);
  // The two early orders share a date but not a vehicle. This one is inserted first and has the
  // lower id, so its fleet 2, the Pickup, must win over fleet 1. The late order leads the list
  // passed to OneSheet, so taking the vehicle from the sheet's original member would give the
  // wrong answer.
  const Order early = Dispatched(driver_b_, "2026-03-20", 2);
  const Order early_too = Dispatched(driver_b_, "2026-03-20", 1);
  const json::object g = Sheet(OneSheet({late, early, early_too}));
  EXPECT_EQ(S(g.at("date_from")), "2026-03-20");
  EXPECT_EQ(S(g.at("date_to")), "2026-04-05");
  EXPECT_EQ(S(g.at("fleet_name")), "Pickup");
  EXPECT_EQ(S(g.at("plate_number")), "B 2000 BB");
  EXPECT_EQ(S(g.at("driver_name")), "Bayu");
  const json::array& items = g.at("items").as_array();
  // The items follow the same order as the vehicle choice, so the first one is the early order
  // with the lower id.
  EXPECT_EQ(items[0].at("do_id").as_int64(), early.id);
  EXPECT_EQ(S(items[0].at("shipping_address")), "Jl. Mawar 1");
}

// Three sheets belong in the list and two do not: one that is voided and emptied, and one whose
// only dispatch is cancelled. Both of those can still be read by id.
TEST_F(Sheets, ListFiltersPagesAndLeavesVoidedSheetsToTheRead) {
  const Order a = Dispatched(driver_a_, "2026-03-30");
  const Order b = Dispatched(driver_b_, "2026-03-31");
  const Order c = Dispatched(driver_a_, "2026-03-31");
  Invoice(b, "100.00", "100.00", "paid");
  const Order gone = Dispatched(driver_a_, "2026-04-01");
  // The membership is deleted along with the status change, which is the state that the void route
  // leaves behind.
  pool_->Exec("UPDATE lhpp_groups SET status = 'voided', voided_at = now() WHERE id = $1", gone.sheet);
  pool_->Exec("DELETE FROM lhpp_group_items WHERE group_id = $1", gone.sheet);
  const Order undispatched = Dispatched(driver_a_, "2026-04-02");
  // Here the sheet stays active and keeps its membership row; it is the cancelled dispatch that
  // takes the order out of the views.
  pool_->Exec("UPDATE dispatches SET status = 'cancelled' WHERE delivery_order_id = $1",
              undispatched.id);

  // Returns the ids in the order answered, so that sorting is compared as well, and checks on the
  // way that list rows carry no items.
  const auto ids = [&](const std::string& query) {
    const Answer r = Get("/lhpp" + query);
    EXPECT_EQ(r.status, 200) << r.raw;
    std::vector<int64_t> out;
    if (r.Data().is_array()) {
      for (const auto& row : r.Data().as_array()) {
        out.push_back(row.at("id").as_int64());
        EXPECT_FALSE(row.as_object().contains("items"));
      }
    }
    return out;
  };
  // By date, then id, descending.
  EXPECT_EQ(ids(""), (std::vector<int64_t>{c.sheet, b.sheet, a.sheet}));
  // Zero, 101 and text all fall back to the default of 15 instead of being refused or clamped to
  // the nearest limit.
  for (const char* q : {"?per_page=0", "?per_page=101", "?per_page=x"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(Get(std::string("/lhpp") + q).body.at("meta").at("pagination").at("per_page"), 15);
  }
  // Page 0 is read as page 1.
  EXPECT_EQ(ids("?page=0&per_page=2"), ids("?page=1&per_page=2"));
  // A page past the end is empty, yet the total still counts the three matching sheets.
  const Answer past = Get("/lhpp?page=9&per_page=2");
  EXPECT_TRUE(past.Data().as_array().empty());
  EXPECT_EQ(past.body.at("meta").at("pagination").at("total"), 3);
  // The status filter works on the computed status, and it is case-sensitive: "LUNAS" matches
  // nothing.
  EXPECT_EQ(ids("?status=lunas"), std::vector<int64_t>{b.sheet});
  EXPECT_TRUE(ids("?status=LUNAS").empty());
  // Decoded, the search is "  bAYu "; the spaces around it are dropped and case is ignored, so it
  // finds the sheet of driver Bayu.
  EXPECT_EQ(ids("?search=%20%20bAYu%20"), std::vector<int64_t>{b.sheet});
  const std::string number = Text("SELECT lhpp_number FROM lhpp_groups WHERE id = " +
                                  std::to_string(a.sheet));
  // The last six characters of the number are enough, so the search matches inside the number and
  // not just from its start.
  EXPECT_EQ(ids("?search=" + number.substr(number.size() - 6)), std::vector<int64_t>{a.sheet});

  // With no delivery order left to show, both sheets read as unbilled with zero totals, and the
  // items key is absent rather than an empty array.
  for (const Order& o : {gone, undispatched}) {
    const json::object g = Sheet(o.sheet);
    EXPECT_EQ(S(g.at("status")), "belum_ditagih");
    EXPECT_EQ(S(g.at("total_tagihan")), "0");
    EXPECT_EQ(g.at("do_count").as_int64(), 0);
    EXPECT_FALSE(g.contains("items"));
  }
  // The stored state is answered as group_status, apart from the computed payment status, which
  // says nothing about voiding.
  EXPECT_EQ(S(Sheet(gone.sheet).at("group_status")), "voided");
  const Answer missing = Get("/lhpp/999999");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.message, "LHPP tidak ditemukan");
  // An id that is not a number is answered as an unknown sheet, not as a bad request.
  EXPECT_EQ(Get("/lhpp/abc").status, 404);
}

// One sheet holds a billed order, an unbilled one and one with a cancelled invoice, so each
// refusal about an order or its invoice can be reached on the same sheet. After the refusals the
// billed order is paid exactly, and the stored payment shows the defaults that were filled in.
TEST_F(Sheets, PaymentsGoThroughFinanceInTheirOrder) {
  const Order o = Dispatched(driver_a_);
  const Order unbilled = Dispatched(driver_a_);
  const Order cancelled = Dispatched(driver_a_);
  const int64_t sheet = OneSheet({o, unbilled, cancelled});
  const int64_t inv = Invoice(o, "100.00");
  // Its row still says 80.00 remaining, but a payment of 1 must be refused as above the
  // outstanding amount.
  Invoice(cancelled, "80.00", "0", "cancelled");
  const std::string number =
      Text("SELECT lhpp_number FROM lhpp_groups WHERE id = " + std::to_string(sheet));
  const auto body = [](int64_t do_id, const std::string& amount, const std::string& extra = "") {
    return R"({"do_id":)" + std::to_string(do_id) + R"(,"amount":")" + amount + "\"" + extra +
           "}";
  };
  struct Refusal {
    const char* name;
    std::string body;
    int status;
    std::string message;
  };
  // Messages are compared exactly because they are what the client shows. The amount limit is
  // inclusive: 100.01 against 100.00 is refused here, while 100.00 is accepted below. The method
  // must match in lower case, so "Cash" is not accepted as cash.
  const std::vector<Refusal> refusals = {
      {"not on the sheet", body(999999, "10"), 422, "DO tidak ditemukan dalam LHPP ini"},
      {"no invoice", body(unbilled.id, "10"), 422, "invoice untuk DO ini belum terbit"},
      {"zero", body(o.id, "0"), 422, "nominal pembayaran tidak valid"},
      {"negative", body(o.id, "-5"), 422, "nominal pembayaran tidak valid"},
      {"a cent above", body(o.id, "100.01"), 422, "nominal melebihi sisa tagihan DO ini"},
      {"cancelled invoice", body(cancelled.id, "1"), 422, "nominal melebihi sisa tagihan DO ini"},
      {"method", body(o.id, "10", R"(,"payment_method":"Cash")"), 422,
       "payment_method must be cash, transfer, giro, cheque, qris or kartu"},
      {"broken body", R"({"do_id":x})", 400, "Request body is not valid JSON."},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const Answer a = Pay(sheet, r.body);
    EXPECT_EQ(a.status, r.status) << a.raw;
    EXPECT_EQ(a.message, r.message);
  }
  // Counted once after the loop: none of the refusals may have left a payment row behind.
  EXPECT_EQ(Id("SELECT count(*) FROM payments"), 0);
  EXPECT_EQ(Pay(sheet, body(o.id, "10"), nobody_).status, 403);

  // Exactly the outstanding amount, without method or notes.
  const Answer paid = Pay(sheet, body(o.id, "100.00", R"(,"notes":"")"));
  ASSERT_EQ(paid.status, 200) << paid.raw;
  // Item 0 is the billed order, the first dispatched of three with the same date. Paid in full, it
  // keeps its place on the sheet with nothing outstanding.
  EXPECT_EQ(S(paid.Data().at("items").at(0).at("sisa")), "0");
  EXPECT_EQ(S(paid.Data().at("items").at(0).at("deposit_status")), "belum_disetor");
  EXPECT_EQ(S(paid.Data().at("deposit_status")), "belum_disetor");
  // The request named no method and sent empty notes. The payment is stored as cash, with the
  // sheet's number as its reference, and the empty notes are replaced by a text that names the
  // sheet and the delivery order.
  const auto row = pool_->QueryRow(
      "SELECT payment_method, reference_number, notes FROM payments WHERE payable_id = $1", inv);
  EXPECT_EQ(row.String(0), "cash");
  EXPECT_EQ(row.String(1), number);
  EXPECT_EQ(row.String(2), "LHPP " + number + " \u2014 " + o.number);

  // A voided sheet has no items to pay.
  pool_->Exec("UPDATE lhpp_groups SET status = 'voided', voided_at = now() WHERE id = $1", sheet);
  pool_->Exec("DELETE FROM lhpp_group_items WHERE group_id = $1", sheet);
  // The invoice is also fully paid by now, so this message shows that membership is checked before
  // the outstanding amount.
  EXPECT_EQ(Pay(sheet, body(o.id, "1")).message, "DO tidak ditemukan dalam LHPP ini");
}

// A sheet's deposit state is that of its least advanced cash or giro payment, in the order
// "belum_disetor", "pending", "received". A later payment can therefore move a sheet back from
// "received".
TEST_F(Sheets, DepositStateIsTheWorstOfTheCashAndGiroPayments) {
  const Order o = Dispatched(driver_a_);
  const Order t = Dispatched(driver_a_);
  Invoice(o, "300.00");
  Invoice(t, "300.00");
  // Returns the newest payment id, which is the payment just made only because this test pays from
  // one thread.
  const auto pay = [&](const Order& x, const char* method) {
    const Answer a = Pay(x.sheet, R"({"do_id":)" + std::to_string(x.id) +
                                      R"(,"amount":"50","payment_method":")" + method + "\"}");
    EXPECT_EQ(a.status, 200) << a.raw;
    return Id("SELECT max(id) FROM payments");
  };
  const auto deposit = [&](int64_t payment) {
    const Answer a = Call("POST", "/warehouse-deposits", admin_,
                          R"({"warehouse_id":1,"payment_ids":[)" + std::to_string(payment) + "]}");
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.Data().at("id").as_int64();
  };
  // The key is left out when there is nothing to deposit; "-" stands for that, so a missing key
  // cannot be confused with an empty state.
  const auto state = [&](int64_t sheet) {
    const json::object g = Sheet(sheet);
    return g.contains("deposit_status") ? S(g.at("deposit_status")) : std::string("-");
  };
  // A transfer never passes through the warehouse, so it gives the sheet no deposit state at all.
  pay(t, "transfer");
  EXPECT_EQ(state(t.sheet), "-");

  const int64_t first = pay(o, "cash");
  EXPECT_EQ(state(o.sheet), "belum_disetor");
  const int64_t d1 = deposit(first);
  EXPECT_EQ(state(o.sheet), "pending");
  EXPECT_EQ(Call("POST", "/warehouse-deposits/" + std::to_string(d1) + "/receive", admin_).status,
            200);
  EXPECT_EQ(state(o.sheet), "received");
  // The first payment is already received, and this giro, still with the driver, pulls the whole
  // sheet back to "belum_disetor". Depositing it lifts the sheet to "pending", no further, until
  // that deposit is received too.
  const int64_t second = pay(o, "giro");
  EXPECT_EQ(state(o.sheet), "belum_disetor");
  deposit(second);
  EXPECT_EQ(state(o.sheet), "pending");
  // The list carries it too.
  const Answer list = Get("/lhpp");
  for (const auto& row : list.Data().as_array()) {
    if (row.at("id").as_int64() == o.sheet) {
      EXPECT_EQ(S(row.at("deposit_status")), "pending");
    }
  }
}

// A deposit state that cannot be worked out fails the read: a deposit that
// cannot be read is never shown "pending", nor a sheet shown without state.
TEST_F(Sheets, DepositStateFailuresFailTheRead) {
  const Order o = Dispatched(driver_a_);
  Invoice(o, "300.00");
  // No method is given, so this is a cash payment and takes part in the deposit state.
  ASSERT_EQ(Pay(o.sheet, R"({"do_id":)" + std::to_string(o.id) + R"(,"amount":"50"})").status,
            200);
  const Answer d = Call("POST", "/warehouse-deposits", admin_,
                        R"({"warehouse_id":1,"payment_ids":[)" +
                            std::to_string(Id("SELECT max(id) FROM payments")) + "]}");
  ASSERT_EQ(d.status, 201) << d.raw;
  ASSERT_EQ(Call("POST", "/warehouse-deposits/" + std::to_string(d.Data().at("id").as_int64()) +
                     "/receive",
                 admin_)
                .status,
            200);
  const auto state = [](const json::value& v) {
    return v.as_object().contains("deposit_status") ? S(v.at("deposit_status"))
                                                    : std::string("-");
  };
  struct Case {
    const char* name;
    const char* table;  // renamed away for the reads
    const char* want;  // empty: the read fails
  };
  // The first case runs the same reads with the tables in place, so the two failures after it can
  // be put down to the missing table.
  const std::vector<Case> cases = {
      {"nothing fails", nullptr, "received"},
      {"failed deposit lookup", "warehouse_deposits", ""},
      {"failed payments query", "payments", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Renaming the table makes queries on it fail while the rest of the database keeps working,
    // and the data comes back untouched with the second rename.
    if (c.table) pool_->Exec(std::string("ALTER TABLE ") + c.table + " RENAME TO gone_away");
    const Answer one = Get("/lhpp/" + std::to_string(o.sheet));
    const Answer list = Get("/lhpp");
    // The name is restored before the checks, since a failed ASSERT leaves the test at once and
    // the next case needs the table.
    if (c.table) pool_->Exec(std::string("ALTER TABLE gone_away RENAME TO ") + c.table);
    if (*c.want == '\0') {
      EXPECT_EQ(one.status, 500) << one.raw;
      EXPECT_EQ(list.status, 500) << list.raw;
      continue;
    }
    // The sheet, its single item and its list row must all agree on the state.
    ASSERT_EQ(one.status, 200) << one.raw;
    EXPECT_EQ(state(one.Data()), c.want);
    EXPECT_EQ(state(one.Data().at("items").at(0)), c.want);
    ASSERT_EQ(list.status, 200) << list.raw;
    ASSERT_EQ(list.Data().as_array().size(), 1u);
    EXPECT_EQ(state(list.Data().at(0)), c.want);
  }
}

// Six clients each try to pay 40 of 100. Two fit, making 80; a third would make 120, so the other
// four must be refused, whatever order they arrive in.
TEST_F(Sheets, ParallelPaymentsNeverPayMoreThanOutstanding) {
  const Order o = Dispatched(driver_a_);
  const int64_t inv = Invoice(o, "100.00");
  constexpr int kClients = 6;
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      const Answer a =
          Pay(o.sheet, R"({"do_id":)" + std::to_string(o.id) + R"(,"amount":"40"})");
      if (a.status == 200) {
        ++ok;
      } else {
        // A request that loses must be refused as too high an amount, with 422; a lock or
        // serialization failure surfacing as 500 would fail here.
        EXPECT_EQ(a.status, 422) << a.raw;
      }
    });
  }
  // All threads are joined before the counters and the database are read.
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok.load(), 2);
  EXPECT_EQ(Text("SELECT paid_amount::text FROM invoices WHERE id = " + std::to_string(inv)),
            "80.00");
  EXPECT_EQ(Id("SELECT count(*) FROM payments"), 2);
}

// ---- edits ----

TEST_F(Sheets, MergeRefusesInOrderAndMovesIntoTheTarget) {
  const Order a = Dispatched(driver_a_);
  const Order b = Dispatched(driver_a_);
  const Order other = Dispatched(driver_b_);
  const Order voided = Dispatched(driver_a_);
  // The membership is left in place, so it is the sheet's status that gets the merge refused, not
  // a lack of orders to move.
  pool_->Exec("UPDATE lhpp_groups SET status = 'voided', voided_at = now() WHERE id = $1",
              voided.sheet);
  const int64_t empty1 = EmptySheet(driver_a_), empty2 = EmptySheet(driver_a_);
  const auto merge = [&](const std::string& body, int64_t user = 0) {
    return Call("POST", "/lhpp/groups/merge", user ? user : admin_, body);
  };
  const std::string sa = std::to_string(a.sheet), sb = std::to_string(b.sheet);
  struct Refusal {
    const char* name;
    std::string body;
    std::string message;
  };
  // The cases follow the order of the test's name. The same id twice counts as one sheet, so it
  // falls below the minimum of two. The two empty sheets are active and share a driver, so they
  // pass the earlier checks and fail only because they have nothing to move.
  const std::vector<Refusal> refusals = {
      {"one id twice", R"({"group_ids":[)" + sa + "," + sa + "]}", "merge butuh minimal dua LHPP"},
      {"target outside", R"({"group_ids":[)" + sa + "," + sb + R"(],"target_group_id":999})",
       "LHPP tujuan harus termasuk daftar yang digabung"},
      {"a voided sheet", R"({"group_ids":[)" + sa + "," + std::to_string(voided.sheet) + "]}",
       "LHPP ini sudah dibatalkan"},
      {"two drivers", R"({"group_ids":[)" + sa + "," + std::to_string(other.sheet) + "]}",
       "semua LHPP yang digabung harus punya driver yang sama"},
      {"sources without members",
       R"({"group_ids":[)" + std::to_string(empty1) + "," + std::to_string(empty2) + "]}",
       "tidak ada DO yang bisa dipindahkan ke LHPP tujuan"},
  };
  // Taken once before the loop and compared once after it, so a write by any of the refused merges
  // would show.
  const std::string before = Footprint();
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const Answer ans = merge(r.body);
    EXPECT_EQ(ans.status, 422) << ans.raw;
    EXPECT_EQ(ans.message, r.message);
  }
  EXPECT_EQ(Footprint(), before);
  EXPECT_EQ(merge(R"({"group_ids":[)" + sa + "," + sb + "]}", nobody_).status, 403);

  // No target: the smaller id stays and takes the other's delivery order.
  const Answer ok = merge(R"({"group_ids":[)" + sb + "," + sa + R"(],"reason":" gabung "})");
  ASSERT_EQ(ok.status, 200) << ok.raw;
  // The request lists the larger id first, so the target is chosen by id and not by position.
  EXPECT_EQ(ok.Data().at("id").as_int64(), a.sheet);
  EXPECT_EQ(ok.Data().at("do_count").as_int64(), 2);
  EXPECT_EQ(Text("SELECT status || '/' || voided_by FROM lhpp_groups WHERE id = " + sb),
            "voided/" + std::to_string(admin_));
  // One history row is expected, for the order that moved, with its old and new sheet. The order
  // already on the target gets none, and the reason " gabung " is stored trimmed.
  EXPECT_EQ(Text("SELECT string_agg(delivery_order_id || ':' || from_group_id || '>' || "
                 "to_group_id || ':' || reason, ',') FROM lhpp_group_history WHERE action = "
                 "'merged'"),
            std::to_string(b.id) + ":" + sb + ">" + sa + ":gabung");
}

// Splitting makes a new sheet from the chosen orders. Its date is the earliest among them, and
// that date also decides the month its number is drawn from.
TEST_F(Sheets, SplitTakesTheEarliestDateAndVoidsAnEmptiedSource) {
  const Order april = Dispatched(driver_a_, "2026-04-02");
  const Order march = Dispatched(driver_a_, "2026-03-30");
  const Order stays = Dispatched(driver_a_, "2026-04-05");
  const Order elsewhere = Dispatched(driver_b_);
  // Built around the order that is not split off, and listed out of date order, so neither
  // position nor the source sheet's date can supply the expected result.
  const int64_t sheet = OneSheet({stays, april, march});
  const auto split = [&](int64_t id, const std::string& ids) {
    return Call("POST", "/lhpp/groups/" + std::to_string(id) + "/split", admin_,
                R"({"do_ids":[)" + ids + "]}");
  };
  // An empty selection is refused, as is an order that sits on another sheet; a sheet that does
  // not exist gives 404.
  EXPECT_EQ(split(sheet, "").message, "pilih minimal satu DO untuk dipisah");
  EXPECT_EQ(split(sheet, std::to_string(elsewhere.id)).message,
            "DO tidak ditemukan dalam LHPP ini");
  EXPECT_EQ(split(999999, std::to_string(april.id)).status, 404);

  // Counters are kept per month under its first day. The value is read before the split because
  // earlier dispatches may have drawn from it already, and COALESCE covers a month without draws.
  const int64_t march_before =
      Id("SELECT COALESCE(max(counter), 0) FROM document_number_sequences WHERE prefix = 'LHPP' "
         "AND doc_date = '2026-03-01'");
  const Answer ok = split(sheet, std::to_string(april.id) + "," + std::to_string(march.id));
  ASSERT_EQ(ok.status, 200) << ok.raw;
  // Of 2 April and 30 March the earlier is taken, so the number comes from March: if the counter
  // stood at 3, the new sheet is LHPP-202603-000004.
  EXPECT_EQ(S(ok.Data().at("lhpp_date")), "2026-03-30");
  char want[64];
  std::snprintf(want, sizeof want, "LHPP-202603-%06lld", static_cast<long long>(march_before + 1));
  EXPECT_EQ(S(ok.Data().at("lhpp_number")), want);
  EXPECT_EQ(ok.Data().at("do_count").as_int64(), 2);
  // One order is left on the source, so it stays active.
  EXPECT_EQ(Text("SELECT status FROM lhpp_groups WHERE id = " + std::to_string(sheet)), "active");

  // Every member split off: the source is voided.
  const int64_t created = ok.Data().at("id").as_int64();
  // Both orders leave the sheet created above for yet another new one, so nothing remains there.
  const Answer all = split(created, std::to_string(april.id) + "," + std::to_string(march.id));
  ASSERT_EQ(all.status, 200) << all.raw;
  EXPECT_EQ(Text("SELECT status FROM lhpp_groups WHERE id = " + std::to_string(created)),
            "voided");
}

// The body may be missing, but one that is sent must be valid JSON. A sheet can be voided once.
TEST_F(Sheets, VoidTakesAnOptionalBodyOnce) {
  const Order a = Dispatched(driver_a_);
  const Order b = Dispatched(driver_a_);
  const auto void_ = [&](int64_t id, const std::string& body) {
    return Call("POST", "/lhpp/groups/" + std::to_string(id) + "/void", admin_, body);
  };
  const Answer broken = void_(a.sheet, R"({"reason":x})");
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.message, "Request body is not valid JSON.");
  // This succeeds on the very sheet used for the broken request, so that request did not void it.
  const Answer ok = void_(a.sheet, "");
  ASSERT_EQ(ok.status, 200) << ok.raw;
  EXPECT_EQ(ok.Data().at("voided"), true);
  // Concatenating a NULL gives NULL in SQL, so the two colons side by side show that a missing
  // reason is stored as an empty string. The target sheet is really NULL and has to be coalesced
  // to be seen.
  EXPECT_EQ(Text("SELECT action || ':' || reason || ':' || from_driver_id || ':' || "
                 "COALESCE(to_group_id::text, 'null') FROM lhpp_group_history WHERE action = "
                 "'voided'"),
            "voided::" + std::to_string(driver_a_) + ":null");
  // Voiding also releases the delivery order from the sheet.
  EXPECT_EQ(Id("SELECT count(*) FROM lhpp_group_items WHERE delivery_order_id = " +
               std::to_string(a.id)),
            0);
  EXPECT_EQ(void_(a.sheet, "").message, "LHPP ini sudah dibatalkan");
  EXPECT_EQ(void_(b.sheet, R"({"reason":"salah"})").status, 200);
  // A sheet without members is not in the refusal table: 500.
  EXPECT_EQ(void_(EmptySheet(driver_a_), "").status, 500);
}

// A driver can be changed on a sheet with one member or none. A history row is written only when
// the driver differs and there is a member to record.
TEST_F(Sheets, DriverChangeWritesOnlyWhatChanged) {
  const Order one = Dispatched(driver_a_);
  const Order two_a = Dispatched(driver_a_);
  const Order two_b = Dispatched(driver_a_);
  const int64_t two = OneSheet({two_a, two_b});
  const int64_t none = EmptySheet(driver_a_);
  const auto patch = [&](const std::string& id, int64_t driver) {
    return Call("PATCH", "/lhpp/groups/" + id, admin_,
                R"({"driver_id":)" + std::to_string(driver) + "}");
  };
  // A driver id of 0 is treated as not given.
  EXPECT_EQ(patch(std::to_string(one.sheet), 0).message, "driver_id wajib diisi");
  EXPECT_EQ(patch(std::to_string(two), driver_b_).message,
            "LHPP ini sudah berisi beberapa DO; pisahkan dulu sebelum ganti driver");
  EXPECT_EQ(patch("abc", driver_b_).message, "LHPP tidak ditemukan");
  // An unknown driver is not among the refusals with a message of their own and ends in 500.
  EXPECT_EQ(patch(std::to_string(one.sheet), 999999).status, 500);

  // The dispatches above have already written history, so later counts are compared with this
  // number and not with zero.
  const int64_t rows = Id("SELECT count(*) FROM lhpp_group_history");
  // Setting the driver it already has succeeds and writes no history. The answer is the bare
  // sheet: the computed status is an empty string and the items are absent, so a client has to
  // read the sheet again for those.
  const Answer same = patch(std::to_string(one.sheet), driver_a_);
  ASSERT_EQ(same.status, 200) << same.raw;
  EXPECT_EQ(same.Data().at("driver_id").as_int64(), driver_a_);
  EXPECT_EQ(S(same.Data().at("group_status")), "active");
  EXPECT_EQ(S(same.Data().at("status")), "");
  EXPECT_FALSE(same.Data().as_object().contains("items"));
  EXPECT_EQ(Id("SELECT count(*) FROM lhpp_group_history"), rows);

  const Answer changed = patch(std::to_string(one.sheet), driver_b_);
  ASSERT_EQ(changed.status, 200) << changed.raw;
  EXPECT_EQ(S(changed.Data().at("driver_name")), "Bayu");
  EXPECT_EQ(Id("SELECT count(*) FROM lhpp_group_history"), rows + 1);
  // The empty sheet accepts the new driver, but history rows belong to delivery orders, so the
  // count stays at one more than before.
  EXPECT_EQ(patch(std::to_string(none), driver_b_).status, 200);
  EXPECT_EQ(Id("SELECT count(*) FROM lhpp_group_history"), rows + 1);
}

// A sheet can be handed to a user, handed over again and taken back with a null assignee, and the
// history shows each of these steps.
TEST_F(Sheets, AssignmentHandsOverTakesBackAndIsReadInTheHistory) {
  const Order o = Dispatched(driver_a_);
  const int64_t none = EmptySheet(driver_a_);
  const int64_t collector = User("kolektor@lhpp.test", "employee");
  const int64_t gone = User("gone@lhpp.test", "employee");
  // Deactivated, not deleted: the row exists, so the 404 below comes from the user being inactive.
  pool_->Exec("UPDATE users SET is_active = false WHERE id = $1", gone);
  // The assignee is raw JSON text, so that null can be sent as well as a number.
  const auto assign = [&](int64_t id, const std::string& who) {
    return Call("POST", "/lhpp/groups/" + std::to_string(id) + "/assign", admin_,
                R"({"assignee_id":)" + who + R"(,"reason":" bawa "})");
  };
  for (const std::string& who : {std::to_string(gone), std::string("0")}) {
    SCOPED_TRACE(who);
    const Answer a = assign(o.sheet, who);
    EXPECT_EQ(a.status, 404);
    // A missing or inactive assignee is reported with the message for a missing sheet, although
    // the sheet exists.
    EXPECT_EQ(a.message, "LHPP tidak ditemukan");
  }
  const Answer given = assign(o.sheet, std::to_string(collector));
  ASSERT_EQ(given.status, 200) << given.raw;
  EXPECT_EQ(given.Data().at("assigned_to").as_int64(), collector);
  // Assigning to the same person again is accepted and, unlike an unchanged driver, adds a history
  // row.
  EXPECT_EQ(assign(o.sheet, std::to_string(collector)).status, 200);
  const Answer back = assign(o.sheet, "null");
  ASSERT_EQ(back.status, 200) << back.raw;
  // Taking the sheet back drops the assignee from the answer and clears the time of assignment in
  // the row.
  EXPECT_FALSE(back.Data().as_object().contains("assigned_to"));
  EXPECT_EQ(Text("SELECT COALESCE(assigned_at::text, 'null') FROM lhpp_groups WHERE id = " +
                 std::to_string(o.sheet)),
            "null");
  // Accepted for a sheet without members too, but that sheet's history is still empty below, since
  // there is no order to record.
  EXPECT_EQ(assign(none, std::to_string(collector)).status, 200);

  // Newest first, both directions, nulls as null.
  const Answer h = Get("/lhpp/groups/" + std::to_string(o.sheet) + "/history");
  ASSERT_EQ(h.status, 200);
  const json::array& rows = h.Data().as_array();
  ASSERT_EQ(rows.size(), 4u);  // created, assigned twice, taken back
  // Taking back is recorded under the same action as assigning; the null in to_driver_id tells
  // them apart. For these rows that field holds the assignee's user id, not a driver's id.
  EXPECT_EQ(S(rows[0].at("action")), "assigned");
  EXPECT_TRUE(rows[0].at("to_driver_id").is_null());
  EXPECT_EQ(S(rows[0].at("reason")), "bawa");
  EXPECT_EQ(rows[1].at("to_driver_id").as_int64(), collector);
  EXPECT_EQ(S(rows[3].at("action")), "created");
  EXPECT_EQ(rows[3].at("do_id").as_int64(), o.id);
  EXPECT_FALSE(rows[0].as_object().contains("created_at"));
  EXPECT_GT(rows[0].at("id").as_int64(), rows[1].at("id").as_int64());
  EXPECT_TRUE(Get("/lhpp/groups/" + std::to_string(none) + "/history").Data().as_array().empty());
  // The history does not answer 404: an unknown sheet and an id that is not a number both give an
  // empty list.
  EXPECT_TRUE(Get("/lhpp/groups/999999/history").Data().as_array().empty());
  EXPECT_TRUE(Get("/lhpp/groups/abc/history").Data().as_array().empty());
}

// A merged sheet's deposit state is what all its payments say: cash received
// at the warehouse beside the cash of a cash-on-delivery order delivered
// before its collection is not "received" until that cash is too.
TEST_F(Sheets, AMergedSheetsDepositStateIsWhatItsPaymentsSay) {
  // Looks the payment up by invoice, because a delivery may have written it instead of a call to
  // Pay.
  const auto last_payment = [&](int64_t invoice) {
    return Id("SELECT max(id) FROM payments WHERE payable_id = " + std::to_string(invoice));
  };
  // Returns nothing, which is what allows the fatal ASSERT in it; the id is read from the answer
  // only after the 201 has been checked.
  const auto deposit = [&](int64_t payment, bool receive) {
    const Answer a = Call("POST", "/warehouse-deposits", admin_,
                          R"({"warehouse_id":1,"payment_ids":[)" + std::to_string(payment) + "]}");
    ASSERT_EQ(a.status, 201) << a.raw;
    if (receive) {
      const std::string id = std::to_string(a.Data().at("id").as_int64());
      EXPECT_EQ(Call("POST", "/warehouse-deposits/" + id + "/receive", admin_).status, 200);
    }
  };
  // Collected in cash on its sheet and received at the warehouse.
  const auto received_sheet = [&] {
    // Sets up the half of the merge that is already finished; the state is checked here so that a
    // wrong result later points at the merge.
    const Order o = Dispatched(driver_a_);
    const int64_t invoice = Invoice(o, "1000");
    const Answer a = Pay(o.sheet, R"({"do_id":)" + std::to_string(o.id) + R"(,"amount":"1000"})");
    EXPECT_EQ(a.status, 200) << a.raw;
    deposit(last_payment(invoice), true);
    EXPECT_EQ(S(Sheet(o.sheet).at("deposit_status")), "received");
    return o;
  };
  enum Mix { kCODUndeposited, kCODPending, kCODReceived, kTransfer };
  struct Case {
    const char* name;
    Mix other;
    std::string want;
  };
  // The first sheet is always "received", so the other payment decides: a less advanced cash
  // payment pulls the result down, and a transfer, having no deposit state, leaves it alone.
  const Case cases[] = {
      {"cash on delivery, not deposited", kCODUndeposited, "belum_disetor"},
      {"cash on delivery, in a pending deposit", kCODPending, "pending"},
      {"cash on delivery, received", kCODReceived, "received"},
      {"paid by transfer", kTransfer, "received"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Order first = received_sheet();
    const Order other = Dispatched(driver_a_);
    const int64_t invoice = Invoice(other, "1000");
    if (c.other == kTransfer) {
      const Answer a = Pay(other.sheet, R"({"do_id":)" + std::to_string(other.id) +
                                            R"(,"amount":"1000","payment_method":"transfer"})");
      EXPECT_EQ(a.status, 200) << a.raw;
    } else {
      // Delivered before the driver records the collection.
      pool_->Exec("UPDATE sales_orders SET notes = '[Metode: COD]' WHERE id = $1", other.so);
      // Delivering an order marked COD settles its invoice in full without a call to the sheet's
      // payment route. The check below makes sure that happened, since last_payment needs the row.
      const Answer a =
          Call("POST", "/shipments/" + std::to_string(other.shipment) + "/deliver", admin_);
      ASSERT_EQ(a.status, 200) << a.raw;
      EXPECT_EQ(Text("SELECT status || ' ' || paid_amount FROM invoices WHERE id = " +
                     std::to_string(invoice)),
                "paid 1000.00");
      if (c.other != kCODUndeposited) deposit(last_payment(invoice), c.other == kCODReceived);
    }
    const Answer merged = Call("POST", "/lhpp/groups/merge", admin_,
                               R"({"group_ids":[)" + std::to_string(first.sheet) + "," +
                                   std::to_string(other.sheet) + "]}");
    ASSERT_EQ(merged.status, 200) << merged.raw;
    // Checked in the merge's own answer and again in a fresh read, so the two cannot differ.
    EXPECT_EQ(S(merged.Data().at("deposit_status")), c.want);
    const json::object sheet = Sheet(merged.Data().at("id").as_int64());
    EXPECT_EQ(sheet.at("do_count").as_int64(), 2);
    EXPECT_EQ(S(sheet.at("deposit_status")), c.want);
    EXPECT_EQ(S(sheet.at("status")), "lunas");
  }
}

// Both requests name the same two sheets. Whichever comes second must find the source already
// voided and be refused, not move the order again.
TEST_F(Sheets, ParallelMergesOfTheSameSheetsLetOneThrough) {
  const Order a = Dispatched(driver_a_);
  const Order b = Dispatched(driver_a_);
  const std::string body =
      R"({"group_ids":[)" + std::to_string(a.sheet) + "," + std::to_string(b.sheet) + "]}";
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates. The index is captured by value because the loop variable changes while the
  // threads run.
  std::vector<Answer> answers(2);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < answers.size(); ++i) {
    clients.emplace_back([&, i] { answers[i] = Call("POST", "/lhpp/groups/merge", admin_, body); });
  }
  for (auto& c : clients) c.join();
  // Either request may win, so the statuses are compared without regard to order.
  std::multiset<int> statuses;
  for (const Answer& a : answers) {
    statuses.insert(a.status);
    if (a.status == 422) {
      EXPECT_EQ(a.message, "LHPP ini sudah dibatalkan");
    }
  }
  EXPECT_EQ(statuses, (std::multiset<int>{200, 422}));
  // One merged row for the one order that moved; a second would mean both requests had done the
  // work.
  EXPECT_EQ(Id("SELECT count(*) FROM lhpp_group_history WHERE action = 'merged'"), 1);
}

TEST_F(Sheets, AnEditRacingADispatchOfItsMemberEndsWithoutADeadlock) {
  const Order o = Dispatched(driver_a_);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // The two requests always ask for different drivers and swap them each round: in round 0 the
    // edit wants Bayu and the dispatch Andi. Both touch the same sheet and delivery order, so
    // inconsistent locking could make each wait for the other.
    const int64_t to_edit = round % 2 == 0 ? driver_b_ : driver_a_;
    const int64_t to_dispatch = round % 2 == 0 ? driver_a_ : driver_b_;
    Answer edited, dispatched;
    std::thread editor([&] {
      edited = Call("PATCH", "/lhpp/groups/" + std::to_string(o.sheet), admin_,
                    R"({"driver_id":)" + std::to_string(to_edit) + "}");
    });
    std::thread dispatcher([&] {
      dispatched = Call("POST", "/delivery-orders/" + std::to_string(o.id) + "/dispatch", admin_,
                        R"({"shipment_id":)" + std::to_string(o.shipment) +
                            R"(,"fleet_id":1,"driver_id":)" + std::to_string(to_dispatch) + "}");
    });
    editor.join();
    dispatcher.join();
    // Either order of the two is acceptable, so the final driver is not checked. PostgreSQL breaks
    // a deadlock by aborting one side, which would show here as a failed request.
    EXPECT_EQ(edited.status, 200) << edited.raw;
    EXPECT_EQ(dispatched.status, 201) << dispatched.raw;
  }
}

// ---- billing-visit sheets ----

TEST_F(Sheets, BillingSheetsGatherOnePersonsVisitsOfADay) {
  // Ids of one and of four digits, because the sheet number pads the id to three digits: 007 but
  // 1234.
  Employee(7, "Sari");
  Employee(1234, "Budi");
  const int64_t toko = Customer("Toko A");
  const int64_t kosong = Customer("Toko B");
  const int64_t open = CustomerInvoice(toko, "100.00");
  const int64_t part = CustomerInvoice(toko, "80.00", "20.00", "partial");
  CustomerInvoice(toko, "999.00", "0", "cancelled");
  CustomerInvoice(toko, "500.00", "500.00", "paid");
  // Two visits to one customer, one to a customer without open invoices.
  Visit(7, toko, "2024-05-10");
  Visit(7, toko, "2024-05-10", "billing", "completed");
  Visit(7, kosong, "2024-05-10");
  // Left out: routine, cancelled, no customer, no sales person, no date.
  Visit(7, toko, "2024-05-10", "routine");
  Visit(7, toko, "2024-05-10", "billing", "cancelled");
  Visit(7, 0, "2024-05-10");
  Visit(0, toko, "2024-05-10");
  Visit(7, toko, "");
  Visit(1234, kosong, "2024-05-10");
  Visit(7, kosong, "2024-05-09");

  // A sheet's id is its date followed by the sales id in six digits: 20240510 and 7 give
  // 20240510000007.
  const Answer one = Get("/lhpp/sales/20240510000007");
  ASSERT_EQ(one.status, 200) << one.raw;
  const json::object& g = one.Data().as_object();
  EXPECT_EQ(S(g.at("lhpp_number")), "LHPP-SLS-20240510-007");
  EXPECT_EQ(S(g.at("lhpp_date")), "2024-05-10");
  EXPECT_EQ(S(g.at("sales_name")), "Sari");
  // This counts rows, not visits. Two visits to Toko A times its two open invoices make four, and
  // the visit to Toko B, which has no open invoice, adds one, so three visits give 5.
  EXPECT_EQ(g.at("visit_count").as_int64(), 5);
  // The totals run over the same rows, so each invoice counts twice: (100 + 80) x 2 = 360 billed,
  // 20 x 2 = 40 paid and (100 + 60) x 2 = 320 outstanding.
  EXPECT_EQ(S(g.at("total_tagihan")), "360");
  EXPECT_EQ(S(g.at("total_terbayar")), "40");
  EXPECT_EQ(S(g.at("total_sisa")), "320");
  EXPECT_EQ(S(g.at("status")), "sebagian");
  std::multiset<int64_t> invoices;
  for (const auto& item : g.at("items").as_array()) {
    // A customer without an open invoice still has a row, with a null invoice and nothing
    // outstanding, so the visit is not lost from the sheet.
    if (item.at("invoice_id").is_null()) {
      EXPECT_EQ(item.at("customer_id").as_int64(), kosong);
      EXPECT_EQ(S(item.at("sisa")), "0");
      EXPECT_EQ(S(item.at("shipping_address")), "Jl. Toko B");
    } else {
      invoices.insert(item.at("invoice_id").as_int64());
    }
  }
  // A multiset keeps the repeats: each open invoice appears once per visit, while the cancelled
  // and the already paid invoices do not appear.
  EXPECT_EQ(invoices, (std::multiset<int64_t>{open, open, part, part}));

  const Answer budi = Get("/lhpp/sales/20240510001234");
  ASSERT_EQ(budi.status, 200) << budi.raw;
  EXPECT_EQ(S(budi.Data().at("lhpp_number")), "LHPP-SLS-20240510-1234");
  EXPECT_EQ(S(budi.Data().at("status")), "belum_ditagih");

  // The list, never a sheet: date descending, the higher sales id first.
  const Answer list = Get("/lhpp/sales");
  ASSERT_EQ(list.status, 200) << list.raw;
  std::vector<int64_t> ids;
  for (const auto& row : list.Data().as_array()) {
    ids.push_back(row.at("id").as_int64());
    EXPECT_FALSE(row.as_object().contains("items"));
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{20240510001234, 20240510000007, 20240509000007}));
  for (const char* q : {"?per_page=0", "?per_page=101", "?per_page=x"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(Get(std::string("/lhpp/sales") + q).body.at("meta").at("pagination").at("per_page"),
              15);
  }
  // The search is trimmed and ignores case, and finds both of Sari's days.
  EXPECT_EQ(Get("/lhpp/sales?search=%20SARI%20").body.at("meta").at("pagination").at("total"), 2);
  EXPECT_EQ(Get("/lhpp/sales?status=sebagian").Data().as_array().size(), 1u);

  // The older id form, within 16 either side; not at 17.
  for (const int64_t delta : {-16, 0, 16}) {
    SCOPED_TRACE(delta);
    const Answer old = Get("/lhpp/sales/" + std::to_string(20240510000000007 + delta));
    ASSERT_EQ(old.status, 200) << old.raw;
    EXPECT_EQ(old.Data().at("id").as_int64(), 20240510000007);
  }
  // The first two are 17 above and 17 below the older id, just outside the accepted distance.
  for (const char* id : {"20240510000000024", "20240509999999990", "abc", "1"}) {
    SCOPED_TRACE(id);
    const Answer none = Get(std::string("/lhpp/sales/") + id);
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.message, "LHPP tidak ditemukan");
  }

  // Sales id 1,000,007 on the day before shares the id of sales id 7: neither
  // sheet is answered by it.
  Employee(1000007, "Jauh");
  Visit(1000007, kosong, "2024-05-09");
  // 20240509 x 1,000,000 + 1,000,007 comes to 20240510000007, the id of Sari's sheet of the next
  // day. An ambiguous id is refused rather than answered with one of the two.
  EXPECT_EQ(Get("/lhpp/sales/20240510000007").status, 404);
  // The list still shows both, so the total grows from 3 to 4.
  EXPECT_EQ(Get("/lhpp/sales").body.at("meta").at("pagination").at("total"), 4);
}

// The caller's own sheets are found through the employee linked to the login. The cases separate a
// login without an employee, an employee without visits, a role without the permission and a
// request without a token.
TEST_F(Sheets, OwnBillingSheetsNeedAnEmployeeRecord) {
  const int64_t sari = User("sari@lhpp.test", "sales");
  const int64_t idle = User("idle@lhpp.test", "sales");
  Employee(7, "Sari", sari);
  Employee(8, "Idle", idle);
  // Has visits but no login, so a sheet of this employee in the answer for Sari would mean the
  // filter is missing.
  Employee(9, "Lain");
  const int64_t toko = Customer("Toko A");
  Visit(7, toko, "2024-05-10");
  Visit(9, toko, "2024-05-10");

  const Answer none = Call("GET", "/lhpp/sales/me", admin_);
  EXPECT_EQ(none.status, 422) << none.raw;
  EXPECT_EQ(none.message, "employee record required");
  const Answer own = Call("GET", "/lhpp/sales/me", sari);
  ASSERT_EQ(own.status, 200) << own.raw;
  ASSERT_EQ(own.Data().as_array().size(), 1u);
  EXPECT_EQ(own.Data().as_array()[0].at("sales_id").as_int64(), 7);
  // An employee with nothing planned gets an empty page with total 0, not the refusal given to a
  // user without an employee record.
  const Answer empty = Call("GET", "/lhpp/sales/me", idle);
  ASSERT_EQ(empty.status, 200) << empty.raw;
  EXPECT_TRUE(empty.Data().as_array().empty());
  EXPECT_EQ(empty.body.at("meta").at("pagination").at("total"), 0);
  EXPECT_EQ(Call("GET", "/lhpp/sales/me", nobody_).status, 403);
  EXPECT_EQ(Call("GET", "/lhpp/sales/me", 0).status, 401);
}

TEST_F(Sheets, BillingPaymentsKeepTheirInvoiceOnTheirSheet) {
  Employee(7, "Sari");
  Employee(1234, "Budi");
  const int64_t toko = Customer("Toko A");
  const int64_t satu = Customer("Toko C");
  const int64_t inv = CustomerInvoice(toko, "100.00");
  const int64_t single = CustomerInvoice(satu, "30.00");
  const int64_t elsewhere = CustomerInvoice(satu, "10.00");
  // The customer is visited on two days, so the one open invoice is on both of Sari's sheets until
  // it is paid from one of them.
  Visit(7, toko, "2024-05-10");
  Visit(7, toko, "2024-05-09");
  Visit(1234, satu, "2024-05-10");
  const std::string sheet = "20240510000007";

  struct Refusal {
    const char* name;
    std::string sheet;
    int64_t invoice;
    std::string amount;
    std::string extra;
    int status;
    std::string message;
  };
  // The first two cases also send the amount 0, which is invalid in itself. They get the messages
  // about the sheet and the invoice, so those checks run before the amount is looked at.
  const std::vector<Refusal> refusals = {
      {"no sheet", "999", inv, "0", "", 404, "LHPP tidak ditemukan"},
      {"not on the sheet", sheet, single, "0", "", 422, "invoice tidak ditemukan dalam LHPP ini"},
      {"zero", sheet, inv, "0", "", 422, "nominal pembayaran tidak valid"},
      {"a cent above", sheet, inv, "100.01", "", 422, "nominal melebihi sisa tagihan DO ini"},
      {"method", sheet, inv, "10", R"(,"payment_method":"Cash")", 422,
       "payment_method must be cash, transfer, giro, cheque, qris or kartu"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const Answer a = PaySales(r.sheet, r.invoice, r.amount, r.extra);
    EXPECT_EQ(a.status, r.status) << a.raw;
    EXPECT_EQ(a.message, r.message);
  }
  EXPECT_EQ(Id("SELECT count(*) FROM payments"), 0);

  // Paid in full through the older id: the answer is read under that id, the
  // invoice stays on this sheet with sisa 0 and leaves the other day's.
  const Answer paid = PaySales("20240510000000010", inv, "100");
  ASSERT_EQ(paid.status, 200) << paid.raw;
  // The payment was addressed to 20240510000000010, three away from the older id of this sheet,
  // and the answer comes back under the current id.
  EXPECT_EQ(paid.Data().at("id").as_int64(), 20240510000007);
  EXPECT_EQ(S(paid.Data().at("status")), "lunas");
  EXPECT_EQ(S(paid.Data().at("items").as_array()[0].at("sisa")), "0");
  // The payment's reference is the sheet's number, and the default notes name the customer where a
  // delivery sheet names the order.
  EXPECT_EQ(Text("SELECT reference_number || '|' || payment_method || '|' || notes FROM payments"),
            "LHPP-SLS-20240510-007|cash|LHPP LHPP-SLS-20240510-007 \u2014 Toko A");
  const Answer before = Get("/lhpp/sales/20240509000007");
  ASSERT_EQ(before.status, 200) << before.raw;
  // The visit of the day before remains, but its invoice is settled and was not paid from that
  // sheet, so the row falls back to no invoice.
  EXPECT_TRUE(before.Data().at("items").as_array()[0].at("invoice_id").is_null());

  // A four-digit sales id: the payment carries that number and keeps its
  // invoice; one settled elsewhere drops off.
  const Answer budi = PaySales("20240510001234", single, "30", R"(,"notes":"tunai")");
  ASSERT_EQ(budi.status, 200) << budi.raw;
  // Settled without a payment row, so nothing ties this invoice to the sheet, in contrast to the
  // one just paid here.
  pool_->Exec("UPDATE invoices SET paid_amount = total_amount, remaining_amount = 0, "
              "status = 'paid' WHERE id = $1",
              elsewhere);
  const Answer after = Get("/lhpp/sales/20240510001234");
  ASSERT_EQ(after.Data().at("items").as_array().size(), 1u);
  EXPECT_EQ(after.Data().at("items").as_array()[0].at("invoice_id").as_int64(), single);
  EXPECT_EQ(S(after.Data().at("status")), "lunas");
  EXPECT_EQ(Text("SELECT reference_number || '|' || notes FROM payments WHERE payable_id = " +
                 std::to_string(single)),
            "LHPP-SLS-20240510-1234|tunai");

  // The sheet's last visit cancelled while the payment is written: 404, and
  // the payment stands.
  const int64_t late = CustomerInvoice(toko, "40.00");
  // The trigger fires inside the transaction that inserts the payment, so the cancelled visits and
  // the payment commit together. When the sheet is then read for the answer, it no longer has a
  // visit to stand on.
  pool_->ExecScript(R"sql(
    CREATE FUNCTION cancel_visits() RETURNS trigger AS $$
    BEGIN UPDATE sales_visits SET status = 'cancelled' WHERE sales_id = 7; RETURN NEW; END
    $$ LANGUAGE plpgsql;
    CREATE TRIGGER cancel_visits AFTER INSERT ON payments FOR EACH ROW EXECUTE FUNCTION cancel_visits();
  )sql");
  const Answer gone = PaySales(sheet, late, "15");
  EXPECT_EQ(gone.status, 404) << gone.raw;
  // The 404 is about the read alone: 15.00 has been booked, so a client that took it for a failed
  // payment and sent it again would pay twice.
  EXPECT_EQ(Text("SELECT paid_amount::text FROM invoices WHERE id = " + std::to_string(late)),
            "15.00");
}

// Two people visit the same customer on one day, so the same invoice is open on two sheets.
// Payments of 70 from each would make 140 of 100; one must be refused although the requests share
// no sheet.
TEST_F(Sheets, ParallelPaymentsFromTwoSheetsNeverOverpayTheirInvoice) {
  Employee(7, "Sari");
  Employee(8, "Dewi");
  const int64_t toko = Customer("Toko A");
  Visit(7, toko, "2024-05-10");
  Visit(8, toko, "2024-05-10");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int64_t inv = CustomerInvoice(toko, "100.00");
    std::vector<Answer> answers(2);
    std::vector<std::thread> clients;
    const std::vector<std::string> sheets = {"20240510000007", "20240510000008"};
    for (size_t i = 0; i < answers.size(); ++i) {
      clients.emplace_back([&, i] { answers[i] = PaySales(sheets[i], inv, "70"); });
    }
    for (auto& c : clients) c.join();
    // Which sheet wins is left open; one success and one refusal are required, with 70.00 paid and
    // 30.00 remaining.
    std::multiset<int> statuses;
    for (const Answer& a : answers) statuses.insert(a.status);
    EXPECT_EQ(statuses, (std::multiset<int>{200, 422}));
    EXPECT_EQ(Text("SELECT paid_amount || '/' || remaining_amount FROM invoices WHERE id = " +
                   std::to_string(inv)),
              "70.00/30.00");
    // Settle it so the next round's sheets show only the new invoice.
    pool_->Exec("UPDATE invoices SET status = 'cancelled' WHERE id = $1", inv);
  }
}

// A payment from either kind of sheet reads the outstanding amount unlocked,
// then waits for the invoice another writer holds and checks the amount again
// once it is free.
TEST_F(Sheets, PaymentsWaitForAHeldInvoiceThenCheckItAgain) {
  Employee(7, "Sari");
  const int64_t toko = Customer("Toko A");
  Visit(7, toko, "2024-05-10");
  struct Case {
    bool billing;
    bool paid_meanwhile;  // the holder pays 30 of the 100
    int status;
    std::string after;
  };
  // The request is for 80 of 100. If the holder changes nothing, it goes through and leaves 20. If
  // the holder pays 30 first, only 70 remain, so the 80 is refused and the holder's 30.00/70.00
  // stands.
  const Case cases[] = {{false, false, 200, "80.00/20.00"},
                        {false, true, 422, "30.00/70.00"},
                        {true, false, 200, "80.00/20.00"},
                        {true, true, 422, "30.00/70.00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.billing ? "billing" : "delivery") +
                 (c.paid_meanwhile ? " paid meanwhile" : ""));
    Order o;
    int64_t inv = 0;
    if (c.billing) {
      inv = CustomerInvoice(toko, "100.00");
    } else {
      o = Dispatched(driver_a_);
      inv = Invoice(o, "100.00");
    }
    auto holder = pool_->Begin();
    // The row lock lasts until the holder's transaction ends, and plain reads pass it, so the
    // request can read 100 outstanding before it gets stuck on the lock.
    holder->Exec("SELECT 1 FROM invoices WHERE id = $1 FOR UPDATE", inv);
    bool waited = false;
    const Answer a = testdb::WhileHeld<Answer>(
        *pool_, *holder,
        [&] {
          return c.billing ? PaySales("20240510000007", inv, "80")
                           : Pay(o.sheet, R"({"do_id":)" + std::to_string(o.id) + R"(,"amount":"80"})");
        },
        [&] {
          if (c.paid_meanwhile) {
            // Written on the holder's own transaction, so the request cannot see the 30 before the
            // lock is released. The refusal must therefore come from the second look at the
            // amount, since 80 passed the first.
            holder->Exec("UPDATE invoices SET paid_amount = 30, remaining_amount = 70, "
                         "status = 'partial' WHERE id = $1", inv);
          }
        },
        waited);
    // Without this check a request that never touched the lock could still give the right status,
    // and the case would show nothing about waiting.
    EXPECT_TRUE(waited);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(Text("SELECT paid_amount || '/' || remaining_amount FROM invoices WHERE id = " +
                   std::to_string(inv)),
              c.after);
    // A refused request leaves no payment row; the holder's 30 was written to the invoice alone
    // and adds none either.
    EXPECT_EQ(Id("SELECT count(*) FROM payments WHERE payable_id = " + std::to_string(inv)),
              c.status == 200 ? 1 : 0);
    // Off the billing sheet for the next case.
    pool_->Exec("UPDATE invoices SET status = 'cancelled' WHERE id = $1", inv);
  }
}

}  // namespace
}  // namespace app
