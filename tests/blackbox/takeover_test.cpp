// The server started on the earlier installation stopped before its last
// version: the takeover refuses, names what is missing and records nothing;
// started without migrating on such a schema, it is not ready.
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <string>

#include "pkg/database/database.hpp"
#include "tests/blackbox/process.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

// Named, not anonymous: the black-box tests are compiled as one unit.
namespace takeover_blackbox {

using namespace std::chrono_literals;

TEST(Takeover, AnInstallationStoppedBeforeItsLastVersionIsRefused) {
  if (testdb::AdminURL().empty() || testdb::RedisURL().empty()) {
    GTEST_SKIP() << "TEST_DATABASE_URL or TEST_REDIS_URL is not set";
  }
  const std::string url = testdb::RestoreDump("bb_takeover_157", "earlier_installation");
  auto pool = database::New(url);
  // Removing the column makes the restored schema look like one that never reached the version
  // that adds it.
  pool->Exec("ALTER TABLE sales_orders DROP COLUMN points_accrued");
  testproc::TestServer server("takeover-157", {{"DATABASE_URL", url}, {"REDIS_URL", testdb::RedisURL()}});
  // The result is empty if the process has not ended in time, so it is checked before it is read;
  // the server is expected to give up by itself, without a signal.
  const std::optional<int> status = server.Process().WaitExit(60s);
  ASSERT_TRUE(status.has_value()) << server.Process().RawOutput();
  EXPECT_NE(*status, 0);
  const std::string out = server.Process().RawOutput();
  // The search runs over the raw output, where the message sits inside a JSON string. Its quotes
  // are therefore escaped there, and the literal needs a backslash and a quote for each.
  EXPECT_NE(out.find("dbmigrate: take over: the existing schema lacks what 000158_sales_order_fields_5.sql "
                     "makes: \\\"sales_orders.points_accrued\\\""),
            std::string::npos)
      << out;
  // to_regclass gives NULL for a table that does not exist instead of failing, so true means that
  // the refused takeover left no migration table behind.
  EXPECT_TRUE(pool->QueryRow("SELECT to_regclass('schema_migrations') IS NULL").Bool(0));
  pool->Close();
}

TEST(Takeover, ASchemaLackingWhatAVersionMakesIsNotReady) {
  if (testdb::AdminURL().empty() || testdb::RedisURL().empty()) {
    GTEST_SKIP() << "TEST_DATABASE_URL or TEST_REDIS_URL is not set";
  }
  const std::string url = testdb::FreshDatabase("bb_takeover_ready");
  auto pool = database::New(url);
  pool->Exec("ALTER TABLE sales_orders DROP COLUMN points_accrued");
  // With AUTO_MIGRATE off the server starts on the schema as it finds it. It still answers as
  // healthy; only readiness is withheld.
  testproc::TestServer server("takeover-ready",
                              {{"DATABASE_URL", url}, {"REDIS_URL", testdb::RedisURL()}, {"AUTO_MIGRATE", "false"}});
  ASSERT_TRUE(server.Healthy()) << server.Process().RawOutput();
  const auto error = server.Process().FindLog(
      "schema_incomplete");
  ASSERT_TRUE(error.has_value()) << server.Process().RawOutput();
  EXPECT_EQ(error->at("missing").as_string(), "sales_orders.points_accrued");
  testhttp::Reply r = testhttp::Get(server.Port(), "/ready");
  EXPECT_EQ(r.status, 503) << r.body;
  // The column is put back while the server runs, and the next /ready must turn to 200 without a
  // restart, so the earlier finding may not be kept for good.
  pool->Exec("ALTER TABLE sales_orders ADD COLUMN points_accrued boolean NOT NULL DEFAULT false");
  r = testhttp::Get(server.Port(), "/ready");
  EXPECT_EQ(r.status, 200) << r.body;
  pool->Close();
}

}  // namespace takeover_blackbox
