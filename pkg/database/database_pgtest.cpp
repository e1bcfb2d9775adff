#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/describe/class.hpp>
#include <functional>
#include <thread>
#include <vector>

#include "pkg/database/database.hpp"
#include "pkg/database/listener.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/database/retry.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/fiber/spawn.hpp"
#include "pkg/trace/trace.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/tcpproxy.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;
using database::Pool;

constexpr std::string_view kSchema = R"sql(
CREATE TABLE parent (id bigint PRIMARY KEY);
CREATE TABLE item (
  id bigserial PRIMARY KEY,
  code text NOT NULL CONSTRAINT item_code_key UNIQUE,
  qty integer NOT NULL DEFAULT 0 CONSTRAINT item_qty_check CHECK (qty >= 0),
  parent_id bigint CONSTRAINT item_parent_fk REFERENCES parent (id),
  note text
);
CREATE FUNCTION item_guard() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.code = 'frozen' THEN
    RAISE EXCEPTION 'item % is frozen', NEW.code USING DETAIL = 'frozen items cannot change';
  END IF;
  RAISE NOTICE 'inserting %', NEW.code;  -- must not reach stderr
  RETURN NEW;
END $$;
CREATE TRIGGER item_guard BEFORE INSERT ON item FOR EACH ROW EXECUTE FUNCTION item_guard();
CREATE TABLE counter (n bigint NOT NULL);
INSERT INTO counter VALUES (0);
)sql";

constexpr std::string_view kInsertItem =
    "INSERT INTO item (code, qty, parent_id) VALUES ($1, $2, $3)";
constexpr std::string_view kCountItems = "SELECT count(*) FROM item WHERE code = $1";
constexpr std::string_view kBackendPid = "SELECT pg_backend_pid()";

std::string WithParams(const std::string& url, std::string_view params) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + std::string(params);
}

class DatabaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testdb::AdminURL().empty()) return;
    url_ = new std::string(testdb::FreshDatabase("database_pgtest"));
    pool_ = database::New(WithParams(*url_, "pool_max_conns=4")).release();
    pool_->ExecScript(kSchema);
  }
  static void TearDownTestSuite() {
    delete pool_;
    pool_ = nullptr;
    delete url_;
    url_ = nullptr;
  }
  void SetUp() override {
    if (pool_ == nullptr) GTEST_SKIP() << "TEST_DATABASE_URL not set";
  }

  static int64_t Count(database::DBTX& db, std::string_view code) {
    return db.QueryRow(kCountItems, code).Int64(0);
  }

  static std::string* url_;
  static Pool* pool_;
};

std::string* DatabaseTest::url_ = nullptr;
Pool* DatabaseTest::pool_ = nullptr;

struct ViolationCase {
  std::string name;
  std::string code;  // item code to insert
  int qty;
  std::optional<int64_t> parent;
  std::string sqlstate;
  std::string constraint;
  std::string column;
  std::string message;
};

TEST_F(DatabaseTest, ServerErrorsKeepTheirFields) {
  pool_->Exec(kInsertItem, "taken", 1, std::nullopt);
  const std::vector<ViolationCase> cases = {
      {"unique",
       "taken",
       1,
       {},
       "23505",
       "item_code_key",
       "",
       "duplicate key value violates unique constraint \"item_code_key\""},
      {"check",
       "negative",
       -1,
       {},
       "23514",
       "item_qty_check",
       "",
       "new row for relation \"item\" violates check constraint \"item_qty_check\""},
      {"foreign key", "orphan", 1, 999, "23503", "item_parent_fk", "",
       "insert or update on table \"item\" violates foreign key constraint \"item_parent_fk\""},
      {"trigger raise", "frozen", 1, {}, "P0001", "", "", "item frozen is frozen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      pool_->Exec(kInsertItem, c.code, c.qty, c.parent);
      ADD_FAILURE() << "no error";
    } catch (const database::PgError& e) {
      EXPECT_EQ(e.Code(), c.sqlstate);
      EXPECT_EQ(e.Constraint(), c.constraint);
      EXPECT_EQ(e.Column(), c.column);
      EXPECT_EQ(e.PgMessage(), c.message);
      EXPECT_EQ(std::string(e.what()), "ERROR: " + c.message + " (SQLSTATE " + c.sqlstate + ")");
      EXPECT_EQ(e.Table(), c.name == "trigger raise" ? "" : "item");
      EXPECT_TRUE(errors::Is(e, database::ErrPg));
      // Wrapping keeps the details reachable.
      errors::Error wrapped = errors::Wrap("create item", e);
      ASSERT_NE(database::AsPgError(wrapped), nullptr);
      EXPECT_EQ(database::AsPgError(wrapped)->Code(), c.sqlstate);
    }
  }

  try {
    pool_->Exec("INSERT INTO item (code) VALUES ($1)", std::nullopt);
    ADD_FAILURE() << "no error";
  } catch (const database::PgError& e) {
    EXPECT_EQ(e.Code(), database::kNotNullViolation);
    EXPECT_EQ(e.Table(), "item");
    EXPECT_EQ(e.Column(), "code");
  }
  try {
    pool_->Exec(kInsertItem, "frozen", 1, std::nullopt);
  } catch (const database::PgError& e) {
    EXPECT_EQ(e.Detail(), "frozen items cannot change");
  }
}

TEST_F(DatabaseTest, TransactionRollsBackUnlessCommitted) {
  {
    auto tx = pool_->Begin();
    tx->Exec(kInsertItem, "tx-dropped", 1, std::nullopt);
    EXPECT_EQ(Count(*tx, "tx-dropped"), 1);
  }
  EXPECT_EQ(Count(*pool_, "tx-dropped"), 0);

  auto tx = pool_->Begin();
  tx->Exec(kInsertItem, "tx-kept", 1, std::nullopt);
  tx->Commit();
  EXPECT_EQ(Count(*pool_, "tx-kept"), 1);
  EXPECT_THROW(tx->Commit(), errors::Error);
  EXPECT_THROW(tx->Exec("SELECT 1"), errors::Error);
}

TEST_F(DatabaseTest, FailedStatementAbortsTheTransaction) {
  pool_->Exec(kInsertItem, "tx-dup", 1, std::nullopt);
  auto tx = pool_->Begin();
  tx->Exec(kInsertItem, "tx-before-failure", 1, std::nullopt);
  EXPECT_THROW(tx->Exec(kInsertItem, "tx-dup", 1, std::nullopt), database::PgError);
  EXPECT_TRUE(tx->Failed());
  try {
    tx->Exec("SELECT 1");
    ADD_FAILURE() << "no error";
  } catch (const database::PgError& e) {
    EXPECT_EQ(e.Code(), database::kInFailedTransaction);
  }
  try {
    tx->Commit();
    ADD_FAILURE() << "commit of an aborted transaction reported success";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, database::ErrTxRollback));
  }
  EXPECT_EQ(Count(*pool_, "tx-before-failure"), 0);
}

TEST_F(DatabaseTest, WithTxCommitsOrRollsBack) {
  const int64_t id = pool_->WithTx([](database::Tx& tx) {
    return tx.QueryRow("INSERT INTO item (code) VALUES ($1) RETURNING id", "withtx-ok").Int64("id");
  });
  EXPECT_GT(id, 0);
  EXPECT_EQ(Count(*pool_, "withtx-ok"), 1);

  EXPECT_THROW(pool_->WithTx([](database::Tx& tx) {
    tx.Exec(kInsertItem, "withtx-undone", 1, std::nullopt);
    throw std::runtime_error("changed my mind");
  }),
               std::runtime_error);
  EXPECT_EQ(Count(*pool_, "withtx-undone"), 0);
}

TEST_F(DatabaseTest, ScriptsRunInsideATransaction) {
  auto tx = pool_->Begin();
  tx->ExecScript(
      "INSERT INTO item (code) VALUES ('script-a'); INSERT INTO item (code) VALUES ('script-b');");
  EXPECT_EQ(Count(*tx, "script-b"), 1);
  tx->Rollback();
  EXPECT_EQ(Count(*pool_, "script-a"), 0);
}

TEST_F(DatabaseTest, QueryRowWithoutRows) {
  try {
    pool_->QueryRow(std::string(kCountItems) + " HAVING false", "nothing");
    FAIL() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, database::ErrNoRows));
    EXPECT_STREQ(e.what(), "no rows in result set");
  }
}

