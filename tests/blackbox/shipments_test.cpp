// Shipments and delivery through the built server with real parallel
// clients: shipments of several delivery orders over the same products with
// negative stock off never oversell, and a proof photo sent as a real
// multipart request is served back through /uploads/{key}.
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

// Drives deliveries over HTTP and checks the outcome both in the replies and directly in the
// database. SetUp makes a fresh database, seeds it through pool_, then starts the server on that
// same database and signs in, so Post and NewDO work only once it has finished. NewDO takes an
// order as far as a delivery order, which the tests then ship or deliver. One test releases twelve
// clients at once on stock for ten; the other follows an uploaded photo back out through its URL.
class ShipmentsBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    db_ = testdb::FreshDatabase("shp_blackbox");
    pool_ = std::shared_ptr<database::Pool>(database::New(db_));
    auth::CreateUser(*pool_, {"Admin", "admin@shp.test", auth::HashPassword("s3cret-pass"),
                              "admin", std::nullopt, true});
    // The literal ids 1 and 2, here and in the request bodies, rely on the sequences of a fresh
    // database starting at 1: P1 is product 1 and P2 is product 2.
    pool_->ExecScript(R"sql(
      INSERT INTO units (name, symbol) VALUES ('Pieces', 'pcs');
      INSERT INTO products (code, name, unit_id, selling_price) VALUES ('P1', 'Beras', 1, 1000),
        ('P2', 'Gula', 1, 2000);
      INSERT INTO warehouses (code, name, is_active) VALUES ('W1', 'Gudang', true);
      INSERT INTO customers (code, name) VALUES ('C1', 'Budi');
      INSERT INTO stocks (product_id, warehouse_id, quantity) VALUES (1, 1, 1000), (2, 1, 1000);
    )sql");
    customer_ = pool_->QueryRow("SELECT id FROM customers WHERE code = 'C1'").Int64(0);
    // The request limit is set high so that throttling does not add a status other than the 201
    // and 409 that the parallel test counts.
    std::map<std::string, std::string> env{{"DATABASE_URL", db_},
                                           {"REDIS_URL", testdb::RedisURL()},
                                           {"ALLOW_NEGATIVE_STOCK", "false"},
                                           {"RATE_LIMIT_GENERIC_PER_MINUTE", "1000000"}};
    server_ = std::make_unique<testproc::TestServer>("shp", std::move(env));
    port_ = server_->Port();
    ASSERT_TRUE(server_->Healthy()) << server_->Process().RawOutput();
    token_ = testproc::SignIn(port_, "admin@shp.test", "s3cret-pass");
  }
  void TearDown() override {
    // Destroying the TestServer stops the process with SIGTERM. After a skipped SetUp the pointer
    // is still null and this does nothing.
    server_.reset();
  }

  // With keyed set, the Idempotency-Key is built anew on each call, so parallel shipments are sent
  // as separate requests and not as repeats of one.
  testhttp::Reply Post(const std::string& target, const std::string& body, bool keyed,
                       const std::string& type = "application/json") {
    testhttp::Call c;
    c.method = "POST";
    c.target = target;
    c.headers = {{"Content-Type", type}};
    if (!token_.empty()) c.headers.push_back({"Authorization", "Bearer " + token_});
    if (keyed) c.headers.push_back({"Idempotency-Key", testdb::UniquePrefix() + "k"});
    c.body = body;
    return testhttp::Do(port_, c);
  }
  // A confirmed order of 10 of each product; its delivery order, raised by
  // the confirm cascade.
  int64_t NewDO() {
    testhttp::Reply r = Post("/api/v1/sales-orders",
                             R"({"customer_id":)" + std::to_string(customer_) +
                                 R"(,"warehouse_id":1,"submit_for_approval":true,"items":[)"
                                 R"({"product_id":1,"quantity":10},{"product_id":2,"quantity":10}]})",
                             true);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. If the reply
    // carries no data.id, the parse below throws and ends the test.
    EXPECT_EQ(r.status, 201) << r.body;
    const int64_t so = boost::json::parse(r.body).at("data").at("id").as_int64();
    EXPECT_EQ(Post("/api/v1/sales-orders/" + std::to_string(so) + "/confirm", "", false).status,
              200);
    // Read straight after the confirm reply without polling, so the cascade must have committed
    // the delivery order before the server answers.
    return pool_->QueryRow("SELECT id FROM delivery_orders WHERE sales_order_id = $1", so)
        .Int64(0);
  }

  std::string db_, token_;
  std::shared_ptr<database::Pool> pool_;
  std::unique_ptr<testproc::TestServer> server_;
  uint16_t port_ = 0;
  int64_t customer_ = 0;
};

