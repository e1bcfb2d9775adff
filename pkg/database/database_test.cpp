#include "pkg/database/database.hpp"

#include <gtest/gtest.h>

#include "pkg/database/retry.hpp"
#include "pkg/database/standby.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/silent/silent.hpp"
#include "tests/support/loopfree.hpp"

namespace {

using namespace std::chrono_literals;
using database::Config;
using database::ParseConfig;

const std::string* Find(const Config& cfg, std::string_view key) {
  for (const auto& [k, v] : cfg.conn_params) {
    if (k == key) return &v;
  }
  return nullptr;
}

int32_t LibraryMaxConns() {
  return std::max<int32_t>(4, static_cast<int32_t>(std::thread::hardware_concurrency()));
}

struct PoolCase {
  std::string conn;
  int32_t max_conns;
  int32_t min_conns;
  std::chrono::milliseconds lifetime;
  std::chrono::milliseconds idle_time;
  std::chrono::milliseconds health;
};

TEST(ParseConfig, PoolParametersAndDefaults) {
  const std::vector<PoolCase> cases = {
      {"postgres://u@h:5432/db?sslmode=disable", 25, 2, 1h, 15min, 1min},
      {"postgresql://u@h/db?pool_max_conns=10", 10, 2, 1h, 15min, 1min},
      {"postgres://u@h/db?pool_max_conns=8&pool_min_conns=1&pool_max_conn_lifetime=30m"
       "&pool_max_conn_idle_time=90s&pool_health_check_period=500ms&sslmode=disable",
       8, 1, 30min, 90s, 500ms},
      {"host=h dbname=db pool_max_conns=7 pool_health_check_period=1h30m", 7, 2, 1h, 15min, 90min},
      {"host=h pool_min_conns = 0 pool_max_conn_lifetime='2h'", 25, 0, 2h, 15min, 1min},
      // A name that occurs outside the parameters leaves the library's own default.
      {"postgres://u:pool_max_conns@h/db", LibraryMaxConns(), 2, 1h, 15min, 1min},
      {"host=h application_name=pool_min_conns_pool_max_conn_idle_time", 25, 0, 1h, 30min, 1min},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conn);
    const Config cfg = ParseConfig(c.conn);
    EXPECT_EQ(cfg.max_conns, c.max_conns);
    EXPECT_EQ(cfg.min_conns, c.min_conns);
    EXPECT_EQ(cfg.max_conn_lifetime, c.lifetime);
    EXPECT_EQ(cfg.max_conn_idle_time, c.idle_time);
    EXPECT_EQ(cfg.health_check_period, c.health);
    for (const auto& [k, v] : cfg.conn_params) EXPECT_FALSE(k.starts_with("pool_")) << k;
  }
}

TEST(ParseConfig, PassesTheRestToLibpq) {
  const Config url = ParseConfig(
      "postgres://alice:s%40cret@db.example:6543/"
      "erp?pool_max_conns=3&sslmode=disable&connect_timeout=4");
  ASSERT_NE(Find(url, "host"), nullptr);
  EXPECT_EQ(*Find(url, "host"), "db.example");
  EXPECT_EQ(*Find(url, "port"), "6543");
  EXPECT_EQ(*Find(url, "dbname"), "erp");
  EXPECT_EQ(*Find(url, "user"), "alice");
  EXPECT_EQ(*Find(url, "password"), "s@cret");
  EXPECT_EQ(*Find(url, "sslmode"), "disable");
  EXPECT_EQ(url.connect_timeout, 4s);
  EXPECT_EQ(*Find(url, "keepalives_idle"), "30");

  const Config kv = ParseConfig("host=h password='it\\'s a secret' pool_max_conns=5 keepalives=0");
  EXPECT_EQ(*Find(kv, "password"), "it's a secret");
  EXPECT_EQ(Find(kv, "keepalives_idle"), nullptr);  // explicit keepalive settings win
  EXPECT_EQ(kv.max_conns, 5);
}

