// Push delivery over real HTTPS to the push fakes on 127.0.0.1 (standing in
// for the FCM host) and 127.0.0.2, the order-status notices, and the push
// routes of the composed router, against a real database and Redis.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cmd/server/app.hpp"
#include "cmd/server/push_wiring.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/fakes/push/fake_push.hpp"
#include "tests/fakes/tls/self_signed.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class PushWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("push_wiring")));
    redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    auto tls = std::make_shared<fakes::SelfSigned>();
    fcm_ = std::make_unique<fakepush::Server>("127.0.0.1", tls);
    other_ = std::make_unique<fakepush::Server>("127.0.0.2", tls);
    ca_ = fs::temp_directory_path() / ("push-ca-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(ca_) << tls->Pem();

    cfg_.FCMServerKey = "server-key";
    cfg_.FCMHost = "127.0.0.1";
    cfg_.PushAllowedHosts = {"127.0.0.1", "127.0.0.2"};
    cfg_.PushAllowLoopback = true;
    cfg_.PushCAFile = ca_.string();
    cfg_.PushSenderThreads = 8;
    cfg_.VAPIDPublicKey = "BPublicKey";
    cfg_.OpenAPIPath = "docs/openapi.yaml";
    cfg_.UploadDir = (fs::temp_directory_path() / ("push-up-" + std::to_string(::getpid()))).string();
    cfg_.IdempotencyTTLHours = 24;
    cfg_.RateLimitGenericPerMin = 1'000'000;
    cfg_.RateLimitLoginPerMinute = 1'000'000;
    cfg_.RateLimitPushTestPerMin = 2;
    sink_ = std::make_shared<logger::MemorySink>();
    push_ = BuildPush(cfg_, pool_, std::make_shared<logger::Logger>(logger::Level::Info, sink_));

    // Ids unlike any earlier run's, so the per-user limiter's Redis keys are fresh.
    unsigned seed = 0;
    std::ifstream("/dev/urandom").read(reinterpret_cast<char*>(&seed), sizeof seed);
    pool_->QueryRow("SELECT setval('users_id_seq', $1)", int64_t{1000} + seed % 1'000'000'000);
    staff_ = User("Sari", "warehouse");
    buyer_ = User("Budi", "buyer");
  }
  void TearDown() override {
    push_.reset();  // ends its deliveries in flight before the fakes go
    if (fcm_) fcm_->Stop();
    if (other_) other_->Stop();
    std::error_code ec;
    fs::remove(ca_, ec);
    fs::remove_all(cfg_.UploadDir, ec);
  }

  int64_t User(const std::string& name, const std::string& role, bool active = true) {
    return pool_
        ->QueryRow("INSERT INTO users (name, email, password, role, is_active) "
                   "VALUES ($1, $2, 'x', $3, $4) RETURNING id",
                   name, name + "@push.test", role, active)
        .Int64(0);
  }
  void Subscribe(int64_t user, const std::string& endpoint) {
    pool_->Exec("INSERT INTO push_subscriptions (user_id, endpoint) VALUES ($1, $2)", user,
                endpoint);
  }
  int64_t Rows(const std::string& endpoint) {
    return pool_->QueryRow("SELECT count(*) FROM push_subscriptions WHERE endpoint = $1", endpoint)
        .Int64(0);
  }
  std::string Bearer(int64_t user) {
    auth::Service tokens(std::make_shared<auth::Repository>(pool_),
                         timeutil::BusinessClock(nullptr), 1h);
    return "Bearer " + tokens.CreateAccessToken(user).token;
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<redis::Client> redis_;
  std::unique_ptr<fakepush::Server> fcm_;
  std::unique_ptr<fakepush::Server> other_;
  fs::path ca_;
  config::Config cfg_;
  std::shared_ptr<logger::MemorySink> sink_;
  std::shared_ptr<const push::Service> push_;
  int64_t staff_ = 0, buyer_ = 0;
};

TEST_F(PushWiring, DeliversTheExactBodyAndHeadersAndTheKeyOnlyToTheFCMHost) {
  Subscribe(buyer_, fcm_->BaseURL() + "/fcm/send/a");
  Subscribe(buyer_, other_->BaseURL() + "/wpush/b");
  EXPECT_EQ(push_->SendToUser(buyer_, {"Judul", "Isi \"penting\""}), 2);
  ASSERT_TRUE(fcm_->WaitForRequests(1));
  ASSERT_TRUE(other_->WaitForRequests(1));
  const fakepush::Recorded a = fcm_->Requests().at(0);
  const fakepush::Recorded b = other_->Requests().at(0);
  for (const auto* r : {&a, &b}) {
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->body, R"({"title":"Judul","body":"Isi \"penting\""})");
    EXPECT_EQ(r->headers.at("content-type"), "application/json");
    EXPECT_EQ(r->headers.at("ttl"), "120");
    EXPECT_EQ(r->headers.at("urgency"), "high");
  }
  EXPECT_EQ(a.path, "/fcm/send/a");
  EXPECT_EQ(a.headers.at("authorization"), "key=server-key");
  EXPECT_EQ(b.headers.count("authorization"), 0u);
  // No subscription: nothing leaves the server.
  EXPECT_EQ(push_->SendToUser(staff_, {"t", "b"}), 0);
}

