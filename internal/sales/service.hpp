#pragma once
// The sales service: the rules of sales orders, point-of-sale sales,
// storefront checkout, invoices, payments and the payment gateway. Built once
// at start and shared by all requests; its options are set before the first
// request and never changed after. Failures are thrown as errors::Error (the
// values of errors.hpp, bare or wrapped, or a plain text).
//
// The flows add their operations to the class in blocks of their own.
//
// Lock order, for every write that touches money or stock (finance keeps the
// same): sales order -> delivery orders -> shipments -> collection sheets ->
// stock rows (ascending product id) -> invoices (ascending id) -> payments.
// The till's cashier shift row comes right after its order (a till sale,
// which has no order yet, takes it first). A path that starts from a child
// row (a gateway reference, an invoice, a payment) reads the ids it needs
// without a lock, locks in this order and checks again what it read before
// deciding anything.
#include <boost/describe/class.hpp>
#include <date/date.h>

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
#include "internal/sales/returns.hpp"
#include "internal/sales/rules.hpp"
#include "internal/sales/stock.hpp"
#include "internal/sales/store.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace auth {
struct User;
}
namespace database {
class DBTX;
}

namespace sales {

// ---- order reads (queries) ----
// One page of orders: the rows, the count of every matching order, and the
// page and page size the read applied.
struct OrderListPage {
  std::vector<SalesOrder> orders;
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 20;
};

// The buyer's own order list: page, page size and one status (or several
// joined by commas), untrimmed.
struct MyOrdersFilter {
  int64_t page = 0;
  int64_t per_page = 0;
  std::string status;
};

// The list's sort: a column the order list knows (none for any other key,
// which leaves the newest id first) and asc or desc.
struct SOSort {
  std::string column;
  std::string dir;
};
SOSort NormalizeSOSort(std::string_view key, std::string_view dir);

// ---- the order's sales person (order API) ----
// The employee id of a user, on a connection of its own (never the caller's
// transaction); throws when there is none. Order entry records a non-zero id
// as the order's sales person and saves the order without one on failure.
using EmployeeLookup = std::function<int64_t(const Context& ctx, int64_t user_id)>;
// ---- order entry ----
// One line of an order body. The unit price is only checked: the server
// prices every line.
struct SOItemInput {
  int64_t product_id = 0;  // 0: the line is skipped
  std::optional<int64_t> product_unit_id;
  Decimal quantity;
  Decimal unit_price;
  Decimal discount_percent;
};
BOOST_DESCRIBE_STRUCT(SOItemInput, (),
                      (product_id, product_unit_id, quantity, unit_price, discount_percent))
constexpr auto JSONRules(const SOItemInput*) {
  return std::array{jsonx::Scale("quantity", kLineQuantityScale), jsonx::Money("unit_price"),
                    jsonx::Scale("discount_percent", 2)};
}

// The body of order creation and update. Members that update ignores are
// noted on Service::Update.
struct SOInput {
  int64_t customer_id = 0;
  std::optional<int64_t> warehouse_id;
  std::string order_date;  // YYYY-MM-DD
  std::optional<std::string> order_type;
  Decimal tax_percent;
  Decimal discount_amount;
  Decimal shipping_cost;
  std::optional<std::string> shipping_address;
  std::optional<std::string> notes;
  std::vector<SOItemInput> items;
  std::optional<int64_t> store_id;
  std::optional<std::string> source_type;
  std::optional<std::string> payment_method;
  std::optional<int32_t> payment_terms;
  bool submit_for_approval = false;
  std::optional<int64_t> supervisor_id;
  bool is_urgent = false;
};
BOOST_DESCRIBE_STRUCT(SOInput, (),
                      (customer_id, warehouse_id, order_date, order_type, tax_percent,
                       discount_amount, shipping_cost, shipping_address, notes, items, store_id,
                       source_type, payment_method, payment_terms, submit_for_approval,
                       supervisor_id, is_urgent))
constexpr auto JSONRules(const SOInput*) {
  return std::array{jsonx::FreeText("notes"), jsonx::FreeText("shipping_address"),
                    jsonx::Money("discount_amount"), jsonx::Money("shipping_cost")};
}

// The body of the notes update.
struct SONotesInput {
  std::optional<std::string> notes;
};
BOOST_DESCRIBE_STRUCT(SONotesInput, (), (notes))
constexpr auto JSONRules(const SONotesInput*) { return std::array{jsonx::FreeText("notes")}; }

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
class Service : public Core, public OrderReader, public QrisCharger {
 public:
  Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock);
  explicit Service(Core core);

  // ---- order API: the sales person lookup and the order reads ----
  Service& WithEmployeeLookup(EmployeeLookup lookup);

