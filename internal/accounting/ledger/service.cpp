// The general ledger and the trial balance.
#include "internal/accounting/ledger/service.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace accounting {
namespace {

// The ending balance starts at the opening one, which is already right for an account without
// lines; the callers then move it by the period's lines or sums.
LedgerAccount AccountFrom(int64_t id, const std::string& code, const std::string& name,
                          const std::string& type, const std::string& normal_balance,
                          const decimal::Decimal& opening) {
  LedgerAccount a;
  a.account_id = id;
  a.account_code = code;
  a.account_name = name;
  a.account_type = type;
  a.normal_balance = normal_balance;
  a.opening_balance = opening;
  a.ending_balance = opening;
  return a;
}

// One line of the period: moves the running balance on the account's normal
// side and gives the entry that shows it.
LedgerEntry EntryFrom(AcctLedgerLinesRow& l, const std::string& normal_balance,
                      decimal::Decimal& balance) {
  // From a balance of 100, a line with debit 50 and credit 20 leads to 130 on a debit-normal
  // account and to 70 on any other. The opening statement splits the cases the same way, so both
  // parts of a balance carry the same sign.
  if (normal_balance == "debit") {
    balance += l.debit - l.credit;
  } else {
    balance += l.credit - l.debit;
  }
  LedgerEntry e;
  e.id = l.id;
  e.entry_id = l.entry_id;
  e.date = l.entry_date;
  // The texts are moved out of the row, so a caller must not read these fields of it afterwards.
  // The account's code and name are left in place.
  e.journal_number = std::move(l.journal_number);
  e.journal_type = std::move(l.journal_type);
  e.status = std::move(l.status);
  e.reference = l.reference.value_or("");
  // The line's own description wins; when it is null or empty the journal's stands in, and failing
  // that an empty text.
  if (l.line_description && !l.line_description->empty()) {
    e.description = std::move(*l.line_description);
  } else {
    e.description = l.journal_description.value_or("");
  }
  e.debit = l.debit;
  e.credit = l.credit;
  e.balance = balance;
  return e;
}

// Strings compare here as unsigned bytes, so "1-10" comes before "1000", whatever a language's
// collation makes of the hyphen.
bool ByCodeBytes(const LedgerAccount& x, const LedgerAccount& y) {
  return x.account_code < y.account_code;
}

// Runs before any read in both ledger methods, so a malformed date throws before the store is
// asked.
void ScopeFilter(const Context& ctx, LedgerFilter& f) {
  ValidateDateRange(f.DateFrom, f.DateTo);
  // Whatever the filter brought along is discarded: the allowed stores come from the caller's
  // scope alone.
  f.AllowedStoreIDs.reset();
  if (!ctx.scope.PlatformWide()) f.AllowedStoreIDs = *ctx.scope.StoreIDs();
}

}  // namespace

// The outline must hold each account once, in byte order of the codes, and include every account
// that the cursor's lines name.
LedgerStream::LedgerStream(LedgerReport outline,
                           std::unique_ptr<LedgerStore::LedgerLineCursor> lines)
    : outline_(std::move(outline)), lines_(std::move(lines)) {}

bool LedgerStream::Next(size_t& account, LedgerEntry& entry) {
  // The current batch is used up or none was read yet. An empty answer ends the stream, and since
  // lines_ is then null and batch_ empty, every later call returns false as well.
  if (at_ == batch_.size()) {
    batch_ = lines_ ? lines_->Next() : std::vector<AcctLedgerLinesRow>{};
    at_ = 0;
    if (batch_.empty()) {
      lines_.reset();
      return false;
    }
  }
  AcctLedgerLinesRow& l = batch_[at_++];
  // Lines come by account code in the outline's order; an account without
  // lines (an opening balance only) is passed over.
  while (!started_ || outline_.accounts[account_].account_code != l.account_code) {
    // The first pass enters account 0 without stepping; started_ tells "no account yet" from "in
    // account 0".
    if (started_) ++account_;
    started_ = true;
    // The search never goes back, so a line whose code is missing from the outline or out of order
    // ends here instead of being booked to another account.
    if (account_ >= outline_.accounts.size()) {
      throw std::runtime_error("ledger: a line of an account outside the outline");
    }
    // Set only on entering an account; between its lines balance_ carries over from call to call,
    // across batches too.
    balance_ = outline_.accounts[account_].opening_balance;
  }
  account = account_;
  entry = EntryFrom(l, outline_.accounts[account_].normal_balance, balance_);
  return true;
}

LedgerService::LedgerService(std::shared_ptr<LedgerStore> store) : store_(std::move(store)) {}

