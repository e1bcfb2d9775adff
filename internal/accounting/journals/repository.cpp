// The statements of the journal list, the journal of a source and the
// changes of drafts and reversals.
#include "internal/accounting/journals/store.hpp"

#include <algorithm>
#include <limits>

#include "internal/accounting/repository_support.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace accounting {
namespace {

// The conditions of the journal list and its count; $1..$8 as JournalParams
// gives them. Optional filters: planned for the values of each call.
#define ACCT_JOURNAL_FILTER                                                                   \
  "WHERE ($1::text IS NULL OR journal_type = $1::text) "                                     \
  "AND ($2::text[] IS NULL OR journal_type = ANY($2::text[])) "                              \
  "AND ($3::text IS NULL OR status = $3::text) "                                             \
  "AND ($4::bigint IS NULL OR store_id = $4::bigint) "                                       \
  "AND ($5::bigint[] IS NULL OR (store_id IS NOT NULL AND store_id = ANY($5::bigint[]))) "   \
  "AND ($6::date IS NULL OR entry_date >= $6::date) "                                        \
  "AND ($7::date IS NULL OR entry_date <= $7::date) "                                        \
  "AND ($8::text IS NULL OR journal_number ILIKE '%' || $8::text || '%' "                    \
  "OR reference ILIKE '%' || $8::text || '%' OR description ILIKE '%' || $8::text || '%') "

// Shares its filter with the list, so the total counts the same rows the pages are cut from. It
// takes $1 to $8 only.
constexpr std::string_view kAcctCountJournals =
    "/* plan each call */ SELECT count(*) FROM journal_entries " ACCT_JOURNAL_FILTER;

// Many journals can share a date; the id settles their order, so a row does not drift between
// pages from one call to the next.
constexpr std::string_view kAcctListJournals =
    "/* plan each call */ SELECT " ACCOUNTING_JOURNAL_COLUMNS " FROM journal_entries "
    ACCT_JOURNAL_FILTER "ORDER BY entry_date DESC, id DESC LIMIT $9::bigint OFFSET $10::bigint";

// If a source has several journals, the one with the highest id is taken.
constexpr std::string_view kAcctJournalBySource =
    "SELECT " ACCOUNTING_JOURNAL_COLUMNS " FROM journal_entries "
    "WHERE source_type = $1 AND source_id = $2 ORDER BY id DESC LIMIT 1";

// Neither tests nor changes the status, so callers must settle that the journal is a draft first.
constexpr std::string_view kAcctUpdateJournal =
    "UPDATE journal_entries SET journal_type = $2, entry_date = $3::date, "
    "total_debit = $4::numeric, total_credit = $5::numeric, reference = $6, description = $7, "
    "store_id = $8, updated_at = now() WHERE id = $1";

constexpr std::string_view kAcctDeleteJournal = "DELETE FROM journal_entries WHERE id = $1";

constexpr std::string_view kAcctDeleteJournalLines =
    "DELETE FROM journal_lines WHERE journal_entry_id = $1";

// Status and link are set in one statement. The reversing journal's id is needed here, so that
// journal is created first.
constexpr std::string_view kAcctSetJournalReversed =
    "UPDATE journal_entries SET status = 'reversed', reversed_at = now(), updated_at = now(), "
    "reversal_entry_id = $2 WHERE id = $1";

#undef ACCT_JOURNAL_FILTER

// A PostgreSQL array literal of the texts, each quoted and escaped.
std::optional<std::string> TextArray(const std::optional<std::vector<std::string>>& texts) {
  // No list and an empty list differ: no list becomes NULL and switches the filter off, while an
  // empty one becomes {} and matches no journal.
  if (!texts) return std::nullopt;
  std::string out = "{";
  for (size_t i = 0; i < texts->size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : (*texts)[i]) {
      // Inside the quotes only these two characters need a backslash: a"b becomes {"a\"b"}. Commas
      // and braces stay plain text.
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

// The eight filter parameters shared by the list and the count.
std::vector<database::Param> JournalParams(const JournalFilter& f) {
  // The order of the pushes is the numbering $1 to $8 in the filter, so both must change together.
  std::vector<database::Param> p;
  p.push_back(database::ToParam(TextOrNil(f.JournalType)));
  p.push_back(database::ToParam(TextArray(f.AllowedJournalTypes)));
  p.push_back(database::ToParam(TextOrNil(f.Status)));
  // Zero or a negative id means no store was chosen and is sent as NULL.
  p.push_back(f.StoreID > 0 ? database::ToParam(f.StoreID) : database::ToParam(std::nullopt));
  // When this is not NULL, journals without a store are left out as well.
  p.push_back(database::ToParam(IDArray(f.AllowedStoreIDs)));
  p.push_back(database::ToParam(DateParam(f.DateFrom)));
  p.push_back(database::ToParam(DateParam(f.DateTo)));
  p.push_back(database::ToParam(TextOrNil(f.Search)));
  return p;
}

}  // namespace

JournalRepository::JournalRepository(std::shared_ptr<database::Pool> pool)
    : pool_(std::move(pool)) {}

// Page and PerPage play no part, so this is the total over all pages.
int64_t JournalRepository::CountJournals(const JournalFilter& f) {
  return Mapped([&] { return pool_->QueryRow(kAcctCountJournals, JournalParams(f)).Int64(0); });
}

std::vector<JournalEntry> JournalRepository::ListJournals(const JournalFilter& f) {
  return Mapped([&] {
    std::vector<database::Param> p = JournalParams(f);
    // A page far past the end is an empty page, never a wrapped offset.
    const int64_t per_page = std::max<int64_t>(f.PerPage, 1);
    const int64_t pages_before = std::max<int64_t>(f.Page - 1, 0);
    // Dividing first tests for overflow without causing it, and per_page is at least 1, so it
    // cannot divide by zero. Page 3 with 20 per page gives 2 * 20 = 40; page 0 counts as the
    // first.
    const int64_t offset = pages_before > std::numeric_limits<int64_t>::max() / per_page
                               ? std::numeric_limits<int64_t>::max()
                               : pages_before * per_page;
    // Must follow the eight filter values: the size is $9 and the offset $10.
    p.push_back(database::ToParam(per_page));
    p.push_back(database::ToParam(offset));
    return database::ScanAll<JournalEntry>(pool_->Query(kAcctListJournals, p));
  });
}

JournalEntry JournalRepository::JournalBySource(const std::string& source_type,
                                                int64_t source_id) {
  return Mapped([&] {
    return One<JournalEntry>(pool_->Query(kAcctJournalBySource, source_type, source_id));
  });
}

// Like the other writes, it runs on the caller's db and not on pool_, so header and lines can
// change in one transaction.
void JournalRepository::UpdateJournal(database::DBTX& db, const UpdateJournalParams& p) {
  Mapped([&] {
    // The date travels as text and is cast to date in the statement.
    db.Exec(kAcctUpdateJournal, p.id, p.journal_type,
            timeutil::BusinessClock::FormatDate(p.entry_date), p.total_debit, p.total_credit,
            p.reference, p.description, p.store_id);
  });
}

void JournalRepository::DeleteJournal(database::DBTX& db, int64_t id) {
  Mapped([&] { db.Exec(kAcctDeleteJournal, id); });
}

// Leaves the header's totals as they were; UpdateJournal writes those.
void JournalRepository::DeleteJournalLines(database::DBTX& db, int64_t journal_entry_id) {
  Mapped([&] { db.Exec(kAcctDeleteJournalLines, journal_entry_id); });
}

// The reversed journal comes first and the reversing one second; both are int64_t, so the compiler
// would not notice a swap.
void JournalRepository::SetJournalReversed(database::DBTX& db, int64_t id,
                                           int64_t reversal_entry_id) {
  Mapped([&] { db.Exec(kAcctSetJournalReversed, id, reversal_entry_id); });
}

}  // namespace accounting
