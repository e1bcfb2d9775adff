/*
 * Builds the sales tracking service and the sales target repository on the shared pool and one
 * business clock in the configured time zone, then mounts both route groups on the API group it is
 * given.
 */
#include "cmd/server/salesforce_wiring.hpp"

#include <stdexcept>

#include "cmd/server/employee_lookup.hpp"
#include "cmd/server/routes.hpp"
#include "internal/hr/store.hpp"
#include "internal/salestargets/handler.hpp"
#include "internal/salestracking/handler.hpp"
#include "pkg/database/database.hpp"

namespace app {

void MountSalesForce(httpserver::Group& api, const APIDeps& d) {
  // Checked before the first dereference: the clock needs the configuration and the tracking
  // routes need the foundation's limiter, so a null one ends in an exception here.
  if (!d.pool || !d.cfg || !d.foundation) {
    throw std::invalid_argument("route table: the sales force needs the pool and configuration");
  }
  const timeutil::BusinessClock loc(d.cfg->Timezone());
  auto tracking = std::make_shared<salestracking::Service>(
      std::make_shared<salestracking::Repository>(d.pool), loc,
      EmployeeLookup(std::make_shared<hr::Repository>(d.pool), d.pool));
  salestracking::Routes(api, {std::make_shared<const salestracking::Handler>(tracking), d.auth,
                              d.activity_log, d.foundation->tracking_limiter});

  auto targets = std::make_shared<salestargets::Repository>(d.pool, loc);
  salestargets::Routes(
      api, {std::make_shared<const salestargets::Handler>(targets), d.auth, d.activity_log});
}

}  // namespace app
