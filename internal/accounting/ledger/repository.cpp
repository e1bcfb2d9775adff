// The statements of the general ledger and the trial balance.
#include "internal/accounting/ledger/store.hpp"
#include "internal/accounting/repository_support.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace accounting {
namespace {

// The ledger's conditions but its date range; $1..$7 as LedgerParams gives
// them. Without a status, posted and reversed journals count. Optional
// filters: planned for the values of each call, so the absent ones fold away.
#define ACCT_LEDGER_FROM                                                                     \
  "FROM journal_lines l JOIN journal_entries e ON e.id = l.journal_entry_id "                \
  "JOIN accounts a ON a.id = l.account_id "                                                  \
  "WHERE e.status = ANY(CASE WHEN $2::text IS NULL THEN ARRAY['posted', 'reversed'] "        \
  "ELSE ARRAY[$2::text] END) "                                                               \
  "AND ($1::text IS NULL OR e.journal_type = $1::text) "                                     \
  "AND ($3::text IS NULL OR a.code = $3::text) "                                             \
  "AND ($4::text IS NULL OR a.type = $4::text) "                                             \
  "AND ($5::text IS NULL OR e.journal_number ILIKE '%' || $5::text || '%' "                  \
  "OR e.reference ILIKE '%' || $5::text || '%' OR l.description ILIKE '%' || $5::text || '%' " \
  "OR e.description ILIKE '%' || $5::text || '%') "                                          \
  "AND ($6::bigint IS NULL OR e.store_id = $6::bigint) "                                     \
  "AND ($7::bigint[] IS NULL OR e.store_id = ANY($7::bigint[])) "

// Takes LedgerParams' seven parameters, then both dates as inclusive bounds. The ids after the
// date settle the order of lines of the same day, so a running balance added up line by line comes
// out the same on each read.
constexpr std::string_view kAcctLedgerLines =
    "/* plan each call */ SELECT l.id, l.journal_entry_id AS entry_id, e.status, e.entry_date, "
    "e.journal_number, e.journal_type, e.reference, e.description AS journal_description, "
    "l.description AS line_description, l.debit, l.credit, a.id AS account_id, "
    "a.code AS account_code, a.name AS account_name, a.type AS account_type, "
    "a.normal_balance " ACCT_LEDGER_FROM
    "AND ($8::date IS NULL OR e.entry_date >= $8::date) "
    "AND ($9::date IS NULL OR e.entry_date <= $9::date) "
    "ORDER BY a.code, e.entry_date, e.id, l.id";

// The date test is strict where the period's is inclusive, so a line dated on $8 belongs to the
// period and is counted once. Debits of 500 and credits of 200 before that day open a debit-normal
// account at 300 and any other at -300. There is no $9 here: the statement takes exactly eight
// parameters.
constexpr std::string_view kAcctLedgerOpening =
    "/* plan each call */ SELECT a.id AS account_id, a.code AS account_code, "
    "a.name AS account_name, a.type AS account_type, a.normal_balance, "
    "coalesce(sum(CASE WHEN a.normal_balance = 'debit' THEN l.debit - l.credit "
    "ELSE l.credit - l.debit END), 0) AS opening_balance " ACCT_LEDGER_FROM
    "AND e.entry_date < $8::date "
    "GROUP BY a.id, a.code, a.name, a.type, a.normal_balance";

// The whole answer's reads, in one snapshot: the lines in the byte order of
// the account codes (the report's order, whatever the database's collation),
// and per account the period's sums, so that an account's ending balance is
// known before its lines are written.
#define ACCT_LEDGER_PERIOD                                                                   \
  "AND ($8::date IS NULL OR e.entry_date >= $8::date) "                                      \
  "AND ($9::date IS NULL OR e.entry_date <= $9::date) "

// Shares its conditions with the cursor below, so every account that brings a line has a row here.
// Accounts whose sums are zero are kept for the same reason, unlike in the trial balance. The rows
// come in no set order; the service sorts them.
constexpr std::string_view kAcctLedgerSums =
    "/* plan each call */ SELECT a.id AS account_id, a.code AS account_code, "
    "a.name AS account_name, a.type AS account_type, a.normal_balance, "
    "coalesce(sum(l.debit), 0) AS total_debit, coalesce(sum(l.credit), 0) AS total_credit "
    ACCT_LEDGER_FROM ACCT_LEDGER_PERIOD
    "GROUP BY a.id, a.code, a.name, a.type, a.normal_balance";

// A cursor is planned for its first rows unless told the whole set is read.
constexpr std::string_view kWholeCursor = "SET LOCAL cursor_tuple_fraction = 1.0";

// The "C" collation compares bytes, as ByCodeBytes does in the service. LedgerStream::Next walks
// the accounts forward only, so the two orders must agree. Without WITH HOLD the cursor lives no
// longer than its transaction.
constexpr std::string_view kDeclareLedgerLines =
    "/* plan each call */ DECLARE ledger_lines NO SCROLL CURSOR FOR "
    "SELECT l.id, l.journal_entry_id AS entry_id, e.status, e.entry_date, "
    "e.journal_number, e.journal_type, e.reference, e.description AS journal_description, "
    "l.description AS line_description, l.debit, l.credit, a.id AS account_id, "
    "a.code AS account_code, a.name AS account_name, a.type AS account_type, "
    "a.normal_balance " ACCT_LEDGER_FROM ACCT_LEDGER_PERIOD
    "ORDER BY a.code COLLATE \"C\", e.entry_date, e.id, l.id";

// Must equal the count written in kFetchLedgerLines. If it were larger, a full batch would look
// like the last one and the remaining lines would be lost.
constexpr int kLedgerBatch = 2000;
constexpr std::string_view kFetchLedgerLines =
    "/* plan each call */ FETCH 2000 FROM ledger_lines";

#undef ACCT_LEDGER_PERIOD

// HAVING tests each sum and not their difference: an account with debits of 100 and credits of 100
// stays, one with both at zero is dropped.
constexpr std::string_view kAcctTrialBalance =
    "/* plan each call */ SELECT a.id AS account_id, a.code AS account_code, "
    "a.name AS account_name, a.type AS account_type, a.normal_balance, "
    "coalesce(sum(l.debit), 0) AS total_debit, coalesce(sum(l.credit), 0) AS total_credit "
    "FROM journal_lines l JOIN journal_entries e ON e.id = l.journal_entry_id "
    "JOIN accounts a ON a.id = l.account_id "
    "WHERE e.status IN ('posted', 'reversed') "
    "AND ($1::date IS NULL OR e.entry_date >= $1::date) "
    "AND ($2::date IS NULL OR e.entry_date <= $2::date) "
    "GROUP BY a.id, a.code, a.name, a.type, a.normal_balance "
    "HAVING sum(l.debit) <> 0 OR sum(l.credit) <> 0 "
    "ORDER BY a.code";

#undef ACCT_LEDGER_FROM

// The ledger's filter parameters $1..$7, then the dates it asks for.
std::vector<database::Param> LedgerParams(const LedgerFilter& f) {
  std::vector<database::Param> p;
  // Seven filters here and up to two dates added by the callers. The order of the pushes is the
  // numbering in the SQL, so a filter put in between shifts all that follow.
  p.reserve(9);
  p.push_back(database::ToParam(TextOrNil(f.JournalType)));
  p.push_back(database::ToParam(TextOrNil(f.Status)));
  p.push_back(database::ToParam(TextOrNil(f.AccountCode)));
  p.push_back(database::ToParam(TextOrNil(f.AccountType)));
  p.push_back(database::ToParam(TextOrNil(f.Search)));
  // Zero and negative ids mean no store filter.
  p.push_back(f.StoreID > 0 ? database::ToParam(f.StoreID) : database::ToParam(std::nullopt));
  // In the SQL a null $7 lifts the limit, while an empty array matches no journal at all. A
  // journal without a store drops out as soon as $6 or $7 is set.
  p.push_back(database::ToParam(IDArray(f.AllowedStoreIDs)));
  return p;
}

// Owns the transaction in which ledger_lines must already be declared; dropping the object early
// ends both.
class LineCursor : public LedgerStore::LedgerLineCursor {
 public:
  explicit LineCursor(std::unique_ptr<database::Tx> tx) : tx_(std::move(tx)) {}
  std::vector<AcctLedgerLinesRow> Next() override {
    // Once the transaction is gone the cursor is too, so later calls answer with an empty batch
    // instead of fetching.
    if (!tx_) return {};
    std::vector<AcctLedgerLinesRow> rows = Mapped(
        [&] { return database::ScanAll<AcctLedgerLinesRow>(tx_->Query(kFetchLedgerLines)); });
    // A short batch proves the cursor is used up, so the transaction ends before the caller
    // handles these rows. 4500 lines come as 2000, 2000 and 500, ending at the third fetch;
    // exactly 4000 need a third, empty one.
    if (rows.size() < static_cast<size_t>(kLedgerBatch)) tx_.reset();  // read only: rolled back
    return rows;
  }

