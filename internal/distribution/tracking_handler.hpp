#pragma once
// HTTP handlers of tracking, the latest position and the distribution map,
// and their routes under /shipments/{id}/tracking, /tracking and
// /distribution/map. Answers go through the shared mapping, except the
// map, whose every failure is the server's own (500).
#include <memory>

#include "internal/distribution/tracking_service.hpp"
#include "pkg/httpserver/router.hpp"

namespace distribution {

class TrackingHandler {
 public:
  explicit TrackingHandler(std::shared_ptr<const Tracking> svc);

  void RecordTrackingEvent(httpserver::Request& req, httpserver::Response& res) const;
  void GetShipmentTracking(httpserver::Request& req, httpserver::Response& res) const;
  void LatestShipmentLocation(httpserver::Request& req, httpserver::Response& res) const;
  void LookupShipment(httpserver::Request& req, httpserver::Response& res) const;
  void MapFeed(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const Tracking> svc_;
};

struct TrackingRouteDeps {
  std::shared_ptr<const TrackingHandler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty; never on the map
  httpserver::Middleware idempotency;   // before the permission check; skipped when empty
};

// GET /shipments/{id}/tracking (distribution.shipments.view), POST
// /shipments/{id}/tracking/events (distribution.tracking.record), GET
// /shipments/{id}/tracking/latest and GET /tracking/lookup
// (distribution.tracking.lookup), GET /distribution/map
// (distribution.delivery-orders.view).
void TrackingRoutes(httpserver::Group& api, const TrackingRouteDeps& deps);

}  // namespace distribution
