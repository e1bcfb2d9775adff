#pragma once
// The catalogue's route groups under the API group (/api/v1):
//   /categories, /brands  reads public; writes need a token, are logged and
//                         check a masterdata permission each
//   /units                every route needs a token and passes the activity log;
//                         the list needs no permission
//   /products             optional authentication on the whole group (a bearer
//                         token that is sent must be valid); writes need a token,
//                         are logged and check a permission each
//   /barcodes/lookup      public, no authentication
#include <memory>

#include "internal/catalog/handler.hpp"
#include "pkg/httpserver/router.hpp"

namespace database {
class Pool;
}

namespace catalog {

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  // Bearer token required; loads the caller's store scope inside.
  httpserver::Middleware auth;
  // Authenticates when a bearer token is sent, else lets the request go on anonymously.
  httpserver::Middleware optional_auth;
  // Writes one activity-log row per successful write of a signed-in user; may
  // be empty while the administration package does not provide it yet. The
  // other members are required (mounting throws std::invalid_argument).
  httpserver::Middleware activity_log;
};

void MountCategories(httpserver::Group& api, const RouteDeps& deps);
void MountUnits(httpserver::Group& api, const RouteDeps& deps);
void MountBrands(httpserver::Group& api, const RouteDeps& deps);
void MountProducts(httpserver::Group& api, const RouteDeps& deps);
void MountBarcodeLookup(httpserver::Group& api, const RouteDeps& deps);

// All of the above, in the route table's order.
void Routes(httpserver::Group& api, const RouteDeps& deps);

// Repository, service and handler over the pool, with the document-number
// port and the business clock.
std::shared_ptr<const Handler> Build(std::shared_ptr<database::Pool> pool, std::shared_ptr<Seq> seq,
                                     timeutil::BusinessClock clock);

}  // namespace catalog
