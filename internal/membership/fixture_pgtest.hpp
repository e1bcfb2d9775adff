/*
 * Builds the membership stack on a fresh database and drives it through the router. SetUp creates
 * the pool first and the rest on top of it: auth service, sequence function, the objects from
 * Build, optional Redis, routes, and last an admin user whose token Call uses by default. The Add
 * helpers write rows directly, without going through the routes under test, while Count and
 * Counter read the database back.
 */
#pragma once
// The /memberships and /members routes through the router with real bearer
// authentication, the shared idempotency guard over Redis where it runs, and
// a fresh database per test.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "internal/auth/context.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/membership/handler.hpp"
#include "pkg/database/database.hpp"
#include "pkg/middleware/idempotency.hpp"
#include "pkg/redis/redis.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/testdb.hpp"

namespace membership {

using routecall::Answer;

class MembershipRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    // A skip leaves SetUp here with pool_ still null; the test body does not run but TearDown
    // does, so TearDown must not use the members.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("membership")));
    auth::SetRoleMatrix({});  // only overrides and the administrator roles grant anything
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    // A copy of the pointer lets the function own the pool instead of holding on to the fixture.
    // Given a transaction, the number is drawn on it, otherwise on the pool.
    auto pool = pool_;
    seq_ = [pool](std::string_view key, date::year_month_day bucket, database::DBTX* tx) {
      return seq::Next(tx ? *tx : *pool, key, bucket);
    };
    Built built = Build(pool_, seq_, timeutil::BusinessClock(nullptr));
    repo_ = built.repository;
    service_ = built.service;
    // Without a Redis URL redis_ stays null and the guard below is built over a null client.
    if (!testdb::RedisURL().empty()) {
      redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    }
    middleware::Idempotency idem(
        redis_, {middleware::WithRequired(true), middleware::WithUserID([](const auto& req) {
                   const auth::User* u = auth::UserFrom(req);
                   return u ? u->id : int64_t{0};
                 })});
    // activity_log is left unset, which Routes accepts by leaving that middleware out.
    RouteDeps deps;
    deps.handler = built.handler;
    deps.auth = auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    deps.idempotency = idem.Handler();
    Routes(router_.Root().Sub("/api/v1"), deps);
    admin_id_ = AddUser("admin@example.com", "admin");
    admin_ = Bearer(admin_id_);
  }
  // The role matrix outlives the fixture, so it is emptied again for the tests that follow.
  void TearDown() override { auth::SetRoleMatrix({}); }

  int64_t AddUser(const std::string& email, const std::string& role,
                  std::optional<std::string> perms = std::nullopt) {
    auth::CreateUserParams p{"User " + email,  email, "$2b$10$notarealhash", role,
                             std::move(perms), true};
    return auth::CreateUser(*pool_, p).id;
  }
  std::string Bearer(int64_t id) { return "Bearer " + auth_->CreateAccessToken(id).token; }

  int64_t AddCustomer(const std::string& code, std::optional<int64_t> user = std::nullopt) {
    // $1 serves as a column value and in a concatenation; the casts give both uses one type.
    // Without a user, user_id becomes NULL.
    return pool_
        ->QueryRow(
            "INSERT INTO customers (code, name, user_id) VALUES ($1::text, 'Customer ' || $1::text, "
            "$2) RETURNING id",
            code, user)
        .Int64(0);
  }
  // A membership written outside the API, as registration or a back-fill would.
  int64_t AddMembership(int64_t customer, const std::string& number, const std::string& tier,
                        int64_t points = 0, bool active = true) {
    return pool_
        ->QueryRow(
            "INSERT INTO memberships (member_number, customer_id, tier, joined_date, is_active, "
            "points) VALUES ($1, $2, $3, '2024-01-15', $4, $5) RETURNING id",
            number, customer, tier, active, points)
        .Int64(0);
  }
  void AddOrder(int64_t customer, const std::string& status, const std::string& total) {
    // The total goes in as text and is cast to numeric, so the amount does not pass through a
    // double.
    pool_->Exec(
        "INSERT INTO sales_orders (so_number, customer_id, order_date, status, total_amount) "
        "VALUES ('SO-' || nextval('sales_orders_id_seq'), $1, current_date, $2, $3::numeric)",
        customer, status, total);
  }
  // The "mbr" counter of this month, 0 before the first draw.
  int64_t Counter() {
    // The bucket is the first day of the month: on 17 May the row dated 1 May is read.
    auto r = pool_->Query(
        "SELECT counter FROM document_number_sequences WHERE prefix = 'mbr' AND doc_date = $1::date",
        timeutil::BusinessClock::FormatDate(
            timeutil::BusinessClock::MonthStart(timeutil::BusinessClock(nullptr).Today())));
    return r.Rows() == 0 ? 0 : r.Int64(0, 0);
  }
  static std::string ThisMonth() {
    const auto today = timeutil::BusinessClock(nullptr).Today();
    char buf[16];
    // March 2024 gives 202403, the month part of a member number such as MBR-202403-000012.
    std::snprintf(buf, sizeof buf, "%04d%02u", static_cast<int>(today.year()),
                  static_cast<unsigned>(today.month()));
    return buf;
  }
  int64_t Count(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }

  Answer Call(const std::string& method, const std::string& target, const std::string& body = "",
              std::string bearer = "", const std::string& idem_key = "") {
    // An empty bearer means the admin, so a request without credentials cannot be made through
    // Call.
    if (bearer.empty()) bearer = admin_;
    httpserver::Request req = routecall::NewRequest(method, target, body);
    req.headers.Set("Authorization", bearer);
    if (!idem_key.empty()) req.headers.Set("Idempotency-Key", idem_key);
    if (!body.empty()) req.headers.Set("Content-Type", "application/json");
    return routecall::Run(router_, req);
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<auth::Service> auth_;
  std::shared_ptr<redis::Client> redis_;
  Seq seq_;
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<const Service> service_;
  httpserver::Router router_;
  int64_t admin_id_ = 0;
  std::string admin_;
};

}  // namespace membership
