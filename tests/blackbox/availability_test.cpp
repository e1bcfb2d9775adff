// The binary when its database or Redis is away: a process started before its
// database waits for it, answering 503 with Retry-After meanwhile; a process
// that loses Redis stays ready and keeps limiting sign-in on its own.
// PostgreSQL and Redis are reached through a forwarder the test opens and
// closes, which stands for the service starting and stopping on that port.
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/blackbox/process.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/tcpproxy.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;

// The port of a postgres:// or redis:// URL on 127.0.0.1.
uint16_t PortOf(const std::string& url) {
  const size_t host = url.find("127.0.0.1:");
  if (host == std::string::npos) return 0;
  return static_cast<uint16_t>(std::stoi(url.substr(host + 10)));
}

std::string WithPort(const std::string& url, uint16_t from, uint16_t to) {
  std::string out = url;
  const std::string old = "127.0.0.1:" + std::to_string(from);
  out.replace(out.find(old), old.size(), "127.0.0.1:" + std::to_string(to));
  return out;
}

int CountLog(testproc::ServerProcess& p, const std::string& msg) {
  int n = 0;
  for (const auto& line : p.LogLines()) {
    if (line.at("msg").as_string() == msg) ++n;
  }
  return n;
}

testhttp::Reply SignIn(uint16_t port, const std::string& password) {
  testhttp::Call call;
  call.method = "POST";
  call.target = "/api/v1/auth/login";
  call.headers = {{"Content-Type", "application/json"}};
  call.body = R"({"email":"nobody@example.test","password":")" + password + R"("})";
  return testhttp::Do(port, call);
}

// Polls until `ok` holds, for at most `limit` (a bound on a wait, not a timing check).
template <class F>
bool Eventually(F ok, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return ok();
}

class Availability : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty() || testdb::RedisURL().empty()) {
      GTEST_SKIP() << "TEST_DATABASE_URL or TEST_REDIS_URL is not set";
    }
  }
};

TEST_F(Availability, AProcessStartedBeforeItsDatabaseWaitsForIt) {
  const std::string db = testdb::FreshDatabase("waits_for_db");
  const uint16_t pg = PortOf(db);
  ASSERT_NE(pg, 0) << db;
  testproxy::TcpProxy proxy(0, pg);  // closed: nothing answers there yet
  testproc::TestServer server("waitdb", {{"DATABASE_URL", WithPort(db, pg, proxy.Port())},
                                         {"REDIS_URL", testdb::RedisURL()}});
  ASSERT_TRUE(server.Healthy()) << server.Process().RawOutput();
  const uint16_t port = server.Port();

  auto ready = testhttp::Get(port, "/ready");
  EXPECT_EQ(ready.status, 503);
  EXPECT_EQ(boost::json::parse(ready.body).at("database").as_string(), "unavailable");
  // Every route, real or not yet known, is an outage, never a 404.
  struct Probe {
    std::string name;
    std::function<testhttp::Reply()> send;
  };
  const std::vector<Probe> probes = {
      {"sign-in", [&] { return SignIn(port, "wrong"); }},
      {"a list", [&] { return testhttp::Get(port, "/api/v1/customers"); }},
      {"a record", [&] { return testhttp::Get(port, "/api/v1/sales-orders/1"); }},
  };
  for (const auto& p : probes) {
    auto r = p.send();
    EXPECT_EQ(r.status, 503) << p.name << ": " << r.body;
    EXPECT_EQ(r.Header("Retry-After"), "2") << p.name;
  }

  proxy.Open();  // the database starts
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(Eventually([&] { return testhttp::Get(port, "/ready").status == 200; }, 30s))
      << testhttp::Get(port, "/ready").body << server.Process().RawOutput();
  // Printed, not bounded: how long /ready took to turn 200 once the database answered.
  std::printf("ready after the database's return: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - back)
                                         .count()));
  // The routes are the real ones now: no token, no entry.
  EXPECT_EQ(testhttp::Get(port, "/api/v1/customers").status, 401);
  EXPECT_EQ(SignIn(port, "wrong").status, 401);

  // One warning for the whole wait, one line for its end with its length.
  EXPECT_EQ(CountLog(server.Process(), "database_unavailable"), 1) << server.Process().RawOutput();
  ASSERT_TRUE(server.Process().WaitForLog("database_available", 5s));
  EXPECT_GE(server.Process().FindLog("database_available")->at("outage_ms").as_int64(), 0);
  EXPECT_EQ(CountLog(server.Process(), "internal_error"), 0);
  EXPECT_EQ(server.Stop(), 0);
}

