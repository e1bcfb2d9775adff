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
#include "internal/push/webpush.hpp"
#include "tests/fakes/push/fake_push.hpp"
#include "tests/fakes/tls/self_signed.hpp"
#include "tests/support/clock.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every case runs without and with a VAPID key pair: rows without
// subscription keys go out as before either way.
class PushWiringBase : public ::testing::Test {
 protected:
  // SetUp asks this before it fills cfg_, so the answer has to be fixed by then. GoogleTest calls
  // SetUp on the finished object, so the call reaches the derived fixture's override.
  virtual bool Keyed() const = 0;

  void SetUp() override {
    // A skip here leaves SetUp before the fakes exist. The case body is then not run but TearDown
    // still is, which is why it tests fcm_ and other_ for null.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("push_wiring")));
    redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    // Both fakes present the same certificate, so the one PEM file written below is enough as the
    // trust store for either address.
    auto tls = std::make_shared<fakes::SelfSigned>();
    fcm_ = std::make_unique<fakepush::Server>("127.0.0.1", tls);
    other_ = std::make_unique<fakepush::Server>("127.0.0.2", tls);
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's trust store.
    ca_ = fs::temp_directory_path() / ("push-ca-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(ca_) << tls->Pem();

    cfg_.FCMServerKey = "server-key";
    cfg_.FCMHost = "127.0.0.1";
    // Both fakes have to be listed here, and loopback allowed below, before the endpoint policy
    // lets a notice go to them.
    cfg_.PushAllowedHosts = {"127.0.0.1", "127.0.0.2"};
    cfg_.PushAllowLoopback = true;
    cfg_.PushCAFile = ca_.string();
    // The /slow case keeps one sender busy for about six seconds; the other threads let the
    // remaining deliveries of that case go on meanwhile.
    cfg_.PushSenderThreads = 8;
    cfg_.SupportEmail = " support@example.com ";
    if (Keyed()) {
      // A new pair is made for each case. Its encoded halves stay in cfg_, where later checks look
      // them up in headers, log lines and route answers.
      const push::ECKey pair = push::ECKey::Generate();
      cfg_.VAPIDPublicKey = push::Base64URL(pair.PublicRaw());
      cfg_.VAPIDPrivateKey = push::Base64URL(pair.PrivateRaw());
    }
    cfg_.OpenAPIPath = "docs/openapi.yaml";
    cfg_.UploadDir = (fs::temp_directory_path() / ("push-up-" + std::to_string(::getpid()))).string();
    cfg_.IdempotencyTTLHours = 24;
    // The general and login limits are set out of reach, so a 429 in these cases can come from the
    // push-test limit alone.
    cfg_.RateLimitGenericPerMin = 1'000'000;
    cfg_.RateLimitLoginPerMinute = 1'000'000;
    cfg_.RateLimitPushTestPerMin = 2;
    // The sink has to exist before BuildPush, because the line about signed or unsigned notices is
    // written while the service is built and read back later.
    sink_ = std::make_shared<logger::MemorySink>();
    push_ = BuildPush(cfg_, pool_, std::make_shared<logger::Logger>(logger::Level::Info, sink_));

    // Ids unlike any earlier run's, so the per-user limiter's Redis keys are fresh.
    unsigned seed = 0;
    // If the read fails, seed stays 0 and the ids simply start from the lowest base.
    std::ifstream("/dev/urandom").read(reinterpret_cast<char*>(&seed), sizeof seed);
    // The remainder keeps the base between 1,000 and 1,000,000,999. For example, a seed of
    // 3,000,000,007 leaves 7, the sequence is set to 1007 and the next user gets id 1008. This has
    // to come before the first User call.
    pool_->QueryRow("SELECT setval('users_id_seq', $1)", int64_t{1000} + seed % 1'000'000'000);
    staff_ = User("Sari", "warehouse");
    buyer_ = User("Budi", "buyer");
  }
  void TearDown() override {
    push_.reset();  // ends its deliveries in flight before the fakes go
    if (fcm_) fcm_->Stop();
    if (other_) other_->Stop();
    // With an error_code the removals report a failure instead of throwing, so a file that was not
    // created does not fail the case.
    std::error_code ec;
    fs::remove(ca_, ec);
    fs::remove_all(cfg_.UploadDir, ec);
  }

  // Inserts the user directly and returns the new id. The email is built from the name, so the
  // cases give each user a name of its own. The password is a placeholder, since Bearer issues
  // tokens without a login.
  int64_t User(const std::string& name, const std::string& role, bool active = true) {
    return pool_
        ->QueryRow("INSERT INTO users (name, email, password, role, is_active) "
                   "VALUES ($1, $2, 'x', $3, $4) RETURNING id",
                   name, name + "@push.test", role, active)
        .Int64(0);
  }
  // Adds a row without p256dh and auth, the kind that goes out plain and unsigned even when the
  // server has a key pair. PushKeyed::SubscribeWith is the counterpart with keys.
  void Subscribe(int64_t user, const std::string& endpoint) {
    pool_->Exec("INSERT INTO push_subscriptions (user_id, endpoint) VALUES ($1, $2)", user,
                endpoint);
  }
  // Counts over all users, so an endpoint shared by two users reaches zero when both rows are
  // gone.
  int64_t Rows(const std::string& endpoint) {
    return pool_->QueryRow("SELECT count(*) FROM push_subscriptions WHERE endpoint = $1", endpoint)
        .Int64(0);
  }
  // Creates an access token over the same database the composed router uses, so a request passes
  // its authentication without going through the login route.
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
  // Built in SetUp from cfg_ as it stood then. Cases that also build a router have a second push
  // setup beside this one, working on the same tables and fakes.
  std::shared_ptr<const push::Service> push_;
  int64_t staff_ = 0, buyer_ = 0;
};

class PushWiring : public PushWiringBase, public ::testing::WithParamInterface<bool> {
 protected:
  bool Keyed() const override { return GetParam(); }
};
// The parameter becomes the last part of the test name, so a run reads
// KeyPair/PushWiring.<case>/With or /Without.
INSTANTIATE_TEST_SUITE_P(KeyPair, PushWiring, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "With" : "Without"; });

// What a browser reads of a delivery: the decrypted payload where there is
// one, else the body as sent.
std::string Text(const fakepush::Recorded& r) { return r.plaintext.empty() ? r.body : r.plaintext; }

// Covers one user with a subscription on each fake. The rows have no keys, so the expected bytes
// and headers are the same in both parameter runs.
TEST_P(PushWiring, DeliversTheExactBodyAndHeadersAndTheKeyOnlyToTheFCMHost) {
  Subscribe(buyer_, fcm_->BaseURL() + "/fcm/send/a");
  Subscribe(buyer_, other_->BaseURL() + "/wpush/b");
  // The result counts the subscriptions a notice was queued for, not the deliveries that
  // succeeded. The requests arrive later on sender threads, hence the waits before the records are
  // read.
  EXPECT_EQ(push_->SendToUser(buyer_, {"Judul", "Isi \"penting\""}), 2);
  ASSERT_TRUE(fcm_->WaitForRequests(1));
  ASSERT_TRUE(other_->WaitForRequests(1));
  const fakepush::Recorded a = fcm_->Requests().at(0);
  const fakepush::Recorded b = other_->Requests().at(0);
  for (const auto* r : {&a, &b}) {
    EXPECT_EQ(r->method, "POST");
    // The payload was given a title and a body only; the fields left unset are absent from the
    // JSON rather than sent empty.
    EXPECT_EQ(r->body, R"({"title":"Judul","body":"Isi \"penting\""})");
    EXPECT_EQ(r->headers.at("content-type"), "application/json");
    EXPECT_EQ(r->headers.at("ttl"), "120");
    EXPECT_EQ(r->headers.at("urgency"), "high");
  }
  EXPECT_EQ(a.path, "/fcm/send/a");
  EXPECT_EQ(a.headers.at("authorization"), "key=server-key");
  // No authorization header at all: the host is not the FCM host, and a row without keys gets no
  // VAPID token either.
  EXPECT_EQ(b.headers.count("authorization"), 0u);
  // No subscription: nothing leaves the server.
  EXPECT_EQ(push_->SendToUser(staff_, {"t", "b"}), 0);
}

