#pragma once
// The payment gateway flow: hosted checkout, QRIS charges (the till's
// QrisCharger port), status calls, the notification webhook, the settlement
// of invoices and payments, the payment-status polls and the sweep of open
// gateway invoices with its stranded report. Failures are thrown as
// errors::Error (the values of errors.hpp, bare or wrapped, or a plain text).
#include <boost/describe/class.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/sales/core.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/gateway/midtrans.hpp"
#include "internal/sales/model.hpp"
#include "internal/sales/ports.hpp"
#include "internal/sales/rules.hpp"
#include "internal/sales/store.hpp"
#include "pkg/jsonx/rules.hpp"

namespace sales {

// ---- invoices, payments and gateway settlement ----
// What the gateway reports of a settled transaction.
struct GatewayReport {
  Decimal gross_amount;
  std::string transaction_id;
  std::string transaction_status;
  std::string payment_type;
};
// kAlreadySettled: another caller booked the invoice or the transaction first;
// kWrittenOff: the invoice or its order was cancelled (or otherwise closed)
// before the settlement got its locks. Neither writes anything.
enum class SettleOutcome { kSettled, kAlreadySettled, kWrittenOff };
// An invoice status a gateway settlement may still book against.
bool GatewayPayableStatus(std::string_view status);

// ---- payment gateway ----
// The refusal of an order type the gateway does not take payments for.
inline constexpr std::string_view kTypeNotOnline = "order type does not support online payment";
// The hosted checkout's token and page.
struct SnapTokenResult {
  std::string snap_token;
  std::string redirect_url;
};
BOOST_DESCRIBE_STRUCT(SnapTokenResult, (), (snap_token, redirect_url))

// The order QRIS answer; amount is the whole amount asked, 0 when settled.
struct OrderQRISResult {
  std::string order_status;
  std::string payment_status;  // "pending" or "settled"
  Decimal amount;
  std::string transaction_id;
  std::string qr_url;
  std::string qr_string;
  TimePoint expires_at{};
};

// What the gateway says of one gateway order id: "settled", "failed" or
// "ignored", and its transaction id.
struct MidtransStatus {
  std::string action;
  std::string transaction_id;
};

// A gateway notification as received; every member is text.
struct MidtransNotification {
  std::string order_id;
  std::string transaction_id;
  std::string transaction_status;
  std::string status_code;
  std::string gross_amount;
  std::string payment_type;
  std::string fraud_status;
  std::string signature_key;
};
BOOST_DESCRIBE_STRUCT(MidtransNotification, (),
                      (order_id, transaction_id, transaction_status, status_code, gross_amount,
                       payment_type, fraud_status, signature_key))

// The Core API's status answer, as far as it is used.
struct GatewayAction {
  std::string name;
  std::string method;
  std::string url;
};
struct SnapStatusResponse {
  std::string status_code;
  std::string transaction_status;
  std::string fraud_status;
  std::string payment_type;
  std::string transaction_id;
  std::string gross_amount;
  std::string qr_string;
  std::string expiry_time;
  std::vector<GatewayAction> actions;
};

// ---- payment-status polls and the gateway sweep ----
// The answer of both payment-status polls.
struct SnapStatusResult {
  std::string order_status;
  std::string payment_status;  // not_attempted, pending, failed, settled, written-off
};
BOOST_DESCRIBE_STRUCT(SnapStatusResult, (), (order_status, payment_status))
// What probing a list of gateway order ids found: the first settlement (with
// its answer and gross), how many ids the gateway knew, and the action.
struct SnapProbe {
  std::optional<std::pair<SnapStatusResponse, Decimal>> settled;
  int answered = 0;
  std::string action;  // settled, failed or ignored; empty with an error
};
// The report of one sweep pass.
struct SnapSweepReport {
  int64_t candidates = 0;
  int64_t settled = 0;
  int64_t already_settled = 0;
  int64_t written_off = 0;
  int64_t not_attempted = 0;
  int64_t pending = 0;
  int64_t unknown_ref = 0;
  int64_t hard_errors = 0;
  int64_t amount_mismatch = 0;
  int64_t skipped = 0;
  std::optional<std::string> stranded_oldest;
  int64_t duration_ms = 0;
};
BOOST_DESCRIBE_STRUCT(SnapSweepReport, (),
                      (candidates, settled, already_settled, written_off, not_attempted, pending,
                       unknown_ref, hard_errors, amount_mismatch, skipped, stranded_oldest,
                       duration_ms))
constexpr auto JSONRules(const SnapSweepReport*) {
  return std::array{jsonx::OmitEmpty("stranded_oldest")};
}
// The optional body of the sweep route.
struct SnapSweepRequest {
  int64_t limit = 0;
};
BOOST_DESCRIBE_STRUCT(SnapSweepRequest, (), (limit))
// The outcome of one sweep candidate.
struct SweepOutcome {
  std::string word;  // settled, already_settled, written_off, not_attempted, pending,
                     // unknown_ref, hard_error, amount_mismatch, skipped
  bool stranded = false;
  std::optional<std::string> error;
};
// The lower-case hex SHA-256 of the text.
std::string Sha256Hex(std::string_view text);
// "failed" and "settled" (trimmed, any case) as they are, anything else "pending".
std::string TillPaymentStatus(std::string_view action);
// Payment staff: the gateway's staff roles and the order-view or till rights.
bool IsPaymentStaffCaller(const Context& ctx);

}  // namespace sales

