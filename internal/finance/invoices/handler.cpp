/*
 * Answers the invoice and payment requests: a handler decodes the body, checks what its route
 * alone demands, then calls InvoiceService inside Guarded, which turns an exception into the
 * answer. Routes binds the handlers to paths behind sign-in, the optional activity log and a
 * permission or app check. Paying, verifying and partial payment also get the idempotency guard
 * when one is supplied. The service and proof saver come with the constructor, while the customer
 * resolver is attached separately and the buyer's customer lookup fails with ErrNotFound until it
 * is.
 */
#include "internal/finance/invoices/handler.hpp"

#include <stdexcept>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"

namespace finance {
namespace {

using httpserver::Request;
using httpserver::Response;

// The range ends at U+200A, so a zero-width space (U+200B) counts as text.
bool WhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Nothing but Unicode white space; bytes that are not valid UTF-8 count as text.
bool Blank(std::string_view s) {
  // An empty string never enters the loop and is therefore blank.
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t len = b < 0x80           ? 1
                       : (b >> 5) == 0x6  ? 2
                       : (b >> 4) == 0xE  ? 3
                       : (b >> 3) == 0x1E ? 4
                                          : 0;
    // Stops at a byte that cannot start a sequence and at one cut off by the end, before the loop
    // below could read too far.
    if (len == 0 || i + len > s.size()) return false;
    // Keeps the payload bits of the lead byte. A no-break space, C2 A0, gives 2, then (2 << 6) |
    // 0x20 = 0xA0, which is white space.
    char32_t c = len == 1 ? b : (b & (0x7F >> len));
    for (size_t k = 1; k < len; ++k) {
      const auto cont = static_cast<unsigned char>(s[i + k]);
      if ((cont & 0xC0) != 0x80) return false;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!WhiteSpace(c)) return false;
    i += len;
  }
  return true;
}

}  // namespace

InvoiceHandler::InvoiceHandler(std::shared_ptr<const InvoiceService> service, ProofSaver save)
    : svc_(std::move(service)), save_proof_(std::move(save)) {
  // Tests the member, because `save` has already been moved from. Throwing here makes a missing
  // saver fail at set-up and not on the first upload.
  if (!save_proof_) throw std::invalid_argument("invoices: the proof saver is required");
}

// Belongs to set-up: replacing the resolver while requests read it would be a data race. Returns
// the handler so calls can be chained.
InvoiceHandler& InvoiceHandler::WithCustomerResolver(CustomerResolver resolve) {
  resolve_customer_ = std::move(resolve);
  return *this;
}

int64_t InvoiceHandler::MyCustomerID(const Request& req) const {
  // The namespace qualifier is needed; the bare name would find this member function and not the
  // shared one.
  return finance::MyCustomerID(resolve_customer_, req);
}

void InvoiceHandler::CreateInvoice(Request& req, Response& res) const {
  CreateInvoiceInput in;
  // Decode has already written the answer when it returns false, so the handler must only stop.
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id, svc_->CreateInvoice(in.sales_order_id));
  });
}

void InvoiceHandler::PayInvoice(Request& req, Response& res) const {
  PaymentInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  // The route's own rule; the collection sheets always pass a reference.
  if (!in.reference_number || Blank(*in.reference_number)) {
    // A missing, empty or all-blank reference ends here with 422, before the service is called,
    // whereas the finance values for refused input answer 400.
    httpresponse::Error(res, 422, req.request_id, httpresponse::kValidationError,
                        "reference_number is required");
    return;
  }
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->PayInvoice(PathID(req), in));
  });
}