// Sends one notice to endpoints that answer in different ways. Only 404 and 410 say that the
// subscription is gone and delete its row; refusals, server errors, a redirect, a reset and a
// timeout leave it.
TEST_P(PushWiring, TheAnswerDecidesWhetherAnEndpointStays) {
  const int64_t second = User("Dua", "warehouse");
  const int64_t off = User("Mati", "warehouse", false);
  struct Case {
    std::string path;
    fakepush::Script script;
    bool stays;
  };
  // A script gives the status, the redirect target, the delay before answering and whether the
  // connection is reset. The 7000 ms delay is chosen to outlast the sender's limit of six seconds;
  // raising that limit means raising this value too.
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
  // Nine cases for staff_ plus the second user's copy of /gone make ten. The inactive user has the
  // right role but is left out of the count.
  EXPECT_EQ(push_->SendToRoles({"warehouse"}, push::Notice("t", "b", "/x")),
            static_cast<int>(cases.size()) + 1);
  ASSERT_TRUE(other_->WaitForRequests(cases.size() + 1));
  // Arrival is not enough here, since /slow is received long before it is finished. 400 rounds of
  // 25 ms allow ten seconds, which covers its seven.
  for (int i = 0; i < 400 && other_->Finished() < cases.size() + 1; ++i) {
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(other_->Finished(), cases.size() + 1);
  for (const Case& c : cases) {
    // The service deletes a row after it has read the answer, slightly later than the fake
    // finishes. Rows expected to go are therefore polled for up to five seconds.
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

// Calls the hook directly with a hand-built order, so it checks who is notified and the exact
// wording without the status rules of the sales service.
TEST_P(PushWiring, OrderStatusNoticesReachStaffOrTheBuyer) {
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

  // Picking goes to subscribers with a staff role, here staff_. The order number fills the title
  // and body, and the id 42 ends the link.
  hook({}, order, "confirmed", "picking");
  ASSERT_TRUE(fcm_->WaitForRequests(1));
  EXPECT_EQ(fcm_->Requests().at(0).body,
            R"({"title":"Proses Pengemasan: SO-20260310-0042",)"
            R"("body":"Pesanan SO-20260310-0042 siap untuk proses picking.",)"
            R"("icon":"/icons/icon-192x192.png","badge":"/favicon.svg",)"
            R"("sound":"/sounds/notification.mp3","url":"/distribution/customer-orders/42"})");
  // The old status is "picking" both times, although a delivered order would come from shipped:
  // the new status alone selects the notice.
  for (const char* status : {"shipped", "delivered"}) {
    hook({}, order, "picking", status);
  }
  ASSERT_TRUE(other_->WaitForRequests(2));
  std::vector<std::string> bodies;
  for (const auto& r : other_->Requests()) bodies.push_back(r.body);
  // The sends run on several threads and may arrive in either order. The two bodies first differ
  // at the status word, so sorting puts "delivered" at index 0 and "shipped" at index 1.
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
  // There is no event to wait for when nothing should be sent. The pause gives a stray notice time
  // to arrive before the totals, which still include the earlier notices, are compared.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(other_->Requests().size(), 2u);
  EXPECT_EQ(fcm_->Requests().size(), 1u);
}

TEST_P(PushWiring, TheRoutesOfTheComposedServer) {
  // The router writes to a sink of its own, so sink_ keeps just the lines of the service built in
  // SetUp.
  auto router = BuildRouter(Resources{pool_, redis_, cfg_,
                                      std::make_shared<logger::Logger>(
                                          logger::Level::Error, std::make_shared<logger::MemorySink>())});
  // Sends one request through the composed router. User 0 stands for a caller without a token, and
  // the User-Agent is set because the subscription route stores it and returns it.
  auto call = [&](const std::string& method, const std::string& path, int64_t user,
                  const std::string& body = "") {
    httpserver::Request req = routecall::NewRequest(method, path, body);
    if (user != 0) req.headers.Set("Authorization", Bearer(user));
    req.headers.Set("User-Agent", "PushTest/1");
    return routecall::Run(*router, req);
  };
  routecall::Answer key = call("GET", "/api/v1/notifications/vapid-key", 0);
  EXPECT_EQ(key.status, 200);
  // Without a key pair the route still answers 200, with an empty string as the key.
  EXPECT_EQ(key.Data().at("vapid_public_key").as_string(), cfg_.VAPIDPublicKey);
  EXPECT_EQ(cfg_.VAPIDPublicKey.empty(), !Keyed());

  // A buyer: no bell, but may register and test.
  EXPECT_EQ(call("GET", "/api/v1/notifications", buyer_).message,
            "Forbidden: application access required");
  const std::string endpoint = fcm_->BaseURL() + "/buyer";
  auto browser = std::make_shared<fakepush::Subscriber>();
  // The fake needs the browser's keys only when notices are encrypted. Without a server pair the
  // body goes out plain even though the row registered below has keys, and Text reads either form.
  if (Keyed()) fcm_->AddSubscriber("/buyer", browser);
  routecall::Answer sub = call("POST", "/api/v1/notifications/push-subscriptions", buyer_,
                               R"({"endpoint":")" + endpoint + R"(","keys":{"p256dh":")" +
                                   browser->P256dh() + R"(","auth":")" + browser->Auth() +
                                   R"("},"app":" POS "})");
  ASSERT_EQ(sub.status, 200) << sub.raw;
  // The app name was sent as " POS "; it is stored trimmed and in lower case.
  EXPECT_EQ(sub.Data().at("app").as_string(), "pos");
  EXPECT_EQ(sub.Data().at("user_agent").as_string(), "PushTest/1");
  EXPECT_FALSE(sub.Data().as_object().contains("device_token"));

  struct Case {
    std::string body;
    std::string message;
  };
  // Missing, broken or wrongly typed JSON fails as a payload; a blank endpoint counts as missing;
  // the last two fail the endpoint policy. The final one names an allowed host, so it shows that
  // plain http is refused as well.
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
  // The rejected requests neither added a second row nor disturbed the one registered first.
  EXPECT_EQ(Rows(endpoint), 1);

  // The three tests below must share one minute of the per-user limit.
  testdb::WaitForRoomInMinute(std::chrono::seconds(15));
  routecall::Answer test = call("POST", "/api/v1/notifications/push-test", buyer_);
  ASSERT_EQ(test.status, 200) << test.raw;
  EXPECT_EQ(test.Data().at("devices"), 1);
  EXPECT_EQ(test.Data().at("message").as_string(), "Push notification sent");
  ASSERT_TRUE(fcm_->WaitForRequests(1));
  EXPECT_NE(Text(fcm_->Requests().at(0)).find("Uji Notifikasi Latar Belakang"), std::string::npos);
  // A user without subscriptions gets a normal answer with zero devices. This call counts against
  // staff_, so the buyer has used one of two so far; the next call is the second and the one after
  // it is refused.
  EXPECT_EQ(call("POST", "/api/v1/notifications/push-test", staff_).Data().at("devices"), 0);
  // Over the per-user limit of two a minute.
  call("POST", "/api/v1/notifications/push-test", buyer_);
  routecall::Answer limited = call("POST", "/api/v1/notifications/push-test", buyer_);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.message, "Too many requests");

  // Unsubscribing reports success whether or not there was anything to remove, even for a body
  // that does not parse. Only the last body names the stored endpoint, which is what brings the
  // row count to zero.
  for (const std::string& body : std::vector<std::string>{
           "not json", R"({"endpoint":"https://unknown/x"})", R"({"endpoint":")" + endpoint + R"("})"}) {
    routecall::Answer a = call("DELETE", "/api/v1/notifications/push-subscriptions", buyer_, body);
    EXPECT_EQ(a.status, 200) << body;
    EXPECT_TRUE(a.Data().at("success").as_bool()) << body;
  }
  EXPECT_EQ(Rows(endpoint), 0);
  EXPECT_EQ(call("POST", "/api/v1/notifications/push-test", 0).status, 401);
}

