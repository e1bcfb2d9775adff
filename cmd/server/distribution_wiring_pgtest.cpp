// Delivery orders as the composition root wires them, over a fresh database
// and the real Redis: creation by hand through /delivery-orders and by the
// confirm cascade of the real sales service, the numbering, the reads and the
// sales-order status sync. The parallel creations are in
// tests/blackbox/delivery_orders_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cmd/server/app.hpp"
#include "cmd/server/confirm_cascade.hpp"
#include "cmd/server/distribution_wiring.hpp"
#include "cmd/server/finance_wiring.hpp"
#include "cmd/server/kvseq.hpp"
#include "cmd/server/sales_wiring.hpp"
#include "cmd/server/router_test_config.hpp"
#include "cmd/server/router_test_users.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "internal/sales/store.hpp"
#include "pkg/storage/storage.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/support/clock.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// One answer of the router, taken apart for the assertions. The json stays null when the body does
// not parse, and code and message are filled only from an "error" object. Data and the paging
// readers throw when their keys are absent, so a test asserts the status before it uses them.
struct DOAnswer {
  int status = 0;
  std::string body;
  json::value json;
  std::string code;
  std::string message;
  const json::value& Data() const { return json.at("data"); }
  int64_t Total() const { return json.at("meta").at("pagination").at("total").as_int64(); }
  int64_t Page() const { return json.at("meta").at("pagination").at("current_page").as_int64(); }
  int64_t PerPage() const { return json.at("meta").at("pagination").at("per_page").as_int64(); }
};

// The signed-in users of the fixture. Staff has a role with no permission granted here, the
// viewer's role may view and create delivery orders, and the lone buyer is a buyer account to
// which no customer is linked.
enum class DOWho { kAdmin, kStaff, kViewer, kBuyer, kLoneBuyer };

using testdb::At;

