// Shut-down during the confirm cascade's start-up replay: the server stops the
// replay between two orders and exits within its grace period, so every order
// is either replayed whole (invoice and points claim) or untouched, and the
// next start finishes the rest. And a stop that a report on the lane outlasts:
// the process ends, saying so, once the grace is over.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include <string>
#include <thread>
#include <vector>

#include "internal/auth/password.hpp"
#include "internal/auth/queries.hpp"
#include "pkg/database/database.hpp"
#include "tests/blackbox/process.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kOrders = 1000;

struct Progress {
  int64_t replayed = 0;   // invoiced and claimed
  int64_t untouched = 0;  // neither
  int64_t half = 0;       // one step without the other
};

Progress Read(database::Pool& pool) {
  auto r = pool.QueryRow(
      "SELECT count(*) FILTER (WHERE i.n > 0 AND so.points_accrued), "
      "count(*) FILTER (WHERE i.n = 0 AND NOT so.points_accrued), "
      "count(*) FILTER (WHERE (i.n > 0) <> so.points_accrued) "
      "FROM sales_orders so CROSS JOIN LATERAL "
      "(SELECT count(*) AS n FROM invoices WHERE sales_order_id = so.id) i");
  return {r.Int64(0), r.Int64(1), r.Int64(2)};
}

TEST(Shutdown, StopsTheStartUpReplayBetweenOrders) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  const std::string db = testdb::FreshDatabase("shutdown_replay");
  auto pool = database::New(db);
  const int64_t customer =
      pool->QueryRow("INSERT INTO customers (code, name) VALUES ('C-1', 'Toko Satu') RETURNING id")
          .Int64(0);
  // Confirmed orders whose cascade never ran: no invoice, points unclaimed.
  pool->Exec(
      "INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, "
      "total_amount, remaining_amount) SELECT 'SO-R-' || g, $1, CURRENT_DATE, 'confirmed', "
      "'regular', 1000, 1000 FROM generate_series(1, $2::int) g",
      customer, kOrders);

  char tmpl[] = "/tmp/erp-shutdown-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  auto start = [&] {
    const uint16_t port = testhttp::FreePort();
    auto server = std::make_unique<testproc::ServerProcess>(std::map<std::string, std::string>{
        {"APP_PORT", std::to_string(port)},
        {"UPLOAD_DIR", dir + "/uploads"},
        {"DATABASE_URL", db},
        {"REDIS_URL", testdb::RedisURL()}});
    EXPECT_TRUE(server->WaitHealthy(port, 20s)) << server->RawOutput();
    return server;
  };

  auto first = start();
  Progress p;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while ((p = Read(*pool)).replayed < 20 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(p.replayed, 20) << first->RawOutput();
  first->Signal(SIGTERM);
  EXPECT_EQ(first->WaitExit(12s), 0) << first->RawOutput();

  p = Read(*pool);
  EXPECT_EQ(p.half, 0);
  EXPECT_EQ(p.replayed + p.untouched, kOrders);
  EXPECT_LT(p.replayed, kOrders) << "the replay ended before the stop; nothing was cut short";
  EXPECT_FALSE(first->FindLog("background_stop").has_value());

  // The next start finishes the rest, each order once.
  auto second = start();
  const auto done_by = std::chrono::steady_clock::now() + 300s;
  while ((p = Read(*pool)).replayed < kOrders && std::chrono::steady_clock::now() < done_by) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(p.replayed, kOrders);
  EXPECT_EQ(p.half, 0);
  EXPECT_EQ(pool->QueryRow("SELECT count(*) FROM invoices").Int64(0), kOrders);
  second->Signal(SIGTERM);
  EXPECT_EQ(second->WaitExit(12s), 0);
  std::filesystem::remove_all(dir);
}

// A report held on the lane past the grace (its table locked by another
// session): the stop cannot drain it, and the process must still end, with
// its failure logged, rather than tear the request down under the lane's job.
TEST(Shutdown, EndsWhenAReportOnTheLaneOutlastsTheGrace) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  const std::string db = testdb::FreshDatabase("shutdown_lane");
  auto pool = database::New(db);
  auth::CreateUser(*pool, {"Admin", "admin@example.test", auth::HashPassword("s3cret-pass"), "admin",
                           std::nullopt, true});
  testproc::TestServer server("shutdown-lane",
                              {{"DATABASE_URL", db}, {"REDIS_URL", testdb::RedisURL()}});
  ASSERT_TRUE(server.Healthy()) << server.Process().RawOutput();
  const std::string token = testproc::SignIn(server.Port(), "admin@example.test", "s3cret-pass");

  auto hold = pool->Begin();
  hold->Exec("LOCK TABLE cashflows IN ACCESS EXCLUSIVE MODE");
  std::thread reader([&] {
    testhttp::Call c;
    c.target = "/api/v1/reports/cashflow";
    c.headers.emplace_back("Authorization", "Bearer " + token);
    c.timeout = 60s;
    try {
      testhttp::Do(server.Port(), c);
    } catch (const std::exception&) {
      // The connection closes with the process: the answer is not the point.
    }
  });
  bool waiting = false;
  for (int i = 0; i < 1000 && !waiting; ++i) {
    const testdb::NestedAcquire beside_the_lock;
    waiting = pool->QueryRow("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                             "AND cardinality(pg_blocking_pids(pid)) > 0")
                  .Int64(0) > 0;
    if (!waiting) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(waiting) << server.Process().RawOutput();

  server.Process().Signal(SIGTERM);
  // The grace is 10 s; a process that hangs or crashes in its teardown fails here.
  const std::optional<int> status = server.Process().WaitExit(60s);
  hold->Rollback();
  reader.join();
  EXPECT_EQ(status, 1) << server.Process().RawOutput();
  const auto exit_line = server.Process().FindLog("server_exit");
  ASSERT_TRUE(exit_line.has_value()) << server.Process().RawOutput();
  EXPECT_EQ(exit_line->at("err").as_string(), "context deadline exceeded");
}

}  // namespace