TEST_F(DatabaseTest, NullsAndTypedGetters) {
  auto row = pool_->QueryRow(
      "SELECT NULL::text AS t, NULL::int AS i, $1::text AS s, $2::bigint AS b, $3::int AS n, "
      "$4::boolean AS f, $5::float8 AS d, $6::text IS NULL AS was_null",
      "héllo", INT64_MIN, std::optional<int32_t>(7), false, 2.5, std::optional<std::string>());
  EXPECT_TRUE(row.IsNull("t"));
  EXPECT_EQ(row.OptionalString("t"), std::nullopt);
  EXPECT_EQ(row.OptionalInt32(1), std::nullopt);
  EXPECT_EQ(row.String("s"), "héllo");
  EXPECT_EQ(row.Int64("b"), INT64_MIN);
  EXPECT_EQ(row.Int32("n"), 7);
  EXPECT_EQ(row.OptionalBool("f"), false);
  EXPECT_EQ(row.Double("d"), 2.5);
  EXPECT_TRUE(row.Bool("was_null"));

  const std::vector<std::function<void()>> misreads = {
      [&] { row.String("t"); },  // NULL into a non-optional
      [&] { row.Int64("s"); },   // text that is no number
      [&] { row.Bool("missing"); },
  };
  for (const auto& read : misreads) {
    try {
      read();
      ADD_FAILURE() << "no error";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, database::ErrScan)) << e.what();
    }
  }

  database::Result res = pool_->Query("SELECT g, g * 2 AS twice FROM generate_series(1, 3) g");
  int64_t sum = 0;
  for (const auto& r : res) sum += r.Int64("twice");
  EXPECT_EQ(sum, 12);
  EXPECT_EQ(res.Rows(), 3);
  EXPECT_EQ(pool_->Exec("UPDATE item SET note = $1 WHERE code = $2", "n", "no-such-code"), 0);
}

struct ScannedRow {
  int64_t id = 0;
  int32_t n = 0;
  std::string code;
  std::optional<std::string> note;
  std::string mood;
  bool flag = false;
  decimal::Decimal price;
  std::optional<decimal::Decimal> missing_price;
  timeutil::TimePoint at{};
  date::year_month_day day{};
};
BOOST_DESCRIBE_STRUCT(ScannedRow, (),
                      (id, n, code, note, mood, flag, price, missing_price, at, day))

TEST_F(DatabaseTest, DescribedRecordsReadTheTypesTheServerSends) {
  pool_->ExecScript(
      "DO $$ BEGIN CREATE TYPE scan_mood AS ENUM ('calm', 'busy'); "
      "EXCEPTION WHEN duplicate_object THEN NULL; END $$;");
  constexpr std::string_view kRow =
      "SELECT 9::bigint AS id, 3 AS n, 'A-1'::varchar(20) AS code, NULL::text AS note, "
      "'busy'::scan_mood AS mood, true AS flag, 12.500::numeric(12,3) AS price, "
      "NULL::numeric AS missing_price, '2024-05-01 10:20:30.5+07'::timestamptz AS at, "
      "'2024-02-29'::date AS day";
  auto row = database::ScanFirst<ScannedRow>(pool_->Query(kRow));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->id, 9);
  EXPECT_EQ(row->n, 3);
  EXPECT_EQ(row->code, "A-1");
  EXPECT_FALSE(row->note);
  EXPECT_EQ(row->mood, "busy");
  EXPECT_TRUE(row->flag);
  EXPECT_EQ(row->price.String(), "12.5");
  EXPECT_FALSE(row->missing_price);
  using namespace std::chrono;
  EXPECT_EQ(row->at, date::sys_days(date::year_month_day{date::year(2024), date::month(5),
                                                         date::day(1)}) +
                         hours(3) + minutes(20) + seconds(30) + milliseconds(500));
  EXPECT_EQ(row->day, (date::year_month_day{date::year(2024), date::month(2), date::day(29)}));

  // A statement that drifted from its record fails on its first run, rows or not.
  const char* drifted[] = {
      "SELECT 9::bigint AS id, 3::bigint AS n, 'A'::text AS code, NULL::text AS note, "
      "'calm'::scan_mood AS mood, true AS flag, 1::numeric AS price, NULL::numeric AS "
      "missing_price, now() AS at, current_date AS day WHERE false",
      "SELECT 9::bigint AS id, 3 AS n, 'A'::text AS code, NULL::text AS note, "
      "'calm'::scan_mood AS mood, true AS flag, 1.5::float8 AS price, NULL::numeric AS "
      "missing_price, now() AS at, current_date AS day",
  };
  for (const char* sql : drifted) {
    try {
      database::ScanAll<ScannedRow>(pool_->Query(sql));
      ADD_FAILURE() << sql;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, database::ErrScan)) << e.what();
      EXPECT_NE(std::string(e.what()).find("ScannedRow member"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST_F(DatabaseTest, CachedStatementSurvivesSchemaChange) {
  database::Conn conn = pool_->Acquire();
  conn.ExecScript("CREATE TABLE reshaped (a int); INSERT INTO reshaped VALUES (1)");
  constexpr std::string_view kSelectAll = "SELECT * FROM reshaped";
  EXPECT_EQ(conn.Query(kSelectAll).Columns(), 1);
  conn.ExecScript("ALTER TABLE reshaped ADD COLUMN b int");
  EXPECT_EQ(conn.Query(kSelectAll).Columns(), 2);
}

struct PairRow {
  int64_t a = 0;
  std::string b;
};
BOOST_DESCRIBE_STRUCT(PairRow, (), (a, b))

// A record's columns are matched once per prepared statement and kept: the
// statements here put the same columns in other orders, and the table under
// one statement is rebuilt with its columns swapped (the session prepares it
// again), so columns kept for anything else would read the wrong ones.
TEST_F(DatabaseTest, KeptColumnMatchesFollowTheStatementAndItsTable) {
  database::Conn conn = pool_->Acquire();
  conn.ExecScript("CREATE TABLE swapped (a bigint, b text); INSERT INTO swapped VALUES (7, 'seven')");
  constexpr std::string_view kAB = "SELECT a, b FROM swapped";
  constexpr std::string_view kBA = "SELECT b, a FROM swapped";
  constexpr std::string_view kStar = "SELECT * FROM swapped";
  auto read = [&](std::string_view sql) {
    auto row = database::ScanFirst<PairRow>(conn.Query(sql));
    return row ? std::to_string(row->a) + "/" + row->b : std::string("none");
  };
  for (int round = 0; round < 3; ++round) {
    for (std::string_view sql : {kAB, kBA, kStar}) EXPECT_EQ(read(sql), "7/seven") << sql;
  }
  // The same text as a string of its own each time: the statement is found by
  // its text, wherever that lies.
  for (int round = 0; round < 3; ++round) EXPECT_EQ(read(std::string(kStar)), "7/seven");
  conn.ExecScript(
      "DROP TABLE swapped; CREATE TABLE swapped (b text, a bigint); "
      "INSERT INTO swapped VALUES ('eight', 8)");
  for (int round = 0; round < 3; ++round) {
    for (std::string_view sql : {kStar, kAB, kBA}) EXPECT_EQ(read(sql), "8/eight") << sql;
  }
  // A result whose columns no longer fit fails however often its statement ran.
  conn.ExecScript("ALTER TABLE swapped RENAME COLUMN b TO c");
  for (int round = 0; round < 2; ++round) {
    try {
      read(kStar);
      ADD_FAILURE() << "a renamed column was read";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, database::ErrScan)) << e.what();
    }
  }
  conn.ExecScript("DROP TABLE swapped");
}

TEST_F(DatabaseTest, PlanEachCallStatementsAreNeverKeptPrepared) {
  database::Conn conn = pool_->Acquire();
  const std::string each_call =
      std::string(database::kPlanEachCall) + "SELECT count(*) FROM item WHERE ($1::text IS NULL OR code = $1)";
  constexpr std::string_view kPrepared = "SELECT count(*) FROM item WHERE code = $1";
  constexpr std::string_view kCountPrepared =
      "SELECT count(*) FROM pg_prepared_statements WHERE statement LIKE $1";
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(conn.QueryRow(each_call, std::optional<std::string>()).Int64(0),
              conn.QueryRow("SELECT count(*) FROM item").Int64(0));
    conn.QueryRow(kPrepared, "no-such-code");
  }
  EXPECT_EQ(conn.QueryRow(kCountPrepared, "%plan each call%").Int64(0), 0);
  EXPECT_EQ(conn.QueryRow(kCountPrepared, std::string(kPrepared)).Int64(0), 1);
}

TEST_F(DatabaseTest, AdvisoryLocksOnAHeldConnection) {
  constexpr std::string_view kTryLock = "SELECT pg_try_advisory_lock($1)";
  auto first = std::make_unique<database::Conn>(pool_->Acquire());
  EXPECT_TRUE(first->QueryRow(kTryLock, int64_t{4242}).Bool(0));
  {
    const testdb::NestedAcquire second_session;
    database::Conn second = pool_->Acquire();
    EXPECT_FALSE(second.QueryRow(kTryLock, int64_t{4242}).Bool(0));
  }
  first.reset();  // giving the session back releases its locks
  database::Conn third = pool_->Acquire();
  EXPECT_TRUE(third.QueryRow(kTryLock, int64_t{4242}).Bool(0));
}