std::unique_ptr<LedgerStream> LedgerService::OpenLedger(const Context& ctx, LedgerFilter f) const {
  ScopeFilter(ctx, f);
  LedgerStore::LedgerSnapshot snap = store_->OpenLedger(f);
  LedgerReport outline;
  outline.date_from = f.DateFrom;
  outline.date_to = f.DateTo;
  std::unordered_map<std::string, decimal::Decimal> opening_by_code;
  // Openings and sums are complete when the store returns, so the whole outline, totals included,
  // is built before the first line is fetched.
  for (const AcctLedgerOpeningRow& o : snap.openings) {
    opening_by_code.emplace(o.account_code, o.opening_balance);
  }
  for (const AcctTrialBalanceRow& s : snap.sums) {
    auto o = opening_by_code.find(s.account_code);
    const decimal::Decimal opening = o == opening_by_code.end() ? decimal::Decimal() : o->second;
    LedgerAccount a = AccountFrom(s.account_id, s.account_code, s.account_name, s.account_type,
                                  s.normal_balance, opening);
    // With an opening of 100, debits of 50 and credits of 20, a debit-normal account ends at 130,
    // the balance its last streamed entry will show.
    a.ending_balance += s.normal_balance == "debit" ? s.total_debit - s.total_credit
                                                    : s.total_credit - s.total_debit;
    outline.total_debit += s.total_debit;
    outline.total_credit += s.total_credit;
    outline.accounts.push_back(std::move(a));
  }
  std::unordered_set<std::string> with_lines;
  for (const AcctTrialBalanceRow& s : snap.sums) with_lines.insert(s.account_code);
  for (const AcctLedgerOpeningRow& o : snap.openings) {
    // Accounts with lines in the period are already listed, with their opening balance; the others
    // appear only if that balance is not zero.
    if (with_lines.contains(o.account_code) || o.opening_balance.IsZero()) continue;
    outline.accounts.push_back(AccountFrom(o.account_id, o.account_code, o.account_name,
                                           o.account_type, o.normal_balance, o.opening_balance));
  }
  // LedgerStream::Next depends on this order: it must match the one in which the cursor gives the
  // lines.
  std::stable_sort(outline.accounts.begin(), outline.accounts.end(), ByCodeBytes);
  return std::make_unique<LedgerStream>(std::move(outline), std::move(snap.lines));
}

LedgerReport LedgerService::Ledger(const Context& ctx, LedgerFilter f) const {
  ScopeFilter(ctx, f);

  std::vector<AcctLedgerLinesRow> lines = store_->LedgerLines(f);
  std::vector<AcctLedgerOpeningRow> openings;
  if (!f.DateFrom.empty()) openings = store_->LedgerOpening(f);
  // The pointers refer to elements of openings, which must not grow or shrink while this map is in
  // use.
  std::unordered_map<std::string, const AcctLedgerOpeningRow*> opening_by_code;
  opening_by_code.reserve(openings.size());
  for (const AcctLedgerOpeningRow& o : openings) opening_by_code.emplace(o.account_code, &o);

  LedgerReport report;
  report.date_from = f.DateFrom;
  report.date_to = f.DateTo;
  std::unordered_map<std::string, size_t> index_by_code;
  for (AcctLedgerLinesRow& l : lines) {
    // Offers the position the next account would get; it is stored only for a code not seen
    // before, and the push below then fills that position.
    auto [it, fresh] = index_by_code.try_emplace(l.account_code, report.accounts.size());
    if (fresh) {
      auto o = opening_by_code.find(l.account_code);
      report.accounts.push_back(AccountFrom(
          l.account_id, l.account_code, l.account_name, l.account_type, l.normal_balance,
          o == opening_by_code.end() ? decimal::Decimal() : o->second->opening_balance));
    }
    // Looked up anew for each line, because the push above may have moved the accounts in memory.
    LedgerAccount& a = report.accounts[it->second];
    report.total_debit += l.debit;
    report.total_credit += l.credit;
    // The account's ending balance is itself the running balance, so after its last line it needs
    // no further step.
    a.entries.push_back(EntryFrom(l, a.normal_balance, a.ending_balance));
  }

  // Accounts with an opening balance and nothing in the period.
  for (const AcctLedgerOpeningRow& o : openings) {
    if (index_by_code.contains(o.account_code) || o.opening_balance.IsZero()) continue;
    report.accounts.push_back(AccountFrom(o.account_id, o.account_code, o.account_name,
                                          o.account_type, o.normal_balance, o.opening_balance));
  }
  // Byte order of the codes, whatever the database's collation sorted by.
  std::stable_sort(report.accounts.begin(), report.accounts.end(), ByCodeBytes);
  return report;
}

// The context stays unnamed because the sums cover all stores.
accounting::TrialBalance LedgerService::TrialBalance(const Context&, const std::string& date_from,
                                                     const std::string& date_to) const {
  ValidateDateRange(date_from, date_to);
  accounting::TrialBalance tb;
  tb.date_from = date_from;
  tb.date_to = date_to;
  std::vector<AcctTrialBalanceRow> rows = store_->TrialBalanceRows(date_from, date_to);
  tb.accounts.reserve(rows.size());
  // Keeps the order in which the store gives the rows and adds up the totals over the accounts
  // listed.
  for (AcctTrialBalanceRow& r : rows) {
    tb.total_debit += r.total_debit;
    tb.total_credit += r.total_credit;
    tb.accounts.push_back({r.account_id, std::move(r.account_code), std::move(r.account_name),
                           std::move(r.account_type), std::move(r.normal_balance), r.total_debit,
                           r.total_credit});
  }
  return tb;
}

}  // namespace accounting
