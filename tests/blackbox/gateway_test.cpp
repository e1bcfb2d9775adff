// The payment gateway through the built server, pointed at the fake gateway
// by MIDTRANS_SNAP_BASE_URL and MIDTRANS_CORE_BASE_URL: a checkout, a QRIS
// charge, and the signed notifications at the webhook's three paths.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "internal/auth/password.hpp"
#include "internal/auth/queries.hpp"
#include "pkg/database/database.hpp"
#include "tests/blackbox/process.hpp"
#include "tests/fakes/midtrans/fake_midtrans.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Puts a running server between a fake gateway, which records the calls it receives, and a client
// that plays both the paying user and the gateway's webhook. The fake exists before the server
// starts because its URLs go into the server's environment, and one key is shared by the server,
// the fake and the notifications the tests sign. A test inserts an order by SQL, starts a payment
// through the API and may then post notifications. It checks HTTP answers, recorded calls and
// invoice or payment rows against each other.
constexpr const char* kGatewayKey = "SB-Mid-server-blackbox";

class GatewayServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    db_ = testdb::FreshDatabase("gateway_bb");
    pool_ = database::New(db_);
    auth::CreateUser(*pool_, {"Admin", "admin@gateway.test", auth::HashPassword(kPassword), "admin",
                              std::nullopt, true});
    // This customer comes with the fresh database; nothing in the fixture inserts it.
    customer_ = pool_->QueryRow("SELECT id FROM customers WHERE code = 'CUS-000'").Int64(0);
    std::map<std::string, std::string> env{{"DATABASE_URL", db_},
                                           {"REDIS_URL", testdb::RedisURL()},
                                           {"MIDTRANS_SERVER_KEY", kGatewayKey},
                                           {"MIDTRANS_SNAP_BASE_URL", fake_.SnapURL()},
                                           {"MIDTRANS_CORE_BASE_URL", fake_.CoreURL()},
                                           {"B2B_BASE_URL", "https://shop.test/"},
                                           {"PUBLIC_API_BASE_URL", "https://api.test"}};
    server_ = std::make_unique<testproc::TestServer>("gateway", std::move(env));
    port_ = server_->Port();
    ASSERT_TRUE(server_->Healthy()) << server_->Process().RawOutput();
    token_ = SignIn();
  }

  // The server is stopped before the fake, so it does not lose its gateway while still running.
  // The guard is needed because TearDown also runs after a skip, when no server was made.
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0);
    }
    fake_.Stop();
    server_.reset();
  }

  std::string SignIn() { return testproc::SignIn(port_, "admin@gateway.test", kPassword); }

  // Writes a confirmed order straight into the table, past the API and its checks. The counter
  // gives SO-BB-1, SO-BB-2 and so on within a test, and the remaining amount equals the total, so
  // the whole 10000 is still to be paid.
  int64_t Order() {
    return pool_
        ->QueryRow(
            "INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, "
            "total_amount, remaining_amount) VALUES ('SO-BB-' || $1::text, $2, CURRENT_DATE, "
            "'confirmed', 'ecommerce', 10000, 10000) RETURNING id",
            std::to_string(++orders_), customer_)
        .Int64(0);
  }

  // The last path segment, snap-token or qris, picks the kind of payment. The request carries no
  // body, so the order id in the path and the key are all the server gets.
  testhttp::Reply Pay(int64_t order, const std::string& what, const std::string& key) {
    testhttp::Call c;
    c.method = "POST";
    c.target = "/api/v1/sales-orders/" + std::to_string(order) + "/" + what;
    // Redis outlives the test database, so keys are unique to the run.
    c.headers = {{"Authorization", "Bearer " + token_}, {"Idempotency-Key", key + "-" + run_}};
    return testhttp::Do(port_, c);
  }

  // Sends no bearer token: a notification has to prove itself by the signature inside its body,
  // which is passed on unchanged.
  testhttp::Reply Notify(const std::string& path, const std::string& body) {
    testhttp::Call c;
    c.method = "POST";
    c.target = path;
    c.headers = {{"Content-Type", "application/json"}};
    c.body = body;
    return testhttp::Do(port_, c);
  }

  // A NULL column becomes the text <null>, so a failed comparison shows it apart from an empty
  // string.
  std::string Text(const std::string& sql) {
    auto row = pool_->QueryRow(sql);
    return row.IsNull(0) ? "<null>" : std::string(row.Text(0));
  }

  static constexpr const char* kPassword = "s3cret-pass";
  // As a fixture member the fake is constructed before SetUp runs, which is why its URLs can be
  // read there.
  fakemidtrans::Server fake_{kGatewayKey};
  std::string db_, token_;
  // Taken once per fixture object: two Pay calls with the same key in one test send the same
  // header, as the replay check needs, while another run gets a different one.
  const std::string run_ =
      std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  std::unique_ptr<database::Pool> pool_;
  std::unique_ptr<testproc::TestServer> server_;
  uint16_t port_ = 0;
  int64_t customer_ = 0;
  int orders_ = 0;
};

