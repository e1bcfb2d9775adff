#include "pkg/seq/seq.hpp"

#include <cstdio>
#include <string>

#include "pkg/errors/errors.hpp"

namespace seq {
namespace {

// One atomic statement: concurrent draws in a bucket never share a value. The
// date travels as text, so the session's time zone plays no part.
constexpr std::string_view kNextSql =
    "INSERT INTO document_number_sequences (prefix, doc_date, counter) "
    "VALUES ($1, $2::date, $3) "
    "ON CONFLICT (prefix, doc_date) DO UPDATE "
    "SET counter = document_number_sequences.counter + EXCLUDED.counter "
    "RETURNING counter";

std::string Prefix(std::string_view key) { return "seq " + std::string(key); }

}  // namespace

int64_t Next(Querier& q, std::string_view key, date::year_month_day bucket) {
  return NextBlock(q, key, bucket, 1);
}

int64_t NextBlock(Querier& q, std::string_view key, date::year_month_day bucket, int64_t count) {
  if (!bucket.ok() || bucket.year() < date::year{timeutil::kMinYear} ||
      bucket.year() > date::year{timeutil::kMaxYear}) {
    throw errors::Wrap(Prefix(key), errors::Text("invalid bucket date"));
  }
  if (count < 1) throw errors::Wrap(Prefix(key), errors::Text("a block holds at least one value"));
  try {
    const int64_t last =
        q.QueryRow(kNextSql, key, timeutil::BusinessClock::FormatDate(bucket), count).Int64(0);
    return last - count + 1;
  } catch (const std::exception& e) {
    throw errors::Wrap(Prefix(key), e);
  }
}

int64_t Next(Querier& q, std::string_view key, timeutil::TimePoint at,
             const timeutil::BusinessClock& clock) {
  return Next(q, key, clock.LocalDate(at));
}

std::string MonthlyNumber(std::string_view prefix, date::year_month_day month, int64_t counter) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "-%04d%02u-%06lld", static_cast<int>(month.year()),
                static_cast<unsigned>(month.month()), static_cast<long long>(counter));
  return std::string(prefix) + buf;
}

date::year_month_day MonthStart(date::year_month_day day) {
  return timeutil::BusinessClock::MonthStart(day);
}

timeutil::TimePoint MonthStart(timeutil::TimePoint at, const timeutil::BusinessClock& clock) {
  return clock.StartOfDay(MonthStart(clock.LocalDate(at)));
}

}  // namespace seq
