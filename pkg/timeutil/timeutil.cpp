/*
 * Converts between instants, business dates and their text forms. A BusinessClock works from a
 * time zone or, when that pointer is null, from a fixed offset; OffsetAt makes that choice for
 * LocalDate and FormatRFC3339, and StartOfDay makes it for itself. Reading RFC 3339 is done by
 * hand in ReadRFC3339, which separates malformed text from unusable years, and ParseRFC3339
 * reduces its answer to an optional.
 */
#include "pkg/timeutil/timeutil.hpp"

#include "pkg/timeutil/rfc3339.hpp"

#include <cstdio>
#include <stdexcept>

namespace timeutil {
namespace {

// Tries a second name if the zone database lacks the first; if both are missing, the exception
// reaches the caller.
const date::time_zone* UTCZone() {
  try {
    return date::locate_zone("UTC");
  } catch (const std::exception&) {
    return date::locate_zone("Etc/UTC");
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Expects digits only, which ParseDate checks first.
int Digits(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

// An unknown name raises no error: a misspelt zone quietly gives UTC days.
const date::time_zone* LocateOrUTC(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return UTCZone();
  }
}

const date::time_zone* JakartaZone() { return LocateOrUTC("Asia/Jakarta"); }

// With a null zone this clock runs at offset zero, which is UTC.
BusinessClock::BusinessClock(const date::time_zone* zone)
    : BusinessClock(zone, std::chrono::seconds{0}) {}

BusinessClock::BusinessClock(const date::time_zone* zone, std::chrono::seconds offset)
    : zone_(zone), fixed_offset_(offset) {}

BusinessClock BusinessClock::FixedOffset(std::chrono::minutes offset) {
  return BusinessClock(nullptr, offset);
}

TimePoint BusinessClock::Now() const {
  // An injected function drives Today as well; setting an empty one brings back the system clock.
  return now_ ? now_() : std::chrono::system_clock::now();
}

void BusinessClock::SetClock(std::function<TimePoint()> now) { now_ = std::move(now); }

std::chrono::seconds BusinessClock::OffsetAt(TimePoint tp) const {
  if (zone_ == nullptr) return fixed_offset_;
  // A zone's offset can change over the year, so it is looked up for this very instant. floor
  // rounds down before 1970 too, where a cast would round up.
  return zone_->get_info(date::floor<std::chrono::seconds>(tp)).offset;
}

date::year_month_day BusinessClock::LocalDate(TimePoint tp) const {
  // The sum reads as local time but is no real instant. At +07:00, 17:01 UTC on 14 March becomes
  // 00:01 on the 15th.
  const auto local = date::floor<std::chrono::seconds>(tp) + OffsetAt(tp);
  return date::year_month_day{date::floor<date::days>(local)};
}

date::year_month_day BusinessClock::Today() const { return LocalDate(Now()); }

TimePoint BusinessClock::StartOfDay(date::year_month_day day) const {
  // Midnight of 1 June at +07:00 is 17:00 UTC on 31 May.
  if (zone_ == nullptr) return date::sys_days{day} - fixed_offset_;
  // Where a clock change repeats midnight the first one is taken, and where it skips midnight, the
  // moment of the change; neither throws.
  return zone_->to_sys(date::local_days{day}, date::choose::earliest);
}

std::string BusinessClock::FormatRFC3339(TimePoint tp) const {
  using namespace std::chrono;
  const auto secs = date::floor<seconds>(tp);
  const seconds offset = OffsetAt(tp);
  const auto local = secs + offset;
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<seconds> tod{local - day};

  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), int(tod.hours().count()),
                        int(tod.minutes().count()), int(tod.seconds().count()));
  std::string out(buf, static_cast<size_t>(n));
  if (offset == seconds{0}) {
    out += 'Z';
    return out;
  }
  // RFC 3339 carries whole minutes; historical second offsets are truncated.
  const auto total_minutes = duration_cast<minutes>(offset).count();
  // Hours and minutes are split from the magnitude, so -210 minutes prints as -03:30 without a
  // second minus sign.
  const long abs_minutes = total_minutes < 0 ? -total_minutes : total_minutes;
  n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < seconds{0} ? '-' : '+',
                    abs_minutes / 60, abs_minutes % 60);
  out.append(buf, static_cast<size_t>(n));
  return out;
}

date::year_month_day BusinessClock::MonthStart(date::year_month_day day) {
  return day.year() / day.month() / date::day{1};
}

// Does not check the date: 2024-02-30 is printed as given.
std::string BusinessClock::FormatDate(date::year_month_day day) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(day.year()),
                              unsigned(day.month()), unsigned(day.day()));
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<date::year_month_day> BusinessClock::ParseDate(std::string_view text) {
  // The exact length keeps every index and substr below in range, and refuses "2024-3-1".
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!IsDigit(text[i])) return std::nullopt;
  }
  const date::year_month_day ymd{date::year{Digits(text.substr(0, 4))},
                                 date::month{static_cast<unsigned>(Digits(text.substr(5, 2)))},
                                 date::day{static_cast<unsigned>(Digits(text.substr(8, 2)))}};
  // Year 0 is no calendar year the database or a document number can hold.
  if (!ymd.ok() || ymd.year() < date::year{kMinYear}) return std::nullopt;
  return ymd;
}

