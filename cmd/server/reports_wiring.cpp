#include "cmd/server/reports_wiring.hpp"

#include <stdexcept>
#include <utility>

#include "cmd/server/routes.hpp"
#include "internal/accounting/handler.hpp"
#include "internal/reports/templates/handler.hpp"

namespace app {

std::shared_ptr<const templates::Handler> BuildReportTemplates(
    std::shared_ptr<database::Pool> pool) {
  return templates::Build(std::move(pool));
}

void MountReports(httpserver::Group& api, const APIDeps& d) {
  const ReportHandlers& h = d.reports;
  if (!h.accounting) throw std::invalid_argument("route table: missing accounting handler");
  if (!h.templates) throw std::invalid_argument("route table: missing report template handler");
  auto& g = api.Sub("/reports", {d.auth, d.activity_log});
  accounting::ReportRoutes(g, h.accounting);
  templates::Routes(g, h.templates);
}

}  // namespace app
