#include "cmd/server/report_lane.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "pkg/config/config.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/standby.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/stream.hpp"
#include "pkg/logger/logger.hpp"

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

}  // namespace

std::string LaneSessionOptions(const ReportLaneSettings& s, const std::string& given) {
  std::string out = "-c max_parallel_workers_per_gather=" + std::to_string(s.parallel_workers) +
                    " -c work_mem=" + s.work_mem + " -c statement_timeout=" +
                    std::to_string(s.statement_timeout.count()) + "s";
  // Those of the connection string come last and so win.
  if (!given.empty()) out += " " + given;
  return out;
}

ReportLaneSettings ReportLaneSettingsOf(const config::Config& cfg) {
  ReportLaneSettings s;
  s.at_once = static_cast<int>(std::clamp<int64_t>(cfg.ReportsAtOnce, 1, 1024));
  s.parallel_workers = static_cast<int>(std::clamp<int64_t>(cfg.ReportsParallelWorkers, 0, 64));
  if (PlainSize(cfg.ReportsWorkMem)) s.work_mem = cfg.ReportsWorkMem;
  s.statement_timeout = std::chrono::seconds(cfg.ReportsStatementTimeoutSeconds);
  s.replica_max_lag = std::chrono::seconds(cfg.ReportsReplicaMaxLagSeconds);
  return s;
}

ReportLane::ReportLane(std::shared_ptr<database::Pool> primary, const ReportLaneSettings& s,
                       const std::string& replica, std::shared_ptr<const logger::Logger> log)
    : gate_(std::make_shared<fiber::Gate>(s.at_once)) {
  database::Config lane = primary->config();
  lane.conn_params = LaneParams(std::move(lane.conn_params), s);
  // Room for the few reads one report runs side by side (the dashboard's
  // figures); the places bound how many reports run.
  lane.max_conns = 4 * s.at_once;
  lane.min_conns = 0;
  pool_ = std::make_shared<database::Pool>(std::move(lane));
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

std::shared_ptr<fiber::GatePass> ReportLane::Enter() const {
  auto place = std::make_shared<fiber::GatePass>(*gate_, fiber::Deadline());
  if (!*place) return nullptr;
  return place;
}

void AnswerLaneBusy(const httpserver::Request& req, httpserver::Response& res) {
  httpresponse::Error(res, 503, req.request_id, httpresponse::kInternalError,
                      httpresponse::kSomethingWentWrong);
  res.headers.Set("Retry-After", std::to_string(kReportRetryAfterSeconds));
}

httpserver::Middleware ReportLane::Middleware() const {
  return [gate = gate_](httpserver::Request& req, httpserver::Response& res,
                        const httpserver::Handler& next) {
    auto place = std::make_shared<fiber::GatePass>(*gate, fiber::Deadline());
    if (!*place) {
      AnswerLaneBusy(req, res);
      return;
    }
    next(req, res);
    // A streamed answer reads as it sends: it keeps the place till its end.
    if (httpserver::BodyProducer produce = httpserver::TakeBodyStream(req)) {
      httpserver::StreamBody(req, [produce = std::move(produce), place](
                                      const httpserver::BodyWriter& write) { produce(write); });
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
