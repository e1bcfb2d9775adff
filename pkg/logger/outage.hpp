#pragma once
// One dependency's outages as the log tells them: one warning when the first
// failure shows ("<name>_unavailable" with its cause) and one line when the
// first success follows ("<name>_available" with the outage's length in
// milliseconds), whatever the number of requests that failed in between.
// The metrics show the same: dependency_up and dependency_failures_total
// under the dependency's name.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "pkg/logger/logger.hpp"

namespace metrics {
class Counter;
}

namespace logger {

class Outage {
 public:
  explicit Outage(std::string name);
  ~Outage();
  Outage(const Outage&) = delete;
  Outage& operator=(const Outage&) = delete;

  // A failure to reach the dependency; logged only when it begins an outage.
  void Lost(std::string_view cause) noexcept;
  // The dependency answered; ends an outage, if one runs. One atomic load otherwise.
  void Back() noexcept {
    if (since_.load(std::memory_order_relaxed) != 0) End();
  }
  bool Down() const noexcept { return since_.load(std::memory_order_relaxed) != 0; }
  // Where the lines go; the process default when none is set.
  void SetLogger(std::shared_ptr<const Logger> log);

 private:
  void End() noexcept;
  std::shared_ptr<const Logger> Log() const;

  const std::string name_;
  metrics::Counter& failures_;
  // Steady-clock ticks at the outage's start (at least 1); 0 while up.
  std::atomic<std::chrono::steady_clock::rep> since_{0};
  mutable std::mutex mu_;
  std::shared_ptr<const Logger> log_;
};

}  // namespace logger
