/*
 * Runs the fixed SQL of the journal ledger and turns what the database throws into accounting
 * errors. A write goes through one transaction from Begin: codes are resolved to accounts and
 * departments, the header is inserted, its id goes into each line, and SetJournalPosted can then
 * flip a draft to posted. The calls share nothing but the pool, so the caller must pass the same
 * handle to each step. MapErr picks the error kind by SQLSTATE and, for trigger refusals, by
 * constraint name.
 */
#include "internal/accounting/book_store.hpp"
#include "internal/accounting/errors.hpp"
#include "internal/accounting/repository_support.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace accounting {
namespace {

// No filter on is_active or is_postable: a retired or non-postable account comes back like any
// other, so a caller about to post must read the flags itself.
constexpr std::string_view kAcctGetAccountByCode =
    "SELECT id, code, name, type, parent_id, normal_balance, is_postable, is_placeholder, "
    "is_active, created_at, updated_at FROM accounts WHERE code = $1";

constexpr std::string_view kAcctGetDepartmentByCode =
    "SELECT id, code, name, is_active, created_at, updated_at FROM accounting_departments "
    "WHERE code = $1";

// department_id may be null, hence the LEFT JOIN; an inner join would drop lines without a
// department. Ordering is by line id alone, so lines of several journals can interleave and the
// reader groups them by journal_entry_id.
constexpr std::string_view kAcctListJournalLinesByEntries =
    "SELECT l.id, l.journal_entry_id, l.account_id, l.department_id, l.debit, l.credit, "
    "l.description, a.code AS account_code, a.name AS account_name, "
    "d.code AS department_code FROM journal_lines l "
    "JOIN accounts a ON a.id = l.account_id "
    "LEFT JOIN accounting_departments d ON d.id = l.department_id "
    "WHERE l.journal_entry_id = ANY($1::bigint[]) ORDER BY l.id";

constexpr std::string_view kAcctGetJournal =
    "SELECT " ACCOUNTING_JOURNAL_COLUMNS " FROM journal_entries WHERE id = $1";

// The row lock lasts until the transaction ends, so a second locker waits and then reads the
// committed status. Outside a transaction the lock would be gone once the statement finished.
constexpr std::string_view kAcctGetJournalForUpdate =
    "SELECT " ACCOUNTING_JOURNAL_COLUMNS " FROM journal_entries WHERE id = $1 FOR UPDATE";

constexpr std::string_view kAcctCreateJournal =
    "INSERT INTO journal_entries (journal_number, journal_type, entry_date, status, total_debit, "
    "total_credit, reference, description, store_id, created_by, posted_by, reversal_of, "
    "reversal_entry_id, source_type, source_id) VALUES ($1, $2, $3::date, $4, $5::numeric, "
    "$6::numeric, $7, $8, $9, $10, $11, $12, $13, $14, $15) RETURNING " ACCOUNTING_JOURNAL_COLUMNS;

constexpr std::string_view kAcctCreateJournalLine =
    "INSERT INTO journal_lines (journal_entry_id, account_id, debit, credit, department_id, "
    "description) VALUES ($1, $2, $3::numeric, $4::numeric, $5, $6) RETURNING id";

// The status test makes a repeat change nothing: a journal already posted matches no row, so its
// first posted_by and posted_at stay.
constexpr std::string_view kAcctSetJournalPosted =
    "UPDATE journal_entries SET status = 'posted', posted_by = $2, posted_at = now(), "
    "updated_at = now() WHERE id = $1 AND status = 'draft'";

errors::Error Mapping(const errors::Kind& kind, const std::exception& cause) {
  return errors::Error(&kind, kind.text, errors::Capture(cause));
}

}  // namespace

BookRepository::BookRepository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

std::unique_ptr<Tx> BookRepository::Begin() {
  return Mapped([&] { return pool_->Begin(); });
}

Account BookRepository::GetAccountByCode(database::DBTX& db, const std::string& code) {
  return Mapped([&] { return One<Account>(db.Query(kAcctGetAccountByCode, code)); });
}