// Gives each test a fresh database, the whole router over it and one bearer token per user. Tests
// go in through Call for the HTTP behaviour or through Built for the service alone; both work on
// the same pool, so rows written one way are seen the other way.
class Distribution : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from this function only, and TearDown still runs afterwards, with dir_ empty.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("distribution")));
    redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    // The literal ids used here and in the tests (units 1 and 2, products 1 to 4, warehouses 1 and
    // 2) follow from the insert order in a fresh database, so new seed rows belong at the end of
    // their list. Stock is set far above what a test orders, so that quantity on hand does not
    // decide a result.
    pool_->ExecScript(R"sql(
      INSERT INTO units (name, symbol) VALUES ('Pieces', 'pcs'), ('Dus', 'dus');
      INSERT INTO products (code, name, unit_id, selling_price) VALUES
        ('P1', 'Beras', 1, 1000.50), ('P2', 'Gula', 1, 2000), ('P3', 'Kopi', 1, 750.25),
        ('P4', 'Teh', 1, 0);
      INSERT INTO product_units (product_id, unit_id, conversion_factor, selling_price, is_base)
        VALUES (1, 1, 1, 1000.50, true), (1, 2, 12, 12000, false);
      INSERT INTO warehouses (code, name, is_active) VALUES ('W1', 'Gudang', true),
        ('W2', 'Cabang', true);
      INSERT INTO stores (code, name, warehouse_id, is_active) VALUES ('S1', 'Toko', 1, true);
      INSERT INTO stocks (product_id, warehouse_id, quantity)
        SELECT p.id, w.id, 100000 FROM products p, warehouses w;
      INSERT INTO customers (code, name, contact_person) VALUES ('C1', 'Budi', 'Pak Budi'),
        ('C2', 'Sari', NULL);
      INSERT INTO role_permissions (role, permission) VALUES
        ('do_viewer', 'distribution.delivery-orders.view'),
        ('do_viewer', 'distribution.delivery-orders.create');
    )sql");
    // The process id and the fixture's address keep test processes running side by side out of
    // each other's directory, which TearDown deletes whole.
    dir_ = fs::temp_directory_path() / ("distribution-test-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<uintptr_t>(this)));
    cfg_ = app::RouterTestConfig(dir_.string());
    // The database is new for each test but the Redis server is shared, so idempotency keys carry
    // a prefix of their own. A key repeated from an earlier run could otherwise meet that run's
    // stored state.
    key_prefix_ = testdb::UniquePrefix();

    // Tokens are issued directly, without going through the login route. They last one hour,
    // longer than a test needs.
    auth::Service tokens(std::make_shared<auth::Repository>(pool_),
                         timeutil::BusinessClock(nullptr), std::chrono::hours(1));
    auto add = [&](DOWho who, const char* email, const char* role) {
      const int64_t id = TestUser(*pool_, email, role);
      ids_[who] = id;
      bearer_[who] = "Bearer " + tokens.CreateAccessToken(id).token;
    };
    add(DOWho::kAdmin, "admin@do.test", "admin");
    add(DOWho::kStaff, "staff@do.test", "do_test_nothing");
    add(DOWho::kViewer, "viewer@do.test", "do_viewer");
    add(DOWho::kBuyer, "buyer@do.test", "buyer");
    add(DOWho::kLoneBuyer, "lone@do.test", "buyer");
    // The viewer works in one store: no read of distribution narrows by it.
    pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES (1, $1)", ids_[DOWho::kViewer]);
    // The link from account to customer is customers.user_id. Setting it for C1 alone is what
    // separates the buyer, who has a list, from the lone buyer, who gets an empty one.
    pool_->Exec("UPDATE customers SET user_id = $1 WHERE code = 'C1'", ids_[DOWho::kBuyer]);

    // The router logs into this sink, and services a test builds for itself are given it too, so
    // Logged searches both.
    sink_ = std::make_shared<logger::MemorySink>();
    router_ = BuildRouter(
        Resources{pool_, redis_, cfg_, std::make_shared<logger::Logger>(logger::Level::Info, sink_)});
  }
  void TearDown() override {
    // After a skipped SetUp the path is still empty and there is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Sends one request straight into the router, with no socket or server thread between. The path
  // may carry a query string, which has to be percent-encoded already because it is handed on as
  // raw_query. With keyed set, the call gets a fresh idempotency key.
  DOAnswer Call(const std::string& method, const std::string& path, DOWho who,
              const std::string& body = {}, bool keyed = false) {
    httpserver::Request req;
    req.method = method;
    req.path = req.target = path;
    // The router matches on path alone, so the query is split off: "/a?page=2" becomes path "/a"
    // and raw query "page=2", while target keeps the full text.
    const auto q = path.find('?');
    if (q != std::string::npos) {
      req.path = path.substr(0, q);
      req.raw_query = path.substr(q + 1);
    }
    req.remote_ip = "127.0.0.9";
    req.headers.Set("Authorization", bearer_.at(who));
    if (keyed) req.headers.Set("Idempotency-Key", key_prefix_ + std::to_string(++keys_));
    if (!body.empty()) req.headers.Set("Content-Type", "application/json");
    req.body = body;
    httpserver::Response res;
    router_->Handle(req, res);
    // A handler that sets no status leaves 0, which counts as 200 here.
    DOAnswer a{res.status == 0 ? 200 : res.status, res.body, nullptr, "", ""};
    boost::system::error_code ec;
    // The error-code form of parse does not throw on a body that is not JSON, so the test can
    // still report the status and the raw text.
    a.json = json::parse(res.body, ec);
    if (!ec && a.json.is_object() && a.json.as_object().contains("error")) {
      a.code = std::string(a.json.at("error").at("code").as_string());
      a.message = std::string(a.json.at("error").at("message").as_string());
    }
    return a;
  }
  DOAnswer Get(const std::string& path, DOWho who = DOWho::kAdmin) {
    return Call("GET", "/api/v1" + path, who);
  }
  DOAnswer CreateDO(const std::string& body, DOWho who = DOWho::kAdmin) {
    return Call("POST", "/api/v1/delivery-orders", who, body);
  }

  // A back-office order through the sales routes, left pending approval so
  // that no cascade runs. Lines as JSON items.
  int64_t NewOrder(const std::string& items = R"([{"product_id":1,"quantity":5},)"
                                              R"({"product_id":2,"quantity":2}])",
                   const std::string& extra = "") {
    // The call is keyed, with a new key each time, so two orders with the same body are two
    // orders. A failed creation is recorded with EXPECT and answered as 0, since ASSERT cannot be
    // used in a function that returns a value.
    DOAnswer a = Call("POST", "/api/v1/sales-orders", DOWho::kAdmin,
                    R"({"customer_id":)" + std::to_string(Id("SELECT id FROM customers WHERE code = 'C1'")) +
                        R"(,"warehouse_id":1,"submit_for_approval":true)" + extra +
                        R"(,"items":)" + items + "}",
                    true);
    EXPECT_EQ(a.status, 201) << a.body;
    if (a.status != 201) return 0;
    return a.Data().at("id").as_int64();
  }
  // The extra text goes in between the order id and the items, so it must start with its own
  // comma, as in ,"priority":"high".
  static std::string DOBody(int64_t order, const std::string& items = R"([{"product_id":1,"requested_quantity":5}])",
                            const std::string& extra = "") {
    return R"({"sales_order_id":)" + std::to_string(order) + extra + R"(,"items":)" + items + "}";
  }

  // Reads the first column of one row as a number, which makes it serve for counts as well as ids.
  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  std::string Text(const std::string& sql) { return std::string(pool_->QueryRow(sql).Text(0)); }
  std::string Text(const std::string& sql, int64_t id) {
    return std::string(pool_->QueryRow(sql, id).Text(0));
  }

  // Rows and numbers a refused creation must leave as they were.
  std::string Footprint() {
    // Four figures in one string: delivery orders, their lines, status history and the sum of the
    // "do" counters. One order inserted by hand with no number drawn reads 1/0/0/0. The last
    // figure matters because a refused creation must also give back its number.
    return Text(
        "SELECT (SELECT count(*) FROM delivery_orders) || '/' || (SELECT count(*) FROM "
        "delivery_order_items) || '/' || (SELECT count(*) FROM delivery_status_history) || '/' || "
        "COALESCE((SELECT sum(counter) FROM document_number_sequences WHERE prefix = 'do'), 0)");
  }

  // Both texts have to occur in the same log line, so an event name can be tied to the id or
  // message it was logged with. Some callers include the JSON quotes in the text to match a whole
  // value rather than part of a longer one.
  bool Logged(std::string_view msg, std::string_view also = {}) {
    for (const std::string& line : sink_->Lines()) {
      if (line.find(msg) != std::string::npos &&
          (also.empty() || line.find(also) != std::string::npos)) {
        return true;
      }
    }
    return false;
  }

  // Delivery orders written straight into the table, for the reads.
  int64_t InsertDO(int64_t order, const std::string& number, const std::string& status,
                   int64_t customer = 0) {
    // Zero means the sales order's own customer. Passing another id gives a delivery order whose
    // customer differs from that of its sales order, which the list tests rely on.
    if (customer == 0) customer = Id("SELECT customer_id FROM sales_orders WHERE id = " + std::to_string(order));
    return pool_
        ->QueryRow(
            "INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, warehouse_id, "
            "do_date, status, requested_quantity, remaining_quantity) VALUES ($1, $2, $3, 1, "
            "'2026-03-10', $4, 1, 1) RETURNING id",
            number, order, customer, status)
        .Int64(0);
  }

  // Distribution over its own counters and clock, with the collection
  // sheets as the server builds them (paying through finance).
  BuiltDistribution Built(std::shared_ptr<const KVSeq> kv, timeutil::BusinessClock clock) {
    // The sales repository, finance and the sheets share one pool, counter and clock, so a time
    // set by the test reaches them all. The empty ShipmentPorts keep their defaults: negative
    // stock allowed, no stock ledger and no proof store. The null deposits pointer leaves the
    // deposit lookup out.
    auto orders = std::make_shared<sales::Repository>(pool_);
    const BuiltFinance finance =
        BuildFinance(pool_, kv, clock, orders, storage::Local::New((dir_ / "proofs").string()));
    return BuildDistribution(pool_, kv, clock, orders, {},
                             BuildLHPPViews(pool_, kv, finance.service, nullptr).service);
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<redis::Client> redis_;
  config::Config cfg_;
  fs::path dir_;
  std::shared_ptr<logger::MemorySink> sink_;
  std::shared_ptr<const httpserver::Router> router_;
  std::map<DOWho, std::string> bearer_;
  std::map<DOWho, int64_t> ids_;
  std::string key_prefix_;
  // Counts the idempotency keys handed out. It is atomic, so calls from several threads would
  // still get different keys.
  std::atomic<int> keys_{0};
};

// Sends one faulty body per rule and checks that the refusal leaves no row and no used number
// behind. Afterwards it shows which statuses of an existing delivery order block a new one.
TEST_F(Distribution, CreationRefusalsInOrderLeaveNothingBehind) {
  const int64_t order = NewOrder();
  const int64_t draft = NewOrder(R"([{"product_id":1,"quantity":1}])");
  const int64_t cancelled = NewOrder(R"([{"product_id":1,"quantity":1}])");
  const int64_t no_warehouse = NewOrder(R"([{"product_id":1,"quantity":1}])");
  const int64_t open = NewOrder(R"([{"product_id":1,"quantity":1}])");
  // NewOrder leaves an order pending approval, a status that may be fulfilled, so the states that
  // refuse are written by SQL.
  pool_->Exec("UPDATE sales_orders SET status = 'draft' WHERE id = $1", draft);
  pool_->Exec("UPDATE sales_orders SET status = 'cancelled' WHERE id = $1", cancelled);
  pool_->Exec("UPDATE sales_orders SET warehouse_id = NULL WHERE id = $1", no_warehouse);
  // The row is inserted by hand, so the order has an open delivery order before the first case and
  // the number counter is untouched.
  const int64_t open_do = InsertDO(open, "DO-202601-000900", "draft");
  const std::string o = std::to_string(order);
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string message;
  };
  const std::string one = R"([{"product_id":1,"requested_quantity":1}])";
  // Order -5 passes the presence check, which stops at 0, and fails on the lookup with 404.
  // Unknown warehouse, product twice and the rounding case end in general database messages, so
  // they fail while rows are being written and test the rollback as well. The quantity 0.004 is
  // above zero as sent, but becomes 0.00 in a column with two decimals, which the table does not
  // allow.
  const Case cases[] = {
      {"order 0", DOBody(0), 400, "sales_order_id is required"},
      {"no items", DOBody(order, "[]"), 400, "items are required"},
      {"product 0", DOBody(order, R"([{"product_id":1,"requested_quantity":1},{"product_id":0,"requested_quantity":1}])"),
       400, "items are required"},
      {"quantity 0", DOBody(order, R"([{"product_id":1,"requested_quantity":0}])"), 400,
       "quantity must be > 0"},
      {"quantity -1", DOBody(order, R"([{"product_id":1,"requested_quantity":"-1"}])"), 400,
       "quantity must be > 0"},
      {"priority Urgent", DOBody(order, one, R"(,"priority":"Urgent")"), 400,
       "priority must be urgent, high, normal or low"},
      {"order -5", DOBody(-5, one), 404, "Not found"},
      {"draft order", DOBody(draft, one), 409, "sales order cannot be fulfilled"},
      {"cancelled order", DOBody(cancelled, one), 409, "sales order cannot be fulfilled"},
      {"product not on the order", DOBody(order, R"([{"product_id":3,"requested_quantity":1}])"),
       400, "item is not on the sales order"},
      {"open delivery order", DOBody(open, one), 409,
       "sales order already has an open delivery order"},
      {"no warehouse", DOBody(no_warehouse, one), 400, "warehouse is required"},
      {"unknown warehouse", DOBody(order, one, R"(,"warehouse_id":999)"), 400,
       "A referenced record does not exist."},
      {"product twice",
       DOBody(order, R"([{"product_id":1,"requested_quantity":1},{"product_id":1,"requested_quantity":2}])"),
       400, "A record with this value already exists."},
      {"rounds to 0", DOBody(order, R"([{"product_id":1,"requested_quantity":"0.004"}])"), 400,
       "One of the submitted values is not allowed."},
  };
  // Taken once, before the loop. Comparing after each case names the first one that leaves
  // something behind.
  const std::string before = Footprint();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DOAnswer a = CreateDO(c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(Footprint(), before);
  }
  // Any status other than draft or cancelled qualifies, pending approval too;
  // an absent priority is normal.
  DOAnswer ok = CreateDO(DOBody(order));
  ASSERT_EQ(ok.status, 201) << ok.body;
  EXPECT_EQ(ok.Data().at("priority").as_string(), "normal");

  // Delivered, completed and cancelled delivery orders are closed; draft,
  // ready and in_transit are open.
  const struct {
    const char* status;
    bool blocks;
  } kStates[] = {{"draft", true},      {"ready", true},     {"in_transit", true},
                 {"delivered", false}, {"completed", false}, {"cancelled", false}};
  for (const auto& s : kStates) {
    SCOPED_TRACE(s.status);
    // A closed status lets a creation through, and that new draft would itself block the next
    // round. Every delivery order of the sales order is therefore closed first, and then the one
    // under test gets its status. After "delivered", for instance, the draft just created is set
    // to completed before "completed" is tried.
    pool_->Exec("UPDATE delivery_orders SET status = 'completed' WHERE sales_order_id = $1", open);
    pool_->Exec("UPDATE delivery_orders SET status = $1 WHERE id = $2", std::string(s.status),
                open_do);
    DOAnswer a = CreateDO(DOBody(open, one));
    // The blocking statuses answer 409, the closed ones 201. Several closed delivery orders may
    // thus exist for the same sales order.
    EXPECT_EQ(a.status, s.blocks ? 409 : 201) << a.body;
  }
}

