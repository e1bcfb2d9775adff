#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pkg/database/database.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace {

std::string QueryOne(const std::string& url, const char* sql) {
  PGconn* c = PQconnectdb(url.c_str());
  EXPECT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  PGresult* r = PQexec(c, sql);
  std::string out =
      PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  PQfinish(c);
  return out;
}

class TestDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL not set";
  }
};

TEST_F(TestDbTest, FreshDatabasesAreDistinctAndUsable) {
  std::vector<std::string> urls(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < urls.size(); ++i) {
    threads.emplace_back(
        [&urls, i] { urls[i] = testdb::FreshDatabase("Fresh Db/#" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();

  std::set<std::string> names;
  for (const auto& url : urls) {
    const std::string name = QueryOne(url, "SELECT current_database()");
    EXPECT_TRUE(name.starts_with("t_fresh_db__")) << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), urls.size());
}

TEST_F(TestDbTest, TemplateIsMarkedAndClosedToConnections) {
  testdb::FreshDatabase("template_check");
  EXPECT_EQ(
      QueryOne(
          testdb::AdminURL(),
          "SELECT datallowconn::text || ' ' || (shobj_description(oid, 'pg_database') <> '')::text "
          "FROM pg_database WHERE datname = 'erp_template'"),
      "false true");
}

TEST_F(TestDbTest, LongHintIsTruncatedToAValidName) {
  const std::string url = testdb::FreshDatabase(std::string(200, 'x'));
  EXPECT_LE(QueryOne(url, "SELECT current_database()").size(), 63u);
}

// A process drops the clones it made when it exits, so a full run does not
// leave hundreds of databases on disk.
TEST_F(TestDbTest, ClonesAreDroppedWhenTheProcessExits) {
  // The forked child inherits the hint, so both sides look for the same names.
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string hint =
      "exit_drop_" + std::to_string(::getpid()) + "_" + std::to_string(std::time(nullptr));
  const std::string count_sql =
      "SELECT count(*) FROM pg_database WHERE datname LIKE 't_" + hint + "%'";
  EXPECT_EXIT(
      {
        testdb::FreshDatabase(hint);
        testdb::FreshDatabase(hint);
        std::exit(QueryOne(testdb::AdminURL(), count_sql.c_str()) == "2" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(QueryOne(testdb::AdminURL(), count_sql.c_str()), "0");
}

// Every suite refuses a second acquire from a caller that already holds a
// connection of the same pool; only a helper inside testdb::NestedAcquire may,
// and only on its own thread.
TEST_F(TestDbTest, ASecondAcquireWhileHoldingOneIsRefusedOutsideTheAllowance) {
  ASSERT_STREQ(std::getenv("ERP_DB_REFUSE_NESTED_ACQUIRE"), "1");
  auto pool = database::New(testdb::FreshDatabase("nested"));
  auto held = pool->Begin();
  EXPECT_THROW(pool->QueryRow("SELECT 1"), std::exception);
  {
    const testdb::NestedAcquire allowed;
    EXPECT_EQ(pool->QueryRow("SELECT 1").Int64(0), 1);
    std::thread other([&] {
      auto mine = pool->Begin();
      EXPECT_THROW(pool->QueryRow("SELECT 1"), std::exception);
    });
    other.join();
  }
  EXPECT_THROW(pool->QueryRow("SELECT 1"), std::exception);
  held->Rollback();
  EXPECT_EQ(pool->QueryRow("SELECT 1").Int64(0), 1);
}

// The narrow forms: a second session opened on purpose is allowed for its own
// acquire alone, so what follows on the thread (the call under test) is
// refused a nested acquire again, with the second session still held; a call
// run on its own thread beside held sessions takes its own connection and is
// refused a nested one like any caller, and what it throws is thrown back.
TEST_F(TestDbTest, ASecondSessionIsAllowedForItsOwnAcquireAlone) {
  auto pool = database::New(testdb::FreshDatabase("nested_narrow"));
  auto held = pool->Begin();
  auto second = testdb::SecondSession([&] { return pool->Begin(); });
  EXPECT_EQ(second->QueryRow("SELECT 2").Int64(0), 2);
  EXPECT_EQ(testdb::SecondSession([&] { return pool->QueryRow("SELECT 3").Int64(0); }), 3);
  EXPECT_THROW(pool->QueryRow("SELECT 1"), std::exception);

  EXPECT_EQ(testdb::OnItsOwnThread([&] { return pool->QueryRow("SELECT 4").Int64(0); }), 4);
  const auto nested = [&] {
    auto mine = pool->Begin();
    pool->QueryRow("SELECT 1");
  };
  EXPECT_THROW(testdb::OnItsOwnThread(nested), std::exception);
  second->Rollback();
  held->Rollback();
  EXPECT_EQ(pool->QueryRow("SELECT 1").Int64(0), 1);
}

// Sessions waiting for a lock are counted at least or exactly, optionally by
// their statement; a wait that is not met fails the test with what it saw.
TEST_F(TestDbTest, LockWaitersAreCountedAndAnUnmetWaitFails) {
  using namespace std::chrono_literals;
  auto pool = database::New(testdb::FreshDatabase("waiters"));
  pool->ExecScript("CREATE TABLE held (id int PRIMARY KEY); INSERT INTO held VALUES (1);");
  auto holder = pool->Begin();
  holder->Exec("SELECT 1 FROM held WHERE id = 1 FOR UPDATE");
  std::thread waiter([&] { pool->Exec("UPDATE held SET id = 1 WHERE id = 1"); });

  EXPECT_TRUE(testdb::SomeoneWaitsForALock(*pool));
  EXPECT_TRUE(testdb::WaitForLockWaiters(*pool, {.sessions = 1, .exactly = true}));
  EXPECT_TRUE(testdb::WaitForLockWaiters(*pool, {.statement_prefix = "UPDATE held"}));
  struct Unmet {
    testdb::LockWaiters want;
    const char* message;
  };
  for (const Unmet& c : {
           Unmet{{.sessions = 2, .within = 100ms}, "1 session(s) of the database wait for a lock; "
                                                   "wanted at least 2"},
           Unmet{{.sessions = 0, .exactly = true, .within = 100ms}, "wanted exactly 0"},
           Unmet{{.statement_prefix = "DELETE", .within = 100ms},
                 "0 session(s) of the database wait for a lock; wanted at least 1 running "
                 "\"DELETE...\""},
       }) {
    bool met = true;
    EXPECT_NONFATAL_FAILURE(met = testdb::WaitForLockWaiters(*pool, c.want), c.message);
    EXPECT_FALSE(met) << c.message;
  }

  holder->Commit();
  waiter.join();
  EXPECT_TRUE(testdb::WaitForLockWaiters(*pool, {.sessions = 0, .exactly = true}));
}

TEST(TestDbRedis, UniquePrefixesDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(seen.insert(testdb::UniquePrefix()).second);
}

}  // namespace