TEST_F(PushWiring, TheAnswerDecidesWhetherAnEndpointStays) {
  const int64_t second = User("Dua", "warehouse");
  const int64_t off = User("Mati", "warehouse", false);
  struct Case {
    std::string path;
    fakepush::Script script;
    bool stays;
  };
  const std::vector<Case> cases{
      {"/ok", {201}, true},
      {"/unauthorized", {401}, true},
      {"/forbidden", {403}, true},
      {"/broken", {500}, true},
      {"/missing", {404}, false},
      {"/gone", {410}, false},
      {"/moved", {301, "/target"}, true},
      {"/reset", {201, "", 0ms, true}, true},
      {"/slow", {201, "", 7000ms}, true},
  };
  for (const Case& c : cases) {
    other_->SetScript(c.path, c.script);
    Subscribe(staff_, other_->BaseURL() + c.path);
  }
  // The same gone endpoint of a second user goes too; an inactive user's
  // endpoint is not sent to.
  Subscribe(second, other_->BaseURL() + "/gone");
  Subscribe(off, other_->BaseURL() + "/inactive");
  EXPECT_EQ(push_->SendToRoles({"warehouse"}, push::Notice("t", "b", "/x")),
            static_cast<int>(cases.size()) + 1);
  ASSERT_TRUE(other_->WaitForRequests(cases.size() + 1));
  for (int i = 0; i < 400 && other_->Finished() < cases.size() + 1; ++i) {
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(other_->Finished(), cases.size() + 1);
  for (const Case& c : cases) {
    for (int i = 0; i < 200 && !c.stays && Rows(other_->BaseURL() + c.path) > 0; ++i) {
      std::this_thread::sleep_for(25ms);
    }
    EXPECT_EQ(Rows(other_->BaseURL() + c.path) > 0, c.stays) << c.path;
  }
  EXPECT_TRUE(other_->RequestsTo("/target").empty());  // the redirect is not followed
  EXPECT_TRUE(other_->RequestsTo("/inactive").empty());
  // The slow answer was given up after six seconds, not awaited.
  EXPECT_EQ(other_->RequestsTo("/slow").size(), 1u);
}

TEST_F(PushWiring, OrderStatusNoticesReachStaffOrTheBuyer) {
  Subscribe(staff_, fcm_->BaseURL() + "/staff");
  Subscribe(buyer_, other_->BaseURL() + "/buyer");
  const int64_t with_user =
      pool_->QueryRow("INSERT INTO customers (code, name, user_id) VALUES ('C1', 'Budi', $1) "
                      "RETURNING id",
                      buyer_)
          .Int64(0);
  const int64_t without =
      pool_->QueryRow("INSERT INTO customers (code, name) VALUES ('C2', 'Tanpa') RETURNING id")
          .Int64(0);
  sales::StatusChangeHook hook = OrderStatusPushNotifier(push_, pool_);
  sales::SalesOrder order;
  order.id = 42;
  order.so_number = "SO-20260310-0042";
  order.customer_id = with_user;

  hook({}, order, "confirmed", "picking");
  ASSERT_TRUE(fcm_->WaitForRequests(1));
  EXPECT_EQ(fcm_->Requests().at(0).body,
            R"({"title":"Proses Pengemasan: SO-20260310-0042",)"
            R"("body":"Pesanan SO-20260310-0042 siap untuk proses picking.",)"
            R"("icon":"/icons/icon-192x192.png","badge":"/favicon.svg",)"
            R"("sound":"/sounds/notification.mp3","url":"/distribution/customer-orders/42"})");
  for (const char* status : {"shipped", "delivered"}) {
    hook({}, order, "picking", status);
  }
  ASSERT_TRUE(other_->WaitForRequests(2));
  std::vector<std::string> bodies;
  for (const auto& r : other_->Requests()) bodies.push_back(r.body);
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies[0], R"({"title":"Status Pesanan SO-20260310-0042",)"
                       R"("body":"Status pesanan Anda kini: delivered.",)"
                       R"("icon":"/icons/icon-192x192.png","badge":"/favicon.svg",)"
                       R"("sound":"/sounds/notification.mp3","url":"/orders/42"})");
  EXPECT_NE(bodies[1].find("kini: shipped."), std::string::npos);
  // A customer without a user, and other statuses: nobody.
  order.customer_id = without;
  hook({}, order, "picking", "shipped");
  hook({}, order, "draft", "confirmed");
  order.customer_id = with_user;
  hook({}, order, "shipped", "cancelled");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(other_->Requests().size(), 2u);
  EXPECT_EQ(fcm_->Requests().size(), 1u);
}

