/*
 * Builds a complete HTTP stack for accounting tests and sends requests through the router
 * in-process. SetUp wires database, authentication, idempotency and services from the bottom up,
 * lets a subclass step in through BeforeRoutes, then mounts the routes and signs in a default
 * finance user. Tests send requests with Call, which returns an Answer, and check stored rows
 * directly through the same pool. The role matrix is set outside the fixture object, so TearDown
 * has to reset it.
 */
#pragma once
// A migrated database behind the /accounting routes: real bearer
// authentication with the seeded grants, the store scope, the idempotency
// guard on Redis, and an optional extra mount for the /periods sub-routes.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "internal/accounting/routes.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/middleware/idempotency.hpp"
#include "pkg/redis/redis.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/testdb.hpp"

namespace accounting::testing {

namespace json = boost::json;

// One response as status and parsed JSON. The error accessors return "" when the body has no
// "error" member, so a test can assert that no error came. The data accessors insist on the
// expected shape and throw when it differs, which ends the test at that point.
struct Answer {
  int status = 0;
  json::value body;
  std::string Message() const {
    if (!body.is_object() || !body.as_object().contains("error")) return "";
    return std::string(body.at("error").at("message").as_string());
  }
  std::string Code() const {
    if (!body.is_object() || !body.as_object().contains("error")) return "";
    return std::string(body.at("error").at("code").as_string());
  }
  const json::value& DataValue() const { return body.at("data"); }
  const json::object& Data() const { return body.at("data").as_object(); }
  const json::array& List() const { return body.at("data").as_array(); }
  const json::object& Pagination() const {
    return body.at("meta").at("pagination").as_object();
  }
  // A missing member, a null and a non-string value all give "", so use DataValue where a test
  // must tell them apart. The data itself must be an object.
  std::string Str(std::string_view key) const {
    const json::value* v = Data().if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : "";
  }
  int64_t ID() const { return Data().at("id").as_int64(); }
};

class AccountingHTTP : public ::testing::Test {
 protected:
  // Called before the routes are built (idempotency_ is ready); may set periods_mount_.
  virtual void BeforeRoutes() {}

