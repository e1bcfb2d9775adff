// Payment-status polls: what the gateway says of an order's open invoice,
// and the booking of a settlement that no notification brought.
#include <cctype>
#include <exception>
#include <string>

#include "internal/auth/model.hpp"
#include "internal/sales/gateway/midtrans.hpp"
#include "internal/sales/gateway/service.hpp"
#include "pkg/errors/errors.hpp"

namespace sales {
namespace {

constexpr std::string_view kNotPOS = "order is not a POS order";

// The invoice statuses worth asking the gateway about. PollCommon deals with "paid" before this
// test, so what fails it is answered as written-off.
bool OpenStatus(std::string_view s) { return s == "unpaid" || s == "partial" || s == "overdue"; }

std::string LowerTrim(std::string_view s) {
  std::string out(TrimBlanks(s));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Folds "ignored", empty and unknown text into "pending", so the result is one of three words.
std::string TillPaymentStatus(std::string_view action) {
  std::string a = LowerTrim(action);
  if (a == kActionFailed || a == kActionSettled) return a;
  return "pending";
}

// Asks for the references in turn and stops at the first settled one. Otherwise the outcome is
// weighed after the loop: a failure is rethrown even when another reference answered, since the
// one that failed may be the one that was paid. A reference the gateway does not know counts
// neither as an answer nor as a failure.
SnapProbe gateway::Service::SnapProbeRefs(const std::vector<std::string>& refs,
                                 std::optional<std::chrono::steady_clock::time_point> deadline)
    const {
  SnapProbe out;
  std::exception_ptr first_failure;
  std::string first_action;
  for (const std::string& ref : refs) {
    if (ref.empty()) continue;
    try {
      // Tested before each request, so it does not cut short one already under way. The throw
      // lands in the handlers below and is kept as a failure like the others.
      if (deadline && std::chrono::steady_clock::now() >= *deadline) {
        throw errors::New(ErrGatewayTimeout);
      }
      auto answer = FetchSnapStatus(ref);
      ++out.answered;
      const std::string action =
          MidtransAction(answer.first.transaction_status, answer.first.fraud_status);
      if (action == kActionSettled) {
        out.action = action;
        out.settled = std::move(answer);
        return out;
      }
      // MidtransAction does not return an empty text, so the first answer in `refs` order sticks.
      if (first_action.empty()) first_action = action;
    } catch (const errors::Error& e) {
      if (errors::Is(e, ErrSnapRefUnknown)) continue;
      if (!first_failure) first_failure = std::current_exception();
    } catch (const std::exception&) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
  // When all references were empty or unknown there is no action; "ignored" is used, which
  // TillPaymentStatus turns into "pending".
  out.action = first_action.empty() ? std::string(kActionIgnored) : first_action;
  return out;
}

SnapStatusResult gateway::Service::SnapPaymentStatus(const Context& ctx, int64_t order_id,
                                            int64_t user_id) const {
  RequireGateway();
  const GetSalesOrderByIDRow order = store_->OrderByID(order_id);
  // The caller's right to the order comes before any fact about it.
  if (IsPaymentStaffCaller(ctx)) {
    if (!IsBuyerCaller(ctx.user->role, ctx.user->application_access)) {
      core_->CheckScope(ctx, order.store_id);
    }
  } else {
    // Zero marks a user without a customer record and is refused below even if the order's
    // customer_id is zero too. Lookup errors other than not found propagate.
    int64_t own = 0;
    try {
      own = store_->CustomerByUserID(nullptr, user_id);
    } catch (const std::exception& e) {
      if (!errors::Is(e, ErrNotFound)) throw;
    }
    // Someone else's order is answered as not found rather than forbidden, so its existence is not
    // given away.
    if (own == 0 || own != order.customer_id) throw errors::New(ErrNotFound);
  }
  if (order.order_type != "ecommerce" && order.order_type != "regular") {
    throw errors::Text(std::string(kTypeNotOnline));
  }
  return PollCommon(ctx, order);
}

SnapStatusResult gateway::Service::SnapPOSStatus(const Context& ctx, int64_t order_id) const {
  RequireGateway();
  const GetSalesOrderByIDRow order = store_->OrderByID(order_id);
  // Out of scope answers like missing, before the type is told.
  core_->CheckScope(ctx, order.store_id);
  if (order.order_type != "pos") throw errors::Text(std::string(kNotPOS));
  return PollCommon(ctx, order);
}

// Answers from the stored invoice where that is enough, and asks the gateway only for an open
// invoice with a stored reference. The transaction for booking a settlement is opened after those
// requests, so the order row is not locked while the gateway is being waited on.
SnapStatusResult gateway::Service::PollCommon(const Context& ctx, const GetSalesOrderByIDRow& order) const {
  SnapStatusResult out;
  out.order_status = order.status;
  Invoice invoice;
  try {
    invoice = store_->InvoiceForOrder(nullptr, order.id);
  } catch (const std::exception& e) {
    if (!errors::Is(e, ErrNotFound)) throw;
    out.payment_status = "not_attempted";
    return out;
  }
  if (invoice.status == "paid") {
    out.payment_status = "settled";
    return out;
  }
  if (!OpenStatus(invoice.status)) {
    out.payment_status = "written-off";
    return out;
  }
  const std::string stored = invoice.snap_order_ref.value_or("");
  // Without a stored reference the canonical id is not tried either.
  if (stored.empty()) {
    out.payment_status = "not_attempted";
    return out;
  }
  // A re-issued id differs from the canonical one: "LB-INV-1-7-1735790645" may be stored while the
  // payment was made under "LB-INV-1-7".
  const SnapProbe probe =
      SnapProbeRefs({stored, CanonicalGatewayOrderID(invoice.invoice_number, order.id)});
  if (!probe.settled) {
    out.payment_status = TillPaymentStatus(probe.action);
    return out;
  }
  // These names refer into `probe`, which has to outlive them.
  const auto& [answer, gross] = *probe.settled;
  GatewayReport report;
  report.gross_amount = gross;
  report.transaction_id = answer.transaction_id;
  report.transaction_status = answer.transaction_status;
  report.payment_type = answer.payment_type;

  auto tx = store_->Begin();
  // Locked here so that a lost race answers the status as it stands now; the
  // settlement judges the gross on the invoice as it is under the lock.
  const std::string locked_status = store_->OrderByIDForUpdate(*tx, order.id).status;
  Invoice locked;
  const SettleOutcome outcome =
      SettleGatewayPayment(ctx, *tx, invoice, "provider", report, {}, &locked);
  // `order` was loaded before the gateway was asked and may be stale, so the status read under the
  // lock is reported.
  if (outcome == SettleOutcome::kWrittenOff) {
    out.order_status = locked_status;
    out.payment_status = "written-off";
    return out;
  }
  out.payment_status = "settled";
  out.order_status = std::string(kStatusInvoiced);
  // With the locked invoice at "paid", the order's locked status is reported; at "unpaid" or
  // "partial", the invoiced status set above stays.
  if (outcome == SettleOutcome::kAlreadySettled && locked.status != "unpaid" &&
      locked.status != "partial") {
    // Another caller marked the invoice paid first; a duplicate gateway
    // transaction leaves it open and answers as booked.
    out.order_status = locked_status;
  }
  return out;
}

}  // namespace sales
