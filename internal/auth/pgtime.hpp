#pragma once
// timestamptz values as the database sends them (ISO date style) and as bound
// parameters. Internal to this package.
#include <optional>
#include <string>
#include <string_view>

#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Result;
}

namespace auth {

// "2024-05-01 10:20:30.123456+07" (also with "T", minutes or seconds in the
// offset). Throws database::ErrScan on any other text.
timeutil::TimePoint ParsePgTime(std::string_view text);
timeutil::TimePoint PgTime(const database::Result& r, int row, int col);
std::optional<timeutil::TimePoint> OptionalPgTime(const database::Result& r, int row, int col);
// The instant as a timestamptz literal in UTC with microseconds.
std::string PgTimeParam(timeutil::TimePoint tp);

}  // namespace auth
