/*
 * Turns HTTP requests for the depot into calls on a shared Service and writes the results as
 * answers. Routes puts every handler behind auth and a permission check. A handler that needs the
 * service builds a Context from the request, settles path, query and body into plain values, and
 * makes the call inside httpresponse::Guarded. Alternate field names, defaults and the form of
 * gallon codes are settled here, before the service sees them. The handlers keep no state between
 * requests beyond the service pointer.
 */
#include "internal/galon/handler.hpp"

#include <boost/json/value.hpp>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace galon {
namespace {

using httpserver::Request;
using httpserver::Response;

// The log pointer refers to the request's own logger, so a Context must not be kept beyond the
// request it was made from.
Context ContextFrom(const Request& req) {
  Context ctx;
  ctx.user = auth::SharedUserFrom(req);
  ctx.token_id = auth::TokenIDFrom(req);
  ctx.scope = auth::StoreScopeFrom(req);
  ctx.log = &req.Log();
  return ctx;
}

// Text that is not a 64-bit decimal integer reads as 0, which names no row.
int64_t PathID(const Request& req) { return paging::ParseInt(req.PathParam("id")); }

// Reads as PathID does, so a malformed page or customer_id reaches the service as 0 and is not
// refused here.
int64_t QueryInt(const Request& req, std::string_view name) {
  return paging::ParseInt(req.Query(name));
}

// Blank text has to return early, since substr at npos would throw. Otherwise the length counts
// both ends: for " ab " the first kept index is 1 and the last 2, so 2 - 1 + 1 = 2 characters.
std::string Trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// Gallon codes are printed barcodes: ASCII by nature.
std::string CodeOf(std::string_view s) {
  // Only a to z are changed, whatever the locale; other bytes pass as they are. " gl-7 " becomes
  // "GL-7".
  std::string out = Trim(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Maps the catalogue's service ids to transaction types. An unknown or empty id comes back
// unchanged, so it is left to the service to judge.
std::string ServiceType(const std::string& service_id) {
  if (service_id == "isi_ulang") return std::string(kTypeRefill);
  if (service_id == "beli_galon") return std::string(kTypeBuyGalonPlusContents);
  if (service_id == "pinjam_galon") return std::string(kTypeBorrowGalon);
  return service_id;
}

// Whatever the optional body holds as text. No body leaves both values
// empty; a body that is not JSON throws httpresponse::DecodeError, never
// read as a cash payment.
CompleteInput ReadComplete(const Request& req) {
  CompleteInput in;
  // An oversized body goes to ParseBody too, even if its text is blank, so that it is not taken
  // for a missing body and completed as cash.
  if (req.body_too_large || req.body.find_first_not_of(" \t\r\n") != std::string::npos) {
    const boost::json::value v = httpresponse::ParseBody(req);
    // Valid JSON of another shape is passed over: a value that is no object, or a field that is no
    // string, counts as absent.
    if (const auto* o = v.if_object()) {
      if (const auto* m = o->if_contains("payment_method"); m && m->is_string()) {
        in.payment_method = std::string(m->as_string());
      }
      if (const auto* r = o->if_contains("reference_number"); r && r->is_string()) {
        in.reference_number = std::string(r->as_string());
      }
    }
  }
  in.payment_method = Trim(in.payment_method);
  in.reference_number = Trim(in.reference_number);
  // The default comes after the trim, so a method of blanks only also becomes "cash".
  if (in.payment_method.empty()) in.payment_method = "cash";
  return in;
}

}  // namespace

TransactionInput FromRaw(const RawTransactionInput& raw) {
  TransactionInput in;
  // The first id that is not 0 wins, snake_case before camelCase: customer_id 0 with customerId 12
  // gives 12, and with neither set the customer is 1.
  in.customer_id = raw.customer_id != 0 ? raw.customer_id : raw.customerId != 0 ? raw.customerId : 1;
  // An explicit type is taken as it stands, without the mapping of ServiceType; the service ids
  // count only when it is empty.
  if (!raw.type.empty()) {
    in.type = raw.type;
  } else {
    in.type = ServiceType(!raw.service_id.empty() ? raw.service_id : raw.serviceId);
  }
  if (!raw.fulfillment_mode.empty()) {
    in.fulfillment_mode = raw.fulfillment_mode;
  } else {
    // Any fulfillment other than these two words, the empty one included, means pickup.
    const bool delivered = raw.fulfillment == "antar" || raw.fulfillment == "delivery";
    in.fulfillment_mode = std::string(delivered ? kDelivery : kPickup);
  }
  // A missing, zero or negative quantity becomes 1, so the service gets a positive one from here.
  in.quantity = raw.quantity.IsPositive() ? raw.quantity : Decimal::FromInt(1);
  in.unit_price = raw.unit_price;
  in.deposit_amount = raw.deposit_amount;
  in.product_id = raw.product_id;
  in.notes = raw.notes;
  // A present gallon_code wins, even when it trims to nothing.
  const std::optional<std::string>& code = raw.gallon_code ? raw.gallon_code : raw.gallonCode;
  // A code that trims to nothing leaves in.gallon_code without a value, not holding an empty
  // string.
  if (code) {
    std::string c = CodeOf(*code);
    if (!c.empty()) in.gallon_code = std::move(c);
  }
  return in;
}

const std::vector<ServiceEntry>& ServiceCatalogue() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid. The second field of each entry is an id that ServiceType maps; an entry added
  // here without a branch there would send its id on as the type.
  static const std::vector<ServiceEntry> kServices = {
      {"Mengisi ulang galon yang dibawa", "isi_ulang", "Isi Ulang Galon", true},
      {"Pembelian galon baru beserta isinya", "beli_galon", "Beli Galon Baru", false},
      {"Meminjam galon dengan deposit yang dikembalikan", "pinjam_galon",
       "Pinjam / Deposit Galon", true},
  };
  return kServices;
}

Handler::Handler(std::shared_ptr<const Service> svc) : svc_(std::move(svc)) {}

void Handler::Services(Request& req, Response& res) const {
  httpresponse::OK(res, 200, req.request_id, ServiceCatalogue());
}

void Handler::Status(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->Inventory(ContextFrom(req)));
  });
}

