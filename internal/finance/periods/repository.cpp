// Accounting periods over PostgreSQL: the month's summary, validation, the
// close with its snapshot, the reopen, and the reads.
#include <boost/describe/class.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <date/date.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "internal/finance/errors.hpp"
#include "internal/finance/periods/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/without_jit.hpp"
#include "pkg/database/scan.hpp"

namespace finance {
namespace {

// A period row as stored; the snapshot as text.
struct PeriodRow {
  // The fields stand in the order of FINANCE_PERIOD_COLUMNS and under the same names, so a column
  // added to one goes into the struct, the description below and the select list together.
  int64_t id = 0;
  int16_t period_year = 0;
  int16_t period_month = 0;
  std::string status;
  // Stays set after a reopen, since kReopenPeriodRow does not clear it; whether the month is
  // closed is told by status, not by this field.
  std::optional<timeutil::TimePoint> locked_at;
  std::optional<int64_t> locked_by;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
  std::optional<std::string> close_snapshot;
  // The three reopen fields in turn survive a later close, which writes only the lock columns, the
  // status and the snapshot.
  std::optional<timeutil::TimePoint> reopened_at;
  std::optional<int64_t> reopened_by;
  std::optional<std::string> reopen_reason;
};
BOOST_DESCRIBE_STRUCT(PeriodRow, (),
                      (id, period_year, period_month, status, locked_at, locked_by, created_at,
                       updated_at, close_snapshot, reopened_at, reopened_by, reopen_reason))

struct LogRow {
  int64_t id = 0;
  int16_t period_year = 0;
  int16_t period_month = 0;
  std::string action;
  int64_t actor_id = 0;
  // Empty, not null, when the log's actor has no user row.
  std::string actor_name;
  std::optional<std::string> reason;
  std::optional<std::string> snapshot;
  timeutil::TimePoint created_at{};
};
BOOST_DESCRIBE_STRUCT(LogRow, (),
                      (id, period_year, period_month, action, actor_id, actor_name, reason,
                       snapshot, created_at))

#define FINANCE_PERIOD_COLUMNS                                                             \
  "id, period_year, period_month, status, locked_at, locked_by, created_at, updated_at, " \
  "close_snapshot::text AS close_snapshot, reopened_at, reopened_by, reopen_reason"

constexpr const char* kListAccountingPeriods =
    "SELECT " FINANCE_PERIOD_COLUMNS " FROM accounting_periods "
    "ORDER BY period_year DESC, period_month DESC";

// At most one row is expected: the pair of year and month is the conflict key of the insert in
// kEnsurePeriodRow.
constexpr const char* kGetAccountingPeriod =
    "SELECT " FINANCE_PERIOD_COLUMNS " FROM accounting_periods "
    "WHERE period_year = $1 AND period_month = $2";

// FOR UPDATE holds the row until the transaction ends, so a close and a reopen of the same month
// run one after the other and each decides on the status the other left.
constexpr const char* kLockAccountingPeriod =
    "SELECT status FROM accounting_periods WHERE period_year = $1 AND period_month = $2 "
    "FOR UPDATE";

// A close of a month that has no row yet starts from the row an operator
// would insert; a parallel close waits on the key and then finds it.
constexpr const char* kEnsurePeriodRow =
    "INSERT INTO accounting_periods (period_year, period_month) VALUES ($1, $2) "
    "ON CONFLICT (period_year, period_month) DO NOTHING";

// The left join keeps a log entry whose user row is gone. The id breaks ties between entries with
// the same created_at, so the order is stable.
constexpr const char* kAccountingPeriodHistory =
    "SELECT l.id, l.period_year, l.period_month, l.action, l.actor_id, "
    "coalesce(u.name, '') AS actor_name, l.reason, l.snapshot::text AS snapshot, l.created_at "
    "FROM accounting_period_logs l LEFT JOIN users u ON u.id = l.actor_id "
    "WHERE l.period_year = $1 AND l.period_month = $2 ORDER BY l.created_at DESC, l.id DESC";

// The cash-flow book may be absent from a schema that predates it.
constexpr const char* kPeriodCashflows =
    "SELECT coalesce(sum(amount) FILTER (WHERE type = 'income'), 0) AS income, "
    "coalesce(sum(amount) FILTER (WHERE type = 'expense'), 0) AS expense, count(*) AS entries "
    "FROM cashflows "
    "WHERE transaction_date >= $1::date AND transaction_date < $2::date";

// Bounds are the instants of midnight UTC, not of the business zone.
constexpr const char* kPeriodSales =
    "SELECT count(*) AS orders, coalesce(sum(total_amount), 0) AS total FROM sales_orders "
    "WHERE status IN ('confirmed', 'picking', 'shipped', 'delivered', 'invoiced', 'paid') "
    "AND created_at >= $1::timestamptz AND created_at < $2::timestamptz";

// The lateral subquery adds up the lines of each entry, giving zeros for an entry without lines,
// so that entry is still counted. An entry is unbalanced when its header differs from its lines or
// its lines differ from each other. Counting per entry matters: lines of 100/90 in one entry and
// 90/100 in another total 190/190, yet unbalanced is 2.
constexpr const char* kPeriodJournals =
    "SELECT count(*) AS journals, coalesce(sum(l.d), 0) AS debit, coalesce(sum(l.c), 0) AS credit, "
    "count(*) FILTER (WHERE e.total_debit <> l.d OR e.total_credit <> l.c OR l.d <> l.c) "
    "AS unbalanced "
    "FROM journal_entries e CROSS JOIN LATERAL (SELECT coalesce(sum(debit), 0) AS d, "
    "coalesce(sum(credit), 0) AS c FROM journal_lines WHERE journal_entry_id = e.id) l "
    "WHERE e.status IN ('posted', 'reversed') "
    "AND e.entry_date >= $1::date AND e.entry_date < $2::date";

// The month's totals of the three queries above.
struct PeriodCashflowTotals {
  decimal::Decimal income;
  decimal::Decimal expense;
  int64_t entries = 0;
};
BOOST_DESCRIBE_STRUCT(PeriodCashflowTotals, (), (income, expense, entries))

struct PeriodSalesTotals {
  int64_t orders = 0;
  decimal::Decimal total;
};
BOOST_DESCRIBE_STRUCT(PeriodSalesTotals, (), (orders, total))

struct PeriodJournalTotals {
  // Debit and credit are the sums over the lines, not over the header totals of the entries.
  int64_t journals = 0;
  decimal::Decimal debit;
  decimal::Decimal credit;
  int64_t unbalanced = 0;
};
BOOST_DESCRIBE_STRUCT(PeriodJournalTotals, (), (journals, debit, credit, unbalanced))

constexpr const char* kPeriodDrafts =
    "SELECT count(*) FROM journal_entries WHERE status = 'draft' "
    "AND entry_date >= $1::date AND entry_date < $2::date";

// The name is read at close time and copied into the snapshot, so renaming the user later does not
// change what the snapshot says.
constexpr const char* kUserName = "SELECT name FROM users WHERE id = $1";

// The snapshot is written only while the row holds none: the row keeps its
// first close's snapshot, each close's log row carries its own.
constexpr const char* kLockPeriodRow =
    "UPDATE accounting_periods SET status = 'locked', locked_at = now(), locked_by = $3, "
    "close_snapshot = coalesce(close_snapshot, $4::jsonb), updated_at = now() "
    "WHERE period_year = $1 AND period_month = $2";

// The lock columns and close_snapshot are left alone, so the reopened row still shows its last
// close and the first snapshot.
constexpr const char* kReopenPeriodRow =
    "UPDATE accounting_periods SET status = 'reopened', reopened_at = now(), reopened_by = $3, "
    "reopen_reason = $4, updated_at = now() WHERE period_year = $1 AND period_month = $2";

// One statement serves both actions: a close passes a null reason and a snapshot, a reopen a
// reason and a null snapshot.
constexpr const char* kInsertPeriodLog =
    "INSERT INTO accounting_period_logs (period_year, period_month, action, actor_id, reason, "
    "snapshot, created_at) VALUES ($1, $2, $3, $4, $5, $6::jsonb, now())";

// Expects a month from 1 to 12, which PeriodService checks; the cast would turn a negative month
// into a large unsigned number.
date::year_month_day First(int16_t year, int16_t month) {
  return date::year{year} / date::month{static_cast<unsigned>(month)} / date::day{1};
}

// Adding a month to a year_month carries into the year: 2024-12 gives 2025-01, and the day is put
// on afterwards.
date::year_month_day NextFirst(int16_t year, int16_t month) {
  const date::year_month next =
      date::year{year} / date::month{static_cast<unsigned>(month)} + date::months{1};
  return next / date::day{1};
}

// A half-open range, so the queries compare with >= from and < to and need no knowledge of the
// month's length.
struct Bounds {
  std::string from, to;  // YYYY-MM-DD, the second exclusive
};

// For 2024 and 12 the bounds are 2024-12-01 and 2025-01-01.
Bounds MonthBounds(int16_t year, int16_t month) {
  return {timeutil::BusinessClock::FormatDate(First(year, month)),
          timeutil::BusinessClock::FormatDate(NextFirst(year, month))};
}

// A null column and a text that is not a JSON object both come out as no snapshot; neither is an
// error.
std::optional<boost::json::value> NullableSnapshot(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return ParseJSONMap(*text);
}

AccountingPeriodLog LogFromRow(const LogRow& r) {
  AccountingPeriodLog out;
  out.id = r.id;
  out.period_year = r.period_year;
  out.period_month = r.period_month;
  out.action = r.action;
  out.actor_id = r.actor_id;
  out.actor_name = r.actor_name;
  out.reason = r.reason;
  // An empty object is kept here, whereas PeriodFromRow drops it.
  out.snapshot = NullableSnapshot(r.snapshot);
  out.created_at = r.created_at;
  return out;
}

// Does not fill the history: AccountingPeriod adds it for a single month, and the list goes
// without.
AccountingPeriod PeriodFromRow(const PeriodRow& r) {
  AccountingPeriod out;
  out.id = r.id;
  out.period_year = r.period_year;
  out.period_month = r.period_month;
  out.status = r.status;
  out.locked_at = r.locked_at;
  out.locked_by = r.locked_by;
  out.reopened_at = r.reopened_at;
  out.reopened_by = r.reopened_by;
  out.reopen_reason = r.reopen_reason;
  out.created_at = r.created_at;
  out.updated_at = r.updated_at;
  // Both dates are computed from year and month and not stored. The end date is the last day of
  // the month, inclusive, unlike Bounds.
  out.start_date = PeriodStartDate(r.period_year, r.period_month);
  out.end_date = PeriodEndDate(r.period_year, r.period_month);
  // ParseJSONMap returns nothing but objects, which is what lets the next check call as_object
  // without testing the kind.
  out.snapshot = NullableSnapshot(r.close_snapshot);
  // The period leaves out an empty snapshot too.
  if (out.snapshot && out.snapshot->as_object().empty()) out.snapshot.reset();
  return out;
}

// The four queries of the month's summary, on the handle given.
PeriodSummary Summary(database::DBTX& db, int16_t year, int16_t month) {
  // The handle is a parameter so that the close can run these reads inside its own transaction,
  // while preview and validation go through ReadWithoutJIT.
  const Bounds b = MonthBounds(year, month);
  PeriodSummary s;
  const auto cf = database::Scan<PeriodCashflowTotals>(db.QueryRow(kPeriodCashflows, b.from, b.to));
  s.cashflow_in = cf.income;
  s.cashflow_out = cf.expense;
  s.cashflow_count = cf.entries;
  s.net_cashflow = s.cashflow_in - s.cashflow_out;
  // The date bounds become instants here, such as 2024-12-01T00:00:00Z, because sales are selected
  // by created_at and not by a date column.
  const auto sales = database::Scan<PeriodSalesTotals>(
      db.QueryRow(kPeriodSales, b.from + "T00:00:00Z", b.to + "T00:00:00Z"));
  s.sales_count = sales.orders;
  s.sales_total = sales.total;
  const auto j = database::Scan<PeriodJournalTotals>(db.QueryRow(kPeriodJournals, b.from, b.to));
  s.journal_count = j.journals;
  s.journal_debit = j.debit;
  s.journal_credit = j.credit;
  // Drafts are counted apart, since kPeriodJournals takes only posted and reversed entries.
  s.unposted_journals = db.QueryRow(kPeriodDrafts, b.from, b.to).Int64(0);
  // Equal totals alone are not enough, because errors in two entries can cancel out. A month
  // without journals counts as balanced: 0 unbalanced and 0 equal to 0.
  s.is_balanced = j.unbalanced == 0 && s.journal_debit == s.journal_credit;
  return s;
}

// A month of journals looks costly enough to the planner to compile, and the
// compiling took longer than the reading (0.3 s of 0.6 s for 40,000 journals).
PeriodSummary SummaryWithoutJIT(database::Pool& pool, int16_t year, int16_t month) {
  return database::ReadWithoutJIT(pool, [&](database::Tx& tx) { return Summary(tx, year, month); });
}

// Flooring to whole seconds keeps the fraction out of %S, which would otherwise print the clock's
// subsecond digits: 12:34:56.789 is written as 12:34:56Z.
std::string UTCSeconds(std::chrono::system_clock::time_point now) {
  return date::format("%Y-%m-%dT%H:%M:%SZ", date::floor<std::chrono::seconds>(now));
}

// Amounts go into the snapshot as JSON strings, since a fractional JSON number would be parsed
// back as a double and could lose digits.
boost::json::string DecimalText(const decimal::Decimal& d) {
  std::string out;
  d.AppendTo(out);
  return boost::json::string(out);
}

}  // namespace

// Parses a JSON object and puts its top-level keys in byte order; nested objects keep the order
// they came in. Empty text, malformed JSON and any other kind of value give nullopt, so a caller
// cannot tell these cases apart.
std::optional<boost::json::value> ParseJSONMap(std::string_view text) {
  if (text.empty()) return std::nullopt;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  std::vector<std::pair<std::string, boost::json::value>> members;
  for (const auto& kv : v.as_object()) members.emplace_back(std::string(kv.key()), kv.value());
  // The text of a jsonb column lists shorter keys first, so closed_at comes before cashflow_in;
  // after the sort cashflow_in leads.
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // A boost::json::object keeps insertion order, so inserting the sorted members is what fixes the
  // order of the output.
  boost::json::object sorted;
  for (auto& [k, val] : members) sorted.emplace(k, std::move(val));
  return boost::json::value(std::move(sorted));
}

std::string PeriodStartDate(int16_t year, int16_t month) {
  return timeutil::BusinessClock::FormatDate(First(year, month));
}

// Steps back one day from the first of the next month, which gets leap years right: for 2024-02 it
// is 2024-03-01 less a day, 2024-02-29. The subtraction needs sys_days, as year_month_day has no
// day arithmetic.
std::string PeriodEndDate(int16_t year, int16_t month) {
  return timeutil::BusinessClock::FormatDate(
      date::year_month_day{date::sys_days(NextFirst(year, month)) - date::days{1}});
}

PeriodRepository::PeriodRepository(std::shared_ptr<database::Pool> pool)
    : pool_(std::move(pool)) {}

std::vector<finance::AccountingPeriod> PeriodRepository::ListAccountingPeriods() {
  std::vector<finance::AccountingPeriod> out;
  for (const PeriodRow& r : database::ScanAll<PeriodRow>(pool_->Query(kListAccountingPeriods))) {
    out.push_back(PeriodFromRow(r));
  }
  return out;
}

// Inside the class the name AccountingPeriod means this method, so the type has to be written
// finance::AccountingPeriod.
finance::AccountingPeriod PeriodRepository::AccountingPeriod(int16_t year, int16_t month) {
  auto row = database::ScanFirst<PeriodRow>(pool_->Query(kGetAccountingPeriod, year, month));
  if (!row) throw errors::New(ErrNotFound);
  finance::AccountingPeriod out = PeriodFromRow(*row);
  // A failed read fails the answer: never a period with an empty history.
  out.history = AccountingPeriodHistory(year, month);
  return out;
}

// A month without log entries gives an empty list and no ErrNotFound; the period row is not looked
// at.
std::vector<AccountingPeriodLog> PeriodRepository::AccountingPeriodHistory(int16_t year,
                                                                          int16_t month) {
  std::vector<AccountingPeriodLog> out;
  for (const LogRow& r :
       database::ScanAll<LogRow>(pool_->Query(kAccountingPeriodHistory, year, month))) {
    out.push_back(LogFromRow(r));
  }
  return out;
}

// Computed from the books at each call, so it works for a month without a period row and does not
// read the snapshot of a closed one.
PeriodSummary PeriodRepository::AccountingPeriodSummary(int16_t year, int16_t month) {
  return SummaryWithoutJIT(*pool_, year, month);
}

// Gives advice only: it takes no row lock, and CloseAccountingPeriod repeats the draft and balance
// checks under its own.
PeriodValidationResult PeriodRepository::ValidateAccountingPeriod(int16_t year, int16_t month) {
  PeriodValidationResult out;
  out.summary = SummaryWithoutJIT(*pool_, year, month);
  std::string status;
  try {
    // A month without a row leaves status empty and may still be closed, since the close inserts
    // the row. Errors other than ErrNotFound are passed on.
    status = AccountingPeriod(year, month).status;
  } catch (const errors::Error& e) {
    if (!errors::Is(e, ErrNotFound)) throw;
  }
  std::vector<std::string> issues;
  // Only locked stands in the way; a reopened month can be closed again.
  if (status == "locked") issues.push_back("Periode ini sudah dalam status terkunci");
  if (out.summary.unposted_journals > 0) {
    issues.push_back("Terdapat " + std::to_string(out.summary.unposted_journals) +
                     " jurnal draft yang belum diposting");
  }
  if (out.summary.journal_count > 0 && !out.summary.is_balanced) {
    issues.push_back("Jurnal tidak seimbang: Total Debit (" + out.summary.journal_debit.String() +
                     ") tidak sama dengan Kredit (" + out.summary.journal_credit.String() + ")");
  }
  // Has to come before the move below, which may leave issues empty and would make the month look
  // closable.
  out.can_close = issues.empty() && status != "locked";
  if (!issues.empty()) out.issues = std::move(issues);
  return out;
}

finance::AccountingPeriod PeriodRepository::CloseAccountingPeriod(int16_t year, int16_t month,
                                                            int64_t user_id) {
  {
    // The ensured row, the lock, the checks, the update and the log entry share this transaction,
    // so a throw at any step leaves neither a locked row nor a log entry behind.
    auto tx = pool_->Begin();
    // Rolled back with the close when it fails, so the month stays without a row.
    tx->Exec(kEnsurePeriodRow, year, month);
    // Waits for a close or reopen in progress on this month and must come before the summary, so
    // that the totals are taken while the row is held.
    auto status = tx->Query(kLockAccountingPeriod, year, month);
    if (status.Rows() == 0) throw errors::New(ErrNotFound);
    // Closing a locked month is no error: nothing is updated or logged, and the period is returned
    // as it stands.
    if (status.String(0, 0) != "locked") {
      // After the lock: journals that passed the period guard are committed and counted.
      tx->Exec("SET LOCAL jit = off");
      // Runs on tx so that it falls under SET LOCAL, which lasts until the transaction ends and
      // does not follow the connection into later work.
      const PeriodSummary s = Summary(*tx, year, month);
      // Checked before the balance so that the error can name the number of drafts, as in "3 draft
      // journals remain".
      if (s.unposted_journals > 0) {
        throw errors::WithText(ErrPeriodHasBlockingIssues,
                               std::string(ErrPeriodHasBlockingIssues.text) + ": " +
                                   std::to_string(s.unposted_journals) +
                                   " draft journals remain");
      }
      if (!s.is_balanced) throw errors::New(ErrPeriodHasBlockingIssues);
      // An id without a user row does not stop the close; the snapshot then carries an empty name.
      auto name = tx->Query(kUserName, user_id);
      boost::json::object snap;
      // Taken from this process's clock, while locked_at is the database's now(), so the two may
      // differ slightly.
      snap["closed_at"] = UTCSeconds(std::chrono::system_clock::now());
      snap["closed_by_user_id"] = user_id;
      snap["closed_by_name"] = name.Rows() > 0 ? name.String(0, 0) : std::string();
      snap["period_year"] = year;
      snap["period_month"] = month;
      snap["cashflow_in"] = DecimalText(s.cashflow_in);
      snap["cashflow_out"] = DecimalText(s.cashflow_out);
      snap["net_cashflow"] = DecimalText(s.net_cashflow);
      snap["cashflow_count"] = s.cashflow_count;
      snap["sales_count"] = s.sales_count;
      snap["sales_total"] = DecimalText(s.sales_total);
      snap["journal_count"] = s.journal_count;
      snap["journal_debit"] = DecimalText(s.journal_debit);
      snap["journal_credit"] = DecimalText(s.journal_credit);
      snap["unposted_journals"] = s.unposted_journals;
      snap["is_balanced"] = s.is_balanced;
      // Serialized once, so the row's first snapshot and the log entry of that close come from the
      // same text.
      const std::string text = boost::json::serialize(snap);
      tx->Exec(kLockPeriodRow, year, month, user_id, text);
      tx->Exec(kInsertPeriodLog, year, month, std::string("close"), user_id,
               std::optional<std::string>(), text);
    }
    tx->Commit();
  }
  // Read through the pool after the commit, so the answer shows the stored row with the new log
  // entry in its history.
  return AccountingPeriod(year, month);
}

finance::AccountingPeriod PeriodRepository::ReopenAccountingPeriod(int16_t year, int16_t month,
                                                             int64_t user_id,
                                                             const std::string& reason) {
  {
    auto tx = pool_->Begin();
    // No row is inserted here, unlike in the close: a month that has none was never closed, and
    // the reopen ends in ErrNotFound.
    auto status = tx->Query(kLockAccountingPeriod, year, month);
    if (status.Rows() == 0) throw errors::New(ErrNotFound);
    // Any other status is left as it is, so repeating a reopen neither overwrites the first reason
    // nor adds a second log entry.
    if (status.String(0, 0) == "locked") {
      tx->Exec(kReopenPeriodRow, year, month, user_id, reason);
      tx->Exec(kInsertPeriodLog, year, month, std::string("reopen"), user_id, reason,
               std::optional<std::string>());
    }
    tx->Commit();
  }
  return AccountingPeriod(year, month);
}

}  // namespace finance
