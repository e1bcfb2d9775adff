#pragma once
// Data access of accounting: the Store port the service declares and the
// repository over the PostgreSQL pool. Store methods that take a handle run on
// the caller's transaction; the others run one statement on the pool. Every
// failure passes through MapErr.
#include <date/date.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/accounting/advances_model.hpp"
#include "internal/accounting/ledger_model.hpp"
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

struct CreateAccountParams {
  std::string code;
  std::string name;
  std::string type;
  std::string normal_balance;
  bool is_postable = true;
  bool is_placeholder = false;
  bool is_active = true;
  std::optional<int64_t> parent_id;
};

struct UpdateAccountParams {
  int64_t id = 0;
  std::string name;
  std::string type;
  std::string normal_balance;
  bool is_postable = true;
  bool is_placeholder = false;
  bool is_active = true;
};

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

// ---- advances ----
struct CreateAdvanceParams {
  std::string advance_number;
  std::string advance_type;
  std::optional<int64_t> customer_id;
  std::optional<int64_t> supplier_id;
  decimal::Decimal amount;
  std::string status;
  date::year_month_day advance_date{};
  std::optional<std::string> notes;
  std::optional<int64_t> journal_entry_id;
  std::optional<int64_t> created_by;
};

struct CreateAdvanceTxnParams {
  int64_t advance_id = 0;
  std::string txn_type;
  decimal::Decimal amount;
  std::optional<std::string> reference;
  std::optional<int64_t> invoice_id;
  std::optional<int64_t> purchase_order_id;
  std::optional<int64_t> journal_entry_id;
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
};

struct UpdateJournalParams {
  int64_t id = 0;
  std::string journal_type;
  date::year_month_day entry_date{};
  decimal::Decimal total_debit;
  decimal::Decimal total_credit;
  std::optional<std::string> reference;
  std::optional<std::string> description;
  std::optional<int64_t> store_id;
};

class Store {
 public:
  virtual ~Store() = default;
  // A transaction on the pool with default options.
  virtual std::unique_ptr<Tx> Begin() = 0;
  virtual Account CreateAccount(const CreateAccountParams& p) = 0;
  virtual Department CreateDepartment(const std::string& code, const std::string& name,
                                      bool is_active) = 0;
  // On the handle given; ErrNotFound when no row has exactly this code.
  virtual Account GetAccountByCode(database::DBTX& db, const std::string& code) = 0;
  virtual Department GetDepartmentByCode(database::DBTX& db, const std::string& code) = 0;
  // Ordered by code; an empty search is no filter.
  virtual std::vector<Account> ListAccounts(std::optional<bool> active,
                                            const std::string& search) = 0;
  virtual std::vector<Department> ListDepartments(std::optional<bool> active,
                                                  const std::string& search) = 0;
  // ErrNotFound when no row has the id.
  virtual Account UpdateAccount(const UpdateAccountParams& p) = 0;
  virtual Department UpdateDepartment(int64_t id, const std::string& name, bool is_active) = 0;

  // ---- journal reads, on the pool ----
  virtual int64_t CountJournals(const JournalFilter& f) = 0;
  // Entry date descending, then id descending; one page of the filter.
  virtual std::vector<JournalEntry> ListJournals(const JournalFilter& f) = 0;
  // The lines of the journals ordered by line id, on the handle given (the
  // pool when null); no query for an empty list.
  virtual std::vector<JournalLineRow> ListJournalLinesByEntries(
      database::DBTX* db, const std::vector<int64_t>& journal_ids) = 0;
  // ErrNotFound when there is none.
  virtual JournalEntry GetJournal(int64_t id) = 0;
  // The newest journal of the source; ErrNotFound when there is none.
  virtual JournalEntry JournalBySource(const std::string& source_type, int64_t source_id) = 0;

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
  // The rows touched are not examined by these.
  virtual void UpdateJournal(database::DBTX& db, const UpdateJournalParams& p) = 0;
  virtual void DeleteJournal(database::DBTX& db, int64_t id) = 0;
  virtual void DeleteJournalLines(database::DBTX& db, int64_t journal_entry_id) = 0;
  // Only while the journal is still a draft.
  virtual void SetJournalPosted(database::DBTX& db, int64_t id,
                                std::optional<int64_t> posted_by) = 0;
  virtual void SetJournalReversed(database::DBTX& db, int64_t id, int64_t reversal_entry_id) = 0;

  // ---- advances ----
  // On the pool; the filter already normalised (status aliases resolved).
  virtual int64_t CountAdvances(const AdvanceFilter& f) = 0;
  // Id descending, one page, with the party names.
  virtual std::vector<AdvanceRow> ListAdvances(const AdvanceFilter& f) = 0;
  // With the party names; ErrNotFound when there is none.
  virtual AdvanceRow GetAdvance(int64_t id) = 0;
  // Locked for update, without names; ErrNotFound when there is none.
  virtual AdvanceRow LockAdvance(database::DBTX& db, int64_t id) = 0;
  virtual AdvanceRow CreateAdvance(database::DBTX& db, const CreateAdvanceParams& p) = 0;
  // Also sets updated_at; the rows touched are not examined.
  virtual void SetAdvanceAmounts(database::DBTX& db, int64_t id,
                                 const decimal::Decimal& allocated,
                                 const decimal::Decimal& refunded, const std::string& status) = 0;
  virtual AdvanceTxnRow CreateAdvanceTxn(database::DBTX& db, const CreateAdvanceTxnParams& p) = 0;
  // On the pool, id ascending.
  virtual std::vector<AdvanceTxnRow> ListAdvanceTxns(int64_t advance_id) = 0;

