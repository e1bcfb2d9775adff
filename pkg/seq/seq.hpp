#pragma once
// Document-number counters: one counter per key and bucket date in the table
// document_number_sequences. The owners choose the bucket (a day, the first of
// a month, or kFixedBucket for a counter that never restarts) and format the
// number themselves.
#include <date/date.h>

#include <cstdint>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "pkg/database/database.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace seq {

// Anything that runs one statement: the pool, a transaction, a held connection.
using Querier = database::DBTX;

// The bucket of counters that never restart.
inline constexpr date::year_month_day kFixedBucket{date::year{2000}, date::January, date::day{1}};

// Hands out the next value of the key's counter in the bucket (1 for a new
// bucket). On a transaction the draw keeps the bucket row locked until the
// transaction ends and rolls back with it; on the pool it commits at once.
// Throws errors::Error "seq <key>: <cause>" (the cause stays in the chain).
int64_t Next(Querier& q, std::string_view key, date::year_month_day bucket);
// Hands out `count` (>= 1) consecutive values in one statement, as `count`
// draws in a row would, and returns the first of them.
int64_t NextBlock(Querier& q, std::string_view key, date::year_month_day bucket, int64_t count);
// One block to draw: `count` values of the key's counter in the bucket.
struct Draw {
  std::string_view key;
  date::year_month_day bucket;
  int64_t count = 1;
};
// Several blocks of different counters in one statement, the counters taken
// (and on a transaction locked) in the order given, so that callers that list
// them in one order cannot deadlock. Returns the first value of each block,
// in the order given. The key and bucket pairs must differ.
std::vector<int64_t> NextBlocks(Querier& q, std::span<const Draw> draws);
// NextBlocks in two halves, for a caller that sends the draw with other
// statements: its statement (at least one draw), and the first values read
// from that statement's result. Each throws as NextBlocks would.
database::Statement NextBlocksStatement(std::span<const Draw> draws);
std::vector<int64_t> NextBlocksFrom(std::span<const Draw> draws, const database::Result& rows);
// What a failed draw of these blocks is reported under ("seq so,inv").
std::string DrawName(std::span<const Draw> draws);
// The same with the bucket taken as the calendar date of `at` on the clock's
// zone (pass the business clock for business days).
int64_t Next(Querier& q, std::string_view key, timeutil::TimePoint at,
             const timeutil::BusinessClock& clock);

// "<prefix>-<YYYYMM>-<counter, at least six digits>", the form of the monthly
// document numbers that several subsystems draw from one counter; a wider
// counter prints every digit.
std::string MonthlyNumber(std::string_view prefix, date::year_month_day month, int64_t counter);

// The first day of the day's month.
date::year_month_day MonthStart(date::year_month_day day);
// Local midnight that starts the month of `at` on the clock's zone (UTC for a
// clock without a zone).
timeutil::TimePoint MonthStart(timeutil::TimePoint at, const timeutil::BusinessClock& clock);

}  // namespace seq