  // The order matters: the pool comes first because the matrix, repositories and store scope
  // loader use it, and the finance user comes last because Bearer needs auth_. A skip returns from
  // here at once and leaves the members below unset.
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("acct_http")));
    auth::SetRoleMatrix(auth::LoadRoleMatrix(*pool_));
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr),
                                            std::chrono::hours(24));
    redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    prefix_ = testdb::UniquePrefix();
    auto pool = pool_;
    // Numbers are drawn on the caller's transaction when there is one, otherwise on the pool. The
    // lambda holds its own shared pointer to the pool, so it does not depend on the fixture's
    // members.
    Seq seq = [pool](std::string_view key, date::year_month_day bucket, database::DBTX* tx) {
      return seq::Next(tx ? *tx : *pool, key, bucket);
    };
    // The journal and advance services below share this one book.
    auto book = std::make_shared<const JournalBook>(std::make_shared<BookRepository>(pool_), seq,
                                                    timeutil::BusinessClock(nullptr));
    svc_ = std::make_shared<const JournalService>(std::make_shared<JournalRepository>(pool_),
                                                  book);
    // With the key required, a guarded request without one can be tested by passing "" to Call.
    // The user id is read from the authenticated request, with 0 standing for nobody signed in.
    middleware::Idempotency idem(
        redis_, {middleware::WithRequired(true), middleware::WithUserID([](const auto& req) {
                   const auth::User* u = auth::UserFrom(req);
                   return u ? u->id : int64_t{0};
                 })});
    idempotency_ = idem.Handler();
    BeforeRoutes();
    RouteDeps deps;
    deps.chart = std::make_shared<const ChartHandler>(
        std::make_shared<const ChartService>(std::make_shared<ChartRepository>(pool_)));
    deps.journals = std::make_shared<const JournalHandler>(svc_);
    deps.advances = std::make_shared<const AdvanceHandler>(
        std::make_shared<const AdvanceService>(std::make_shared<AdvanceRepository>(pool_), book));
    deps.ledger = std::make_shared<const LedgerHandler>(
        std::make_shared<const LedgerService>(std::make_shared<LedgerRepository>(pool_)));
    deps.auth = auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    deps.idempotency = idempotency_;
    // The mount is copied here, so a subclass has to set periods_mount_ in BeforeRoutes; a later
    // assignment would not reach the routes.
    deps.periods = periods_mount_;
    Routes(router_.Root().Sub("/api/v1"), deps);
    finance_id_ = User("finance@example.com", "finance");
    finance_ = Bearer(finance_id_);
  }
  // Also runs after a skipped SetUp, so it must not touch the pool or the services.
  void TearDown() override { auth::SetRoleMatrix({}); }

  int64_t User(const std::string& email, const std::string& role,
               std::optional<std::string> perms = std::nullopt) {
    auth::CreateUserParams p{"User " + email, email, "$2b$10$notarealhash", role,
                             std::move(perms), true};
    return auth::CreateUser(*pool_, p).id;
  }
  // Issues a token directly for the user id, with no password login, which is why User can store a
  // dummy hash.
  std::string Bearer(int64_t id) { return "Bearer " + auth_->CreateAccessToken(id).token; }

  // target below /api/v1/accounting; key: none draws a fresh key, "" sends none.
  Answer Call(const std::string& method, const std::string& target, const std::string& body = "",
              std::optional<std::string> bearer = std::nullopt,
              std::optional<std::string> key = std::nullopt) {
    httpserver::Request req = routecall::NewRequest(method, "/api/v1/accounting" + target, body);
    req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info, sink_));
    if (!body.empty()) req.headers.Set("Content-Type", "application/json");
    // An explicit empty bearer replaces the finance token with an empty header, which differs from
    // passing none.
    req.headers.Set("Authorization", bearer.value_or(finance_));
    // Drawn keys run k1, k2 and so on within a test. Passing the same explicit key twice repeats a
    // request under one key; avoid names such as "k1" there, since a drawn key may already have
    // used them.
    std::string k = key ? *key : "k" + std::to_string(++keys_);
    if (!k.empty()) req.headers.Set("Idempotency-Key", prefix_ + k);
    httpserver::Response res;
    router_.Handle(req, res);
    Answer a;
    // A handler that leaves the status at 0 counts as 200. An empty body leaves the answer's JSON
    // null.
    a.status = res.status == 0 ? 200 : res.status;
    if (!res.body.empty()) a.body = json::parse(res.body);
    return a;
  }

  int64_t Count(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  std::string Text(const std::string& sql) { return std::string(pool_->QueryRow(sql).String(0)); }
  // Creates the month or overwrites the status of an existing one, so a test can move a period
  // between states by calling it again.
  void Period(int year, int month, const std::string& status = "open") {
    pool_->Exec("INSERT INTO accounting_periods (period_year, period_month, status) "
                "VALUES ($1::int, $2::int, $3) ON CONFLICT (period_year, period_month) "
                "DO UPDATE SET status = EXCLUDED.status",
                year, month, status);
  }
  std::string Today() const {
    return timeutil::BusinessClock::FormatDate(timeutil::BusinessClock(nullptr).Today());
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<auth::Service> auth_;
  std::shared_ptr<redis::Client> redis_;
  std::shared_ptr<const JournalService> svc_;
  httpserver::Middleware idempotency_;
  std::function<void(httpserver::Group&)> periods_mount_;
  httpserver::Router router_;
  // Put before each idempotency key, so keys of different tests stay apart on a shared Redis.
  std::string prefix_;
  std::atomic<int> keys_{0};
  int64_t finance_id_ = 0;
  std::string finance_;
  std::shared_ptr<logger::MemorySink> sink_ = std::make_shared<logger::MemorySink>();
};

}  // namespace accounting::testing
