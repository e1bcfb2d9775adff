#pragma once
#include <optional>
#include <string_view>

#include "pkg/timeutil/timeutil.hpp"

namespace timeutil {

// Strict RFC 3339 with its offset ("2026-03-10T08:00:00Z",
// "...T15:00:00.5+07:00"); none for anything else, a bare date included.
std::optional<TimePoint> ParseRFC3339(std::string_view text);

}  // namespace timeutil