namespace sales::gateway {

class Service : public CoreFlow, public QrisCharger {
 public:
  explicit Service(std::shared_ptr<const Core> core);

  // ---- invoices, payments and gateway settlement ----

  // Step 1 of the gateway settlement: the amount to book, the invoice's
  // remaining amount when above 0, else its total. The gateway's gross must
  // equal it rounded to whole units (halves away from zero), else
  // ErrGrossMismatch "...: <source> <gross>, invoice <amount>". Writes nothing.
  static Decimal ReconcileSnapGross(const Invoice& invoice, std::string_view source,
                                    const Decimal& gross);

  // The gateway settlement, the one way a settled gateway payment is booked
  // (notification, status polls, sweep). `seen` is the invoice as the caller
  // read it, maybe without a lock: only its id and order id are trusted. `tx`
  // is the caller's open transaction, which this commits, or rolls back when
  // nothing is booked or on any error. Lock order: the order row, the invoice
  // row, the shift row (pre-check), the payment; the outcome and the gross
  // (ErrGrossMismatch) are judged on the locked rows. After the commit the
  // confirm hook runs for the invoice's order, its failure ignored. `source`
  // names the caller in a gross mismatch. `before_commit` runs on the
  // transaction after the order settlement; `locked`, when given, receives
  // the invoice as it was read under the lock.
  SettleOutcome SettleGatewayPayment(const Context& ctx, Tx& tx, const Invoice& seen,
                                     std::string_view source, const GatewayReport& report,
                                     const std::function<void(Tx&)>& before_commit = {},
                                     Invoice* locked = nullptr) const;

  // ---- payment gateway ----
  // Every gateway operation first refuses with ErrGatewayDisabled when the
  // server key is empty. Gateway failures throw "payment gateway request
  // failed", ErrGatewayTimeout or the texts of the gateway's answer.
  Service& WithMidtrans(MidtransConfig cfg);
  // The deadline of one gateway call; zero or less means 5 seconds.
  Service& WithGatewayTimeout(std::chrono::milliseconds timeout);
  const MidtransConfig& Midtrans() const { return midtrans_; }
  std::chrono::milliseconds GatewayTimeout() const;

