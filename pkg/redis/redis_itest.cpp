#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <thread>
#include <vector>

#include "pkg/fiber/spawn.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;
using redis::Reply;

class RedisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL not set";
    client_ = redis::New(testdb::RedisURL());
    ASSERT_NE(client_, nullptr);
    prefix_ = testdb::UniquePrefix();
  }
  std::string Key(std::string_view name) const { return prefix_ + std::string(name); }

  std::unique_ptr<redis::Client> client_;
  std::string prefix_;
};

TEST_F(RedisTest, SetWithExpiryGetAndNil) {
  const std::string key = Key("greeting");
  const std::string value("a\0b\r\nc", 6);  // binary safe
  Reply set = client_->Command({"SET", key, value, "EX", "60"});
  EXPECT_TRUE(set.IsStatus());
  EXPECT_EQ(set.Str(), "OK");
  EXPECT_EQ(client_->Command({"GET", key}).Str(), value);
  const Reply ttl = client_->Command({"TTL", key});
  ASSERT_TRUE(ttl.IsInteger());
  EXPECT_GT(ttl.Int(), 0);
  EXPECT_LE(ttl.Int(), 60);
  EXPECT_TRUE(client_->Command({"GET", Key("missing")}).IsNil());
  EXPECT_TRUE(client_->Command(std::vector<std::string>{"DEL", key}).IsInteger());
}

// Concurrent callers (the rate limiters on every request) each get their own replies.
TEST_F(RedisTest, ConcurrentPipelinesAnswerEachCaller) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string key = Key("shared:" + std::to_string(t));
      for (int i = 1; i <= kRounds; ++i) {
        auto r = client_->Pipeline({{"INCR", key}, {"EXPIRE", key, "60"}});
        if (r.size() != 2 || r[0].Int() != i || r[1].Int() != 1) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(client_->Command({"GET", Key("shared:3")}).Str(), std::to_string(kRounds));
}

TEST(RedisDown, ConcurrentPipelinesFailEveryCaller) {
  redis::Options o;
  o.host = "127.0.0.1";
  o.port = 1;  // nothing listens there
  o.connect_timeout = 200ms;
  redis::Client client(o);
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      try {
        client.Pipeline({{"INCR", "k"}});
      } catch (const errors::Error& e) {
        if (errors::Is(e, redis::ErrRedis)) ++failed;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 8);
}

TEST_F(RedisTest, ErrorRepliesAreValues) {
  client_->Command({"SET", Key("text"), "abc"});
  const Reply r = client_->Command({"INCR", Key("text")});
  EXPECT_TRUE(r.IsError());
  EXPECT_TRUE(r.Str().starts_with("ERR")) << r.Str();
  // The connection stays usable after an error reply.
  EXPECT_EQ(client_->Command({"PING"}).Str(), "PONG");
}

TEST_F(RedisTest, PipelineKeepsOrder) {
  const std::string key = Key("hits");
  const auto replies =
      client_->Pipeline({{"INCR", key}, {"EXPIRE", key, "60"}, {"INCR", key}, {"TTL", key}});
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].Int(), 1);
  EXPECT_EQ(replies[1].Int(), 1);
  EXPECT_EQ(replies[2].Int(), 2);
  EXPECT_GT(replies[3].Int(), 0);
}

// Commands go to the socket directly while it takes them; one larger than
// the socket's buffer goes on through the library, in order, and the
// connection stays in step for the next call.
TEST_F(RedisTest, PipelinesLargerThanTheSocketTakesArriveWhole) {
  const std::string key = Key("big");
  for (size_t size : {size_t{10}, size_t{8} << 20, size_t{3}}) {
    const std::string value(size, 'v');
    const auto replies = client_->Pipeline(
        {{"SET", key, value, "EX", "60"}, {"STRLEN", key}, {"GETRANGE", key, "-3", "-1"}});
    ASSERT_EQ(replies.size(), 3u) << size;
    EXPECT_EQ(replies[0].Str(), "OK") << size;
    EXPECT_EQ(replies[1].Int(), static_cast<int64_t>(size)) << size;
    EXPECT_EQ(replies[2].Str(), "vvv") << size;
  }
}