TEST_F(DatabaseTest, DroppedConnectionFailsInsteadOfHanging) {
  database::Conn conn = pool_->Acquire();
  const int64_t pid = conn.QueryRow(kBackendPid).Int64(0);
  {
    const testdb::NestedAcquire killer;
    pool_->Exec("SELECT pg_terminate_backend($1)", pid);
  }
  try {
    conn.Query("SELECT 1");
    FAIL() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, database::ErrConnection)) << e.what();
  }
}

// The listening connection: a notice arrives only when its transaction
// commits, a wait without one ends at its timeout (or at once on a stop),
// statements run on the same session, and a killed session is reported.
TEST_F(DatabaseTest, ListenerHearsCommittedNoticesAndReportsALostSession) {
  const database::Config cfg = database::ParseConfig(*url_);
  database::Listener listener(cfg, "listener-test", {"test_channel", "Other Channel"});
  EXPECT_EQ(pool_->QueryRow("SELECT application_name FROM pg_stat_activity WHERE pid = $1",
                            listener.BackendPID())
                .String(0),
            "listener-test");

  EXPECT_TRUE(listener.Wait(50ms, nullptr).empty());
  {
    auto tx = pool_->Begin();
    tx->Exec("SELECT pg_notify('test_channel', 'rolled back')");
    tx->Rollback();
  }
  {
    auto tx = pool_->Begin();
    tx->Exec("SELECT pg_notify('test_channel', 'one')");
    tx->Exec("SELECT pg_notify('Other Channel', 'two')");
    tx->Exec("SELECT pg_notify('not_listened', 'three')");
    tx->Commit();
  }
  std::vector<database::Notice> got;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (got.size() < 2 && std::chrono::steady_clock::now() < until) {
    for (auto& n : listener.Wait(1s, nullptr)) got.push_back(std::move(n));
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].channel, "test_channel");
  EXPECT_EQ(got[0].payload, "one");
  EXPECT_EQ(got[1].channel, "Other Channel");
  EXPECT_EQ(got[1].payload, "two");

  // A stop ends a long wait at once.
  std::atomic<bool> stop{true};
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(listener.Wait(30s, &stop).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

  EXPECT_EQ(listener.QueryRow("SELECT $1::int + 1", 41).Int64(0), 42);
  EXPECT_THROW(listener.Query("SELECT * FROM no_such_table"), errors::Error);
  EXPECT_EQ(listener.QueryRow("SELECT 7").Int64(0), 7);  // the session goes on

  pool_->Exec("SELECT pg_terminate_backend($1, 5000)", listener.BackendPID());
  try {
    for (int i = 0; i < 100; ++i) listener.Wait(100ms, nullptr);
    FAIL() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, database::ErrConnection)) << e.what();
  }
}

// A server that takes the connection but never answers: a stop ends the
// connect instead of the connect timeout.
TEST(Listener, StopEndsAConnectThatGetsNoAnswer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);  // never accepted: the kernel completes the handshake
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const database::Config cfg = database::ParseConfig(
      "host=127.0.0.1 port=" + std::to_string(ntohs(addr.sin_port)) +
      " user=nobody dbname=none connect_timeout=60 sslmode=disable");
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.store(true);
  });
  const auto t0 = std::chrono::steady_clock::now();
  try {
    database::Listener listener(cfg, "listener-test", {"test_channel"}, &stop);
    ADD_FAILURE() << "connected to a server that never answers";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, database::ErrConnection)) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  stopper.join();
  ::close(fd);
}

TEST_F(DatabaseTest, IdleConnectionKilledByTheServerIsReplaced) {
  auto small = database::New(WithParams(*url_, "pool_max_conns=1&pool_min_conns=0"));
  const int64_t pid = small->QueryRow(kBackendPid).Int64(0);
  pool_->Exec("SELECT pg_terminate_backend($1, 5000)", pid);
  const int64_t next = small->QueryRow(kBackendPid).Int64(0);
  EXPECT_NE(next, pid);
}

TEST_F(DatabaseTest, PingGivesUpOnAStoppedServerProcess) {
  auto small = database::New(WithParams(*url_, "pool_max_conns=1&pool_min_conns=0"));
  const int64_t pid = small->QueryRow(kBackendPid).Int64(0);
  if (::kill(static_cast<pid_t>(pid), SIGSTOP) != 0)
    GTEST_SKIP() << "cannot signal the server process";
  EXPECT_THROW(small->Ping(300ms), errors::Error);
  ::kill(static_cast<pid_t>(pid), SIGCONT);
  small->Ping(5s);  // the stuck session was dropped and a new one opened
  EXPECT_NE(small->QueryRow(kBackendPid).Int64(0), pid);
}

TEST_F(DatabaseTest, AcquireWaitIsBounded) {
  database::Config cfg = database::ParseConfig(WithParams(*url_, "pool_max_conns=1"));
  // Long enough for the first connect on a loaded machine; the second acquire waits it out.
  cfg.acquire_timeout = 3s;
  Pool small(cfg);
  database::Conn held = small.Acquire();
  try {
    const testdb::NestedAcquire waiting;
    small.Query("SELECT 1");
    FAIL() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, database::ErrPoolTimeout));
  }
  small.Close();
  EXPECT_THROW(small.Query("SELECT 1"), errors::Error);
}

// Callers waiting for a connection are served in order of arrival, each
// handed the connection the one before gave back, so a newcomer never takes
// a waiter's turn; one whose deadline passes leaves the queue without
// costing the others theirs.
TEST_F(DatabaseTest, WaitersAreServedInOrderOfArrival) {
  Pool one(database::ParseConfig(WithParams(*url_, "pool_max_conns=1")));
  boost::asio::io_context ioc(1);
  std::vector<int> served;
  std::string late_error;
  auto waiter = [&](int i) {
    return [&, i] {
      try {
        served.push_back(static_cast<int>(one.QueryRow("SELECT $1::int", i).Int64(0)));
      } catch (const std::exception& e) {
        late_error = e.what();
      }
    };
  };
  fiber::Spawn(ioc.get_executor(), [&] {
    database::Conn held = one.Acquire();
    fiber::Sleep(100ms);  // the others queue meanwhile
    held.Release();
    fiber::Spawn(ioc.get_executor(), waiter(99));
  });
  for (int i = 0; i < 6; ++i) {
    const auto deadline = i == 2 ? database::Clock::now() + 30ms : database::Clock::time_point::max();
    fiber::Spawn(ioc.get_executor(), waiter(i), deadline);
  }
  ioc.run();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 3, 4, 5, 99}));
  EXPECT_EQ(late_error, database::ErrPoolTimeout.text);
  const database::PoolStats stats = one.Stats();
  EXPECT_EQ(stats.total_conns, 1);
  EXPECT_EQ(stats.opened_conns, 1);
  EXPECT_EQ(stats.waited_acquires, 7);
  // Five of them queued behind the 100 ms hold.
  EXPECT_GE(stats.queued_ns, std::chrono::nanoseconds(100ms).count());
  EXPECT_GT(stats.opening_ns, 0);
}

TEST_F(DatabaseTest, ConcurrentUseStaysWithinThePool) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        try {
          if (i % 2 == 0) {
            pool_->Exec("UPDATE counter SET n = n + 1");
          } else {
            pool_->WithTx([](database::Tx& tx) {
              const int64_t n = tx.QueryRow("SELECT n FROM counter FOR UPDATE").Int64(0);
              tx.Exec("UPDATE counter SET n = $1", n + 1);
            });
          }
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(pool_->QueryRow("SELECT n FROM counter").Int64(0), kThreads * kRounds);
  const database::PoolStats stats = pool_->Stats();
  EXPECT_EQ(stats.max_conns, 4);
  EXPECT_LE(stats.total_conns, 4);
  EXPECT_EQ(stats.in_use_conns, 0);
}

// A pooled connection serves coroutines on several loops in turn, its socket
// registered with whichever loop waits; one the server killed is replaced by
// a new socket (often under the same number), watched afresh, never through
// the dead one's registration (that wait would never end).
TEST_F(DatabaseTest, ConnectionsMoveBetweenLoopsAndReplacementsAreWatchedAfresh) {
  Pool one(database::ParseConfig(WithParams(*url_, "pool_max_conns=1&pool_min_conns=0")));
  boost::asio::io_context a(1), b(1);
  auto on = [](boost::asio::io_context& ioc, std::function<void()> fn) {
    ioc.restart();
    fiber::Spawn(boost::asio::make_strand(ioc), std::move(fn),
                 database::Clock::now() + 10s);
    ioc.run();
  };
  std::vector<int64_t> pids;
  for (int round = 0; round < 3; ++round) {
    for (auto* loop : {&a, &b}) {
      on(*loop, [&] {
        const int64_t pid = one.QueryRow(kBackendPid).Int64(0);
        if (pids.empty() || pids.back() != pid) pids.push_back(pid);
        EXPECT_EQ(one.QueryRow("SELECT $1::int + 1", 41).Int64(0), 42);
      });
    }
    // Killed while idle in the pool: the next caller gets a new session.
    pool_->Exec("SELECT pg_terminate_backend($1, 5000)", pids.back());
  }
  EXPECT_EQ(pids.size(), 3u);
  EXPECT_EQ(one.Stats().opened_conns, 3);
}