  // ---- order reads (queries) ----
  // Visibility: an order of a store outside the caller's store scope is
  // missing (ErrNotFound); the warehouse role never sees draft or
  // pending_approval orders; a buyer's list holds it to its customer.
  //
  // The order with its lines, supervisor and invoice, as the caller may see
  // it; ErrNotFound for a missing order and one the caller may not see.
  SalesOrder Get(const Context& ctx, int64_t id) const override;
  // The order of the exact number (trimmed, any case) among the caller's
  // visible orders, each line with its returned quantity; ErrNotFound when
  // there is none.
  SalesOrder ForReturnLookup(const Context& ctx, std::string_view number) const;
  // One page of the back-office list. Throws "date_from must be YYYY-MM-DD"
  // (or date_to) for a malformed bound. A page past the end, however large,
  // is empty.
  OrderListPage List(const Context& ctx, SOFilter f) const;
  // The list's summary block over the caller's store scope: a caller held to
  // no store counts only the orders without a store, as its list shows them.
  SalesOrdersSummary ListSummary(const Context& ctx) const;
  // Store-pickup orders with their lines: by exact number (trimmed, any
  // case) when one is given, else by search text; storefront orders only when
  // neither is given.
  OrderListPage ForPickupLookup(const Context& ctx, std::string_view number,
                                std::string_view search, std::string_view status, int64_t page,
                                int64_t per_page) const;
  // Active approvers by name, with their role labels.
  std::vector<SupervisorOption> ListSupervisors() const;
  // The user's storefront orders, newest first; empty without a customer.
  OrderListPage MyOrders(const Context& ctx, int64_t user_id, const MyOrdersFilter& f) const;
  // The user's storefront orders by stage; zeros without a customer.
  OrdersSummary MyOrdersSummary(const Context& ctx, int64_t user_id) const;
  // Fills supervisor_id and supervisor_name of the orders whose supervisor
  // is an existing user, with one read for all of them.
  void AttachSupervisors(std::vector<SalesOrder>& orders) const;

  // ---- order entry ----
  // Each runs in one transaction; every failure rolls back the number drawn
  // and every reservation and release. The warehouse role is refused as
  // ErrNotFound (notes excepted), as is an order outside the caller's scope.
  //
  // A new draft (pending_approval when submitted) with server prices, its
  // lines reserved in ascending product id; no customer means the walk-in
  // customer, priced without membership.
  SalesOrder Create(const Context& ctx, const SOInput& in);
  // Replaces a draft's header and lines: the old lines are released, the new
  // ones priced and reserved. Warehouse, order type, store, status, number,
  // sales person, supervisor and urgency stay as stored.
  SalesOrder Update(const Context& ctx, int64_t id, const SOInput& in);
  // Notes of any order but a cancelled one, as sent (none clears them).
  SalesOrder UpdateNotes(const Context& ctx, int64_t id, const std::optional<std::string>& notes);
  // Removes a draft with its lines, releasing their reservations.
  void Delete(const Context& ctx, int64_t id);

  // ---- approval and cancellation ----
  // The movement of each line a cancellation puts back on hand.
  Service& WithCancelLedger(StockLedger ledger);
  // Accepts a draft or submitted order (the approval), stamps the approver,
  // then runs the confirm hook (its failure ignored) and reads the order
  // back. ErrInvalidStatus for any other status.
  SalesOrder Confirm(const Context& ctx, int64_t id) const;
  // Withdraws an unpaid order that has not left the warehouse: stock an
  // order took off hand at placement goes back on hand, reservations are
  // released, unpaid invoices are cancelled. ErrCannotCancel, ErrHasPayments.
  SalesOrder Cancel(const Context& ctx, int64_t id) const;

  // ---- fulfilment ----
  Service& WithOnStatusChange(StatusChangeHook hook);
  // Moves an order to picking, shipped or delivered in one transaction, as
  // the role rules, the successor table, the counter hand-over of pickup
  // orders and the payment gate allow. Delivery also completes the order's
  // open delivery orders and shipments and settles a cash order (or a fully
  // paid pickup order's invoices). Then the hook runs and the order is read
  // back. ErrNotFound, ErrFulfilmentForbidden, ErrInvalidStatus,
  // ErrUnpaidTransfer.
  SalesOrder AdvanceFulfillment(const Context& ctx, int64_t id, std::string_view target);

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
  // ErrInvalidSignature, ErrUnknownOrderReference, ErrGrossMismatch or the
  // settlement's failure.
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
  // The till's port: ErrGatewayDisabled while the server key is empty, and
  // the QRIS charge of a till sale's invoice.
  void RequireGateway() const override;
  QRISResult ChargeInvoiceQRIS(const Invoice& invoice, const Decimal& amount) const override;

 private:
  // ---- order entry ----
  std::pair<std::vector<SOItem>, Decimal> PriceEntryLines(const Context& ctx, database::DBTX& db,
                                                          const std::vector<SOItemInput>& items,
                                                          std::optional<int64_t> customer_id) const;
  void InsertAndReserve(database::DBTX& db, int64_t order_id, int64_t warehouse_id,
                        std::vector<SOItem> lines) const;

  // order API
  EmployeeLookup employee_lookup_;
  // approval and cancellation
  StockLedger cancel_ledger_;
  // fulfilment
  StatusChangeHook on_status_change_;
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

}  // namespace sales
