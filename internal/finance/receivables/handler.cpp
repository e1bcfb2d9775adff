// The receivables over HTTP: the back-office list and the buyer's own.
#include "internal/finance/receivables/handler.hpp"

#include <utility>

#include "internal/auth/middleware.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace finance {
namespace {

using httpserver::Request;
using httpserver::Response;

// Sent beside the pagination. Its total_amount carries the sum still owed over every matching
// invoice, not the sum of the invoices' own totals.
struct ReceivablesMeta {
  decimal::Decimal total_amount;
};
BOOST_DESCRIBE_STRUCT(ReceivablesMeta, (), (total_amount))

int64_t ReceivableQueryInt(const Request& req, std::string_view name) {
  // Text that is no number ends up as no filter: customer_id=x lists the same rows as no
  // customer_id.
  return paging::ParseInt(req.Query(name));
}

}  // namespace

ReceivableHandler::ReceivableHandler(std::shared_ptr<const ReceivableService> service)
    : svc_(std::move(service)) {}

// Has to be called before the handler is handed to the routes, which hold it as const.
ReceivableHandler& ReceivableHandler::WithCustomerResolver(CustomerResolver resolve) {
  resolve_customer_ = std::move(resolve);
  return *this;
}

void ReceivableHandler::ListReceivables(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    const ReceivablePage page = svc_->ListReceivables(
        ReceivableQueryInt(req, "page"), ReceivableQueryInt(req, "per_page"),
        ReceivableQueryInt(req, "customer_id"), ReceivableQueryInt(req, "store_id"),
        req.Query("status"));
    httpresponse::OKPaginatedWithMeta(res, 200, req.request_id, page.rows, page.page, page.per_page,
                                      page.total, ReceivablesMeta{page.total_remaining});
  });
}

void ReceivableHandler::MyReceivables(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    // The customer comes from the resolver, never from the query, so a customer_id in the URL
    // cannot widen a buyer's list.
    const int64_t customer = MyCustomerID(resolve_customer_, req);
    const int64_t page = ReceivableQueryInt(req, "page");
    const int64_t per_page = ReceivableQueryInt(req, "per_page");
    // This must return before the service is called: an id of 0 or less means "no customer filter"
    // further down and would list every customer's invoices.
    if (customer <= 0) {
      // The number 0 here, where a buyer with a customer gets the decimal "0".
      const paging::Page p = paging::Normalize(page, per_page, kListPaging);
      // The service, which normally settles the paging, is skipped here, so the page was
      // normalised above: per_page=1000 still answers 100.
      httpresponse::BeginData(res) += "[]";
      httpresponse::Pagination pagination{p.page, p.per_page, 0};
      httpresponse::EndData(res, 200, req.request_id, &pagination, "\"total_amount\":0");
      return;
    }
    // The 0 is the store id and leaves the store filter off.
    const ReceivablePage rows =
        svc_->ListReceivables(page, per_page, customer, 0, req.Query("status"));
    httpresponse::OKPaginatedWithMeta(res, 200, req.request_id, rows.rows, rows.page, rows.per_page,
                                      rows.total, ReceivablesMeta{rows.total_remaining});
  });
}

// Each route captures the shared pointer by value, which keeps the handler alive as long as the
// routes.
void ReceivableRoutes(httpserver::Group& invoices, std::shared_ptr<const ReceivableHandler> h) {
  invoices.Get(
      "/receivables", [h](Request& q, Response& r) { h->ListReceivables(q, r); },
      {auth::RequirePermission("fakturisasi.invoices.view")});
  invoices.Get(
      "/receivables/me", [h](Request& q, Response& r) { h->MyReceivables(q, r); },
      {auth::RequireApp("ecommerce")});
}

}  // namespace finance