TEST(ParseConfig, RejectsMalformedStrings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"host=h bogus", "missing \"=\" after \"bogus\" in connection info string"},
      {"host='h", "unterminated quoted string in connection info string"},
      {"nosuchkey=1", "invalid connection option \"nosuchkey\""},
      {"host=h pool_max_conns=0", "pool_max_conns too small"},
      {"host=h pool_max_conns=many", "cannot parse pool_max_conns: invalid integer \"many\""},
      {"postgres://h/db?pool_max_conn_lifetime=10",
       "cannot parse pool_max_conn_lifetime: invalid duration \"10\""},
      {"postgres://h/db?pool_min_conns=%zz", "invalid percent-encoded token: \"%zz\""},
  };
  for (const auto& [conn, text] : cases) {
    SCOPED_TRACE(conn);
    try {
      ParseConfig(conn);
      ADD_FAILURE() << "no error";
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), text);
    }
  }
}

TEST(ParseDuration, GoStyleDurations) {
  const std::vector<std::pair<std::string, std::optional<std::chrono::nanoseconds>>> cases = {
      {"1h", 1h},           {"30m", 30min},      {"90s", 90s},         {"500ms", 500ms},
      {"1h30m", 90min},     {"1.5s", 1500ms},    {"250us", 250us},     {"10ns", 10ns},
      {"0", 0ns},           {"-2s", -2s},        {"", std::nullopt},   {"10", std::nullopt},
      {"1d", std::nullopt}, {"h", std::nullopt}, {".s", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(database::ParseDuration(text), want);
  }
}

std::string ErrorText(std::string_view conn, std::chrono::milliseconds ping = 5s) {
  try {
    database::New(conn, ping);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(New, ErrorTexts) {
  EXPECT_EQ(ErrorText(""), "database: DATABASE_URL is empty");
  EXPECT_EQ(ErrorText("host=h bogus"),
            "database: parse config: missing \"=\" after \"bogus\" in connection info string");

  const std::string refused = ErrorText(
      "postgres://postgres@127.0.0.1:" + std::to_string(silent::ClosedPort()) + "/db?sslmode=disable");
  EXPECT_TRUE(refused.starts_with("database: ping: ")) << refused;
  EXPECT_NE(refused.find("refused"), std::string::npos) << refused;
}

TEST(New, PingGivesUpOnASilentServer) {
  silent::Server server;
  const std::string url =
      "postgres://postgres@127.0.0.1:" + std::to_string(server.Port()) + "/db?sslmode=disable";
  try {
    database::New(url, 200ms);
    FAIL() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "database: ping: connection to server failed: timeout expired");
    EXPECT_TRUE(errors::Is(e, database::ErrConnection));
  }
}

// A connect to a server that takes the connection and never answers, or never
// completes the handshake, holds only the coroutine waiting on it: another on
// the same loop runs meanwhile, and the connect time-out ends the wait.
TEST(Pool, ConnectingToAStuckServerLeavesTheLoopFree) {
  for (const bool full_backlog : {false, true}) {
    SCOPED_TRACE(full_backlog);
    silent::Server server(full_backlog);
    Config cfg = ParseConfig("postgres://postgres@127.0.0.1:" + std::to_string(server.Port()) +
                             "/db?sslmode=disable");
    cfg.connect_timeout = 500ms;
    database::Pool pool(cfg);
    std::string err;
    EXPECT_TRUE(loopfree::LoopStaysFree([&] {
      try {
        pool.Exec("SELECT 1");
      } catch (const std::exception& e) {
        err = e.what();
      }
    }));
    EXPECT_EQ(err, "connection to server failed: timeout expired");
    EXPECT_EQ(pool.Stats().total_conns, 0);  // the failed connect gave its slot back
  }
}

// A server that does not take connections (a standby promoted on a loaded
// host) gets at most max_opening connects at once from a pool. While the
// last one failed, a caller beyond them is refused at once as an outage
// instead of adding a connect; while it succeeded, the caller waits its turn.
TEST(Pool, OnlyAFewConnectsAtOnceAndNoneMoreWhileTheLastFailed) {
  silent::Server server;
  Config cfg = ParseConfig("postgres://postgres@127.0.0.1:" + std::to_string(server.Port()) +
                           "/db?sslmode=disable");
  cfg.max_opening = 1;  // no connect_timeout: a connect waits until the server resets it
  const auto connecting = [](database::Pool& pool, int n) {
    for (int i = 0; i < 3000 && pool.Stats().opening != n; ++i) std::this_thread::sleep_for(10ms);
    return pool.Stats().opening == n;
  };
  const auto exec = [](database::Pool& pool, std::string* err) {
    try {
      pool.Exec("SELECT 1");
    } catch (const std::exception& e) {
      *err = e.what();
      if (!database::Unreachable(e)) *err = "not an outage: " + *err;
    }
  };
  const std::string refused = "the database did not take the last connection; others are being tried";

  {
    SCOPED_TRACE("no connect failed yet: the second caller waits, then connects itself");
    database::Pool pool(cfg);
    std::string first, second;
    std::thread a([&] { exec(pool, &first); });
    ASSERT_TRUE(connecting(pool, 1));
    std::thread b([&] { exec(pool, &second); });
    for (int i = 0; i < 3000 && pool.Stats().waiting_to_open != 1; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(pool.Stats().waiting_to_open, 1);
    server.Reset();  // the first connect fails; the second caller's is then the one
    for (int i = 0; i < 3000 && pool.Stats().waiting_to_open != 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(connecting(pool, 1));
    server.Reset();
    a.join();
    b.join();
    EXPECT_NE(first, refused);
    EXPECT_NE(second, refused);
    EXPECT_FALSE(second.empty());
    EXPECT_EQ(pool.Stats().refused_opens, 0);
  }
  {
    SCOPED_TRACE("after a failed connect: refused at once while another connects");
    database::Pool pool(cfg);
    std::string failed, pending, now;
    std::thread a([&] { exec(pool, &failed); });
    ASSERT_TRUE(connecting(pool, 1));
    server.Reset();
    a.join();
    EXPECT_FALSE(failed.empty());
    EXPECT_NE(failed, refused);
    std::thread b([&] { exec(pool, &pending); });
    ASSERT_TRUE(connecting(pool, 1));
    exec(pool, &now);
    EXPECT_EQ(now, refused);
    EXPECT_EQ(pool.Stats().refused_opens, 1);
    server.Reset();
    b.join();
    EXPECT_NE(pending, refused);
    EXPECT_EQ(pool.Stats().total_conns, 0);  // every failed caller gave its slot back
  }
}

struct Money {
  std::string String() const { return "12.50"; }
};

TEST(ToParam, TextForms) {
  using database::ToParam;
  const std::vector<std::pair<database::Param, std::optional<std::string>>> cases = {
      {ToParam(int32_t{-7}), "-7"},
      {ToParam(INT64_MAX), "9223372036854775807"},
      {ToParam(uint16_t{65535}), "65535"},
      {ToParam(true), "true"},
      {ToParam(false), "false"},
      {ToParam(0.1), "0.1"},
      {ToParam(1e300), "1e+300"},
      {ToParam("text"), "text"},
      {ToParam(std::string("owned")), "owned"},
      {ToParam(std::string_view("view")), "view"},
      {ToParam(static_cast<const char*>(nullptr)), std::nullopt},
      {ToParam(std::nullopt), std::nullopt},
      {ToParam(std::optional<int64_t>()), std::nullopt},
      {ToParam(std::optional<int64_t>(42)), "42"},
      {ToParam(Money{}), "12.50"},
      {ToParam(std::optional<Money>(Money{})), "12.50"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].first.value, cases[i].second);
  }
}

TEST(Standby, WalPositionsParse) {
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"0/0", 0},
      {"0/3000060", 0x3000060},
      {"16/B374D848", (uint64_t{0x16} << 32) | 0xB374D848},
      {"FFFFFFFF/FFFFFFFF", ~uint64_t{0}},
      {"", std::nullopt},
      {"/1", std::nullopt},
      {"1/", std::nullopt},
      {"1/2/3", std::nullopt},
      {"1/G", std::nullopt},
      {"100000000/0", std::nullopt},
      {" 1/2", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(database::ParseLSN(text), want) << text;
}

// The lag is the age of the oldest primary position the standby has not
// replayed: zero once it catches up, growing while it stays behind.
TEST(Standby, LagIsTheAgeOfTheOldestUnreplayedPosition) {
  database::LagClock lag;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(lag.Note(t0, 100, 100), 0ms);
  EXPECT_EQ(lag.Note(t0 + 1s, 200, 100), 0ms);
  EXPECT_EQ(lag.Note(t0 + 2s, 300, 150), 1s);
  // A position already noted is not noted again; the front stays.
  EXPECT_EQ(lag.Note(t0 + 3s, 300, 150), 2s);
  EXPECT_EQ(lag.Note(t0 + 4s, 300, 250), 2s);
  EXPECT_EQ(lag.Note(t0 + 5s, 400, 300), 0ms);
  EXPECT_EQ(lag.Note(t0 + 6s, 400, 400), 0ms);
}

// The runner's retries, with its clock, random source and back-off injected:
// what it retries, how often, how long it waits, and what it counts.
TEST(TxRunner, RetriesConflictsOnlyAndCountsThem) {
  const auto pg = [](const char* code) {
    return database::PgError({.severity = "ERROR", .code = code, .message = "conflict"});
  };
  struct Case {
    const char* name;
    std::function<void(int run)> body;  // throws or not, by run
    int runs;                           // runs made
    int64_t retries;                    // counted
    bool throws;
  };
  const Case cases[] = {
      {"a deadlock, then through", [&](int run) { if (run < 2) throw pg("40P01"); }, 2, 1, false},
      {"two serialization failures, then through",
       [&](int run) { if (run < 3) throw errors::Wrap("write", pg("40001")); }, 3, 2, false},
      {"a conflict on every run", [&](int) { throw pg("40001"); }, 3, 2, true},
      {"any other error", [&](int) { throw pg("23505"); }, 1, 0, true},
      {"not a database error", [&](int) { throw std::runtime_error("boom"); }, 1, 0, true},
      {"no error", [](int) {}, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::chrono::milliseconds> waits;
    std::vector<int> told;
    uint32_t draws = 0;
    database::TxRunner runner(database::RetryPolicy{
        .random = [&] { return ++draws; },
        .backoff = [](int run, uint32_t r) { return std::chrono::milliseconds(10 * run + r); },
        .sleep = [&](std::chrono::milliseconds d) { waits.push_back(d); return true; },
        .on_retry = [&](std::string_view, int run, const std::string&) { told.push_back(run); },
    });
    int runs = 0;
    bool threw = false;
    try {
      runner.Retry("case", [&] { c.body(++runs); });
    } catch (const std::exception&) {
      threw = true;
    }
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(runner.Retries(), c.retries);
    EXPECT_EQ(threw, c.throws);
    // Before run n it waited 10 n ms plus the n-1th draw.
    std::vector<std::chrono::milliseconds> want;
    std::vector<int> want_told;
    for (int n = 2; n <= c.runs; ++n) {
      want.emplace_back(10 * n + (n - 1));
      want_told.push_back(n);
    }
    EXPECT_EQ(waits, want);
    EXPECT_EQ(told, want_told);
  }
}

// A wait cut short ends the retry with its own error; the value of a run
// that went through comes back.
TEST(TxRunner, AStoppedWaitEndsTheRetryAndValuesComeBack) {
  database::TxRunner stopped(database::RetryPolicy{
      .sleep = [](std::chrono::milliseconds) { return false; },
      .on_retry = [](std::string_view, int, const std::string&) {},
  });
  int runs = 0;
  try {
    stopped.Retry("stopped", [&] {
      ++runs;
      throw database::PgError({.severity = "ERROR", .code = "40P01", .message = "deadlock"});
    });
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, database::ErrRetryStopped)) << e.what();
  }
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(stopped.Retries(), 1);

  database::TxRunner runner(database::RetryPolicy{
      .sleep = [](std::chrono::milliseconds) { return true; },
      .on_retry = [](std::string_view, int, const std::string&) {},
  });
  runs = 0;
  const std::string got = runner.Retry("value", [&] {
    if (++runs == 1) throw database::PgError({.severity = "ERROR", .code = "40001", .message = "x"});
    return std::string("second run");
  });
  EXPECT_EQ(got, "second run");
  EXPECT_EQ(runner.Retries(), 1);
}

}  // namespace
