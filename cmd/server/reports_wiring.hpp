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
class Handler;
}
namespace templates {
class Handler;
}
namespace reports {
class Handler;
}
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

namespace app {

struct APIDeps;

// The handlers of the /reports group; each report feature adds its own.
struct ReportHandlers {
  std::shared_ptr<const accounting::Handler> accounting;  // the trial balance
  std::shared_ptr<const templates::Handler> templates;    // /templates and /definitions
  std::shared_ptr<const reportproxy::Handler> proxy;      // /render, /preview and /health
  // The detailed reports and the receivables, debts and cash-flow exports.
  std::shared_ptr<const reports::Handler> detailed;
  // The sales, stock, invoicing, summary and analytics reports.
  std::shared_ptr<const reports::Handler> summary;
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

// Mounts every handler of deps.reports; the trial balance and the template
// routes are required, the rendering proxy and the report handlers are
// mounted when built (the analytics behind report access over deps.pool).
void MountReports(httpserver::Group& api, const APIDeps& deps);

// /api/v1/dashboard over the report handler: token authentication with the
// store scope only, no activity log; mounted when the report handler is built.
void MountDashboard(httpserver::Group& api, const APIDeps& deps);

}  // namespace app
