/*
 * Checks calendar dates, day starts and timestamp text for clocks in a named zone, in UTC and at a
 * fixed offset, mostly through tables of literal inputs and expected text. Utc turns a literal
 * into a TimePoint by way of ParseDate, so a broken ParseDate also fails the tests that build
 * instants with it. Results are turned back into text by FormatDate or FormatRFC3339, which makes
 * a mismatch readable. The zone tests need a zone database that holds the zones they name, as
 * LocateOrUTC otherwise falls back to UTC.
 */
#include "pkg/timeutil/timeutil.hpp"

#include "pkg/timeutil/rfc3339.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace timeutil {
namespace {

using date::literals::operator""_y;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Parses a test instant written as UTC "YYYY-MM-DDTHH:MM:SSZ".
TimePoint Utc(const std::string& text) {
  // Only the digits are read, at fixed positions; the separators and the final "Z" go unchecked,
  // so the literal must already be in UTC.
  const auto day = BusinessClock::ParseDate(text.substr(0, 10));
  EXPECT_TRUE(day.has_value()) << text;
  const int h = std::stoi(text.substr(11, 2));
  const int m = std::stoi(text.substr(14, 2));
  const int s = std::stoi(text.substr(17, 2));
  return date::sys_days{*day} + hours{h} + minutes{m} + seconds{s};
}

// The text must be a date ParseDate accepts, as the optional is dereferenced without a check.
date::year_month_day Ymd(const char* text) { return *BusinessClock::ParseDate(text); }

TEST(BusinessClock, JakartaDayBoundaries) {
  const BusinessClock clock(JakartaZone());
  // Stops here when the zone could not be loaded; the UTC fallback would otherwise show up below
  // as wrong dates.
  ASSERT_NE(clock.Zone(), nullptr);
  ASSERT_EQ(clock.Zone()->name(), "Asia/Jakarta");
  // Jakarta is seven hours ahead, so its midnight is 17:00:00Z: 16:59:59Z is still 23:59:59 of the
  // same date, and one second later the next date begins. The rows repeat this at a year's end and
  // before a leap day.
  const struct {
    const char* instant;
    const char* local_date;
  } cases[] = {
      {"2026-12-13T16:59:59Z", "2026-12-13"},
      {"2026-12-13T17:00:00Z", "2026-12-14"},
      {"2026-12-31T16:59:59Z", "2026-12-31"},
      {"2026-12-31T17:00:00Z", "2027-01-01"},
      {"2028-02-28T17:00:00Z", "2028-02-29"},
      {"2026-06-01T00:00:00Z", "2026-06-01"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(BusinessClock::FormatDate(clock.LocalDate(Utc(tc.instant))), tc.local_date)
        << tc.instant;
  }
}

TEST(BusinessClock, TodayUsesTheZoneAndTheSettableClock) {
  BusinessClock jakarta(JakartaZone());
  BusinessClock utc(nullptr);
  // 17:30Z is 00:30 on the 14th in Jakarta but still the 13th in UTC, so one instant must give two
  // dates.
  const TimePoint instant = Utc("2026-12-13T17:30:00Z");
  // Both lambdas refer to the local instant, which must exist whenever the clocks are read.
  jakarta.SetClock([&] { return instant; });
  utc.SetClock([&] { return instant; });
  EXPECT_EQ(jakarta.Now(), instant);
  EXPECT_EQ(BusinessClock::FormatDate(jakarta.Today()), "2026-12-14");
  EXPECT_EQ(BusinessClock::FormatDate(utc.Today()), "2026-12-13");

  jakarta.SetClock(nullptr);
  EXPECT_GT(jakarta.Now(), instant);
}

TEST(BusinessClock, StartOfDayIsLocalMidnight) {
  EXPECT_EQ(BusinessClock(JakartaZone()).StartOfDay(Ymd("2026-12-14")),
            Utc("2026-12-13T17:00:00Z"));
  EXPECT_EQ(BusinessClock(nullptr).StartOfDay(Ymd("2026-12-14")), Utc("2026-12-14T00:00:00Z"));
  // Midnight at +07:00 falls on the previous UTC day, here even in the previous year.
  EXPECT_EQ(PlusSevenClock().StartOfDay(Ymd("2026-01-01")), Utc("2025-12-31T17:00:00Z"));
  // São Paulo skipped local midnight when daylight time began on 2018-11-04.
  const BusinessClock sao_paulo(LocateOrUTC("America/Sao_Paulo"));
  // Without the real zone there would be no skipped midnight to test.
  ASSERT_EQ(sao_paulo.Zone()->name(), "America/Sao_Paulo");
  // Clocks went from 00:00 at -03:00 straight to 01:00 at -02:00, both 03:00Z. That is the day's
  // first instant, and turning it back must give the 4th, not the 3rd.
  EXPECT_EQ(sao_paulo.StartOfDay(Ymd("2018-11-04")), Utc("2018-11-04T03:00:00Z"));
  EXPECT_EQ(BusinessClock::FormatDate(sao_paulo.LocalDate(Utc("2018-11-04T03:00:00Z"))),
            "2018-11-04");
}

TEST(BusinessClock, MonthStart) {
  const struct {
    const char* day;
    const char* month_start;
  } cases[] = {
      {"2026-12-14", "2026-12-01"},
      {"2026-12-01", "2026-12-01"},
      {"2028-02-29", "2028-02-01"},
      {"2027-01-31", "2027-01-01"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(BusinessClock::FormatDate(BusinessClock::MonthStart(Ymd(tc.day))), tc.month_start);
  }
  // The month of a Jakarta instant just after the UTC month ends.
  const BusinessClock clock(JakartaZone());
  // 18:00Z on 30 November is 01:00 on 1 December in Jakarta. Taking the month before converting to
  // the zone would give November.
  EXPECT_EQ(BusinessClock::MonthStart(clock.LocalDate(Utc("2026-11-30T18:00:00Z"))),
            2026_y / 12 / 1);
}

TEST(BusinessClock, ParseDate) {
  // Each rejected row breaks one rule: a day or month that does not exist, a field of the wrong
  // width, a wrong separator, extra text, or a sign or letter where a digit belongs.
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"2026-12-14", true},  {"2028-02-29", true},   {"0001-01-01", true},
      {"2026-02-30", false}, {"2027-02-29", false},  {"2026-13-01", false},
      {"2026-00-10", false}, {"2026-04-31", false},  {"2026-12-00", false},
      {"2026-1-01", false},  {"2026-01-1", false},   {"26-01-01", false},
      {"2026/01/01", false}, {" 2026-01-01", false}, {"2026-01-01 ", false},
      {"2026-01-01T00:00:00Z", false}, {"+026-01-01", false}, {"2026-0a-01", false},
      {"", false},
      // Only the years the database and the document numbers can hold.
      {"0000-01-01", false}, {"9999-12-31", true}, {"10000-01-01", false},
  };
  for (const auto& tc : cases) {
    const auto parsed = BusinessClock::ParseDate(tc.text);
    EXPECT_EQ(parsed.has_value(), tc.ok) << tc.text;
    if (parsed) {
      // Accepted text must come back unchanged, including the leading zeros of "0001-01-01".
      EXPECT_EQ(BusinessClock::FormatDate(*parsed), tc.text);
    }
  }
}

TEST(BusinessClock, FormatRFC3339) {
  // The extra 750 ms must be cut, not rounded: the expected seconds stay 09.
  const TimePoint instant = Utc("2026-12-13T17:05:09Z") + std::chrono::milliseconds{750};
  EXPECT_EQ(BusinessClock(nullptr).FormatRFC3339(instant), "2026-12-13T17:05:09Z");
  // A real zone with a zero offset must print "Z" just as the nullptr clock does.
  EXPECT_EQ(BusinessClock(LocateOrUTC("UTC")).FormatRFC3339(instant), "2026-12-13T17:05:09Z");
  EXPECT_EQ(BusinessClock(JakartaZone()).FormatRFC3339(instant), "2026-12-14T00:05:09+07:00");
  EXPECT_EQ(PlusSevenClock().FormatRFC3339(instant), "2026-12-14T00:05:09+07:00");
  EXPECT_EQ(BusinessClock(LocateOrUTC("America/New_York")).FormatRFC3339(instant),
            "2026-12-13T12:05:09-05:00");
  EXPECT_EQ(BusinessClock(LocateOrUTC("Asia/Kolkata")).FormatRFC3339(instant),
            "2026-12-13T22:35:09+05:30");
  // -150 minutes is -02:30, so 17:05 becomes 14:35. Rounding the hours down instead of toward zero
  // would print -03.
  EXPECT_EQ(BusinessClock::FixedOffset(minutes{-150}).FormatRFC3339(instant),
            "2026-12-13T14:35:09-02:30");
}

TEST(BusinessClock, FixedOffsetClock) {
  const BusinessClock clock = PlusSevenClock();
  // A null Zone does not imply UTC: this clock has none, yet its day still turns at 17:00Z.
  EXPECT_EQ(clock.Zone(), nullptr);
  EXPECT_EQ(BusinessClock::FormatDate(clock.LocalDate(Utc("2026-12-13T16:59:59Z"))), "2026-12-13");
  EXPECT_EQ(BusinessClock::FormatDate(clock.LocalDate(Utc("2026-12-13T17:00:00Z"))), "2026-12-14");
}

TEST(LocateOrUTC, UnknownNamesGiveUTC) {
  // Names are case-sensitive and are not paths. The fallback is a usable zone named "UTC", never
  // nullptr for these names.
  for (const char* name : {"Nowhere/Atlantis", "", "asia/jakarta", "../zoneinfo/UTC"}) {
    const date::time_zone* zone = LocateOrUTC(name);
    ASSERT_NE(zone, nullptr) << name;
    EXPECT_EQ(zone->name(), "UTC") << name;
  }
  EXPECT_EQ(LocateOrUTC("Asia/Jayapura")->name(), "Asia/Jayapura");
  EXPECT_EQ(JakartaClock().Zone()->name(), "Asia/Jakarta");
}

TEST(RFC3339, RequestTimestampsNameARealInstantOfTheHeldYears) {
  // The range applies to the instant, not to the year as written: 1678-01-01T00:30:00+01:00 is
  // 23:30Z on the last day of 1677, hence out of range.
  const struct {
    const char* text;
    TimeRead read;
    const char* utc;  // the instant, when valid
  } cases[] = {
      {"2026-03-10T08:00:00Z", TimeRead::kValid, "2026-03-10T08:00:00Z"},
      {"2026-03-10t15:00:00.5+07:00", TimeRead::kValid, "2026-03-10T08:00:00Z"},
      {"2028-02-29T23:30:00-01:00", TimeRead::kValid, "2028-03-01T00:30:00Z"},
      {"1678-01-01T00:00:00Z", TimeRead::kValid, "1678-01-01T00:00:00Z"},
      {"2261-12-31T23:59:59Z", TimeRead::kValid, "2261-12-31T23:59:59Z"},
      // Written as timestamps, of years no request may carry or a TimePoint
      // cannot hold: these wrapped into other instants before.
      {"0000-01-01T00:00:00Z", TimeRead::kOutOfRange, nullptr},
      {"10000-01-01T00:00:00Z", TimeRead::kOutOfRange, nullptr},
      {"0001-01-01T00:00:00Z", TimeRead::kOutOfRange, nullptr},
      {"9999-12-31T23:59:59Z", TimeRead::kOutOfRange, nullptr},
      {"1677-12-31T23:59:59Z", TimeRead::kOutOfRange, nullptr},
      {"1678-01-01T00:30:00+01:00", TimeRead::kOutOfRange, nullptr},
      {"2262-01-01T00:00:00Z", TimeRead::kOutOfRange, nullptr},
      // No real day, time or offset.
      {"2026-13-01T00:00:00Z", TimeRead::kMalformed, nullptr},
      {"2026-00-01T00:00:00Z", TimeRead::kMalformed, nullptr},
      {"2026-02-29T00:00:00Z", TimeRead::kMalformed, nullptr},
      {"2026-04-31T00:00:00Z", TimeRead::kMalformed, nullptr},
      {"2026-03-10T24:00:00Z", TimeRead::kMalformed, nullptr},
      {"2026-03-10T08:00:00+25:00", TimeRead::kMalformed, nullptr},
      {"2026-03-10T08:00:00+07:60", TimeRead::kMalformed, nullptr},
      // Not the form.
      {"2026-03-10", TimeRead::kMalformed, nullptr},
      {"2026-03-10 08:00:00Z", TimeRead::kMalformed, nullptr},
      {"2026-03-10T08:00:00", TimeRead::kMalformed, nullptr},
      {"2026-03-10T08:00:00.Z", TimeRead::kMalformed, nullptr},
      {"2026-03-10T08:00:00Zjunk", TimeRead::kMalformed, nullptr},
      {"99999999999999999999999-01-01", TimeRead::kMalformed, nullptr},
      {"", TimeRead::kMalformed, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const RequestTime t = ReadRFC3339(c.text);
    EXPECT_EQ(t.read, c.read);
    // ParseRFC3339 must agree with ReadRFC3339, giving no value for malformed and out-of-range
    // text alike.
    EXPECT_EQ(ParseRFC3339(c.text).has_value(), c.read == TimeRead::kValid);
    if (c.utc != nullptr) {
      EXPECT_EQ(BusinessClock(nullptr).FormatRFC3339(t.at), c.utc);
    }
  }
  // The table compares whole seconds only, so the fraction is checked here: six digits ending in
  // 123 are 123 microseconds.
  EXPECT_EQ(ReadRFC3339("2026-03-10T08:00:00.000123Z").at - Utc("2026-03-10T08:00:00Z"),
            std::chrono::microseconds(123));
}

}  // namespace
}  // namespace timeutil
