/*
 * Books journals on the caller's transaction in two stages. CreateJournalOn checks type, role,
 * date and store, turns account and department codes into ids while summing both sides, draws a
 * number and inserts header and lines as a draft. PostJournalOn locks the stored row, checks
 * access, draft state and balance, and marks it posted. Creation accepts unequal totals;
 * PostJournalOn is the step that compares them. Refusals are thrown, so rolling back what was
 * already written is left to the caller.
 */
#include "internal/accounting/journal_book.hpp"

#include <cstdio>
#include <map>

#include "internal/accounting/errors.hpp"
#include "pkg/database/database.hpp"

namespace accounting {
namespace {

// ResolveLines refuses this code on cash_disbursement lines; kPettyCash appears in the text of
// that refusal as the account to use instead.
constexpr std::string_view kDrawerCash = "1000.01.01";
constexpr std::string_view kPettyCash = "1000.01.02";
constexpr std::string_view kMigrationHint = "jalankan migrasi 000050";

std::optional<std::string> Role(const Context& ctx) {
  if (!ctx.user) return std::nullopt;
  return ctx.user->role;
}

[[noreturn]] void NotFound() { throw errors::Error(ErrNotFound); }

}  // namespace

void RequireDraft(const JournalEntry& row) {
  if (row.status != "draft") throw errors::Error(ErrDraftOnly);
}

// Equality makes one sign check enough for both sides: 100/100 passes, while 100/90 and 0/0 fail.
bool Balanced(const decimal::Decimal& debit, const decimal::Decimal& credit) {
  return debit == credit && debit.IsPositive();
}

JournalBook::JournalBook(std::shared_ptr<BookStore> store, Seq seq, timeutil::BusinessClock loc)
    : store_(std::move(store)), seq_(std::move(seq)), loc_(std::move(loc)) {}

std::string JournalBook::Today() const { return timeutil::BusinessClock::FormatDate(loc_.Today()); }

Account JournalBook::RequireAccount(database::DBTX& tx, const std::string& code,
                                    bool system) const {
  Account account;
  try {
    account = store_->GetAccountByCode(tx, code);
  } catch (const errors::Error& e) {
    // Only a missing account is translated; other store errors go up unchanged, so a database
    // failure is not reported as a wrong code.
    if (!errors::Is(e, ErrNotFound)) throw;
    if (system) {
      throw Wrapf(ErrSystemAccountMissing, code + " (" + std::string(kMigrationHint) + ")");
    }
    throw Wrapf(ErrValidation, "akun " + code + " tidak ditemukan di COA");
  }
  if (!account.is_postable) {
    throw Wrapf(ErrValidation, "akun " + code + " adalah header (tidak dapat diposting)");
  }
  return account;
}

// For a caller who is not platform-wide, a journal without a store is hidden as well, not just
// those of other stores. The answer is the same not-found error a missing row gives.
void JournalBook::CheckJournalScope(const Context& ctx, const JournalEntry& row) {
  if (ctx.scope.PlatformWide()) return;
  if (!row.store_id || !ctx.scope.AllowsID(*row.store_id)) NotFound();
}

void JournalBook::CheckJournalAccess(const Context& ctx, const JournalEntry& row) {
  CheckJournalScope(ctx, row);
  // A journal of a type the role may not use is hidden, not forbidden.
  if (ctx.user && !RoleMayUseJournalType(ctx.user->role, row.journal_type)) NotFound();
}

std::optional<int64_t> JournalBook::ResolveStoreBinding(const Context& ctx,
                                                        std::optional<int64_t> store_id) {
  auth::StoreScope::Binding b = ctx.scope.ResolveStoreBinding(store_id);
  // A refused store is answered as not found. On success the binding's store is used, not the
  // argument, since the scope decides what the journal is bound to.
  if (!b.ok) NotFound();
  return b.store_id;
}

std::string JournalBook::CheckNewJournal(const Context& ctx, const std::string& journal_type,
                                         const std::string& entry_date) const {
  if (!JournalPrefixes().contains(journal_type)) {
    throw Wrapf(ErrValidation, "journal_type " + journal_type + " tidak dikenal");
  }
  // The type must be known before the role is judged against it. Without a user, Role passes on an
  // empty optional.
  ValidateRoleForJournalType(Role(ctx), journal_type);
  std::string date = entry_date.empty() ? Today() : entry_date;
  if (!timeutil::BusinessClock::ParseDate(date)) {
    throw Wrapf(ErrDateFormat, "entry_date " + date);
  }
  return date;
}

// Stops at the first line that breaks a rule, so the caller hears of one problem at a time. The
// result keeps the input order, and its totals are summed from the same lines; whether they agree
// is not judged here.
JournalBook::Resolved JournalBook::ResolveLines(database::DBTX& tx, const std::string& journal_type,
                                                const std::vector<JournalLineInput>& lines) const {
  if (lines.size() < 2) throw Wrapf(ErrValidation, "jurnal minimal memiliki 2 baris");
  Resolved out;
  // Remembers departments by code, so ten lines of one department cost a single lookup. Accounts
  // are read again for each line.
  std::map<std::string, int64_t, std::less<>> departments;
  for (const JournalLineInput& l : lines) {
    const std::string& code = l.account_code;
    if (code.empty()) throw Wrapf(ErrValidation, "account_code wajib diisi pada setiap baris");
    if (journal_type == "cash_disbursement" && code == kDrawerCash) {
      throw Wrapf(ErrValidation,
                  "akun kas laci POS (" + code +
                      ") tidak dapat dipilih pada jurnal pengeluaran kas (BKK); gunakan kas "
                      "kecil operasional (" +
                      std::string(kPettyCash) + ") atau modul arus kas POS");
    }
    // Together with the next check this leaves exactly one positive side per line: 0/0 stops here,
    // 50/50 below.
    if (!l.debit.IsPositive() && !l.credit.IsPositive()) {
      throw Wrapf(ErrValidation,
                  "setiap baris harus memiliki debit atau kredit bernilai lebih dari 0 (akun " +
                      code + ")");
    }
    if (l.debit.IsPositive() && l.credit.IsPositive()) {
      throw Wrapf(ErrValidation,
                  "baris tidak boleh memiliki debit dan kredit sekaligus (akun " + code + ")");
    }
    Account account;
    try {
      account = store_->GetAccountByCode(tx, code);
    } catch (const errors::Error& e) {
      if (errors::Is(e, ErrNotFound))
        throw Wrapf(ErrValidation, "akun " + code + " tidak ditemukan");
      throw;
    }
    // Header accounts exist in the chart but take no postings, so finding the code is not enough.
    if (!account.is_postable) {
      throw Wrapf(ErrValidation, "akun " + code + " adalah header (tidak dapat diposting)");
    }
    ResolvedLine r;
    r.account_id = account.id;
    // The department is optional: an empty code leaves department_id unset, while an unknown one
    // is an error.
    if (!l.department_code.empty()) {
      auto it = departments.find(l.department_code);
      if (it == departments.end()) {
        int64_t dept_id = 0;
        try {
          dept_id = store_->GetDepartmentByCode(tx, l.department_code).id;
        } catch (const errors::Error& e) {
          if (errors::Is(e, ErrNotFound)) {
            throw Wrapf(ErrValidation, "departemen " + l.department_code + " tidak ditemukan");
          }
          throw;
        }
        it = departments.emplace(l.department_code, dept_id).first;
      }
      r.department_id = it->second;
    }
    r.debit = l.debit;
    r.credit = l.credit;
    r.description = l.description;
    out.total_debit += l.debit;
    out.total_credit += l.credit;
    out.lines.push_back(std::move(r));
  }
  return out;
}

std::string JournalBook::JournalNumber(database::DBTX& tx, const std::string& journal_type,
                                       const std::string& entry_date) const {
  auto prefix = JournalPrefixes().find(journal_type);
  if (prefix == JournalPrefixes().end()) {
    throw Wrapf(ErrValidation, "journal_type " + journal_type + " tidak dikenal");
  }
  auto date = timeutil::BusinessClock::ParseDate(entry_date);
  if (!date) throw Wrapf(ErrDateFormat, "entry_date " + entry_date);
  // The counter's bucket is the first of the month although the number prints the full day.
  // Journals of one type dated 15 and 16 March thus continue one sequence, for example
  // ...-20240315-0007 and then ...-20240316-0008.
  const date::year_month_day bucket = date->year() / date->month() / date::day{1};
  // Drawn on tx, so the increment belongs to the same transaction as the journal that uses the
  // number.
  const int64_t n = seq_(prefix->second, bucket, &tx);
  char digits[32];
  std::snprintf(digits, sizeof digits, "%04d%02u%02u", static_cast<int>(date->year()),
                static_cast<unsigned>(date->month()), static_cast<unsigned>(date->day()));
  char counter[24];
  // Four digits is a minimum width: 7 prints as 0007 and 12345 keeps all five digits. The buffer
  // has room for the longest 64-bit value and its terminator.
  std::snprintf(counter, sizeof counter, "%04lld", static_cast<long long>(n));
  return prefix->second + "-" + digits + "-" + counter;
}

// Takes p by value because the status and poster are rewritten for the insert. The totals in p are
// stored as given and not recomputed from the lines, so the two must already agree.
JournalEntry JournalBook::InsertJournalTx(database::DBTX& tx,
                                          const std::vector<ResolvedLine>& lines,
                                          CreateJournalParams p) const {
  // The database admits only drafts; a posted journal is posted after its lines.
  const bool post = p.status == "posted";
  // Kept aside before the reset below, because SetJournalPosted needs it once the lines are in.
  const std::optional<int64_t> posted_by = p.posted_by;
  if (post) {
    p.status = "draft";
    p.posted_by.reset();
  }
  JournalEntry row = store_->CreateJournal(tx, p);
  for (const ResolvedLine& l : lines) {
    store_->CreateJournalLine(tx, row.id, l.account_id, l.debit, l.credit, l.department_id,
                              TextOrNil(l.description));
  }
  if (!post) return row;
  store_->SetJournalPosted(tx, row.id, posted_by);
  // The row in hand still shows the draft state, so it is read again after posting.
  return store_->LockJournal(tx, row.id);
}

JournalEntry JournalBook::CreateJournalOn(
    const Context& ctx, database::DBTX& tx, std::optional<int64_t> created_by,
    const std::string& journal_type, const std::string& entry_date, const std::string& reference,
    const std::string& description, std::optional<int64_t> store_id, const std::string& source_type,
    std::optional<int64_t> source_id, const std::vector<JournalLineInput>& lines) const {
  const std::string date = CheckNewJournal(ctx, journal_type, entry_date);
  const std::optional<int64_t> store = ResolveStoreBinding(ctx, store_id);
  // The lines are resolved before the number is drawn, so a bad account or department fails
  // without touching the counter.
  Resolved resolved = ResolveLines(tx, journal_type, lines);
  CreateJournalParams p;
  p.journal_number = JournalNumber(tx, journal_type, date);
  p.journal_type = journal_type;
  p.entry_date = MustDate(date);
  // With this status InsertJournalTx returns right after the lines; posting takes a separate
  // PostJournalOn call with the returned id on the same transaction.
  p.status = "draft";
  p.total_debit = resolved.total_debit;
  p.total_credit = resolved.total_credit;
  p.reference = TextOrNil(reference);
  p.description = TextOrNil(description);
  p.store_id = store;
  p.created_by = created_by;
  p.source_type = TextOrNil(source_type);
  p.source_id = source_id;
  return InsertJournalTx(tx, resolved.lines, std::move(p));
}

JournalEntry JournalBook::PostJournalOn(const Context& ctx, database::DBTX& tx, int64_t id,
                                        std::optional<int64_t> posted_by) const {
  // The lock comes first, so the checks below judge the row as it stands under the lock rather
  // than an earlier copy.
  JournalEntry row = store_->LockJournal(tx, id);
  // Access is checked before the draft state; otherwise a caller who may not see the journal could
  // learn its status from the error.
  CheckJournalAccess(ctx, row);
  RequireDraft(row);
  // Compares the totals stored on the header; the lines are not summed again.
  if (!Balanced(row.total_debit, row.total_credit)) throw errors::Error(ErrUnbalanced);
  store_->SetJournalPosted(tx, id, posted_by);
  return store_->LockJournal(tx, id);
}

// Reads the lines of all journals with one call and groups them by journal id, instead of one
// query per journal. The result follows the order of rows.
std::vector<Journal> JournalBook::WithLines(database::DBTX* db,
                                            const std::vector<JournalEntry>& rows) const {
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (const JournalEntry& r : rows) ids.push_back(r.id);
  std::map<int64_t, std::vector<JournalLine>> by_journal;
  for (const JournalLineRow& l : store_->ListJournalLinesByEntries(db, ids)) {
    by_journal[l.journal_entry_id].push_back(LineFromRow(l));
  }
  std::vector<Journal> out;
  out.reserve(rows.size());
  // A journal without lines gets an empty list, since operator[] creates the missing entry. Lines
  // are handed over by move, so rows should hold an id only once.
  for (const JournalEntry& r : rows) out.push_back(JournalFromRow(r, std::move(by_journal[r.id])));
  return out;
}

}  // namespace accounting
