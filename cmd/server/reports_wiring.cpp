#include "cmd/server/reports_wiring.hpp"

#include <stdexcept>

#include "cmd/server/routes.hpp"
#include "internal/accounting/handler.hpp"

namespace app {

void MountReports(httpserver::Group& api, const APIDeps& d) {
  if (!d.accounting) throw std::invalid_argument("route table: missing accounting handler");
  auto& g = api.Sub("/reports", {d.auth, d.activity_log});
  accounting::ReportRoutes(g, d.accounting);
}

}  // namespace app
