#include "cmd/server/cash_wiring.hpp"

#include <stdexcept>

#include "cmd/server/routes.hpp"
#include "internal/finance/hardening.hpp"

namespace app {

void MountCashFinance(httpserver::Group& api, const APIDeps& d) {
  if (!d.pool || !d.cfg) throw std::invalid_argument("route table: missing pool for finance");
  finance::HardeningRoutes(
      api, {finance::NewHardening(d.pool, timeutil::BusinessClock(d.cfg->Timezone())), d.auth,
            d.activity_log});
}

}  // namespace app
