#include "cmd/server/shared_state.hpp"

#include <unistd.h>

#include <atomic>
#include <boost/json/string.hpp>
#include <map>
#include <stop_token>

#include "cmd/server/background.hpp"
#include "pkg/database/listener.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/logger/logger.hpp"

namespace app {
namespace {

constexpr std::string_view kSelectVersions = "SELECT name, version FROM shared_state_versions";

class Watch {
 public:
  explicit Watch(SharedStateWatch w) : w_(std::move(w)) {
    if (!w_.log) w_.log = logger::Default();
  }

  void Run(const std::stop_token& stop) {
    std::atomic<bool> stopping{false};
    std::stop_callback on_stop(stop, [&stopping] { stopping.store(true); });
    std::unique_ptr<database::Listener> conn;
    int failures = 0;  // connection failures in a row
    while (!stop.stop_requested()) {
      try {
        if (!conn) {
          conn = std::make_unique<database::Listener>(
              w_.db, SharedStateApplicationName(),
              std::vector<std::string>{std::string(kSharedStateChannel)}, &stopping);
          failures = 0;
          w_.log->Info("shared_state_listening", {{"backend_pid", conn->BackendPID()}});
          // Whatever changed while no one listened.
          Check(*conn);
        }
        conn->Wait(w_.interval, &stopping);
        if (stopping.load()) break;
        // A notice, or the interval passed: the versions say what moved.
        Check(*conn);
      } catch (const std::exception& e) {
        if (!conn || errors::Is(e, database::ErrConnection)) {
          conn.reset();
          // Once per outage at warning level; while the database stays away,
          // tried again every interval.
          ++failures;
          if (failures == 1) {
            w_.log->Warn("shared_state_connection_lost", {{"err", boost::json::string(e.what())}});
          } else {
            w_.log->Debug("shared_state_connection_lost", {{"err", boost::json::string(e.what())}});
          }
          SleepUnlessStopped(failures == 1 ? w_.retry : w_.interval, stop);
        } else {
          // A refused read (say, a database without the versions table):
          // the connection stays, the check runs again after the interval.
          w_.log->Error("shared_state_check_failed", {{"err", boost::json::string(e.what())}});
          SleepUnlessStopped(w_.interval, stop);
        }
      }
    }
  }

 private:
  void Check(database::DBTX& db) {
    std::map<std::string, int64_t, std::less<>> versions;
    for (const auto& row : db.Query(kSelectVersions)) {
      versions[std::string(row.String("name"))] = row.Int64("version");
    }
    for (const SharedState& s : w_.states) {
      const auto it = versions.find(s.name);
      if (it == versions.end()) continue;
      const auto seen = seen_.find(s.name);
      if (seen != seen_.end() && seen->second == it->second) continue;
      // Loaded after the version was read, so at least as new as it.
      if (s.reload && s.reload(db)) {
        seen_[s.name] = it->second;
        w_.log->Debug("shared_state_reloaded",
                      {{"name", boost::json::string(s.name)}, {"version", it->second}});
      }
    }
  }

  SharedStateWatch w_;
  std::map<std::string, int64_t, std::less<>> seen_;
};

}  // namespace

std::string SharedStateApplicationName() {
  return "erp-shared-state/" + std::to_string(::getpid());
}

void StartSharedStateWatch(BackgroundTasks& tasks, SharedStateWatch watch) {
  auto w = std::make_shared<Watch>(std::move(watch));
  tasks.Start([w](std::stop_token stop) { w->Run(stop); });
}

}  // namespace app
