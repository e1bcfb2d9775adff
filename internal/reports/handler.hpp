#pragma once
// HTTP side of the reports: every report handler is a method of Handler over
// the one report service.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/reports/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace database {
class Pool;
}
namespace cache {
class Cache;
}

namespace reports {

// The shared filter of the detailed lists: page at least 1, per-page 15 by
// default and at most 100, texts without surrounding white space.
struct ListParams {
  int64_t page = 1;
  int64_t per_page = 15;
  std::string search;
  std::string date_from;
  std::string date_to;
};
ListParams ParseFilter(const httpserver::Request& req);

// The request's store ids: nullopt when unrestricted.
std::optional<std::vector<int64_t>> StoreIDsFromContext(const httpserver::Request& req);

// Whether the Accept header names text/csv exactly in one of its pieces.
bool WantsCSV(std::string_view accept);

// The CSV file of an export: byte-order mark, the kind's header, one record
// per row; text cells that a spreadsheet would run as formulas are defused.
std::string WriteCSV(RowType kind, const std::vector<CSVRow>& rows);

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> svc);

  void SalesByCustomer(httpserver::Request& req, httpserver::Response& res) const;
  void SalesByProduct(httpserver::Request& req, httpserver::Response& res) const;
  void PurchasesBySupplier(httpserver::Request& req, httpserver::Response& res) const;
  void PurchasesByProduct(httpserver::Request& req, httpserver::Response& res) const;
  void ReceivablesAging(httpserver::Request& req, httpserver::Response& res) const;
  void PayablesAging(httpserver::Request& req, httpserver::Response& res) const;
  void StockValuation(httpserver::Request& req, httpserver::Response& res) const;
  void StockMovements(httpserver::Request& req, httpserver::Response& res) const;
  void StockCard(httpserver::Request& req, httpserver::Response& res) const;

  void ExportReceivables(httpserver::Request& req, httpserver::Response& res) const;
  void ExportDebts(httpserver::Request& req, httpserver::Response& res) const;
  void ExportCashflow(httpserver::Request& req, httpserver::Response& res) const;

  // The dashboards.
  void KPIs(httpserver::Request& req, httpserver::Response& res) const;
  void Charts(httpserver::Request& req, httpserver::Response& res) const;
  void POSDashboard(httpserver::Request& req, httpserver::Response& res) const;
  void OutletDashboard(httpserver::Request& req, httpserver::Response& res) const;
  void GetWidgetPolicy(httpserver::Request& req, httpserver::Response& res) const;
  void SetRoleWidgetPolicy(httpserver::Request& req, httpserver::Response& res) const;
  void GetUserWidgetPreferences(httpserver::Request& req, httpserver::Response& res) const;
  void SetUserWidgetPreferences(httpserver::Request& req, httpserver::Response& res) const;
  void ResetUserWidgetPreferences(httpserver::Request& req, httpserver::Response& res) const;

  // The sales, stock, invoicing, summary and analytics reports.
  void SalesReport(httpserver::Request& req, httpserver::Response& res) const;
  void StockReport(httpserver::Request& req, httpserver::Response& res) const;
  void FakturisasiReport(httpserver::Request& req, httpserver::Response& res) const;
  void SummaryReport(httpserver::Request& req, httpserver::Response& res) const;
  void GetAnalytics(httpserver::Request& req, httpserver::Response& res) const;
  // The financial statements (statements_handler.cpp).
  void ProfitLoss(httpserver::Request& req, httpserver::Response& res) const;
  void BalanceSheet(httpserver::Request& req, httpserver::Response& res) const;
  void CashflowStatement(httpserver::Request& req, httpserver::Response& res) const;

  const std::shared_ptr<const Service>& service() const { return svc_; }

 private:
  // The warehouses a scoped caller may see; nullopt when unrestricted.
  std::optional<std::vector<int64_t>> WarehouseIDsFromContext(const httpserver::Request& req) const;
  void Export(httpserver::Request& req, httpserver::Response& res, RowType kind,
              const std::string& date_from, const std::string& date_to,
              const std::optional<std::vector<int64_t>>& store_ids) const;

  std::shared_ptr<const Service> svc_;
};

// Every report route of this handler inside the /reports group, each behind
// its permission.
void Routes(httpserver::Group& g, const std::shared_ptr<const Handler>& h);

// The sales, stock, invoicing and summary reports, each behind its
// permission, and the analytics behind the check given.
void SummaryRoutes(httpserver::Group& g, const std::shared_ptr<const Handler>& h,
                   httpserver::Middleware analytics_access);
// A year as an integer text (an optional sign, digits only); nullopt otherwise.
std::optional<int64_t> ParseYearText(std::string_view text);

// GET /profit-loss, /balance-sheet and /cashflow-statement inside the
// /reports group, each behind finance.reports.view.
void StatementRoutes(httpserver::Group& g, const std::shared_ptr<const Handler>& h);

// The checks of the dashboard routes, given by the route table.
struct DashboardChecks {
  httpserver::Middleware sales_access;  // back office or storefront administrators
  httpserver::Middleware pos_view;      // dashboard.pos.view
  httpserver::Middleware view;          // dashboard.view
  httpserver::Middleware roles_update;  // system.roles.update
};

// Every route of the /dashboard group.
void DashboardRoutes(httpserver::Group& g, const std::shared_ptr<const Handler>& h,
                     const DashboardChecks& checks);

// Repository over the pool, the service (business time zone, the cache with
// its 60-second lifetime when given, the stores' warehouse lookup) and the
// handler.
std::shared_ptr<const Handler> Build(std::shared_ptr<database::Pool> pool,
                                     timeutil::BusinessClock loc,
                                     std::shared_ptr<cache::Cache> cache);

}  // namespace reports
