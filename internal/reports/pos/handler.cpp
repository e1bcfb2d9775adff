/*
 * Connects the dashboard route to the service: POSDashboard writes the object from POS() with
 * status 200 and the request id, and an exception goes to RespondInternal by way of Guarded.
 */
#include "internal/reports/pos/handler.hpp"

#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"

namespace reports {
namespace {

using httpserver::Request;
using httpserver::Response;

}  // namespace

POSHandler::POSHandler(std::shared_ptr<const POSService> svc) : svc_(std::move(svc)) {}

void POSHandler::POSDashboard(Request& req, Response& res) const {
  // Every failure of a dashboard read is the server's own: 500, logged.
  httpresponse::Guarded(req, res, httpresponse::RespondInternal,
                        [&] { httpresponse::OK(res, 200, req.request_id, svc_->POS()); });
}

void POSRoutes(httpserver::Group& g, const std::shared_ptr<const POSHandler>& h,
               const httpserver::Middleware& view) {
  // The lambda copies the shared pointer, which keeps the handler alive as long as the route.
  g.Get("/pos", [h](Request& q, Response& r) { h->POSDashboard(q, r); }, {view});
}

}  // namespace reports