// Drives the status route itself, which shows that BuildRouter installed the hook and that a
// status change made over HTTP reaches the fakes.
TEST_P(PushWiring, RealFulfilmentStepsNotifyThroughTheInstalledHook) {
  auto router = BuildRouter(Resources{pool_, redis_, cfg_,
                                      std::make_shared<logger::Logger>(
                                          logger::Level::Error, std::make_shared<logger::MemorySink>())});
  const int64_t admin = User("Ani", "admin");
  Subscribe(staff_, fcm_->BaseURL() + "/staff");
  Subscribe(buyer_, other_->BaseURL() + "/buyer");
  const int64_t warehouse =
      pool_->QueryRow("INSERT INTO warehouses (code, name) VALUES ('W1', 'Gudang') RETURNING id")
          .Int64(0);
  // Creates a customer and an order for it, with the order already at invoiced so that picking is
  // an accepted next step. An empty user leaves customers.user_id null.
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
  // Changes the status as the admin, who has no subscription and so adds no request to either
  // fake.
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
  // The second request on fcm_ is the picking notice of the lone order: staff are notified whether
  // or not the customer has a user.
  ASSERT_TRUE(fcm_->WaitForRequests(2));
  routecall::Answer shipped = step(lone, "shipped");
  EXPECT_EQ(shipped.status, 200) << shipped.raw;
  std::this_thread::sleep_for(300ms);
  // The one request is the shipped notice of the linked order, so the lone order added none.
  EXPECT_EQ(other_->Requests().size(), 1u);
}

