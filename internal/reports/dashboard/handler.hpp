#pragma once
// HTTP side of the dashboard: the figures, the charts and the widget lists of
// the /dashboard group.
#include <memory>

#include "internal/reports/dashboard/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace reports {

class DashboardHandler {
 public:
  explicit DashboardHandler(std::shared_ptr<const DashboardService> svc);

  void KPIs(httpserver::Request& req, httpserver::Response& res) const;
  void Charts(httpserver::Request& req, httpserver::Response& res) const;
  // The widget lists (widgets.cpp).
  void GetWidgetPolicy(httpserver::Request& req, httpserver::Response& res) const;
  void SetRoleWidgetPolicy(httpserver::Request& req, httpserver::Response& res) const;
  void GetUserWidgetPreferences(httpserver::Request& req, httpserver::Response& res) const;
  void SetUserWidgetPreferences(httpserver::Request& req, httpserver::Response& res) const;
  void ResetUserWidgetPreferences(httpserver::Request& req, httpserver::Response& res) const;

  const std::shared_ptr<const DashboardService>& service() const { return svc_; }

 private:
  std::shared_ptr<const DashboardService> svc_;
};

// GET /kpis and /charts of the /dashboard group, behind the check given
// (back office or storefront administrators).
void DashboardRoutes(httpserver::Group& g, const std::shared_ptr<const DashboardHandler>& h,
                     const httpserver::Middleware& sales_access);

// The /widgets sub-group of the /dashboard group: reads and the caller's own
// choice behind view (dashboard.view), a role's list behind roles_update
// (system.roles.update).
void WidgetRoutes(httpserver::Group& g, const std::shared_ptr<const DashboardHandler>& h,
                  const httpserver::Middleware& view, const httpserver::Middleware& roles_update);

}  // namespace reports
