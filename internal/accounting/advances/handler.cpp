// HTTP side of customer deposits and supplier advances.
#include "internal/accounting/advances/handler.hpp"

#include "internal/auth/middleware.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"

namespace accounting {
namespace {

using httpserver::Request;
using httpserver::Response;

}  // namespace

// Turns HTTP requests into calls on the shared AdvanceService and its results into JSON answers.
// Bodies are decoded first; the service call then runs inside Guarded, so the handlers hold no
// error handling of their own. AdvanceRoutes binds the methods to their paths and permissions.
AdvanceHandler::AdvanceHandler(std::shared_ptr<const AdvanceService> svc)
    : svc_(std::move(svc)) {}

void AdvanceHandler::ListAdvances(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    AdvanceFilter f;
    // Page and size go to the service as they were read, out of range or not.
    f.page = WholeNumber(req.Query("page"));
    f.per_page = WholeNumber(req.Query("per_page"));
    f.type = req.Query("type");
    f.status = req.Query("status");
    f.search = req.Query("search");
    auto [rows, total] = svc_->ListAdvances(f);
    // The block shows the page and size as the service normalised them.
    const int64_t page = f.page < 1 ? 1 : f.page;
    // Must stay in step with the service's own limits, or the block would describe a different
    // page from the rows. A size of 101 becomes 20, not 100.
    const int64_t per_page = (f.per_page < 1 || f.per_page > 100) ? 20 : f.per_page;
    httpresponse::OKPaginated(res, 200, req.request_id, rows, page, per_page, total);
  });
}

void AdvanceHandler::GetAdvance(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    // Without a type in the query the advance is found by id alone; with one, the type has to
    // match as well.
    httpresponse::OK(res, 200, req.request_id, svc_->GetAdvance(PathID(req), req.Query("type")));
  });
}

void AdvanceHandler::ReceiveAdvance(Request& req, Response& res) const {
  AdvanceReceiveInput in;
  // When decoding fails, the response has been dealt with there, so the handler returns without
  // calling the service.
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 201, req.request_id, svc_->ReceiveAdvance(CallerID(req), in));
  });
}

void AdvanceHandler::AllocateAdvance(Request& req, Response& res) const {
  AdvanceAllocateInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    // The id and type come from the URL and the user from the request; only the amount and the two
    // optional document ids are taken from the body.
    httpresponse::OK(res, 200, req.request_id,
                     svc_->AllocateAdvance(PathID(req), req.Query("type"), CallerID(req),
                                           in.amount, in.invoice_id, in.purchase_order_id));
  });
}

void AdvanceHandler::RefundAdvance(Request& req, Response& res) const {
  AdvanceRefundInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, kUnanswered, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->RefundAdvance(PathID(req), req.Query("type"), CallerID(req),
                                         in.amount, in.cash_account_code));
  });
}

// Reads need only the view permission, while each route that posts a journal goes through the
// guard chain with a permission of its own. The lambdas copy the shared pointer, which keeps the
// handler alive as long as the routes.
void AdvanceRoutes(httpserver::Group& g, const std::shared_ptr<const AdvanceHandler>& h,
                   const GuardChain& guarded) {
  using auth::RequirePermission;
  auto& a = g.Sub("/advances");
  a.Get("/", [h](Request& q, Response& r) { h->ListAdvances(q, r); },
        {RequirePermission("accounting.advances.view")});
  a.Post("/", [h](Request& q, Response& r) { h->ReceiveAdvance(q, r); },
         guarded("accounting.advances.create"));
  a.Get("/{id}", [h](Request& q, Response& r) { h->GetAdvance(q, r); },
        {RequirePermission("accounting.advances.view")});
  a.Post("/{id}/allocate", [h](Request& q, Response& r) { h->AllocateAdvance(q, r); },
         guarded("accounting.advances.allocate"));
  a.Post("/{id}/refund", [h](Request& q, Response& r) { h->RefundAdvance(q, r); },
         guarded("accounting.advances.refund"));
}

}  // namespace accounting
