#pragma once
// The rules of accounting. The service opens the transactions of its write
// operations; operations of one statement run on the pool. Failures are thrown
// as errors::Error of the kinds in errors.hpp.
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/accounting/model.hpp"
#include "internal/accounting/repository.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/scope.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace accounting {

// The document counter: the next value of a key in a bucket day, incremented
// inside the given transaction, or on a statement of its own without one.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* tx)>;

// Who asks: the signed-in user (none for background work) with the token id,
// and the store scope (platform-wide by default). The journal role check reads
// the user's role; the store binding and the journal scope read the scope.
struct Context {
  std::shared_ptr<const auth::User> user;
  int64_t token_id = 0;
  auth::StoreScope scope;
};

// The context of a posting hook: a copy of the acting user whose role is
// "system" (every journal type allowed), same id, token and scope.
Context AsSystem(const Context& ctx);

// A resolved journal line: account and department by id.
struct ResolvedLine {
  int64_t account_id = 0;
  std::optional<int64_t> department_id;
  decimal::Decimal debit;
  decimal::Decimal credit;
  std::string description;
};

// The general ledger as it is read, for answers too large to hold: the
// outline first, then the entries one at a time in report order.
class LedgerStream {
 public:
  explicit LedgerStream(LedgerReport outline, std::unique_ptr<Store::LedgerLineCursor> lines);
  // The report without entries: dates, totals, and every account in report
  // order with its opening and ending balance.
  const LedgerReport& Outline() const { return outline_; }
  // The next entry, with the index of its account in the outline; false at the end.
  bool Next(size_t& account, LedgerEntry& entry);

 private:
  LedgerReport outline_;
  std::unique_ptr<Store::LedgerLineCursor> lines_;
  std::vector<AcctLedgerLinesRow> batch_;
  size_t at_ = 0;
  size_t account_ = 0;
  bool started_ = false;
  decimal::Decimal balance_;
};

