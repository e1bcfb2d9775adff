/*
 * Drives the administration API inside the test process: Call builds a request, hands it to the
 * router without a socket and returns the status and the parsed body. SetUp creates the services
 * over one shared pool, so the Add helpers, Count and the routes see the same database. SignIn
 * yields the header text that Call takes as its bearer. Answers received on the test's own thread
 * are recorded as well, and TearDown compares the recording with the stored one.
 */
#pragma once
// Test fixture: a fresh, fully migrated database, the administration routes
// mounted in a router with the real bearer authentication, store scope,
// activity log and guards, and users and tokens inserted directly.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/auth/routes/routes.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "internal/system/activity/handler.hpp"
#include "internal/system/activity/middleware.hpp"
#include "internal/system/http.hpp"
#include "internal/system/stores/handler.hpp"
#include "internal/system/users/handler.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpserver/router.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/golden/golden.hpp"
#include "tests/support/testdb.hpp"

namespace sysadmin::testing {

// A request body from JSON.
inline std::string Body(const boost::json::value& v) { return boost::json::serialize(v); }

// Data reads a success body, Message and Code an error body. at() throws when the member is
// missing, so using the wrong one fails the test instead of yielding an empty value.
struct Answer {
  int status = 0;
  boost::json::value body;  // null when there is none

  const boost::json::value& Data() const { return body.at("data"); }
  std::string Message() const { return std::string(body.at("error").at("message").as_string()); }
  std::string Code() const { return std::string(body.at("error").at("code").as_string()); }
};

class AdminDB : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the pool and the services stay null; the test body doesn't
    // run, but TearDown does.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("system")));
    identity_ = std::make_shared<auth::Repository>(pool_);
    tokens_ = std::make_shared<auth::Service>(identity_, timeutil::BusinessClock(nullptr),
                                              std::chrono::hours(24));
    repo_ = std::make_shared<UserRepository>(pool_);
    // The service reaches sessions and the role matrix only through these two hooks: one deletes a
    // user's tokens, the other reloads the matrix from the database. Both capture the fixture, so
    // the service must not be called after the fixture is gone.
    service_ = std::make_shared<UserService>(
        repo_, UserHooks{[this](int64_t user_id) {
                           identity_->DeleteTokensByUser(user_id, *quiet_);
                         },
                         [this] { auth::ReloadRoleMatrix(*pool_, *quiet_); }});
    auto stores = std::make_shared<StoreService>(std::make_shared<StoreRepository>(pool_));
    auto logs = std::make_shared<ActivityRepository>(pool_);
    // The role matrix is process-wide, not part of the fixture, so it is filled from this test's
    // database before any request arrives.
    auth::ReloadRoleMatrix(*pool_, *quiet_);

    auto& api = router_.Root().Sub("/api/v1");
    auto authenticated =
        auth::Middleware(tokens_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    auto activity =
        ActivityLogMiddleware(logs, middleware::NewClientIPFunc({}), DefaultSkipList());
    MountAdministration(api,
                        {RoutesOf(UserHandler(service_)), RoutesOf(StoreHandler(stores)),
                         RoutesOf(ActivityHandler(std::make_shared<ActivityService>(logs)))},
                        authenticated, activity);
    // The profile route, to see a session as its owner does.
    auth::MountAuth(api, auth::BuildAuth({pool_, tokens_, nullptr, "", 1}),
                   {nullptr, authenticated, activity});
  }
  void TearDown() override {
    // Clears the process-wide matrix, so the next test doesn't start with this one's grants.
    auth::SetRoleMatrix({});
    // A skipped test made no calls and has nothing to compare.
    if (!IsSkipped()) {
      EXPECT_EQ(golden_.Check(), "");
    }
  }

  // Inserts through auth::CreateUser, past UserService and its role guards, so a test can set up
  // any role. The hash is not a real one; use SignIn for a session instead of a password login.
  int64_t AddUser(const std::string& email, const std::string& role, bool active = true) {
    auth::CreateUserParams p{"User " + email, email, "$2b$10$notarealhash", role,
                             std::nullopt,    active};
    return auth::CreateUser(*pool_, p).id;
  }
  // A user and a bearer header for it.
  std::string SignIn(int64_t user_id) {
    return "Bearer " + tokens_->CreateAccessToken(user_id).token;
  }
  int64_t AddWarehouse(const std::string& code) {
    // $1 is used twice, so the code also serves as the name.
    return pool_->QueryRow("INSERT INTO warehouses (code, name) VALUES ($1, $1) RETURNING id", code)
        .Int64(0);
  }
  // Each store gets a warehouse of its own: code "S1" creates warehouse "WS1" and a store named
  // "Store S1".
  int64_t AddStore(const std::string& code, bool active = true) {
    int64_t wh = AddWarehouse("W" + code);
    return pool_
        ->QueryRow(
            "INSERT INTO stores (code, name, is_active, warehouse_id) VALUES ($1, 'Store ' || $1, "
            "$2, $3) RETURNING id",
            code, active, wh)
        .Int64(0);
  }
  void AddMember(int64_t store_id, int64_t user_id) {
    pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)", store_id, user_id);
  }
  // The query must return an integer in its first column.
  int64_t Count(std::string_view sql) { return pool_->QueryRow(sql).Int64(0); }

  // An empty bearer sends no Authorization header, which is how a test calls without a session;
  // peer sets the client address that the request carries.
  Answer Call(const std::string& method, const std::string& target, const std::string& bearer,
              const std::string& body = "", const std::string& peer = "192.0.2.10") const {
    httpserver::Request req;
    req.method = method;
    // "/a?x=1" splits into path "/a" and query "x=1". Without a question mark, substr up to npos
    // keeps the whole target as the path.
    auto q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    req.target = target;
    // A fixed id keeps the recorded answers identical from run to run.
    req.request_id = "req-test";
    req.remote_ip = peer;
    req.SetLogger(quiet_);
    if (!bearer.empty()) req.headers.Set("Authorization", bearer);
    req.headers.Set("User-Agent", "system-test");
    req.body = body;
    httpserver::Response res;
    router_.Handle(req, res);
    // Only the sequential part is recorded: parallel calls come in any order.
    if (std::this_thread::get_id() == main_thread_) {
      std::vector<std::pair<std::string, std::string>> headers;
      for (const auto& f : res.headers.Fields()) headers.emplace_back(f.name, f.value);
      golden_.Add(method, target, body, res.status == 0 ? 200 : res.status, headers, res.body);
    }
    Answer a;
    // A status of 0 means that the handler set none, which counts as 200, here as in the
    // recording.
    a.status = res.status == 0 ? 200 : res.status;
    // An empty body, as after a delete, leaves the value null because parsing it would throw.
    if (!res.body.empty()) a.body = boost::json::parse(res.body);
    return a;
  }

  // Declared first and therefore destroyed last, so the logger outlives the members that use it.
  std::shared_ptr<const logger::Logger> quiet_ = std::make_shared<logger::Logger>(
      logger::Level::Error, std::make_shared<logger::MemorySink>());
  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<auth::Repository> identity_;
  std::shared_ptr<auth::Service> tokens_;
  std::shared_ptr<UserRepository> repo_;
  std::shared_ptr<UserService> service_;
  httpserver::Router router_;
  // Every answer of a test, held to tests/golden/data/system/.
  std::thread::id main_thread_ = std::this_thread::get_id();
  // Mutable because Call is const but still adds to the recording.
  mutable golden::Recorder golden_{golden::CurrentTestName("system")};
};

}  // namespace sysadmin::testing
