// The heavy reads' lane: a bounded number of reads at once, the others queued
// in order until their deadline and then refused with 503 and Retry-After;
// short reads have places of their own beside the long ones; the reads and
// their streamed answers run on the lane's threads, sent as the client takes
// them; the lane's sessions carry their own settings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cmd/server/report_lane.hpp"
#include "internal/reports/dashboard/service.hpp"
#include "internal/reports/dashboard/store.hpp"
#include "pkg/jsonx/describe.hpp"
#include "pkg/timeutil/timeutil.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/server.hpp"
#include "pkg/httpserver/stream.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/middleware/middleware.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

// Named: the tests of this folder compile in unity batches beside each other.
namespace report_lane_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using httpserver::Request;
using httpserver::Response;

std::string ThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// The dashboard's store, noting the threads its figures and chart lists are
// read on.
class NotedDashboard : public reports::DashboardRepository {
 public:
  using DashboardRepository::DashboardRepository;
  reports::Decimal MonthSales(const std::string& from, const std::string& to) override {
    Note();
    return DashboardRepository::MonthSales(from, to);
  }
  reports::ChartsExtras ChartsExtras(const std::string& from, const std::string& month_start,
                                     const std::string& next, const std::string& today) override {
    Note();
    return DashboardRepository::ChartsExtras(from, month_start, next, today);
  }
  std::set<std::string> Threads() {
    std::lock_guard lk(mu_);
    return std::exchange(threads_, {});
  }

 private:
  void Note() {
    std::lock_guard lk(mu_);
    threads_.insert(ThreadName());
  }
  std::mutex mu_;
  std::set<std::string> threads_;
};

// Blocks while a second session holds the table locked.
constexpr std::string_view kHeldRead = "SELECT count(*) FROM lane_hold";
constexpr std::string_view kSettings =
    "SELECT current_setting('max_parallel_workers_per_gather'), current_setting('work_mem'), "
    "current_setting('statement_timeout'), current_setting('application_name')";

class ReportLaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL not set";
    if (!url_) {
      url_ = std::make_unique<std::string>(testdb::FreshDatabase("report_lane"));
      database::New(*url_)->ExecScript("CREATE TABLE lane_hold (id int)");
    }
    primary_ = std::shared_ptr<database::Pool>(database::New(*url_));
    // The second session that holds the table, a pool of its own.
    holder_ = database::New(*url_);
  }
  void TearDown() override {
    if (server_) server_->Shutdown(Clock::now() + 10s);
  }

  // A server whose /held, /streamed and /settings routes run on a lane of
  // `at_once` places (long reads, as any route the lane does not name) and
  // `short_at_once` for the short ones; requests give up waiting after
  // `request_timeout`, a send to a client that does not read after
  // `write_timeout`.
  void Start(int at_once, std::chrono::milliseconds request_timeout, int short_at_once = 1,
             std::chrono::milliseconds write_timeout = 60s) {
    app::ReportLaneSettings s;
    s.at_once = at_once;
    s.short_at_once = short_at_once;
    lane_ = std::make_shared<app::ReportLane>(primary_, s, "", nullptr);
    auto router = std::make_shared<httpserver::Router>();
    router->Use(middleware::Recovery);
    auto& r = router->Root();
    database::Pool* pool = lane_->pool().get();
    const auto guarded = [](std::function<void(Request&, Response&)> fn) {
      return [fn](Request& req, Response& res) {
        try {
          fn(req, res);
        } catch (const std::exception& e) {
          httpresponse::Internal(res, "", req.Log(), e);
        }
      };
    };
    r.Get("/held", guarded([pool](Request& req, Response& res) {
            res.Write(pool->QueryRow(kHeldRead).String(0) + " " + req.Query("n"));
          }),
          {lane_->Middleware()});
    // The held read runs while the body is sent, after the chain returned.
    r.Get("/streamed", guarded([pool](Request& req, Response&) {
            httpserver::StreamBody(req, [pool](const httpserver::BodyWriter& write) {
              write(pool->QueryRow(kHeldRead).String(0));
            });
          }),
          {lane_->Middleware()});
    r.Get("/settings", guarded([pool](Request&, Response& res) {
            database::Row row = pool->QueryRow(kSettings);
            res.Write(row.String(0) + "|" + row.String(1) + "|" + row.String(2) + "|" +
                      row.String(3));
          }),
          {lane_->Middleware()});
    // A year's statement held on the lock (long), the open receivables
    // (short), and a whole-book answer streamed as long as the client takes
    // it, `n` pieces of 256 KiB, noting the threads that made it.
    r.Get("/reports/cashflow-statement", guarded([pool](Request&, Response& res) {
            res.Write(pool->QueryRow(kHeldRead).String(0));
          }),
          {lane_->Middleware()});
    r.Get("/reports/receivables", guarded([pool](Request&, Response& res) {
            res.Write(pool->QueryRow("SELECT 'open'").String(0));
          }),
          {lane_->Middleware()});
    // A short read held on the lock.
    r.Get("/reports/debts", guarded([pool](Request&, Response& res) {
            res.Write(pool->QueryRow(kHeldRead).String(0));
          }),
          {lane_->Middleware()});
    // The dashboard, a route of the loops: what its cache does not answer
    // goes to the lane as the server wires it.
    dashboard_store_ = std::make_shared<NotedDashboard>(lane_->pool());
    auto dashboard = std::make_shared<reports::DashboardService>(dashboard_store_,
                                                                 timeutil::JakartaClock());
    dashboard->WithColdReads([lane = lane_](const std::function<void()>& reads) {
      return lane->TryRun(app::ReportCost::kShort, reads);
    });
    const auto answered = [](std::function<std::string(Request&)> fn) {
      return [fn](Request& req, Response& res) {
        try {
          res.Write(fn(req));
        } catch (const std::exception& e) {
          if (!httpresponse::Outage(res, "", e)) httpresponse::Internal(res, "", req.Log(), e);
        }
      };
    };
    r.Get("/dashboard/kpis", answered([dashboard](Request& req) {
            return jsonx::ToJSON(dashboard->KPIs(std::nullopt, req.Log()));
          }));
    r.Get("/dashboard/charts", answered([dashboard](Request& req) {
            return boost::json::serialize(dashboard->Charts(std::nullopt, req.Log()));
          }));
    r.Get("/reports/balance-sheet", guarded([this, pool](Request& req, Response&) {
            handler_thread_ = ThreadName();
            const int64_t pieces = std::stoll(req.Query("n"));
            httpserver::StreamBody(req, [this, pool, pieces](const httpserver::BodyWriter& write) {
              producer_thread_ = ThreadName();
              const std::string piece(256 << 10, pool->QueryRow("SELECT 'x'").String(0)[0]);
              for (int64_t i = 0; i < pieces && write(piece); ++i) taken_ += piece.size();
              produced_.set_value();
            });
          }),
          {lane_->Middleware()});
    // A year's rows through a cursor of one transaction, a batch at a time,
    // each batch written as it is read (as the statements stream theirs).
    r.Get("/reports/flows", guarded([pool](Request& req, Response&) {
            httpserver::StreamBody(req, [pool, n = req.Query("n")](const httpserver::BodyWriter& write) {
              const std::unique_ptr<database::Tx> tx = pool->Begin();
              tx->Exec("DECLARE flows NO SCROLL CURSOR FOR SELECT repeat('x', 1000) "
                       "FROM generate_series(1, $1::int)",
                       n);
              for (;;) {
                const database::Result batch = tx->Query("FETCH 200 FROM flows");
                std::string out;
                for (int i = 0; i < batch.Rows(); ++i) out += batch.String(i, 0);
                if (batch.Rows() == 0 || !write(out)) return;
              }
            });
          }),
          {lane_->Middleware()});
    httpserver::ServerOptions o;
    o.port = 0;
    o.io_threads = 2;
    o.request_timeout = request_timeout;
    o.write_timeout = write_timeout;
    server_ = std::make_unique<httpserver::Server>(o, router);
    server_->Listen();
    server_->Start();
  }

  std::future<testhttp::Reply> Send(const std::string& target) {
    const uint16_t port = server_->Port();
    return std::async(std::launch::async, [port, target] {
      return testhttp::Do(port, testhttp::Call{.target = target});
    });
  }

  // Until `probe` holds, for at most five seconds.
  static bool Eventually(const std::function<bool()>& probe) {
    for (const auto until = Clock::now() + 5s; Clock::now() < until;) {
      if (probe()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return probe();
  }

  // Sessions of the lane waiting for the table's lock.
  int64_t Waiting() {
    return primary_
        ->QueryRow("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                   "AND query LIKE '%lane_hold%' AND datname = current_database()")
        .Int64(0);
  }

  // Sends a GET on a socket of its own and reads nothing: a client that has
  // stopped reading, with a small window.
  int SendWithoutReading(const std::string& target) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 16 << 10;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server_->Port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n";
    EXPECT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    return fd;
  }

  static std::unique_ptr<std::string> url_;
  std::string handler_thread_;
  std::string producer_thread_;
  std::atomic<int64_t> taken_{0};
  std::promise<void> produced_;
  std::shared_ptr<database::Pool> primary_;
  std::unique_ptr<database::Pool> holder_;
  std::shared_ptr<app::ReportLane> lane_;
  std::shared_ptr<NotedDashboard> dashboard_store_;
  std::unique_ptr<httpserver::Server> server_;
};

std::unique_ptr<std::string> ReportLaneTest::url_;

// One place, held by a read stuck on a lock of a second session: the next
// read waits without a session of its own and, past its deadline, answers
// 503 with Retry-After; the held one completes once the lock goes.
TEST_F(ReportLaneTest, AHeldReportQueuesTheNextUntilItsDeadlineThen503WithRetryAfter) {
  Start(1, 1500ms);
  // A read stuck in its statement, and one stuck while its body streams.
  for (const std::string held : {"/held?n=1", "/streamed"}) {
    auto lock = holder_->Begin();
    lock->Exec("LOCK TABLE lane_hold IN ACCESS EXCLUSIVE MODE");
    auto first = Send(held);
    ASSERT_TRUE(Eventually([&] { return Waiting() == 1; })) << held;
    const testhttp::Reply refused = Send("/held?n=2").get();
    EXPECT_EQ(refused.status, 503) << held << " " << refused.body;
    EXPECT_EQ(refused.Header("Retry-After"), std::to_string(app::kReportRetryAfterSeconds));
    EXPECT_NE(refused.body.find("\"Something went wrong\""), std::string::npos) << refused.body;
    // Only the held read ever had a session waiting.
    EXPECT_EQ(Waiting(), 1) << held;
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << held;
    lock->Rollback();
    const testhttp::Reply served = first.get();
    EXPECT_EQ(served.status, 200) << held << " " << served.body;
    EXPECT_EQ(served.body.substr(0, 1), "0") << held;
  }
}

// Waiters are served in their turn when the place comes back before their
// deadline: two places, four reads, all answered once the lock goes.
TEST_F(ReportLaneTest, QueuedReportsAreServedInTurnWhenAPlaceComesBack) {
  Start(2, 20s);
  auto lock = holder_->Begin();
  lock->Exec("LOCK TABLE lane_hold IN ACCESS EXCLUSIVE MODE");
  std::vector<std::future<testhttp::Reply>> replies;
  for (int i = 0; i < 4; ++i) replies.push_back(Send("/held?n=" + std::to_string(i)));
  ASSERT_TRUE(Eventually([&] { return Waiting() == 2; }));
  // Two hold the places; the other two wait for one without a session.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Waiting(), 2);
  lock->Rollback();
  for (int i = 0; i < 4; ++i) {
    const testhttp::Reply r = replies[static_cast<size_t>(i)].get();
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "0 " + std::to_string(i));
  }
}

