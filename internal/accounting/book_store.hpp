#pragma once
// Data access of the journal book: the statements every journal write runs
// (the chart lookups, the header and its lines, posting) and the reads that
// give a journal back. Methods that take a handle run on the caller's
// transaction; the others run one statement on the pool. Every failure passes
// through MapErr.
#include <date/date.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/accounting/model.hpp"
#include "pkg/errors/errors.hpp"

namespace database {
class DBTX;
class Pool;
class Tx;
}  // namespace database

namespace accounting {

// An open transaction; the database handle of the store methods that take one.
using Tx = database::Tx;

// A journal header to insert; nullable columns are none when absent.
struct CreateJournalParams {
  std::string journal_number;
  std::string journal_type;
  date::year_month_day entry_date{};
  std::string status = "draft";
  decimal::Decimal total_debit;
  decimal::Decimal total_credit;
  std::optional<std::string> reference;
  std::optional<std::string> description;
  std::optional<int64_t> store_id;
  std::optional<int64_t> created_by;
  std::optional<int64_t> posted_by;
  std::optional<int64_t> reversal_of;
  std::optional<int64_t> reversal_entry_id;
  std::optional<std::string> source_type;
  std::optional<int64_t> source_id;
};

class BookStore {
 public:
  virtual ~BookStore() = default;
  // A transaction on the pool with default options.
  virtual std::unique_ptr<Tx> Begin() = 0;
  // On the handle given; ErrNotFound when no row has exactly this code.
  virtual Account GetAccountByCode(database::DBTX& db, const std::string& code) = 0;
  virtual Department GetDepartmentByCode(database::DBTX& db, const std::string& code) = 0;

  // The lines of the journals ordered by line id, on the handle given (the
  // pool when null); no query for an empty list.
  virtual std::vector<JournalLineRow> ListJournalLinesByEntries(
      database::DBTX* db, const std::vector<int64_t>& journal_ids) = 0;
  // On the pool; ErrNotFound when there is none.
  virtual JournalEntry GetJournal(int64_t id) = 0;

  // ---- journal writes, on the caller's transaction ----
  // The header locked for update; ErrNotFound when there is none.
  virtual JournalEntry LockJournal(database::DBTX& db, int64_t id) = 0;
  virtual JournalEntry CreateJournal(database::DBTX& db, const CreateJournalParams& p) = 0;
  // The new line's id.
  virtual int64_t CreateJournalLine(database::DBTX& db, int64_t journal_entry_id,
                                    int64_t account_id, const decimal::Decimal& debit,
                                    const decimal::Decimal& credit,
                                    std::optional<int64_t> department_id,
                                    const std::optional<std::string>& description) = 0;
  // Only while the journal is still a draft; the rows touched are not examined.
  virtual void SetJournalPosted(database::DBTX& db, int64_t id,
                                std::optional<int64_t> posted_by) = 0;
};

class BookRepository : public BookStore {
 public:
  explicit BookRepository(std::shared_ptr<database::Pool> pool);

  std::unique_ptr<Tx> Begin() override;
  Account GetAccountByCode(database::DBTX& db, const std::string& code) override;
  Department GetDepartmentByCode(database::DBTX& db, const std::string& code) override;
  std::vector<JournalLineRow> ListJournalLinesByEntries(
      database::DBTX* db, const std::vector<int64_t>& journal_ids) override;
  JournalEntry GetJournal(int64_t id) override;
  JournalEntry LockJournal(database::DBTX& db, int64_t id) override;
  JournalEntry CreateJournal(database::DBTX& db, const CreateJournalParams& p) override;
  int64_t CreateJournalLine(database::DBTX& db, int64_t journal_entry_id, int64_t account_id,
                            const decimal::Decimal& debit, const decimal::Decimal& credit,
                            std::optional<int64_t> department_id,
                            const std::optional<std::string>& description) override;
  void SetJournalPosted(database::DBTX& db, int64_t id, std::optional<int64_t> posted_by) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

// The database-error mapping: no rows -> ErrNotFound; 23503 ->
// ErrReferenceMissing; 23505 -> ErrCodeTaken; a trigger's P0001 by its
// message (journal_entry_missing -> ErrNotFound, accounting_period_locked ->
// ErrPeriodLocked, posted_journal_immutable and posted_journal_lines_immutable
// -> ErrPostedImmutable, any other -> ErrJournalIntegrity). Anything else is
// not mapped (nullopt) and keeps its own identity. The mapped error keeps the
// original as its cause, for the log.
std::optional<errors::Error> MapErr(const std::exception& err);

// A YYYY-MM-DD text naming a real date, else none (SQL null).
std::optional<date::year_month_day> DateOrNil(std::string_view text);

}  // namespace accounting
