#pragma once
// The data access of invoices and payments over finance's tables: order
// settlement, the gateway's references and sweep, the stranded report and the
// till's reversal.
// The conventions of every method are those of store.hpp.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/sales/model.hpp"
#include "pkg/database/database.hpp"

namespace sales {

// An open gateway invoice due for a status check by the sweep.
struct SnapSweepCandidate {
  int64_t invoice_id = 0;
  std::string invoice_number;
  int64_t sales_order_id = 0;
};
BOOST_DESCRIBE_STRUCT(SnapSweepCandidate, (), (invoice_id, invoice_number, sales_order_id))

// One row of the stranded report; canonical_ref is filled by the service.
struct StrandedInvoice {
  std::string invoice_number;
  std::string so_number;
  std::string order_status;
  std::string customer;
  Decimal total_amount;
  std::optional<std::string> snap_order_ref;
  std::string canonical_ref;
  TimePoint last_attempt_at{};
  int64_t sales_order_id = 0;
};
BOOST_DESCRIBE_STRUCT(StrandedInvoice, (),
                      (invoice_number, so_number, order_status, customer, total_amount,
                       snap_order_ref, canonical_ref, last_attempt_at, sales_order_id))
constexpr auto JSONRules(const StrandedInvoice*) {
  return std::array{jsonx::WriteOnly("sales_order_id")};
}

class InvoiceStore {
 public:
  virtual ~InvoiceStore() = default;

  // ---- invoices and payments (invoices) ----
  // Over finance's tables. Methods taking `database::DBTX* db` run on the pool
  // when it is nullptr. Payment inserts first run the shift pre-check: a
  // payment on an order of a shift that is not open is refused with
  // "invalid order status: cashier shift is closed" (ErrInvalidStatus),
  // whatever the payable kind.

  // Inserts the invoice; its new id.
  virtual int64_t CreateInvoice(database::DBTX& db, const CreateInvoiceParams& p) = 0;
  // Inserts a payment (shift pre-check first); its new id. The caller holds
  // the shift of the invoice's order (LockOrderShift): the insert locks no row.
  virtual int64_t CreatePayment(database::DBTX* db, const CreatePaymentParams& p) = 0;
  // The same with the gateway columns; an empty transaction id or status is
  // stored as null. A transaction already booked fails with the unique
  // violation (SQLSTATE 23505) of payments_gateway_txn_unique_idx.
  virtual int64_t CreateGatewayPayment(database::DBTX* db, const CreatePaymentParams& p,
                                       const std::string& gateway,
                                       const std::string& gateway_txn_id,
                                       const std::string& gateway_status) = 0;
  // The order's unpaid or partial invoice, lowest id, locked FOR UPDATE.
  virtual Invoice OpenInvoiceForOrder(database::DBTX* db, int64_t order_id) = 0;
  // The order's invoice in any status, lowest id, locked FOR UPDATE.
  virtual Invoice InvoiceForOrder(database::DBTX* db, int64_t order_id) = 0;
  // The invoice by id, locked FOR UPDATE; its order must be locked first.
  virtual Invoice InvoiceByIDForUpdate(database::DBTX& db, int64_t invoice_id) = 0;
  // Whether any invoice names the order.
  virtual bool InvoiceExistsForSO(database::DBTX& db, int64_t order_id) = 0;
  // Marks an unpaid or partial invoice paid with that amount; rows changed (0 or 1).
  virtual int64_t MarkInvoicePaid(database::DBTX* db, int64_t invoice_id,
                                  const Decimal& paid_amount) = 0;
  // Adds a payment to the order: paid capped at the total, remaining floored
  // at 0, a draft or confirmed order settled in full becomes invoiced.
  virtual void SettleOrderPayment(database::DBTX* db, int64_t order_id, const Decimal& amount) = 0;
  virtual void SetInvoiceSnapRef(database::DBTX* db, int64_t invoice_id,
                                 const std::string& snap_order_ref) = 0;
  // Transaction id and expiry only when given; otherwise they keep their values.
  virtual void SetInvoiceGatewayRef(database::DBTX* db, int64_t invoice_id,
                                    const std::string& snap_order_ref,
                                    const std::optional<std::string>& transaction_id,
                                    const std::optional<TimePoint>& expires_at) = 0;
  // Stamps the sweep's last probe; updated_at stays.
  virtual void SetInvoiceSnapChecked(database::DBTX* db, int64_t invoice_id) = 0;
  // On the pool: open gateway invoices of live storefront orders changed in
  // the last 12 hours and not probed in the last 10 minutes, oldest change
  // first; a limit outside 1..500 means 500.
  virtual std::vector<SnapSweepCandidate> ListSnapSweepCandidates(int32_t limit) = 0;
  // The invoice stored under the reference or under the reference, "-" and a
  // suffix (a LIKE pattern), lowest id, unlocked; its snap_order_ref is the
  // reference given.
  virtual Invoice InvoiceBySnapRef(database::DBTX* db, const std::string& reference) = 0;
  // Cancels every invoice of the order that is not paid, remaining 0.
  virtual void CancelOrderInvoices(database::DBTX* db, int64_t order_id) = 0;

  // ---- storefront checkout, polls and sweep ----
  // In a read-only transaction rolled back after: open gateway invoices of
  // live storefront orders changed before the cutoff, oldest change first,
  // ties by invoice id, at most `limit`.
  virtual std::vector<StrandedInvoice> ListStrandedSnapInvoices(TimePoint cutoff,
                                                                int32_t limit) = 0;
  // ---- point of sale ----
  // The void's reversal of `amount`: taken off the paid amount of the order
  // and of the invoice, so each keeps what returns refunded before; the
  // order's remaining is its total less what stays paid.
  virtual void ReverseSalePayment(database::DBTX& db, int64_t order_id, int64_t invoice_id,
                                  const Decimal& amount) = 0;
};

}  // namespace sales