// A database that stops answering (a stopped process: its sockets stay open
// and the kernel takes what is sent) holds no request: each is answered 503
// with Retry-After once the answer bound passes, more of them at once
// included, and the process serves again when the database answers.
TEST_F(Availability, AStoppedDatabaseIsAnsweredAsAnOutageNotHeld) {
  std::string db = testdb::FreshDatabase("stopped_db");
  const uint16_t pg = PortOf(db);
  ASSERT_NE(pg, 0) << db;
  // New sessions wait for the stopped server only so long.
  db += db.find('?') == std::string::npos ? "?connect_timeout=2" : "&connect_timeout=2";
  testproxy::TcpProxy proxy(0, pg);
  proxy.Open();
  testproc::TestServer server("stoppeddb", {{"DATABASE_URL", WithPort(db, pg, proxy.Port())},
                                            {"REDIS_URL", testdb::RedisURL()},
                                            {"DATABASE_ANSWER_TIMEOUT_SECONDS", "1"},
                                            {"RATE_LIMIT_LOGIN_PER_MINUTE", "1000"}});
  ASSERT_TRUE(server.Healthy()) << server.Process().RawOutput();
  const uint16_t port = server.Port();
  ASSERT_TRUE(Eventually([&] { return testhttp::Get(port, "/ready").status == 200; }, 30s));
  EXPECT_EQ(SignIn(port, "wrong").status, 401);

  proxy.Freeze();
  std::vector<std::future<testhttp::Reply>> replies;
  for (int i = 0; i < 6; ++i) {
    replies.push_back(std::async(std::launch::async, [&] { return SignIn(port, "wrong"); }));
  }
  for (auto& f : replies) {
    // The client's own 30 s bound: a request held past it answers status 0.
    const testhttp::Reply r = f.get();
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_FALSE(r.Header("Retry-After").empty());
  }

  proxy.Thaw();
  EXPECT_TRUE(Eventually([&] { return SignIn(port, "wrong").status == 401; }, 30s))
      << server.Process().RawOutput();
  EXPECT_EQ(CountLog(server.Process(), "internal_error"), 0) << server.Process().RawOutput();
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Availability, RedisLostKeepsTheProcessReadyAndSignInLimited) {
  const std::string redis = testdb::RedisURL();
  const uint16_t rport = PortOf(redis);
  ASSERT_NE(rport, 0) << redis;
  const int limit = 3;
  struct Case {
    std::string ready_requires_redis;
    int ready_without_redis;
  };
  for (const Case& c : std::vector<Case>{{"", 200}, {"true", 503}}) {
    SCOPED_TRACE("READY_REQUIRES_REDIS=" + c.ready_requires_redis);
    testproxy::TcpProxy proxy(0, rport);
    proxy.Open();
    std::map<std::string, std::string> env = {
        {"DATABASE_URL", testdb::FreshDatabase("redis_lost")},
        {"REDIS_URL", WithPort(redis, rport, proxy.Port())},
        {"RATE_LIMIT_LOGIN_PER_MINUTE", std::to_string(limit)}};
    if (!c.ready_requires_redis.empty()) env["READY_REQUIRES_REDIS"] = c.ready_requires_redis;
    testproc::TestServer server("redislost", env);
    ASSERT_TRUE(server.Healthy()) << server.Process().RawOutput();
    const uint16_t port = server.Port();
    ASSERT_TRUE(Eventually([&] { return testhttp::Get(port, "/ready").status == 200; }, 20s));

    proxy.Close();  // Redis stops
    auto ready = testhttp::Get(port, "/ready");
    EXPECT_EQ(ready.status, c.ready_without_redis) << ready.body;
    auto body = boost::json::parse(ready.body).as_object();
    EXPECT_EQ(body.at("database").as_string(), "connected");
    EXPECT_EQ(body.at("redis").as_string(), "unavailable");

    // The limit holds in the process. Twice the limit and one more: a minute
    // that turns during the loop starts one new window at most.
    int refused = 0;
    for (int i = 0; i < 2 * limit + 1; ++i) {
      auto r = SignIn(port, "wrong");
      if (r.status == 429) ++refused;
      else EXPECT_EQ(r.status, 401) << r.body;
    }
    EXPECT_GE(refused, 1);
    EXPECT_EQ(CountLog(server.Process(), "ratelimit_local"), 1) << server.Process().RawOutput();
    EXPECT_EQ(CountLog(server.Process(), "redis_unavailable"), 1) << server.Process().RawOutput();

    proxy.Open();  // Redis is back
    ASSERT_TRUE(Eventually([&] { return testhttp::Get(port, "/ready").status == 200; }, 20s));
    ASSERT_TRUE(server.Process().WaitForLog("redis_available", 5s));
    EXPECT_EQ(server.Stop(), 0);
  }
}

}  // namespace
