#pragma once
// The journal book: the rules every journal write follows, whoever books it.
// The journal routes, the customer deposits and other subsystems (inside their
// own transaction, through CreateJournalOn and PostJournalOn) all book here.
// Failures are thrown as errors::Error of the kinds in errors.hpp.
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/accounting/book_store.hpp"
#include "internal/accounting/model.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace accounting {

// The document counter: the next value of a key in a bucket day, incremented
// inside the given transaction, or on a statement of its own without one.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* tx)>;

// A resolved journal line: account and department by id.
struct ResolvedLine {
  int64_t account_id = 0;
  std::optional<int64_t> department_id;
  decimal::Decimal debit;
  decimal::Decimal credit;
  std::string description;
};

// ErrDraftOnly unless the journal is still a draft.
void RequireDraft(const JournalEntry& row);
// Debit equals credit and both are above 0.
bool Balanced(const decimal::Decimal& debit, const decimal::Decimal& credit);

class JournalBook {
 public:
  JournalBook(std::shared_ptr<BookStore> store, Seq seq, timeutil::BusinessClock loc);

  // Create and post on the caller's transaction, which the caller commits:
  // for journals booked together with their own document.
  JournalEntry CreateJournalOn(const Context& ctx, database::DBTX& tx,
                               std::optional<int64_t> created_by, const std::string& journal_type,
                               const std::string& entry_date, const std::string& reference,
                               const std::string& description, std::optional<int64_t> store_id,
                               const std::string& source_type, std::optional<int64_t> source_id,
                               const std::vector<JournalLineInput>& lines) const;
  JournalEntry PostJournalOn(const Context& ctx, database::DBTX& tx, int64_t id,
                             std::optional<int64_t> posted_by) const;

  // ---- steps of the journal writes ----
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
  // The account of the chart by code on tx; a system account missing is an
  // operator's fault (ErrSystemAccountMissing), any other a caller's.
  Account RequireAccount(database::DBTX& tx, const std::string& code, bool system) const;
  // Steps shared by create and update: type known, role allowed, date (empty:
  // today). Answers the date.
  std::string CheckNewJournal(const Context& ctx, const std::string& journal_type,
                              const std::string& entry_date) const;
  // The store a new journal binds to under the caller's scope; ErrNotFound
  // when the scope refuses it.
  static std::optional<int64_t> ResolveStoreBinding(const Context& ctx,
                                                    std::optional<int64_t> store_id);
  // ErrNotFound when a scoped caller may not see the journal's store.
  static void CheckJournalScope(const Context& ctx, const JournalEntry& row);
  // Scope and role checks of a stored journal: ErrNotFound when hidden.
  static void CheckJournalAccess(const Context& ctx, const JournalEntry& row);

  // The journals with their lines, read on db (the pool when null).
  std::vector<Journal> WithLines(database::DBTX* db, const std::vector<JournalEntry>& rows) const;

  // Today in the business zone, YYYY-MM-DD.
  std::string Today() const;
  const timeutil::BusinessClock& Clock() const { return loc_; }
  // The statements of the book, for the flows that write journals.
  BookStore& Store() const { return *store_; }

 private:
  std::shared_ptr<BookStore> store_;
  Seq seq_;
  timeutil::BusinessClock loc_;
};

}  // namespace accounting
