/*
 * Draws document numbers from counter rows in the database, one row per key and bucket date. An
 * upsert adds the block size to the counter and returns the new total, from which the block's
 * first value is worked back. Arguments are checked before any SQL is sent, and the draw phase is
 * entered before the statement runs. The batch form is a statement builder plus a result reader,
 * which a caller can also use separately. Failures of a draw are rethrown under the keys
 * concerned.
 */
#include "pkg/seq/seq.hpp"

#include <cstdio>
#include <string>

#include "pkg/errors/errors.hpp"
#include "pkg/pgarray/pgarray.hpp"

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

// The rows go in as listed (ordinality), which is the order their locks are taken.
constexpr std::string_view kNextBlocksSql =
    "INSERT INTO document_number_sequences (prefix, doc_date, counter) "
    "SELECT d.prefix, d.doc_date, d.counter "
    "FROM unnest($1::text[], $2::date[], $3::bigint[]) WITH ORDINALITY AS d(prefix, doc_date, "
    "counter, n) ORDER BY d.n "
    "ON CONFLICT (prefix, doc_date) DO UPDATE "
    "SET counter = document_number_sequences.counter + EXCLUDED.counter "
    "RETURNING prefix, doc_date::text, counter";

std::string Prefix(std::string_view key) { return "seq " + std::string(key); }

// A block that can be drawn: a bucket within the supported years, one value or more.
void CheckDraw(const Draw& d) {
  // ok() turns away dates that do not exist, such as 30 February, before they are formatted for
  // the database.
  if (!d.bucket.ok() || d.bucket.year() < date::year{timeutil::kMinYear} ||
      d.bucket.year() > date::year{timeutil::kMaxYear}) {
    throw errors::Wrap(Prefix(d.key), errors::Text("invalid bucket date"));
  }
  // A count of 0 would leave the counter alone yet still return a value: at 7 it gives 7 - 0 + 1 =
  // 8, which the next draw hands out again.
  if (d.count < 1) {
    throw errors::Wrap(Prefix(d.key), errors::Text("a block holds at least one value"));
  }
}

}  // namespace

int64_t Next(Querier& q, std::string_view key, date::year_month_day bucket) {
  return NextBlock(q, key, bucket, 1);
}

int64_t NextBlock(Querier& q, std::string_view key, date::year_month_day bucket, int64_t count) {
  // Stays outside the try, because its errors already carry the "seq <key>" prefix and would get
  // it twice.
  CheckDraw({key, bucket, count});
  database::EnterDraw(q);
  try {
    const int64_t last =
        q.QueryRow(kNextSql, key, timeutil::BusinessClock::FormatDate(bucket), count).Int64(0);
    // The returned counter is the last value of the block. With the counter at 7 and a count of 3
    // the row becomes 10 and the block is 8, 9, 10; a new bucket returns 3 and the block starts at
    // 1.
    return last - count + 1;
  } catch (const std::exception& e) {
    throw errors::Wrap(Prefix(key), e);
  }
}

std::string DrawName(std::span<const Draw> draws) {
  std::string keys;
  for (const Draw& d : draws) {
    if (!keys.empty()) keys += ',';
    keys += d.key;
  }
  return Prefix(keys);
}

database::Statement NextBlocksStatement(std::span<const Draw> draws) {
  if (draws.empty()) throw errors::Text("seq: no block to draw");
  // Parallel arrays: the nth entries together describe the nth draw. Each pass must add to all
  // three, since unnest fills a shorter array up with nulls.
  pgarray::Literal prefixes, dates, counts;
  for (const Draw& d : draws) {
    CheckDraw(d);
    prefixes.Add(d.key);
    dates.Add(timeutil::BusinessClock::FormatDate(d.bucket));
    counts.Add(std::to_string(d.count));
  }
  return database::Statement(kNextBlocksSql, prefixes.Text(), dates.Text(), counts.Text())
      .Enters(database::Phase::kDraw);
}

std::vector<int64_t> NextBlocksFrom(std::span<const Draw> draws, const database::Result& rows) {
  // 0 marks a block whose row has not been seen. It cannot be mistaken for a drawn value, as
  // counters hand out values from 1.
  std::vector<int64_t> first(draws.size(), 0);
  std::vector<std::string> days;
  days.reserve(draws.size());
  // Days are matched as text, so FormatDate has to print what doc_date::text returns; otherwise no
  // row matches and the draw fails below.
  for (const Draw& d : draws) days.push_back(timeutil::BusinessClock::FormatDate(d.bucket));
  try {
    for (int r = 0; r < rows.Rows(); ++r) {
      const std::string_view key = rows.Text(r, 0);
      const std::string_view day = rows.Text(r, 1);
      // Rows are matched by key and day and not by position, because RETURNING promises no order.
      for (size_t i = 0; i < draws.size(); ++i) {
        if (draws[i].key == key && days[i] == day) {
          first[i] = rows.Int64(r, 2) - draws[i].count + 1;
        }
      }
    }
  } catch (const std::exception& e) {
    throw errors::Wrap(DrawName(draws), e);
  }
  for (size_t i = 0; i < draws.size(); ++i) {
    if (first[i] == 0) throw errors::Wrap(Prefix(draws[i].key), errors::Text("no value drawn"));
  }
  return first;
}

std::vector<int64_t> NextBlocks(Querier& q, std::span<const Draw> draws) {
  // Has to come first: the statement builder throws when there is nothing to draw.
  if (draws.empty()) return {};
  const database::Statement st = NextBlocksStatement(draws);
  database::Result rows;
  database::EnterDraw(q);
  try {
    rows = q.Run(st.sql, st.params);
  } catch (const std::exception& e) {
    throw errors::Wrap(DrawName(draws), e);
  }
  // Called outside the try, since it names the failed draw in its own errors.
  return NextBlocksFrom(draws, rows);
}

int64_t Next(Querier& q, std::string_view key, timeutil::TimePoint at,
             const timeutil::BusinessClock& clock) {
  return Next(q, key, clock.LocalDate(at));
}

std::string MonthlyNumber(std::string_view prefix, date::year_month_day month, int64_t counter) {
  char buf[48];
  // Prefix "SO", March 2024 and counter 42 give "SO-202403-000042". Six digits is a minimum width,
  // and the buffer has room for the longest 64-bit counter; the prefix is joined outside it, so
  // its length is not limited here.
  std::snprintf(buf, sizeof buf, "-%04d%02u-%06lld", static_cast<int>(month.year()),
                static_cast<unsigned>(month.month()), static_cast<long long>(counter));
  return std::string(prefix) + buf;
}

date::year_month_day MonthStart(date::year_month_day day) {
  // The qualification matters: a plain MonthStart(day) would call this function again without end.
  return timeutil::BusinessClock::MonthStart(day);
}

timeutil::TimePoint MonthStart(timeutil::TimePoint at, const timeutil::BusinessClock& clock) {
  // The local date is taken first, because the month can differ from the UTC one. In a zone at
  // UTC+7, 18:00 UTC on 31 March is already 1 April, so the result is 17:00 UTC on 31 March.
  return clock.StartOfDay(MonthStart(clock.LocalDate(at)));
}

}  // namespace seq
