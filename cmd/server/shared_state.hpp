#pragma once
// What each server process keeps in memory of state that any process may
// change (the role matrix, the settings document), kept in step with the
// database: every change bumps a row of shared_state_versions and sends a
// notice on the channel "shared_state" in its own transaction. One thread per
// process listens on a connection of its own and, on a notice, every
// `interval` and after each (re)connect, compares the versions with those it
// last loaded and reloads what moved. A lost notice (a dropped connection, a
// process that started meanwhile) is thus caught up within one interval.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/database/config.hpp"

namespace database {
class DBTX;
}
namespace logger {
class Logger;
}

namespace app {

class BackgroundTasks;

inline constexpr std::string_view kSharedStateChannel = "shared_state";

// One piece of process-local state: the name of its version row and how to
// load and publish it (false when the load failed; it is tried again).
struct SharedState {
  std::string name;
  std::function<bool(database::DBTX&)> reload;
};

struct SharedStateWatch {
  database::Config db;
  std::vector<SharedState> states;
  // Between two version checks.
  std::chrono::milliseconds interval{std::chrono::seconds(3)};
  // Before connecting again after the connection failed.
  std::chrono::milliseconds retry{std::chrono::seconds(1)};
  std::shared_ptr<const logger::Logger> log;
};

// The listening connection's application name, by which an operator (or a
// test) finds it in pg_stat_activity: "erp-shared-state/<process id>".
std::string SharedStateApplicationName();

// Runs the watch on a thread of `tasks` until it is asked to stop.
void StartSharedStateWatch(BackgroundTasks& tasks, SharedStateWatch watch);

}  // namespace app
