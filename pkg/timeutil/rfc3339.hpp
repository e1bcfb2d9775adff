#pragma once
#include <optional>
#include <string_view>

#include "pkg/timeutil/timeutil.hpp"

namespace timeutil {

// How a request's timestamp reads.
enum class TimeRead {
  kValid,
  // Not RFC 3339 with its offset ("2026-03-10T08:00:00Z", "...T15:00:00.5+07:00"),
  // or naming no real day, time or offset (month 13, 29 February of a common
  // year, hour 24, offset +25:00); a bare date included.
  kMalformed,
  // Written as a timestamp, but of a year outside kMinYear to kMaxYear (0000,
  // 10000) or an instant (in UTC) outside the years kFirstInstantYear to
  // kLastInstantYear that a TimePoint holds.
  kOutOfRange,
};

struct RequestTime {
  TimeRead read = TimeRead::kMalformed;
  TimePoint at{};  // set when valid
  explicit operator bool() const { return read == TimeRead::kValid; }
};

// The shared refusal of a date the database cannot hold, for a timestamp
// out of range where a route has no refusal text of its own.
inline constexpr std::string_view kInvalidDate = "One of the submitted dates is not a valid date.";

// The one reader of every RFC 3339 timestamp a request carries.
RequestTime ReadRFC3339(std::string_view text);

// The instant of a valid timestamp; none for anything else.
std::optional<TimePoint> ParseRFC3339(std::string_view text);

}  // namespace timeutil