TEST_F(RedisTest, EvalRunsScriptsAndSurvivesAFlushedCache) {
  constexpr std::string_view kScript =
      "redis.call('SET', KEYS[1], ARGV[1]); return {redis.call('GET', KEYS[1]), tonumber(ARGV[2]) "
      "+ 1}";
  const std::string key = Key("scripted");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const Reply r = client_->Eval(kScript, {key}, {"v" + std::to_string(round), "41"});
    ASSERT_TRUE(r.IsArray()) << r.Str();
    ASSERT_EQ(r.Elements().size(), 2u);
    EXPECT_EQ(r.Elements()[0].Str(), "v" + std::to_string(round));
    EXPECT_EQ(r.Elements()[1].Int(), 42);
    client_->Command({"SCRIPT", "FLUSH"});  // the next round must fall back to EVAL
  }
  EXPECT_TRUE(client_->Eval("return redis.call('NOPE')", {}, {}).IsError());
}

TEST_F(RedisTest, PingAndClose) {
  client_->Ping(2s);
  client_->Close();
  EXPECT_THROW(client_->Command({"PING"}), errors::Error);
}

TEST_F(RedisTest, ConcurrentUse) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 100;
  const std::string key = Key("counter");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        try {
          if (i % 10 == 0) {
            client_->Pipeline({{"INCR", key}, {"EXPIRE", key, "60"}});
          } else {
            client_->Command({"INCR", key});
          }
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(client_->Command({"GET", key}).Str(), std::to_string(kThreads * kRounds));
}

// The client's connections serve coroutines on several loops in turn, and a
// host name is looked up off the loop (its addresses tried in turn: the test
// server listens on one of localhost's only).
TEST_F(RedisTest, AHostNameServesCoroutinesOnSeveralLoops) {
  std::string url = testdb::RedisURL();
  const size_t at = url.find("127.0.0.1");
  if (at == std::string::npos) GTEST_SKIP() << "the test server is not on 127.0.0.1";
  url.replace(at, 9, "localhost");
  auto named = redis::New(url, 2);
  ASSERT_NE(named, nullptr);
  boost::asio::io_context a(1), b(1);
  const std::string key = Key("loops");
  int64_t last = 0;
  for (int round = 0; round < 4; ++round) {
    for (auto* loop : {&a, &b}) {
      loop->restart();
      fiber::Spawn(boost::asio::make_strand(*loop), [&] {
        auto r = named->Pipeline({{"INCR", key}, {"EXPIRE", key, "60"}});
        last = r.at(0).Int();
        EXPECT_TRUE(named->Command({"GET", key}).IsString());
      });
      loop->run();
    }
  }
  EXPECT_EQ(last, 8);
}

// The id of the server's client that is the pooled context (the one asking).
int64_t OwnId(redis::Client& c) { return c.Command({"CLIENT", "ID"}).Int(); }

