#pragma once
// Tracking and the map as the composition root builds them: the repository
// over the pool and the latest-position cache over Redis when there is one;
// and the /geo handler with whichever of the routing and geocoding clients
// the configuration names.
#include <memory>

#include "internal/distribution/tracking_handler.hpp"
#include "internal/geo/handler.hpp"

namespace config {
struct Config;
}
namespace database {
class Pool;
}
namespace redis {
class Client;
}

namespace app {

// No Redis client: no cache, every latest-position read asks the database.
std::shared_ptr<const distribution::TrackingHandler> BuildTracking(
    std::shared_ptr<database::Pool> pool, std::shared_ptr<redis::Client> redis);

// Routing only for the provider "osrm" exactly with a base URL; geocoding
// only when enabled with a base URL. The URLs come trimmed of trailing "/".
std::shared_ptr<const geo::Handler> BuildGeo(const config::Config& cfg);

}  // namespace app