BusinessClock JakartaClock() { return BusinessClock(JakartaZone()); }

// Needs no zone lookup, so unlike JakartaClock it cannot fall back to UTC.
BusinessClock PlusSevenClock() { return BusinessClock::FixedOffset(kPlusSevenOffset); }

// The result starts as malformed, so each plain return of out is a refusal.
RequestTime ReadRFC3339(std::string_view s) {
  // date::parse trips a false uninitialised-value warning; the form is fixed.
  auto digits = [&](size_t at, size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (!IsDigit(s[i])) return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  RequestTime out;
  // The year: four digits, or more (out of range once the rest reads).
  size_t b = 0;
  while (b < s.size() && IsDigit(s[b])) ++b;
  if (b < 4) return out;
  const bool long_year = b > 4;
  // y stays 0 for a longer year, whose digits might overflow an int.
  int y = 0, mo, d, h, mi, sec;
  if (!long_year) digits(0, 4, y);
  // From here on, positions count from the end of the year.
  if (s.size() < b + 16 || s[b] != '-' || !digits(b + 1, 2, mo) || s[b + 3] != '-' ||
      !digits(b + 4, 2, d) || (s[b + 6] != 'T' && s[b + 6] != 't') || !digits(b + 7, 2, h) ||
      s[b + 9] != ':' || !digits(b + 10, 2, mi) || s[b + 12] != ':' || !digits(b + 13, 2, sec)) {
    return out;
  }
  // "-MM-DDTHH:MM:SS" takes 15 characters after the year. In "2026-03-10T08:00:00Z", b is 4 and i
  // becomes 19, the Z.
  size_t i = b + 15;
  std::chrono::microseconds frac{0};
  if (i < s.size() && s[i] == '.') {
    // ".5" adds 5 * 100000 microseconds. After six digits the scale is 0, so further digits are
    // accepted but add nothing.
    int64_t scale = 100000;
    const size_t start = ++i;
    while (i < s.size() && IsDigit(s[i])) {
      frac += std::chrono::microseconds((s[i] - '0') * scale);
      scale /= 10;
      ++i;
    }
    if (i == start) return out;
  }
  std::chrono::minutes offset{0};
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(i + 4, 2, om) ||
        oh > 23 || om > 59) {
      return out;
    }
    // The sign covers hours and minutes together: "-03:30" is -210.
    offset = std::chrono::minutes((s[i] == '-' ? -1 : 1) * (oh * 60 + om));
    i += 6;
  } else {
    return out;
  }
  // Second 60 is allowed for leap seconds and rolls over in the sum below: 23:59:60 becomes
  // midnight of the next day.
  if (i != s.size() || h > 23 || mi > 59 || sec > 60 || mo < 1 || mo > 12 || d < 1) return out;
  // Must precede the calendar check, because a long year was never read into y.
  if (long_year || y < kMinYear || y > kMaxYear) {
    out.read = TimeRead::kOutOfRange;
    return out;
  }
  const date::year_month_day day{date::year{y} / mo / d};
  if (!day.ok()) return out;
  // Reckoned in seconds first: only an instant a TimePoint holds is made one.
  const auto utc = date::sys_days{day} + std::chrono::hours(h) + std::chrono::minutes(mi) +
                   std::chrono::seconds(sec) - offset;
  // The offset can move the year: 2024-01-01T03:00:00+07:00 is still 2023 in UTC.
  const date::year utc_year = date::year_month_day{date::floor<date::days>(utc)}.year();
  if (utc_year < kFirstInstantYear || utc_year > kLastInstantYear) {
    out.read = TimeRead::kOutOfRange;
    return out;
  }
  out.read = TimeRead::kValid;
  // The fraction is below one second, so it cannot carry the instant past the year just checked.
  out.at = TimePoint(utc) + frac;
  return out;
}

// Both kinds of refusal become nullopt; a caller that must tell them apart needs ReadRFC3339.
std::optional<TimePoint> ParseRFC3339(std::string_view text) {
  RequestTime t = ReadRFC3339(text);
  if (!t) return std::nullopt;
  return t.at;
}

}  // namespace timeutil
