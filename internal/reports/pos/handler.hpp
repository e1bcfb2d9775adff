#pragma once
// HTTP side of the point-of-sale dashboard: GET /pos of the /dashboard group.
#include <memory>

#include "internal/reports/pos/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace reports {

class POSHandler {
 public:
  explicit POSHandler(std::shared_ptr<const POSService> svc);

  void POSDashboard(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const POSService> svc_;
};

// GET /pos inside the /dashboard group, behind the check given
// (dashboard.pos.view).
void POSRoutes(httpserver::Group& g, const std::shared_ptr<const POSHandler>& h,
               const httpserver::Middleware& view);

}  // namespace reports