// A server that stops answering (SIGSTOP: its sockets stay open and the
// kernel takes what is sent) holds no caller past the answer timeout, however
// the statement went out: each fails as a lost connection, its session is
// given up rather than pooled or tried again, with the pool's idle ones to
// the same server; once it answers again the pool opens a new one.
TEST_F(DatabaseTest, AServerThatStopsAnsweringIsGivenUp) {
  const size_t at = url_->find("127.0.0.1:");
  if (at == std::string::npos) GTEST_SKIP() << "the test server is not on 127.0.0.1";
  const size_t port_end = url_->find_first_not_of("0123456789", at + 10);
  const auto pg_port = static_cast<uint16_t>(std::stoi(url_->substr(at + 10, port_end - at - 10)));
  struct Case {
    std::string name;
    // Freezes the server at its point, then runs what must fail.
    std::function<void(Pool&, testproxy::TcpProxy&)> run;
  };
  const std::vector<Case> cases = {
      {"a read", [](Pool& p, testproxy::TcpProxy& px) {
         px.Freeze();
         p.QueryRow("SELECT 1");
       }},
      {"a write", [](Pool& p, testproxy::TcpProxy& px) {
         px.Freeze();
         p.Exec("UPDATE counter SET n = n");
       }},
      {"a pipeline", [](Pool& p, testproxy::TcpProxy& px) {
         px.Freeze();
         const database::Statement stmts[] = {database::Statement("SELECT 1"),
                                              database::Statement("SELECT 2")};
         p.RunPipeline(stmts);
       }},
      {"a transaction's begin", [](Pool& p, testproxy::TcpProxy& px) {
         px.Freeze();
         p.Begin();
       }},
      {"a transaction's commit", [](Pool& p, testproxy::TcpProxy& px) {
         auto tx = p.Begin();
         tx->Exec("UPDATE counter SET n = n");
         px.Freeze();
         tx->Commit();
       }},
      {"a point read on a loop's shared connection", [](Pool& p, testproxy::TcpProxy& px) {
         px.Freeze();
         boost::asio::io_context ioc(1);
         std::exception_ptr failure;
         fiber::Spawn(ioc.get_executor(), [&] {
           try {
             p.QueryRow(std::string(database::kPointRead) + "SELECT 1");
           } catch (...) {
             failure = std::current_exception();
           }
         });
         ioc.run();
         if (failure) std::rethrow_exception(failure);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testproxy::TcpProxy proxy(0, pg_port);
    proxy.Open();
    std::string url = *url_;
    url.replace(at, port_end - at, "127.0.0.1:" + std::to_string(proxy.Port()));
    Pool pool(database::ParseConfig(
        WithParams(url, "pool_max_conns=2&pool_min_conns=0&connect_timeout=2")));
    pool.SetAnswerTimeout(300ms);
    {
      // Two sessions, idle once the server stops.
      const testdb::NestedAcquire both;
      database::Conn a = pool.Acquire();
      database::Conn b = pool.Acquire();
      ASSERT_EQ(a.QueryRow("SELECT 1::bigint").Int64(0), 1);
    }
    try {
      c.run(pool, proxy);
      ADD_FAILURE() << "a stopped server answered";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, database::ErrConnection)) << e.what();
      EXPECT_TRUE(database::Unreachable(e)) << e.what();
      EXPECT_NE(std::string(e.what()).find("no answer from server within 300 ms"),
                std::string::npos)
          << e.what();
    }
    // The other session to the stopped server is closed too, not handed out
    // to wait as long.
    EXPECT_EQ(pool.Stats().total_conns, 0);
    proxy.Thaw();
    EXPECT_EQ(pool.QueryRow("SELECT 2::bigint").Int64(0), 2);
    EXPECT_GE(pool.Stats().closed_conns, 1);
  }
}

// A host name is looked up off the loop and handed to libpq as an address;
// the connection works as with the address itself.
TEST_F(DatabaseTest, AHostNameConnects) {
  std::string url = *url_;
  const size_t at = url.find("127.0.0.1");
  if (at == std::string::npos) GTEST_SKIP() << "the test server is not on 127.0.0.1";
  url.replace(at, 9, "localhost");
  auto named = database::New(WithParams(url, "pool_max_conns=1"));
  boost::asio::io_context ioc(1);
  int64_t got = 0;
  fiber::Spawn(ioc.get_executor(), [&] { got = named->QueryRow("SELECT 7::bigint").Int64(0); });
  ioc.run();
  EXPECT_EQ(got, 7);
}

// ---------------------------------------------------------------------------
// Pipelines

constexpr std::string_view kPipeInsert =
    "INSERT INTO item (code, qty) VALUES ($1, $2) RETURNING code, qty";
constexpr std::string_view kPipeAdd =
    "UPDATE item SET qty = qty + $2 WHERE code = $1 RETURNING qty";
constexpr std::string_view kPipeSelect = "SELECT code, qty FROM item WHERE code = $1";
const std::string kPipeCountEachCall =
    std::string(database::kPlanEachCall) +
    "SELECT count(*) FROM item WHERE ($1::text IS NULL OR code = $1)";

// The command tag and the first row, e.g. "INSERT 0 1|a,5".
std::string Summary(const database::Result& res) {
  std::string out(res.CommandTag());
  out += '|';
  for (int c = 0; res.Rows() > 0 && c < res.Columns(); ++c) {
    if (c > 0) out += ',';
    out += res.Text(0, c);
  }
  return out;
}

std::vector<std::string> Summaries(const std::vector<database::Result>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(Summary(r));
  return out;
}

int64_t CountPrefix(database::DBTX& db, const std::string& prefix) {
  return db.QueryRow("SELECT count(*) FROM item WHERE starts_with(code, $1)", prefix).Int64(0);
}

// The same batches through a transaction, a commit and a bare connection:
// answers in order, a failure thrown with its SQLSTATE and nothing after it
// (nor, as the block is undone, before it) left, the session usable after.
TEST_F(DatabaseTest, PipelinesAnswerInOrderAndStopAtTheFirstFailure) {
  pool_->Exec(kInsertItem, "pipe-taken", 1, std::nullopt);
  struct Case {
    std::string name;
    std::vector<database::Statement> before;  // run one by one first, on the same handle
    std::vector<database::Statement> stmts;
    std::vector<std::string> want;  // Summary of each result
    std::string sqlstate;           // of the failure, if one
  };
  auto cases = [](const std::string& p) {
    return std::vector<Case>{
        {"mixed",
         {},
         {{kPipeInsert, p + "a", 5},
          {kPipeAdd, p + "a", 3},
          {kPipeSelect, p + "a"},
          {kPipeCountEachCall, p + "a"},
          {kPipeInsert, p + "b", 1}},
         {"INSERT 0 1|" + p + "a,5", "UPDATE 1|8", "SELECT 1|" + p + "a,8", "SELECT 1|1",
          "INSERT 0 1|" + p + "b,1"},
         ""},
        {"sees the earlier writes",
         {{kPipeInsert, p + "c", 2}},
         {{kPipeAdd, p + "c", 5}, {kPipeSelect, p + "c"}},
         {"UPDATE 1|7", "SELECT 1|" + p + "c,7"},
         ""},
        {"unique violation in the middle",
         {},
         {{kPipeInsert, p + "d", 1},
          {kPipeInsert, std::string("pipe-taken"), 1},
          {kPipeInsert, p + "e", 1},
          {kPipeAdd, p + "d", 1}},
         {},
         std::string(database::kUniqueViolation)},
    };
  };
  enum Mode { kTx, kCommit, kConn, kPool };
  const char* const kModeNames[] = {"tx", "commit", "conn", "pool"};
  for (Mode mode : {kTx, kCommit, kConn, kPool}) {
    const std::string prefix = std::string("pipe-") + kModeNames[mode] + "-";
    for (const Case& c : cases(prefix)) {
      SCOPED_TRACE(std::string(kModeNames[mode]) + ": " + c.name);
      const int64_t before = CountPrefix(*pool_, prefix);
      std::vector<std::string> got;
      std::string sqlstate;
      auto prepare = [&](database::DBTX& db) {
        for (const auto& s : c.before) db.Run(s.sql, s.params);
      };
      auto run = [&](auto&& pipeline) {
        try {
          got = Summaries(pipeline());
        } catch (const database::PgError& e) {
          sqlstate = e.Code();
        }
      };
      if (mode == kPool) {
        // One implicit transaction: a failure undoes the earlier writes too.
        prepare(*pool_);
        run([&] { return pool_->RunPipeline(c.stmts); });
      } else if (mode == kConn) {
        database::Conn conn = pool_->Acquire();
        const int64_t pid = conn.QueryRow(kBackendPid).Int64(0);
        prepare(conn);
        run([&] { return conn.RunPipeline(c.stmts); });
        // The same session goes on, its cached statements with it.
        EXPECT_EQ(Summaries(conn.RunPipeline(std::vector<database::Statement>{
                      {kPipeSelect, std::string("pipe-taken")}, {kBackendPid}})),
                  (std::vector<std::string>{"SELECT 1|pipe-taken,1",
                                            "SELECT 1|" + std::to_string(pid)}));
      } else {
        auto tx = pool_->Begin();
        prepare(*tx);
        if (mode == kTx) {
          run([&] { return tx->RunPipeline(c.stmts); });
          EXPECT_EQ(tx->Failed(), !c.sqlstate.empty());
          if (c.sqlstate.empty()) {
            tx->Commit();
          } else {
            try {
              tx->Commit();
              ADD_FAILURE() << "commit after a failed pipeline";
            } catch (const errors::Error& e) {
              EXPECT_TRUE(errors::Is(e, database::ErrTxRollback)) << e.what();
            }
          }
        } else {
          run([&] { return tx->CommitPipeline(c.stmts); });
          EXPECT_THROW(tx->Commit(), errors::Error);  // done either way
        }
      }
      EXPECT_EQ(sqlstate, c.sqlstate);
      EXPECT_EQ(got, c.want);
      const int64_t written = CountPrefix(*pool_, prefix) - before;
      if (c.sqlstate.empty()) {
        EXPECT_GT(written, 0);
      } else {
        EXPECT_EQ(written, 0);
      }
      // The pool's sessions still serve transactions and pipelines.
      auto tx = pool_->Begin();
      EXPECT_EQ(Summaries(tx->CommitPipeline(
                    std::vector<database::Statement>{{kPipeSelect, std::string("pipe-taken")}})),
                std::vector<std::string>{"SELECT 1|pipe-taken,1"});
    }
  }
}

