#pragma once
// The lane of the heavy reads: the routes that read a period's or the whole
// book's rows run on a pool of their own, a few at once per process, in
// sessions that cannot take the machine, and on a streaming hot standby when
// one is configured and keeps up.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "pkg/database/standby.hpp"
#include "pkg/fiber/fiber.hpp"
#include "pkg/httpserver/http.hpp"

namespace database {
class Pool;
struct Config;
}  // namespace database
namespace config {
struct Config;
}
namespace logger {
class Logger;
}

namespace app {

// Seconds a refused heavy read is told to wait before it tries again.
inline constexpr int kReportRetryAfterSeconds = 5;

struct ReportLaneSettings {
  int at_once = 2;
  int parallel_workers = 1;
  std::string work_mem = "64MB";
  std::chrono::seconds statement_timeout{120};
  std::chrono::seconds replica_max_lag{30};
};

class ReportLane {
 public:
  // The lane's pool over the primary's settings (`primary`'s connection
  // options with the lane's session settings); with `replica` (a URL), its
  // sessions go to that standby while it answers and keeps up.
  ReportLane(std::shared_ptr<database::Pool> primary, const ReportLaneSettings& settings,
             const std::string& replica, std::shared_ptr<const logger::Logger> log);
  ~ReportLane();
  ReportLane(const ReportLane&) = delete;
  ReportLane& operator=(const ReportLane&) = delete;

  const std::shared_ptr<database::Pool>& pool() const { return pool_; }
  // A place on the lane, waited for in order until the request's deadline;
  // null when the deadline passed first.
  std::shared_ptr<fiber::GatePass> Enter() const;
  // Route middleware: the rest of the chain (and a streamed body) runs
  // holding a place; 503 with Retry-After when none came in time.
  httpserver::Middleware Middleware() const;
  // The standby's state for /ready: "" without one, else "streaming",
  // "lagging", "unavailable" or "starting".
  std::string ReplicaState() const;
  // The standby's state and lag; none without one.
  std::optional<database::StandbyStatus> ReplicaStatus() const;
  // The places of the lane, for the metrics.
  const std::shared_ptr<fiber::Gate>& gate() const { return gate_; }

 private:
  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<fiber::Gate> gate_;
  std::shared_ptr<database::StandbyWatch> replica_;
};

// The settings of the configuration; a work_mem that is not a plain size
// keeps the default.
ReportLaneSettings ReportLaneSettingsOf(const config::Config& cfg);

// The session options of the lane's connections ("-c name=value ..."),
// appended to those the connection string carries already.
std::string LaneSessionOptions(const ReportLaneSettings& s, const std::string& given);

// The 503 of a heavy read refused for want of a place.
void AnswerLaneBusy(const httpserver::Request& req, httpserver::Response& res);

}  // namespace app