void InvoiceHandler::RecordPartialPayment(Request& req, Response& res) const {
  PartialPaymentInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  // The payment is recorded under the user's id, so a user is required here. The body is decoded
  // first, so a malformed one is reported even when nobody is signed in.
  const auth::User* user = auth::UserFrom(req);
  if (!user) {
    auth::WriteUnauthenticated(req, res);
    return;
  }
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id,
                     svc_->RecordPartialPayment(PathID(req), user->id, in));
  });
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  std::vector<httpserver::Middleware> group{d.auth};
  if (d.activity_log) group.push_back(d.activity_log);
  // Copied into every route's lambda, so the handler outlives this call. The helpers below borrow
  // `d` by reference instead, which holds because they are only called while Routes runs.
  auto h = d.handler;
  auto perm = [](const char* code) {
    return std::vector<httpserver::Middleware>{auth::RequirePermission(code)};
  };
  // Uses the caller's own sales check when there is one and a plain permission check on the same
  // code otherwise.
  auto sales_access = [&d](std::string code) {
    return d.sales_access ? d.sales_access(std::move(code))
                          : auth::RequirePermission(std::move(code));
  };
  // The guard claims the key before the check, so a refusal replays too.
  auto guarded = [&d](httpserver::Middleware check) {
    std::vector<httpserver::Middleware> chain;
    if (d.idempotency) chain.push_back(d.idempotency);
    chain.push_back(std::move(check));
    return chain;
  };
  const std::vector<httpserver::Middleware> buyer{auth::RequireApp("ecommerce")};

  auto& invoices = api.Sub("/invoices", group);
  // The receivables routes join this same group, ahead of the "/{id}" patterns registered below.
  if (d.receivables) d.receivables(invoices);
  invoices.Get("/", [h](Request& q, Response& r) { h->ListInvoices(q, r); },
               perm("fakturisasi.invoices.view"));
  invoices.Post("/", [h](Request& q, Response& r) { h->CreateInvoice(q, r); },
                perm("fakturisasi.invoices.create"));
  // Buyers are admitted by app, not by permission. The path needs its own handler: taken as an id,
  // "me" would read as 0.
  invoices.Get("/me", [h](Request& q, Response& r) { h->MyInvoices(q, r); }, buyer);
  invoices.Get(
      "/me/{id}/print", [h](Request& q, Response& r) { h->MyPrintInvoice(q, r); }, buyer);
  invoices.Get("/{id}", [h](Request& q, Response& r) { h->GetInvoice(q, r); },
               perm("fakturisasi.invoices.view"));
  // Printing shares the handler and the permission of the plain read, so a change to GetInvoice
  // shows in both.
  invoices.Get("/{id}/print", [h](Request& q, Response& r) { h->GetInvoice(q, r); },
               perm("fakturisasi.invoices.view"));
  invoices.Delete("/{id}", [h](Request& q, Response& r) { h->DeleteInvoice(q, r); },
                  perm("fakturisasi.invoices.delete"));
  invoices.Post(
      "/{id}/pay", [h](Request& q, Response& r) { h->PayInvoice(q, r); },
      guarded(auth::RequirePermission("fakturisasi.invoices.pay")));

  auto& payments = api.Sub("/payments", group);
  payments.Get("/", [h](Request& q, Response& r) { h->ListPayments(q, r); },
               {sales_access("fakturisasi.payments.view")});
  payments.Post(
      "/{id}/verify", [h](Request& q, Response& r) { h->VerifyPayment(q, r); },
      guarded(sales_access("fakturisasi.payments.verify")));
  payments.Get("/me", [h](Request& q, Response& r) { h->MyPayments(q, r); }, buyer);
  // Open to both apps and without the idempotency guard that the other payment writes carry.
  payments.Post(
      "/{id}/proof", [h](Request& q, Response& r) { h->UploadPaymentProof(q, r); },
      {auth::RequireAnyApp({"ecommerce", "erp"})});
  // Takes the same permission as paying an invoice, so one grant covers full and partial payments.
  payments.Post(
      "/{id}/partial", [h](Request& q, Response& r) { h->RecordPartialPayment(q, r); },
      guarded(auth::RequirePermission("fakturisasi.invoices.pay")));
}

}  // namespace finance