TEST_F(PushWiring, TheRoutesOfTheComposedServer) {
  auto router = BuildRouter(Resources{pool_, redis_, cfg_,
                                      std::make_shared<logger::Logger>(
                                          logger::Level::Error, std::make_shared<logger::MemorySink>())});
  auto call = [&](const std::string& method, const std::string& path, int64_t user,
                  const std::string& body = "") {
    httpserver::Request req = routecall::NewRequest(method, path, body);
    if (user != 0) req.headers.Set("Authorization", Bearer(user));
    req.headers.Set("User-Agent", "PushTest/1");
    return routecall::Run(*router, req);
  };
  routecall::Answer key = call("GET", "/api/v1/notifications/vapid-key", 0);
  EXPECT_EQ(key.status, 200);
  EXPECT_EQ(key.Data().at("vapid_public_key").as_string(), "BPublicKey");

  // A buyer: no bell, but may register and test.
  EXPECT_EQ(call("GET", "/api/v1/notifications", buyer_).message,
            "Forbidden: application access required");
  const std::string endpoint = fcm_->BaseURL() + "/buyer";
  routecall::Answer sub = call("POST", "/api/v1/notifications/push-subscriptions", buyer_,
                               R"({"endpoint":")" + endpoint +
                                   R"(","keys":{"p256dh":"k","auth":"a"},"app":" POS "})");
  ASSERT_EQ(sub.status, 200) << sub.raw;
  EXPECT_EQ(sub.Data().at("app").as_string(), "pos");
  EXPECT_EQ(sub.Data().at("user_agent").as_string(), "PushTest/1");
  EXPECT_FALSE(sub.Data().as_object().contains("device_token"));

  struct Case {
    std::string body;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"", "Invalid request payload"},
           {"{", "Invalid request payload"},
           {R"({"endpoint":5})", "Invalid request payload"},
           {R"({"endpoint":"  "})", "endpoint is required"},
           {R"({"endpoint":"https://169.254.169.254/latest"})",
            "endpoint is not an allowed push service"},
           {R"({"endpoint":"http://127.0.0.2/x"})", "endpoint is not an allowed push service"},
       }) {
    routecall::Answer a = call("POST", "/api/v1/notifications/push-subscriptions", buyer_, c.body);
    EXPECT_EQ(a.status, 400) << c.body;
    EXPECT_EQ(a.message, c.message) << c.body;
  }
  EXPECT_EQ(Rows(endpoint), 1);

  routecall::Answer test = call("POST", "/api/v1/notifications/push-test", buyer_);
  ASSERT_EQ(test.status, 200) << test.raw;
  EXPECT_EQ(test.Data().at("devices"), 1);
  EXPECT_EQ(test.Data().at("message").as_string(), "Push notification sent");
  ASSERT_TRUE(fcm_->WaitForRequests(1));
  EXPECT_NE(fcm_->Requests().at(0).body.find("Uji Notifikasi Latar Belakang"), std::string::npos);
  EXPECT_EQ(call("POST", "/api/v1/notifications/push-test", staff_).Data().at("devices"), 0);
  // Over the per-user limit of two a minute.
  call("POST", "/api/v1/notifications/push-test", buyer_);
  routecall::Answer limited = call("POST", "/api/v1/notifications/push-test", buyer_);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.message, "Too many requests");

  for (const std::string& body : std::vector<std::string>{
           "not json", R"({"endpoint":"https://unknown/x"})", R"({"endpoint":")" + endpoint + R"("})"}) {
    routecall::Answer a = call("DELETE", "/api/v1/notifications/push-subscriptions", buyer_, body);
    EXPECT_EQ(a.status, 200) << body;
    EXPECT_TRUE(a.Data().at("success").as_bool()) << body;
  }
  EXPECT_EQ(Rows(endpoint), 0);
  EXPECT_EQ(call("POST", "/api/v1/notifications/push-test", 0).status, 401);
}