// Creates a delivery order as the viewer and checks the answer, the absence of side effects on
// history and sales order, and the shorter form the list gives.
TEST_F(Distribution, ANewDeliveryOrderAndItsListRow) {
  const int64_t order = NewOrder(R"([{"product_id":2,"quantity":2},{"product_id":1,"quantity":5}])");
  // Lines are sent with product 2 first, one quantity as a string and one as a number. The notes
  // have spaces at both ends, which must survive.
  DOAnswer a = CreateDO(DOBody(order, R"([{"product_id":2,"requested_quantity":"1.5"},)"
                                    R"({"product_id":1,"requested_quantity":3}])",
                             R"(,"priority":"high","notes":" bawa pagi ")"),
                      DOWho::kViewer);
  ASSERT_EQ(a.status, 201) << a.body;
  const json::object& d = a.Data().as_object();
  EXPECT_EQ(d.at("status").as_string(), "draft");
  EXPECT_EQ(d.at("priority").as_string(), "high");
  EXPECT_EQ(d.at("notes").as_string(), " bawa pagi ");
  EXPECT_EQ(d.at("created_by").as_int64(), ids_[DOWho::kViewer]);
  EXPECT_EQ(d.at("warehouse_id").as_int64(), 1);
  // The header adds up the lines: 1.5 + 3 = 4.5. Nothing has shipped yet, so the remaining
  // quantity is the same, and decimals are written as strings without trailing zeros.
  EXPECT_EQ(d.at("requested_quantity").as_string(), "4.5");
  EXPECT_EQ(d.at("remaining_quantity").as_string(), "4.5");
  EXPECT_EQ(d.at("shipped_quantity").as_string(), "0");
  EXPECT_EQ(d.at("sales_order_status").as_string(), "pending_approval");
  EXPECT_EQ(d.at("customer_name").as_string(), "Budi");
  EXPECT_EQ(d.at("recipient_name").as_string(), "Pak Budi");
  EXPECT_TRUE(d.at("delivered_at").is_null());
  // These keys are left out of a new delivery order's answer, not sent as null, while delivered_at
  // above is present and null.
  EXPECT_FALSE(d.contains("shipments"));
  EXPECT_FALSE(d.contains("dispatches"));
  EXPECT_FALSE(d.contains("proof_photo_url"));
  const json::array& items = d.at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  // Lines come back ordered by product id, not in the order they were sent.
  EXPECT_EQ(items[0].at("product_id").as_int64(), 1);
  EXPECT_EQ(items[0].at("remaining_quantity").as_string(), "3");
  EXPECT_EQ(items[1].at("product_id").as_int64(), 2);
  EXPECT_EQ(items[1].at("requested_quantity").as_string(), "1.5");
  const int64_t id = d.at("id").as_int64();
  // The history holds changes of status. Being created as a draft is not one, so no row is
  // written.
  EXPECT_EQ(Id("SELECT count(*) FROM delivery_status_history WHERE delivery_order_id = " +
               std::to_string(id)),
            0);
  EXPECT_EQ(Text("SELECT status FROM sales_orders WHERE id = $1", order), "pending_approval");

  DOAnswer list = Get("/delivery-orders", DOWho::kViewer);
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_EQ(list.Data().as_array().size(), 1u);
  const json::object& row = list.Data().at(0).as_object();
  // A list row carries the header without its lines, and the sales order's status is part of that
  // header.
  EXPECT_FALSE(row.contains("items"));
  EXPECT_EQ(row.at("sales_order_status").as_string(), "pending_approval");
  EXPECT_EQ(row.at("do_number"), d.at("do_number"));
}

