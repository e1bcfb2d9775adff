#pragma once
// /api/v1/reports: token authentication with the store scope, then the
// activity log, for the whole group; each route brings its own check.
#include <memory>

namespace httpserver {
class Group;
}
namespace database {
class Pool;
}
namespace accounting {
class LedgerHandler;
}
namespace templates {
class Handler;
}
namespace reports {
class DetailedHandler;
class ExportHandler;
class SummaryHandler;
class StatementHandler;
class DashboardHandler;
class POSHandler;
class OutletHandler;
}  // namespace reports
namespace reportproxy {
class Handler;
}
namespace config {
struct Config;
}
namespace finance {
class InvoiceService;
}
namespace purchasing {
class OrderService;
class PayableService;
}  // namespace purchasing
namespace sales {
class Store;
}
namespace distribution {
class Service;
}
namespace logger {
class Logger;
}
namespace cache {
class Cache;
}
namespace timeutil {
class BusinessClock;
}

namespace app {

struct APIDeps;
class ReportLane;

// The handlers of the /reports group; each report feature adds its own.
struct ReportHandlers {
  std::shared_ptr<const accounting::LedgerHandler> accounting;  // the trial balance
  std::shared_ptr<const templates::Handler> templates;    // /templates and /definitions
  std::shared_ptr<const reportproxy::Handler> proxy;      // /render, /preview and /health
  std::shared_ptr<const reports::ExportHandler> exports;  // receivables, debts, cash flow
  std::shared_ptr<const reports::DetailedHandler> detailed;  // the detailed lists
  // The sales, stock, invoicing, summary and analytics reports.
  std::shared_ptr<const reports::SummaryHandler> summary;
  std::shared_ptr<const reports::StatementHandler> statements;  // the financial statements
  // The /dashboard group: figures, charts and widget lists, the point of sale
  // and the outlet.
  std::shared_ptr<const reports::DashboardHandler> dashboard;
  // The widget lists, on the primary (they are written); the dashboard's when absent.
  std::shared_ptr<const reports::DashboardHandler> widgets;
  std::shared_ptr<const reports::POSHandler> pos;
  std::shared_ptr<const reports::OutletHandler> outlet;
  // The heavy reads' lane; none: those routes run on the shared pool, unbounded.
  std::shared_ptr<const ReportLane> lane;
};

// What the rendering proxy reads documents through; an absent service leaves
// its resolver unset.
struct ReportSources {
  std::shared_ptr<const templates::Handler> templates;
  std::shared_ptr<const finance::InvoiceService> finance;
  std::shared_ptr<const purchasing::OrderService> purchasing;  // orders: read and stamp
  std::shared_ptr<sales::Store> sales;  // the buyer's customer
  std::shared_ptr<const distribution::Service> distribution;
  std::shared_ptr<const logger::Logger> log;  // the delivery-order read's warnings
  std::shared_ptr<const purchasing::PayableService> receipts;  // goods receipts
};

// The proxy at the configured engine address with the company block of the
// configuration and every resolver whose service is given.
std::shared_ptr<const reportproxy::Handler> BuildReportProxy(const config::Config& cfg,
                                                             const ReportSources& src);

// The template store over the pool, its service with the built-in report
// definitions registered once, and the template handler.
std::shared_ptr<const templates::Handler> BuildReportTemplates(
    std::shared_ptr<database::Pool> pool);

// The report features over the pool, each its own repository, service and
// handler, in the business time zone: the dashboard with the cache (60-second
// lifetime) when given; the statements and the summary reports read the
// company figures through the dashboard's repository, the summary reports the
// dashboard's record and the receivables export through their ports; the
// detailed lists map a store scope to its warehouses over the pool. Fills
// every report handler of h but the trial balance, templates and proxy.
// With h.lane, the statements, exports, detailed and summary reports and the
// dashboard's figures read over the lane's pool (the cold figures holding a
// place on it); the widget lists, the point of sale and the outlet stay on
// the pool.
void BuildReportFeatures(ReportHandlers& h, std::shared_ptr<database::Pool> pool,
                         const timeutil::BusinessClock& loc, std::shared_ptr<cache::Cache> cache);

// Mounts every handler of deps.reports; the trial balance and the template
// routes are required, the rendering proxy and the report handlers are
// mounted when built (the analytics behind report access over deps.pool).
void MountReports(httpserver::Group& api, const APIDeps& deps);

// /api/v1/dashboard over the dashboard, point-of-sale and outlet handlers:
// token authentication with the store scope only, no activity log; mounted
// when the dashboard handler is built.
void MountDashboard(httpserver::Group& api, const APIDeps& deps);

}  // namespace app
