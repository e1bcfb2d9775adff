/*
 * Reads timestamptz columns by row and column index and formats instants as text parameters. The
 * two readers share one parser and differ on NULL: PgTime throws a scan error, OptionalPgTime
 * returns nullopt.
 */
#include "internal/auth/pgtime.hpp"

#include <charconv>
#include <cstdio>

#include "pkg/database/pgerror.hpp"
#include "pkg/database/result.hpp"
#include "pkg/database/scan.hpp"

namespace auth {
namespace {

[[noreturn]] void Bad(std::string_view text) {
  throw errors::WithText(database::ErrScan, "database: cannot scan value: bad timestamp \"" +
                                                std::string(text) + "\"");
}

}  // namespace

timeutil::TimePoint PgTime(const database::Result& r, int row, int col) {
  if (r.IsNull(row, col)) Bad("NULL");
  return database::scan::ParseTimestamp(r.Text(row, col));
}

std::optional<timeutil::TimePoint> OptionalPgTime(const database::Result& r, int row, int col) {
  if (r.IsNull(row, col)) return std::nullopt;
  return database::scan::ParseTimestamp(r.Text(row, col));
}

std::string PgTimeParam(timeutil::TimePoint tp) {
  using namespace std::chrono;
  auto us = floor<microseconds>(tp);
  // floor rounds towards the past, so the time of day is never negative, even before 1970: one
  // microsecond before the epoch gives day 1969-12-31 and time 23:59:59.999999.
  auto day = floor<date::days>(us);
  date::year_month_day ymd{day};
  date::hh_mm_ss<microseconds> tod{us - day};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d.%06lld+00", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), int(tod.hours().count()),
                        int(tod.minutes().count()), int(tod.seconds().count()),
                        static_cast<long long>(tod.subseconds().count()));
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace auth