// The lane's sessions run with their caps; a connection string's own options
// come after them and win.
TEST_F(ReportLaneTest, TheLanesSessionsCarryTheirSettings) {
  Start(1, 5s);
  const testhttp::Reply r = Send("/settings").get();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "1|64MB|2min|erp-reports");
  EXPECT_EQ(lane_->pool()->AnswerTimeout(), 130s);

  app::ReportLaneSettings s;
  s.parallel_workers = 0;
  s.work_mem = "256MB";
  s.statement_timeout = 30s;
  EXPECT_EQ(app::LaneSessionOptions(s, ""),
            "-c max_parallel_workers_per_gather=0 -c work_mem=256MB -c statement_timeout=30s");
  EXPECT_EQ(app::LaneSessionOptions(s, "-c work_mem=8MB"),
            "-c max_parallel_workers_per_gather=0 -c work_mem=256MB -c statement_timeout=30s "
            "-c work_mem=8MB");
  // The lane's answers are bound past its statement timeout, not by the
  // main pool's shorter bound; without a statement timeout, not at all.
  EXPECT_EQ(app::LaneAnswerTimeout(s), 40s);
  s.statement_timeout = 0s;
  EXPECT_EQ(app::LaneAnswerTimeout(s), 0s);
}

// Every long place held by a year's statement stuck on a lock, a third
// statement queued behind them: the open receivables are answered meanwhile,
// on a place of their own, and the statements all complete once the lock goes.
TEST_F(ReportLaneTest, AShortReadIsAnsweredWhileLongOnesHoldEveryLongPlace) {
  Start(2, 20s, 1);
  auto lock = holder_->Begin();
  lock->Exec("LOCK TABLE lane_hold IN ACCESS EXCLUSIVE MODE");
  std::vector<std::future<testhttp::Reply>> statements;
  for (int i = 0; i < 3; ++i) statements.push_back(Send("/reports/cashflow-statement?year=2025"));
  ASSERT_TRUE(Eventually([&] { return Waiting() == 2; }));
  for (int i = 0; i < 2; ++i) {
    const testhttp::Reply r = Send("/reports/receivables").get();
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "open");
  }
  // The statements still hold their places, the third still waits.
  EXPECT_EQ(Waiting(), 2);
  for (auto& f : statements) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
  lock->Rollback();
  for (auto& f : statements) {
    const testhttp::Reply r = f.get();
    EXPECT_EQ(r.status, 200) << r.body;
  }
}

