/*
 * Assembles two handlers from the inside out: repository, service and handler for tracking, and
 * optional routing and geocoding clients for the map. The tracking service is made mutable so that
 * the cache can be attached before the handler takes it over.
 */
#include "cmd/server/tracking_wiring.hpp"

#include "pkg/cache/cache.hpp"
#include "pkg/config/config.hpp"

namespace app {

std::shared_ptr<const distribution::TrackingHandler> BuildTracking(
    std::shared_ptr<database::Pool> pool, std::shared_ptr<redis::Client> redis) {
  auto service = std::make_shared<distribution::Tracking>(
      std::make_shared<distribution::TrackingRepository>(std::move(pool)));
  if (redis) service->WithLocationCache(cache::New(std::move(redis)));
  return std::make_shared<const distribution::TrackingHandler>(std::move(service));
}

std::shared_ptr<const geo::Handler> BuildGeo(const config::Config& cfg) {
  // A client that is not configured stays null, and the handler is built all the same.
  std::shared_ptr<const geo::Router> router;
  if (cfg.RoutingProvider == "osrm" && !cfg.RoutingBaseURL.empty()) {
    router = std::make_shared<const geo::OSRMRouter>(cfg.RoutingBaseURL);
  }
  std::shared_ptr<const geo::Geocoder> geocoder;
  if (cfg.GeocoderEnabled && !cfg.GeocoderBaseURL.empty()) {
    geocoder = std::make_shared<const geo::NominatimGeocoder>(cfg.GeocoderBaseURL);
  }
  return std::make_shared<const geo::Handler>(std::move(router), std::move(geocoder));
}

}  // namespace app
