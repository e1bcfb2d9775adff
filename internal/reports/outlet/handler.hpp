#pragma once
// HTTP side of the outlet dashboard: GET /outlet of the /dashboard group.
#include <memory>

#include "internal/reports/outlet/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace reports {

class OutletHandler {
 public:
  explicit OutletHandler(std::shared_ptr<const OutletService> svc);

  void OutletDashboard(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const OutletService> svc_;
};

// GET /outlet inside the /dashboard group, behind the check given
// (dashboard.pos.view).
void OutletRoutes(httpserver::Group& g, const std::shared_ptr<const OutletHandler>& h,
               const httpserver::Middleware& view);

}  // namespace reports
