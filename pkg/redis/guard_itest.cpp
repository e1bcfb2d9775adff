#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "pkg/redis/idempotency.hpp"
#include "pkg/redis/ratelimit.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL not set";
    client_ = redis::New(testdb::RedisURL());
    ASSERT_NE(client_, nullptr);
    prefix_ = testdb::UniquePrefix();
  }
  // A fixed instant: 2024-05-01T10:00:00Z, the start of a minute.
  static Clock::time_point At(int64_t seconds_after) {
    return Clock::time_point(std::chrono::seconds(1714557600 + seconds_after));
  }

  std::unique_ptr<redis::Client> client_;
  std::string prefix_;
};

TEST_F(GuardTest, AllowCountsPerClockMinuteAndKey) {
  const std::string login = prefix_ + "ratelimit:login:198.51.100.9";
  const std::string other = prefix_ + "ratelimit:login:198.51.100.10";
  for (int i = 1; i <= 10; ++i) {
    EXPECT_TRUE(redis::Allow(client_.get(), login, 10, 60s, At(i))) << i;
  }
  // The eleventh within the minute is refused, and refused requests count too.
  EXPECT_FALSE(redis::Allow(client_.get(), login, 10, 60s, At(59)));
  EXPECT_FALSE(redis::Allow(client_.get(), login, 10, 60s, At(59)));
  EXPECT_EQ(client_->Command({"GET", login + ":28575960"}).Str(), "12");
  // Another address has its own counter; the next minute starts afresh.
  EXPECT_TRUE(redis::Allow(client_.get(), other, 10, 60s, At(59)));
  EXPECT_TRUE(redis::Allow(client_.get(), login, 10, 60s, At(60)));
  EXPECT_EQ(client_->Command({"GET", login + ":28575961"}).Str(), "1");
}

// Keys of every length count under their window's key (a long one is framed
// on the heap instead of the stack).
TEST_F(GuardTest, AllowCountsKeysOfAnyLength) {
  for (size_t extra : {size_t{0}, size_t{90}, size_t{110}, size_t{300}}) {
    const std::string key = prefix_ + "ratelimit:len:" + std::string(extra, 'k');
    EXPECT_TRUE(redis::Allow(client_.get(), key, 2, 60s, At(1))) << extra;
    EXPECT_TRUE(redis::Allow(client_.get(), key, 2, 60s, At(2))) << extra;
    EXPECT_FALSE(redis::Allow(client_.get(), key, 2, 60s, At(3))) << extra;
    EXPECT_EQ(client_->Command({"GET", redis::WindowKey(key, 60s, At(3))}).Str(), "3") << extra;
    EXPECT_GT(client_->Command({"TTL", redis::WindowKey(key, 60s, At(3))}).Int(), 0) << extra;
  }
}

TEST_F(GuardTest, CounterKeyAndExpiry) {
  EXPECT_EQ(redis::WindowKey("ratelimit:api:1.2.3.4", 60s, At(0)),
            "ratelimit:api:1.2.3.4:28575960");
  EXPECT_EQ(redis::WindowKey("k", 60s, At(59)), "k:28575960");
  EXPECT_EQ(redis::WindowKey("k", 60s, At(60)), "k:28575961");
  // Sub-second windows count per second.
  EXPECT_EQ(redis::WindowKey("k", 100ms, At(0)), "k:1714557600");

  const std::string key = prefix_ + "ratelimit:api:1.2.3.4";
  ASSERT_TRUE(redis::Allow(client_.get(), key, 300, 60s));
  auto ttl = client_->Command({"TTL", redis::WindowKey(key, 60s, Clock::now())});
  // 66 seconds after the last increment (the window and a tenth of it).
  if (ttl.Int() != -2) {  // the minute may have turned between the two calls
    EXPECT_GE(ttl.Int(), 65);
    EXPECT_LE(ttl.Int(), 66);
  }
}

