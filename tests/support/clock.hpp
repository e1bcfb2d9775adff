#pragma once
// Instants for fixtures that set the business clock.
#include <date/date.h>

#include <chrono>

#include "pkg/timeutil/timeutil.hpp"

namespace testdb {

// The UTC instant of a calendar day and time.
inline timeutil::TimePoint At(int y, unsigned m, unsigned d, int hour, int minute = 0) {
  return date::sys_days{date::year{y} / m / d} + std::chrono::hours(hour) +
         std::chrono::minutes(minute);
}

}  // namespace testdb
