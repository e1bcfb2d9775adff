// The gateway settlement: books a payment the gateway reports as settled,
// once, whichever of the notification, the status polls and the sweep gets
// there first.
#include <cstdio>
#include <exception>
#include <string>

#include "internal/sales/midtrans.hpp"
#include "internal/sales/service.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/errors/errors.hpp"

namespace sales {
namespace {

constexpr const char* kGatewayName = "midtrans";

// "PAY-YYYYMM-NNNNNN" from the monthly "pay" counter on the caller's
// transaction, shared with finance's payment numbers.
std::string PaymentNumber(const Seq& seq, const timeutil::BusinessClock& clock,
                          database::DBTX& tx) {
  const date::year_month_day today = clock.Today();
  int64_t n = 0;
  try {
    n = seq("pay", timeutil::BusinessClock::MonthStart(today), &tx);
  } catch (const errors::Error& e) {
    throw errors::Wrap("PAY number sequence", e);
  } catch (const std::exception& e) {
    throw errors::Wrap("PAY number sequence", e);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "PAY-%04d%02u-%06lld", static_cast<int>(today.year()),
                static_cast<unsigned>(today.month()), static_cast<long long>(n));
  return buf;
}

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
                                            const GatewayReport& report) const {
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
    p.payment_number = PaymentNumber(seq_, clock_, tx);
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
