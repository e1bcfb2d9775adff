#pragma once
// The business clock of the dashboard tests: 10:00 in Jakarta on the day.
#include <chrono>
#include <string>

#include "pkg/timeutil/timeutil.hpp"

namespace reports::testing {

inline timeutil::BusinessClock JakartaAt(const std::string& day) {
  timeutil::BusinessClock c = timeutil::JakartaClock();
  const timeutil::TimePoint t =
      date::sys_days{*timeutil::BusinessClock::ParseDate(day)} + std::chrono::hours{3};
  c.SetClock([t] { return t; });
  return c;
}

}  // namespace reports::testing
