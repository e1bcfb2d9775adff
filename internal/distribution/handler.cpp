/*
 * Serves the delivery order requests and mounts the routes of the whole distribution area. A
 * handler reads the query, path or body, calls the shared const Service and writes its result as
 * JSON inside a guard that turns exceptions into answers. The customer's own list first needs the
 * resolver given through WithCustomerResolver, which maps the signed-in user to a customer. Routes
 * builds the delivery order group and then passes it on, so that shipment and dispatch routes can
 * join it.
 */
#include "internal/distribution/handler.hpp"

#include <array>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/distribution/request.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace distribution {
namespace {

using httpserver::Request;
using httpserver::Response;

int64_t QueryInt(const Request& req, std::string_view name) {
  return paging::ParseInt(req.Query(name));
}

// The typed empty vector keeps the answer in the same shape as a filled list, with a total of 0.
void EmptyPage(const Request& req, Response& res, int64_t page, int64_t per_page) {
  httpresponse::OKPaginated(res, 200, req.request_id, std::vector<DeliveryOrder>{}, page,
                            per_page, 0);
}

}  // namespace

Handler::Handler(std::shared_ptr<const Service> svc) : svc_(std::move(svc)) {}

// Set this before serving starts: requests read the resolver without a lock. It returns the
// handler itself, so calls can be chained.
Handler& Handler::WithCustomerResolver(CustomerResolver resolve) {
  resolve_customer_ = std::move(resolve);
  return *this;
}

void Handler::ListDeliveryOrders(Request& req, Response& res) const {
  // Every failure of a list is the server's own: 500, whatever its kind.
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    DOFilter f;
    f.page = QueryInt(req, "page");
    f.per_page = QueryInt(req, "per_page");
    f.search = req.Query("search");
    f.status = req.Query("status");
    f.sales_order_id = QueryInt(req, "sales_order_id");
    f.sort_by = req.Query("sort_by");
    f.sort_dir = req.Query("sort_dir");
    Page p = svc_->ListDeliveryOrders(req.Log(), std::move(f));
    httpresponse::OKPaginated(res, 200, req.request_id, p.rows, p.page, p.per_page, p.total);
  });
}

// Reads only page, per_page and status. A search or sales_order_id in the query is ignored here,
// and the customer comes from the signed-in user alone.
void Handler::MyDeliveryOrders(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    const int64_t user_id = UserID(req);
    if (!resolve_customer_ || user_id == 0) throw errors::Error(ErrNotFound);
    const CustomerMatch customer = resolve_customer_(user_id);
    DOFilter f;
    f.page = QueryInt(req, "page");
    f.per_page = QueryInt(req, "per_page");
    f.status = req.Query("status");
    // A user without a customer gets an empty page with 200, not an error. Returning here also
    // keeps the service from being asked with customer id 0. The paging is normalised by hand
    // because the service, which reports the page used on the other path, is not called.
    if (!customer.found || customer.id == 0) {
      const paging::Page p = paging::Normalize(f.page, f.per_page, {20, 100});
      EmptyPage(req, res, p.page, p.per_page);
      return;
    }
    f.customer_id = customer.id;
    Page p = svc_->ListDeliveryOrders(req.Log(), std::move(f));
    httpresponse::OKPaginated(res, 200, req.request_id, p.rows, p.page, p.per_page, p.total);
  });
}

void Handler::GetDeliveryOrder(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->GetDeliveryOrder(req.Log(), PathID(req)));
  });
}

// The body is decoded first, so the service sees only input that could be read. The user id is
// passed beside it and is not taken from the body.
void Handler::CreateDeliveryOrder(Request& req, Response& res) const {
  DOInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id,
                     svc_->CreateDeliveryOrder(req.Log(), UserID(req), in));
  });
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  // Authentication comes first in the list, and the activity log joins only when one is
  // configured. These apply to the group, while each route adds its own permission or app check.
  std::vector<httpserver::Middleware> mws{d.auth};
  if (d.activity_log) mws.push_back(d.activity_log);
  auto& g = api.Sub("/delivery-orders", std::move(mws));
  auto h = d.handler;
  g.Get("/", [h](Request& q, Response& r) { h->ListDeliveryOrders(q, r); },
        {auth::RequirePermission("distribution.delivery-orders.view")});
  g.Post("/", [h](Request& q, Response& r) { h->CreateDeliveryOrder(q, r); },
         {auth::RequirePermission("distribution.delivery-orders.create")});
  // Mounted before /{id}, so "me" is never read as an id.
  g.Get("/me", [h](Request& q, Response& r) { h->MyDeliveryOrders(q, r); },
        {auth::RequireApp("ecommerce")});
  g.Get("/{id}", [h](Request& q, Response& r) { h->GetDeliveryOrder(q, r); },
        {auth::RequirePermission("distribution.delivery-orders.view")});
  // Both calls receive the group built above, so the routes they add to it share its middleware.
  // They also get the api group, for paths outside /delivery-orders such as /fleet.
  ShipmentRoutes(api, g, d);
  MountFleetAndDispatch(api, g, d);
}

}  // namespace distribution
