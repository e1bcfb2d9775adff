#include "cmd/server/report_lane.hpp"

#include <pthread.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/config/config.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/standby.hpp"
#include "pkg/fiber/spawn.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/stream.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace app {
namespace {

// A size PostgreSQL reads as work_mem: digits, then an optional unit.
bool PlainSize(const std::string& v) {
  size_t i = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
  if (i == 0 || i > 9) return false;
  const std::string unit = v.substr(i);
  return unit.empty() || unit == "kB" || unit == "MB" || unit == "GB";
}

// The connection options with the lane's session settings; a name the
// caller gave already keeps its value.
std::vector<std::pair<std::string, std::string>> LaneParams(
    std::vector<std::pair<std::string, std::string>> params, const ReportLaneSettings& s) {
  std::string given;
  bool named = false;
  for (auto it = params.begin(); it != params.end();) {
    if (it->first == "options") {
      given = it->second;
      it = params.erase(it);
      continue;
    }
    named = named || it->first == "application_name";
    ++it;
  }
  params.emplace_back("options", LaneSessionOptions(s, given));
  if (!named) params.emplace_back("application_name", "erp-reports");
  return params;
}

// A period of at most this many days is a short read's.
constexpr int kShortPeriodDays = 31;

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Both bounds given, valid and at most a month apart.
bool ShortPeriod(const httpserver::Request& req) {
  const auto from = timeutil::BusinessClock::ParseDate(req.Query("date_from"));
  const auto to = timeutil::BusinessClock::ParseDate(req.Query("date_to"));
  if (!from || !to) return false;
  const auto days = (date::sys_days(*to) - date::sys_days(*from)).count();
  return days >= 0 && days < kShortPeriodDays;
}

// The month of a summary report: 1 to 12.
bool OneMonth(const httpserver::Request& req) {
  const std::string m = req.Query("month");
  return m.size() <= 2 && !m.empty() && m.find_first_not_of("0123456789") == std::string::npos &&
         std::stoi(m) >= 1 && std::stoi(m) <= 12;
}

}  // namespace

ReportCost ReportCostOf(const httpserver::Request& req) {
  const std::string_view route = req.route_pattern.empty() ? req.path : req.route_pattern;
  // Snapshots and a month's figures: short whatever is asked.
  for (const std::string_view tail :
       {"/reports/receivables", "/reports/debts", "/reports/receivables-aging",
        "/reports/payables-aging", "/reports/stock-valuation", "/reports/stock",
        "/reports/summary", "/reports/analytics", "/dashboard/kpis", "/dashboard/charts"}) {
    if (EndsWith(route, tail)) return ReportCost::kShort;
  }
  // A period's rows: short for a month, long for more or for no bound.
  for (const std::string_view tail :
       {"/accounting/ledger", "/reports/trial-balance", "/reports/cashflow",
        "/reports/sales-by-customer", "/reports/sales-by-product", "/reports/purchases-by-supplier",
        "/reports/purchases-by-product", "/reports/stock-movements", "/reports/stock-card"}) {
    if (EndsWith(route, tail)) return ShortPeriod(req) ? ReportCost::kShort : ReportCost::kLong;
  }
  if (EndsWith(route, "/reports/sales")) {
    return OneMonth(req) ? ReportCost::kShort : ReportCost::kLong;
  }
  // The statements (a year, the whole book), the year's invoicing and any
  // route not named.
  return ReportCost::kLong;
}

// Event loops of the lane, one thread each, handed work in turn.
struct ReportLane::Loops {
  explicit Loops(int n) {
    for (int i = 0; i < n; ++i) loops.push_back(std::make_unique<Loop>());
    for (auto& l : loops) {
      l->thread = std::thread([ioc = &l->ioc] {
        pthread_setname_np(pthread_self(), std::string(kLaneThreadName).c_str());
        for (;;) {
          try {
            ioc->run();
            return;
          } catch (const std::exception& e) {
            // A coroutine catches its own; a loop never ends on a stray throw.
            logger::Default()->Error("report_lane_exception",
                                     {{"err", boost::json::string(e.what())}});
          }
        }
      });
    }
  }
  ~Loops() {
    for (auto& l : loops) l->work.reset();
    for (auto& l : loops) {
      l->ioc.stop();
      // The last holder may be a job of the lane itself.
      if (l->thread.get_id() == std::this_thread::get_id()) {
        l->thread.detach();
      } else if (l->thread.joinable()) {
        l->thread.join();
      }
    }
  }
  Loops(const Loops&) = delete;
  Loops& operator=(const Loops&) = delete;

  boost::asio::io_context& Next() {
    return loops[next.fetch_add(1, std::memory_order_relaxed) % loops.size()]->ioc;
  }

