#include "internal/auth/pgtime.hpp"

#include <charconv>
#include <cstdio>

#include "pkg/database/pgerror.hpp"
#include "pkg/database/result.hpp"

namespace auth {
namespace {

[[noreturn]] void Bad(std::string_view text) {
  throw errors::WithText(database::ErrScan, "database: cannot scan value: bad timestamp \"" +
                                                std::string(text) + "\"");
}

bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

timeutil::TimePoint ParsePgTime(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, se;
  if (!Digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != ' ' && s[10] != 'T') || !Digits(s, 11, 2, h) ||
      s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se)) {
    Bad(s);
  }
  size_t pos = 19;
  int64_t micros = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digits < 6) {
        micros = micros * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (digits == 0) Bad(s);
    for (; digits < 6; ++digits) micros *= 10;
  }
  int offset_seconds = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    int oh = 0, om = 0, os = 0;
    if (!Digits(s, pos + 1, 2, oh)) Bad(s);
    pos += 3;
    if (pos < s.size() && s[pos] == ':') {
      if (!Digits(s, pos + 1, 2, om)) Bad(s);
      pos += 3;
      if (pos < s.size() && s[pos] == ':') {
        if (!Digits(s, pos + 1, 2, os)) Bad(s);
        pos += 3;
      }
    }
    offset_seconds = sign * (oh * 3600 + om * 60 + os);
  } else {
    Bad(s);
  }
  if (pos != s.size()) Bad(s);
  date::year_month_day ymd{date::year(y), date::month(static_cast<unsigned>(mo)),
                           date::day(static_cast<unsigned>(d))};
  if (!ymd.ok()) Bad(s);
  auto tp = date::sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) + microseconds(micros) -
            seconds(offset_seconds);
  return time_point_cast<timeutil::TimePoint::duration>(tp);
}

timeutil::TimePoint PgTime(const database::Result& r, int row, int col) {
  if (r.IsNull(row, col)) Bad("NULL");
  return ParsePgTime(r.Text(row, col));
}

std::optional<timeutil::TimePoint> OptionalPgTime(const database::Result& r, int row, int col) {
  if (r.IsNull(row, col)) return std::nullopt;
  return ParsePgTime(r.Text(row, col));
}

std::string PgTimeParam(timeutil::TimePoint tp) {
  using namespace std::chrono;
  auto us = floor<microseconds>(tp);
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