void Handler::Units(Request& req, Response& res) const {
  // The data is a literal empty array; the service is not asked.
  httpresponse::BeginData(res) += "[]";
  httpresponse::EndData(res, 200, req.request_id);
}

// The code gets the same trim and upper case as FromRaw gives it on creation, so a scanned "gl-7"
// looks up "GL-7".
void Handler::ByCode(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->GallonHistory(ContextFrom(req), CodeOf(req.PathParam("code"))));
  });
}

void Handler::Info(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->GallonInfoOf(ContextFrom(req), CodeOf(req.PathParam("code"))));
  });
}

void Handler::List(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    const Page p = svc_->List(ContextFrom(req), QueryInt(req, "page"), QueryInt(req, "per_page"),
                              std::string(req.Query("status")), std::string(req.Query("type")),
                              QueryInt(req, "customer_id"));
    // The page and page size answered are those of the service's result, not the raw query values,
    // which may be 0.
    httpresponse::OKPaginated(res, 200, req.request_id, p.rows, p.page, p.per_page, p.total);
  });
}

void Handler::Create(Request& req, Response& res) const {
  RawTransactionInput raw;
  // Nothing is written after a false return, so this relies on Decode having answered the request
  // itself.
  if (!httpresponse::Decode(req, res, raw)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id, svc_->Create(ContextFrom(req), FromRaw(raw)));
  });
}

void Handler::Get(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->Get(ContextFrom(req), PathID(req)));
  });
}

void Handler::QRIS(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->RequestQRISCharge(ContextFrom(req), PathID(req)));
  });
}

void Handler::PaymentStatus(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->PaymentStatus(ContextFrom(req), PathID(req)));
  });
}

void Handler::Complete(Request& req, Response& res) const {
  CompleteInput in;
  // The body is read before the service is called, so an unreadable one ends in a 400 with the
  // transaction untouched by this request.
  try {
    in = ReadComplete(req);
  } catch (const httpresponse::DecodeError& e) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, e.what());
    return;
  }
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->CompleteWithPayment(ContextFrom(req), PathID(req), in.payment_method,
                                               in.reference_number));
  });
}

void Handler::Cancel(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->Cancel(ContextFrom(req), PathID(req)));
  });
}

void Handler::ReturnGalon(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->ReturnGalon(ContextFrom(req), PathID(req)));
  });
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  std::vector<httpserver::Middleware> mws{d.auth};
  if (d.activity_log) mws.push_back(d.activity_log);
  auto& g = api.Sub("/galon", std::move(mws));
  // Each route's lambda copies this shared pointer, which keeps the handler alive after d is gone.
  auto h = d.handler;
  const auto view = [] { return std::vector{auth::RequirePermission("galon.transactions.view")}; };
  // The guard claims the key before the check, so a refusal replays too.
  auto guarded = [&d](const char* permission) {
    // Capturing d by reference holds because this lambda runs only while Routes does; the chain it
    // returns owns its own copies.
    std::vector<httpserver::Middleware> chain;
    if (d.idempotency) chain.push_back(d.idempotency);
    chain.push_back(auth::RequirePermission(permission));
    return chain;
  };
  g.Get("/services", [h](Request& q, Response& r) { h->Services(q, r); }, view());
  g.Get("/status", [h](Request& q, Response& r) { h->Status(q, r); }, view());
  g.Get("/units", [h](Request& q, Response& r) { h->Units(q, r); }, view());
  g.Get("/by-code/{code}", [h](Request& q, Response& r) { h->ByCode(q, r); }, view());
  g.Get("/by-code/{code}/info", [h](Request& q, Response& r) { h->Info(q, r); }, view());
  g.Get("/", [h](Request& q, Response& r) { h->List(q, r); }, view());
  g.Post("/", [h](Request& q, Response& r) { h->Create(q, r); },
         guarded("galon.transactions.create"));
  g.Get("/{id}", [h](Request& q, Response& r) { h->Get(q, r); }, view());
  g.Post("/{id}/qris", [h](Request& q, Response& r) { h->QRIS(q, r); },
         guarded("galon.transactions.create"));
  g.Get("/{id}/payment-status", [h](Request& q, Response& r) { h->PaymentStatus(q, r); }, view());
  g.Post("/{id}/complete", [h](Request& q, Response& r) { h->Complete(q, r); },
         guarded("galon.transactions.complete"));
  g.Post("/{id}/cancel", [h](Request& q, Response& r) { h->Cancel(q, r); },
         guarded("galon.transactions.cancel"));
  g.Post("/{id}/return", [h](Request& q, Response& r) { h->ReturnGalon(q, r); },
         guarded("galon.transactions.return"));
}

}  // namespace galon
