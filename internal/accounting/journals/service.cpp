// The journals: reads, and the writes that open their own transaction.
#include "internal/accounting/journals/service.hpp"

#include <algorithm>

#include "internal/accounting/errors.hpp"
#include "pkg/database/database.hpp"

namespace accounting {
namespace {

// The journal types the role may use, when it may not use them all.
std::optional<std::vector<std::string>> RestrictedTypes(const Context& ctx) {
  // No value means no limit on the types, which also holds for a context without a user; an empty
  // vector would mean that no type is allowed.
  if (!ctx.user) return std::nullopt;
  std::vector<std::string> allowed;
  for (const auto& [type, prefix] : JournalPrefixes()) {
    if (RoleMayUseJournalType(ctx.user->role, type)) allowed.push_back(type);
  }
  // A role that may use every type gets no list at all, so the query built from the filter needs
  // no type condition.
  if (allowed.size() == JournalPrefixes().size()) return std::nullopt;
  return allowed;
}

}  // namespace

JournalService::JournalService(std::shared_ptr<JournalStore> store,
                               std::shared_ptr<const JournalBook> book)
    : store_(std::move(store)), book_(std::move(book)) {}

// ---- reads ----

std::pair<std::vector<Journal>, int64_t> JournalService::ListJournals(const Context& ctx,
                                                                      JournalFilter f) const {
  ValidateDateRange(f.DateFrom, f.DateTo);
  if (f.Page <= 0) f.Page = 1;
  // An out-of-range size falls back to 20 instead of being clamped: 0 and 101 both become 20,
  // while 100 stays.
  if (f.PerPage < 1 || f.PerPage > 100) f.PerPage = 20;
  // The two allowed lists are cleared first because the filter comes from the caller; only the
  // scope and role in ctx may fill them.
  f.AllowedStoreIDs.reset();
  f.AllowedJournalTypes.reset();
  if (!ctx.scope.PlatformWide()) f.AllowedStoreIDs = *ctx.scope.StoreIDs();
  if (auto allowed = RestrictedTypes(ctx)) {
    if (!f.JournalType.empty()) {
      // Asking for a type the role may not use gives an empty page with total 0, not an error. A
      // permitted type needs no list, since JournalType already narrows the rows.
      if (std::find(allowed->begin(), allowed->end(), f.JournalType) == allowed->end()) {
        return {{}, 0};
      }
    } else {
      f.AllowedJournalTypes = std::move(*allowed);
    }
  }
  int64_t total = store_->CountJournals(f);
  std::vector<JournalEntry> rows = store_->ListJournals(f);
  return {book_->WithLines(nullptr, rows), total};
}

// The row is read first because the access check needs it; the lines are loaded only once the
// check has passed. The writes below also answer through here after their commit.
Journal JournalService::GetJournal(const Context& ctx, int64_t id) const {
  JournalEntry row = book_->Store().GetJournal(id);
  JournalBook::CheckJournalAccess(ctx, row);
  return std::move(book_->WithLines(nullptr, {row}).front());
}

Journal JournalService::JournalBySource(const Context& ctx, const std::string& source_type,
                                        int64_t source_id) const {
  JournalEntry row = store_->JournalBySource(source_type, source_id);
  JournalBook::CheckJournalAccess(ctx, row);
  return std::move(book_->WithLines(nullptr, {row}).front());
}

// ---- writes ----

JournalEntry JournalService::CreateJournalOn(
    const Context& ctx, database::DBTX& tx, std::optional<int64_t> created_by,
    const std::string& journal_type, const std::string& entry_date, const std::string& reference,
    const std::string& description, std::optional<int64_t> store_id, const std::string& source_type,
    std::optional<int64_t> source_id, const std::vector<JournalLineInput>& lines) const {
  return book_->CreateJournalOn(ctx, tx, created_by, journal_type, entry_date, reference,
                                description, store_id, source_type, source_id, lines);
}

JournalEntry JournalService::PostJournalOn(const Context& ctx, database::DBTX& tx, int64_t id,
                                           std::optional<int64_t> posted_by) const {
  return book_->PostJournalOn(ctx, tx, id, posted_by);
}

Journal JournalService::CreateJournal(
    const Context& ctx, std::optional<int64_t> created_by, const std::string& journal_type,
    const std::string& entry_date, const std::string& reference, const std::string& description,
    std::optional<int64_t> store_id, const std::string& source_type,
    std::optional<int64_t> source_id, const std::vector<JournalLineInput>& lines) const {
  // The checks that need no database run before a connection is taken.
  const std::string date = book_->CheckNewJournal(ctx, journal_type, entry_date);
  // Called for its check alone: the result is dropped and the book gets store_id as the caller
  // gave it.
  JournalBook::ResolveStoreBinding(ctx, store_id);
  std::unique_ptr<Tx> tx = book_->Store().Begin();
  JournalEntry row = CreateJournalOn(ctx, *tx, created_by, journal_type, date, reference,
                                     description, store_id, source_type, source_id, lines);
  // The commit must come before GetJournal, which reads without this transaction's handle and
  // would not see the new row.
  tx->Commit();
  return GetJournal(ctx, row.id);
}

// Replaces the header and the whole set of lines of a draft, keeping its id.
Journal JournalService::UpdateJournal(
    const Context& ctx, int64_t id, const std::string& journal_type, const std::string& entry_date,
    const std::string& reference, const std::string& description, std::optional<int64_t> store_id,
    const std::string& /*source_type*/, std::optional<int64_t> /*source_id*/,
    const std::vector<JournalLineInput>& lines) const {
  const std::string date = book_->CheckNewJournal(ctx, journal_type, entry_date);
  const std::optional<int64_t> store = JournalBook::ResolveStoreBinding(ctx, store_id);
  std::unique_ptr<Tx> tx = book_->Store().Begin();
  // The row is locked before its access and status are checked, so the draft checked here is still
  // a draft when the changes below are written.
  JournalEntry row = book_->Store().LockJournal(*tx, id);
  JournalBook::CheckJournalAccess(ctx, row);
  RequireDraft(row);
  // The totals stored on the header come from these resolved lines, so header and lines agree.
  JournalBook::Resolved resolved = book_->ResolveLines(*tx, journal_type, lines);
  // Old lines are removed and the new set inserted, not matched one by one: going from three lines
  // to two leaves no stray third. A throw before the commit keeps the old set.
  store_->DeleteJournalLines(*tx, id);
  UpdateJournalParams p;
  p.id = id;
  p.journal_type = journal_type;
  p.entry_date = MustDate(date);
  p.total_debit = resolved.total_debit;
  p.total_credit = resolved.total_credit;
  p.reference = TextOrNil(reference);
  p.description = TextOrNil(description);
  p.store_id = store;
  store_->UpdateJournal(*tx, p);
  for (const ResolvedLine& l : resolved.lines) {
    book_->Store().CreateJournalLine(*tx, id, l.account_id, l.debit, l.credit, l.department_id,
                                     TextOrNil(l.description));
  }
  tx->Commit();
  return GetJournal(ctx, id);
}

void JournalService::DeleteJournal(const Context& ctx, int64_t id) const {
  std::unique_ptr<Tx> tx = book_->Store().Begin();
  JournalEntry row = book_->Store().LockJournal(*tx, id);
  JournalBook::CheckJournalAccess(ctx, row);
  RequireDraft(row);
  store_->DeleteJournal(*tx, id);
  tx->Commit();
}

Journal JournalService::PostJournal(const Context& ctx, int64_t id,
                                    std::optional<int64_t> posted_by) const {
  std::unique_ptr<Tx> tx = book_->Store().Begin();
  PostJournalOn(ctx, *tx, id, posted_by);
  tx->Commit();
  return GetJournal(ctx, id);
}

// Leaves the original's lines as they are and books a second, already posted journal that cancels
// them, then links the two.
Journal JournalService::ReverseJournal(const Context& ctx, int64_t id, const std::string& reason,
                                       std::shared_ptr<const auth::User> user) const {
  std::unique_ptr<Tx> tx = book_->Store().Begin();
  JournalEntry row = book_->Store().LockJournal(*tx, id);
  JournalBook::CheckJournalAccess(ctx, row);
  // Drafts are refused, and so is a journal already marked reversed, which stops a second
  // reversal.
  if (row.status != "posted") throw errors::Error(ErrPostedOnly);

  std::vector<ResolvedLine> mirrored;
  for (const JournalLineRow& l : book_->Store().ListJournalLinesByEntries(tx.get(), {id})) {
    ResolvedLine r;
    r.account_id = l.account_id;
    r.department_id = l.department_id;
    // The sides swap: a line with debit 50 and credit 0 becomes debit 0 and credit 50.
    r.debit = l.credit;
    r.credit = l.debit;
    // value_or returns a temporary here; binding it to a const reference keeps it alive to the end
    // of the loop body.
    const std::string& own = l.description.value_or("");
    r.description = "Reversal: " + (own.empty() ? row.description.value_or("") : own);
    mirrored.push_back(std::move(r));
  }
  if (mirrored.empty() || !Balanced(row.total_debit, row.total_credit)) {
    throw errors::Error(ErrUnbalanced);
  }

  CreateJournalParams p;
  // The number is derived from the original's, so no new one is drawn here.
  p.journal_number = "REV-" + row.journal_number;
  p.journal_type = row.journal_type;
  // The reversal is dated today, not on the original's date, so it falls in the current period.
  p.entry_date = book_->Clock().Today();
  p.status = "posted";
  p.total_debit = row.total_credit;
  p.total_credit = row.total_debit;
  p.reference = "REV:" + row.journal_number;
  p.description =
      reason.empty() ? "Reversal manual" : "Pembalik " + row.journal_number + ": " + reason;
  p.store_id = row.store_id;
  if (user) p.posted_by = user->id;
  p.reversal_of = row.id;
  JournalEntry reversing = book_->InsertJournalTx(*tx, mirrored, std::move(p));
  // The link needs the id of the inserted reversal, and sharing one transaction means neither
  // change is stored without the other.
  store_->SetJournalReversed(*tx, id, reversing.id);
  tx->Commit();
  return GetJournal(ctx, id);
}

}  // namespace accounting