class Service {
 public:
  Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock loc);

  // ---- chart of accounts and departments ----
  std::vector<Account> ListAccounts(std::optional<bool> active, const std::string& search) const;
  Account CreateAccount(const AccountInput& in) const;
  // Replaces the whole record; code and parent in the input are ignored.
  Account UpdateAccount(int64_t id, const AccountInput& in) const;
  std::vector<Department> ListDepartments(std::optional<bool> active,
                                          const std::string& search) const;
  Department CreateDepartment(const DepartmentInput& in) const;
  // The code in the input is ignored.
  Department UpdateDepartment(int64_t id, const DepartmentInput& in) const;

  // ---- journal reads ----
  // The page and the total; the filter is normalised by the service.
  std::pair<std::vector<Journal>, int64_t> ListJournals(const Context& ctx,
                                                       JournalFilter f) const;
  Journal GetJournal(const Context& ctx, int64_t id) const;
  Journal JournalBySource(const Context& ctx, const std::string& source_type,
                          int64_t source_id) const;
  // ErrNotFound when a scoped caller may not see the journal's store.
  static void CheckJournalScope(const Context& ctx, const JournalEntry& row);

  // ---- journal writes ----
  // Each opens and commits a transaction of its own, then reads the journal
  // back. Other subsystems record their accounting through CreateJournal and
  // PostJournal.
  Journal CreateJournal(const Context& ctx, std::optional<int64_t> created_by,
                        const std::string& journal_type, const std::string& entry_date,
                        const std::string& reference, const std::string& description,
                        std::optional<int64_t> store_id, const std::string& source_type,
                        std::optional<int64_t> source_id,
                        const std::vector<JournalLineInput>& lines) const;
  // source_type and source_id are accepted and ignored: a source never changes.
  Journal UpdateJournal(const Context& ctx, int64_t id, const std::string& journal_type,
                        const std::string& entry_date, const std::string& reference,
                        const std::string& description, std::optional<int64_t> store_id,
                        const std::string& source_type, std::optional<int64_t> source_id,
                        const std::vector<JournalLineInput>& lines) const;
  void DeleteJournal(const Context& ctx, int64_t id) const;
  Journal PostJournal(const Context& ctx, int64_t id, std::optional<int64_t> posted_by) const;
  // Answers the reversed journal, not the reversing one.
  Journal ReverseJournal(const Context& ctx, int64_t id, const std::string& reason,
                         std::shared_ptr<const auth::User> user) const;

  // The same create and post on the caller's transaction, which the caller
  // commits: for journals booked together with their own document.
  JournalEntry CreateJournalOn(const Context& ctx, database::DBTX& tx,
                               std::optional<int64_t> created_by, const std::string& journal_type,
                               const std::string& entry_date, const std::string& reference,
                               const std::string& description, std::optional<int64_t> store_id,
                               const std::string& source_type, std::optional<int64_t> source_id,
                               const std::vector<JournalLineInput>& lines) const;
  JournalEntry PostJournalOn(const Context& ctx, database::DBTX& tx, int64_t id,
                             std::optional<int64_t> posted_by) const;

  // ---- journal engine steps, shared with the deposit operations ----
  struct Resolved {
    std::vector<ResolvedLine> lines;
    decimal::Decimal total_debit;
    decimal::Decimal total_credit;
  };
  Resolved ResolveLines(database::DBTX& tx, const std::string& journal_type,
                        const std::vector<JournalLineInput>& lines) const;
  // PREFIX-YYYYMMDD-NNNN, the counter per prefix and month drawn on tx.
  std::string JournalNumber(database::DBTX& tx, const std::string& journal_type,
                            const std::string& entry_date) const;
  // Inserts the header as a draft with its lines; posts it when p asks for
  // "posted" and answers the row as it then stands.
  JournalEntry InsertJournalTx(database::DBTX& tx, const std::vector<ResolvedLine>& lines,
                               CreateJournalParams p) const;
  // The store a new journal binds to under the caller's scope; ErrNotFound
  // when the scope refuses it.
  static std::optional<int64_t> ResolveStoreBinding(const Context& ctx,
                                                    std::optional<int64_t> store_id);

  // ---- customer deposits and supplier advances (advances_service.cpp) ----
  // Holding the route's permission is enough: no journal role or store rules.
  // The page without transactions and the total; the filter is normalised.
  std::pair<std::vector<Advance>, int64_t> ListAdvances(AdvanceFilter f) const;
  // expected_type, when not empty, must match or the advance is not found.
  Advance GetAdvance(int64_t id, const std::string& expected_type) const;
  // The advance, its receipt movement and its posted journal in one transaction.
  Advance ReceiveAdvance(std::optional<int64_t> user_id, const AdvanceReceiveInput& in) const;
  Advance AllocateAdvance(int64_t id, const std::string& expected_type,
                          std::optional<int64_t> user_id, const decimal::Decimal& amount,
                          std::optional<int64_t> invoice_id,
                          std::optional<int64_t> purchase_order_id) const;
  Advance RefundAdvance(int64_t id, const std::string& expected_type,
                        std::optional<int64_t> user_id, const decimal::Decimal& amount,
                        const std::string& cash_account_code) const;

  // ---- general ledger and trial balance ----
  // Per account: the opening balance before DateFrom, the period's lines with
  // the running balance, the ending balance; a scoped caller sees only the
  // journals of its stores.
  LedgerReport Ledger(const Context& ctx, LedgerFilter f) const;
  // The same report as a stream over one snapshot, holding a connection until
  // it is read or dropped; the checks and failures of Ledger come here first.
  std::unique_ptr<LedgerStream> OpenLedger(const Context& ctx, LedgerFilter f) const;
  // The sums of the posted and reversed journals per account; no store scope.
  accounting::TrialBalance TrialBalance(const Context& ctx, const std::string& date_from,
                                        const std::string& date_to) const;

  // ---- dates ----
  // Today in the business zone, YYYY-MM-DD.
  std::string Today() const;
  // A validated YYYY-MM-DD text as a date.
  static date::year_month_day MustDate(std::string_view text);
  // Each bound, when given, must be YYYY-MM-DD; their order is not checked.
  static void ValidateDateRange(std::string_view date_from, std::string_view date_to);

 private:
  // The account of the chart by code on tx; a system account missing is an
  // operator's fault (ErrSystemAccountMissing), any other a caller's.
  Account RequireAccount(database::DBTX& tx, const std::string& code, bool system) const;
  // What an allocation or refund adds to the locked advance: its journal and
  // its movement. The builder checks the balance and gives the journal.
  struct AdvanceJournal {
    std::string journal_type;
    std::string description;
    std::string source_type;
    std::vector<ResolvedLine> lines;
  };
  using AdvanceJournalBuilder =
      std::function<AdvanceJournal(database::DBTX& tx, const AdvanceRow& row)>;
  using AdvanceRowUpdater = std::function<void(database::DBTX& tx, const AdvanceRow& row,
                                               const JournalEntry& journal)>;
  Advance MutateAdvance(int64_t id, const std::string& expected_type,
                        std::optional<int64_t> user_id, const decimal::Decimal& amount,
                        const AdvanceJournalBuilder& build,
                        const AdvanceRowUpdater& update) const;

  std::vector<Journal> WithLines(database::DBTX* db, const std::vector<JournalEntry>& rows) const;
  // Scope and role checks of a stored journal: ErrNotFound when hidden.
  static void CheckJournalAccess(const Context& ctx, const JournalEntry& row);
  // Steps shared by create and update: type known, role allowed, date.
  std::string CheckNewJournal(const Context& ctx, const std::string& journal_type,
                              const std::string& entry_date) const;

 private:
  std::shared_ptr<Store> store_;
  Seq seq_;
  timeutil::BusinessClock loc_;
};

}  // namespace accounting
