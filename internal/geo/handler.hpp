#pragma once
// The /geo routes: a road route between points and forward or reverse
// geocoding, straight over the two ports. A service that is not configured,
// or fails, answers 200 with available false and a reason; only a geocoding
// request without any question is refused.
#include <memory>

#include "internal/geo/geo.hpp"
#include "pkg/httpserver/router.hpp"

namespace geo {

class Handler {
 public:
  // Either port may be null (not configured).
  Handler(std::shared_ptr<const Router> router, std::shared_ptr<const Geocoder> geocoder);

  void Route(httpserver::Request& req, httpserver::Response& res) const;
  void Geocode(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const Router> router_;
  std::shared_ptr<const Geocoder> geocoder_;
};

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;  // bearer token, store scope loaded inside
};

// GET /geo/route and GET /geo/geocode, each behind distribution.tracking.lookup;
// no activity log.
void Routes(httpserver::Group& api, const RouteDeps& deps);

}  // namespace geo
