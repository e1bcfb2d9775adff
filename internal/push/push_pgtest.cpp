// Subscriptions and push delivery against a real database, with a recording
// sender in place of the push services.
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
#include "pkg/errors/errors.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/testdb.hpp"

namespace push {
namespace {

using namespace std::chrono_literals;

// Records deliveries and answers each endpoint with its configured status.
class RecordingSender : public Sender {
 public:
  // The status is given only after the delivery is recorded, so a test that has waited for it
  // knows the call was made, not that the service has already acted on the answer. Endpoints
  // without an entry in status_ are answered 201.
  long Deliver(const Target&, const std::string& endpoint, const Outgoing& out) override {
    std::lock_guard lock(mu_);
    got_.push_back({endpoint, out.body});
    cv_.notify_all();
    auto it = status_.find(endpoint);
    return it == status_.end() ? 201 : it->second;
  }
  // Waits for n deliveries; false when they do not come.
  bool WaitFor(size_t n) {
    // The predicate counts deliveries since the fixture was built, not since the last wait. A
    // second wait in one test must therefore name the running total.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return got_.size() >= n; });
  }
  std::vector<std::pair<std::string, std::string>> Got() {
    std::lock_guard lock(mu_);
    return got_;
  }
  // Open to the tests, which fill it without taking the lock. This works because they do so before
  // their first send, when no sender thread reads the map yet.
  std::map<std::string, long> status_;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> got_;
};

// SetUp runs before each test, so each one starts with its own recorder, log sink and service and
// with the five rows inserted below.
class PushToRoles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("push_roles")));
    // The subscriptions rely on the users getting ids 1 to 4 in the order listed: active admin,
    // warehouse, inactive admin, buyer. The shared endpoint belongs to users 2 and 4, which lets a
    // test tell removal for every user from removal for one.
    pool_->ExecScript(R"sql(
      INSERT INTO users (name, email, password, role, is_active) VALUES
        ('A', 'a@example.com', 'x', 'admin', true), ('W', 'w@example.com', 'x', 'warehouse', true),
        ('Off', 'off@example.com', 'x', 'admin', false), ('B', 'b@example.com', 'x', 'buyer', true);
      INSERT INTO push_subscriptions (user_id, endpoint) VALUES
        (1, 'https://127.0.0.1:1/a'), (2, 'https://127.0.0.1:1/shared'),
        (3, 'https://127.0.0.1:1/off'), (4, 'https://127.0.0.1:1/buyer'),
        (4, 'https://127.0.0.1:1/shared');
    )sql");
    sink_ = std::make_shared<logger::MemorySink>();
    sender_ = std::make_shared<RecordingSender>();
    ServiceOptions options;
    // A loopback endpoint needs both settings: its host in the list and the flag. The flag also
    // admits port 1, which the endpoints use; nothing listens there, as the recorder never
    // connects.
    options.policy.allowed_hosts = {"127.0.0.1"};
    options.policy.allow_loopback = true;
    service_ =
        std::make_shared<Service>(std::make_shared<PgRepository>(pool_), sender_,
                                  std::make_shared<logger::Logger>(logger::Level::Info, sink_),
                                  options);
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<logger::MemorySink> sink_;
  std::shared_ptr<RecordingSender> sender_;
  std::shared_ptr<Service> service_;
};

TEST_F(PushToRoles, SendsThePayloadToActiveHoldersOfTheRoles) {
  Payload p{"Judul", "Isi <b>", "/i.png", "", "/s.mp3", "/x"};
  // Users 1 and 3 are admins and user 2 is warehouse, but user 3 is inactive, so two subscriptions
  // remain. The buyer's row with the shared endpoint is not picked up.
  EXPECT_EQ(service_->SendToRoles({"admin", "warehouse"}, p), 2);
  ASSERT_TRUE(sender_->WaitFor(2));
  std::vector<std::string> endpoints;
  for (const auto& [endpoint, json] : sender_->Got()) {
    endpoints.push_back(endpoint);
    EXPECT_EQ(json,
              R"({"title":"Judul","body":"Isi \u003cb\u003e","icon":"/i.png","sound":"/s.mp3",)"
              R"("url":"/x"})");
  }
  // Several sender threads may deliver in any order, so the endpoints are sorted before they are
  // compared.
  std::sort(endpoints.begin(), endpoints.end());
  EXPECT_EQ(endpoints,
            (std::vector<std::string>{"https://127.0.0.1:1/a", "https://127.0.0.1:1/shared"}));
  EXPECT_EQ(service_->SendToRoles({"spv"}, p), 0);
}