// Statements sent together but each on its own, on a held session and
// through a pool of one: a failure (of a statement, or of its preparation)
// is that statement's outcome alone, the others commit and answer in order,
// and the session serves on, in step.
TEST_F(DatabaseTest, StatementsRunEachOnTheirOwnInOneRoundTrip) {
  pool_->Exec(kInsertItem, "each-taken", 1, std::nullopt);
  constexpr std::string_view kDivide = "SELECT 10 / $1::int";
  constexpr std::string_view kUnknownColumn = "SELECT no_such_column FROM item WHERE code = $1";
  struct Case {
    std::string name;
    std::vector<database::Statement> stmts;
    std::vector<std::string> want;  // Summary of each result, or its SQLSTATE
    std::vector<std::string> kept;  // codes that must exist afterwards
  };
  auto cases = [&](const std::string& p) {
    return std::vector<Case>{
        {"middle one fails",
         {{kPipeInsert, p + "a", 5},
          {kPipeInsert, std::string("each-taken"), 1},
          {kPipeInsert, p + "b", 1},
          {kPipeAdd, p + "a", 3}},
         {"INSERT 0 1|" + p + "a,5", std::string(database::kUniqueViolation),
          "INSERT 0 1|" + p + "b,1", "UPDATE 1|8"},
         {p + "a", p + "b"}},
        {"first one fails",
         {{kDivide, 0}, {kPipeInsert, p + "c", 2}, {kPipeSelect, p + "c"}, {kDivide, 5}},
         {"22012", "INSERT 0 1|" + p + "c,2", "SELECT 1|" + p + "c,2", "SELECT 1|2"},
         {p + "c"}},
        {"one cannot be prepared",
         {{kPipeInsert, p + "d", 1}, {kUnknownColumn, p + "d"}, {kPipeAdd, p + "d", 1}},
         {"INSERT 0 1|" + p + "d,1", "42703", "UPDATE 1|2"},
         {p + "d"}},
    };
  };
  auto outcomes = [](std::vector<database::Outcome> got) {
    std::vector<std::string> out;
    for (auto& o : got) {
      try {
        out.push_back(Summary(o.Get()));
      } catch (const database::PgError& e) {
        out.push_back(e.Code());
      }
    }
    return out;
  };
  auto check = [&](database::DBTX& db, const std::string& prefix, auto&& pid) {
    const int64_t session = pid();
    for (const Case& c : cases(prefix)) {
      SCOPED_TRACE(prefix + c.name);
      EXPECT_EQ(outcomes(db.RunEach(c.stmts)), c.want);
      for (const auto& code : c.kept) EXPECT_EQ(Count(*pool_, code), 1) << code;
      // The same session, in step: a pipeline right after answers as sent.
      EXPECT_EQ(Summaries(db.RunPipeline(std::vector<database::Statement>{
                    {kPipeSelect, std::string("each-taken")}, {kBackendPid}})),
                (std::vector<std::string>{"SELECT 1|each-taken,1",
                                          "SELECT 1|" + std::to_string(session)}));
    }
  };
  {
    database::Conn conn = pool_->Acquire();
    const testdb::NestedAcquire looker;  // counts through the pool meanwhile
    check(conn, "each-conn-", [&] { return conn.QueryRow(kBackendPid).Int64(0); });
    // A cached plan that a schema change made stale is prepared again.
    conn.ExecScript("CREATE TABLE each_reshaped (a int); INSERT INTO each_reshaped VALUES (1)");
    constexpr std::string_view kSelectAll = "SELECT * FROM each_reshaped";
    const std::vector<database::Statement> read{{kSelectAll}, {kDivide, 2}};
    EXPECT_EQ(outcomes(conn.RunEach(read)), (std::vector<std::string>{"SELECT 1|1", "SELECT 1|5"}));
    conn.ExecScript("ALTER TABLE each_reshaped ADD COLUMN b int");
    EXPECT_EQ(outcomes(conn.RunEach(read)),
              (std::vector<std::string>{"SELECT 1|1,", "SELECT 1|5"}));
  }
  Pool one(database::ParseConfig(WithParams(*url_, "pool_max_conns=1")));
  check(one, "each-pool-", [&] { return one.QueryRow(kBackendPid).Int64(0); });
  EXPECT_EQ(one.Stats().opened_conns, 1);
}

// The statements from optional_from on fail alone: the ones before them
// still commit, in a session that serves on; a failure before them, as
// CommitPipeline.
TEST_F(DatabaseTest, CommitPipelineKeepingUndoesOnlyAFailedTail) {
  pool_->Exec(kInsertItem, "keep-taken", 1, std::nullopt);
  const std::string p = "keep-";
  struct Case {
    std::string name;
    std::vector<database::Statement> stmts;
    size_t optional_from;
    std::vector<std::string> committed;  // codes of this case found afterwards
    bool kept;
    std::vector<std::string> want;  // Summary of each result
    std::string sqlstate;           // thrown
  };
  const std::vector<Case> cases{
      {"all pass",
       {{kPipeInsert, p + "a1", 1}, {kPipeInsert, p + "a2", 2}},
       1,
       {p + "a1", p + "a2"},
       true,
       {"INSERT 0 1|" + p + "a1,1", "INSERT 0 1|" + p + "a2,2"},
       ""},
      {"the tail fails after a write of its own",
       {{kPipeInsert, p + "b1", 1},
        {kPipeInsert, p + "b2", 1},
        {kPipeInsert, std::string("keep-taken"), 1}},
       1,
       {p + "b1"},
       false,
       {},
       ""},
      {"the head fails",
       {{kPipeInsert, std::string("keep-taken"), 1}, {kPipeInsert, p + "c2", 1}},
       1,
       {},
       true,
       {},
       std::string(database::kUniqueViolation)},
      {"no tail",
       {{kPipeInsert, p + "d1", 1}},
       1,
       {p + "d1"},
       true,
       {"INSERT 0 1|" + p + "d1,1"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t before = CountPrefix(*pool_, p);
    auto tx = pool_->Begin();
    bool kept = true;
    std::vector<std::string> got;
    std::string sqlstate;
    try {
      got = Summaries(tx->CommitPipelineKeeping(c.stmts, c.optional_from, &kept));
    } catch (const database::PgError& e) {
      sqlstate = e.Code();
    }
    EXPECT_THROW(tx->Commit(), errors::Error);  // done either way
    EXPECT_EQ(sqlstate, c.sqlstate);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(CountPrefix(*pool_, p) - before, static_cast<int64_t>(c.committed.size()));
    for (const std::string& code : c.committed) EXPECT_EQ(Count(*pool_, code), 1) << code;
    // The session is back in step for the next user.
    auto next = pool_->Begin();
    EXPECT_EQ(Summaries(next->CommitPipeline(
                  std::vector<database::Statement>{{kPipeSelect, std::string("keep-taken")}})),
              std::vector<std::string>{"SELECT 1|keep-taken,1"});
  }
}

// A statement sent twice, or already prepared, is prepared once on the
// session; one that failed to prepare, or went stale, is not kept.
TEST_F(DatabaseTest, PipelinesShareTheStatementCache) {
  database::Conn conn = pool_->Acquire();
  constexpr std::string_view kFresh = "SELECT $1::int * 2 AS twice";
  constexpr std::string_view kBroken = "SELECT no_such_column FROM item WHERE code = $1";
  constexpr std::string_view kCountPrepared =
      "SELECT count(*) FROM pg_prepared_statements WHERE statement = $1";
  conn.Query(kPipeSelect, "none");
  const std::vector<database::Statement> batch = {
      {kPipeSelect, "none"}, {kFresh, 2}, {kPipeSelect, "none"}, {kFresh, 3}};
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Summaries(conn.RunPipeline(batch)),
              (std::vector<std::string>{"SELECT 0|", "SELECT 1|4", "SELECT 0|", "SELECT 1|6"}));
  }
  EXPECT_THROW(conn.RunPipeline(std::vector<database::Statement>{{kFresh, 1}, {kBroken, "x"}}),
               database::PgError);
  for (std::string_view sql : {kPipeSelect, kFresh, kBroken}) {
    EXPECT_EQ(conn.QueryRow(kCountPrepared, sql).Int64(0), sql == kBroken ? 0 : 1) << sql;
  }
  EXPECT_EQ(conn.RunPipeline({}).size(), 0u);

  // A statement a schema change made stale fails once and is prepared afresh.
  conn.ExecScript("CREATE TABLE repiped (a int); INSERT INTO repiped VALUES (1)");
  const std::vector<database::Statement> select_all = {{"SELECT * FROM repiped"}};
  EXPECT_EQ(conn.RunPipeline(select_all).at(0).Columns(), 1);
  conn.ExecScript("ALTER TABLE repiped ADD COLUMN b int");
  EXPECT_THROW(conn.RunPipeline(select_all), database::PgError);
  EXPECT_EQ(conn.RunPipeline(select_all).at(0).Columns(), 2);
}

