/*
 * Runs the HR routes in process for one test at a time. SetUp prepares the tables, the role
 * matrix, the services and the router in that order, since each step uses what came before. A test
 * then creates callers with User, which keeps their Authorization header under the user id, and
 * sends requests as one of them with Call. The mutex guards the test's instant and the header map,
 * which tests write and request handling reads.
 */
#pragma once
// The HR routes over a fresh database, with real bearer authentication, the
// store scope and the seeded role grants; the business clock is Jakarta's,
// read from a clock the test sets.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/hr/handler.hpp"
#include "pkg/database/database.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/testdb.hpp"

namespace hr::testing {

using namespace std::chrono_literals;
using routecall::Answer;

class HRRoutes : public ::testing::Test {
 protected:
  // The skip returns before pool_ is set, so a derived SetUp must check IsSkipped before it
  // touches the database.
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("hr")));
    // Staff of the sales role clock in and file their own leaves here.
    pool_->Exec(
        "INSERT INTO role_permissions (role, permission) VALUES ('sales', 'hr.clockin'), "
        "('sales', 'hr.clockout'), ('sales', 'hr.leaves.store') ON CONFLICT DO NOTHING");
    // Read back after the insert above, so that the matrix holds the added sales grants too.
    auth::RoleMatrix m;
    auto r = pool_->Query("SELECT role, permission FROM role_permissions ORDER BY 1, 2");
    for (int i = 0; i < r.Rows(); ++i) m[r.String(i, 0)].push_back(r.String(i, 1));
    auth::SetRoleMatrix(std::move(m));
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    loc_ = timeutil::BusinessClock(timeutil::LocateOrUTC("Asia/Jakarta"));
    // The callback reads now_ on each call, so SetNow also moves the clock of a service that is
    // already built.
    loc_.SetClock([this] {
      std::lock_guard lock(mu_);
      return now_;
    });
    repo_ = std::make_shared<Repository>(pool_);
    store_ = repo_;
    BuildRoutes();
    admin_ = User("admin", "admin");
  }
  // The matrix is set through a free function and outlives the fixture, so it is emptied to keep
  // one test's grants out of the next.
  void TearDown() override { auth::SetRoleMatrix({}); }

  // Builds the service over store_ (a test may put a double in front of the
  // repository first) and mounts the routes.
  virtual void BuildRoutes() {
    svc_ = std::make_shared<Service>(
        store_,
        [pool = pool_](std::string_view key, date::year_month_day bucket, database::DBTX* db) {
          // With a transaction the number is drawn on it; with null it is drawn on the pool.
          return seq::Next(db ? *db : *pool, key, bucket);
        },
        loc_, PoolTxOpener(pool_));
    svc_->WithSeqBlock(
        [pool = pool_](std::string_view key, date::year_month_day bucket, int64_t count) {
          return seq::NextBlock(*pool, key, bucket, count);
        });
    router_ = std::make_unique<httpserver::Router>();
    RouteDeps deps;
    deps.handler = std::make_shared<const Handler>(svc_);
    deps.auth = auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    Routes(router_->Root().Sub("/api/v1"), deps);
  }

  void SetNow(timeutil::TimePoint t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }

  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  int64_t User(const std::string& name, const std::string& role) {
    auth::CreateUserParams p{name, name + "@hr.test", "$2b$10$notarealhash", role, std::nullopt,
                             true};
    const int64_t id = auth::CreateUser(*pool_, p).id;
    std::lock_guard lock(mu_);
    bearer_[id] = "Bearer " + auth_->CreateAccessToken(id).token;
    return id;
  }
  // A live employee, linked to the user when one is given.
  int64_t Employee(const std::string& number, std::optional<int64_t> user = std::nullopt) {
    // The number doubles as the name, and an absent user is stored as NULL.
    return pool_
        ->QueryRow(
            "INSERT INTO employees (employee_number, name, user_id, is_active) "
            "VALUES ($1, $1, $2, true) RETURNING id",
            number, user)
        .Int64(0);
  }

  Answer Call(int64_t who, const std::string& method, const std::string& target,
              const std::string& body = "") {
    httpserver::Request req = routecall::NewRequest(method, target, body);
    {
      std::lock_guard lock(mu_);
      // The caller must come from User in this test: at() throws for an unknown id. The lock ends
      // before the route runs, because the clock callback takes the same non-recursive mutex and
      // would deadlock.
      req.headers.Set("Authorization", bearer_.at(who));
    }
    return routecall::Run(*router_, req);
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<auth::Service> auth_;
  timeutil::BusinessClock loc_{nullptr};
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<const Store> store_;
  std::shared_ptr<Service> svc_;
  std::unique_ptr<httpserver::Router> router_;
  std::mutex mu_;
  // Midnight UTC, which is 07:00 on the same day, 10 May 2024, in Jakarta.
  timeutil::TimePoint now_ = timeutil::TimePoint(date::sys_days{date::year{2024} / 5 / 10});
  std::map<int64_t, std::string> bearer_;
  int64_t admin_ = 0;
};

}  // namespace hr::testing