// The numbering through the service, on a clock the test sets.
TEST_F(Distribution, NumbersFollowTheBusinessMonth) {
  // The instant is 18:00 UTC on 31 March. Numbering by the UTC date would put it in March, so the
  // expected April number proves that the business zone is used.
  timeutil::TimePoint now = At(2026, 3, 31, 18);  // 1 April, 01:00 in Jakarta
  timeutil::BusinessClock clock(timeutil::LocateOrUTC("Asia/Jakarta"));
  // The clock reads the variable by reference, so assigning to now moves the time for the service
  // already built.
  clock.SetClock([&now] { return now; });
  auto kv = std::make_shared<const KVSeq>(pool_);
  const BuiltDistribution built = Built(kv, clock);
  const logger::Logger log(logger::Level::Error, sink_);
  // The creator is passed as 0, which must be stored as null. No warehouse is named either, and
  // the sales order's own is enough.
  auto create = [&](int64_t order, const char* quantity = "1") {
    distribution::DOInput in;
    in.sales_order_id = order;
    in.items.push_back({1, decimal::Decimal::Parse(quantity)});
    return built.service->CreateDeliveryOrder(log, 0, in);
  };
  const int64_t a = NewOrder(), b = NewOrder(), c = NewOrder(), d = NewOrder();
  // A creation that fails after drawing gives its number back.
  EXPECT_THROW(create(a, "0.001"), std::exception);
  distribution::DeliveryOrder first = create(a);
  EXPECT_EQ(first.do_number, "DO-202604-000001");
  EXPECT_EQ(first.do_date, date::year_month_day(date::year{2026} / 4 / 1));
  EXPECT_FALSE(first.created_by.has_value());
  EXPECT_EQ(create(b).do_number, "DO-202604-000002");
  // 2 May is in another month, so the count starts again at 000001 although April had reached
  // 000002.
  now = At(2026, 5, 2, 3);
  EXPECT_EQ(create(c).do_number, "DO-202605-000001");
  // A month's counter is kept under its first day. With 999999 already used the next number is
  // 1000000: six digits are the least width, and a longer number is written in full instead of
  // being cut or starting over.
  pool_->Exec("UPDATE document_number_sequences SET counter = 999999 WHERE prefix = 'do' AND "
              "doc_date = '2026-05-01'");
  EXPECT_EQ(create(d).do_number, "DO-202605-1000000");
}

// The cascade through the real sales service: confirming raises the delivery
// order, and the start-up replay raises the one a storefront order lacks.
TEST_F(Distribution, ConfirmingAndTheReplayRaiseDeliveryOrders) {
  // Two boxes of product 1 and three pieces of product 2. A box holds 12 pieces, so a conversion
  // to pieces would show up as 27 in the total instead of 5.
  const int64_t order =
      NewOrder(R"([{"product_id":1,"product_unit_id":2,"quantity":2},{"product_id":2,"quantity":3}])");
  // The order was entered for warehouse 1. Moving it to 2 before the confirmation shows that the
  // delivery order takes the order's warehouse at that time.
  pool_->Exec("UPDATE sales_orders SET warehouse_id = 2 WHERE id = $1", order);
  DOAnswer confirmed = Call("POST", "/api/v1/sales-orders/" + std::to_string(order) + "/confirm",
                          DOWho::kAdmin);
  ASSERT_EQ(confirmed.status, 200) << confirmed.body;
  // The count has to be 1, so each min is simply the value of the single row: warehouse 2, the
  // confirming admin and 2 + 3 = 5.00.
  EXPECT_EQ(Text("SELECT count(*) || '/' || min(warehouse_id) || '/' || min(created_by) || '/' || "
                 "min(requested_quantity) FROM delivery_orders WHERE sales_order_id = $1",
                 order),
            "1/2/" + std::to_string(ids_[DOWho::kAdmin]) + "/5.00");
  // The line sold in boxes asks for boxes.
  EXPECT_EQ(Text("SELECT string_agg(i.product_id || ':' || i.requested_quantity, ',' ORDER BY "
                 "i.product_id) FROM delivery_order_items i JOIN delivery_orders d ON d.id = "
                 "i.delivery_order_id WHERE d.sales_order_id = $1",
                 order),
            "1:2.00,2:3.00");

  // A storefront order past confirmation without a delivery order.
  const int64_t shop = NewOrder(R"([{"product_id":3,"quantity":4}])");
  // The status is written directly, so the confirmation never ran and no delivery order exists.
  // This is the state the replay has to find.
  pool_->Exec("UPDATE sales_orders SET order_type = 'ecommerce', status = 'paid' WHERE id = $1",
              shop);
  auto kv = std::make_shared<const KVSeq>(pool_);
  // The router keeps its own services to itself, so a second sales service and cascade are built
  // over the same database to be able to call the replay directly.
  auto sales_service = std::make_shared<sales::orders::Service>(BuildSalesCore(
      std::make_shared<sales::Repository>(pool_), kv, timeutil::JakartaClock(), true, nullptr));
  const BuiltDistribution built = Built(kv, timeutil::JakartaClock());
  CascadeDeps deps;
  deps.sales = sales_service;
  deps.pool = pool_;
  deps.create_delivery_order = DistributionDeliveryOrderPort(built.service);
  deps.log = std::make_shared<logger::Logger>(logger::Level::Info, sink_);
  sales::ConfirmHook hook = OrderConfirmCascade(deps);
  // count(created_by) skips nulls, so "1/0" reads as one delivery order with no creator.
  const std::string shop_dos =
      "SELECT count(*) || '/' || count(created_by) FROM delivery_orders WHERE sales_order_id = $1";
  ReplayConfirmCascade(*pool_, hook);
  EXPECT_EQ(Text(shop_dos, shop), "1/0");
  // The second run must find the delivery order of the first and add none.
  ReplayConfirmCascade(*pool_, hook);
  EXPECT_EQ(Text(shop_dos, shop), "1/0");
  // One from the confirmation and one from the replay. The confirmed order did not get a second
  // one from either replay.
  EXPECT_EQ(Id("SELECT count(*) FROM delivery_orders"), 2);
  // An order that already has its delivery order is an expected refusal and must not be logged as
  // a failure.
  EXPECT_FALSE(Logged("confirm_delivery_order_failed"));
}