// Megabytes each way in one pipeline: the answers are read while the batch
// is still going out, or both sides would wait on a full socket.
TEST_F(DatabaseTest, LargePipelineCompletes) {
  constexpr int kStatements = 2000;
  const std::string note(2048, 'n');
  std::vector<database::Statement> batch;
  for (int i = 0; i < kStatements; ++i) {
    batch.push_back({"INSERT INTO item (code, note) VALUES ($1, $2) RETURNING note",
                     "pipe-big-" + std::to_string(i), note});
  }
  auto tx = pool_->Begin();
  const std::vector<database::Result> results = tx->CommitPipeline(batch);
  ASSERT_EQ(results.size(), static_cast<size_t>(kStatements));
  EXPECT_EQ(results.back().Text(0, 0), note);
  EXPECT_EQ(CountPrefix(*pool_, "pipe-big-"), kStatements);
}

// The server ends the session while the pipeline waits on a lock: the caller
// gets ErrConnection and the pool goes on with other sessions.
TEST_F(DatabaseTest, SessionKilledMidPipeline) {
  constexpr int64_t kLock = 7171;
  database::Conn holder = pool_->Acquire();
  holder.QueryRow("SELECT pg_advisory_lock($1)", kLock);
  {
    auto tx = testdb::SecondSession([] { return pool_->Begin(); });
    const int64_t pid = tx->QueryRow(kBackendPid).Int64(0);
    std::thread killer([pid] {
      for (int i = 0; i < 1000; ++i) {
        if (pool_->QueryRow("SELECT count(*) FROM pg_locks WHERE pid = $1 AND NOT granted", pid)
                .Int64(0) > 0) {
          pool_->Exec("SELECT pg_terminate_backend($1)", pid);
          return;
        }
        std::this_thread::sleep_for(10ms);
      }
    });
    try {
      tx->RunPipeline(std::vector<database::Statement>{
          {kPipeInsert, std::string("pipe-killed"), 1},
          {"SELECT pg_advisory_lock($1)", kLock},
          {kPipeSelect, std::string("pipe-killed")}});
      ADD_FAILURE() << "no error";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, database::ErrConnection)) << e.what();
    }
    killer.join();
    EXPECT_TRUE(tx->Failed());
  }
  holder.Release();
  auto tx = pool_->Begin();
  EXPECT_EQ(Summaries(tx->CommitPipeline(
                std::vector<database::Statement>{{kPipeSelect, std::string("pipe-killed")}})),
            std::vector<std::string>{"SELECT 0|"});
}

