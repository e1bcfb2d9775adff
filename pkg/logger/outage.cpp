#include "pkg/logger/outage.hpp"

#include <algorithm>
#include <cmath>
#include <boost/json/string.hpp>

#include "pkg/metrics/metrics.hpp"

namespace logger {

Outage::Outage(std::string name)
    : name_(std::move(name)),
      failures_(metrics::Default()
                    .Counter("dependency_failures_total",
                             "Failed attempts to reach a dependency (connections, pings, "
                             "broken sessions).",
                             {"dependency"})
                    .CounterWith({name_})) {
  // Down from the first failure to the next success.
  metrics::Default()
      .Gauge("dependency_up", "Whether the dependency answered at its last use (1) or not (0).",
             {"dependency"})
      .SetFunc({name_}, [this] { return Down() ? 0.0 : 1.0; });
}

Outage::~Outage() {
  try {
    metrics::Default().Gauge("dependency_up", "").SetFunc({name_}, [] { return std::nan(""); });
  } catch (...) {
    // Only a failed allocation: the process is ending its use of the series anyway.
  }
}

void Outage::SetLogger(std::shared_ptr<const Logger> log) {
  std::lock_guard lock(mu_);
  log_ = std::move(log);
}

std::shared_ptr<const Logger> Outage::Log() const {
  {
    std::lock_guard lock(mu_);
    if (log_) return log_;
  }
  return Default();
}

void Outage::Lost(std::string_view cause) noexcept {
  failures_.Inc();
  const auto now = std::max<std::chrono::steady_clock::rep>(
      1, std::chrono::steady_clock::now().time_since_epoch().count());
  std::chrono::steady_clock::rep up = 0;
  if (!since_.compare_exchange_strong(up, now)) return;  // already down
  try {
    Log()->Warn(name_ + "_unavailable", {{"err", boost::json::string(cause)}});
  } catch (...) {
    // A log line that cannot be written changes nothing for the outage.
  }
}

void Outage::End() noexcept {
  const auto since = since_.exchange(0);
  if (since == 0) return;  // another caller ended it
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::duration(std::max<decltype(now)>(0, now - since)))
                      .count();
  try {
    Log()->Info(name_ + "_available", {{"outage_ms", static_cast<int64_t>(ms)}});
  } catch (...) {
    // As in Lost.
  }
}

}  // namespace logger