// The dashboard's figures that its cache does not answer, and its chart
// lists, are read on a short place of the lane, on the lane's threads, not on
// the loop that took the request; with that place held past the request's
// deadline they are refused with 503, and nothing of them is read.
TEST_F(ReportLaneTest, ColdDashboardFiguresAreReadOnTheLanesThreads) {
  Start(1, 1500ms, 1);
  for (const char* target : {"/dashboard/kpis", "/dashboard/charts"}) {
    const testhttp::Reply r = Send(target).get();
    ASSERT_EQ(r.status, 200) << target << " " << r.body.substr(0, 300);
    EXPECT_EQ(dashboard_store_->Threads(), std::set<std::string>{std::string(app::kLaneThreadName)})
        << target;
  }
  auto lock = holder_->Begin();
  lock->Exec("LOCK TABLE lane_hold IN ACCESS EXCLUSIVE MODE");
  auto held = Send("/reports/debts");
  ASSERT_TRUE(Eventually([&] { return Waiting() == 1; }));
  for (const char* target : {"/dashboard/kpis", "/dashboard/charts"}) {
    const testhttp::Reply refused = Send(target).get();
    EXPECT_EQ(refused.status, 503) << target << " " << refused.body;
    EXPECT_TRUE(dashboard_store_->Threads().empty()) << target;
  }
  lock->Rollback();
  EXPECT_EQ(held.get().status, 200);
}

// Clients that go away in the middle of streamed answers, some while their
// reads wait for a place: each is a closed connection to the server, never a
// failed request: no 500, no panic, no failed connection logged, and the
// places all come back.
TEST_F(ReportLaneTest, AClientGoneMidStreamIsAClosedConnection) {
  auto sink = std::make_shared<logger::MemorySink>();
  const auto before = logger::Default();
  logger::SetDefault(std::make_shared<logger::Logger>(logger::Level::Info, sink));
  Start(2, 20s, 1, 2s);
  std::vector<std::thread> clients;
  for (int i = 0; i < 6; ++i) {
    clients.emplace_back([this, i] {
      const int fd = SendWithoutReading("/reports/flows?n=200000");
      // Some read a little first; every one then resets its connection.
      const timeval wait{2, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      char buf[16 << 10];
      for (int k = 0; k < i; ++k) {
        if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
      }
      const linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      ::close(fd);
    });
  }
  for (auto& t : clients) t.join();
  // Every place comes back: a whole answer is read afterwards.
  const testhttp::Reply after = Send("/reports/flows?n=500").get();
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body.size(), 500u * 1000u);
  EXPECT_TRUE(Eventually([&] { return lane_->pool()->Stats().in_use_conns == 0; }));
  logger::SetDefault(before);
  for (const std::string& line : sink->Lines()) {
    EXPECT_EQ(line.find("panic_recovered"), std::string::npos) << line;
    EXPECT_EQ(line.find("connection_failed"), std::string::npos) << line;
    EXPECT_EQ(line.find("\"status\":500"), std::string::npos) << line;
    EXPECT_EQ(line.find("\"level\":\"ERROR\""), std::string::npos) << line;
  }
}

