/*
 * Gives each test a new database and an HTTP server on a free port, so the cash-flow routes are
 * exercised through real requests. SetUp builds the chain from pool to service, handler, router
 * and server; the small helpers then seed users, stores, periods and entries straight in the
 * database. Call issues a token for a user id and sends the request, and Column picks values out
 * of the answer. The test thread and the server thread share now_ and logged_, which is why one is
 * atomic and the other is guarded by mu_.
 */
#pragma once
// A fresh database behind the real router: the cash-flow book over its
// handler and finance::Hardening (cash accounts, chart list, balances), with
// token authentication, the store scope and permission checks, and the
// business clock under the test's control (Asia/Jakarta).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json/parse.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/auth/context.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/finance/cashflows/handler.hpp"
#include "internal/finance/cashflows/accounts.hpp"
#include "internal/finance/pgtest_http.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpserver/server.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

namespace finance::cashtesting {

using namespace std::chrono_literals;

using pgtest::Answer;

// The instant of a local wall-clock time in Jakarta (UTC+7).
inline timeutil::TimePoint Jakarta(int y, unsigned m, unsigned d, int hour = 10) {
  // The date is midnight UTC, so the local hour is moved back by seven. The default hour 10 gives
  // 03:00 UTC on the same day; hour 3 gives minus 4, which is 20:00 UTC on the day before.
  return date::sys_days(date::year{y} / m / d) + std::chrono::hours(hour - 7);
}

class CashDB : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp with server_ still null, and TearDown runs all the same, hence
    // its null check.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("cash")));
    // The matrix is set through a free function and outlives the fixture, so it is cleared here
    // and again in TearDown to keep one test's roles out of the next.
    auth::SetRoleMatrix({});
    // Tokens get a clock of their own, so moving now_ changes the business date without affecting
    // them.
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    now_.store(Jakarta(2026, 8, 15));
    timeutil::BusinessClock clock(timeutil::LocateOrUTC("Asia/Jakarta"));
    // Installed before the clock is handed to the service and to NewHardening, so both read now_
    // afresh at each call.
    clock.SetClock([this] { return now_.load(); });
    auto pool = pool_;
    auto service = std::make_shared<CashflowService>(
        std::make_shared<CashflowRepository>(pool_),
        [pool](std::string_view key, date::year_month_day bucket, database::DBTX* db) {
          // With a transaction the number is drawn on it; the pool serves only callers that pass
          // none.
          return seq::Next(db ? *db : *pool, key, bucket);
        },
        clock);
    CashflowRouteDeps book;
    book.handler = std::make_shared<CashflowHandler>(service);
    book.auth = auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    // Stands in for the activity log, inside authentication.
    book.activity_log = [this](httpserver::Request& req, httpserver::Response& res,
                               const httpserver::Handler& next) {
      // The request is handled first and recorded afterwards, on the server's thread, so the lock
      // covers only the push.
      next(req, res);
      std::lock_guard lock(mu_);
      logged_.push_back(req.method + " " + req.path);
    };
    auto router = std::make_shared<httpserver::Router>();
    auto& api = router->Root().Sub("/api/v1");
    CashflowRoutes(api, book);
    HardeningRoutes(api, {NewHardening(pool_, clock), book.auth, book.activity_log});
    httpserver::ServerOptions opts;
    // Port 0 lets the system choose a free port, which Call reads back from the server.
    opts.port = 0;
    opts.io_threads = 1;
    server_ = std::make_unique<httpserver::Server>(opts, router);
    server_->Listen();
    server_->Start();
  }
  void TearDown() override {
    // The server must stop here and not in its destructor: the log lambda and the clock use now_,
    // mu_ and logged_, which are declared after server_ and so are destroyed before it.
    if (server_) server_->Shutdown(std::chrono::steady_clock::now() + 10s);
    auth::SetRoleMatrix({});
  }

  // Call makes tokens straight from the returned id, so the password hash is only a filler for the
  // column.
  int64_t User(const std::string& email, std::optional<std::string> perms) {
    auth::CreateUserParams p{"User " + email, email, "$2b$10$notarealhash", "cash_test",
                             std::move(perms), true};
    return auth::CreateUser(*pool_, p).id;
  }
  int64_t Store(const std::string& code) { return pgtest::InsertStore(*pool_, code); }
  void Member(int64_t user, int64_t store) {
    pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)", store, user);
  }
  int64_t CashAccount(const std::string& name) {
    return pool_->QueryRow("SELECT id FROM cash_accounts WHERE name = $1", name).Int64(0);
  }
  // The month's period row with a status ('open', 'locked' or 'reopened').
  void Period(int year, int month, const std::string& status) {
    // The upsert lets a test call this repeatedly for one month, for example to lock it and then
    // reopen it.
    pool_->Exec(
        "INSERT INTO accounting_periods (period_year, period_month, status) VALUES ($1, $2, $3) "
        "ON CONFLICT (period_year, period_month) DO UPDATE SET status = EXCLUDED.status",
        year, month, status);
  }
  // The defaults describe a manual income entry of 100, dated in the month where the test clock
  // starts. With no store set, only an unscoped user can reach it.
  struct Entry {
    std::string type = "income";
    std::string category = "sales";
    std::string date = "2026-08-10";
    std::string amount = "100";
    std::optional<int64_t> store;
    std::optional<int64_t> account;
    // Set both for a generated entry.
    std::optional<std::string> reference_type;
    std::optional<int64_t> reference_id;
  };
  // An entry written by plain SQL, as another writer could leave it.
  int64_t Insert(const Entry& e) {
    // Goes round the service and its checks, so a test can plant entries the API would not create,
    // such as generated ones.
    return pool_
        ->QueryRow(
            "INSERT INTO cashflows (transaction_number, type, category, transaction_date, "
            "amount, reference_type, reference_id, store_id, account_id) VALUES ('SQL-' || "
            "nextval('cashflows_id_seq')::text, $1, $2, $3::date, $4::numeric, $5, $6, $7, $8) "
            "RETURNING id",
            e.type, e.category, e.date, e.amount, e.reference_type, e.reference_id, e.store,
            e.account)
        .Int64(0);
  }
  // The argument is a raw SQL condition; the default counts the whole table.
  int64_t Count(const std::string& where = "true") {
    return pool_->QueryRow("SELECT count(*) FROM cashflows WHERE " + where).Int64(0);
  }

  Answer Call(const std::string& method, const std::string& target, int64_t user,
              const std::optional<std::string>& body = std::nullopt) {
    // User 0 stands for a caller without a token: the authorization text is then empty.
    return pgtest::CallAPI(server_->Port(), method, target,
                           user ? "Bearer " + auth_->CreateAccessToken(user).token : "", body);
  }
  // The values of one key over the rows of data; a null data gives none.
  static std::vector<std::string> Column(const Answer& a, const char* key) {
    // The key must hold strings in every row, so a numeric field such as id cannot be read this
    // way.
    std::vector<std::string> out;
    const auto& data = a.body.at("data");
    if (data.is_null()) return out;
    for (const auto& row : data.as_array()) out.emplace_back(row.at(key).as_string());
    return out;
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<auth::Service> auth_;
  std::unique_ptr<httpserver::Server> server_;
  std::atomic<timeutil::TimePoint> now_;
  std::mutex mu_;
  std::vector<std::string> logged_;
};

}  // namespace finance::cashtesting