  // Finds or raises the order's open invoice, stores a gateway order id on it
  // (the canonical one first, a re-issued one after), commits, then asks
  // Snap for a checkout. The candidate return URL is used only when its
  // origin is allowed. A failed gateway call keeps the stored id.
  SnapTokenResult SnapToken(const Context& ctx, int64_t order_id,
                            std::string_view finish_candidate) const;
  // The same invoice rules, then a QRIS charge: a pending charge is shown
  // again, a settled one answers "settled", a failed or unknown one is
  // charged anew.
  OrderQRISResult OrderQRIS(const Context& ctx, int64_t order_id) const;
  // A QRIS charge of the whole amount under the gateway order id.
  QRISResult RequestQrisCharge(const std::string& order_ref, const Decimal& amount) const;
  // The action and transaction id the gateway reports for the id;
  // ErrSnapRefUnknown when it does not know the id.
  MidtransStatus FetchMidtransStatus(const std::string& order_ref) const;
  // The status call; its gross amount parsed exactly.
  std::pair<SnapStatusResponse, Decimal> FetchSnapStatus(const std::string& order_ref) const;
  // One signed notification: its outcome word ("ignored", "written-off",
  // "failed-recorded", "already-settled", "settled"), or ErrGatewayDisabled,
  // ErrInvalidSignature, ErrUnknownOrderReference, ErrAmountMismatch (over
  // ErrGrossMismatch) or the settlement's failure as ErrNotificationFailed,
  // which no other sales value answers.
  std::string HandleMidtransNotification(const Context& ctx,
                                         const MidtransNotification& n) const;

  // ---- payment-status polls and the gateway sweep ----
  // The payment status of a back-office or storefront order; a settlement the
  // gateway reports and the books lack is booked on the way.
  SnapStatusResult SnapPaymentStatus(const Context& ctx, int64_t order_id, int64_t user_id) const;
  // The same for a point-of-sale order in the caller's store scope.
  SnapStatusResult SnapPOSStatus(const Context& ctx, int64_t order_id) const;
  // Asks the gateway about each non-empty id in order; ids it does not know
  // are passed over; the first settlement wins. A failure is thrown only when
  // nothing settled. The deadline, when set, is checked before each call.
  SnapProbe SnapProbeRefs(const std::vector<std::string>& refs,
                          std::optional<std::chrono::steady_clock::time_point> deadline = {}) const;

  // The shared token of the outside scheduler; empty disables the sweep.
  Service& WithSnapSweepToken(std::string token);
  const std::string& SnapSweepToken() const { return sweep_token_; }
  // The length of one sweep pass; zero or less means 120 seconds.
  Service& WithSweepDeadline(std::chrono::milliseconds deadline);
  // One pass over the open gateway invoices of the last 12 hours (at most
  // `limit`, 1..50, else 50), one candidate after another.
  SnapSweepReport SweepSnapInvoices(const Context& ctx, int64_t limit) const;
  // Open gateway invoices untouched for more than 12 hours, oldest first.
  std::vector<StrandedInvoice> ListStrandedSnapInvoices(int64_t limit) const;
  // The till's port (QrisCharger).
  void RequireGateway() const override;
  QRISResult ChargeInvoiceQRIS(const Invoice& invoice, const Decimal& amount) const override;

 private:
  // HandleMidtransNotification before its failures become the webhook's.
  std::string SettleNotification(const Context& ctx, const MidtransNotification& n) const;
  // payment gateway
  struct GatewayInvoice;
  GatewayInvoice OpenGatewayInvoice(const Context& ctx, Tx& tx, int64_t order_id) const;
  SnapTokenResult RequestSnapToken(const std::string& order_ref, const Decimal& amount,
                                   int64_t order_id, std::string_view finish_candidate) const;
  MidtransConfig midtrans_;
  std::chrono::milliseconds gateway_timeout_{0};
  // polls and sweep
  SweepOutcome SweepSnapInvoice(const Context& ctx, const SnapSweepCandidate& c,
                                std::chrono::steady_clock::time_point deadline) const;
  SnapStatusResult PollCommon(const Context& ctx, const GetSalesOrderByIDRow& order) const;
  std::string sweep_token_;
  std::chrono::milliseconds sweep_deadline_{0};
};

}  // namespace sales::gateway
