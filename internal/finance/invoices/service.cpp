/*
 * Issues invoices for sales orders and books payments against them, each in one transaction that
 * commits after its last write. Creating an invoice locks the order, checks it, copies its figures
 * and moves a confirmed order to invoiced. Both payment paths round and check the input, read
 * without locks to learn which rows are concerned, then lock and check again before a shared step
 * updates the invoice, its order and the payment table. The order is locked before the invoice
 * throughout; taking them the other way round could deadlock. Refusals are thrown, which skips the
 * commit.
 */
#include "internal/finance/invoices/service.hpp"

#include <array>
#include <utility>

#include "internal/finance/errors.hpp"
#include "pkg/database/database.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/seq/seq.hpp"

namespace finance {
namespace {

// Compared exactly, so "Cash" is refused.
constexpr std::array<std::string_view, 6> kPaymentMethods = {"cash",   "transfer", "giro",
                                                             "cheque", "qris",     "kartu"};

// An overdue invoice still takes money. Any status not named here, "paid" included, refuses it.
bool Payable(const std::string& status) {
  return status == "unpaid" || status == "partial" || status == "overdue";
}

// Status, then amount: the order in which both payment paths refuse.
void CheckPayable(const Invoice& inv, const decimal::Decimal& amount) {
  if (!Payable(inv.status)) throw errors::New(ErrInvoiceNotPayable);
  // Paying exactly the remainder is allowed: with 100 left, 100 passes and 101 does not.
  if (amount > inv.remaining_amount) throw errors::New(ErrOverpayment);
}

}  // namespace

// Callers round before they check, so the amount compared with the limits is the amount that gets
// stored.
decimal::Decimal MoneyAmount(const decimal::Decimal& amount) { return amount.Round(kMoneyPlaces); }

void CheckPayment(const decimal::Decimal& amount, const std::string& method) {
  // Also turns away zero and negative amounts, which would otherwise pass the overpayment test.
  if (amount < decimal::Decimal::FromInt(1)) throw errors::Text("amount must be >= 1");
  for (std::string_view m : kPaymentMethods) {
    if (method == m) return;
  }
  // The payment paths answer it through the shared step with its own text;
  // the collection sheets recognise it by its kind.
  throw errors::New(ErrInvalidPaymentMethod);
}

// Counts calendar days: 30 days from 31 January is 1 March in a leap year and 2 March in any
// other. Zero days gives today.
date::year_month_day DueDate(date::year_month_day today, int32_t terms_days) {
  // In 64 bits: a stored term near the integer limits must not wrap the day count.
  const int64_t day = int64_t{date::sys_days(today).time_since_epoch().count()} + terms_days;
  const int64_t first = date::sys_days(date::year{1} / 1 / 1).time_since_epoch().count();
  const int64_t last = date::sys_days(date::year{9999} / 12 / 31).time_since_epoch().count();
  if (day < first || day > last) {
    throw errors::Text("payment terms give a due date out of range");
  }
  // The narrowing cast cannot overflow, because the range check has already confined the day to
  // years 1 to 9999.
  return date::year_month_day{date::sys_days(date::days(static_cast<int>(day)))};
}

InvoiceService::InvoiceService(std::shared_ptr<InvoiceStore> store, Seq seq,
                               timeutil::BusinessClock clock)
    : store_(std::move(store)), seq_(std::move(seq)), clock_(std::move(clock)) {}

// The counter is asked for by the first day of the month, so all days of a month share one series.
// It gets the caller's db, and a failure is wrapped with the prefix to show which series it was.
std::string InvoiceService::Code(database::DBTX& db, std::string_view key, std::string_view prefix,
                          date::year_month_day today) const {
  const date::year_month_day month = seq::MonthStart(today);
  int64_t counter = 0;
  try {
    counter = seq_(key, month, &db);
  } catch (const std::exception& e) {
    throw errors::Wrap(std::string(prefix) + " number sequence", e);
  }
  return seq::MonthlyNumber(prefix, month, counter);
}

Invoice InvoiceService::CreateInvoice(int64_t sales_order_id) const {
  auto tx = store_->Begin();
  // Locked before any check, so two calls for one order run one after the other and the second
  // finds the first one's invoice.
  const SOHeader so = store_->LockSO(*tx, sales_order_id);
  if (!Invoiceable(so.status)) throw errors::New(ErrSONotInvoiceable);
  if (store_->InvoiceExistsForSO(*tx, sales_order_id)) throw errors::New(ErrSONotInvoiceable);

  // One reading of the clock: the dates and the number's month agree.
  const date::year_month_day today = clock_.Today();
  const int32_t terms = store_->PaymentTerms(*tx, sales_order_id);
  const date::year_month_day due = DueDate(today, terms);

  NewInvoice row;
  row.invoice_number = Code(*tx, kSeqInvoice, kPrefixInvoice, today);
  row.sales_order_id = so.id;
  row.customer_id = so.customer_id;
  row.invoice_date = timeutil::BusinessClock::FormatDate(today);
  row.due_date = timeutil::BusinessClock::FormatDate(due);
  row.status = "unpaid";
  // The order's figures, as the till's own invoice carries them.
  row.subtotal = so.subtotal;
  row.tax_amount = so.tax_amount;
  row.total_amount = so.total_amount;
  // Nothing is paid yet, so the whole total remains.
  row.remaining_amount = so.total_amount;
  const InsertedInvoice ins = store_->CreateInvoice(*tx, row);

  // Only a confirmed order moves on. An order invoiced in another status keeps it and gets no
  // history row, so InvoiceCreationStatusHistory has nothing from here to return for it.
  if (so.status == "confirmed") {
    store_->SetSOStatus(*tx, so.id, "invoiced");
    store_->InsertSOStatusHistory(*tx, so.id, "confirmed", "invoiced", "invoice_created",
                                  std::string(kPayableInvoice), ins.id, std::nullopt);
  }
  tx->Commit();

  // Built from the inserted values and the returned id and times, which saves a second read after
  // the commit.
  Invoice inv;
  inv.id = ins.id;
  inv.invoice_number = std::move(row.invoice_number);
  inv.sales_order_id = row.sales_order_id;
  inv.customer_id = row.customer_id;
  inv.invoice_date = std::move(row.invoice_date);
  inv.due_date = std::move(row.due_date);
  inv.status = std::move(row.status);
  inv.subtotal = row.subtotal;
  inv.tax_amount = row.tax_amount;
  inv.total_amount = row.total_amount;
  inv.paid_amount = row.paid_amount;
  inv.remaining_amount = row.remaining_amount;
  inv.created_at = ins.created_at;
  inv.updated_at = ins.updated_at;
  return inv;
}

Invoice InvoiceService::LockInvoiceAndOrder(database::DBTX& db, const Invoice& seen) const {
  // An id of 0 means the invoice has no order, so there is nothing to lock ahead of it.
  if (seen.sales_order_id > 0) store_->LockSO(db, seen.sales_order_id);
  Invoice inv = store_->LockInvoice(db, seen.id);
  // An invoice never changes its order; should it have, nothing is written.
  if (inv.sales_order_id != seen.sales_order_id) throw errors::New(ErrInvoiceNotPayable);
  return inv;
}

Invoice InvoiceService::PayInvoice(int64_t invoice_id, const PaymentInput& given) const {
  PaymentInput in = given;
  in.amount = MoneyAmount(in.amount);
  CheckPayment(in.amount, in.payment_method);

  // Read without a lock for the order id, then the order, then the invoice.
  const Invoice seen = store_->InvoiceByID(invoice_id);
  auto tx = store_->Begin();
  Invoice inv = LockInvoiceAndOrder(*tx, seen);
  CheckPayable(inv, in.amount);
  // Changes inv in place, so the invoice returned below carries the new paid and remaining
  // amounts. No user is recorded on this path.
  RecordInvoicePayment(*tx, inv, std::nullopt, in, clock_.Today());
  tx->Commit();
  return inv;
}

Payment InvoiceService::RecordPartialPayment(int64_t payment_id, int64_t user_id,
                                      const PartialPaymentInput& given) const {
  PaymentInput in;
  in.amount = MoneyAmount(given.amount);
  in.payment_method = given.payment_method.empty() ? "cash" : given.payment_method;
  in.notes = given.notes;
  CheckPayment(in.amount, in.payment_method);

  // The earlier payment and its invoice are read without a lock; then the
  // order, the invoice and the earlier payment are locked in that order and
  // what was read is checked again.
  const LockedPayment seen = store_->GetPaymentByID(payment_id);
  // Checked before the invoice is read, because for another type payable_id is the id of something
  // else.
  if (seen.payment.payable_type != kPayableInvoice) {
    throw errors::New(ErrPayableTypeNoAdditional);
  }
  const Invoice seen_invoice = store_->InvoiceByID(seen.payment.payable_id);
  auto tx = store_->Begin();
  Invoice inv = LockInvoiceAndOrder(*tx, seen_invoice);
  const LockedPayment earlier = store_->LockPayment(*tx, payment_id);
  // The first read held no lock, so the payment must still point at the invoice that is now
  // locked.
  if (earlier.payment.payable_type != kPayableInvoice ||
      earlier.payment.payable_id != inv.id) {
    throw errors::New(ErrPayableTypeNoAdditional);
  }
  CheckPayable(inv, in.amount);
  Payment p = RecordInvoicePayment(*tx, inv, user_id, in, clock_.Today());
  tx->Commit();
  return p;
}

// Expects inv to be locked and already checked. With 100 remaining, a payment of 40 leaves 60 and
// "partial"; a further 60 leaves 0 and "paid".
Payment InvoiceService::RecordInvoicePayment(database::DBTX& db, Invoice& inv,
                                      std::optional<int64_t> created_by, const PaymentInput& in,
                                      date::year_month_day today) const {
  decimal::Decimal remaining = inv.remaining_amount - in.amount;
  if (remaining.IsNegative()) remaining = decimal::Decimal();
  inv.paid_amount = inv.paid_amount + in.amount;
  inv.remaining_amount = remaining;
  inv.status = remaining.IsZero() ? "paid" : "partial";
  store_->UpdateInvoice(db, inv.id, inv.status, inv.paid_amount, inv.remaining_amount, inv.notes);
  // The order receives the amount of this payment, not the invoice's totals, because its own
  // figures move separately.
  if (inv.sales_order_id > 0) store_->ApplySOPayment(db, inv.sales_order_id, in.amount);

  Payment p;
  p.payment_number = Code(db, kSeqPayment, kPrefixPayment, today);
  p.payable_type = std::string(kPayableInvoice);
  p.payable_id = inv.id;
  p.payment_date = timeutil::BusinessClock::FormatDate(today);
  p.amount = in.amount;
  p.payment_method = in.payment_method;
  p.bank_name = in.bank_name;
  p.bank_account = in.bank_account;
  p.reference_number = in.reference_number;
  p.notes = in.notes;
  p.created_by = created_by;
  p.id = store_->CreatePayment(db, p);
  return p;
}

}  // namespace finance
