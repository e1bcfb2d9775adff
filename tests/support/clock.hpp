#pragma once
// Instants for fixtures that set the business clock.
#include <date/date.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "pkg/timeutil/timeutil.hpp"

namespace testdb {

// The UTC instant of a calendar day and time.
inline timeutil::TimePoint At(int y, unsigned m, unsigned d, int hour, int minute = 0) {
  return date::sys_days{date::year{y} / m / d} + std::chrono::hours(hour) +
         std::chrono::minutes(minute);
}

}  // namespace testdb

namespace testdb {

// The minute of the wall clock, as rate limiters count their windows.
inline int64_t ClockMinute() {
  return std::chrono::duration_cast<std::chrono::minutes>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Returns once `room` is left of the wall clock's minute, so a few calls that
// must share one limiter window do (a slow run could start them at :59).
inline void WaitForRoomInMinute(std::chrono::seconds room) {
  const auto now = std::chrono::system_clock::now();
  const auto next = std::chrono::floor<std::chrono::minutes>(now) + std::chrono::minutes(1);
  if (next - now < room) std::this_thread::sleep_until(next);
}

}  // namespace testdb
