// The payment gateway: hosted checkout tokens, QRIS charges, status calls and
// the signed notifications that book a settled payment.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cctype>
#include <exception>
#include <optional>
#include <string>

#include "internal/auth/model.hpp"
#include "internal/sales/gateway/gateway_http.hpp"
#include "internal/sales/gateway/midtrans.hpp"
#include "internal/sales/numbers.hpp"
#include "internal/sales/gateway/service.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/logger/caught.hpp"

namespace sales {
namespace {

namespace json = boost::json;

// Opens gateway payments for orders and books the notifications that report them. SnapToken and
// OrderQRIS both start in OpenGatewayInvoice, which locks the order, checks the caller and finds
// or creates the invoice. Each stores a gateway reference on that invoice, and SettleNotification
// later uses the reference to find it again. SnapToken commits before its network call, while
// OrderQRIS keeps its transaction open across the charge. WithMidtrans has to supply a server key
// first, or the public payment calls are refused.
constexpr std::string_view kInvalidResponse = "payment gateway returned an invalid response";
constexpr std::string_view kIncompleteResponse = "payment gateway returned an incomplete response";
constexpr std::string_view kResponseIncomplete = "payment gateway response was incomplete";
constexpr std::string_view kQRAction = "generate-qr-code";

// Callers rely on this not returning: FetchSnapStatus, for one, dereferences its parsed amount
// right after the failing check.
[[noreturn]] void Fail(std::string_view text) { throw errors::Text(std::string(text)); }

// A listed role is enough, and so is either permission, so a role outside the list can still count
// as staff. A context without a user does not.
bool IsPaymentStaff(const Context& ctx) {
  if (!ctx.user) return false;
  const std::string_view role = ctx.user->role;
  for (std::string_view r :
       {auth::kRoleAdmin, auth::kRoleOwner, auth::kRoleSales, auth::kRoleFinance,
        auth::kRoleFinanceHead, auth::kRoleGM, auth::kRoleBM, auth::kRoleSPV,
        auth::kRoleStoreManager, auth::kRoleCashier}) {
    if (role == r) return true;
  }
  return ctx.user->Can("sales.sales-orders.view") || ctx.user->Can("sales.pos.create");
}

// A text member: absent or null is empty; any other type makes the answer
// undecodable.
bool ReadText(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = o.if_contains(key);
  // The output is left untouched here, so "absent is empty" holds only when the caller passes a
  // fresh string.
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

// One malformed entry rejects the whole answer. Missing members inside an entry are accepted and
// stay empty, which is why users of the list test the url before taking it.
bool ReadActions(const json::object& o, std::vector<GatewayAction>& out) {
  const json::value* v = o.if_contains("actions");
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_array()) return false;
  for (const json::value& item : v->get_array()) {
    if (!item.is_object()) return false;
    GatewayAction a;
    const json::object& ao = item.get_object();
    if (!ReadText(ao, "name", a.name) || !ReadText(ao, "method", a.method) ||
        !ReadText(ao, "url", a.url)) {
      return false;
    }
    out.push_back(std::move(a));
  }
  return true;
}

// The id as one path segment: characters outside the unreserved set are
// escaped, so an id can never reach another path of the gateway.
std::string PathSegment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The high half of the byte comes first, then the low half: '/' is 0x2F and becomes "%2F".
      // The unsigned copy keeps the shift from going negative for bytes above 0x7F.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

// Fallback for answers whose actions yield no usable address; it needs only the transaction id.
std::string BuiltQRAddress(std::string_view core_base_url, std::string_view transaction_id) {
  return CoreAPIHost(core_base_url) + "/v2/qris/" + std::string(transaction_id) + "/qr-code";
}

int64_t EpochSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool IsPaymentStaffCaller(const Context& ctx) { return IsPaymentStaff(ctx); }

// What OpenGatewayInvoice hands back while the caller's transaction still holds the order lock.
// The amount is positive by then; OrderQRIS rounds it for its result.
struct gateway::Service::GatewayInvoice {
  GetSalesOrderByIDRow order;
  Invoice invoice;
  Decimal amount;  // unrounded
};

gateway::Service::Service(std::shared_ptr<const Core> core) : CoreFlow(std::move(core)) {}

gateway::Service& gateway::Service::WithMidtrans(MidtransConfig cfg) {
  midtrans_ = std::move(cfg);
  return *this;
}

gateway::Service& gateway::Service::WithGatewayTimeout(std::chrono::milliseconds timeout) {
  gateway_timeout_ = timeout;
  return *this;
}

// Zero or a negative setting means five seconds, so no request is built without a deadline.
std::chrono::milliseconds gateway::Service::GatewayTimeout() const {
  return gateway_timeout_.count() > 0 ? gateway_timeout_ : std::chrono::milliseconds(5000);
}

// Called ahead of Begin, so a disabled gateway is refused before anything is locked or written.
void gateway::Service::RequireGateway() const {
  if (midtrans_.ServerKey.empty()) throw errors::New(ErrGatewayDisabled);
}

// Locks the order first, so the checks and a possible new invoice rest on a state that no other
// holder of the lock can change. The caller must commit for a created invoice to last.
gateway::Service::GatewayInvoice gateway::Service::OpenGatewayInvoice(const Context& ctx, Tx& tx,
                                                    int64_t order_id) const {
  GatewayInvoice g;
  g.order = store_->OrderByIDForUpdate(tx, order_id);
  const bool staff = IsPaymentStaff(ctx);
  // The caller's right to the order comes before any fact about it, so an
  // order the caller may not see answers like a missing one.
  if (staff) {
    // The store scope applies to staff who are not also buyer callers; those who are skip it.
    if (!IsBuyerCaller(ctx.user->role, ctx.user->application_access)) {
      core_->CheckScope(ctx, g.order.store_id);
    }
  } else {
    const int64_t own = store_->CustomerByUserID(&tx, ctx.user ? ctx.user->id : 0);
    if (own != g.order.customer_id) throw errors::New(ErrNotFound);
  }
  if (g.order.order_type != "ecommerce" && g.order.order_type != "regular") Fail(kTypeNotOnline);
  // Staff may still open a gateway payment for a cash order; the buyer may not.
  if (!staff && IsCashOrder(g.order.notes)) throw errors::New(ErrGatewayNotAllowed);
  // The zero test keeps an order with total 0 and paid 0 from counting as paid through 0 >= 0.
  // With total 100 and paid 100 the order is refused.
  if (g.order.status == kStatusDelivered || g.order.status == kStatusCancelled ||
      (!g.order.total_amount.IsZero() && g.order.paid_amount >= g.order.total_amount)) {
    throw errors::New(ErrGatewayNotAllowed);
  }

  bool open = true;
  // Having no open invoice is an expected case and only clears the flag; any other error goes on
  // to the caller.
  try {
    g.invoice = store_->OpenInvoiceForOrder(&tx, order_id);
  } catch (const errors::Error& e) {
    if (!errors::Is(e, ErrNotFound)) throw;
    open = false;
  }
  if (!open) {
    // An order whose invoices are all closed must not get another one, or it could be charged
    // twice. A new invoice is made only when none exists.
    if (store_->InvoiceExistsForSO(tx, order_id)) {
      throw errors::Wrap(
          "order is " + g.order.status + ", no open invoice (already paid or settled)",
          errors::New(ErrInvalidStatus));
    }
    const std::string today = timeutil::BusinessClock::FormatDate(clock_.Today());
    CreateInvoiceParams p;
    p.invoice_number = core_->OrderCode(kSeqInvoice, kPrefixInvoice, &tx);
    p.sales_order_id = order_id;
    p.customer_id = g.order.customer_id;
    p.invoice_date = today;
    p.due_date = today;
    p.status = "unpaid";
    p.subtotal = g.order.subtotal;
    p.tax_amount = g.order.tax_amount;
    p.total_amount = g.order.total_amount;
    p.paid_amount = Decimal{};
    p.remaining_amount = g.order.total_amount;
    g.invoice.id = store_->CreateInvoice(tx, p);
    // The result is filled from the same parameters instead of being read back. The snap reference
    // is not set, so a new invoice starts with the canonical gateway id.
    g.invoice.invoice_number = p.invoice_number;
    g.invoice.sales_order_id = order_id;
    g.invoice.customer_id = p.customer_id;
    g.invoice.invoice_date = today;
    g.invoice.due_date = today;
    g.invoice.status = p.status;
    g.invoice.subtotal = p.subtotal;
    g.invoice.tax_amount = p.tax_amount;
    g.invoice.total_amount = p.total_amount;
    g.invoice.remaining_amount = p.remaining_amount;
  }
  g.amount = GatewayAmount(g.invoice.remaining_amount, g.invoice.total_amount);
  // Last stop before a charge: zero or less is never sent to the gateway.
  if (!g.amount.IsPositive()) {
    throw errors::Wrap("invoice already fully paid", errors::New(ErrInvalidStatus));
  }
  return g;
}

// Stores the reference and commits before asking for the token. A notification can then find the
// invoice even if the reply is lost, and the order lock is not held during the network call.
SnapTokenResult gateway::Service::SnapToken(const Context& ctx, int64_t order_id,
                                   std::string_view finish_candidate) const {
  RequireGateway();
  auto tx = store_->Begin();
  const GatewayInvoice g = OpenGatewayInvoice(ctx, *tx, order_id);
  const std::string canonical = CanonicalGatewayOrderID(g.invoice.invoice_number, order_id);
  // The first checkout uses the canonical id. Later ones derive a new id from the current second,
  // since the gateway does not accept an order id twice.
  const std::string ref = g.invoice.snap_order_ref.value_or("").empty()
                              ? canonical
                              : ReissuedGatewayOrderID(canonical, EpochSeconds());
  store_->SetInvoiceSnapRef(tx.get(), g.invoice.id, ref);
  tx->Commit();
  return RequestSnapToken(ref, g.amount, order_id, finish_candidate);
}

SnapTokenResult gateway::Service::RequestSnapToken(const std::string& order_ref, const Decimal& amount,
                                          int64_t order_id,
                                          std::string_view finish_candidate) const {
  json::object details;
  details["order_id"] = order_ref;
  details["gross_amount"] = GatewayWholeAmount(amount);
  json::object callbacks;
  const std::string back =
      FinishURLForOrder(ChooseReturnURL(midtrans_, finish_candidate), order_id);
  // Without a return address the callbacks object is still sent, but empty.
  if (!back.empty()) {
    callbacks["finish"] = back;
    callbacks["error"] = back;
    callbacks["unfinish"] = back;
  }
  json::object body;
  body["transaction_details"] = std::move(details);
  body["callbacks"] = std::move(callbacks);

  GatewayRequest req;
  req.method = "POST";
  req.url = midtrans_.SnapBaseURL;
  req.server_key = midtrans_.ServerKey;
  req.body = json::serialize(body);
  req.timeout = GatewayTimeout();
  const GatewayReply reply = GatewayRoundTrip(req);
  if (reply.status < 200 || reply.status > 299) Fail(kGatewayRequestFailed);
  json::error_code ec;
  const json::value v = json::parse(reply.body, ec);
  SnapTokenResult out;
  // The order of the tests matters: the parse error and the type are checked before the object is
  // read.
  if (ec || !v.is_object() || !ReadText(v.get_object(), "token", out.snap_token) ||
      !ReadText(v.get_object(), "redirect_url", out.redirect_url)) {
    Fail(kInvalidResponse);
  }
  // ReadText accepts absent members, so a well-formed answer can still lack the token or the
  // address.
  if (out.snap_token.empty() || out.redirect_url.empty()) Fail(kIncompleteResponse);
  return out;
}

// Returns the answer with its gross amount already parsed; an amount that is not a number fails
// the call. An unknown reference is reported as ErrSnapRefUnknown, which OrderQRIS treats as "not
// charged yet" rather than as a failure.
std::pair<SnapStatusResponse, Decimal> gateway::Service::FetchSnapStatus(
    const std::string& order_ref) const {
  GatewayRequest req;
  req.method = "GET";
  req.url = CoreAPIHost(midtrans_.CoreBaseURL) + "/v2/" + PathSegment(order_ref) + "/status";
  req.server_key = midtrans_.ServerKey;
  req.timeout = GatewayTimeout();
  const GatewayReply reply = GatewayRoundTrip(req);
  if (reply.status == 404) throw errors::New(ErrSnapRefUnknown);
  if (reply.status < 200 || reply.status > 299) Fail(kGatewayRequestFailed);
  json::error_code ec;
  const json::value v = json::parse(reply.body, ec);
  if (ec || !v.is_object()) Fail(kInvalidResponse);
  const json::object& o = v.get_object();
  SnapStatusResponse st;
  if (!ReadText(o, "status_code", st.status_code) ||
      !ReadText(o, "transaction_status", st.transaction_status) ||
      !ReadText(o, "fraud_status", st.fraud_status) ||
      !ReadText(o, "payment_type", st.payment_type) ||
      !ReadText(o, "transaction_id", st.transaction_id) ||
      !ReadText(o, "gross_amount", st.gross_amount) || !ReadText(o, "qr_string", st.qr_string) ||
      !ReadText(o, "expiry_time", st.expiry_time) || !ReadActions(o, st.actions)) {
    Fail(kInvalidResponse);
  }
  // The gateway can also say "not found" inside a successful HTTP reply. This has to come before
  // the amount is parsed, because such a body need not carry one and would be reported as invalid.
  if (TrimBlanks(st.status_code) == "404") throw errors::New(ErrSnapRefUnknown);
  const std::optional<Decimal> gross = Decimal::TryParse(TrimBlanks(st.gross_amount));
  if (!gross) Fail(kInvalidResponse);
  return {std::move(st), *gross};
}

MidtransStatus gateway::Service::FetchMidtransStatus(const std::string& order_ref) const {
  RequireGateway();
  // The gross amount is not used here, yet an unreadable one still makes the call fail.
  const auto [st, gross] = FetchSnapStatus(order_ref);
  return MidtransStatus{MidtransAction(st.transaction_status, st.fraud_status), st.transaction_id};
}

// Sends one charge and accepts it only with a transaction id and a QR address. It writes nothing
// to the store; keeping the reference is up to the callers.
QRISResult gateway::Service::RequestQrisCharge(const std::string& order_ref, const Decimal& amount) const {
  RequireGateway();
  const std::string host = CoreAPIHost(midtrans_.CoreBaseURL);
  json::object details;
  details["order_id"] = order_ref;
  details["gross_amount"] = GatewayWholeAmount(amount);
  json::object body;
  body["payment_type"] = "qris";
  body["transaction_details"] = std::move(details);

  GatewayRequest req;
  req.method = "POST";
  req.url = host + "/v2/charge";
  req.server_key = midtrans_.ServerKey;
  req.body = json::serialize(body);
  req.timeout = GatewayTimeout();
  // This header makes the gateway notify the given address instead of the one set in its
  // dashboard.
  if (!midtrans_.NotificationURL.empty()) {
    req.headers.emplace_back("X-Override-Notification", midtrans_.NotificationURL);
  }
  const GatewayReply reply = GatewayRoundTrip(req);

  json::error_code ec;
  const json::value v = json::parse(reply.body, ec);
  // A null pointer stands for an undecodable body, and the chain below stops on it before any
  // read. The HTTP status is judged later so that the gateway's own error text can be used.
  const json::object* o = (!ec && v.is_object()) ? &v.get_object() : nullptr;
  std::string status_code, status_message, transaction_id, qr_string, expiry_time;
  std::vector<GatewayAction> actions;
  std::vector<std::string> messages;
  bool decoded = o != nullptr && ReadText(*o, "status_code", status_code) &&
                 ReadText(*o, "status_message", status_message) &&
                 ReadText(*o, "transaction_id", transaction_id) &&
                 ReadText(*o, "qr_string", qr_string) && ReadText(*o, "expiry_time", expiry_time) &&
                 ReadActions(*o, actions);
  if (decoded) {
    if (const json::value* m = o->if_contains("error_messages"); m && !m->is_null()) {
      if (!m->is_array()) {
        decoded = false;
      } else {
        for (const json::value& item : m->get_array()) {
          if (!item.is_string()) {
            decoded = false;
            break;
          }
          messages.emplace_back(item.get_string());
        }
      }
    }
  }
  // Both levels must agree: HTTP 200 with a body status_code of "400" is a failure.
  if (!decoded || reply.status < 200 || reply.status > 299 || status_code != "201") {
    std::string text;
    if (decoded) {
      // The messages "a" and "b" become "a; b". With no messages the status message is used, and
      // with neither, or an undecodable body, the general text.
      for (const std::string& m : messages) text += (text.empty() ? "" : "; ") + m;
      if (text.empty()) text = status_message;
    }
    if (text.empty()) text = kGatewayRequestFailed;
    Fail(text);
  }

  QRISResult out;
  out.transaction_id = transaction_id;
  out.qr_string = qr_string;
  for (const GatewayAction& a : actions) {
    if (a.name == kQRAction && !a.url.empty()) {
      out.qr_url = a.url;
      break;
    }
  }
  // With no named QR action, the last action that has an address wins, as the loop does not stop
  // early: "", "u1", "u2" gives "u2". Only if that finds nothing is the address built from the
  // transaction id.
  if (out.qr_url.empty()) {
    for (const GatewayAction& a : actions) {
      if (!a.url.empty()) out.qr_url = a.url;
    }
  }
  if (out.qr_url.empty() && !transaction_id.empty()) {
    out.qr_url = BuiltQRAddress(midtrans_.CoreBaseURL, transaction_id);
  }
  if (out.transaction_id.empty() || out.qr_url.empty()) Fail(kResponseIncomplete);
  // With no expiry the field keeps its default, which the callers compare with TimePoint{} and
  // store as no expiry.
  if (!expiry_time.empty()) out.expires_at = ParseMidtransExpiry(expiry_time);
  return out;
}

// Works without a transaction of its own. The reference is saved before the charge, so a failed or
// unanswered charge still leaves it on the invoice; the second write adds the transaction id and
// expiry.
QRISResult gateway::Service::ChargeInvoiceQRIS(const Invoice& invoice, const Decimal& amount) const {
  const std::string ref = CanonicalGatewayOrderID(invoice.invoice_number, invoice.sales_order_id);
  store_->SetInvoiceSnapRef(nullptr, invoice.id, ref);
  QRISResult charge = RequestQrisCharge(ref, amount);
  std::optional<TimePoint> expires;
  if (charge.expires_at != TimePoint{}) expires = charge.expires_at;
  store_->SetInvoiceGatewayRef(nullptr, invoice.id, ref, charge.transaction_id, expires);
  return charge;
}

// Asks about a stored reference before charging. A settled payment is reported, a failed one is
// charged again under a new id, and anything else returns the existing QR code. Without a stored
// reference the canonical id is charged.
OrderQRISResult gateway::Service::OrderQRIS(const Context& ctx, int64_t order_id) const {
  RequireGateway();
  auto tx = store_->Begin();
  const GatewayInvoice g = OpenGatewayInvoice(ctx, *tx, order_id);
  OrderQRISResult out;
  out.order_status = g.order.status;
  out.payment_status = "pending";
  out.amount = g.amount.Round(0);
  const std::string canonical = CanonicalGatewayOrderID(g.invoice.invoice_number, order_id);
  const std::string stored = g.invoice.snap_order_ref.value_or("");
  std::string ref = canonical;
  if (!stored.empty()) {
    ref = stored;
    try {
      // Still under the order lock: a second request waits here and sees
      // the first one's charge.
      const auto [st, gross] = FetchSnapStatus(stored);
      const std::string action = MidtransAction(st.transaction_status, st.fraud_status);
      // Only reported here, with no amount or QR code; booking the payment is left to the
      // notification. An invoice with a stored reference was not created in this call, so leaving
      // without a commit loses nothing.
      if (action == kActionSettled) {
        OrderQRISResult settled;
        settled.order_status = g.order.status;
        settled.payment_status = "settled";
        return settled;
      }
      if (action == kActionFailed) {
        ref = ReissuedGatewayOrderID(canonical, EpochSeconds());
      } else {
        std::string qr_url;
        for (const GatewayAction& a : st.actions) {
          if (a.name == kQRAction && !a.url.empty()) {
            qr_url = a.url;
            break;
          }
        }
        if (qr_url.empty() && !st.transaction_id.empty()) {
          qr_url = BuiltQRAddress(midtrans_.CoreBaseURL, st.transaction_id);
        }
        // An existing charge without any address ends in an error, not in a second charge.
        if (qr_url.empty()) Fail(kResponseIncomplete);
        out.transaction_id = st.transaction_id;
        out.qr_url = qr_url;
        out.qr_string = st.qr_string;
        out.expires_at = ParseMidtransExpiry(st.expiry_time);
        return out;
      }
    } catch (const errors::Error& e) {
      // The gateway knows no transaction under the stored id, so ref keeps that id and the charge
      // below uses it.
      if (!errors::Is(e, ErrSnapRefUnknown)) throw;
    }
  }
  // Written before the charge so that the commit in the failure path has the new id to keep. No
  // transaction id or expiry is passed, as none exists yet for this charge.
  store_->SetInvoiceGatewayRef(tx.get(), g.invoice.id, ref, std::nullopt, std::nullopt);
  QRISResult charge;
  try {
    // Charged before the commit, so two requests for one order never both
    // charge; the deadline bounds how long the locks are held.
    charge = RequestQrisCharge(ref, g.amount);
  } catch (...) {
    // A failed charge keeps the new id, as a failed checkout does.
    try {
      // A failing commit is only logged, so that it does not hide the charge's own error.
      tx->Commit();
    } catch (const std::exception& e) {
      logger::WarnCaught("qris_gateway_id_unsaved", e);
    }
    // The inner handler has ended by now, so this rethrows the charge's error, not the commit's.
    throw;
  }
  std::optional<TimePoint> expiry;
  if (charge.expires_at != TimePoint{}) expiry = charge.expires_at;
  // Replaces the earlier write in the same transaction, so other sessions see the reference
  // together with its transaction id.
  store_->SetInvoiceGatewayRef(tx.get(), g.invoice.id, ref, charge.transaction_id, expiry);
  tx->Commit();
  out.transaction_id = charge.transaction_id;
  out.qr_url = charge.qr_url;
  out.qr_string = charge.qr_string;
  out.expires_at = charge.expires_at;
  return out;
}

// Runs the settlement and sorts its failures into the errors the webhook answers with. Results
// pass through unchanged.
std::string gateway::Service::HandleMidtransNotification(const Context& ctx,
                                                const MidtransNotification& n) const {
  try {
    return SettleNotification(ctx, n);
  } catch (const std::exception& e) {
    // These kinds already are the webhook's answers and leave as they came.
    for (const errors::Kind* own :
         {&ErrGatewayDisabled, &ErrInvalidSignature, &ErrUnknownOrderReference}) {
      if (errors::Is(e, *own)) throw;
    }
    // Must stay ahead of the general recast below, which would otherwise turn a wrong amount into
    // ErrNotificationFailed. The text and the cause are kept.
    if (errors::Is(e, ErrGrossMismatch)) {
      throw errors::Error(&ErrAmountMismatch, e.what(), errors::Capture(e));
    }
    // Any other value (an order gone under the settlement, say) is the
    // webhook's failure to settle, not an answer to the gateway.
    if (errors::AnsweredKind(e) == nullptr) throw;
    throw Recast(e, ErrNotificationFailed);
  }
}

// Checks the signature, then sorts out what needs no booking, and hands only a possible settlement
// on. The returned word names the outcome: ignored, written-off, failed-recorded, settled or
// already-settled.
std::string gateway::Service::SettleNotification(const Context& ctx,
                                                 const MidtransNotification& n) const {
  RequireGateway();
  // Comes before the store is touched, so an unsigned or altered notification neither reads nor
  // writes an invoice.
  if (!VerifyMidtransSignature(n.order_id, n.status_code, n.gross_amount, midtrans_.ServerKey,
                               n.signature_key)) {
    throw errors::New(ErrInvalidSignature);
  }
  const std::string action = MidtransAction(n.transaction_status, n.fraud_status);
  // Answered before the lookup, so an ignored status gets this reply even when its order id
  // matches no invoice.
  if (action == kActionIgnored) return "ignored";

  auto tx = store_->Begin();
  // Read without a lock: the settlement locks the order, then the invoice,
  // and judges again.
  Invoice invoice;
  try {
    invoice = store_->InvoiceBySnapRef(tx.get(), n.order_id);
  } catch (const std::exception&) {
    throw errors::WithText(ErrUnknownOrderReference,
                           std::string(ErrUnknownOrderReference.text) + ": " + n.order_id);
  }
  // Takes the status as an argument because it is used twice: with the unlocked status, and with
  // the one found under the lock, which can differ.
  const auto written_off = [&](const std::string& status) {
    // The captured money needs reconciling by hand.
    logger::Default()->Warn(
        "midtrans_capture_on_written_off_invoice",
        {{"invoice_id", json::value(invoice.id)},
         {"invoice_number", json::value(invoice.invoice_number)},
         {"invoice_status", json::value(status)},
         {"sales_order_id", json::value(invoice.sales_order_id)},
         {"snap_order_ref", json::value(n.order_id)},
         {"transaction_id", json::value(n.transaction_id)},
         {"gross_amount", json::value(n.gross_amount)}});
    return std::string("written-off");
  };
  const std::string& st = invoice.status;
  // A paid invoice goes on, so that a repeated notification is not logged as money on a
  // written-off invoice.
  if (st != "paid" && !GatewayPayableStatus(st)) return written_off(st);
  const std::optional<Decimal> gross = Decimal::TryParse(TrimBlanks(n.gross_amount));
  if (!gross) {
    throw errors::WithText(ErrGrossMismatch, std::string(ErrGrossMismatch.text) +
                                                 ": notification " + n.gross_amount +
                                                 " is not a number");
  }
  // A failed payment ends here, after its amount has been compared with the invoice.
  if (action == kActionFailed) {
    // Nothing is written: the unlocked read is enough to answer.
    ReconcileSnapGross(invoice, "notification", *gross);
    return "failed-recorded";
  }
  GatewayReport report;
  report.gross_amount = *gross;
  report.transaction_id = n.transaction_id;
  report.transaction_status = n.transaction_status;
  report.payment_type = n.payment_type;
  Invoice locked;
  // Fills locked with the invoice as judged under the lock. No commit follows in this method, so
  // the settlement has to finish the transaction it is given.
  const SettleOutcome outcome =
      SettleGatewayPayment(ctx, *tx, invoice, "notification", report, {}, &locked);
  // The invoice may have been written off between the first read and the lock, hence the locked
  // status in the log.
  if (outcome == SettleOutcome::kWrittenOff) return written_off(locked.status);
  return outcome == SettleOutcome::kSettled ? "settled" : "already-settled";
}

}  // namespace sales
