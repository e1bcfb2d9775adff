// The cache against the Redis of scripts/services.sh (TEST_REDIS_URL).
#include "pkg/cache/cache.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "pkg/redis/redis.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;

// A loopback port on which nothing listens: bound once to get a free number, then closed.
int ClosedPort() {
  // The socket serves just to reserve a number; it is bound but not put to listen, so a later
  // connection to that port is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname below reads back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    // 0 stands for failure; the caller asserts on it, since no bound socket reports port 0.
    return 0;
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Gives each test its own client, cache and key prefix. Without TEST_REDIS_URL the skip in SetUp
// keeps the test body from running, so the bodies may use client_ and cache_ unchecked.
class RedisCache : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string url = testdb::RedisURL();
    if (url.empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    client_ = std::shared_ptr<redis::Client>(redis::New(url));
    ASSERT_NE(client_, nullptr) << url;
    cache_ = cache::New(client_);
    // The prefix keeps a test's keys apart from those of other tests and earlier runs on the same
    // Redis.
    prefix_ = testdb::UniquePrefix();
  }

  // The same client the cache uses, kept for raw commands that the cache does not offer (TTL,
  // RPUSH).
  std::shared_ptr<redis::Client> client_;
  std::shared_ptr<cache::Redis> cache_;
  std::string prefix_;
};

TEST_F(RedisCache, AbsentKeyIsAMissWithoutError) {
  auto got = cache_->Get(prefix_ + "absent");
  EXPECT_FALSE(got.found);
  EXPECT_EQ(got.value, "");
  EXPECT_EQ(got.error, nullptr);
}

TEST_F(RedisCache, SetThenGetWithLifetime) {
  const std::string key = prefix_ + "loc:shipment:42";
  // The length is given because the text holds a NUL: seven characters of JSON, the NUL and 0xff
  // make 9, while a plain C string would end at 7.
  const std::string value = std::string("{\"a\":1}\0\xff", 9);  // stored byte for byte
  ASSERT_EQ(cache_->Set(key, value, 60s), nullptr);

  auto got = cache_->Get(key);
  EXPECT_EQ(got.error, nullptr);
  EXPECT_TRUE(got.found);
  EXPECT_EQ(got.value, value);

  // The later write wins.
  ASSERT_EQ(cache_->Set(key, "second", 60s), nullptr);
  EXPECT_EQ(cache_->Get(key).value, "second");
}

TEST_F(RedisCache, LifetimeIsSentAsTheExpiry) {
  struct Case {
    const char* name;
    std::chrono::milliseconds lifetime;
    const char* ttl_command;
    int64_t min, max;
  };
  // 60s goes out as EX and is read back in seconds, 90500ms as PX and in milliseconds. The lower
  // bounds leave room for the time that passes between the write and the question.
  for (const Case& c : {Case{"whole seconds", 60s, "TTL", 59, 60},
                        Case{"fraction", 90500ms, "PTTL", 80000, 90500}}) {
    SCOPED_TRACE(c.name);
    const std::string key = prefix_ + c.name;
    ASSERT_EQ(cache_->Set(key, "v", c.lifetime), nullptr);
    auto ttl = client_->Command({c.ttl_command, key});
    ASSERT_TRUE(ttl.IsInteger());
    EXPECT_GE(ttl.Int(), c.min);
    EXPECT_LE(ttl.Int(), c.max);
  }
}

TEST_F(RedisCache, NonPositiveLifetimeWritesNothing) {
  const std::string key = prefix_ + "forever";
  // The miss after the refused Set shows that no key was left behind without an expiry.
  for (auto lifetime : {0ms, -1000ms}) {
    EXPECT_NE(cache_->Set(key, "v", lifetime), nullptr);
    EXPECT_FALSE(cache_->Get(key).found);
  }
}

TEST_F(RedisCache, ErrorReplyIsAMissWithTheError) {
  const std::string key = prefix_ + "list";
  // GET on a list makes Redis answer WRONGTYPE: an error reply over a working connection, unlike
  // the refused connection of the last test.
  ASSERT_TRUE(client_->Command({"RPUSH", key, "x"}).IsInteger());
  // RPUSH sets no expiry, so without this the list would stay in Redis after the run.
  client_->Command({"EXPIRE", key, "60"});
  auto got = cache_->Get(key);
  EXPECT_FALSE(got.found);
  ASSERT_NE(got.error, nullptr);
  EXPECT_NE(std::string(got.error->what()).find("WRONGTYPE"), std::string::npos);
}

// A plain TEST without the fixture: it needs no Redis and runs even where TEST_REDIS_URL is unset.
TEST(RedisCacheDown, GetIsAMissWithTheErrorAndSetAnswersTheError) {
  const int port = ClosedPort();
  ASSERT_NE(port, 0);
  auto client = std::shared_ptr<redis::Client>(redis::New("redis://127.0.0.1:" + std::to_string(port) + "/0"));
  // The client is made although nothing listens; the failure shows at the first command.
  ASSERT_NE(client, nullptr);
  auto c = cache::New(client);

  auto got = c->Get("dashboard:kpis");
  EXPECT_FALSE(got.found);
  EXPECT_EQ(got.value, "");
  ASSERT_NE(got.error, nullptr);
  EXPECT_TRUE(errors::Is(*got.error, redis::ErrRedis)) << got.error->what();

  auto err = c->Set("dashboard:kpis", "{}", 60s);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(errors::Is(*err, redis::ErrRedis)) << err->what();
}

}  // namespace