TEST_F(ShipmentsBlackBox, ParallelShipmentsOverSharedStockNeverOversell) {
  std::vector<int64_t> dos;
  // Raised one by one while stock is still 1000, so the clients compete over the shipments alone.
  for (int i = 0; i < 12; ++i) dos.push_back(NewDO());
  // Enough on hand for ten of the twelve.
  pool_->Exec("UPDATE stocks SET quantity = 100 WHERE warehouse_id = 1");
  // Sized before the threads start: each client writes only its own element, so no lock is needed,
  // and the vector must not grow meanwhile.
  std::vector<int> statuses(dos.size());
  std::atomic<int> ready{0};
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < dos.size(); ++i) {
    // The index is captured by value because the loop changes it while the threads run; the rest
    // is captured by reference and outlives them through the join.
    clients.emplace_back([&, i] {
      // Lines in opposite orders on alternate requests.
      const std::string body =
          i % 2 == 0 ? R"({"items":[{"product_id":1,"shipped_quantity":10},)"
                       R"({"product_id":2,"shipped_quantity":10}]})"
                     : R"({"items":[{"product_id":2,"shipped_quantity":10},)"
                       R"({"product_id":1,"shipped_quantity":10}]})";
      // A start gate: each client spins until all twelve have arrived, so that the requests
      // overlap.
      ready.fetch_add(1);
      while (ready.load() < static_cast<int>(dos.size())) std::this_thread::yield();
      statuses[i] =
          Post("/api/v1/delivery-orders/" + std::to_string(dos[i]) + "/shipments", body, true)
              .status;
    });
  }
  for (auto& t : clients) t.join();
  // Twelve shipments of 10 ask for 120 of each product against 100 on hand, so ten succeed and two
  // are refused.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 10);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 2);
  EXPECT_EQ(std::string(pool_
                            ->QueryRow("SELECT string_agg(quantity::text, ',' ORDER BY product_id) "
                                       "FROM stocks WHERE warehouse_id = 1")
                            .Text(0)),
            "0.0000,0.0000");
  // Ten shipments of two lines make 20 movements; more would mean that a refused shipment left one
  // behind.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM stock_movements").Int64(0), 20);
  // Every movement numbered once, in one day's sequence.
  EXPECT_EQ(pool_->QueryRow("SELECT count(DISTINCT movement_number) FROM stock_movements").Int64(0),
            20);
}

TEST_F(ShipmentsBlackBox, AProofPhotoIsStoredAndServedPrivately) {
  const int64_t d = NewDO();
  ASSERT_EQ(Post("/api/v1/delivery-orders/" + std::to_string(d) + "/shipments",
                 R"({"items":[{"product_id":1,"shipped_quantity":4}]})", true)
                .status,
            201);
  // The length is given because the bytes contain NULs; without it the string would end after the
  // first 8 bytes.
  const std::string png("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);
  // The part claims to be a text file while its bytes start with a PNG signature.
  const std::string form =
      "--b0undary\r\nContent-Disposition: form-data; name=\"recipient_name\"\r\n\r\nIbu Sari\r\n"
      "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"bukti.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\n" +
      png + "\r\n--b0undary--\r\n";
  testhttp::Reply done = Post("/api/v1/delivery-orders/" + std::to_string(d) + "/deliver", form,
                              true, "multipart/form-data; boundary=b0undary");
  ASSERT_EQ(done.status, 200) << done.body;
  const auto data = boost::json::parse(done.body).at("data");
  const std::string url(data.at("proof_photo_url").as_string());
  EXPECT_EQ(url.substr(0, 15), "/uploads/proof-");
  // Prefix, 32 characters and a 4-character ending make 51, which leaves no room for the client's
  // file name.
  EXPECT_EQ(url.size(), 15u + 32u + 4u);
  EXPECT_EQ(data.at("pod_recipient_name").as_string(), "Ibu Sari");
  EXPECT_EQ(data.at("status").as_string(), "completed");
  // The file route: private without a token, the bytes for a reader.
  EXPECT_EQ(testhttp::Get(port_, url).status, 404);
  testhttp::Reply file = testhttp::Get(port_, url, {{"Authorization", "Bearer " + token_}});
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, png);
}

}  // namespace