TEST_F(GuardTest, AllowWithoutClientOrLimitPasses) {
  EXPECT_TRUE(redis::Allow(nullptr, "k", 1, 60s));
  const std::string key = prefix_ + "nolimit";
  EXPECT_TRUE(redis::Allow(client_.get(), key, 0, 60s, At(0)));
  EXPECT_TRUE(redis::Allow(client_.get(), key, -1, 60s, At(0)));
  EXPECT_TRUE(client_->Command({"GET", redis::WindowKey(key, 60s, At(0))}).IsNil());
}

TEST_F(GuardTest, AllowFailsWhenRedisIsUnreachable) {
  auto dead = redis::New("redis://127.0.0.1:1/0");
  ASSERT_NE(dead, nullptr);
  EXPECT_THROW(redis::Allow(dead.get(), "k", 10, 60s), errors::Error);
}

TEST_F(GuardTest, IdemKeyFormat) {
  EXPECT_EQ(redis::IdemKey(42, "/api/v1/invoices/{id}/pay", "a:b"),
            "idem:v1:42:/api/v1/invoices/{id}/pay:a:b");
  EXPECT_EQ(redis::IdemKey(0, "/x", "k"), "idem:v1:0:/x:k");
}

TEST_F(GuardTest, RecordLifecycle) {
  const std::string key = redis::IdemKey(7, "/api/v1/pos", prefix_ + "life");
  const std::string fp(64, 'a'), other(64, 'b');

  auto first = redis::Claim(*client_, key, fp, 3600s, 30s, At(0));
  EXPECT_TRUE(first.acquired);
  EXPECT_FALSE(first.stored);
  // The pending record holds only status, fingerprint and created_at, with the ttl.
  auto raw = boost::json::parse(client_->Command({"GET", key}).Str()).as_object();
  EXPECT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw.at("status").as_string(), "pending");
  EXPECT_EQ(raw.at("fingerprint").as_string(), fp);
  EXPECT_EQ(raw.at("created_at").to_number<int64_t>(), 1714557600);
  EXPECT_GT(client_->Command({"TTL", key}).Int(), 3500);

  // Pending and still fresh: neither acquired nor stored.
  auto again = redis::Claim(*client_, key, fp, 3600s, 30s, At(30));
  EXPECT_FALSE(again.acquired);
  EXPECT_FALSE(again.stored);
  EXPECT_FALSE(redis::Replay(*client_, key, fp));
  // Another fingerprint is refused whatever the state.
  EXPECT_THROW(redis::Claim(*client_, key, other, 3600s, 30s, At(1)), errors::Error);
  // Stale: taken over by a request with the same fingerprint.
  auto takeover = redis::Claim(*client_, key, fp, 3600s, 30s, At(31));
  EXPECT_TRUE(takeover.acquired);

  const std::string body("{\"data\":\"\xff\x01\"}\n");  // not valid UTF-8
  redis::Complete(*client_, key, fp, 3600s, 201, body, "application/json; charset=utf-8", At(40));
  auto done = redis::Claim(*client_, key, fp, 3600s, 30s, At(5000));
  EXPECT_FALSE(done.acquired);
  ASSERT_TRUE(done.stored);
  EXPECT_EQ(done.stored->status, 201);
  EXPECT_EQ(done.stored->body, body);
  EXPECT_EQ(done.stored->content_type, "application/json; charset=utf-8");
  auto replay = redis::Replay(*client_, key, fp);
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->body, body);

  try {
    redis::Replay(*client_, key, other);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, redis::ErrIdempotencyMismatch));
    EXPECT_EQ(e.Message(), "idempotency key already used with a different request");
  }
  try {
    redis::Claim(*client_, key, other, 3600s, 30s, At(5000));
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, redis::ErrIdempotencyMismatch));
  }
}

TEST_F(GuardTest, ReplayOfAbsentRecordIsNone) {
  EXPECT_FALSE(redis::Replay(*client_, prefix_ + "absent", std::string(64, 'a')));
}

TEST_F(GuardTest, UnreadableRecordIsAnError) {
  const std::string key = prefix_ + "garbage";
  client_->Command({"SET", key, "not json", "EX", "60"});
  EXPECT_THROW(redis::Claim(*client_, key, std::string(64, 'a'), 60s, 30s), errors::Error);
}

}  // namespace