  struct Loop {
    boost::asio::io_context ioc{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
        ioc.get_executor()};
    std::thread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops;
  std::atomic<size_t> next{0};
};

std::string LaneSessionOptions(const ReportLaneSettings& s, const std::string& given) {
  std::string out = "-c max_parallel_workers_per_gather=" + std::to_string(s.parallel_workers) +
                    " -c work_mem=" + s.work_mem + " -c statement_timeout=" +
                    std::to_string(s.statement_timeout.count()) + "s";
  // Those of the connection string come last and so win.
  if (!given.empty()) out += " " + given;
  return out;
}

std::chrono::milliseconds LaneAnswerTimeout(const ReportLaneSettings& s) {
  if (s.statement_timeout.count() <= 0) return std::chrono::milliseconds(0);
  return s.statement_timeout + kLaneAnswerGrace;
}

ReportLaneSettings ReportLaneSettingsOf(const config::Config& cfg) {
  ReportLaneSettings s;
  s.at_once = static_cast<int>(std::clamp<int64_t>(cfg.ReportsAtOnce, 1, 1024));
  s.short_at_once = static_cast<int>(std::clamp<int64_t>(cfg.ReportsShortAtOnce, 1, 1024));
  s.parallel_workers = static_cast<int>(std::clamp<int64_t>(cfg.ReportsParallelWorkers, 0, 64));
  if (PlainSize(cfg.ReportsWorkMem)) s.work_mem = cfg.ReportsWorkMem;
  s.statement_timeout = std::chrono::seconds(cfg.ReportsStatementTimeoutSeconds);
  s.replica_max_lag = std::chrono::seconds(cfg.ReportsReplicaMaxLagSeconds);
  return s;
}

ReportLane::ReportLane(std::shared_ptr<database::Pool> primary, const ReportLaneSettings& s,
                       const std::string& replica, std::shared_ptr<const logger::Logger> log)
    : long_gate_(std::make_shared<fiber::Gate>(std::max(s.at_once, 1))),
      short_gate_(std::make_shared<fiber::Gate>(std::max(s.short_at_once, 1))),
      // A thread per place: a read formats its answer without waiting for
      // another's turn, and a short one never shares a thread with a long.
      long_loops_(std::make_shared<Loops>(std::max(s.at_once, 1))),
      short_loops_(std::make_shared<Loops>(std::max(s.short_at_once, 1))) {
  database::Config lane = primary->config();
  lane.conn_params = LaneParams(std::move(lane.conn_params), s);
  // Room for the few reads one report runs side by side (the dashboard's
  // figures); the places bound how many reports run.
  lane.max_conns = 4 * (std::max(s.at_once, 1) + std::max(s.short_at_once, 1));
  lane.min_conns = 0;
  pool_ = std::make_shared<database::Pool>(std::move(lane));
  pool_->SetAnswerTimeout(LaneAnswerTimeout(s));
  if (replica.empty()) return;
  database::Config standby;
  try {
    standby = database::ParseConfig(replica);
  } catch (const std::exception& e) {
    // The URL may hold a password: only the cause is logged.
    if (log) log->Warn("reports_replica_config", {{"err", boost::json::string(e.what())}});
    return;
  }
  standby.conn_params = LaneParams(std::move(standby.conn_params), s);
  database::StandbyOptions opt;
  opt.max_lag = s.replica_max_lag;
  replica_ = database::StandbyWatch::Start(
      std::move(primary), pool_, standby, opt,
      [log](bool in_use, const database::StandbyStatus& now, std::string_view why) {
        if (!log) return;
        const boost::json::string state(database::StateName(now.state));
        if (in_use) {
          log->Info("reports_replica_in_use",
                    {{"state", state}, {"lag_ms", static_cast<int64_t>(now.lag.count())}});
        } else {
          log->Warn("reports_replica_unavailable",
                    {{"state", state},
                     {"lag_ms", static_cast<int64_t>(now.lag.count())},
                     {"err", boost::json::string(why)}});
        }
      });
}

ReportLane::~ReportLane() = default;

std::shared_ptr<fiber::GatePass> ReportLane::Enter(ReportCost cost) const {
  fiber::Gate& gate = cost == ReportCost::kLong ? *long_gate_ : *short_gate_;
  auto place = std::make_shared<fiber::GatePass>(gate, fiber::Deadline());
  if (!*place) return nullptr;
  return place;
}

void ReportLane::Run(ReportCost cost, const std::function<void()>& job) const {
  boost::asio::io_context& ioc = (cost == ReportCost::kLong ? *long_loops_ : *short_loops_).Next();
  const fiber::Clock::time_point deadline = fiber::Deadline();
  fiber::Offload(
      [&ioc, deadline](std::function<void()> j) {
        boost::asio::post(ioc, [&ioc, deadline, j = std::move(j)]() mutable {
          fiber::Spawn(ioc.get_executor(), std::move(j), deadline);
        });
      },
      job);
}

bool ReportLane::TryRun(ReportCost cost, const std::function<void()>& job) const {
  const std::shared_ptr<fiber::GatePass> place = Enter(cost);
  if (!place) return false;
  Run(cost, job);
  return true;
}

void AnswerLaneBusy(const httpserver::Request& req, httpserver::Response& res) {
  httpresponse::Error(res, 503, req.request_id, httpresponse::kInternalError,
                      httpresponse::kSomethingWentWrong);
  res.headers.Set("Retry-After", std::to_string(kReportRetryAfterSeconds));
}

httpserver::Middleware ReportLane::Middleware() const {
  // The lane outlives none of its requests' producers: they hold it.
  return [self = std::shared_ptr<const ReportLane>(shared_from_this())](
             httpserver::Request& req, httpserver::Response& res,
             const httpserver::Handler& next) {
    const ReportCost cost = ReportCostOf(req);
    std::shared_ptr<fiber::GatePass> place = self->Enter(cost);
    if (!place) {
      AnswerLaneBusy(req, res);
      return;
    }
    self->Run(cost, [&] { next(req, res); });
    // A streamed answer reads as it sends: it keeps the place till its end,
    // and is produced and written on the lane's thread while the loop that
    // took the request waits without its thread.
    if (httpserver::BodyProducer produce = httpserver::TakeBodyStream(req)) {
      httpserver::StreamBody(req, [self, cost, produce = std::move(produce), place](
                                      const httpserver::BodyWriter& write) {
        self->Run(cost, [&] { produce(write); });
      });
    }
  };
}

std::optional<database::StandbyStatus> ReportLane::ReplicaStatus() const {
  if (!replica_) return std::nullopt;
  return replica_->Status();
}

std::string ReportLane::ReplicaState() const {
  if (!replica_) return "";
  return std::string(database::StateName(replica_->Status().state));
}

}  // namespace app
