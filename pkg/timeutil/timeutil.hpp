#pragma once
// Business dates: "today", month buckets and document dates are reckoned in the
// configured zone, never in the database session's zone.
#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace timeutil {

using TimePoint = std::chrono::system_clock::time_point;

// The years a request's date may name (four digits, none before year 1).
inline constexpr int kMinYear = 1;
inline constexpr int kMaxYear = 9999;
// The instants a TimePoint holds without wrapping (its nanoseconds span about
// 1677-09-21 to 2262-04-11), in whole years: a request's timestamp outside them
// would be stored or answered as another instant.
inline constexpr date::year kFirstInstantYear{1678};
inline constexpr date::year kLastInstantYear{2261};

// The zone of that name, or UTC when the zone database lacks it.
const date::time_zone* LocateOrUTC(std::string_view name);
// The fixed zone some subsystems use regardless of the configured one.
const date::time_zone* JakartaZone();
inline constexpr std::chrono::minutes kPlusSevenOffset{7 * 60};

class BusinessClock {
 public:
  // nullptr means UTC.
  explicit BusinessClock(const date::time_zone* zone);
  // A clock at a constant offset from UTC, without zone rules.
  static BusinessClock FixedOffset(std::chrono::minutes offset);

  // The zone, or nullptr for a fixed-offset clock (UTC included).
  const date::time_zone* Zone() const { return zone_; }

  TimePoint Now() const;
  date::year_month_day Today() const;
  date::year_month_day LocalDate(TimePoint tp) const;
  // The instant of local midnight that starts the day (the first valid instant
  // when a transition skips midnight).
  TimePoint StartOfDay(date::year_month_day day) const;
  // Seconds precision, "Z" for a zero offset, otherwise "+HH:MM"/"-HH:MM".
  std::string FormatRFC3339(TimePoint tp) const;

  // For tests: replace the time source; an empty function restores the system clock.
  void SetClock(std::function<TimePoint()> now);

  static date::year_month_day MonthStart(date::year_month_day day);
  static std::string FormatDate(date::year_month_day day);
  // Strict YYYY-MM-DD naming a real calendar date of the years kMinYear to
  // kMaxYear: the one reader of every date a request carries.
  static std::optional<date::year_month_day> ParseDate(std::string_view text);

 private:
  BusinessClock(const date::time_zone* zone, std::chrono::seconds offset);
  std::chrono::seconds OffsetAt(TimePoint tp) const;

  const date::time_zone* zone_;
  std::chrono::seconds fixed_offset_;
  std::function<TimePoint()> now_;
};

// Clock in "Asia/Jakarta" (UTC when the zone database lacks it).
BusinessClock JakartaClock();
// Clock at the fixed offset of seven hours ahead of UTC.
BusinessClock PlusSevenClock();

}  // namespace timeutil