// Sends nothing and reads what BuildPush logged during SetUp. The trailing underscore in signed_
// is there because signed is a C++ keyword.
TEST_P(PushWiring, TheStartLogSaysOnceHowNoticesGoOut) {
  int plain = 0, signed_ = 0;
  for (const std::string& line : sink_->Lines()) {
    if (line.find("\"msg\":\"push_notices_unsigned\"") != std::string::npos) {
      ++plain;
      EXPECT_NE(line.find("\"level\":\"WARN\""), std::string::npos) << line;
    }
    if (line.find("\"msg\":\"push_notices_signed\"") != std::string::npos) {
      ++signed_;
      EXPECT_NE(line.find(cfg_.VAPIDPublicKey), std::string::npos) << line;
      EXPECT_NE(line.find("\"subject\":\"mailto:support@example.com\""), std::string::npos) << line;
    }
    // The private key is never written.
    if (Keyed()) {
      // The search makes sense only with a pair; without one there is no private key to look for.
      EXPECT_EQ(line.find(cfg_.VAPIDPrivateKey), std::string::npos) << line;
    }
  }
  EXPECT_EQ(plain, Keyed() ? 0 : 1);
  EXPECT_EQ(signed_, Keyed() ? 1 : 0);
}

// For cases that need encryption and signing. Keyed is fixed to true, so these use TEST_F and run
// once.
class PushKeyed : public PushWiringBase {
 protected:
  bool Keyed() const override { return true; }
  // Stores the keys of a fake browser with the row. The same browser must be registered on the
  // fake under the endpoint's path through AddSubscriber, or the fake has no keys to decrypt the
  // body with.
  void SubscribeWith(int64_t user, const std::string& endpoint, const fakepush::Subscriber& b) {
    pool_->Exec(
        "INSERT INTO push_subscriptions (user_id, endpoint, p256dh, auth) VALUES ($1, $2, $3, $4)",
        user, endpoint, b.P256dh(), b.Auth());
  }
  // Waits until the fake has answered n requests.
  static void Answered(const fakepush::Server& fake, size_t n) {
    // Finished counts from the start of the fake and is not reset by ClearRequests, so n is the
    // total for the whole case. The check is for equality, so a surplus request fails as well.
    for (int i = 0; i < 400 && fake.Finished() < n; ++i) std::this_thread::sleep_for(25ms);
    EXPECT_EQ(fake.Finished(), n);
  }
  // Polls for up to ten seconds, because the sender threads may write the line after the fake has
  // already answered.
  bool Logged(const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      for (const std::string& line : sink_->Lines()) {
        if (line.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }
};

TEST_F(PushKeyed, EachBodyIsEncryptedForItsSubscriptionAndSignedForItsPushService) {
  auto on_fcm = std::make_shared<fakepush::Subscriber>();
  auto on_other = std::make_shared<fakepush::Subscriber>();
  fcm_->AddSubscriber("/fcm/send/a", on_fcm);
  other_->AddSubscriber("/wpush/b", on_other);
  // From here on the fake checks each request for a token signed with this key, and records the
  // reason in vapid_error when it refuses one.
  fcm_->RequireVapid(cfg_.VAPIDPublicKey);
  other_->RequireVapid(cfg_.VAPIDPublicKey);
  SubscribeWith(buyer_, fcm_->BaseURL() + "/fcm/send/a", *on_fcm);
  SubscribeWith(buyer_, other_->BaseURL() + "/wpush/b", *on_other);
  // Rows without keys go out as before: plain, unsigned, the server key only
  // to the FCM host; a push service that wants VAPID refuses them.
  Subscribe(buyer_, fcm_->BaseURL() + "/fcm/send/bare");
  Subscribe(buyer_, other_->BaseURL() + "/bare");
  const push::Payload notice =
      push::Notice("Status Pesanan SO-1", "Status pesanan Anda kini: shipped.", "/orders/1");
  const std::string json =
      R"({"title":"Status Pesanan SO-1","body":"Status pesanan Anda kini: shipped.",)"
      R"("icon":"/icons/icon-192x192.png","badge":"/favicon.svg",)"
      R"("sound":"/sounds/notification.mp3","url":"/orders/1"})";
  // Two rows with keys and two without, one of each kind on either fake, so each fake is then
  // expected to finish two.
  EXPECT_EQ(push_->SendToUser(buyer_, notice), 4);
  Answered(*fcm_, 2);
  Answered(*other_, 2);

  // Read after the sends are done, so a valid token must still be unexpired at this moment and end
  // no more than 86,400 seconds later.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const fakepush::Recorded a = fcm_->RequestsTo("/fcm/send/a").at(0);
  const fakepush::Recorded b = other_->RequestsTo("/wpush/b").at(0);
  for (const auto* r : {&a, &b}) {
    EXPECT_EQ(r->decrypt_error, "") << r->path;
    EXPECT_EQ(r->plaintext, json) << r->path;
    // The title must not be readable in the bytes on the wire; a successful decryption alone would
    // not show that.
    EXPECT_EQ(r->body.find("Status Pesanan"), std::string::npos);
    EXPECT_EQ(r->vapid_error, "") << r->path;
    EXPECT_EQ(r->headers.at("content-encoding"), "aes128gcm");
    EXPECT_EQ(r->headers.at("content-type"), "application/json");
    EXPECT_EQ(r->headers.at("ttl"), "120");
    EXPECT_EQ(r->headers.at("urgency"), "high");
    const std::string& authz = r->headers.at("authorization");
    // rfind with position 0 tests for a prefix without searching the rest of the string.
    EXPECT_EQ(authz.rfind("vapid t=", 0), 0u) << authz;
    EXPECT_TRUE(authz.ends_with(", k=" + cfg_.VAPIDPublicKey)) << authz;
    EXPECT_EQ(r->jwt_sub, "mailto:support@example.com");
    EXPECT_GT(r->jwt_exp, now);
    EXPECT_LE(r->jwt_exp, now + 24 * 3600);
  }
  // The audience is the origin of the push service, not the full endpoint, so a token made for one
  // fake does not fit the other.
  EXPECT_EQ(a.jwt_aud, fcm_->Origin());
  EXPECT_EQ(b.jwt_aud, other_->Origin());

  const fakepush::Recorded fcm_bare = fcm_->RequestsTo("/fcm/send/bare").at(0);
  const fakepush::Recorded other_bare = other_->RequestsTo("/bare").at(0);
  EXPECT_EQ(fcm_bare.body, json);
  EXPECT_EQ(fcm_bare.headers.at("authorization"), "key=server-key");
  EXPECT_EQ(other_bare.body, json);
  EXPECT_EQ(other_bare.headers.count("authorization"), 0u);
  EXPECT_EQ(other_bare.headers.count("content-encoding"), 0u);
  EXPECT_EQ(other_bare.vapid_error, "no vapid authorisation");
  EXPECT_EQ(other_bare.status, 401);
  EXPECT_EQ(b.status, 201);
  // Waiting for this line first makes sure the scan below has a message about a row without keys
  // to examine.
  EXPECT_TRUE(Logged("push_sent_unencrypted"));
  for (const std::string& line : sink_->Lines()) {
    EXPECT_EQ(line.find("/bare"), std::string::npos) << "an endpoint is a secret: " << line;
  }
  // 401 and 403 leave every subscription in place.
  EXPECT_EQ(Rows(fcm_->BaseURL() + "/fcm/send/bare"), 1);
  EXPECT_EQ(Rows(other_->BaseURL() + "/bare"), 1);

  // The token of an origin is kept; the body is new each time.
  fcm_->ClearRequests();
  other_->ClearRequests();
  EXPECT_EQ(push_->SendToUser(buyer_, notice), 4);
  // Two requests from the first round and two from this one make four. Only other_ is awaited
  // because only its records are read afterwards.
  Answered(*other_, 4);
  const fakepush::Recorded b2 = other_->RequestsTo("/wpush/b").at(0);
  EXPECT_EQ(b2.headers.at("authorization"), b.headers.at("authorization"));
  EXPECT_EQ(b2.plaintext, json);
  // Each aes128gcm message uses a new salt and a new sender key, so equal plaintexts must not give
  // equal bytes.
  EXPECT_NE(b2.body, b.body);
}

// Two ways for authorisation to fail: push_ signs with a key the fake on fcm_ does not expect,
// while a second service signs with the right key but a late clock.
TEST_F(PushKeyed, AWrongKeyOrAnExpiredTokenIsRefusedAndTheSubscriptionStays) {
  auto browser = std::make_shared<fakepush::Subscriber>();
  // The push service behind fcm_ holds subscriptions made for another key.
  fcm_->RequireVapid(push::Base64URL(push::ECKey::Generate().PublicRaw()));
  fcm_->AddSubscriber("/wrong-key", browser);
  other_->RequireVapid(cfg_.VAPIDPublicKey);
  other_->AddSubscriber("/expired", browser);
  SubscribeWith(staff_, fcm_->BaseURL() + "/wrong-key", *browser);
  SubscribeWith(buyer_, other_->BaseURL() + "/expired", *browser);

  // A server whose clock ran 13 hours behind signs tokens already expired.
  push::ServiceOptions options;
  // The options are assembled by hand because BuildPush takes no clock. The policy repeats the
  // values of cfg_ so that the loopback fakes stay permitted.
  options.policy.allowed_hosts = cfg_.PushAllowedHosts;
  options.policy.allow_loopback = true;
  options.policy.fcm_host = cfg_.FCMHost;
  // At 20:00 this signer believes it is 07:00, so a token lasting up to 13 hours has already run
  // out when it arrives. If the token lifetime is ever raised beyond that, the offset must grow
  // with it.
  options.vapid = std::make_shared<const push::VapidSigner>(
      push::LoadVapidKeys(cfg_.VAPIDPublicKey, cfg_.VAPIDPrivateKey), "mailto:support@example.com",
      [] { return std::chrono::system_clock::now() - 13h; });
  auto stale = std::make_shared<push::Service>(
      std::make_shared<push::PgRepository>(pool_),
      std::make_shared<push::HTTPSender>(push::HTTPSenderOptions{cfg_.FCMServerKey, ca_.string()}),
      std::make_shared<logger::Logger>(logger::Level::Info, sink_), options);

  EXPECT_EQ(push_->SendToUser(staff_, {"t", "b"}), 1);
  EXPECT_EQ(stale->SendToUser(buyer_, {"t", "b"}), 1);
  Answered(*fcm_, 1);
  Answered(*other_, 1);
  // Ends this service's remaining work, as TearDown does for push_, so the row check for /expired
  // does not run ahead of its handling of the refusal.
  stale.reset();
  EXPECT_EQ(fcm_->Requests().at(0).vapid_error, "not the subscription's key");
  EXPECT_EQ(fcm_->Requests().at(0).status, 403);
  EXPECT_EQ(other_->Requests().at(0).vapid_error, "expired");
  EXPECT_EQ(other_->Requests().at(0).status, 403);
  // The body itself was sound; only the authorisation failed.
  EXPECT_EQ(other_->Requests().at(0).plaintext, R"({"title":"t","body":"b"})");
  // A refused send is dropped as any failed send: the subscriptions stay.
  EXPECT_EQ(Rows(fcm_->BaseURL() + "/wrong-key"), 1);
  EXPECT_EQ(Rows(other_->BaseURL() + "/expired"), 1);
}

// One row has two meaningless keys, another a valid p256dh with an auth value of the wrong length.
// Both must be dropped before any request, without holding up the valid row.
TEST_F(PushKeyed, KeysNoBrowserCouldHaveSentAreNotSentTo) {
  auto browser = std::make_shared<fakepush::Subscriber>();
  other_->AddSubscriber("/good", browser);
  SubscribeWith(buyer_, other_->BaseURL() + "/good", *browser);
  pool_->Exec(
      "INSERT INTO push_subscriptions (user_id, endpoint, p256dh, auth) VALUES "
      "($1, $2, 'k', 'a'), ($1, $3, $4, 'short')",
      buyer_, other_->BaseURL() + "/garbage", other_->BaseURL() + "/short-auth", browser->P256dh());
  // All three rows are counted, since the count is taken before the keys are tried; one request is
  // what actually leaves.
  EXPECT_EQ(push_->SendToUser(buyer_, {"t", "b"}), 3);
  ASSERT_TRUE(other_->WaitForRequests(1));
  EXPECT_TRUE(Logged("push_notice_not_sent"));
  std::this_thread::sleep_for(300ms);
  // This is an ASSERT because the lines below read element 0.
  ASSERT_EQ(other_->Requests().size(), 1u);
  EXPECT_EQ(other_->Requests().at(0).path, "/good");
  EXPECT_EQ(other_->Requests().at(0).plaintext, R"({"title":"t","body":"b"})");
}

// Needs neither database nor Redis, so unlike the fixture cases it runs without the environment
// settings.
TEST(PushKeys, TheSettingsMakeOneSignerOrAClearError) {
  const push::ECKey pair = push::ECKey::Generate();
  const std::string pub = push::Base64URL(pair.PublicRaw());
  const std::string priv = push::Base64URL(pair.PrivateRaw());
  config::Config cfg;
  cfg.SupportEmail = "  helpdesk@example.com ";
  // No keys at all is a valid setup, in which notices go out unsigned, so it gives null and not an
  // error.
  EXPECT_EQ(LoadVapidSigner(cfg), nullptr);
  cfg.VAPIDPublicKey = pub;
  cfg.VAPIDPrivateKey = priv;
  auto signer = LoadVapidSigner(cfg);
  ASSERT_NE(signer, nullptr);
  EXPECT_EQ(signer->Subject(), "mailto:helpdesk@example.com");
  EXPECT_EQ(signer->PublicKey(), pub);
  cfg.VAPIDSubject = "https://example.com/ops";
  // A configured subject takes the place of the support address and is used as given.
  EXPECT_EQ(LoadVapidSigner(cfg)->Subject(), "https://example.com/ops");

  struct Case {
    std::string pub, priv, subject, message;
  };
  // Each half of the pair alone, a private key with a character outside the base64url alphabet,
  // and a bare email address without a scheme.
  for (const Case& c : std::vector<Case>{
           {pub, "", "", "VAPID_PUBLIC_KEY and VAPID_PRIVATE_KEY must be set together"},
           {"", priv, "", "VAPID_PUBLIC_KEY and VAPID_PRIVATE_KEY must be set together"},
           {pub, priv + "!", "", "VAPID_PRIVATE_KEY is not base64url"},
           {pub, priv, "ops@example.com", "VAPID_SUBJECT is not a mailto: or https: contact"},
       }) {
    // cfg is reused, so all three settings are overwritten each time and nothing carries over from
    // the previous case.
    cfg.VAPIDPublicKey = c.pub;
    cfg.VAPIDPrivateKey = c.priv;
    cfg.VAPIDSubject = c.subject;
    try {
      LoadVapidSigner(cfg);
      // Reached only when no exception was thrown; it names the message that was expected and lets
      // the remaining cases run.
      ADD_FAILURE() << c.message;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace app