// Checks paging, sorting, searching and filtering of the list one parameter at a time against
// hand-counted totals, and then the buyer's own list.
TEST_F(Distribution, ListParametersAsTables) {
  const int64_t order = NewOrder();
  const int64_t other = NewOrder();
  // 25 delivery orders, numbered out of id order; five of the other customer,
  // whose order belongs to a store outside the viewer's scope.
  const int64_t c2 = Id("SELECT id FROM customers WHERE code = 'C2'");
  pool_->Exec("INSERT INTO stores (code, name, warehouse_id, is_active) VALUES ('S2', 'Cabang', "
              "2, true)");
  pool_->Exec("UPDATE sales_orders SET store_id = (SELECT id FROM stores WHERE code = 'S2') "
              "WHERE id = $1",
              other);
  // Numbers run down from 25 to 1 while ids run up, so a sort by number cannot pass for a sort by
  // id. Odd i fall in month 03 (13 rows) and even i in month 04 (12 rows). Every third row is a
  // draft, which makes 8 in all and 6 among the first 20. Those 20 belong to C1 and the last five
  // to C2.
  for (int i = 1; i <= 25; ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "DO-2026%02d-%06d", i % 2 ? 3 : 4, 26 - i);
    InsertDO(i <= 20 ? order : other, number, i % 3 ? "completed" : "draft", i <= 20 ? 0 : c2);
  }
  auto numbers = [](const DOAnswer& a) {
    std::vector<std::string> out;
    for (const auto& r : a.Data().as_array()) out.emplace_back(r.at("do_number").as_string());
    return out;
  };
  auto sorted = [](std::vector<std::string> v, bool desc) {
    std::sort(v.begin(), v.end());
    if (desc) std::reverse(v.begin(), v.end());
    return v;
  };
  struct PageCase {
    std::string query;
    int64_t page, per_page, rows;
  };
  // A page size of 500 falls back to the default of 20 and is not cut to the largest size allowed.
  // Unreadable or zero values fall back as well. Page 2 holds what is left of 25 rows after the
  // first 20.
  for (const PageCase& c : std::vector<PageCase>{{"?per_page=500", 1, 20, 20},
                                                 {"?page=0", 1, 20, 20},
                                                 {"?page=x&per_page=5", 1, 5, 5},
                                                 {"?page=2", 2, 20, 5},
                                                 {"?per_page=0", 1, 20, 20}}) {
    SCOPED_TRACE(c.query);
    DOAnswer a = Get("/delivery-orders" + c.query, DOWho::kViewer);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.Page(), c.page);
    EXPECT_EQ(a.PerPage(), c.per_page);
    EXPECT_EQ(static_cast<int64_t>(a.Data().as_array().size()), c.rows);
    // The total counts all matching rows whatever the page. The viewer sees the five of the other
    // store too.
    EXPECT_EQ(a.Total(), 25);
  }
  // Sorting by number: descending only for the exact "desc".
  struct SortCase {
    std::string query;
    bool desc;
  };
  // One page of 100 holds all 25 rows, and their numbers are distinct, so each direction has
  // exactly one right order. The upper-case "DESC" sorts ascending.
  for (const SortCase& c : std::vector<SortCase>{{"sort_dir=desc", true},
                                                 {"sort_dir=asc", false},
                                                 {"sort_dir=DESC", false},
                                                 {"", false}}) {
    SCOPED_TRACE(c.query);
    DOAnswer a = Get("/delivery-orders?per_page=100&sort_by=do_number&" + c.query);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(numbers(a), sorted(numbers(a), c.desc));
  }
  // By id or an unknown key: newest first.
  for (const char* key : {"id", "priority", ""}) {
    SCOPED_TRACE(key);
    DOAnswer a = Get(std::string("/delivery-orders?per_page=3&sort_by=") + key);
    ASSERT_EQ(a.status, 200);
    std::vector<int64_t> ids;
    for (const auto& r : a.Data().as_array()) ids.push_back(r.at("id").as_int64());
    // The 25 rows were inserted one after another without a failure, so the three highest ids
    // follow each other without gaps.
    EXPECT_EQ(ids, (std::vector<int64_t>{Id("SELECT max(id) FROM delivery_orders"),
                                         Id("SELECT max(id) - 1 FROM delivery_orders"),
                                         Id("SELECT max(id) - 2 FROM delivery_orders")}));
  }
  // Search: a few digits, any case, and wildcards as given.
  struct SearchCase {
    std::string search;
    int64_t total;
  };
  // "00001" finds 000001 and 000010 to 000019, 11 rows. "%25" is the encoded percent sign, which
  // matches everything. In "2026_3" the underscore stands for one character, so it finds the 13
  // numbers of month 03.
  for (const SearchCase& c : std::vector<SearchCase>{{"00001", 11},
                                                     {"000025", 1},
                                                     {"do", 25},
                                                     {"202604", 12},
                                                     {"%25", 25},
                                                     {"2026_3", 13},
                                                     {"nothing", 0}}) {
    SCOPED_TRACE(c.search);
    DOAnswer a = Get("/delivery-orders?search=" + c.search);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.Total(), c.total);
  }
  // Filters: status, sales order; an unreadable order id does not filter.
  EXPECT_EQ(Get("/delivery-orders?status=draft").Total(), 8);
  EXPECT_EQ(Get("/delivery-orders?sales_order_id=" + std::to_string(other), DOWho::kViewer).Total(),
            5);
  EXPECT_EQ(Get("/delivery-orders?sales_order_id=abc").Total(), 25);

  // The buyer's own list: the customer's delivery orders, newest first; the
  // back office is refused; a buyer without a customer gets an empty page.
  DOAnswer staff = Get("/delivery-orders/me", DOWho::kStaff);
  EXPECT_EQ(staff.status, 403);
  EXPECT_EQ(staff.message, "Forbidden: application access required");
  EXPECT_EQ(Get("/delivery-orders", DOWho::kBuyer).status, 403);
  DOAnswer mine = Get("/delivery-orders/me?per_page=5", DOWho::kBuyer);
  ASSERT_EQ(mine.status, 200) << mine.body;
  // Of the 25 delivery orders the 20 of customer C1 are the buyer's. The five of C2 must not be
  // counted, even in the total.
  EXPECT_EQ(mine.Total(), 20);
  EXPECT_EQ(mine.Data().as_array().size(), 5u);
  EXPECT_EQ(mine.Data().at(0).at("id").as_int64(),
            Id("SELECT max(id) FROM delivery_orders WHERE sales_order_id = " + std::to_string(order)));
  // Drafts among the first 20 rows are i = 3, 6, 9, 12, 15 and 18.
  EXPECT_EQ(Get("/delivery-orders/me?status=draft", DOWho::kBuyer).Total(), 6);
  DOAnswer lone = Get("/delivery-orders/me", DOWho::kLoneBuyer);
  ASSERT_EQ(lone.status, 200) << lone.body;
  EXPECT_TRUE(lone.Data().as_array().empty());
  EXPECT_EQ(lone.Total(), 0);
  // "me" is never an id; a path id that is not a number is not found.
  DOAnswer abc = Get("/delivery-orders/abc");
  EXPECT_EQ(abc.status, 404);
  EXPECT_EQ(abc.message, "Not found");
}