TEST_F(GatewayServer, CheckoutThenNotificationsAtEveryPath) {
  const int64_t order = Order();
  testhttp::Reply r = Pay(order, "snap-token", "k-snap-1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(json::parse(r.body).at("data").at("snap_token").as_string().empty());
  auto calls = fake_.RequestsTo("/snap/v1/transactions");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].authorized);
  // The reference stored on the invoice must be the order_id the gateway was sent, because
  // notifications carry that id back and the invoice is found by it.
  const std::string ref =
      Text("SELECT snap_order_ref FROM invoices WHERE sales_order_id = " + std::to_string(order));
  EXPECT_EQ(json::parse(calls[0].body).at("transaction_details").at("order_id").as_string(), ref);

  // A tampered notification is refused at every path.
  json::object forged =
      json::parse(fakemidtrans::NotificationBody({.order_id = ref}, kGatewayKey)).as_object();
  // The amount is changed after signing, so the body still carries a signature computed over the
  // original amount.
  forged["gross_amount"] = "1.00";
  const std::string signed_body = fakemidtrans::NotificationBody({.order_id = ref}, kGatewayKey);
  const char* paths[] = {"/midtrans/notifications", "/api/midtrans/notifications",
                         "/api/v1/midtrans/notifications"};
  // The forged bodies go first, while the invoice is unpaid. A server that accepted one would
  // settle it here and then spoil the expected outcomes below.
  for (const char* path : paths) {
    testhttp::Reply bad = Notify(path, json::serialize(forged));
    EXPECT_EQ(bad.status, 401) << path << ": " << bad.body;
  }
  std::vector<std::string> outcomes;
  for (const char* path : paths) {
    testhttp::Reply ok = Notify(path, signed_body);
    ASSERT_EQ(ok.status, 200) << path << ": " << ok.body;
    outcomes.emplace_back(json::parse(ok.body).at("data").at("outcome").as_string());
  }
  // The same signed notification is sent three times. The first path settles the invoice and the
  // other two find it settled, so all paths share one state and a single payment row results.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"settled", "already-settled", "already-settled"}));
  EXPECT_EQ(Text("SELECT count(*) FROM payments"), "1");
  EXPECT_EQ(Text("SELECT status FROM invoices WHERE snap_order_ref = '" + ref + "'"), "paid");
}

TEST_F(GatewayServer, QRISChargeTellsTheGatewayWhereToNotify) {
  const int64_t order = Order();
  testhttp::Reply r = Pay(order, "qris", "k-qris-1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body).at("data").at("payment_status").as_string(), "pending");
  auto charges = fake_.RequestsTo("/v2/charge");
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_EQ(charges[0].headers["x-override-notification"],
            "https://api.test/api/v1/midtrans/notifications");
  // The same key replays the stored answer without asking the gateway.
  testhttp::Reply again = Pay(order, "qris", "k-qris-1");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, r.body);
  // Counting under /v2 takes in the charge and other calls below that path, so a replay that asked
  // the gateway for a status would fail here too.
  EXPECT_EQ(fake_.RequestsTo("/v2").size(), 1u);
}

// The deadline of one call is five seconds; the gateway is asked once.
TEST_F(GatewayServer, ASlowGatewayTimesOut) {
  // Seven seconds lies two past the call's deadline, so the answer can only come from the server
  // giving up.
  fake_.SetDelay(7s);
  testhttp::Reply r = Pay(Order(), "snap-token", "k-slow-1");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(json::parse(r.body).at("error").at("message").as_string(),
            "payment gateway request timed out");
  // Requests are counted without a path filter, so a retry after the time-out would make this 2.
  EXPECT_EQ(fake_.Requests().size(), 1u);
}

}  // namespace
