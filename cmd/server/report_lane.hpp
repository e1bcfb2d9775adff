#pragma once
// The lane of the heavy reads: the routes that read a period's or the whole
// book's rows run on a pool of their own, a few at once per process, in
// sessions that cannot take the machine, and on a streaming hot standby when
// one is configured and keeps up. Places are kept apart by cost: the long
// reads (a year, the whole book) and the short ones (a month, a snapshot)
// each have their own, so a short read never waits behind long ones it
// cannot overtake. The reads, their formatting and their streamed answers
// run on the lane's own threads, never on the loops that serve the tills.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// What a heavy read costs, which decides the places it waits for.
enum class ReportCost { kShort, kLong };

// The cost of the heavy read `req` asks for, by its route and, where the cost
// depends on it, the period asked: a year's statements, the ledger, the trial
// balance, the cash-flow export and the period reports over more than a
// month (or no bound) are long; a month's report, the open receivables and
// payables, the agings, the stock snapshot and the dashboard's figures are
// short. A route not named here counts as long.
ReportCost ReportCostOf(const httpserver::Request& req);

struct ReportLaneSettings {
  // Places of the long reads and of the short ones.
  int at_once = 2;
  int short_at_once = 2;
  int parallel_workers = 1;
  std::string work_mem = "64MB";
  std::chrono::seconds statement_timeout{120};
  std::chrono::seconds replica_max_lag{30};
};

class ReportLane : public std::enable_shared_from_this<ReportLane> {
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
  // A place of the given cost, waited for in order until the request's
  // deadline; null when the deadline passed first.
  std::shared_ptr<fiber::GatePass> Enter(ReportCost cost = ReportCost::kShort) const;
  // Route middleware: the rest of the chain runs holding a place of the
  // request's cost, on a thread of the lane, and so does a streamed body's
  // production and sending; 503 with Retry-After when no place came in time.
  httpserver::Middleware Middleware() const;
  // Runs `job` on a thread of the lane kept for reads of `cost` (as a
  // coroutine there, with the caller's deadline) and waits for it; what it
  // throws is rethrown here.
  void Run(ReportCost cost, const std::function<void()>& job) const;
  // Enter and Run together, for reads that are no route of their own (the
  // dashboard's cold figures): false, with the job not run, when no place
  // came before the request's deadline.
  bool TryRun(ReportCost cost, const std::function<void()>& job) const;
  // The standby's state for /ready: "" without one, else "streaming",
  // "lagging", "unavailable" or "starting".
  std::string ReplicaState() const;
  // The standby's state and lag; none without one.
  std::optional<database::StandbyStatus> ReplicaStatus() const;
  // The places of the lane for each cost, for the metrics.
  const std::shared_ptr<fiber::Gate>& long_gate() const { return long_gate_; }
  const std::shared_ptr<fiber::Gate>& short_gate() const { return short_gate_; }

 private:
  struct Loops;
  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<fiber::Gate> long_gate_;
  std::shared_ptr<fiber::Gate> short_gate_;
  std::shared_ptr<Loops> long_loops_;
  std::shared_ptr<Loops> short_loops_;
  std::shared_ptr<database::StandbyWatch> replica_;
};

// The name of the lane's threads ("erp-lane"), apart from the loops'
// ("erp-loop"): per-thread figures tell the two kinds of work apart.
inline constexpr std::string_view kLaneThreadName = "erp-lane";

// The settings of the configuration; a work_mem that is not a plain size
// keeps the default.
ReportLaneSettings ReportLaneSettingsOf(const config::Config& cfg);

// Past its statement timeout, how long a lane's statement may still take to
// be answered (the server's own cancel, a slow network) before its session is
// given up as a stopped server's.
inline constexpr std::chrono::seconds kLaneAnswerGrace{10};
// The bound on the answers of the lane's statements: its statement timeout
// and the grace, none when the statement timeout is off. The main pool's
// shorter bound would cut the long reads the lane is for.
std::chrono::milliseconds LaneAnswerTimeout(const ReportLaneSettings& s);

// The session options of the lane's connections ("-c name=value ..."),
// appended to those the connection string carries already.
std::string LaneSessionOptions(const ReportLaneSettings& s, const std::string& given);

// The 503 of a heavy read refused for want of a place.
void AnswerLaneBusy(const httpserver::Request& req, httpserver::Response& res);

}  // namespace app
