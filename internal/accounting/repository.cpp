/*
 * Runs the SQL for accounts, departments and journals and turns rows into the model structs.
 * Statements are constants at the top, and the methods bind parameters and run them inside Mapped,
 * so database failures can leave as accounting errors. Methods taking a DBTX work on the caller's
 * connection or transaction, which lets a journal header, its lines and its status change commit
 * together; the others use the pool. Status rules are left mostly to callers and to the database,
 * whose raised messages MapErr translates.
 */
#include "internal/accounting/repository.hpp"

#include <algorithm>
#include <limits>

#include "internal/accounting/errors.hpp"
#include "internal/accounting/repository_support.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace accounting {
namespace {

// Optional filters: planned for the values of each call.
constexpr std::string_view kAcctListAccounts =
    "/* plan each call */ SELECT id, code, name, type, parent_id, normal_balance, is_postable, "
    "is_placeholder, is_active, created_at, updated_at FROM accounts "
    "WHERE ($1::boolean IS NULL OR is_active = $1::boolean) "
    "AND ($2::text IS NULL OR code ILIKE '%' || $2::text || '%' "
    "OR name ILIKE '%' || $2::text || '%') "
    "ORDER BY code";

// Exact match on the code, unlike the list above, which finds partial text in any letter case.
constexpr std::string_view kAcctGetAccountByCode =
    "SELECT id, code, name, type, parent_id, normal_balance, is_postable, is_placeholder, "
    "is_active, created_at, updated_at FROM accounts WHERE code = $1";

constexpr std::string_view kAcctCreateAccount =
    "INSERT INTO accounts (code, name, type, parent_id, normal_balance, is_postable, "
    "is_placeholder, is_active) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
    "RETURNING id, code, name, type, parent_id, normal_balance, is_postable, is_placeholder, "
    "is_active, created_at, updated_at";

// The code and parent_id are absent from the SET list, so an update cannot change them. RETURNING
// hands back the stored row without a second read, and an unknown id yields no row.
constexpr std::string_view kAcctUpdateAccount =
    "UPDATE accounts SET name = $2, type = $3, normal_balance = $4, is_postable = $5, "
    "is_placeholder = $6, is_active = $7, updated_at = now() WHERE id = $1 "
    "RETURNING id, code, name, type, parent_id, normal_balance, is_postable, is_placeholder, "
    "is_active, created_at, updated_at";

// A null parameter switches its condition off, so both null lists every department, active or not.
constexpr std::string_view kAcctListDepartments =
    "/* plan each call */ SELECT id, code, name, is_active, created_at, updated_at "
    "FROM accounting_departments "
    "WHERE ($1::boolean IS NULL OR is_active = $1::boolean) "
    "AND ($2::text IS NULL OR code ILIKE '%' || $2::text || '%' "
    "OR name ILIKE '%' || $2::text || '%') "
    "ORDER BY code";

constexpr std::string_view kAcctGetDepartmentByCode =
    "SELECT id, code, name, is_active, created_at, updated_at FROM accounting_departments "
    "WHERE code = $1";

constexpr std::string_view kAcctCreateDepartment =
    "INSERT INTO accounting_departments (code, name, is_active) VALUES ($1, $2, $3) "
    "RETURNING id, code, name, is_active, created_at, updated_at";

// As with accounts, the code stays as created.
constexpr std::string_view kAcctUpdateDepartment =
    "UPDATE accounting_departments SET name = $2, is_active = $3, updated_at = now() "
    "WHERE id = $1 RETURNING id, code, name, is_active, created_at, updated_at";

// One column list for each statement that yields a JournalEntry, in the member order of that
// struct. Adjacent string literals join at compile time, so the pieces need their own trailing
// spaces.
#define ACCT_JOURNAL_COLUMNS                                                                  \
  "id, journal_number, journal_type, entry_date, reference, description, status, store_id, "  \
  "total_debit, total_credit, created_by, posted_by, posted_at, reversed_at, reversal_of, "   \
  "reversal_entry_id, source_type, source_id, created_at, updated_at"

// The conditions of the journal list and its count; $1..$8 as journalParams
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

// Shares its conditions with the list below, so the total and the pages describe the same set of
// journals.
constexpr std::string_view kAcctCountJournals =
    "/* plan each call */ SELECT count(*) FROM journal_entries " ACCT_JOURNAL_FILTER;

// The id breaks ties between entries of one date; without it rows could move between pages from
// one call to the next.
constexpr std::string_view kAcctListJournals =
    "/* plan each call */ SELECT " ACCT_JOURNAL_COLUMNS " FROM journal_entries "
    ACCT_JOURNAL_FILTER "ORDER BY entry_date DESC, id DESC LIMIT $9::bigint OFFSET $10::bigint";

// The left join keeps lines that have no department. Lines of different journals come back in one
// sequence ordered by line id, so the caller groups them by journal_entry_id.
constexpr std::string_view kAcctListJournalLinesByEntries =
    "SELECT l.id, l.journal_entry_id, l.account_id, l.department_id, l.debit, l.credit, "
    "l.description, a.code AS account_code, a.name AS account_name, "
    "d.code AS department_code FROM journal_lines l "
    "JOIN accounts a ON a.id = l.account_id "
    "LEFT JOIN accounting_departments d ON d.id = l.department_id "
    "WHERE l.journal_entry_id = ANY($1::bigint[]) ORDER BY l.id";

constexpr std::string_view kAcctGetJournal =
    "SELECT " ACCT_JOURNAL_COLUMNS " FROM journal_entries WHERE id = $1";

// Several journals may carry the same source; the one with the highest id wins.
constexpr std::string_view kAcctJournalBySource =
    "SELECT " ACCT_JOURNAL_COLUMNS " FROM journal_entries "
    "WHERE source_type = $1 AND source_id = $2 ORDER BY id DESC LIMIT 1";

constexpr std::string_view kAcctGetJournalForUpdate =
    "SELECT " ACCT_JOURNAL_COLUMNS " FROM journal_entries WHERE id = $1 FOR UPDATE";

// Parameters follow this column list, not the table order, so a new column must be added here and
// in CreateJournal at the same position. posted_at and reversed_at are not among the inserted
// columns.
constexpr std::string_view kAcctCreateJournal =
    "INSERT INTO journal_entries (journal_number, journal_type, entry_date, status, total_debit, "
    "total_credit, reference, description, store_id, created_by, posted_by, reversal_of, "
    "reversal_entry_id, source_type, source_id) VALUES ($1, $2, $3::date, $4, $5::numeric, "
    "$6::numeric, $7, $8, $9, $10, $11, $12, $13, $14, $15) RETURNING " ACCT_JOURNAL_COLUMNS;

constexpr std::string_view kAcctCreateJournalLine =
    "INSERT INTO journal_lines (journal_entry_id, account_id, debit, credit, department_id, "
    "description) VALUES ($1, $2, $3::numeric, $4::numeric, $5, $6) RETURNING id";

// The journal number, status and source are not touched, so an edited journal keeps its number and
// its link to the record it came from.
constexpr std::string_view kAcctUpdateJournal =
    "UPDATE journal_entries SET journal_type = $2, entry_date = $3::date, "
    "total_debit = $4::numeric, total_credit = $5::numeric, reference = $6, description = $7, "
    "store_id = $8, updated_at = now() WHERE id = $1";

constexpr std::string_view kAcctDeleteJournal = "DELETE FROM journal_entries WHERE id = $1";

constexpr std::string_view kAcctDeleteJournalLines =
    "DELETE FROM journal_lines WHERE journal_entry_id = $1";

// The status condition makes posting a one-time step: a journal that is already posted or reversed
// matches no row and keeps its first posted_by and posted_at.
constexpr std::string_view kAcctSetJournalPosted =
    "UPDATE journal_entries SET status = 'posted', posted_by = $2, posted_at = now(), "
    "updated_at = now() WHERE id = $1 AND status = 'draft'";

// Unlike posting, this has no status condition, so the caller must have checked that the journal
// may be reversed.
constexpr std::string_view kAcctSetJournalReversed =
    "UPDATE journal_entries SET status = 'reversed', reversed_at = now(), updated_at = now(), "
    "reversal_entry_id = $2 WHERE id = $1";

#undef ACCT_JOURNAL_FILTER
#undef ACCT_JOURNAL_COLUMNS

// A PostgreSQL array literal of the ids; none stays SQL null.
std::optional<std::string> IDArray(const std::optional<std::vector<int64_t>>& ids) {
  // None and empty differ: none becomes null and lifts the restriction, while an empty list
  // becomes "{}", which matches nothing. The ids 3 and 7 give "{3,7}".
  if (!ids) return std::nullopt;
  std::string out = "{";
  for (size_t i = 0; i < ids->size(); ++i) {
    if (i) out += ',';
    out += std::to_string((*ids)[i]);
  }
  return out + "}";
}

// A PostgreSQL array literal of the texts, each quoted and escaped.
std::optional<std::string> TextArray(const std::optional<std::vector<std::string>>& texts) {
  if (!texts) return std::nullopt;
  std::string out = "{";
  for (size_t i = 0; i < texts->size(); ++i) {
    if (i) out += ',';
    // Quoting keeps commas, braces, empty texts and the word NULL as plain elements of the array.
    out += '"';
    for (char c : (*texts)[i]) {
      // Quotes and backslashes would otherwise end or alter the quoted element: the text a"b is
      // written as "a\"b".
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

// The eight filter parameters shared by the list and the count.
std::vector<database::Param> JournalParams(const JournalFilter& f) {
  // The push order fixes the parameter numbers, so it must match $1 to $8 in the filter. Swapping
  // two texts would still run, but filter on the wrong column.
  std::vector<database::Param> p;
  p.push_back(database::ToParam(TextOrNil(f.JournalType)));
  // Applies together with the requested type above: asking for a type outside the allowed list
  // finds nothing.
  p.push_back(database::ToParam(TextArray(f.AllowedJournalTypes)));
  p.push_back(database::ToParam(TextOrNil(f.Status)));
  // Zero or a negative id means no particular store. The allowed stores below still apply, and
  // once they are set, journals without a store drop out too.
  p.push_back(f.StoreID > 0 ? database::ToParam(f.StoreID) : database::ToParam(std::nullopt));
  p.push_back(database::ToParam(IDArray(f.AllowedStoreIDs)));
  p.push_back(database::ToParam(DateParam(f.DateFrom)));
  p.push_back(database::ToParam(DateParam(f.DateTo)));
  p.push_back(database::ToParam(TextOrNil(f.Search)));
  return p;
}

// Runs a store statement with its failure mapped.
std::optional<std::string> SearchOrNil(const std::string& search) {
  if (search.empty()) return std::nullopt;
  return search;
}

// The message is the kind's own text; the database failure is kept as the captured cause instead
// of being shown in it.
errors::Error Mapping(const errors::Kind& kind, const std::exception& cause) {
  return errors::Error(&kind, kind.text, errors::Capture(cause));
}

}  // namespace

Repository::Repository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

// The caller owns the transaction and passes it as the db argument of the journal methods that
// should belong to it.
std::unique_ptr<Tx> Repository::Begin() {
  return Mapped([&] { return pool_->Begin(); });
}

Account Repository::CreateAccount(const CreateAccountParams& p) {
  return Mapped([&] {
    return One<Account>(pool_->Query(kAcctCreateAccount, p.code, p.name, p.type, p.parent_id,
                                     p.normal_balance, p.is_postable, p.is_placeholder,
                                     p.is_active));
  });
}

Department Repository::CreateDepartment(const std::string& code, const std::string& name,
                                        bool is_active) {
  return Mapped([&] {
    return One<Department>(pool_->Query(kAcctCreateDepartment, code, name, is_active));
  });
}

// Takes the connection from the caller, so a lookup inside a transaction also sees that
// transaction's uncommitted rows.
Account Repository::GetAccountByCode(database::DBTX& db, const std::string& code) {
  return Mapped([&] { return One<Account>(db.Query(kAcctGetAccountByCode, code)); });
}

Department Repository::GetDepartmentByCode(database::DBTX& db, const std::string& code) {
  return Mapped([&] { return One<Department>(db.Query(kAcctGetDepartmentByCode, code)); });
}

// No value for active lists active and inactive accounts alike; an empty search lifts the text
// filter.
std::vector<Account> Repository::ListAccounts(std::optional<bool> active,
                                              const std::string& search) {
  return Mapped([&] {
    return database::ScanAll<Account>(pool_->Query(kAcctListAccounts, active, SearchOrNil(search)));
  });
}

std::vector<Department> Repository::ListDepartments(std::optional<bool> active,
                                                    const std::string& search) {
  return Mapped([&] {
    return database::ScanAll<Department>(
        pool_->Query(kAcctListDepartments, active, SearchOrNil(search)));
  });
}

Account Repository::UpdateAccount(const UpdateAccountParams& p) {
  return Mapped([&] {
    return One<Account>(pool_->Query(kAcctUpdateAccount, p.id, p.name, p.type, p.normal_balance,
                                     p.is_postable, p.is_placeholder, p.is_active));
  });
}

Department Repository::UpdateDepartment(int64_t id, const std::string& name, bool is_active) {
  return Mapped([&] {
    return One<Department>(pool_->Query(kAcctUpdateDepartment, id, name, is_active));
  });
}

// Page and PerPage play no part, so the result is the total over all pages.
int64_t Repository::CountJournals(const JournalFilter& f) {
  return Mapped([&] { return pool_->QueryRow(kAcctCountJournals, JournalParams(f)).Int64(0); });
}

std::vector<JournalEntry> Repository::ListJournals(const JournalFilter& f) {
  return Mapped([&] {
    std::vector<database::Param> p = JournalParams(f);
    // A page far past the end is an empty page, never a wrapped offset.
    const int64_t per_page = std::max<int64_t>(f.PerPage, 1);
    // Page 0 is read as the first page, and the line above raises a page size below 1 to 1, which
    // also keeps the division below away from zero.
    const int64_t pages_before = std::max<int64_t>(f.Page - 1, 0);
    // Page 3 with 20 per page gives 2 * 20 = 40 rows to skip. The division tests for overflow
    // before multiplying: with 20 per page, more than 461168601842738790 earlier pages would not
    // fit, so the offset stops at the largest int64.
    const int64_t offset = pages_before > std::numeric_limits<int64_t>::max() / per_page
                               ? std::numeric_limits<int64_t>::max()
                               : pages_before * per_page;
    // The limit must go in before the offset, as they become $9 and $10 behind the eight shared
    // filters.
    p.push_back(database::ToParam(per_page));
    p.push_back(database::ToParam(offset));
    return database::ScanAll<JournalEntry>(pool_->Query(kAcctListJournals, p));
  });
}

// Loads the lines of many journals with one query instead of one query per journal.
std::vector<JournalLineRow> Repository::ListJournalLinesByEntries(
    database::DBTX* db, const std::vector<int64_t>& journal_ids) {
  // No journals means no lines, so the database is not asked.
  if (journal_ids.empty()) return {};
  // A null db means the pool; pass the transaction to read lines it has just written.
  database::DBTX& h = db ? *db : *pool_;
  return Mapped([&] {
    return database::ScanAll<JournalLineRow>(
        h.Query(kAcctListJournalLinesByEntries, IDArray(journal_ids)));
  });
}

JournalEntry Repository::GetJournal(int64_t id) {
  return Mapped([&] { return One<JournalEntry>(pool_->Query(kAcctGetJournal, id)); });
}

JournalEntry Repository::JournalBySource(const std::string& source_type, int64_t source_id) {
  return Mapped([&] {
    return One<JournalEntry>(pool_->Query(kAcctJournalBySource, source_type, source_id));
  });
}

// The row lock lasts until the surrounding transaction ends, so pass a transaction here and make
// the status check and the change that depends on it before committing. A second caller for the
// same journal waits, then reads the updated row.
JournalEntry Repository::LockJournal(database::DBTX& db, int64_t id) {
  return Mapped([&] { return One<JournalEntry>(db.Query(kAcctGetJournalForUpdate, id)); });
}

// Returns the stored header with its new id, which CreateJournalLine needs, so the header is
// written before its lines. Totals are stored as given; nothing here compares them with the lines.
JournalEntry Repository::CreateJournal(database::DBTX& db, const CreateJournalParams& p) {
  return Mapped([&] {
    return One<JournalEntry>(db.Query(
        kAcctCreateJournal, p.journal_number, p.journal_type,
        timeutil::BusinessClock::FormatDate(p.entry_date), p.status, p.total_debit,
        p.total_credit, p.reference, p.description, p.store_id, p.created_by, p.posted_by,
        p.reversal_of, p.reversal_entry_id, p.source_type, p.source_id));
  });
}

// Takes ids, so codes must already have been resolved through GetAccountByCode and
// GetDepartmentByCode. Returns the id of the new line.
int64_t Repository::CreateJournalLine(database::DBTX& db, int64_t journal_entry_id,
                                      int64_t account_id, const decimal::Decimal& debit,
                                      const decimal::Decimal& credit,
                                      std::optional<int64_t> department_id,
                                      const std::optional<std::string>& description) {
  return Mapped([&] {
    return db.QueryRow(kAcctCreateJournalLine, journal_entry_id, account_id, debit, credit,
                       department_id, description)
        .Int64(0);
  });
}

// Changes the header alone. When the lines change too, the caller replaces them with
// DeleteJournalLines and CreateJournalLine on the same transaction, and passes totals that fit the
// new lines.
void Repository::UpdateJournal(database::DBTX& db, const UpdateJournalParams& p) {
  Mapped([&] {
    db.Exec(kAcctUpdateJournal, p.id, p.journal_type,
            timeutil::BusinessClock::FormatDate(p.entry_date), p.total_debit, p.total_credit,
            p.reference, p.description, p.store_id);
  });
}

// An id that matches no row deletes nothing and is not reported.
void Repository::DeleteJournal(database::DBTX& db, int64_t id) {
  Mapped([&] { db.Exec(kAcctDeleteJournal, id); });
}

void Repository::DeleteJournalLines(database::DBTX& db, int64_t journal_entry_id) {
  Mapped([&] { db.Exec(kAcctDeleteJournalLines, journal_entry_id); });
}

// Returns no sign of whether a row changed, so a caller that must know reads the status first,
// under LockJournal.
void Repository::SetJournalPosted(database::DBTX& db, int64_t id,
                                  std::optional<int64_t> posted_by) {
  Mapped([&] { db.Exec(kAcctSetJournalPosted, id, posted_by); });
}

// The reversing journal has to be created first, since its id is stored here. This writes one
// direction of the link; the other is reversal_of, set when the reversing journal is created.
void Repository::SetJournalReversed(database::DBTX& db, int64_t id, int64_t reversal_entry_id) {
  Mapped([&] { db.Exec(kAcctSetJournalReversed, id, reversal_entry_id); });
}

// Translates a database failure into an accounting error by going from the general to the
// specific: no row, then SQLSTATE, then the text of a raised exception. An empty result means the
// failure has no accounting meaning here, and the caller decides what becomes of it.
std::optional<errors::Error> MapErr(const std::exception& err) {
  if (errors::Is(err, database::ErrNoRows)) return Mapping(ErrNotFound, err);
  const database::PgError* pg = database::AsPgError(err);
  // Failures that did not come from PostgreSQL as an error report stay unmapped.
  if (!pg) return std::nullopt;
  if (pg->Code() == database::kForeignKeyViolation) return Mapping(ErrReferenceMissing, err);
  if (pg->Code() == database::kUniqueViolation) return Mapping(ErrCodeTaken, err);
  // From here on just exceptions raised by database code remain. Other codes, a check violation
  // for example, give no mapping.
  if (pg->Code() != database::kRaiseException) return std::nullopt;
  // These texts are a contract with the database functions: renaming one there without changing it
  // here would turn its specific error into the general integrity error below.
  const std::string& msg = pg->PgMessage();
  if (msg == "journal_entry_missing") return Mapping(ErrNotFound, err);
  if (msg == "accounting_period_locked") return Mapping(ErrPeriodLocked, err);
  if (msg == "posted_journal_immutable" || msg == "posted_journal_lines_immutable") {
    return Mapping(ErrPostedImmutable, err);
  }
  // Any other raised message counts as a broken journal rule, so a new database rule is reported
  // as an integrity error until it gets its own case above.
  return Mapping(ErrJournalIntegrity, err);
}

// Leaves the decision on what is a date to the business clock's parser and passes its optional on
// unchanged.
std::optional<date::year_month_day> DateOrNil(std::string_view text) {
  return timeutil::BusinessClock::ParseDate(text);
}

}  // namespace accounting
