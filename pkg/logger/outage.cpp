#include "pkg/logger/outage.hpp"

#include <algorithm>
#include <boost/json/string.hpp>

namespace logger {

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