// The cost of a read by its route and the period it asks for.
TEST(ReportCost, ByRouteAndPeriod) {
  using app::ReportCost;
  struct Case {
    const char* route;
    const char* query;
    ReportCost want;
  };
  const Case cases[] = {
      {"/api/v1/reports/cashflow-statement", "year=2025", ReportCost::kLong},
      {"/api/v1/reports/profit-loss", "", ReportCost::kLong},
      {"/api/v1/reports/balance-sheet", "", ReportCost::kLong},
      {"/api/v1/reports/receivables", "", ReportCost::kShort},
      {"/api/v1/reports/debts", "", ReportCost::kShort},
      {"/api/v1/reports/receivables-aging", "", ReportCost::kShort},
      {"/api/v1/reports/stock-valuation", "", ReportCost::kShort},
      {"/api/v1/dashboard/kpis", "", ReportCost::kShort},
      {"/api/v1/accounting/ledger", "", ReportCost::kLong},
      {"/api/v1/accounting/ledger", "date_from=2025-01-01&date_to=2025-12-31", ReportCost::kLong},
      {"/api/v1/accounting/ledger", "date_from=2025-03-01&date_to=2025-03-31", ReportCost::kShort},
      {"/api/v1/accounting/ledger", "date_from=2025-03-01", ReportCost::kLong},
      {"/api/v1/accounting/ledger", "date_from=2025-03-31&date_to=2025-03-01", ReportCost::kLong},
      {"/api/v1/accounting/ledger", "date_from=2025-02-30&date_to=2025-03-01", ReportCost::kLong},
      {"/api/v1/reports/trial-balance", "date_from=2025-03-01&date_to=2025-03-10",
       ReportCost::kShort},
      {"/api/v1/reports/cashflow", "", ReportCost::kLong},
      {"/api/v1/reports/sales-by-product", "date_from=2025-03-01&date_to=2025-03-31",
       ReportCost::kShort},
      {"/api/v1/reports/sales", "year=2025&month=3", ReportCost::kShort},
      {"/api/v1/reports/sales", "year=2025", ReportCost::kLong},
      {"/api/v1/reports/sales", "year=2025&month=13", ReportCost::kLong},
      {"/api/v1/reports/fakturisasi", "year=2025", ReportCost::kLong},
      {"/api/v1/reports/something-new", "", ReportCost::kLong},
  };
  for (const Case& c : cases) {
    httpserver::Request req;
    req.route_pattern = c.route;
    req.raw_query = c.query;
    EXPECT_EQ(app::ReportCostOf(req), c.want) << c.route << "?" << c.query;
  }
}

// A whole-book answer: the handler, its reads and every byte of its body are
// made on the lane's threads, not on the loop that took the request.
TEST_F(ReportLaneTest, AStreamedAnswerIsMadeAndSentOnTheLanesThreads) {
  Start(1, 20s);
  const testhttp::Reply r = Send("/reports/balance-sheet?n=8").get();
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
  EXPECT_EQ(r.body, std::string(8 * (256 << 10), 'x'));
  EXPECT_EQ(handler_thread_, app::kLaneThreadName);
  EXPECT_EQ(producer_thread_, app::kLaneThreadName);
}

// A client that stops reading a 1 GiB answer: the lane's sending waits for
// it, so what the producer handed over stays within the socket's buffers and
// the sender's one chunk, and once the client is given up the producer stops.
TEST_F(ReportLaneTest, AClientThatDoesNotReadHoldsTheAnswerAtTheBuffersBound) {
  Start(1, 20s, 1, 500ms);
  const int fd = SendWithoutReading("/reports/balance-sheet?n=4096");
  produced_.get_future().get();
  ::close(fd);
  EXPECT_LT(taken_.load(), int64_t{16} << 20);
  EXPECT_EQ(producer_thread_, app::kLaneThreadName);
}

}  // namespace report_lane_test