  // ---- general ledger and trial balance, on the pool ----
  // The filter's lines by account code, entry date, journal id and line id.
  virtual std::vector<AcctLedgerLinesRow> LedgerLines(const LedgerFilter& f) = 0;
  // Per account, the balance on its normal side of the filter's lines dated
  // before DateFrom (whose date range does not apply).
  virtual std::vector<AcctLedgerOpeningRow> LedgerOpening(const LedgerFilter& f) = 0;
  // Per account with a debit or credit, the sums of the posted and reversed
  // journals in range (empty bounds: open), by account code.
  virtual std::vector<AcctTrialBalanceRow> TrialBalanceRows(const std::string& date_from,
                                                            const std::string& date_to) = 0;
  // The filter's ledger read in one snapshot on one connection, held until
  // the snapshot is dropped: the opening rows (only with DateFrom), the sums
  // per account in the period, and the lines through a cursor, a batch at a
  // time, by account code (byte order), entry date, journal id and line id.
  struct LedgerLineCursor {
    virtual ~LedgerLineCursor() = default;
    // The next batch; empty once every line was read (the connection is then given back).
    virtual std::vector<AcctLedgerLinesRow> Next() = 0;
  };
  struct LedgerSnapshot {
    std::vector<AcctLedgerOpeningRow> openings;
    std::vector<AcctTrialBalanceRow> sums;  // the period's, per account with lines
    std::unique_ptr<LedgerLineCursor> lines;
  };
  virtual LedgerSnapshot OpenLedger(const LedgerFilter& f) = 0;
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  std::unique_ptr<Tx> Begin() override;
  Account CreateAccount(const CreateAccountParams& p) override;
  Department CreateDepartment(const std::string& code, const std::string& name,
                              bool is_active) override;
  Account GetAccountByCode(database::DBTX& db, const std::string& code) override;
  Department GetDepartmentByCode(database::DBTX& db, const std::string& code) override;
  std::vector<Account> ListAccounts(std::optional<bool> active,
                                    const std::string& search) override;
  std::vector<Department> ListDepartments(std::optional<bool> active,
                                          const std::string& search) override;
  Account UpdateAccount(const UpdateAccountParams& p) override;
  Department UpdateDepartment(int64_t id, const std::string& name, bool is_active) override;

  int64_t CountJournals(const JournalFilter& f) override;
  std::vector<JournalEntry> ListJournals(const JournalFilter& f) override;
  std::vector<JournalLineRow> ListJournalLinesByEntries(
      database::DBTX* db, const std::vector<int64_t>& journal_ids) override;
  JournalEntry GetJournal(int64_t id) override;
  JournalEntry JournalBySource(const std::string& source_type, int64_t source_id) override;
  JournalEntry LockJournal(database::DBTX& db, int64_t id) override;
  JournalEntry CreateJournal(database::DBTX& db, const CreateJournalParams& p) override;
  int64_t CreateJournalLine(database::DBTX& db, int64_t journal_entry_id, int64_t account_id,
                            const decimal::Decimal& debit, const decimal::Decimal& credit,
                            std::optional<int64_t> department_id,
                            const std::optional<std::string>& description) override;
  void UpdateJournal(database::DBTX& db, const UpdateJournalParams& p) override;
  void DeleteJournal(database::DBTX& db, int64_t id) override;
  void DeleteJournalLines(database::DBTX& db, int64_t journal_entry_id) override;
  void SetJournalPosted(database::DBTX& db, int64_t id,
                        std::optional<int64_t> posted_by) override;
  void SetJournalReversed(database::DBTX& db, int64_t id, int64_t reversal_entry_id) override;

  // ---- advances (advances_repository.cpp) ----
  int64_t CountAdvances(const AdvanceFilter& f) override;
  std::vector<AdvanceRow> ListAdvances(const AdvanceFilter& f) override;
  AdvanceRow GetAdvance(int64_t id) override;
  AdvanceRow LockAdvance(database::DBTX& db, int64_t id) override;
  AdvanceRow CreateAdvance(database::DBTX& db, const CreateAdvanceParams& p) override;
  void SetAdvanceAmounts(database::DBTX& db, int64_t id, const decimal::Decimal& allocated,
                         const decimal::Decimal& refunded, const std::string& status) override;
  AdvanceTxnRow CreateAdvanceTxn(database::DBTX& db, const CreateAdvanceTxnParams& p) override;
  std::vector<AdvanceTxnRow> ListAdvanceTxns(int64_t advance_id) override;

  std::vector<AcctLedgerLinesRow> LedgerLines(const LedgerFilter& f) override;
  std::vector<AcctLedgerOpeningRow> LedgerOpening(const LedgerFilter& f) override;
  LedgerSnapshot OpenLedger(const LedgerFilter& f) override;
  std::vector<AcctTrialBalanceRow> TrialBalanceRows(const std::string& date_from,
                                                    const std::string& date_to) override;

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