Department BookRepository::GetDepartmentByCode(database::DBTX& db, const std::string& code) {
  return Mapped([&] { return One<Department>(db.Query(kAcctGetDepartmentByCode, code)); });
}

std::vector<JournalLineRow> BookRepository::ListJournalLinesByEntries(
    database::DBTX* db, const std::vector<int64_t>& journal_ids) {
  if (journal_ids.empty()) return {};
  // Pass the transaction's handle to see lines it has inserted but not yet committed; a read
  // through the pool would miss them.
  database::DBTX& h = db ? *db : *pool_;
  return Mapped([&] {
    return database::ScanAll<JournalLineRow>(
        h.Query(kAcctListJournalLinesByEntries, IDArray(journal_ids)));
  });
}

JournalEntry BookRepository::GetJournal(int64_t id) {
  return Mapped([&] { return One<JournalEntry>(pool_->Query(kAcctGetJournal, id)); });
}

JournalEntry BookRepository::LockJournal(database::DBTX& db, int64_t id) {
  return Mapped([&] { return One<JournalEntry>(db.Query(kAcctGetJournalForUpdate, id)); });
}

JournalEntry BookRepository::CreateJournal(database::DBTX& db, const CreateJournalParams& p) {
  return Mapped([&] {
    // The arguments fill $1 to $15 by position, so their order must follow the column list of
    // kAcctCreateJournal. The date travels as text and is cast by $3::date.
    return One<JournalEntry>(db.Query(kAcctCreateJournal, p.journal_number, p.journal_type,
                                      timeutil::BusinessClock::FormatDate(p.entry_date), p.status,
                                      p.total_debit, p.total_credit, p.reference, p.description,
                                      p.store_id, p.created_by, p.posted_by, p.reversal_of,
                                      p.reversal_entry_id, p.source_type, p.source_id));
  });
}

int64_t BookRepository::CreateJournalLine(database::DBTX& db, int64_t journal_entry_id,
                                          int64_t account_id, const decimal::Decimal& debit,
                                          const decimal::Decimal& credit,
                                          std::optional<int64_t> department_id,
                                          const std::optional<std::string>& description) {
  return Mapped([&] {
    return db
        .QueryRow(kAcctCreateJournalLine, journal_entry_id, account_id, debit, credit,
                  department_id, description)
        .Int64(0);
  });
}

void BookRepository::SetJournalPosted(database::DBTX& db, int64_t id,
                                      std::optional<int64_t> posted_by) {
  // An update that matches no row raises nothing here; calling LockJournal first, on the same
  // handle, lets the caller check the status before posting.
  Mapped([&] { db.Exec(kAcctSetJournalPosted, id, posted_by); });
}

std::optional<errors::Error> MapErr(const std::exception& err) {
  if (errors::Is(err, database::ErrNoRows)) return Mapping(ErrNotFound, err);
  const database::PgError* pg = database::AsPgError(err);
  if (!pg) return std::nullopt;
  if (pg->Code() == database::kForeignKeyViolation) return Mapping(ErrReferenceMissing, err);
  if (pg->Code() == database::kUniqueViolation) return Mapping(ErrCodeTaken, err);
  // Only exceptions raised by database code go on to the constraint names; a serialization
  // failure, 40001, for example, returns none here.
  if (pg->Code() != database::kRaiseException) return std::nullopt;
  // The guards' refusals, by the constraint they name.
  if (database::HasConstraint(err, kJournalMissingConstraint)) return Mapping(ErrNotFound, err);
  if (database::HasConstraint(err, kPeriodLockedConstraint)) return Mapping(ErrPeriodLocked, err);
  if (database::HasConstraint(err, kPostedImmutableConstraint) ||
      database::HasConstraint(err, kPostedLinesImmutableConstraint)) {
    return Mapping(ErrPostedImmutable, err);
  }
  // Must stay last: it takes every raised exception that none of the names above claimed.
  return Mapping(ErrJournalIntegrity, err);
}

std::optional<date::year_month_day> DateOrNil(std::string_view text) {
  return timeutil::BusinessClock::ParseDate(text);
}

}  // namespace accounting