// A pooled session the server ended while it sat idle is never seen by a
// caller: one idle past the check interval is checked before use; one used
// again sooner is taken unchecked only for what may run again (a read, a
// BEGIN, a write marked safe to repeat), which then runs again on a checked or new connection; a write is
// always sent on a checked one. Each case kills the pool's one session, then
// makes the request, which must succeed on a new session.
TEST_F(DatabaseTest, SessionsKilledWhileIdleAreReplacedWithoutAFailedRequest) {
  struct Case {
    std::string name;
    std::chrono::milliseconds check_after;
    std::function<void(Pool&)> request;
  };
  const std::vector<Case> cases = {
      {"read, idle past the interval", 0ms,
       [](Pool& p) { EXPECT_EQ(p.QueryRow("SELECT $1::int + 1", 41).Int64(0), 42); }},
      {"read, used again at once", 1h,
       [](Pool& p) { EXPECT_EQ(p.QueryRow("SELECT $1::int + 1", 41).Int64(0), 42); }},
      {"transaction, used again at once", 1h,
       [](Pool& p) {
         auto tx = p.Begin();
         tx->Exec(kInsertItem, std::string("idle-kill-tx"), 1, std::optional<int64_t>());
         tx->Commit();
       }},
      {"write, used again at once", 1h,
       [](Pool& p) {
         EXPECT_EQ(p.Exec(kInsertItem, std::string("idle-kill-write"), 1, std::optional<int64_t>()),
                   1);
       }},
      {"write safe to repeat, used again at once", 1h,
       [](Pool& p) {
         static const std::string kStamp =
             std::string(database::kSafeToRepeat) + "UPDATE item SET code = code WHERE code = $1";
         EXPECT_EQ(p.Exec(kStamp, std::string("idle-kill-write")), 1);
       }},
      {"read and a write safe to repeat each on its own, used again at once", 1h,
       [](Pool& p) {
         static const std::string kStamp =
             std::string(database::kSafeToRepeat) + "UPDATE item SET code = code WHERE code = $1";
         auto got = p.RunEach(std::vector<database::Statement>{
             {"SELECT $1::int + 1", 41}, {kStamp, std::string("idle-kill-write")}});
         EXPECT_EQ(got[0].Get().Int64(0, 0), 42);
         EXPECT_EQ(got[1].Get().RowsAffected(), 1);
       }},
      {"writes each on its own, used again at once", 1h,
       [](Pool& p) {
         auto got = p.RunEach(std::vector<database::Statement>{
             {kInsertItem, std::string("idle-kill-each"), 1, std::optional<int64_t>()},
             {"SELECT $1::int + 1", 41}});
         EXPECT_EQ(got[0].Get().RowsAffected(), 1);
         EXPECT_EQ(got[1].Get().Int64(0, 0), 42);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    database::Config cfg =
        database::ParseConfig(WithParams(*url_, "pool_max_conns=1&pool_min_conns=0"));
    cfg.liveness_check_after = c.check_after;
    Pool one(std::move(cfg));
    const int64_t pid = one.QueryRow(kBackendPid).Int64(0);
    // Waits until the session is gone: its goodbye is on the pooled socket.
    pool_->Exec("SELECT pg_terminate_backend($1, 5000)", pid);
    ASSERT_NO_THROW(c.request(one));
    EXPECT_NE(one.QueryRow(kBackendPid).Int64(0), pid);
    EXPECT_EQ(one.Stats().opened_conns, 2);
  }
  EXPECT_EQ(Count(*pool_, "idle-kill-tx"), 1);
  EXPECT_EQ(Count(*pool_, "idle-kill-write"), 1);
  EXPECT_EQ(Count(*pool_, "idle-kill-each"), 1);
}

// A session killed while a request uses it for a write or a transaction fails
// that request only, which is never run again; the others in parallel and the
// next ones succeed. The killed statement waits on a held lock, so that it is
// surely under way. (A read is run again: it changes nothing.)
TEST_F(DatabaseTest, SessionKilledMidUseFailsOnlyThatRequest) {
  static constexpr int64_t kLock = 7272;
  database::Config cfg =
      database::ParseConfig(WithParams(*url_, "pool_max_conns=2&pool_min_conns=0"));
  cfg.liveness_check_after = 1h;
  Pool two(std::move(cfg));
  struct Case {
    std::string name;
    std::function<void(Pool&)> request;  // blocks on kLock
  };
  const std::vector<Case> cases = {
      {"write",
       [](Pool& p) {
         p.Exec("INSERT INTO item (code) SELECT 'mid-use-' || pg_advisory_xact_lock($1)", kLock);
       }},
      {"transaction",
       [](Pool& p) {
         auto tx = p.Begin();
         tx->Exec(kInsertItem, std::string("mid-use-tx"), 1, std::optional<int64_t>());
         tx->QueryRow("SELECT pg_advisory_xact_lock($1)", kLock);
         tx->Commit();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sessions used just before: the request takes one unchecked.
    two.QueryRow(kBackendPid);
    database::Conn holder = pool_->Acquire();
    holder.QueryRow("SELECT pg_advisory_lock($1)", kLock);
    const testdb::NestedAcquire looker;
    std::atomic<bool> failed{false};
    std::thread victim([&] {
      try {
        c.request(two);
      } catch (const errors::Error& e) {
        failed = errors::Is(e, database::ErrConnection);
      }
    });
    int64_t pid = 0;
    for (int i = 0; i < 1000 && pid == 0; ++i) {
      auto rows = pool_->Query(
          "SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND objid = $1 AND NOT granted",
          kLock);
      if (rows.Rows() > 0) pid = rows.Int64(0, 0);
      if (pid == 0) std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(pid, 0);
    // The other session serves a request meanwhile.
    EXPECT_EQ(two.QueryRow("SELECT $1::int + 1", 1).Int64(0), 2);
    pool_->Exec("SELECT pg_terminate_backend($1, 5000)", pid);
    victim.join();
    holder.Release();
    EXPECT_TRUE(failed.load());
    EXPECT_EQ(two.QueryRow("SELECT $1::int + 1", 2).Int64(0), 3);
  }
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM item WHERE code LIKE 'mid-use-%'").Int64(0), 0);
}

const std::string kPointDouble = std::string(database::kPointRead) + "SELECT $1::int * 2";
const std::string kPointPid = std::string(database::kPointRead) + "SELECT pg_backend_pid(), $1::int";

// Runs fn in `callers` coroutines at once on one loop, each with its index.
void OnOneLoop(int callers, const std::function<void(int)>& fn) {
  boost::asio::io_context ioc(1);
  for (int c = 0; c < callers; ++c) {
    fiber::Spawn(ioc.get_executor(), [&fn, c] { fn(c); }, database::Clock::now() + 30s);
  }
  ioc.run();
}

// The point reads of one loop's coroutines go out together on one shared
// connection and each caller gets its own answer. One that fails (on the
// server, or in its prepare) fails alone: the reads its failure aborted in
// the same batch run again on their own, and the shared statement cache
// forgets a statement that did not prepare.
TEST_F(DatabaseTest, PointReadsOfOneLoopShareAConnectionAndFailAlone) {
  static const std::string kDivide = std::string(database::kPointRead) + "SELECT 10 / $1::int";
  static const std::string kNowhere =
      std::string(database::kPointRead) + "SELECT x FROM nowhere WHERE x = $1::int";
  Pool pool(database::ParseConfig(WithParams(*url_, "pool_max_conns=2&pool_min_conns=0")));
  constexpr int kCallers = 24;
  constexpr int kRounds = 20;
  std::atomic<int> right{0}, wrong{0};
  // Callers that start together wait while the first opens the connection,
  // and go out in one write.
  OnOneLoop(kCallers, [&](int c) {
    if (pool.QueryRow(kPointDouble, c).Int64(0) == 2 * c) ++right;
  });
  EXPECT_EQ(right.load(), kCallers);
  EXPECT_EQ(pool.Stats().shared_reads, kCallers);
  EXPECT_EQ(pool.Stats().shared_writes, 1);
  EXPECT_EQ(pool.Stats().opened_conns, 1);

  right = 0;
  OnOneLoop(kCallers, [&](int c) {
    for (int i = 0; i < kRounds; ++i) {
      const int n = c * 100 + i;
      try {
        if (c % 8 == 3) {
          pool.QueryRow(kDivide, 0);
          ++wrong;
        } else if (c % 8 == 5) {
          pool.QueryRow(kNowhere, n);
          ++wrong;
        } else {
          if (pool.QueryRow(kPointDouble, n).Int64(0) == 2 * n) {
            ++right;
          } else {
            ++wrong;
          }
        }
      } catch (const database::PgError& e) {
        const bool expected =
            (c % 8 == 3 && e.Code() == "22012") || (c % 8 == 5 && e.Code() == "42P01");
        if (expected) {
          ++right;
        } else {
          ++wrong;
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++wrong;
      }
    }
  });
  EXPECT_EQ(right.load(), kCallers * kRounds);
  EXPECT_EQ(wrong.load(), 0);
  const database::PoolStats stats = pool.Stats();
  EXPECT_GT(stats.shared_reads, kCallers);
  EXPECT_EQ(stats.in_use_conns, 0);
  // Outside a coroutine a point read is an ordinary one.
  EXPECT_EQ(pool.QueryRow(kPointDouble, 21).Int64(0), 42);
  EXPECT_EQ(pool.Stats().shared_reads, stats.shared_reads);
}

// The shared connection is held only while reads wait on it: with a pool of
// one, a transaction on another thread and point reads on a loop take turns.
TEST_F(DatabaseTest, TheSharedConnectionGoesBackWhenItsReadsAreAnswered) {
  Pool one(database::ParseConfig(WithParams(*url_, "pool_max_conns=1&pool_min_conns=0")));
  for (int round = 0; round < 3; ++round) {
    OnOneLoop(8, [&](int c) { EXPECT_EQ(one.QueryRow(kPointDouble, c).Int64(0), 2 * c); });
    std::thread other([&] {
      one.WithTx([](database::Tx& tx) { EXPECT_EQ(tx.QueryRow("SELECT 1").Int64(0), 1); });
    });
    other.join();
  }
  EXPECT_EQ(one.Stats().opened_conns, 1);
  EXPECT_EQ(one.Stats().in_use_conns, 0);
}

// The shared connection's session killed while idle in the pool, or while a
// batch of reads is out, costs no caller its answer: the reads run again on
// a new session (they change nothing).
TEST_F(DatabaseTest, PointReadsSurviveTheirSharedSessionKilled) {
  database::Config cfg =
      database::ParseConfig(WithParams(*url_, "pool_max_conns=2&pool_min_conns=0"));
  cfg.liveness_check_after = 1h;  // taken again unchecked
  Pool two(std::move(cfg));
  int64_t pid = 0;
  OnOneLoop(1, [&](int) { pid = two.QueryRow(kPointPid, 1).Int64(0); });
  pool_->Exec("SELECT pg_terminate_backend($1, 5000)", pid);
  std::atomic<int> right{0};
  OnOneLoop(6, [&](int c) {
    try {
      const database::Row row = two.QueryRow(kPointPid, c);
      if (row.Int64(1) == c && row.Int64(0) != pid) ++right;
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  });
  EXPECT_EQ(right.load(), 6);

  // Mid-use: one read of the batch sleeps while its session is killed.
  static const std::string kSlow =
      std::string(database::kPointRead) + "SELECT pg_backend_pid(), $1::int FROM pg_sleep(0.5)";
  std::atomic<int64_t> victim{0};
  right = 0;
  std::thread killer([&] {
    for (int i = 0; i < 500; ++i) {
      auto rows = pool_->Query(
          "SELECT pid FROM pg_stat_activity WHERE query LIKE '%FROM pg_sleep(0.5)' AND state = "
          "'active' AND pid <> pg_backend_pid() AND datname = current_database()");
      if (rows.Rows() > 0) {
        victim = rows.Int64(0, 0);
        pool_->Exec("SELECT pg_terminate_backend($1, 5000)", victim.load());
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  OnOneLoop(6, [&](int c) {
    try {
      const database::Row row = two.QueryRow(c == 0 ? kSlow : kPointPid, c);
      if (row.Int64(1) == c) ++right;
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  });
  killer.join();
  EXPECT_NE(victim.load(), 0);
  EXPECT_EQ(right.load(), 6);
  EXPECT_EQ(two.Stats().in_use_conns, 0);
}

// A transaction carries its phase: a number draw moves it on, and a row lock
// asked for after it is refused with a typed error, whatever it sends the
// statements through, and the transaction cannot commit. Rows first and the
// number after pass; the pool and a held connection have no phases.
TEST_F(DatabaseTest, ARowLockAfterADrawIsRefusedByThePhase) {
  constexpr std::string_view kLockRow = "SELECT id FROM item WHERE false FOR UPDATE";
  constexpr std::string_view kDrawSql = "SELECT 2";
  const auto lock = [&] { return database::Statement(kLockRow).Enters(database::Phase::kLock); };
  const auto draw = [&] { return database::Statement(kDrawSql).Enters(database::Phase::kDraw); };
  {
    auto tx = pool_->Begin();  // the house order
    EXPECT_EQ(tx->CurrentPhase(), database::Phase::kCheck);
    database::EnterLock(*tx);
    tx->Exec(kLockRow);
    EXPECT_EQ(tx->CurrentPhase(), database::Phase::kLock);
    const database::Statement both[] = {lock(), draw()};
    tx->RunPipeline(both);
    EXPECT_EQ(tx->CurrentPhase(), database::Phase::kDraw);
    database::EnterDraw(*tx);  // a second draw stays in the phase
    tx->Commit();
  }
  database::EnterDraw(*pool_);
  database::EnterLock(*pool_);
  struct Case {
    const char* name;
    std::function<void(database::Tx&)> run;
  };
  const Case cases[] = {
      {"the lock helper after a draw",
       [&](database::Tx& tx) {
         database::EnterDraw(tx);
         database::EnterLock(tx);
       }},
      {"in one pipeline",
       [&](database::Tx& tx) {
         const database::Statement stmts[] = {draw(), lock()};
         tx.RunPipeline(stmts);
       }},
      {"the lock sent with the commit",
       [&](database::Tx& tx) {
         const database::Statement first[] = {draw()};
         tx.RunPipeline(first);
         const database::Statement stmts[] = {lock()};
         tx.CommitPipeline(stmts);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = pool_->Begin();
    try {
      c.run(*tx);
      ADD_FAILURE() << "the lock after the draw went through";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, database::ErrLockAfterDraw)) << e.what();
    }
    EXPECT_TRUE(tx->Failed());
    EXPECT_THROW(tx->Commit(), errors::Error);
  }
}

// The runner begins, runs the body and commits, and hands back its value;
// a body that throws leaves nothing behind.
TEST_F(DatabaseTest, TheRunnerCommitsTheBodyAndReturnsItsValue) {
  database::TxRunner runner;
  const int64_t id = runner.Run(*pool_, "runner", [](database::Tx& tx) {
    return tx.QueryRow("INSERT INTO item (code, qty) VALUES ('run-a', 3) RETURNING id").Int64(0);
  });
  EXPECT_EQ(pool_->QueryRow("SELECT qty FROM item WHERE id = $1", id).Int64(0), 3);
  EXPECT_THROW(runner.Run(*pool_, "runner",
                          [](database::Tx& tx) {
                            tx.Exec("INSERT INTO item (code, qty) VALUES ('run-b', 1)");
                            throw errors::Text("refused");
                          }),
               errors::Error);
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM item WHERE code = 'run-b'").Int64(0), 0);
  EXPECT_EQ(runner.Retries(), 0);
}

// Two sessions that take two rows in opposite orders: PostgreSQL ends the
// retried one with 40P01 (its deadlock check runs first, once both wait;
// the holder's would only come after ten seconds), and RetryingTx runs its
// whole body again, which commits once the holder has.
TEST_F(DatabaseTest, RetryingTxRunsTheWholeTransactionAgainAfterADeadlock) {
  pool_->Exec("INSERT INTO item (code, qty) VALUES ('dl-a', 0), ('dl-b', 0)");
  constexpr std::string_view kAdd = "UPDATE item SET qty = qty + $2 WHERE code = $1";
  auto holder = testdb::SecondSession([] { return pool_->Begin(); });
  holder->Exec("SET LOCAL deadlock_timeout = '10s'");
  holder->Exec(kAdd, std::string_view("dl-a"), int64_t{1});
  std::atomic<int> runs{0};
  std::thread retried([&] {
    const int64_t qty = database::RetryingTx("deadlock test", [&] {
      ++runs;
      auto tx = pool_->Begin();
      tx->Exec("SET LOCAL deadlock_timeout = '500ms'");
      tx->Exec(kAdd, std::string_view("dl-b"), int64_t{10});
      tx->Exec(kAdd, std::string_view("dl-a"), int64_t{10});
      const int64_t out = tx->QueryRow("SELECT qty FROM item WHERE code = 'dl-a'").Int64(0);
      tx->Commit();
      return out;
    });
    EXPECT_EQ(qty, 11);
  });
  // Once the retried body waits for dl-a, the holder asks for dl-b: a cycle.
  EXPECT_TRUE(testdb::SecondSession([] { return testdb::SomeoneWaitsForALock(*pool_); }));
  holder->Exec(kAdd, std::string_view("dl-b"), int64_t{1});
  holder->Commit();
  retried.join();
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(pool_->QueryRow("SELECT qty FROM item WHERE code = 'dl-b'").Int64(0), 11);

  // Any other error, and a conflict on the last run, pass through unchanged.
  runs = 0;
  EXPECT_THROW(database::RetryingTx("other",
                                    [&] {
                                      ++runs;
                                      pool_->Exec("SELECT 1/0");
                                    }),
               database::PgError);
  EXPECT_EQ(runs.load(), 1);
  runs = 0;
  try {
    database::RetryingTx("always", [&] {
      ++runs;
      pool_->Exec("DO $$ BEGIN RAISE EXCEPTION 'conflict' USING ERRCODE = '40001'; END $$");
    });
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_TRUE(database::HasCode(e, database::kSerializationFailure));
  }
  EXPECT_EQ(runs.load(), database::kTxAttempts);
}

}  // namespace

namespace {

// A session serving a request carries the request's trace as its
// application_name, which PostgreSQL's own log writes beside the request's
// statements; any other session carries the pool's name.
TEST_F(DatabaseTest, RequestTraceNamesTheSession) {
  auto pool = database::Open(WithParams(*url_, "pool_max_conns=1"),
                             {.application_name = "erp_server_test"});
  constexpr std::string_view kOwnName =
      "SELECT application_name FROM pg_stat_activity WHERE pid = pg_backend_pid()";
  EXPECT_EQ(pool->QueryRow(kOwnName).Text(0), "erp_server_test");

  trace::Context in;
  ASSERT_TRUE(trace::Parse("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", &in));
  trace::Request req(in);
  const std::string marker = "traced_" + std::string(req.context().SpanID());
  const std::string logged = "SELECT 1 AS " + marker;
  {
    trace::Scope scope(&req);
    // The name holds for every kind of call: one statement, a pipeline, a transaction.
    EXPECT_EQ(pool->QueryRow(kOwnName).Text(0), req.SessionName());
    const database::Statement both[] = {database::Statement(kOwnName),
                                        database::Statement("SELECT 2")};
    EXPECT_EQ(pool->RunPipeline(both)[0].Text(0, 0), req.SessionName());
    pool->WithTx([&](database::Tx& tx) { EXPECT_EQ(tx.QueryRow(kOwnName).Text(0), req.SessionName()); });
    // PostgreSQL logs this session's statements with their trace.
    database::Conn conn = pool->Acquire();
    conn.Exec("SET log_min_duration_statement = 0");
    conn.Query(logged);
    // Counted for the request: the statements above, and the names' round trips.
    EXPECT_GE(req.Statements(), 6);
    EXPECT_GT(req.DatabaseMicros(), 0);
  }
  // Back to the pool's own name once no request is served.
  EXPECT_EQ(pool->QueryRow(kOwnName).Text(0), "erp_server_test");

  // The test cluster's log (see scripts/services.sh), read as the superuser
  // the tests connect as: the statement's line carries the session's name.
  const std::string path(
      pool_->QueryRow("SELECT current_setting('data_directory') || '/../postgres.log'").Text(0));
  const std::string text(
      pool_->QueryRow("SELECT pg_read_file($1, greatest((pg_stat_file($1)).size - 1048576, 0), 1048576)",
                      path)
          .Text(0));
  const size_t at = text.find(logged);
  ASSERT_NE(at, std::string::npos) << "the statement is not in " << path;
  const size_t line_start = text.rfind('\n', at) + 1;
  const std::string line = text.substr(line_start, at - line_start);
  EXPECT_NE(line.find(std::string(req.SessionName())), std::string::npos) << line;

  // The name goes out with a request's first statement: when that statement
  // fails the name is undone with it and set again by the next one; a cached
  // plan gone stale is prepared and run again as without a name.
  pool->ExecScript("CREATE TABLE traced_reshaped (a int); INSERT INTO traced_reshaped VALUES (1)");
  constexpr std::string_view kSelectAll = "SELECT * FROM traced_reshaped";
  for (int i = 0; i < 2; ++i) {
    trace::Request next(in);
    trace::Scope scope(&next);
    if (i == 0) {
      EXPECT_ANY_THROW(pool->QueryRow("SELECT 1 / $1::int", 0));
      EXPECT_EQ(pool->QueryRow(kOwnName).Text(0), next.SessionName());
      EXPECT_EQ(pool->Query(kSelectAll).Columns(), 1);
    } else {
      EXPECT_EQ(pool->Query(kSelectAll).Columns(), 2);
      EXPECT_EQ(pool->QueryRow(kOwnName).Text(0), next.SessionName());
    }
    if (i == 0) pool->ExecScript("ALTER TABLE traced_reshaped ADD COLUMN b int");
  }

  // Without tracing the sessions keep the pool's name.
  auto untraced = database::Open(WithParams(*url_, "pool_max_conns=1"),
                                 {.application_name = "erp_server_test", .trace_sessions = false});
  trace::Scope scope(&req);
  EXPECT_EQ(untraced->QueryRow(kOwnName).Text(0), "erp_server_test");
}

}  // namespace
