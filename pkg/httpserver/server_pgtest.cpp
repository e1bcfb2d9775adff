// The server with a real pool: requests in flight are bounded by the pool's
// connections, not by threads, and the pool keeps each transaction whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pkg/database/database.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/server.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using httpserver::Request;
using httpserver::Response;

constexpr int kPoolSize = 8;

constexpr std::string_view kSleep = "SELECT pg_sleep($1::float8)";
constexpr std::string_view kBackendPid = "SELECT pg_backend_pid()";
constexpr std::string_view kMark = "SELECT set_config('erp.owner', $1, true)";
constexpr std::string_view kMarkRead = "SELECT current_setting('erp.owner', true)";
constexpr std::string_view kInsertNote = "INSERT INTO coroutine_note (owner) VALUES ($1)";
constexpr std::string_view kCountNotes = "SELECT count(*) FROM coroutine_note WHERE owner = $1";

class ServerPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL not set";
    if (!url_) url_ = std::make_unique<std::string>(testdb::FreshDatabase("server_pgtest"));
  }
  void TearDown() override {
    if (server_) server_->Shutdown(Clock::now() + 10s);
  }

  // A test server over a pool of `conns` connections; `request_timeout` is how
  // long a request may wait for one.
  void Start(int conns, std::chrono::milliseconds request_timeout = 30s) {
    const char* join = url_->find('?') == std::string::npos ? "?" : "&";
    pool_ = database::New(*url_ + join + "pool_max_conns=" + std::to_string(conns));
    pool_->ExecScript("CREATE TABLE IF NOT EXISTS coroutine_note (owner text NOT NULL)");
    auto router = std::make_shared<httpserver::Router>();
    auto& r = router->Root();
    auto guarded = [](auto fn) {
      return [fn](Request& req, Response& res) {
        try {
          fn(req, res);
        } catch (const std::exception& e) {
          httpresponse::Internal(res, "", req.Log(), e);
        }
      };
    };
    database::Pool* pool = pool_.get();
    r.Get("/sleep", guarded([pool](Request& req, Response& res) {
      pool->QueryRow(kSleep, req.Query("s"));
      res.Write("slept");
    }));
    // Waits for nothing but its loop.
    r.Get("/quick", [](Request&, Response& res) { res.Write("quick"); });
    // Several statements in one transaction, with waits between them: every
    // one must see its own connection and its own session state.
    r.Post("/tx", guarded([pool](Request& req, Response& res) {
      const std::string me = req.Query("me");
      pool->WithTx([&](database::Tx& tx) {
        const int64_t pid = tx.QueryRow(kBackendPid).Int64(0);
        tx.QueryRow(kMark, me);
        for (int i = 0; i < 3; ++i) {
          tx.QueryRow(kSleep, "0.01");
          if (tx.QueryRow(kBackendPid).Int64(0) != pid) throw std::runtime_error("moved");
          if (tx.QueryRow(kMarkRead).String(0) != me) throw std::runtime_error("mixed");
        }
      });
      res.Write("whole");
    }));
    // Fails halfway through its transaction.
    r.Post("/fail", [pool](Request& req, Response&) {
      auto tx = pool->Begin();
      tx->Exec(kInsertNote, req.Query("me"));
      tx->QueryRow(kSleep, "0.01");
      throw std::runtime_error("handler failed mid-transaction");
    });
    httpserver::ServerOptions o;
    o.port = 0;
    o.io_threads = 2;
    o.request_timeout = request_timeout;
    server_ = std::make_unique<httpserver::Server>(o, router);
    server_->Listen();
    server_->Start();
  }

  uint16_t Port() const { return server_->Port(); }

  // Sends n requests at once, each on its own connection.
  std::vector<testhttp::Reply> Parallel(int n, const std::function<testhttp::Call(int)>& call) {
    std::vector<testhttp::Reply> replies(static_cast<size_t>(n));
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        try {
          replies[static_cast<size_t>(i)] = testhttp::Do(Port(), call(i));
        } catch (const std::exception& e) {
          replies[static_cast<size_t>(i)].body = e.what();
        }
      });
    }
    for (auto& t : threads) t.join();
    return replies;
  }

  static std::unique_ptr<std::string> url_;
  std::unique_ptr<database::Pool> pool_;
  std::unique_ptr<httpserver::Server> server_;
};

std::unique_ptr<std::string> ServerPoolTest::url_;

