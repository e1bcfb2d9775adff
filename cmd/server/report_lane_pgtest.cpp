// The heavy reads' lane: a bounded number of reads at once, the others queued
// in order until their deadline and then refused with 503 and Retry-After;
// the lane's sessions carry their own settings.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/server/report_lane.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/server.hpp"
#include "pkg/httpserver/stream.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

// Named: the tests of this folder compile in unity batches beside each other.
namespace report_lane_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using httpserver::Request;
using httpserver::Response;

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
  // `at_once` places; requests give up waiting after `request_timeout`.
  void Start(int at_once, std::chrono::milliseconds request_timeout) {
    app::ReportLaneSettings s;
    s.at_once = at_once;
    lane_ = std::make_shared<app::ReportLane>(primary_, s, "", nullptr);
    auto router = std::make_shared<httpserver::Router>();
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
    httpserver::ServerOptions o;
    o.port = 0;
    o.io_threads = 2;
    o.request_timeout = request_timeout;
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

  static std::unique_ptr<std::string> url_;
  std::shared_ptr<database::Pool> primary_;
  std::unique_ptr<database::Pool> holder_;
  std::shared_ptr<app::ReportLane> lane_;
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

}  // namespace report_lane_test
