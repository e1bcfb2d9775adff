// Delivery orders through the built server with real parallel clients: eight
// creations for one order leave one delivery order, and a creation by hand
// racing the confirm cascade of the same order leaves one open delivery order.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <boost/json/parse.hpp>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/password.hpp"
#include "internal/auth/queries.hpp"
#include "pkg/database/database.hpp"
#include "tests/blackbox/process.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;

// Posts from several threads at once to a running server and then counts rows in the database to
// see what the race left. SetUp gives each test a fresh database with one product, ample stock and
// a signed-in admin; the fixture's pool reads the same database the server writes. A test makes a
// sales order over HTTP, races requests against it, joins the threads and only then checks
// statuses and open delivery orders. The threads meet at an atomic counter before posting, so the
// requests overlap instead of being spread out by thread start-up.
class DeliveryOrdersBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    db_ = testdb::FreshDatabase("do_blackbox");
    pool_ = std::shared_ptr<database::Pool>(database::New(db_));
    auth::CreateUser(*pool_, {"Admin", "admin@do.test", auth::HashPassword("s3cret-pass"), "admin",
                              std::nullopt, true});
    // The literal ids rely on a fresh database: the first unit, product and warehouse each get id
    // 1, and the order and delivery bodies below use product 1 and warehouse 1.
    pool_->ExecScript(R"sql(
      INSERT INTO units (name, symbol) VALUES ('Pieces', 'pcs');
      INSERT INTO products (code, name, unit_id, selling_price) VALUES ('P1', 'Beras', 1, 1000);
      INSERT INTO warehouses (code, name, is_active) VALUES ('W1', 'Gudang', true);
      INSERT INTO customers (code, name) VALUES ('C1', 'Budi');
      INSERT INTO stocks (product_id, warehouse_id, quantity) VALUES (1, 1, 100000);
    )sql");
    // The customer's id is looked up by code and not taken as 1, because a fresh database can
    // already hold a customer.
    customer_ = pool_->QueryRow("SELECT id FROM customers WHERE code = 'C1'").Int64(0);
    // The generic limit is raised far above what the tests send, so a 429 cannot take the place of
    // the 201 or 409 they compare.
    std::map<std::string, std::string> env{{"DATABASE_URL", db_},
                                           {"REDIS_URL", testdb::RedisURL()},
                                           {"RATE_LIMIT_GENERIC_PER_MINUTE", "1000000"}};
    server_ = std::make_unique<testproc::TestServer>("do", std::move(env));
    port_ = server_->Port();
    ASSERT_TRUE(server_->Healthy()) << server_->Process().RawOutput();
    token_ = testproc::SignIn(port_, "admin@do.test", "s3cret-pass");
  }
  void TearDown() override {
    server_.reset();
  }

  // Only order creation is keyed. Delivery-order creations and the confirm go without an
  // Idempotency-Key, so the racing requests reach the server as separate attempts and not as
  // repeats of one.
  testhttp::Reply Post(const std::string& target, const std::string& body, bool keyed) {
    testhttp::Call c;
    c.method = "POST";
    c.target = target;
    c.headers = {{"Content-Type", "application/json"}};
    if (!token_.empty()) c.headers.push_back({"Authorization", "Bearer " + token_});
    if (keyed) c.headers.push_back({"Idempotency-Key", testdb::UniquePrefix() + "k"});
    c.body = body;
    return testhttp::Do(port_, c);
  }
  // An order pending approval: no cascade has run for it.
  int64_t NewOrder() {
    // A failed creation is recorded with EXPECT, since ASSERT cannot be used in a function that
    // returns a value, and is reported to the caller as id 0. Callers must check for 0 before they
    // race on the order.
    testhttp::Reply r = Post("/api/v1/sales-orders",
                             R"({"customer_id":)" + std::to_string(customer_) +
                                 R"(,"warehouse_id":1,"submit_for_approval":true,)"
                                 R"("items":[{"product_id":1,"quantity":3}]})",
                             true);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? boost::json::parse(r.body).at("data").at("id").as_int64() : 0;
  }
  // Asks for all 3 pieces that NewOrder put on the order, so one successful creation covers the
  // whole line. It returns the bare status, which leaves the checking to the main thread after the
  // joins.
  int CreateDO(int64_t order) {
    return Post("/api/v1/delivery-orders",
                R"({"sales_order_id":)" + std::to_string(order) +
                    R"(,"items":[{"product_id":1,"requested_quantity":3}]})",
                false)
        .status;
  }
  // Counts in the database instead of asking the server, and leaves out finished and cancelled
  // delivery orders, so the result is the number still open for this order.
  int64_t OpenDOs(int64_t order) {
    return pool_
        ->QueryRow("SELECT count(*) FROM delivery_orders WHERE sales_order_id = $1 AND status "
                   "NOT IN ('delivered', 'completed', 'cancelled')",
                   order)
        .Int64(0);
  }

  std::string db_, token_;
  std::shared_ptr<database::Pool> pool_;
  std::unique_ptr<testproc::TestServer> server_;
  uint16_t port_ = 0;
  int64_t customer_ = 0;
};

TEST_F(DeliveryOrdersBlackBox, EightParallelCreationsGiveOne201AndSeven409) {
  const int64_t order = NewOrder();
  ASSERT_NE(order, 0);
  // The vector has its full size before the threads start and each thread writes only its own
  // slot, so no lock is needed; the joins make the results readable.
  std::vector<int> statuses(8);
  std::atomic<int> ready{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      // Each client announces itself and then spins until all eight have arrived, so none posts
      // while another is still starting.
      ready.fetch_add(1);
      while (ready.load() < 8) std::this_thread::yield();
      statuses[i] = CreateDO(order);
    });
  }
  for (auto& t : clients) t.join();
  // Any of the eight may win, so the statuses are sorted before the comparison: the single 201
  // comes first and the seven 409s follow.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{201, 409, 409, 409, 409, 409, 409, 409}));
  EXPECT_EQ(OpenDOs(order), 1);
  // Seven refusals used no number: the one delivery order is the month's first.
  EXPECT_EQ(std::string(pool_->QueryRow("SELECT right(do_number, 7) FROM delivery_orders").Text(0)),
            "-000001");
}

TEST_F(DeliveryOrdersBlackBox, ACreationRacingTheConfirmCascadeLeavesOneOpen) {
  // One run may happen to serialise the two requests, so the race is repeated five times, each on
  // a new order whose cascade has still to run.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const int64_t order = NewOrder();
    ASSERT_NE(order, 0);
    std::atomic<int> ready{0};
    int manual = 0, confirm = 0;
    std::thread a([&] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      manual = CreateDO(order);
    });
    std::thread b([&] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      confirm = Post("/api/v1/sales-orders/" + std::to_string(order) + "/confirm", "", false).status;
    });
    a.join();
    b.join();
    EXPECT_EQ(confirm, 200);
    // Either side may get there first. The creation by hand may succeed or be refused, but the
    // confirm must answer 200 and one open delivery order must remain in both cases.
    EXPECT_TRUE(manual == 201 || manual == 409) << manual;
    EXPECT_EQ(OpenDOs(order), 1);
  }
}

}  // namespace