// 200 handlers waiting on the database at once on two threads: they run as
// many at a time as the pool has connections, and a request that needs no
// connection still answers at once meanwhile.
TEST_F(ServerPoolTest, RequestsInFlightAreBoundedByThePoolNotByThreads) {
  Start(kPoolSize);
  constexpr int kRequests = 200;
  const double ideal = 0.2 * std::ceil(static_cast<double>(kRequests) / kPoolSize);
  std::atomic<bool> done{false};
  std::vector<double> quick_ms;
  std::thread prober([&] {
    while (!done.load()) {
      const auto t0 = Clock::now();
      auto r = testhttp::Get(Port(), "/quick");
      EXPECT_EQ(r.status, 200);
      quick_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      std::this_thread::sleep_for(20ms);
    }
  });
  const auto start = Clock::now();
  auto replies = Parallel(kRequests, [](int) { return testhttp::Call{.target = "/sleep?s=0.2"}; });
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  prober.join();
  for (const auto& r : replies) ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_FALSE(quick_ms.empty());
  const double worst = *std::max_element(quick_ms.begin(), quick_ms.end());
  std::sort(quick_ms.begin(), quick_ms.end());
  std::printf("200 x pg_sleep(0.2) on %d connections: %.2f s (ideal %.2f s); quick GET median "
              "%.1f ms, worst %.1f ms over %zu probes\n",
              kPoolSize, took, ideal, quick_ms[quick_ms.size() / 2], worst, quick_ms.size());
  // Never more at once than the pool holds, and the pool used in parallel:
  // one connection at a time would take eight times the ideal. The bounds
  // are the design's, not the host's speed (a sanitized run beside seven
  // other suites took 2.5 times the ideal).
  EXPECT_GE(took, ideal * 0.95);
  EXPECT_LT(took, ideal * 5);
  // Probes queued behind the pool would wait for much of the run, so most
  // answer within a tenth of it (a loaded sanitized run's median: 105 ms).
  // The slowest is only printed: on such a run one probe met the host's
  // load for 5.5 s while the median stayed under 100 ms.
  EXPECT_LT(quick_ms[quick_ms.size() / 2], ideal * 100);
  EXPECT_LE(pool_->Stats().total_conns, kPoolSize);
}

// Many transactions on few connections and two threads: each keeps its one
// connection and session throughout, and none sees another's statements.
TEST_F(ServerPoolTest, TransactionsKeepTheirConnectionAndNeverInterleave) {
  Start(4);
  auto replies = Parallel(60, [](int i) {
    return testhttp::Call{.method = "POST", .target = "/tx?me=c" + std::to_string(i)};
  });
  for (const auto& r : replies) EXPECT_EQ(r.body, "whole");
  const auto stats = pool_->Stats();
  EXPECT_EQ(stats.in_use_conns, 0);
  EXPECT_LE(stats.total_conns, 4);
}

// A handler that throws inside its transaction: rolled back, and the
// connection goes back to the pool in a usable state.
TEST_F(ServerPoolTest, AThrowMidTransactionRollsBackAndReturnsTheConnection) {
  Start(2);
  auto failed = Parallel(10, [](int i) {
    return testhttp::Call{.method = "POST", .target = "/fail?me=f" + std::to_string(i)};
  });
  for (const auto& r : failed) EXPECT_EQ(r.status, 500);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(pool_->QueryRow(kCountNotes, "f" + std::to_string(i)).Int64(0), 0);
  }
  EXPECT_EQ(pool_->Stats().in_use_conns, 0);
  // Both connections serve again at once.
  auto after = Parallel(2, [](int) { return testhttp::Call{.target = "/sleep?s=0.05"}; });
  for (const auto& r : after) EXPECT_EQ(r.status, 200) << r.body;
}

// More waiting requests than connections queue; those still waiting at
// their deadline answer 503 with the shared text, the others are served.
TEST_F(ServerPoolTest, AFullPoolQueuesUntilTheRequestDeadlineThenAnswers503) {
  Start(2, 600ms);
  const auto start = Clock::now();
  std::vector<double> at(8);
  auto replies = Parallel(8, [&](int) { return testhttp::Call{.target = "/sleep?s=1.5"}; });
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  int ok = 0, unavailable = 0;
  for (const auto& r : replies) {
    if (r.status == 200) ++ok;
    if (r.status == 503) {
      ++unavailable;
      EXPECT_NE(r.body.find("\"Something went wrong\""), std::string::npos) << r.body;
      EXPECT_NE(r.body.find("\"INTERNAL_ERROR\""), std::string::npos) << r.body;
    }
  }
  EXPECT_EQ(ok, 2);
  EXPECT_EQ(unavailable, 6);
  // Nothing waited for a second turn of the pool.
  EXPECT_LT(took, 2.9);
  // Queued ones are served when a connection comes back before their deadline.
  Start(1, 5s);
  auto queued = Parallel(4, [](int) { return testhttp::Call{.target = "/sleep?s=0.2"}; });
  for (const auto& r : queued) EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_GT(pool_->Stats().waited_acquires, 0);
}

}  // namespace
