#pragma once
// Test fixture of the inventory route tests: DBTest plus real Redis, the token
// service, bearer authentication with the store scope, the shared idempotency
// guard and a real HTTP server on a free port.
#include <chrono>
#include <memory>
#include <string>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/inventory/testsupport.hpp"
#include "pkg/httpserver/server.hpp"
#include "pkg/middleware/idempotency.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/golden/golden.hpp"
#include "tests/httpclient/httpclient.hpp"

namespace inventory::testing {

class RoutesTest : public DBTest {
 protected:
  // Skips without Redis; the routes are mounted and served by the test's own
  // SetUp through Serve.
  void SetUp() override {
    DBTest::SetUp();
    if (IsSkipped()) return;
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    prefix_ = testdb::UniquePrefix();
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr),
                                            std::chrono::hours(24));
  }
  void TearDown() override {
    if (!IsSkipped()) {
      EXPECT_EQ(golden_.Check(), "");
    }
    if (server_) server_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    DBTest::TearDown();
  }

  // Bearer authentication with the store scope loaded inside.
  httpserver::Middleware Auth() {
    return auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
  }
  // The shared guard on Redis, key required, keyed by the caller.
  httpserver::Middleware Idempotency() {
    middleware::Idempotency idem(
        redis_, {middleware::WithRequired(true), middleware::WithUserID([](const auto& req) {
                   const auth::User* u = auth::UserFrom(req);
                   return u ? u->id : int64_t{0};
                 })});
    return idem.Handler();
  }
  void Serve(std::shared_ptr<httpserver::Router> router) {
    httpserver::ServerOptions opts;
    opts.port = 0;
    server_ = std::make_unique<httpserver::Server>(opts, std::move(router));
    server_->Listen();
    server_->Start();
  }
  std::string Token(int64_t user_id) { return "Bearer " + auth_->CreateAccessToken(user_id).token; }

  // One exchange for the golden file; requests sent in parallel stay out.
  testhttp::Reply Exchange(const testhttp::Call& call, bool record = true) {
    testhttp::Reply r = testhttp::Do(server_->Port(), call);
    if (record) golden_.Add(call.method, call.target, call.body.value_or(""), r.status, r.headers, r.body);
    return r;
  }

  std::shared_ptr<redis::Client> redis_;
  std::shared_ptr<auth::Service> auth_;
  std::unique_ptr<httpserver::Server> server_;
  std::string prefix_;
  // Every answer of a test, held to tests/golden/data/inventory/.
  golden::Recorder golden_{golden::CurrentTestName("inventory"),
                           golden::Masks::Default().WithDates()};
};

}  // namespace inventory::testing
