#pragma once
// Invoices and payments: invoice creation for a confirmed or delivered order
// and payments against invoices, each in one transaction of its own; the
// invoice and payment reads, invoice deletion, payment reviews and proofs.
// Operations throw errors::Error values (errors.hpp) and never choose an HTTP
// status.
//
// Lock order, shared with the sales service and every writer of money or
// stock: sales order -> delivery orders -> shipments -> collection sheets ->
// stock rows (ascending product id) -> invoices (ascending id) -> payments.
// A path that starts from a child row (an invoice, a payment) reads the ids it
// needs without a lock, locks in this order and checks again what it read.
#include <date/date.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/finance/invoices/store.hpp"
#include "internal/finance/model.hpp"
#include "internal/finance/numbering.hpp"
#include "internal/uploads/uploads.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
}

namespace finance {

// Counter keys shared with the sales subsystem's invoices and payments (and
// the payroll numbers, for "pay").
inline constexpr std::string_view kSeqInvoice = "inv";
inline constexpr std::string_view kPrefixInvoice = "INV";
inline constexpr std::string_view kSeqPayment = "pay";
inline constexpr std::string_view kPrefixPayment = "PAY";

// Amounts are held to the two places the columns store.
inline constexpr int32_t kMoneyPlaces = 2;

class InvoiceService {
 public:
  InvoiceService(std::shared_ptr<InvoiceStore> store, Seq seq, timeutil::BusinessClock clock);

  // The unpaid invoice of a confirmed or delivered order; a confirmed order
  // becomes invoiced with a history row. ErrNotFound for no order,
  // ErrSONotInvoiceable for another status or an order already invoiced.
  Invoice CreateInvoice(int64_t sales_order_id) const;
  // The order statuses CreateInvoice takes (it refuses every other).
  static bool Invoiceable(std::string_view order_status) {
    return order_status == "confirmed" || order_status == "delivered";
  }

  // Records a payment against an unpaid, partial or overdue invoice, with no
  // creator. Also called in-process by the collection sheets. The answer is
  // the invoice as locked with its new status and amounts.
  Invoice PayInvoice(int64_t invoice_id, const PaymentInput& in) const;

  // A further instalment on the invoice an earlier payment paid, by the
  // acting user; an empty method means cash.
  Payment RecordPartialPayment(int64_t payment_id, int64_t user_id,
                               const PartialPaymentInput& in) const;

  // "<prefix>-YYYYMM-NNNNNN" from the key's counter of the month of `today`,
  // drawn on the caller's transaction. Failures read "<prefix> number
  // sequence: <cause>".
  std::string Code(database::DBTX& db, std::string_view key, std::string_view prefix,
                   date::year_month_day today) const;

  // ---- invoice reads and deletion ----
  // Dates checked, paging normalised (20 by default, at most 100).
  Page<Invoice> ListInvoices(InvoiceFilter f) const;
  // The invoice with its order's lines; ErrNotFound when there is none.
  Invoice GetInvoice(int64_t id) const;
  // The invoice with its lines, customer, order figures and units: the
  // rendering proxy's invoice resolver.
  InvoicePrint PrintInvoice(int64_t id) const;
  // An unpaid invoice without any payment; a confirmed order it moved to
  // invoiced goes back to the status it came from, with a restore row.
  void DeleteInvoice(int64_t id) const;

  // ---- payments ----
  Page<Payment> ListPayments(InvoiceFilter f) const;
  // The buyer's payments; the total counts only payments of kPayableInvoice.
  Page<Payment> MyPayments(InvoiceFilter f) const;
  // Writes the verdict into the notes and gives the verdict line.
  std::string UpdatePaymentStatus(int64_t payment_id, bool approved,
                                  const std::optional<Reviewer>& reviewer,
                                  const std::string& note) const;
  // The user of the customer whose invoice the payment pays; nullopt when none.
  std::optional<int64_t> PaymentOwnerUser(int64_t payment_id) const;
  void SetPaymentProof(int64_t payment_id, const std::string& url) const;
  ProofKeyOwner PaymentProofKeyOwner(const std::string& key) const;
  // The upload handler's proof authorizer.
  uploads::ProofAccess ProofAccess(std::string_view key, const uploads::Caller* caller) const;

  const timeutil::BusinessClock& Clock() const { return clock_; }

 private:
  // The invoice's order (when it has one), then the invoice, locked on the
  // caller's transaction; `seen` is the invoice read before without a lock.
  Invoice LockInvoiceAndOrder(database::DBTX& db, const Invoice& seen) const;
  // Inside the caller's transaction with the invoice locked and checked:
  // moves the invoice (in place) and its order, numbers and inserts the payment.
  Payment RecordInvoicePayment(database::DBTX& db, Invoice& inv, std::optional<int64_t> created_by,
                               const PaymentInput& in, date::year_month_day today) const;

  std::shared_ptr<InvoiceStore> store_;
  Seq seq_;
  timeutil::BusinessClock clock_;
};

// The verdict line of a review: "[Verified] pembayaran diverifikasi" or
// "[Rejected] pembayaran ditolak", then " oleh #<id> (<name>)" (without the
// name part when it is empty) for a reviewer.
std::string VerdictLine(bool approved, const std::optional<Reviewer>& reviewer);
// Who may attach or read a payment proof: the owner (when not 0), or a
// holder of any of the proof permissions.
bool CanAccessPaymentProof(const uploads::Caller* caller, int64_t owner_user_id);

// The shared checks of both payment paths, on an amount already rounded:
// at least 1, and one of the six methods compared exactly.
void CheckPayment(const decimal::Decimal& amount, const std::string& method);
// The amount as the column stores it: half away from zero to two places.
decimal::Decimal MoneyAmount(const decimal::Decimal& amount);
// Today plus the terms in calendar days; throws a plain error when the date
// leaves the years 1 to 9999.
date::year_month_day DueDate(date::year_month_day today, int32_t terms_days);

}  // namespace finance
