/*
 * Serves the dashboard's figures and charts over HTTP and binds the handler's methods to routes. A
 * request passes the route's middleware, then a method takes the store scope from it, asks the
 * shared service and answers 200, or 500 if something throws.
 */
#include "internal/reports/dashboard/handler.hpp"

#include "internal/reports/http.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"

namespace reports {
namespace {

using httpserver::Request;
using httpserver::Response;

// Every failure of a dashboard read is the server's own: 500, logged.
constexpr auto kRespond = httpresponse::RespondInternal;

}  // namespace

DashboardHandler::DashboardHandler(std::shared_ptr<const DashboardService> svc)
    : svc_(std::move(svc)) {}

void DashboardHandler::KPIs(Request& req, Response& res) const {
  // The service call is an argument of OK, so a main read that throws does so before OK is
  // entered.
  httpresponse::Guarded(req, res, kRespond, [&] {
    // The scope also picks the cached record: stores 3 and 7 read "dashboard:kpis:scope:[3 7]", no
    // scope plain "dashboard:kpis".
    httpresponse::OK(res, 200, req.request_id, svc_->KPIs(StoreIDsFromContext(req), req.Log()));
  });
}

void DashboardHandler::Charts(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kRespond, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->Charts(StoreIDsFromContext(req), req.Log()));
  });
}

void DashboardRoutes(httpserver::Group& g, const std::shared_ptr<const DashboardHandler>& h,
                     const httpserver::Middleware& sales_access) {
  // Each lambda copies the shared pointer, keeping the handler alive as long as its route.
  g.Get("/kpis", [h](Request& q, Response& r) { h->KPIs(q, r); }, {sales_access});
  g.Get("/charts", [h](Request& q, Response& r) { h->Charts(q, r); }, {sales_access});
}

void WidgetRoutes(httpserver::Group& g, const std::shared_ptr<const DashboardHandler>& h,
                  const httpserver::Middleware& view, const httpserver::Middleware& roles_update) {
  // Paths below are relative: "/policy" becomes /dashboard/widgets/policy.
  auto& w = g.Sub("/widgets");
  w.Get("/policy", [h](Request& q, Response& r) { h->GetWidgetPolicy(q, r); }, {view});
  w.Put("/policy/{role}", [h](Request& q, Response& r) { h->SetRoleWidgetPolicy(q, r); },
        {roles_update});
  w.Get("/preferences", [h](Request& q, Response& r) { h->GetUserWidgetPreferences(q, r); },
        {view});
  w.Put("/preferences", [h](Request& q, Response& r) { h->SetUserWidgetPreferences(q, r); },
        {view});
  w.Post("/preferences/reset", [h](Request& q, Response& r) { h->ResetUserWidgetPreferences(q, r); },
         {view});
}

}  // namespace reports
