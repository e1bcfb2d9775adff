/*
 * Turns HTTP requests on purchase orders into service calls and the results into answers. A
 * handler decodes the body first where there is one, then calls the service inside a guard, so
 * that reading the path id and the service's own errors fall where the guard can answer them.
 * OrderRoutes puts authentication, optional activity logging and a permission check in front of
 * the handlers. BuildOrders stacks repository, service and handler, and hands the service out
 * beside the handler for other callers.
 */
#include "internal/purchasing/orders/handler.hpp"

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace purchasing {
namespace {

using httpserver::Request;
using httpserver::Response;

}  // namespace

OrderHandler::OrderHandler(std::shared_ptr<const OrderService> svc) : svc_(std::move(svc)) {}

void OrderHandler::ListOrders(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    POFilter f;
    f.page = paging::ParseInt(req.Query("page"));
    f.per_page = paging::ParseInt(req.Query("per_page"));
    f.search = req.Query("search");
    f.status = req.Query("status");
    f.supplier_id = paging::ParseInt(req.Query("supplier_id"));
    f.sort_by = req.Query("sort_by");
    f.sort_dir = req.Query("sort_dir");
    OrderPage p = svc_->ListOrders(std::move(f));
    // Page and size come from the service's result, not from the filter: the filter was moved
    // away, and the values sent may have been replaced, as per_page=0 is answered as 20.
    httpresponse::OKPaginated(res, 200, req.request_id, p.items, p.page, p.per_page, p.total);
  });
}

void OrderHandler::GetOrder(Request& req, Response& res) const {
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->GetOrder(PathID(req)));
  });
}

void OrderHandler::PrintOrder(Request& req, Response& res) const { GetOrder(req, res); }

void OrderHandler::CreateOrder(Request& req, Response& res) const {
  POInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  // Without a signed-in user created_by stays null and the order still goes to the service.
  if (const auth::User* u = auth::UserFrom(req)) in.created_by = u->id;
  Guarded(req, res, [&] { httpresponse::OK(res, 201, req.request_id, svc_->Create(in)); });
}

void OrderHandler::UpdateOrder(Request& req, Response& res) const {
  POInput in;
  // The body is decoded before the path id is read, so a missing body is answered even when the id
  // is no number.
  if (!httpresponse::Decode(req, res, in)) return;
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->Update(PathID(req), in));
  });
}

void OrderHandler::DeleteOrder(Request& req, Response& res) const {
  Guarded(req, res, [&] {
    svc_->Delete(PathID(req));
    // Reached only when Delete returned; an error thrown there leaves the status to the guard.
    res.WriteHeader(204);
  });
}

void OrderHandler::ApproveOrder(Request& req, Response& res) const {
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->Approve(PathID(req), SignedInID(req)));
  });
}

void OrderHandler::CancelOrder(Request& req, Response& res) const {
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->Cancel(PathID(req)));
  });
}

void OrderRoutes(httpserver::Group& api, const OrderRouteDeps& d) {
  std::vector<httpserver::Middleware> mws{d.auth};
  if (d.activity_log) mws.push_back(d.activity_log);
  auto& g = api.Sub("/purchase-orders", std::move(mws));
  // Copied so that each route's lambda holds its own reference to the handler and does not depend
  // on d, which may be gone when a request arrives.
  auto h = d.handler;
  auto need = [](const char* code) { return auth::RequirePermission(code); };
  g.Get("/", [h](Request& q, Response& r) { h->ListOrders(q, r); },
        {need("purchasing.purchase-orders.view")});
  g.Post("/", [h](Request& q, Response& r) { h->CreateOrder(q, r); },
         {need("purchasing.purchase-orders.create")});
  g.Get("/{id}", [h](Request& q, Response& r) { h->GetOrder(q, r); },
        {need("purchasing.purchase-orders.view")});
  g.Get("/{id}/print", [h](Request& q, Response& r) { h->PrintOrder(q, r); },
        {need("purchasing.purchase-orders.view")});
  g.Put("/{id}", [h](Request& q, Response& r) { h->UpdateOrder(q, r); },
        {need("purchasing.purchase-orders.update")});
  g.Delete("/{id}", [h](Request& q, Response& r) { h->DeleteOrder(q, r); },
           {need("purchasing.purchase-orders.delete")});
  g.Post("/{id}/approve", [h](Request& q, Response& r) { h->ApproveOrder(q, r); },
         {need("purchasing.purchase-orders.approve")});
  g.Post("/{id}/cancel", [h](Request& q, Response& r) { h->CancelOrder(q, r); },
         {need("purchasing.purchase-orders.cancel")});
  // Built step by step because the guard is optional; without it the chain is just the permission
  // check.
  std::vector<httpserver::Middleware> pay;
  if (d.idempotency) pay.push_back(d.idempotency);
  pay.push_back(need("purchasing.purchase-orders.pay"));
  g.Post("/{id}/pay", d.pay, std::move(pay));
}

BuiltOrders BuildOrders(std::shared_ptr<database::Pool> pool, Seq seq,
                        timeutil::BusinessClock loc) {
  BuiltOrders b;
  b.service = std::make_shared<OrderService>(std::make_shared<OrderRepository>(std::move(pool)),
                                             std::move(seq), std::move(loc));
  // The handler shares the service instance given to the caller, but through a pointer to const.
  b.handler = std::make_shared<OrderHandler>(b.service);
  return b;
}

}  // namespace purchasing
