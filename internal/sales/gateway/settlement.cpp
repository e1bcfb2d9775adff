// The gateway settlement: books a payment the gateway reports as settled,
// once, whichever of the notification, the status polls and the sweep gets
// there first.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "internal/sales/gateway/midtrans.hpp"
#include "internal/sales/numbers.hpp"
#include "internal/sales/gateway/service.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/errors/errors.hpp"

namespace sales {
namespace {

constexpr const char* kGatewayName = "midtrans";

}  // namespace

bool GatewayPayableStatus(std::string_view status) {
  return status == "unpaid" || status == "partial" || status == "overdue";
}

Decimal gateway::Service::ReconcileSnapGross(const Invoice& invoice, std::string_view source,
                                    const Decimal& gross) {
  const Decimal amount =
      invoice.remaining_amount.IsPositive() ? invoice.remaining_amount : invoice.total_amount;
  if (gross != amount.Round(0)) {
    throw errors::WithText(ErrGrossMismatch, std::string(ErrGrossMismatch.text) + ": " +
                                                 std::string(source) + " " + gross.String() +
                                                 ", invoice " + amount.String());
  }
  return amount;
}

SettleOutcome gateway::Service::SettleGatewayPayment(const Context& ctx, Tx& tx, const Invoice& seen,
                                            std::string_view source,
                                            const GatewayReport& report,
                                            const std::function<void(Tx&)>& before_commit,
                                            Invoice* locked) const {
  const bool has_order = seen.sales_order_id > 0;
  try {
    // The order, its shift, then the invoice: the lock order of every payment
    // path, all before the payment number. What the caller read without a
    // lock is judged again on the rows as they are.
    std::optional<GetSalesOrderByIDRow> order;
    if (has_order) {
      order = store_->OrderByIDForUpdate(tx, seen.sales_order_id);
      store_->LockOrderShift(tx, seen.sales_order_id);
    }
    const Invoice invoice = store_->InvoiceByIDForUpdate(tx, seen.id);
    if (locked) *locked = invoice;
    if (invoice.status == "paid") {
      tx.Rollback();
      return SettleOutcome::kAlreadySettled;
    }
    if (!GatewayPayableStatus(invoice.status) || (order && order->status == kStatusCancelled)) {
      tx.Rollback();
      return SettleOutcome::kWrittenOff;
    }
    const Decimal amount = ReconcileSnapGross(invoice, source, report.gross_amount);
    if (store_->MarkInvoicePaid(&tx, invoice.id, invoice.paid_amount + amount) == 0) {
      tx.Rollback();
      return SettleOutcome::kAlreadySettled;
    }
    CreatePaymentParams p;
    p.payment_number = core_->PrefixedCode(kSeqPayment, kPrefixPayment, &tx);
    p.payable_type = std::string(kPayableInvoice);
    p.payable_id = invoice.id;
    p.payment_date = timeutil::BusinessClock::FormatDate(clock_.Today());
    p.amount = amount;
    p.payment_method = MidtransMethod(report.payment_type);
    p.notes = "Midtrans " + report.transaction_id;
    try {
      store_->CreateGatewayPayment(&tx, p, kGatewayName, report.transaction_id,
                                   report.transaction_status);
    } catch (const std::exception& e) {
      // The unique gateway index: this transaction is booked already, maybe
      // against another invoice; this call marks nothing paid.
      if (!database::HasCode(e, database::kUniqueViolation)) throw;
      tx.Rollback();
      return SettleOutcome::kAlreadySettled;
    }
    if (has_order) store_->SettleOrderPayment(&tx, seen.sales_order_id, amount);
    if (before_commit) before_commit(tx);
    tx.Commit();
  } catch (...) {
    tx.Rollback();
    throw;
  }
  if (has_order) core_->RunOnConfirm(ctx, seen.sales_order_id);
  return SettleOutcome::kSettled;
}

}  // namespace sales
