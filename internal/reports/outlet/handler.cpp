/*
 * Answers the outlet dashboard request: the route runs the given check first, then the handler
 * passes the request's store scope to the service and wraps the result in a 200.
 */
#include "internal/reports/outlet/handler.hpp"

#include "internal/reports/http.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"

namespace reports {
namespace {

using httpserver::Request;
using httpserver::Response;

}  // namespace

OutletHandler::OutletHandler(std::shared_ptr<const OutletService> svc) : svc_(std::move(svc)) {}

void OutletHandler::OutletDashboard(Request& req, Response& res) const {
  // Every failure of a dashboard read is the server's own: 500, logged.
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    // Reading the scope happens inside the guarded call too, so its exceptions also become a 500.
    httpresponse::OK(res, 200, req.request_id, svc_->Outlet(StoreIDsFromContext(req)));
  });
}

void OutletRoutes(httpserver::Group& g, const std::shared_ptr<const OutletHandler>& h,
               const httpserver::Middleware& view) {
  g.Get("/outlet", [h](Request& q, Response& r) { h->OutletDashboard(q, r); }, {view});
}

}  // namespace reports
