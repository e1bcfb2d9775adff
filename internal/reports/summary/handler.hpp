#pragma once
// HTTP side of the summary reports: the sales, stock, invoicing, summary and
// analytics reports under /reports.
#include <memory>

#include "internal/reports/summary/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace reports {

class SummaryHandler {
 public:
  explicit SummaryHandler(std::shared_ptr<const SummaryService> svc);

  void SalesReport(httpserver::Request& req, httpserver::Response& res) const;
  void StockReport(httpserver::Request& req, httpserver::Response& res) const;
  void FakturisasiReport(httpserver::Request& req, httpserver::Response& res) const;
  void SummaryReport(httpserver::Request& req, httpserver::Response& res) const;
  void GetAnalytics(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const SummaryService> svc_;
};

// The sales, stock, invoicing and summary reports, each behind its
// permission, and the analytics behind the check given.
// `lane`, when given, runs after each route's check (the heavy reads' lane).
void SummaryRoutes(httpserver::Group& g, const std::shared_ptr<const SummaryHandler>& h,
                   httpserver::Middleware analytics_access, httpserver::Middleware lane = nullptr);

}  // namespace reports