// Every sort, filter and page of the list against the plain statement that
// joins every delivery order and then sorts: the same rows in the same order,
// the same total, and each row as the single read shows its header.
TEST_F(Distribution, ListPagesAnswerAsThePlainJoinThenSort) {
  const int64_t order = NewOrder();
  const int64_t other = NewOrder();
  // A third customer with the name of the first, so that the name sort ties.
  pool_->Exec("INSERT INTO customers (code, name) VALUES ('C3', 'Budi')");
  const int64_t c1 = Id("SELECT id FROM customers WHERE code = 'C1'");
  const int64_t c2 = Id("SELECT id FROM customers WHERE code = 'C2'");
  const int64_t c3 = Id("SELECT id FROM customers WHERE code = 'C3'");
  const char* statuses[] = {"draft", "ready", "in_transit", "completed", "cancelled"};
  // 47 rows fill two pages of 20 and leave a partial third. The multiplier scatters the numbers,
  // and they stay distinct because 101 is prime and i stays below it: i = 1 gives
  // DO-202602-000037, i = 7 gives do-202602-000057.
  for (int i = 1; i <= 47; ++i) {
    // Numbers out of id order and in mixed case, four dates, five statuses.
    char number[40];
    std::snprintf(number, sizeof number, "%s-2026%02d-%06d", i % 7 == 0 ? "do" : "DO",
                  1 + i % 3, (i * 37) % 101);
    // Both sales orders belong to C1, while the delivery orders are spread over three customers.
    // The reads therefore have to go by the delivery order's own customer. C1 gets i = 1, 4 and so
    // on to 46, which is 16 rows.
    const int64_t customer = i % 3 == 0 ? c2 : (i % 3 == 1 ? c1 : c3);
    const int64_t id = InsertDO(i % 4 ? order : other, number, statuses[i % 5], customer);
    pool_->Exec("UPDATE delivery_orders SET do_date = DATE '2026-03-01' + $1::int WHERE id = $2",
                i % 4, id);
    // The remainder 3 picks "completed" from the statuses, so the history row fits the order's
    // state. The comparison with the single read then covers orders with a history and orders
    // without.
    if (i % 5 == 3) {
      pool_->Exec("INSERT INTO delivery_status_history (delivery_order_id, from_status, "
                  "to_status) VALUES ($1, 'in_transit', 'completed')",
                  id);
    }
  }
  struct Sort {
    const char* key;
    const char* column;
  };
  // A null column means that no sort column applies and only the id orders the rows. That holds
  // for an absent key and for "priority", which the list does not know.
  const Sort sorts[] = {{"", nullptr},
                        {"do_number", "d.do_number"},
                        {"do_date", "d.do_date"},
                        {"status", "d.status"},
                        {"customer_name", "c.name"},
                        {"priority", nullptr}};
  struct Filter {
    const char* status;
    const char* search;
  };
  // Searches in lower and mixed case test that case is ignored, "%0_" tests both wildcards, and
  // the pairs test a status and a search together. "nothing" matches no row.
  const Filter filters[] = {{"", ""},       {"draft", ""},  {"", "do-2026"}, {"", "00002"},
                            {"", "%0_"},    {"ready", "03"}, {"", "nothing"}, {"cancelled", "dO"}};
  struct Paging {
    int page, per_page;
  };
  // A later short page, a page holding everything and one far back: page 9 of 5 skips 40 rows,
  // which leaves five when nothing is filtered and is past the end for narrower filters.
  const Paging pages[] = {{1, 20}, {2, 20}, {3, 7}, {1, 100}, {9, 5}};
  for (const Sort& s : sorts) {
    for (const char* dir : {"asc", "desc"}) {
      for (const Filter& f : filters) {
        for (const Paging& p : pages) {
          std::string query = "/delivery-orders?page=" + std::to_string(p.page) +
                              "&per_page=" + std::to_string(p.per_page) + "&sort_by=" + s.key +
                              "&sort_dir=" + dir;
          // Empty filters are left out of the query, so the unfiltered cases test an absent
          // parameter and not an empty one.
          if (*f.status) query += std::string("&status=") + f.status;
          if (*f.search) {
            std::string escaped;
            // The percent sign has to be encoded or the query decoder would take it for an escape.
            // The other characters used in these searches can stand as they are.
            for (char ch : std::string(f.search)) escaped += ch == '%' ? std::string("%25") : std::string(1, ch);
            query += "&search=" + escaped;
          }
          SCOPED_TRACE(query);
          std::string order_by = " ORDER BY ";
          if (s.column) {
            order_by += std::string(s.column) + (std::string(dir) == "desc" ? " DESC, " : " ASC, ");
          }
          // Ties are broken by the newest id first in both directions, so an ascending sort does
          // not turn the id order round. Without a fixed tie-break, rows could repeat or go
          // missing between pages.
          order_by += "d.id DESC";
          // An empty parameter switches its condition off, so one statement serves every
          // combination of filters.
          const std::string where =
              " WHERE ($1::text = '' OR d.status = $1) AND ($2::text = '' OR d.do_number ILIKE "
              "'%' || $2 || '%')";
          // Left joins keep delivery orders whose sales order or customer cannot be found. The
          // customer join is there for the name sort.
          database::Result want = pool_->Query(
              "SELECT d.id FROM delivery_orders d LEFT JOIN sales_orders so ON so.id = "
              "d.sales_order_id LEFT JOIN customers c ON c.id = d.customer_id" +
                  where + order_by + " LIMIT $3 OFFSET $4",
              std::string(f.status), std::string(f.search), p.per_page,
              (p.page - 1) * p.per_page);
          // Counted with the same conditions but without a limit, because a page past the end must
          // still report the full total.
          const int64_t total = pool_->QueryRow("SELECT count(*) FROM delivery_orders d" + where,
                                                std::string(f.status), std::string(f.search))
                                    .Int64(0);
          DOAnswer a = Get(query);
          ASSERT_EQ(a.status, 200) << a.body;
          EXPECT_EQ(a.Total(), total);
          std::vector<int64_t> got, expected;
          for (const auto& r : a.Data().as_array()) got.push_back(r.at("id").as_int64());
          for (int i = 0; i < want.Rows(); ++i) expected.push_back(want.Int64(i, 0));
          // The ids are compared in sequence, so a wrong order fails as well as a wrong set.
          // ASSERT ends the test at the first difference and the trace shows the query.
          ASSERT_EQ(got, expected);
        }
      }
    }
  }
  // Each listed row is the single read's header, key for key.
  DOAnswer all = Get("/delivery-orders?per_page=100&sort_by=customer_name");
  ASSERT_EQ(all.Data().as_array().size(), 47u);
  for (const auto& r : all.Data().as_array()) {
    DOAnswer one = Get("/delivery-orders/" + std::to_string(r.at("id").as_int64()));
    ASSERT_EQ(one.status, 200);
    json::object header = one.Data().as_object();
    // These three keys belong to the single read alone. Once they are removed the two objects must
    // be equal, so a field added to only one of the reads fails here.
    for (const char* key : {"items", "shipments", "dispatches"}) header.erase(key);
    EXPECT_EQ(json::value(header), r);
  }
  // The buyer's own list pages the same way over the customer's rows.
  for (const Paging& p : pages) {
    DOAnswer mine = Get("/delivery-orders/me?page=" + std::to_string(p.page) +
                            "&per_page=" + std::to_string(p.per_page),
                        DOWho::kBuyer);
    ASSERT_EQ(mine.status, 200) << mine.body;
    database::Result want = pool_->Query(
        "SELECT id FROM delivery_orders WHERE customer_id = $1 ORDER BY id DESC LIMIT $2 "
        "OFFSET $3",
        c1, p.per_page, (p.page - 1) * p.per_page);
    std::vector<int64_t> got, expected;
    for (const auto& r : mine.Data().as_array()) got.push_back(r.at("id").as_int64());
    for (int i = 0; i < want.Rows(); ++i) expected.push_back(want.Int64(i, 0));
    EXPECT_EQ(got, expected);
    // The rows of C1: i from 1 to 46 in steps of three.
    EXPECT_EQ(mine.Total(), 16);
  }
}

