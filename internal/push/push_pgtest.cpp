// Push delivery to roles against a real database, with a recording sender in
// place of the push services.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/push/push.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/testdb.hpp"

namespace push {
namespace {

using namespace std::chrono_literals;

// Records deliveries and answers each endpoint with its configured status.
class RecordingSender : public Sender {
 public:
  long Deliver(const std::string& endpoint, const std::string& json) override {
    std::lock_guard lock(mu_);
    got_.push_back({endpoint, json});
    cv_.notify_all();
    auto it = status_.find(endpoint);
    return it == status_.end() ? 201 : it->second;
  }
  // Waits for n deliveries; false when they do not come.
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return got_.size() >= n; });
  }
  std::vector<std::pair<std::string, std::string>> Got() {
    std::lock_guard lock(mu_);
    return got_;
  }
  std::map<std::string, long> status_;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> got_;
};

class PushToRoles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("push_roles")));
    pool_->ExecScript(R"sql(
      INSERT INTO users (name, email, password, role, is_active) VALUES
        ('A', 'a@example.com', 'x', 'admin', true), ('W', 'w@example.com', 'x', 'warehouse', true),
        ('Off', 'off@example.com', 'x', 'admin', false), ('B', 'b@example.com', 'x', 'buyer', true);
      INSERT INTO push_subscriptions (user_id, endpoint) VALUES
        (1, 'http://127.0.0.1:1/a'), (2, 'http://127.0.0.1:1/shared'),
        (3, 'http://127.0.0.1:1/off'), (4, 'http://127.0.0.1:1/buyer'),
        (4, 'http://127.0.0.1:1/shared');
    )sql");
    sink_ = std::make_shared<logger::MemorySink>();
    sender_ = std::make_shared<RecordingSender>();
    service_ =
        std::make_shared<Service>(std::make_shared<PgRepository>(pool_), sender_,
                                  std::make_shared<logger::Logger>(logger::Level::Info, sink_));
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<logger::MemorySink> sink_;
  std::shared_ptr<RecordingSender> sender_;
  std::shared_ptr<Service> service_;
};

TEST_F(PushToRoles, SendsThePayloadToActiveHoldersOfTheRoles) {
  Payload p{"Judul", "Isi <b>", "/i.png", "", "/s.mp3", "/x"};
  EXPECT_EQ(service_->SendToRoles({"admin", "warehouse"}, p), 2);
  ASSERT_TRUE(sender_->WaitFor(2));
  std::vector<std::string> endpoints;
  for (const auto& [endpoint, json] : sender_->Got()) {
    endpoints.push_back(endpoint);
    EXPECT_EQ(json,
              R"({"title":"Judul","body":"Isi \u003cb\u003e","icon":"/i.png","sound":"/s.mp3",)"
              R"("url":"/x"})");
  }
  std::sort(endpoints.begin(), endpoints.end());
  EXPECT_EQ(endpoints,
            (std::vector<std::string>{"http://127.0.0.1:1/a", "http://127.0.0.1:1/shared"}));
  EXPECT_EQ(service_->SendToRoles({"spv"}, p), 0);
}

TEST_F(PushToRoles, AGoneEndpointIsRemovedForEveryUser) {
  sender_->status_["http://127.0.0.1:1/shared"] = 410;
  sender_->status_["http://127.0.0.1:1/a"] = 500;
  EXPECT_EQ(service_->SendToRoles({"admin", "warehouse"}, {"t", "b"}), 2);
  ASSERT_TRUE(sender_->WaitFor(2));
  for (int i = 0; i < 3000; ++i) {
    if (pool_->QueryRow("SELECT count(*) FROM push_subscriptions WHERE endpoint LIKE '%shared'")
            .Int64(0) == 0) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM push_subscriptions WHERE endpoint LIKE '%shared'")
                .Int64(0),
            0);
  // Another failure leaves the subscription in place.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM push_subscriptions").Int64(0), 3);
}

TEST_F(PushToRoles, AFailedLookupIsLoggedAndSendsNothing) {
  pool_->Exec("ALTER TABLE push_subscriptions RENAME TO push_subscriptions_gone");
  EXPECT_EQ(service_->SendToRoles({"admin"}, {"t", "b"}), 0);
  ASSERT_EQ(sink_->Lines().size(), 1u);
  EXPECT_NE(sink_->Lines()[0].find("push: find subscriptions for roles"), std::string::npos);
  EXPECT_NE(sink_->Lines()[0].find("\"roles\":[\"admin\"]"), std::string::npos)
      << sink_->Lines()[0];
  EXPECT_TRUE(sender_->Got().empty());
}

}  // namespace
}  // namespace push