// A context the server closed while it sat idle is never seen by a caller:
// one idle past the check interval is checked before use; one used again
// sooner is taken unchecked for a read, which then goes again on a new one,
// or for the limiter's pipeline; any other write goes on a checked one.
TEST_F(RedisTest, ContextsKilledWhileIdleAreReplacedWithoutAFailedCall) {
  struct Case {
    std::string name;
    std::chrono::milliseconds check_after;
    std::function<void(redis::Client&, const std::string&)> call;
  };
  const std::vector<Case> cases = {
      {"read, idle past the interval", 0ms,
       [](redis::Client& c, const std::string& key) { EXPECT_TRUE(c.Command({"GET", key}).IsNil()); }},
      {"read, used again at once", 1h,
       [](redis::Client& c, const std::string& key) { EXPECT_TRUE(c.Command({"GET", key}).IsNil()); }},
      {"write, used again at once", 1h,
       [](redis::Client& c, const std::string& key) {
         EXPECT_EQ(c.Command({"INCR", key}).Int(), 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    redis::Options opts = *redis::ParseURL(testdb::RedisURL());
    opts.max_idle = 1;
    opts.liveness_check_after = c.check_after;
    redis::Client one(opts);
    const int64_t id = OwnId(one);
    // CLIENT KILL answers once the server has closed the socket.
    ASSERT_EQ(client_->Command({"CLIENT", "KILL", "ID", std::to_string(id)}).Int(), 1);
    const std::string key = Key("idle-kill-" + c.name);
    ASSERT_NO_THROW(c.call(one, key));
    EXPECT_NE(OwnId(one), id);
    // Two connections opened, the first and its replacement; reuse opens none.
    EXPECT_EQ(one.Stats().dials, 2);
    EXPECT_GT(one.Stats().dialing_ns, 0);
  }
}

// A context killed under the limiter's pipeline fails that call only (the
// commands may have been carried out); the next call gets a new context.
TEST_F(RedisTest, ContextKilledUnderAPipelineFailsOnlyThatCall) {
  redis::Options opts = *redis::ParseURL(testdb::RedisURL());
  opts.max_idle = 1;
  opts.liveness_check_after = 1h;
  redis::Client one(opts);
  const int64_t id = OwnId(one);
  ASSERT_EQ(client_->Command({"CLIENT", "KILL", "ID", std::to_string(id)}).Int(), 1);
  const std::string key = Key("pipe-kill");
  EXPECT_THROW(one.Pipeline({{"INCR", key}, {"EXPIRE", key, "60"}}), errors::Error);
  EXPECT_EQ(one.Pipeline({{"INCR", key}, {"EXPIRE", key, "60"}}).at(0).Int(), 1);
  EXPECT_NE(OwnId(one), id);
}

// ---- PipelineShared: the callers of one loop on one connection ----

// Runs the jobs as coroutines on one loop that this thread runs, until every
// one is done.
void OnOneLoop(boost::asio::io_context& loop, std::vector<std::function<void()>> jobs) {
  loop.restart();
  for (auto& job : jobs) fiber::Spawn(boost::asio::make_strand(loop), std::move(job));
  loop.run();
}

std::string Framed(std::initializer_list<std::vector<std::string>> cmds) {
  std::string wire;
  for (const auto& cmd : cmds) redis::AppendCommand(wire, cmd);
  return wire;
}

// The server's id of the loop's shared connection.
int64_t SharedId(boost::asio::io_context& loop, redis::Client& c) {
  int64_t id = 0;
  OnOneLoop(loop, {[&] { id = c.PipelineShared(Framed({{"CLIENT", "ID"}}), 1).at(0).Int(); }});
  return id;
}

// The callers of one turn of the loop share writes; each gets its own
// replies, an error reply included, in its own order. On a quiet loop (the
// connection's last write, SharedId's, carried one call) the first caller
// sends at once and the turn's others go together once its replies are in;
// on a busy one (the last write carried many) the whole turn goes in one.
// On the quiet turn the first caller's reply is held back by the server
// (a short blocking pop): were it already in when the others run, each of
// them would find a quiet loop too and send alone.
TEST_F(RedisTest, CallersOfOneLoopShareAWriteAndEachGetTheirReplies) {
  boost::asio::io_context loop(1);
  redis::Client c(*redis::ParseURL(testdb::RedisURL()));
  const int64_t id = SharedId(loop, c);  // the connection is open before the turn
  client_->Command({"SET", Key("text"), "abc"});
  constexpr int kCallers = 40;
  int turn = 0;
  for (const int64_t want_writes : {2, 1}) {
    SCOPED_TRACE(want_writes);
    ++turn;
    std::vector<std::vector<Reply>> got(kCallers);
    std::vector<std::function<void()>> jobs;
    if (want_writes == 2) {
      jobs.push_back([&] {
        EXPECT_TRUE(c.PipelineShared(Framed({{"BLPOP", Key("empty"), "0.2"}}), 1).at(0).IsNil());
      });
    }
    for (int i = 0; i < kCallers; ++i) {
      jobs.push_back([&, i] {
        const std::string own = Key("own:" + std::to_string(i));
        // Every fifth caller's first command fails on the server.
        got[i] = c.PipelineShared(
            Framed({{"INCRBY", i % 5 == 0 ? Key("text") : own, std::to_string(i)},
                    {"INCR", Key("all")},
                    {"GET", own}}),
            3);
      });
    }
    const redis::ClientStats before = c.Stats();
    OnOneLoop(loop, std::move(jobs));
    const redis::ClientStats after = c.Stats();
    EXPECT_EQ(after.shared_calls - before.shared_calls, kCallers + (want_writes == 2 ? 1 : 0));
    EXPECT_EQ(after.shared_writes - before.shared_writes, want_writes);
    EXPECT_EQ(after.dials, before.dials);
    std::vector<int64_t> counts;
    for (int i = 0; i < kCallers; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(got[i].size(), 3u);
      if (i % 5 == 0) {
        EXPECT_TRUE(got[i][0].IsError());
        EXPECT_TRUE(got[i][2].IsNil());
      } else {
        EXPECT_EQ(got[i][0].Int(), i * turn);
        EXPECT_EQ(got[i][2].Str(), std::to_string(i * turn));
      }
      counts.push_back(got[i][1].Int());
    }
    std::sort(counts.begin(), counts.end());
    for (int i = 0; i < kCallers; ++i) EXPECT_EQ(counts[i], (turn - 1) * kCallers + i + 1);
  }
  EXPECT_EQ(SharedId(loop, c), id);

  // Callers that come while a write's replies are due wait for them, and then
  // go out together.
  std::vector<int64_t> later(kCallers);
  std::vector<std::function<void()>> held{[&] {
    EXPECT_TRUE(c.PipelineShared(Framed({{"BLPOP", Key("empty"), "0.3"}}), 1).at(0).IsNil());
  }};
  for (int i = 0; i < kCallers; ++i) {
    held.push_back([&, i] {
      fiber::Sleep(100ms);
      later[i] = c.PipelineShared(Framed({{"INCR", Key("later")}}), 1).at(0).Int();
    });
  }
  const int64_t writes = c.Stats().shared_writes;
  OnOneLoop(loop, std::move(held));
  EXPECT_EQ(c.Stats().shared_writes - writes, 2);
  std::sort(later.begin(), later.end());
  for (int i = 0; i < kCallers; ++i) EXPECT_EQ(later[i], i + 1);
}

// A connection that breaks while callers wait on it fails those callers
// only; the loop's next caller gets a new one. One the server closed while
// it sat idle is checked before use (past the interval) and replaced without
// a failed call.
TEST_F(RedisTest, ASharedConnectionThatBreaksFailsItsWaitingCallersOnly) {
  boost::asio::io_context loop(1);
  redis::Options opts = *redis::ParseURL(testdb::RedisURL());
  opts.liveness_check_after = 0ms;
  redis::Client c(opts);
  const int64_t first = SharedId(loop, c);
  ASSERT_EQ(client_->Command({"CLIENT", "KILL", "ID", std::to_string(first)}).Int(), 1);
  const int64_t second = SharedId(loop, c);
  EXPECT_NE(second, first);

  // The first caller's command holds the server's answers to all of them
  // until the connection is killed.
  constexpr int kCallers = 10;
  std::atomic<int> failed{0};
  std::vector<std::function<void()>> jobs;
  for (int i = 0; i < kCallers; ++i) {
    jobs.push_back([&, i] {
      try {
        c.PipelineShared(i == 0 ? Framed({{"BLPOP", Key("never"), "10"}})
                                : Framed({{"INCR", Key("held")}}),
                         1);
      } catch (const errors::Error& e) {
        if (errors::Is(e, redis::ErrRedis)) ++failed;
      }
    });
  }
  std::thread killer([&] {
    std::this_thread::sleep_for(200ms);
    client_->Command({"CLIENT", "KILL", "ID", std::to_string(second)});
  });
  const auto start = std::chrono::steady_clock::now();
  OnOneLoop(loop, std::move(jobs));
  killer.join();
  EXPECT_EQ(failed.load(), kCallers);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);  // by the break, not a deadline
  const int64_t dials = c.Stats().dials;
  EXPECT_EQ(c.PipelineShared(Framed({{"INCR", Key("after")}}), 1).at(0).Int(), 1);  // off the loop
  int64_t after = 0;
  OnOneLoop(loop, {[&] { after = c.PipelineShared(Framed({{"INCR", Key("after")}}), 1).at(0).Int(); }});
  EXPECT_EQ(after, 2);
  EXPECT_EQ(c.Stats().dials, dials + 1);
}

// A reply that never comes fails each caller at its own deadline; those
// after it on the connection are not answered out of turn, and the loop's
// next caller is served on a new connection.
TEST_F(RedisTest, ASharedReplyThatNeverComesFailsEachCallerAtItsDeadline) {
  boost::asio::io_context loop(1);
  redis::Options opts = *redis::ParseURL(testdb::RedisURL());
  opts.command_timeout = 300ms;
  redis::Client c(opts);
  const int64_t id = SharedId(loop, c);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::chrono::steady_clock::duration> failed_after(2);
  std::vector<std::string> errors(2);
  auto call = [&](int i, const std::string& wire) {
    try {
      c.PipelineShared(wire, 1);
    } catch (const errors::Error& e) {
      errors[i] = e.what();
      failed_after[i] = std::chrono::steady_clock::now() - start;
    }
  };
  OnOneLoop(loop, {[&] { call(0, Framed({{"BLPOP", Key("never"), "0"}})); },
                   [&] {
                     fiber::Sleep(150ms);
                     call(1, Framed({{"INCR", Key("late")}}));
                   }});
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(errors[i], "");
    EXPECT_GE(failed_after[i], 300ms + i * 150ms);
    EXPECT_LT(failed_after[i], 1s + i * 150ms);
  }
  int64_t late = 0;
  OnOneLoop(loop, {[&] { late = c.PipelineShared(Framed({{"INCR", Key("late")}}), 1).at(0).Int(); }});
  // The late caller's INCR waited behind the blocked command on the old
  // connection and went with it.
  EXPECT_EQ(late, 1);
  EXPECT_NE(SharedId(loop, c), id);
}

}  // namespace