// Follows the price and subtotal of a line before and after a partial shipment, then the reads of
// a delivery order whose sales order cannot be found.
TEST_F(Distribution, LinePricesAndAnUnreadableSalesOrder) {
  // 5 of product 1 at the order's own price; product 3 is not on the order
  // (its selling price), product 4 has none (0).
  const int64_t order = NewOrder(R"([{"product_id":1,"quantity":5}])");
  const int64_t id = InsertDO(order, "DO-202603-000001", "draft");
  // Inserted by hand, because the service refuses products that are not on the sales order, and
  // two of these three are not.
  pool_->Exec("INSERT INTO delivery_order_items (delivery_order_id, product_id, requested_quantity, "
              "remaining_quantity) VALUES ($1, 1, 5, 5), ($1, 3, 2, 2), ($1, 4, 1, 1)",
              id);
  // Joins price and subtotal of the lines, in the order they are answered, into one string that
  // can be compared at a glance.
  auto lines = [&] {
    DOAnswer a = Get("/delivery-orders/" + std::to_string(id));
    EXPECT_EQ(a.status, 200) << a.body;
    std::string out;
    for (const auto& it : a.Data().at("items").as_array()) {
      out += std::string(it.at("unit_price").as_string()) + "x=" +
             std::string(it.at("subtotal").as_string()) + " ";
    }
    return out;
  };
  // With nothing shipped the subtotal takes the requested quantity: 5 x 1000.5 = 5002.5 and 2 x
  // 750.25 = 1500.5.
  EXPECT_EQ(lines(), "1000.5x=5002.5 750.25x=1500.5 0x=0 ");
  pool_->Exec("UPDATE delivery_order_items SET shipped_quantity = 3, remaining_quantity = 2 WHERE "
              "delivery_order_id = $1 AND product_id = 1",
              id);
  // Once something has shipped the shipped quantity counts: 3 x 1000.5 = 3001.5. The other lines
  // have shipped nothing and keep their subtotals.
  EXPECT_EQ(lines(), "1000.5x=3001.5 750.25x=1500.5 0x=0 ");

  // The sales order gone (its reference dropped first): the delivery order is
  // still answered, without the status, and the warning is logged.
  pool_->ExecScript(
      "ALTER TABLE delivery_orders DROP CONSTRAINT delivery_orders_sales_order_id_fkey");
  // The foreign key would refuse an id that does not exist, which is why the constraint is dropped
  // before this update.
  pool_->Exec("UPDATE delivery_orders SET sales_order_id = 999999 WHERE id = $1", id);
  DOAnswer one = Get("/delivery-orders/" + std::to_string(id));
  DOAnswer list = Get("/delivery-orders?search=000001");
  ASSERT_EQ(one.status, 200) << one.body;
  ASSERT_EQ(list.status, 200) << list.body;
  // The single read and the list must behave alike. Both leave the sales order's keys out
  // entirely, so a client sees no empty status.
  for (const json::value* d : {&one.Data(), &list.Data().at(0)}) {
    EXPECT_EQ(d->at("id").as_int64(), id);
    EXPECT_FALSE(d->as_object().contains("sales_order_status"));
    EXPECT_FALSE(d->as_object().contains("so_number"));
  }
  // The second text is the sales order's id, which has to be in the same line as the event.
  EXPECT_TRUE(Logged("\"delivery_order_so_status_unread\"", "999999"));
}

// The single read is one snapshot: a change committed between the header and
// the lines is not in the answer (the store commits one right after the
// header read).
class CommitsAfterTheHeader : public distribution::Repository {
 public:
  // The base class gets a copy of the pointer and is initialised before the member, so moving the
  // parameter into pool_ afterwards leaves the base with a valid one.
  explicit CommitsAfterTheHeader(std::shared_ptr<database::Pool> pool)
      : Repository(pool), pool_(std::move(pool)) {}
  std::optional<distribution::DeliveryOrder> DeliveryOrderByID(database::DBTX& db,
                                                               int64_t id) override {
    // The header is read first, inside the caller's transaction. The write below then falls
    // exactly between that read and the read of the lines.
    auto d = Repository::DeliveryOrderByID(db, id);
    // Another writer of the test's own, on purpose, beside the read's snapshot.
    testdb::SecondSession([&] {
      // This goes through the pool and not through db: written on db it would be part of the
      // reading transaction and so visible to it. The update commits at once, before the header is
      // returned.
      pool_->Exec("UPDATE delivery_order_items SET shipped_quantity = 1, remaining_quantity = 4 "
                  "WHERE delivery_order_id = $1",
                  id);
    });
    return d;
  }

 private:
  // Kept beside the base class's own, for the write that must not use the reader's handle.
  std::shared_ptr<database::Pool> pool_;
};

// Reads a delivery order of 5 through the repository that ships 1 of them midway, and expects the
// lines as they were when the read began.
TEST_F(Distribution, TheSingleReadIsOneSnapshot) {
  DOAnswer created = CreateDO(DOBody(NewOrder()));
  ASSERT_EQ(created.status, 201) << created.body;
  const int64_t id = created.Data().at("id").as_int64();
  auto pool = pool_;
  // The service is built directly, because the repository is what has to be replaced. The sequence
  // port is needed by the constructor, though this test draws no number from it.
  const distribution::Service service(
      std::make_shared<CommitsAfterTheHeader>(pool_),
      [pool](std::string_view key, date::year_month_day bucket, database::DBTX* db) {
        return KVSeq(pool).Sequence(key, bucket, db);
      },
      timeutil::JakartaClock());
  const logger::Logger log(logger::Level::Error, sink_);
  const distribution::DeliveryOrder d = service.GetDeliveryOrder(log, id);
  ASSERT_EQ(d.items.size(), 1u);
  // A read without a snapshot would find 1 here, the value committed after the header.
  EXPECT_TRUE(d.items[0].shipped_quantity.IsZero());
  EXPECT_EQ(d.sales_order_status, "pending_approval");
  // The change itself committed.
  EXPECT_EQ(Get("/delivery-orders/" + std::to_string(id)).Data().at("items").at(0).at(
                "shipped_quantity"),
            "1");
}

// A list answers a value the database refused with the shared 400, as the
// single read does; any other failure 500.
TEST_F(Distribution, AFailingListAnswers500) {
  // The order and its delivery order have to exist before the table is replaced by a view below,
  // since creating them goes through sales_orders.
  const int64_t order = NewOrder();
  const int64_t id = InsertDO(order, "DO-202603-000001", "draft");
  pool_->ExecScript(R"sql(
    CREATE FUNCTION do_test_boom() RETURNS text LANGUAGE plpgsql VOLATILE AS
      $$BEGIN RAISE EXCEPTION USING ERRCODE = '22P02', MESSAGE = 'boom'; END$$;
    ALTER TABLE sales_orders RENAME TO sales_orders_base;
    CREATE VIEW sales_orders AS SELECT id, do_test_boom()::varchar AS so_number,
      shipping_address, status, sales_id FROM sales_orders_base;
  )sql");
  // The view calls the raising function for so_number, so reading any row fails with 22P02,
  // PostgreSQL's code for text that does not fit a type. The delivery order belongs to the buyer's
  // customer, so the buyer's list meets the failing row too.
  for (const std::string path : {"/delivery-orders", "/delivery-orders/me"}) {
    // "/delivery-orders" has 16 characters and the path ending in "/me" has 19, so the length
    // picks the user who may read each list.
    DOAnswer a = Get(path, path.size() > 17 ? DOWho::kBuyer : DOWho::kAdmin);
    EXPECT_EQ(a.status, 400) << path << a.body;
    EXPECT_EQ(a.message, "One of the submitted values has the wrong format.");
  }
  DOAnswer one = Get("/delivery-orders/" + std::to_string(id));
  EXPECT_EQ(one.status, 400) << one.body;
  EXPECT_EQ(one.message, "One of the submitted values has the wrong format.");
  // A trigger's own exception is the server's.
  pool_->ExecScript(R"sql(
    CREATE OR REPLACE FUNCTION do_test_boom() RETURNS text LANGUAGE plpgsql VOLATILE AS
      $$BEGIN RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'boom'; END$$;
  )sql");
  // The view calls the replaced function without being created again. Only the error code has
  // changed, to P0001, the one RAISE EXCEPTION uses by default, and that alone moves the answer
  // from 400 to 500.
  for (const std::string path : {"/delivery-orders", "/delivery-orders/me"}) {
    DOAnswer a = Get(path, path.size() > 17 ? DOWho::kBuyer : DOWho::kAdmin);
    EXPECT_EQ(a.status, 500) << path << a.body;
    // The text raised in the database, "boom", must not reach the client.
    EXPECT_EQ(a.message, "Something went wrong");
  }
}