TEST_F(PushWiring, RealFulfilmentStepsNotifyThroughTheInstalledHook) {
  auto router = BuildRouter(Resources{pool_, redis_, cfg_,
                                      std::make_shared<logger::Logger>(
                                          logger::Level::Error, std::make_shared<logger::MemorySink>())});
  const int64_t admin = User("Ani", "admin");
  Subscribe(staff_, fcm_->BaseURL() + "/staff");
  Subscribe(buyer_, other_->BaseURL() + "/buyer");
  const int64_t warehouse =
      pool_->QueryRow("INSERT INTO warehouses (code, name) VALUES ('W1', 'Gudang') RETURNING id")
          .Int64(0);
  auto order = [&](const std::string& number, std::optional<int64_t> user) {
    const int64_t customer =
        pool_->QueryRow("INSERT INTO customers (code, name, user_id) VALUES ($1, $1, $2) RETURNING id",
                        "C-" + number, user)
            .Int64(0);
    return pool_
        ->QueryRow(
            "INSERT INTO sales_orders (so_number, customer_id, warehouse_id, order_date, status, "
            "order_type, total_amount, paid_amount, remaining_amount) "
            "VALUES ($1, $2, $3, CURRENT_DATE, 'invoiced', 'regular', 1000, 0, 1000) RETURNING id",
            number, customer, warehouse)
        .Int64(0);
  };
  auto step = [&](int64_t id, const std::string& status) {
    httpserver::Request req = routecall::NewRequest(
        "PATCH", "/api/v1/sales-orders/" + std::to_string(id) + "/status",
        R"({"status":")" + status + R"("})");
    req.headers.Set("Authorization", Bearer(admin));
    return routecall::Run(*router, req);
  };
  const int64_t linked = order("SO-LINKED", buyer_);
  const int64_t lone = order("SO-LONE", std::nullopt);

  ASSERT_EQ(step(linked, "picking").status, 200);
  ASSERT_TRUE(fcm_->WaitForRequests(1));
  EXPECT_NE(fcm_->Requests().at(0).body.find(
                R"("body":"Pesanan SO-LINKED siap untuk proses picking.")"),
            std::string::npos);
  ASSERT_EQ(step(linked, "shipped").status, 200);
  ASSERT_TRUE(other_->WaitForRequests(1));
  EXPECT_NE(other_->Requests().at(0).body.find("\"url\":\"/orders/" + std::to_string(linked) + "\""),
            std::string::npos)
      << other_->Requests().at(0).body;
  // Without a user behind the customer the step still succeeds, and nobody hears.
  ASSERT_EQ(step(lone, "picking").status, 200);
  ASSERT_TRUE(fcm_->WaitForRequests(2));
  routecall::Answer shipped = step(lone, "shipped");
  EXPECT_EQ(shipped.status, 200) << shipped.raw;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(other_->Requests().size(), 1u);
}

}  // namespace
}  // namespace app