 private:
  std::unique_ptr<database::Tx> tx_;
};

}  // namespace

LedgerRepository::LedgerRepository(std::shared_ptr<database::Pool> pool)
    : pool_(std::move(pool)) {}

LedgerStore::LedgerSnapshot LedgerRepository::OpenLedger(const LedgerFilter& f) {
  return Mapped([&] {
    // Repeatable read makes the statements below see the same data. Otherwise a journal posted
    // between them could make an account's ending balance differ from its last running balance.
    std::unique_ptr<database::Tx> tx =
        pool_->Begin({database::Isolation::kRepeatableRead, /*read_only=*/true});
    std::vector<database::Param> p = LedgerParams(f);
    LedgerSnapshot snap;
    // Without a start date nothing lies before the period, so openings stays empty and the
    // accounts start from zero.
    if (!f.DateFrom.empty()) {
      p.push_back(database::ToParam(DateParam(f.DateFrom)));
      snap.openings = database::ScanAll<AcctLedgerOpeningRow>(tx->Query(kAcctLedgerOpening, p));
      // Takes the date off again, so that the two pushes below land on $8 and $9 whether or not
      // this branch ran.
      p.pop_back();
    }
    p.push_back(database::ToParam(DateParam(f.DateFrom)));
    p.push_back(database::ToParam(DateParam(f.DateTo)));
    snap.sums = database::ScanAll<AcctTrialBalanceRow>(tx->Query(kAcctLedgerSums, p));
    // Has to come before the DECLARE, where the cursor is planned. SET LOCAL lapses with the
    // transaction, so the pooled connection keeps its own setting.
    tx->Exec(kWholeCursor);
    tx->Exec(kDeclareLedgerLines, p);
    // From here the cursor owns the transaction, so no statement may use tx after this. If an
    // earlier step throws, tx is dropped on the way out.
    snap.lines = std::make_unique<LineCursor>(std::move(tx));
    return snap;
  });
}

