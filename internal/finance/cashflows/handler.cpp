// The /cashflows routes over the service.
#include "internal/finance/cashflows/handler.hpp"

#include <utility>

#include "internal/auth/middleware.hpp"
#include "internal/auth/scope.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace finance {
namespace {

using httpserver::Request;
using httpserver::Response;

// A request without a store scope gives nullptr instead of an error here, so the refusal stays
// with the service, whose operations throw ErrNoStoreScope for it.
const auth::StoreScope* ScopeOf(const Request& req) {
  return auth::HasStoreScope(req) ? &auth::StoreScopeFrom(req) : nullptr;
}

// The totals sent beside the rows. They cover the whole filtered set, not just the page being
// returned.
struct CashflowListMeta {
  CashflowSummary summary;
};
BOOST_DESCRIBE_STRUCT(CashflowListMeta, (), (summary))

}  // namespace

CashflowHandler::CashflowHandler(std::shared_ptr<const CashflowService> service)
    : svc_(std::move(service)) {}

void CashflowHandler::ListCashflows(Request& req, Response& res) const {
  CashflowFilter f;
  f.page = paging::ParseInt(req.Query("page"));
  f.per_page = paging::ParseInt(req.Query("per_page"));
  f.type = req.Query("type");
  f.category = req.Query("category");
  f.date_from = req.Query("date_from");
  f.date_to = req.Query("date_to");
  // Date errors answer 400; anything else no value answers, 500.
  httpresponse::Guarded(req, res, kListRead, [&] {
    // The filter is passed by value, so the service normalises its own copy and f keeps the raw
    // numbers of the query.
    const CashflowPage page = svc_->ListCashflows(ScopeOf(req), f);
    // Normalised again with the limits the service uses, because the answer must report the page
    // the rows came from. Changing the limits in one place only would break that: a per_page of
    // 500 is clamped to 100 in both.
    const paging::Page p = paging::Normalize(f.page, f.per_page,
                                             {20, 100, paging::Oversize::kClamp});
    httpresponse::OKPaginatedWithMeta(res, 200, req.request_id, page.rows, p.page, p.per_page,
                                      page.total, CashflowListMeta{page.summary});
  });
}

void CashflowHandler::GetCashflow(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->GetCashflow(ScopeOf(req), PathID(req)));
  });
}

void CashflowHandler::CreateCashflow(Request& req, Response& res) const {
  CashflowInput in;
  // On false the handler returns without touching res, leaving the answer to Decode; the service
  // is not called.
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id, svc_->CreateCashflow(ScopeOf(req), in));
  });
}

void CashflowHandler::UpdateCashflow(Request& req, Response& res) const {
  CashflowInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  const int64_t id = PathID(req);
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->UpdateCashflow(ScopeOf(req), id, in));
  });
}

void CashflowHandler::DeleteCashflow(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    svc_->DeleteCashflow(ScopeOf(req), PathID(req));
    // Reached only when the service returns. An exception skips both lines and leaves the answer
    // to Guarded.
    res.status = 204;
    res.body.clear();
  });
}

void CashflowHandler::ReverseCashflow(Request& req, Response& res) const {
  CashflowReverseInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  const int64_t id = PathID(req);
  httpresponse::Guarded(req, res, [&] {
    // 201 because a reversal inserts a new entry. The body is that new entry, not the one named in
    // the path.
    httpresponse::OK(res, 201, req.request_id,
                     svc_->ReverseCashflow(ScopeOf(req), id, in.reason));
  });
}

void CashflowRoutes(httpserver::Group& api, const CashflowRouteDeps& d) {
  std::vector<httpserver::Middleware> group{d.auth};
  if (d.activity_log) group.push_back(d.activity_log);
  // Each route lambda copies this shared_ptr, so the handler lives as long as the routes do, even
  // after the caller's deps are gone.
  auto h = d.handler;
  auto perm = [](const char* code) {
    return std::vector<httpserver::Middleware>{auth::RequirePermission(code)};
  };
  // Group middleware runs in vector order, so auth has to come first: the log and the handlers
  // rely on what it loads.
  auto& g = api.Sub("/cashflows", group);
  g.Get("/", [h](Request& q, Response& r) { h->ListCashflows(q, r); },
        perm("finance.cashflows.view"));
  g.Post("/", [h](Request& q, Response& r) { h->CreateCashflow(q, r); },
         perm("finance.cashflows.create"));
  g.Get("/{id}", [h](Request& q, Response& r) { h->GetCashflow(q, r); },
        perm("finance.cashflows.view"));
  g.Put("/{id}", [h](Request& q, Response& r) { h->UpdateCashflow(q, r); },
        perm("finance.cashflows.update"));
  g.Delete("/{id}", [h](Request& q, Response& r) { h->DeleteCashflow(q, r); },
           perm("finance.cashflows.delete"));
  // Reversing asks for the update permission, although it creates an entry.
  g.Post("/{id}/reverse", [h](Request& q, Response& r) { h->ReverseCashflow(q, r); },
         perm("finance.cashflows.update"));
}

}  // namespace finance
