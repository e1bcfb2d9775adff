// The /auth group as mounted: every route decodes its own body, and the six
// public routes share one sign-in budget.
#include <gtest/gtest.h>

#include "cmd/server/foundation_routes.hpp"
#include "internal/auth/flows_fixture.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/support/clock.hpp"

namespace auth::flowstest {
namespace {

// Each row sends one raw body and checks only the status. The rows with email null are a pair:
// /login answers 400, while PUT /me takes the same null and answers 200, so a decoder shared by
// both routes would break one of them.
TEST_F(Flows, BodyMembersOfTheWrongTypeAreNamed) {
  AddUser("staff@erp.test", "sales", "Rahasia-123");
  std::string token = TokenOf("staff@erp.test", "Rahasia-123");
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
  };
  const Case cases[] = {
      {"POST", "/login", R"({"email":"staff@erp.test","password":1})", 400},
      {"POST", "/login", R"({"email":"staff@erp.test","password":"Rahasia-123","app":[]})", 400},
      {"POST", "/login", R"({"email":null,"password":"x"})", 400},
      {"POST", "/login", R"(["staff@erp.test"])", 400},
      {"POST", "/login", "null", 400},
      {"PUT", "/me", R"({"name":"Baru","current_password":false})", 400},
      {"PUT", "/me", R"({"name":"Baru","email":null})", 200},
      {"POST", "/register", R"({"account_type":"personal","referral_code":7})", 400},
      {"POST", "/register", R"({"referral_sales_id":3})", 400},
      {"POST", "/verify-email", R"({"email":"a@b.c","code":123456})", 400},
      {"POST", "/resend-verification", R"({"email":{}})", 400},
      {"POST", "/forgot-password", R"({"email":true})", 400},
      {"POST", "/reset-password", R"({"token":"t","password":["x"]})", 400},
  };
  for (const auto& c : cases) {
    // The path is turned into a std::string because comparing two const char pointers would
    // compare addresses, not text. The bearer token goes only with /me; the other routes are
    // called without one.
    auto a = Call(c.method, c.path, c.body, std::string(c.path) == "/me" ? token : "");
    EXPECT_EQ(a.status, c.status) << c.path << " " << c.body;
  }
}

// The budget equals the number of public routes, so one call to each uses it up and the seventh
// call is the first to be refused. The generic limit of 1000 is far above the calls made here, so
// it cannot be the cause of that 429.
TEST_F(Flows, TheSixAccountRoutesShareTheSignInLimit) {
  if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
  AddUser("staff@erp.test", "sales", "Rahasia-123");
  const std::string token = TokenOf("staff@erp.test", "Rahasia-123");

  config::Config cfg;
  cfg.RateLimitGenericPerMin = 1000;
  cfg.RateLimitLoginPerMinute = 6;
  cfg.RateLimitTrackingPerMin = 1;
  cfg.IdempotencyTTLHours = 24;
  app::FoundationInputs in;
  in.cfg = &cfg;
  in.redis = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
  const app::Foundation f = app::BuildFoundation(in);
  auto limited = Build(f.login_limiter);

  const char* kPublic[] = {"/login",           "/register",
                           "/verify-email",    "/resend-verification",
                           "/forgot-password", "/reset-password"};
  // Counters live per minute: a run that straddles a minute is run again,
  // and recorded once.
  const golden::Recorder::Mark before = golden_.Here();
  for (int attempt = 0; attempt < 3; ++attempt) {
    golden_.Rewind(before);
    // A fresh peer for each attempt keeps the calls of an abandoned attempt from counting against
    // the next one.
    peer_ = RandomPeer();
    const auto start = testdb::ClockMinute();
    std::vector<int> statuses;
    for (const char* path : kPublic)
      statuses.push_back(Call("POST", path, "", "", {}, limited.get()).status);
    auto seventh = Call("POST", "/login", "", "", {}, limited.get());
    auto signed_in = Call("GET", "/me", "", token, {}, limited.get());
    // This check comes before the expectations because a failed EXPECT cannot be taken back: an
    // attempt that crossed a minute must be dropped before it is judged.
    if (testdb::ClockMinute() != start) continue;
    for (int s : statuses) EXPECT_EQ(s, 400);  // each reached its handler
    EXPECT_EQ(seventh.status, 429);
    EXPECT_EQ(seventh.Code(), "RATE_LIMITED");
    // The earlier 429 came from /login; a refusal on another path shows that the count is shared
    // and not kept per route.
    EXPECT_EQ(Call("POST", "/verify-email", "{}", "", {}, limited.get()).status, 429);
    EXPECT_EQ(signed_in.status, 200);  // the bearer routes have no budget of their own
    return;
  }
  FAIL() << "every attempt straddled a minute";
}

}  // namespace
}  // namespace auth::flowstest