TEST_F(PushToRoles, AGoneEndpointIsRemovedForEveryUser) {
  // One answer means gone and the other is a plain server failure. Of five rows, only the two with
  // the shared endpoint may disappear, which leaves three.
  sender_->status_["https://127.0.0.1:1/shared"] = 410;
  sender_->status_["https://127.0.0.1:1/a"] = 500;
  EXPECT_EQ(service_->SendToRoles({"admin", "warehouse"}, {"t", "b"}), 2);
  ASSERT_TRUE(sender_->WaitFor(2));
  // The row is removed after Deliver has returned, so it can still be there when the wait above
  // ends. The loop polls for up to 3000 times 10 ms, about 30 seconds, and leaves as soon as the
  // count is 0.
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
  // With the table renamed, the lookup query itself fails, which exercises the path where the
  // error is logged and not thrown.
  pool_->Exec("ALTER TABLE push_subscriptions RENAME TO push_subscriptions_gone");
  EXPECT_EQ(service_->SendToRoles({"admin"}, {"t", "b"}), 0);
  ASSERT_EQ(sink_->Lines().size(), 1u);
  EXPECT_NE(sink_->Lines()[0].find("push_subscriptions_unread"), std::string::npos);
  EXPECT_NE(sink_->Lines()[0].find("\"roles\":[\"admin\"]"), std::string::npos)
      << sink_->Lines()[0];
  EXPECT_TRUE(sender_->Got().empty());
}

TEST_F(PushToRoles, SubscribingRefreshesOneRowPerUserAndEndpoint) {
  const std::string ep = "https://127.0.0.1:1/device";
  // The spaces and capitals are deliberate: the endpoint and key must come back trimmed and the
  // app as "pos".
  Subscription first = service_->Subscribe(2, "UA/1", "  " + ep + " ", " k1 ", "a1", "", " POS ");
  EXPECT_EQ(first.endpoint, ep);
  EXPECT_EQ(first.app, "pos");
  EXPECT_EQ(first.p256dh, "k1");
  // Gives the clock time to move on, as updated_at is compared strictly below.
  std::this_thread::sleep_for(5ms);
  Subscription again = service_->Subscribe(2, "UA/2", ep, "k2", "a2", "tok", "");
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.created_at, first.created_at);
  EXPECT_GT(again.updated_at, first.updated_at);
  EXPECT_EQ(again.app, "erp");
  // The aggregates allow the count and the values to be read in one query. With a count of 1, each
  // max is simply that row's value.
  auto row = pool_->QueryRow(
      "SELECT count(*), max(p256dh), max(user_agent), max(device_token) FROM push_subscriptions "
      "WHERE endpoint = $1",
      ep);
  EXPECT_EQ(row.Int64(0), 1);
  EXPECT_EQ(row.String(1), "k2");
  EXPECT_EQ(row.String(2), "UA/2");
  EXPECT_EQ(row.String(3), "tok");
  // Another user with the same endpoint: a row of its own.
  EXPECT_NE(service_->Subscribe(1, "", ep, "", "", "", "").id, first.id);
  // The leading space shows that unsubscribing trims the endpoint too. User 1's row for it must
  // survive, hence the count of 1.
  service_->Unsubscribe(2, " " + ep);
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM push_subscriptions WHERE endpoint = $1", ep)
                .Int64(0),
            1);
}

TEST_F(PushToRoles, RefusedEndpointsStoreNothing) {
  const int64_t before = pool_->QueryRow("SELECT count(*) FROM push_subscriptions").Int64(0);
  // In order: blank once trimmed, not https, a private address, and a host outside the allow-list.
  // Only the first gives the "required" error.
  for (const char* ep : {"   ", "http://127.0.0.1:1/x", "https://10.0.0.1/x",
                         "https://elsewhere.example/x"}) {
    try {
      service_->Subscribe(1, "", ep, "", "", "", "");
      ADD_FAILURE() << ep;
    } catch (const errors::Error& e) {
      EXPECT_STREQ(e.what(), std::string(ep) == "   " ? "endpoint is required"
                                                        : "endpoint is not an allowed push service")
          << ep;
    }
  }
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM push_subscriptions").Int64(0), before);
}

TEST_F(PushToRoles, UserSendsIgnoreTheActiveFlagAndStoredRowsAreCheckedAgain) {
  // The inactive admin's own endpoint still gets the user send.
  EXPECT_EQ(service_->SendToUser(3, {"t", "b"}), 1);
  ASSERT_TRUE(sender_->WaitFor(1));
  EXPECT_EQ(sender_->Got()[0].first, "https://127.0.0.1:1/off");
  // A row stored by other means that fails the check is queued but never sent.
  pool_->Exec("INSERT INTO push_subscriptions (user_id, endpoint) VALUES (4, 'https://10.0.0.9/x')");
  // User 4 starts with the buyer and shared rows, and the inserted one makes three. The answer
  // counts what was queued, so the row that is refused later is included.
  EXPECT_EQ(service_->SendToUser(4, {"t", "b"}), 3);
  // One delivery for user 3 plus two for user 4 make three in total.
  ASSERT_TRUE(sender_->WaitFor(3));
  // A refused delivery leaves no event to wait for, so this pause gives a wrong fourth one time to
  // show up.
  std::this_thread::sleep_for(200ms);
  for (const auto& [endpoint, json] : sender_->Got()) EXPECT_NE(endpoint, "https://10.0.0.9/x");
  EXPECT_EQ(sender_->Got().size(), 3u);
  // No subscription: nothing queued.
  EXPECT_EQ(service_->SendToUser(99, {"t", "b"}), 0);
}

}  // namespace
}  // namespace push
