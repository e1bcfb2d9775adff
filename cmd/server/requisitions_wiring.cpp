/*
 * Mounts the purchase requisition routes, built over the pool with a business clock in the
 * configured time zone.
 */
#include "cmd/server/requisitions_wiring.hpp"

#include <stdexcept>

#include "cmd/server/routes.hpp"
#include "internal/requisitions/handler.hpp"

namespace app {

void MountRequisitions(httpserver::Group &api, const APIDeps &d) {
  // Checked first, since the configuration and foundation are dereferenced below.
  if (!d.pool || !d.cfg || !d.foundation) {
    throw std::invalid_argument(
        "route table: requisitions need the pool and configuration");
  }
  requisitions::Routes(
      api,
      {requisitions::Build(d.pool, timeutil::BusinessClock(d.cfg->Timezone())),
       d.auth, d.activity_log, d.foundation->idempotency});
}

} // namespace app
