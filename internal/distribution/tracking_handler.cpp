/*
 * Turns HTTP requests about shipment tracking and the map into calls on a shared Tracking service,
 * and writes what it returns through httpresponse::OK. TrackingRoutes binds paths to the handler
 * methods behind their middleware. A request passes that chain, then its method takes the id or
 * the search text from the request, adds the viewer where the service needs one, and calls the
 * service. The service reports failures by throwing, so its calls sit inside the lambda handed to
 * Guarded.
 */
#include "internal/distribution/tracking_handler.hpp"

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/distribution/handler.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace distribution {
namespace {

using httpserver::Request;
using httpserver::Response;

// Text that is not a decimal integer reads as 0, which names no shipment.
int64_t ShipmentID(const Request& req) { return paging::ParseInt(req.PathParam("id")); }

// Without a signed-in user the result is user id 0 and not a buyer. RecordTrackingEvent in the
// service stores created_by for ids above 0, so an event recorded with id 0 has no creator.
Viewer ViewerOf(const Request& req) {
  const auth::User* u = auth::UserFrom(req);
  if (u == nullptr) return {};
  return {u->id, u->role == auth::kRoleBuyer};
}

}  // namespace

TrackingHandler::TrackingHandler(std::shared_ptr<const Tracking> svc) : svc_(std::move(svc)) {}

void TrackingHandler::RecordTrackingEvent(Request& req, Response& res) const {
  TrackingEventInput in;
  // A body that does not decode ends the request here, before the service is called.
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id,
                     svc_->RecordTrackingEvent(ShipmentID(req), ViewerOf(req).user_id, in));
  });
}

void TrackingHandler::GetShipmentTracking(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, svc_->GetShipmentTracking(ShipmentID(req)));
  });
}

void TrackingHandler::LatestShipmentLocation(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     svc_->LatestShipmentLocation(ShipmentID(req), ViewerOf(req)));
  });
}

void TrackingHandler::LookupShipment(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    // The search text goes on as it came; the service trims it and refuses an empty one.
    httpresponse::OK(res, 200, req.request_id, svc_->LookupShipment(req.Query("q"), ViewerOf(req)));
  });
}

void TrackingHandler::MapFeed(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal,
                        [&] { httpresponse::OK(res, 200, req.request_id, svc_->Map()); });
}

void TrackingRoutes(httpserver::Group& api, const TrackingRouteDeps& d) {
  std::vector<httpserver::Middleware> logged{d.auth};
  if (d.activity_log) logged.push_back(d.activity_log);
  // The route lambdas copy this shared_ptr, so the handler lives as long as the routes, whatever
  // becomes of d.
  auto h = d.handler;
  // Builds a new chain per call. It holds d by reference, which is fine while it is used within
  // this function, but it must not be stored in a route.
  auto guarded = [&d](const char* permission) {
    std::vector<httpserver::Middleware> chain;
    if (d.idempotency) chain.push_back(d.idempotency);
    chain.push_back(auth::RequirePermission(permission));
    return chain;
  };

  auto& shipments = api.Sub("/shipments", logged);
  shipments.Get("/{id}/tracking", [h](Request& q, Response& r) { h->GetShipmentTracking(q, r); },
                {auth::RequirePermission("distribution.shipments.view")});
  shipments.Post("/{id}/tracking/events",
                 [h](Request& q, Response& r) { h->RecordTrackingEvent(q, r); },
                 guarded("distribution.tracking.record"));
  shipments.Get("/{id}/tracking/latest",
                [h](Request& q, Response& r) { h->LatestShipmentLocation(q, r); },
                {auth::RequirePermission("distribution.tracking.lookup")});

  auto& tracking = api.Sub("/tracking", logged);
  tracking.Get("/lookup", [h](Request& q, Response& r) { h->LookupShipment(q, r); },
               {auth::RequirePermission("distribution.tracking.lookup")});

  auto& map = api.Sub("/distribution", {d.auth});
  map.Get("/map", [h](Request& q, Response& r) { h->MapFeed(q, r); },
          {auth::RequirePermission("distribution.delivery-orders.view")});
}

}  // namespace distribution