// Loads every matching line into memory with one statement on the pool; only OpenLedger ties lines
// and openings to one snapshot.
std::vector<AcctLedgerLinesRow> LedgerRepository::LedgerLines(const LedgerFilter& f) {
  return Mapped([&] {
    std::vector<database::Param> p = LedgerParams(f);
    p.push_back(database::ToParam(DateParam(f.DateFrom)));
    p.push_back(database::ToParam(DateParam(f.DateTo)));
    return database::ScanAll<AcctLedgerLinesRow>(pool_->Query(kAcctLedgerLines, p));
  });
}

// Needs a DateFrom: the statement compares with $8 without a null test, and a null there would
// match no line.
std::vector<AcctLedgerOpeningRow> LedgerRepository::LedgerOpening(const LedgerFilter& f) {
  return Mapped([&] {
    std::vector<database::Param> p = LedgerParams(f);
    p.push_back(database::ToParam(DateParam(f.DateFrom)));
    return database::ScanAll<AcctLedgerOpeningRow>(pool_->Query(kAcctLedgerOpening, p));
  });
}

std::vector<AcctTrialBalanceRow> LedgerRepository::TrialBalanceRows(const std::string& date_from,
                                                              const std::string& date_to) {
  return Mapped([&] {
    return database::ScanAll<AcctTrialBalanceRow>(
        pool_->Query(kAcctTrialBalance, DateParam(date_from), DateParam(date_to)));
  });
}

}  // namespace accounting
