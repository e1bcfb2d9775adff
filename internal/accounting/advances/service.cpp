// Customer deposits and supplier advances: each movement writes its advance
// row, its movement row, its posted two-line journal and the counters that
// number them in one transaction.
#include "internal/accounting/advances/service.hpp"

#include <string>

#include "internal/accounting/errors.hpp"
#include "pkg/database/database.hpp"

namespace accounting {
namespace {

// Account codes the movements post to. This one is used when a request names no cash account; the
// others are fixed per kind of advance.
constexpr std::string_view kDefaultCash = "1000.01.01";
constexpr std::string_view kDepositLiability = "2000.02";
constexpr std::string_view kTradeReceivable = "110302";
constexpr std::string_view kPurchaseAdvance = "110501";
constexpr std::string_view kTradePayable = "210102";
// Advance numbers share the counter of customer-deposit receipt journals.
constexpr std::string_view kAdvanceNumberType = "customer_deposit_receipt";

// Must run before a type is stored or branched on, because later code treats whatever is not sales
// as a purchase.
bool IsKind(const std::string& type) { return type == "sales" || type == "purchase"; }

// Callers pass the amount on one side and zero on the other, so each pair of lines balances.
ResolvedLine Line(const Account& account, const decimal::Decimal& debit,
                  const decimal::Decimal& credit, std::string description) {
  ResolvedLine l;
  l.account_id = account.id;
  l.debit = debit;
  l.credit = credit;
  l.description = std::move(description);
  return l;
}

// With amount 1000, allocated 300 and refunded 200, 500 is left. The balance checks and the API
// answer both use this, so they agree.
decimal::Decimal Remaining(const AdvanceRow& row) {
  return row.amount - row.allocated_amount - row.refunded_amount;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& AdvanceStatusAliases() {
  // Built once on first use and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::map<std::string, std::string, std::less<>> kAliases = {
      {"open", "received"},
      {"partial", "partially_allocated"},
      {"used", "allocated"},
      {"refunded", "refunded"},
  };
  return kAliases;
}

std::string AdvanceStatus(const decimal::Decimal& amount, const decimal::Decimal& allocated,
                          const decimal::Decimal& refunded) {
  const decimal::Decimal remaining = amount - allocated - refunded;
  // A spent advance counts as refunded as soon as part of it was refunded: 1000 with 700 allocated
  // and 300 refunded gives refunded, while 1000 fully allocated gives allocated.
  if (remaining.IsZero()) return refunded.IsPositive() ? "refunded" : "allocated";
  // A partial refund without any allocation lands here too: 1000 with 300 refunded is
  // partially_allocated.
  if (refunded.IsPositive() || allocated.IsPositive()) return "partially_allocated";
  return "received";
}

Advance AdvanceFromRow(const AdvanceRow& row) {
  Advance a;
  a.id = row.id;
  a.advance_number = row.advance_number;
  a.advance_type = row.advance_type;
  a.customer_id = row.customer_id;
  a.customer_name = row.customer_name;
  a.supplier_id = row.supplier_id;
  a.supplier_name = row.supplier_name;
  a.amount = row.amount;
  a.allocated_amount = row.allocated_amount;
  a.refunded_amount = row.refunded_amount;
  a.remaining_amount = Remaining(row);
  // Second set of names for the same three amounts, copied after the remainder is computed so they
  // cannot differ.
  a.allocated = a.allocated_amount;
  a.refunded = a.refunded_amount;
  a.remainder = a.remaining_amount;
  a.status = row.status;
  a.advance_date = timeutil::BusinessClock::FormatDate(row.advance_date);
  a.date = a.advance_date;
  a.notes = row.notes.value_or("");
  return a;
}

AdvanceTxn AdvanceTxnFromRow(const AdvanceTxnRow& row) {
  AdvanceTxn t;
  t.id = row.id;
  t.txn_type = row.txn_type;
  t.amount = row.amount;
  t.reference = row.reference.value_or("");
  t.journal_entry_id = row.journal_entry_id;
  t.notes = row.notes.value_or("");
  t.created_at = row.created_at;
  return t;
}

AdvanceService::AdvanceService(std::shared_ptr<AdvanceStore> store,
                               std::shared_ptr<const JournalBook> book)
    : store_(std::move(store)), book_(std::move(book)) {}

// Takes the filter by value, so normalising it does not touch the caller's copy.
std::pair<std::vector<Advance>, int64_t> AdvanceService::ListAdvances(AdvanceFilter f) const {
  if (f.page < 1) f.page = 1;
  // A size out of range falls back to 20 instead of being clamped: 500 gives 20, not 100.
  if (f.per_page < 1 || f.per_page > 100) f.per_page = 20;
  if (!f.type.empty() && !IsKind(f.type)) {
    throw Wrapf(ErrValidation, "type harus sales atau purchase");
  }
  // Words that are not aliases go through unchanged, so a stored status such as received can be
  // sent directly.
  if (auto alias = AdvanceStatusAliases().find(f.status); alias != AdvanceStatusAliases().end()) {
    f.status = alias->second;
  }
  // Counts with the same normalised filter as the page, so the total covers all pages.
  const int64_t total = store_->CountAdvances(f);
  std::vector<Advance> out;
  for (const AdvanceRow& row : store_->ListAdvances(f)) out.push_back(AdvanceFromRow(row));
  return {std::move(out), total};
}

Advance AdvanceService::GetAdvance(int64_t id, const std::string& expected_type) const {
  const AdvanceRow row = store_->GetAdvance(id);
  // A wrong type gives the same error as a missing id, so a caller bound to one kind sees nothing
  // of the other.
  if (!expected_type.empty() && expected_type != row.advance_type) {
    throw errors::Error(ErrNotFound);
  }
  Advance a = AdvanceFromRow(row);
  for (const AdvanceTxnRow& t : store_->ListAdvanceTxns(id)) {
    a.transactions.push_back(AdvanceTxnFromRow(t));
  }
  return a;
}

// Validates first, then in one transaction resolves the accounts, draws the numbers and inserts
// the journal, the advance and the receipt movement. That order matters because each insert needs
// the id of the one before it.
Advance AdvanceService::ReceiveAdvance(std::optional<int64_t> user_id,
                                       const AdvanceReceiveInput& in) const {
  if (!IsKind(in.type)) throw Wrapf(ErrValidation, "type harus sales atau purchase");
  if (!in.amount.IsPositive()) throw Wrapf(ErrValidation, "jumlah harus lebih dari 0");
  const bool sales = in.type == "sales";
  // The presence test comes first, so an absent id is never dereferenced.
  if (sales && !(in.customer_id && *in.customer_id > 0)) {
    throw Wrapf(ErrValidation, "customer_id wajib diisi untuk deposit customer");
  }
  if (!sales && !(in.supplier_id && *in.supplier_id > 0)) {
    throw Wrapf(ErrValidation, "supplier_id wajib diisi untuk uang muka pembelian");
  }
  // This one date drives both number requests, the journal's entry date and the advance date.
  const std::string date = in.advance_date.empty() ? book_->Today() : in.advance_date;
  const auto day = timeutil::BusinessClock::ParseDate(date);
  if (!day) throw Wrapf(ErrDateFormat, "advance_date " + in.advance_date);
  const std::string cash_code =
      in.cash_account_code.empty() ? std::string(kDefaultCash) : in.cash_account_code;

  // Opened after the input checks, so bad input starts no transaction. An exception from here on
  // leaves before Commit.
  std::unique_ptr<Tx> tx = book_->Store().Begin();
  // The flag compares codes, so a request that spells out 1000.01.01 is treated like one that
  // leaves it empty.
  const Account cash = book_->RequireAccount(*tx, cash_code, cash_code == kDefaultCash);
  const std::string advance_number =
      book_->JournalNumber(*tx, std::string(kAdvanceNumberType), date);
  // The account that carries the open balance: a liability for a customer deposit, a prepayment
  // for a supplier advance.
  const Account own =
      book_->RequireAccount(*tx, std::string(sales ? kDepositLiability : kPurchaseAdvance), true);

  const decimal::Decimal zero;
  CreateJournalParams p;
  std::vector<ResolvedLine> lines;
  // Money comes in: a deposit of 500 debits cash 500 and credits the deposit liability 500.
  if (sales) {
    p.journal_type = "customer_deposit_receipt";
    p.description = "Penerimaan deposit customer " + advance_number;
    lines.push_back(Line(cash, in.amount, zero, "Penerimaan uang deposit"));
    lines.push_back(Line(own, zero, in.amount, "Uang muka penjualan (deposit customer)"));
  } else {
    // Money goes out, so the sides swap: the purchase advance is debited and cash credited.
    p.journal_type = "general";
    p.description = "Uang muka pembelian supplier " + advance_number;
    lines.push_back(Line(own, in.amount, zero, "Uang muka pembelian"));
    lines.push_back(Line(cash, zero, in.amount, "Pembayaran uang muka"));
  }
  // Needs journal_type set above. For sales this is the same type the advance number used, so one
  // receipt asks that counter twice.
  p.journal_number = book_->JournalNumber(*tx, p.journal_type, date);
  p.entry_date = *day;
  p.status = "posted";
  // Both totals equal the amount because each side has exactly one line carrying it in full.
  p.total_debit = in.amount;
  p.total_credit = in.amount;
  // Links the journal to the advance by number, since the advance row and its id do not exist yet.
  p.reference = advance_number;
  p.posted_by = user_id;
  p.source_type = "advance";
  const JournalEntry journal = book_->InsertJournalTx(*tx, lines, std::move(p));

  CreateAdvanceParams a;
  a.advance_number = advance_number;
  a.advance_type = in.type;
  a.customer_id = in.customer_id;
  a.supplier_id = in.supplier_id;
  a.amount = in.amount;
  // What AdvanceStatus would give for a positive amount with nothing allocated or refunded.
  a.status = "received";
  a.advance_date = *day;
  a.notes = TextOrNil(in.notes);
  a.journal_entry_id = journal.id;
  a.created_by = user_id;
  const AdvanceRow row = store_->CreateAdvance(*tx, a);

  CreateAdvanceTxnParams t;
  t.advance_id = row.id;
  t.txn_type = "receipt";
  t.amount = in.amount;
  t.reference = journal.journal_number;
  t.journal_entry_id = journal.id;
  t.notes = TextOrNil(in.notes);
  t.created_by = user_id;
  store_->CreateAdvanceTxn(*tx, t);
  tx->Commit();
  // Read back after the commit, because GetAdvance uses the pool and would not see uncommitted
  // rows. It also supplies the party names, which the inserted row lacks.
  return GetAdvance(row.id, in.type);
}

// Shared frame of allocation and refund: lock the row, check its type, let build check the balance
// and give the journal, insert that journal, let update save totals and movement, commit, then
// read the result back. The callbacks must write through the handle they are given, or their work
// falls outside the transaction.
Advance AdvanceService::MutateAdvance(int64_t id, const std::string& expected_type,
                                      std::optional<int64_t> user_id,
                                      const decimal::Decimal& amount,
                                      const AdvanceJournalBuilder& build,
                                      const AdvanceRowUpdater& update) const {
  std::unique_ptr<Tx> tx = book_->Store().Begin();
  // The row lock orders the movements of one advance: each balance check sees
  // the totals the previous one committed.
  const AdvanceRow row = store_->LockAdvance(*tx, id);
  if (!expected_type.empty() && expected_type != row.advance_type) {
    throw errors::Error(ErrNotFound);
  }
  // Runs before a journal number is drawn, so an amount above the balance is rejected without
  // asking for one.
  AdvanceJournal j = build(*tx, row);
  // Read once, so the journal number and entry date agree even when midnight passes in between.
  const std::string today = book_->Today();
  CreateJournalParams p;
  p.journal_number = book_->JournalNumber(*tx, j.journal_type, today);
  p.journal_type = j.journal_type;
  p.entry_date = MustDate(today);
  p.status = "posted";
  // Holds only while build puts this same amount on one debit and one credit line.
  p.total_debit = amount;
  p.total_credit = amount;
  p.reference = row.advance_number;
  p.description = j.description;
  p.posted_by = user_id;
  p.source_type = j.source_type;
  p.source_id = row.id;
  const JournalEntry journal = book_->InsertJournalTx(*tx, j.lines, std::move(p));
  // Comes after the journal insert because the movement stores the journal's id. It gets the row
  // as locked, with the totals from before this movement.
  update(*tx, row, journal);
  tx->Commit();
  return GetAdvance(id, expected_type);
}

// Uses up part of an advance against what is owed, so no cash account is involved. Invoice and
// order ids only label the movement; the journal is chosen by the advance's type.
Advance AdvanceService::AllocateAdvance(int64_t id, const std::string& expected_type,
                                        std::optional<int64_t> user_id,
                                        const decimal::Decimal& amount,
                                        std::optional<int64_t> invoice_id,
                                        std::optional<int64_t> purchase_order_id) const {
  // The balance check alone would let a negative amount through, and that would raise the
  // remaining balance.
  if (!amount.IsPositive()) throw Wrapf(ErrValidation, "jumlah alokasi harus lebih dari 0");
  // Both lambdas capture by reference, which works because MutateAdvance calls them before it
  // returns.
  auto build = [&](database::DBTX& tx, const AdvanceRow& row) {
    // Equal is allowed: with 500 left, 500 closes the advance and 501 throws.
    if (amount > Remaining(row)) throw errors::Error(ErrDepositExceeded);
    const decimal::Decimal zero;
    AdvanceJournal j;
    j.source_type = "advance_allocation";
    if (row.advance_type == "sales") {
      // Debits the deposit liability and credits the receivable: 200 used lowers both what is owed
      // to the customer and what the customer owes.
      const Account liability = book_->RequireAccount(tx, std::string(kDepositLiability), true);
      const Account receivable = book_->RequireAccount(tx, std::string(kTradeReceivable), true);
      j.journal_type = "customer_deposit_usage";
      j.description = "Alokasi deposit " + row.advance_number + " ke piutang";
      j.lines.push_back(Line(liability, amount, zero, "Pemakaian uang muka penjualan"));
      j.lines.push_back(Line(receivable, zero, amount, "Pelunasan piutang dari deposit"));
    } else {
      // Debits the payable and credits the purchase advance, so the debt and the prepayment fall
      // by the same amount.
      const Account payable = book_->RequireAccount(tx, std::string(kTradePayable), true);
      const Account advance = book_->RequireAccount(tx, std::string(kPurchaseAdvance), true);
      j.journal_type = "general";
      j.description = "Alokasi uang muka pembelian " + row.advance_number + " ke hutang";
      j.lines.push_back(Line(payable, amount, zero, "Pelunasan hutang dari uang muka"));
      j.lines.push_back(Line(advance, zero, amount, "Pemakaian uang muka pembelian"));
    }
    return j;
  };
  auto update = [&](database::DBTX& tx, const AdvanceRow& row, const JournalEntry& journal) {
    // Built on the locked row: 300 already allocated plus 200 now is stored as 500. The refunded
    // total is passed along unchanged because the update writes both.
    const decimal::Decimal allocated = row.allocated_amount + amount;
    store_->SetAdvanceAmounts(tx, row.id, allocated, row.refunded_amount,
                              AdvanceStatus(row.amount, allocated, row.refunded_amount));
    CreateAdvanceTxnParams t;
    t.advance_id = row.id;
    t.txn_type = "allocation";
    t.amount = amount;
    // The invoice wins the reference text when both ids are given; invoice 7 gives INV-7. Both ids
    // are still stored in their own columns.
    if (invoice_id) {
      t.reference = "INV-" + std::to_string(*invoice_id);
    } else if (purchase_order_id) {
      t.reference = "PO-" + std::to_string(*purchase_order_id);
    } else {
      t.reference = row.advance_number;
    }
    t.invoice_id = invoice_id;
    t.purchase_order_id = purchase_order_id;
    t.journal_entry_id = journal.id;
    t.created_by = user_id;
    store_->CreateAdvanceTxn(tx, t);
  };
  return MutateAdvance(id, expected_type, user_id, amount, build, update);
}

// Gives back part of the unused balance through a cash account, following the same locked path as
// an allocation.
Advance AdvanceService::RefundAdvance(int64_t id, const std::string& expected_type,
                                      std::optional<int64_t> user_id,
                                      const decimal::Decimal& amount,
                                      const std::string& cash_account_code) const {
  if (!amount.IsPositive()) throw Wrapf(ErrValidation, "jumlah refund harus lebih dari 0");
  // Lives outside the lambda that captures it by reference, so it is still there when
  // MutateAdvance runs build.
  const std::string cash_code =
      cash_account_code.empty() ? std::string(kDefaultCash) : cash_account_code;
  auto build = [&](database::DBTX& tx, const AdvanceRow& row) {
    if (amount > Remaining(row)) throw errors::Error(ErrDepositExceeded);
    const Account cash = book_->RequireAccount(tx, cash_code, cash_code == kDefaultCash);
    const decimal::Decimal zero;
    AdvanceJournal j;
    j.source_type = "advance_refund";
    // Reverses the receipt: the liability is debited and cash credited. The journal type is the
    // same as for an allocation, so source_type is what tells the two apart.
    if (row.advance_type == "sales") {
      const Account liability = book_->RequireAccount(tx, std::string(kDepositLiability), true);
      j.journal_type = "customer_deposit_usage";
      j.description = "Refund deposit " + row.advance_number;
      j.lines.push_back(Line(liability, amount, zero, "Pengurangan kewajiban deposit"));
      j.lines.push_back(Line(cash, zero, amount, "Pengembalian uang tunai ke pelanggan"));
    } else {
      // Here the supplier pays back, so cash is debited and the purchase advance credited.
      const Account advance = book_->RequireAccount(tx, std::string(kPurchaseAdvance), true);
      j.journal_type = "general";
      j.description = "Refund uang muka pembelian " + row.advance_number;
      j.lines.push_back(Line(cash, amount, zero, "Pengembalian uang muka dari supplier"));
      j.lines.push_back(Line(advance, zero, amount, "Pengurangan uang muka pembelian"));
    }
    return j;
  };
  auto update = [&](database::DBTX& tx, const AdvanceRow& row, const JournalEntry& journal) {
    // With amount 1000, 700 allocated and nothing refunded, a refund of 300 leaves zero and the
    // status becomes refunded; a refund of 100 leaves 200 and gives partially_allocated.
    const decimal::Decimal refunded = row.refunded_amount + amount;
    store_->SetAdvanceAmounts(tx, row.id, row.allocated_amount, refunded,
                              AdvanceStatus(row.amount, row.allocated_amount, refunded));
    CreateAdvanceTxnParams t;
    t.advance_id = row.id;
    t.txn_type = "refund";
    t.amount = amount;
    t.reference = row.advance_number;
    t.journal_entry_id = journal.id;
    t.created_by = user_id;
    store_->CreateAdvanceTxn(tx, t);
  };
  return MutateAdvance(id, expected_type, user_id, amount, build, update);
}

}  // namespace accounting
