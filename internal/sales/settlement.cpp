// The gateway settlement: books a payment the gateway reports as settled,
// once, whichever of the notification, the status polls and the sweep gets
// there first.
#include <cstdio>
#include <exception>
#include <string>

#include "internal/sales/midtrans.hpp"
#include "internal/sales/numbers.hpp"
#include "internal/sales/service.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/errors/errors.hpp"

namespace sales {
namespace {

constexpr const char* kGatewayName = "midtrans";

}  // namespace

Decimal Service::ReconcileSnapGross(const Invoice& invoice, std::string_view source,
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

SettleOutcome Service::SettleGatewayPayment(const Context& ctx, Tx& tx, const Invoice& invoice,
                                            std::string_view source,
                                            const GatewayReport& report,
                                            const std::function<void(Tx&)>& before_commit) const {
  const bool has_order = invoice.sales_order_id > 0;
  try {
    const Decimal amount = ReconcileSnapGross(invoice, source, report.gross_amount);
    // The order lock serialises settlements of one order; the loser then
    // finds the invoice paid and changes no row.
    if (has_order) store_->OrderByIDForUpdate(tx, invoice.sales_order_id);
    if (store_->MarkInvoicePaid(&tx, invoice.id, invoice.total_amount) == 0) {
      tx.Rollback();
      return SettleOutcome::kAlreadySettled;
    }
    CreatePaymentParams p;
    p.payment_number = PrefixedCode(kSeqPayment, kPrefixPayment, &tx);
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
    if (has_order) store_->SettleOrderPayment(&tx, invoice.sales_order_id, amount);
    if (before_commit) before_commit(tx);
    tx.Commit();
  } catch (...) {
    tx.Rollback();
    throw;
  }
  if (has_order && on_confirm_) {
    try {
      on_confirm_(ctx, invoice.sales_order_id);
    } catch (const std::exception&) {
      // The cascade logs its own failures; the settlement stands.
    }
  }
  return SettleOutcome::kSettled;
}

}  // namespace sales