// The sync on a caller's transaction.
class StatusSync : public Distribution {
 protected:
  void SetUp() override {
    Distribution::SetUp();
    // A skip in the base class returns only from the base's SetUp. Without this check the lines
    // below would go on with a pool that was never opened.
    if (IsSkipped()) return;
    built_ = Built(std::make_shared<const KVSeq>(pool_), timeutil::JakartaClock());
    log_ = std::make_unique<logger::Logger>(logger::Level::Info, sink_);
  }
  // An order with total 100 and one unpaid invoice; notes and status as given.
  int64_t Order(const std::optional<std::string>& notes, const std::string& status) {
    const int64_t id = NewOrder(R"([{"product_id":2,"quantity":1}])");
    // The amounts are set to round figures: 100 in total, 10 paid, 90 open. An absent note is
    // stored as null, which is a case of its own in the cash test.
    pool_->Exec("UPDATE sales_orders SET notes = $1, status = $2, total_amount = 100, "
                "paid_amount = 10, remaining_amount = 90 WHERE id = $3",
                notes, status, id);
    // The invoice repeats the order's figures, so a settlement has to change both rows. Its number
    // is built from the order's id and is therefore unique for each case.
    pool_->Exec("INSERT INTO invoices (invoice_number, sales_order_id, customer_id, invoice_date, "
                "due_date, status, subtotal, total_amount, paid_amount, remaining_amount) "
                "SELECT 'INV-' || id, id, customer_id, current_date, current_date, 'unpaid', 100, "
                "100, 10, 90 FROM sales_orders WHERE id = $1",
                id);
    return id;
  }
  void Sync(int64_t order, std::string_view status) {
    auto tx = pool_->Begin();
    // The sync reports no result. What it did is seen through State, and a failed write shows up
    // in the commit that follows.
    built_.service->SyncSalesOrderStatus(*log_, *tx, order, status, 7);
    tx->Commit();
  }
  std::string State(int64_t order) {
    // Five parts: the order's status, paid and remaining amounts, then the invoice's status and
    // remaining amount. An untouched order with status confirmed reads
    // confirmed/10.00/90.00/unpaid/90.00.
    return Text(
        "SELECT so.status || '/' || so.paid_amount || '/' || so.remaining_amount || '/' || "
        "i.status || '/' || i.remaining_amount FROM sales_orders so JOIN invoices i ON "
        "i.sales_order_id = so.id WHERE so.id = $1",
        order);
  }
  BuiltDistribution built_;
  std::unique_ptr<logger::Logger> log_;
};

// Runs the sync over combinations of payment note, old status and new status, then checks the
// payments that the settlements recorded.
TEST_F(StatusSync, WritesTheStatusAndSettlesCashOnDeliveryWhenDelivered) {
  struct Case {
    std::optional<std::string> notes;
    std::string from;
    std::string status;
    std::string after;
  };
  // The cash test looks for whole words. "COD" counts, but the same letters inside "barcode" do
  // not, and "cashback" does not count as cash. A cash order that is only shipped keeps its open
  // amount, and a null note is not cash.
  const Case cases[] = {
      // Over any status but cancelled, paid included.
      {"[Metode: transfer]", "paid", "shipped", "shipped/10.00/90.00/unpaid/90.00"},
      {"[Metode: transfer]", "invoiced", "shipped", "shipped/10.00/90.00/unpaid/90.00"},
      {"[Metode: cash]", "confirmed", "shipped", "shipped/10.00/90.00/unpaid/90.00"},
      // Settled only when delivered, and only the orders the cash test counts.
      {"[Metode: cash]", "shipped", "delivered", "delivered/100.00/0.00/paid/0.00"},
      {"Mohon bayar di tempat", "shipped", "delivered", "delivered/100.00/0.00/paid/0.00"},
      {"[Metode: COD]", "shipped", "delivered", "delivered/100.00/0.00/paid/0.00"},
      {"barcode", "shipped", "delivered", "delivered/10.00/90.00/unpaid/90.00"},
      {"[Metode: transfer] scan barcode", "shipped", "delivered", "delivered/10.00/90.00/unpaid/90.00"},
      {"[Metode: transfer]", "shipped", "delivered", "delivered/10.00/90.00/unpaid/90.00"},
      {"metode: cashback", "shipped", "delivered", "delivered/10.00/90.00/unpaid/90.00"},
      {std::nullopt, "shipped", "delivered", "delivered/10.00/90.00/unpaid/90.00"},
      // A cancelled order stays as it was.
      {"[Metode: cash]", "cancelled", "delivered", "cancelled/10.00/90.00/unpaid/90.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notes.value_or("<none>") + " " + c.from + " -> " + c.status);
    // Each case gets an order and invoice of its own, so that one settlement cannot influence the
    // next.
    const int64_t order = Order(c.notes, c.from);
    Sync(order, c.status);
    EXPECT_EQ(State(order), c.after);
  }
  // The refusal to change a cancelled order is quiet towards the caller: the transaction commits
  // and only the log tells of it.
  EXPECT_TRUE(Logged("\"delivery_order_status_sync_failed\"", "cancelled"));
  // Each settled invoice takes one cash payment of the 90 it still owed, so
  // the cash is on record; no cash-flow entry or journal.
  EXPECT_EQ(Text("SELECT count(*) || ' ' || sum(amount) || ' ' || string_agg(DISTINCT "
                 "payment_method, ',') || ' ' || count(DISTINCT payment_number) FROM payments "
                 "WHERE payment_number LIKE 'PAY-%'"),
            "3 270.00 cash 3");
  EXPECT_EQ(Id("SELECT (SELECT count(*) FROM cashflows) + (SELECT count(*) FROM journal_entries)"),
            0);
}

// Covers the two ends of the sync: an order id of 0, where there is nothing to do, and a write the
// database refuses, which must not be lost.
TEST_F(StatusSync, OrderZeroChangesNothingAndAFailedWriteFailsTheCommit) {
  const int64_t order = Order("[Metode: cash]", "confirmed");
  // updated_at is included, so a write that leaves the status as it was would still be noticed.
  const std::string before = Text(
      "SELECT string_agg(id || status || updated_at::text, ',' ORDER BY id) FROM sales_orders");
  Sync(0, "delivered");
  EXPECT_EQ(Text("SELECT string_agg(id || status || updated_at::text, ',' ORDER BY id) FROM "
                 "sales_orders"),
            before);
  // Order 0 counts as nothing to do and is not reported as a failure.
  EXPECT_FALSE(Logged("\"delivery_order_status_sync_failed\""));

  pool_->ExecScript(R"sql(
    CREATE FUNCTION do_test_refuse() RETURNS trigger LANGUAGE plpgsql AS
      $$BEGIN RAISE EXCEPTION 'refused by test'; END$$;
    CREATE TRIGGER do_test_refuse BEFORE UPDATE ON sales_orders
      FOR EACH ROW EXECUTE FUNCTION do_test_refuse();
  )sql");
  // The order was set up before the trigger existed, because from then on every update of a row in
  // sales_orders raises.
  auto tx = pool_->Begin();
  // The sync itself does not throw when its write fails; it logs the error and returns.
  built_.service->SyncSalesOrderStatus(*log_, *tx, order, "shipped", 7);
  // The failed statement has aborted the transaction, so the caller learns of it at the commit.
  // Work done earlier in the same transaction cannot be kept while the status change is lost.
  EXPECT_THROW(tx->Commit(), errors::Error);
  EXPECT_TRUE(Logged("\"delivery_order_status_sync_failed\"", "refused by test"));
  // Read through the pool after the failed commit, the order still has the status it was given.
  EXPECT_EQ(Text("SELECT status FROM sales_orders WHERE id = $1", order), "confirmed");
}

}  // namespace
}  // namespace app
