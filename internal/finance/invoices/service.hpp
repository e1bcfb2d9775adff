#pragma once
// The finance rules: invoice creation for a confirmed or delivered order and
// payments against invoices, each in one transaction of its own. Operations
// throw errors::Error values (errors.hpp) and never choose an HTTP status.
//
// Lock order, shared with the sales service and every writer of money or
// stock: sales order -> delivery orders -> shipments -> collection sheets ->
// stock rows (ascending product id) -> invoices (ascending id) -> payments.
// A path that starts from a child row (an invoice, a payment) reads the ids it
// needs without a lock, locks in this order and checks again what it read.
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/auth/scope.hpp"
#include "internal/finance/model.hpp"
#include "internal/finance/invoices/store.hpp"
#include "internal/uploads/uploads.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
}

namespace finance {

// The document-number port: the next counter of a key in a bucket, drawn on
// the given handle (so it rolls back with the caller), or on the pool alone
// when none is given.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* db)>;

// Counter keys shared with the sales subsystem's invoices and payments (and
// the payroll numbers, for "pay").
inline constexpr std::string_view kSeqInvoice = "inv";
inline constexpr std::string_view kPrefixInvoice = "INV";
inline constexpr std::string_view kSeqPayment = "pay";
inline constexpr std::string_view kPrefixPayment = "PAY";

// Amounts are held to the two places the columns store.
inline constexpr int32_t kMoneyPlaces = 2;

class Service {
 public:
  Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock);

  // ---- cash-flow book ----
  // `scope` is the request's store scope, nullptr when the request carries
  // none (ErrNoStoreScope). Scoped users reach only their stores' entries.
  // Dates checked, paging normalised (20 by default, at most 100).
  CashflowPage ListCashflows(const auth::StoreScope* scope, CashflowFilter f) const;
  Cashflow GetCashflow(const auth::StoreScope* scope, int64_t id) const;
  // A manual entry bound to the user's only store (none when unscoped); the
  // entry as built, amount and date as sent.
  Cashflow CreateCashflow(const auth::StoreScope* scope, const CashflowInput& in) const;
  Cashflow UpdateCashflow(const auth::StoreScope* scope, int64_t id, const CashflowInput& in) const;
  void DeleteCashflow(const auth::StoreScope* scope, int64_t id) const;
  // The mirrored entry of a generated one, once.
  Cashflow ReverseCashflow(const auth::StoreScope* scope, int64_t id,
                           const std::optional<std::string>& reason) const;
  // "CF-YYYYMMDD-NNNN": today's date, the counter of key "cf" and this month,
  // drawn on the caller's transaction.
  std::string CFCode(database::DBTX& db) const;

  // The unpaid invoice of a confirmed or delivered order; a confirmed order
  // becomes invoiced with a history row. ErrNotFound for no order,
  // ErrSONotInvoiceable for another status or an order already invoiced.
  Invoice CreateInvoice(int64_t sales_order_id) const;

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
  // The invoice with its order's lines; ErrNotFound when there is none. Also
  // the rendering proxy's invoice resolver.
  Invoice GetInvoice(int64_t id) const;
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

  // ---- receivables ----
  ReceivablePage ListReceivables(int64_t page, int64_t per_page, int64_t customer_id,
                                 int64_t store_id, const std::string& status) const;

  // ---- accounting periods (periods_service.cpp) ----
  // Year at least 1 and month 1 to 12, else ErrInvalidAccountingPeriod; then
  // ErrAccountingPeriodsUnavailable when the store offers no period operations.
  std::vector<AccountingPeriod> ListAccountingPeriods() const;
  AccountingPeriod GetAccountingPeriod(int16_t year, int16_t month) const;
  PeriodSummary PreviewAccountingPeriod(int16_t year, int16_t month) const;
  PeriodValidationResult ValidateAccountingPeriod(int16_t year, int16_t month) const;
  // The user id must be at least 1.
  AccountingPeriod CloseAccountingPeriod(int16_t year, int16_t month, int64_t user_id) const;
  // And the reason not empty (ErrReopenReasonRequired).
  AccountingPeriod ReopenAccountingPeriod(int16_t year, int16_t month, int64_t user_id,
                                          const std::string& reason) const;
  std::vector<AccountingPeriodLog> AccountingPeriodHistory(int16_t year, int16_t month) const;

  const timeutil::BusinessClock& Clock() const { return clock_; }

 private:
  PeriodStore& Periods() const;

  // The invoice's order (when it has one), then the invoice, locked on the
  // caller's transaction; `seen` is the invoice read before without a lock.
  Invoice LockInvoiceAndOrder(database::DBTX& db, const Invoice& seen) const;
  // Inside the caller's transaction with the invoice locked and checked:
  // moves the invoice (in place) and its order, numbers and inserts the payment.
  Payment RecordInvoicePayment(database::DBTX& db, Invoice& inv, std::optional<int64_t> created_by,
                               const PaymentInput& in, date::year_month_day today) const;

  std::shared_ptr<Store> store_;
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
// Overdue flag and whole days past the due date (taken at midnight UTC) at
// `now`; today is reckoned in the clock's zone.
void SetOverdue(ReceivableRow& row, timeutil::TimePoint now, const timeutil::BusinessClock& clock);

// The field checks of a cash-flow body, in order: type, category, amount,
// date given, date valid.
void ValidateCashflowInput(const CashflowInput& in);
// The reading scope: the scope's store ids (nullopt unscoped);
// ErrNoStoreScope without a scope.
CashflowStoreIDs CashflowStoreScope(const auth::StoreScope* scope);
// The store of a new entry: none unscoped, the only store of a one-store
// scope; ErrForbidden otherwise.
std::optional<int64_t> CashflowWriteStore(const auth::StoreScope* scope);
// The same, with no store where the binding is refused.
std::optional<int64_t> CashflowWriteStoreOrNil(const auth::StoreScope* scope);

// The shared checks of both payment paths, on an amount already rounded:
// at least 1, and one of the six methods compared exactly.
void CheckPayment(const decimal::Decimal& amount, const std::string& method);
// The amount as the column stores it: half away from zero to two places.
decimal::Decimal MoneyAmount(const decimal::Decimal& amount);
// Today plus the terms in calendar days; throws a plain error when the date
// leaves the years 1 to 9999.
date::year_month_day DueDate(date::year_month_day today, int32_t terms_days);

}  // namespace finance
