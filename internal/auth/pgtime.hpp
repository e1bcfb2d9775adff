#pragma once
// timestamptz values read by position (statements whose columns are not read
// by name) and as bound parameters. Internal to this package.
#include <optional>
#include <string>
#include <string_view>

#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Result;
}

namespace auth {

timeutil::TimePoint PgTime(const database::Result& r, int row, int col);
std::optional<timeutil::TimePoint> OptionalPgTime(const database::Result& r, int row, int col);
// The instant as a timestamptz literal in UTC with microseconds.
std::string PgTimeParam(timeutil::TimePoint tp);

}  // namespace auth
