/*
 * Turns pools, services and configuration into shared report handlers, then hangs their routes
 * under /reports and /dashboard. The build functions produce the handlers that a ReportHandlers
 * holds, and the mount functions read them back from APIDeps. The lane has to be in the
 * ReportHandlers before the features are built, because its presence decides which pool the heavy
 * repositories read and whether the widget lists get a handler of their own. A null handler mostly
 * means its routes are left out, but the trial balance and the templates are required and their
 * absence throws.
 */
#include "cmd/server/reports_wiring.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "cmd/server/access.hpp"
#include "cmd/server/business_adapters.hpp"
#include "cmd/server/report_lane.hpp"
#include "cmd/server/routes.hpp"
#include "internal/accounting/ledger/handler.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/storequeries.hpp"
#include "internal/distribution/service.hpp"
#include "internal/finance/invoices/service.hpp"
#include "internal/purchasing/errors.hpp"
#include "internal/purchasing/orders/service.hpp"
#include "internal/purchasing/payables/service.hpp"
#include "internal/reportproxy/proxy.hpp"
#include "pkg/fiber/fiber.hpp"
#include "internal/reports/dashboard/handler.hpp"
#include "internal/reports/detailed/handler.hpp"
#include "internal/reports/exports/handler.hpp"
#include "internal/reports/outlet/handler.hpp"
#include "internal/reports/pos/handler.hpp"
#include "internal/reports/statements/handler.hpp"
#include "internal/reports/summary/handler.hpp"
#include "internal/reports/templates/handler.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/store.hpp"
#include "pkg/cache/cache.hpp"
#include "pkg/config/config.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"

namespace app {

std::shared_ptr<const templates::Handler> BuildReportTemplates(
    std::shared_ptr<database::Pool> pool) {
  return templates::Build(std::move(pool));
}

// Each resolver keeps its own shared_ptr to its service, so the services live as long as the
// handler and src may be a temporary.
std::shared_ptr<const reportproxy::Handler> BuildReportProxy(const config::Config& cfg,
                                                             const ReportSources& src) {
  auto h = std::make_shared<reportproxy::Handler>(
      cfg.QuireleafURL,
      reportproxy::Company{cfg.CompanyName, cfg.CompanyAddress, cfg.CompanyPhone});
  // The minimum is taken in 64 bits before the cast, so a large setting cannot overflow int: 5000
  // becomes 1024, while 8 stays 8.
  h->SetRenderGate(std::make_shared<fiber::Gate>(
      static_cast<int>(std::min<int64_t>(cfg.QuireleafRendersAtOnce, 1024))));
  if (src.templates) {
    h->SetTemplateResolver([svc = src.templates->service()](const std::string& code) {
      return svc->GetActiveTemplate(code).template_data.text;
    });
  }
  if (src.finance) {
    h->SetInvoiceResolver([svc = src.finance](int64_t id) { return svc->PrintInvoice(id); });
  }
  if (src.purchasing) {
    const auto& svc = src.purchasing;
    // Three callbacks go in together: read the order, stamp it as printed, and recognise the error
    // of an order already printed. The last lets the proxy tell a refused reprint from other
    // failures without knowing purchasing's errors.
    h->SetPOResolver([svc](int64_t id) { return svc->GetOrder(id); },
                     [svc](int64_t id, int64_t user_id, bool allow_reprint) {
                       return svc->StampPrint(id, user_id, allow_reprint);
                     },
                     [](const std::exception& e) {
                       return errors::Is(e, purchasing::ErrAlreadyPrinted);
                     });
  }
  if (src.receipts) {
    h->SetGRResolver([svc = src.receipts](int64_t id) { return svc->GetGR(id); });
  }
  // Both are needed, since the resolver dereferences the logger on each call.
  if (src.distribution && src.log) {
    h->SetDOResolver([svc = src.distribution, log = src.log](int64_t id) {
      return svc->PrintDeliveryOrder(*log, id);
    });
  }
  if (src.sales) {
    // The adapter is built once and kept in the closure. It is given sales::ErrNotFound, and its
    // answer carries a found flag beside the id, which is passed on as it is.
    h->SetCustomerResolver(
        [resolve = CustomerByUserResolver(
             [store = src.sales](int64_t user_id) { return store->CustomerByUserID(nullptr, user_id); },
             sales::ErrNotFound)](int64_t user_id) {
          const CustomerMatch m = resolve(CallContext{user_id}, user_id);
          return reportproxy::CustomerLookup{m.id, m.found};
        });
  }
  return h;
}

void BuildReportFeatures(ReportHandlers& h, std::shared_ptr<database::Pool> pool,
                         const timeutil::BusinessClock& loc, std::shared_ptr<cache::Cache> cache) {
  using namespace reports;
  // The heavy reads' pool: the lane's when there is one.
  const std::shared_ptr<database::Pool> heavy = h.lane ? h.lane->pool() : pool;
  // One repository serves both dashboard services, the summary reports and the statements.
  auto dashboard_store = std::make_shared<DashboardRepository>(heavy);
  // The summary reports' figures: their request holds a place already.
  auto dashboard = std::make_shared<DashboardService>(dashboard_store, loc);
  // A null pool cannot be dereferenced for the count, so it falls back to one read at a time.
  dashboard->WithReadsAtOnce(pool ? DashboardReadsAtOnce(*pool) : 1);
  if (cache) dashboard->WithCache(cache);
  // The dashboard's own: its cold figures and chart lists take a place.
  auto dashboard_page = std::make_shared<DashboardService>(dashboard_store, loc);
  dashboard_page->WithReadsAtOnce(pool ? DashboardReadsAtOnce(*pool) : 1);
  if (cache) dashboard_page->WithCache(cache);
  // Only dashboard_page gets this hook. On the other service, a summary request would ask for a
  // second place while still holding its first.
  if (h.lane) {
    dashboard_page->WithColdReads([lane = h.lane](const std::function<void()>& reads) {
      return lane->TryRun(ReportCost::kShort, reads);
    });
  }
  auto exports = std::make_shared<const ExportService>(std::make_shared<ExportRepository>(heavy));
  // The store-to-warehouse lookup uses the shared pool even when the lists themselves read over
  // the lane's.
  auto detailed = std::make_shared<DetailedService>(
      std::make_shared<DetailedRepository>(heavy), [pool](const std::vector<int64_t>& store_ids) {
        return auth::WarehousesForStores(*pool, store_ids);
      });
  // The summary reports' ports: the dashboard's record through its cache, and
  // the receivable invoices as their export reads them.
  SummaryPorts ports{
      [dashboard](const std::optional<std::vector<int64_t>>& scope, const logger::Logger& log,
                  KPIGaps& gaps) { return dashboard->KPIs(scope, log, gaps); },
      [exports](const std::function<void(const std::vector<CSVRow>&)>& each) {
        exports->EachBatch(kReceivables, "", "", std::nullopt, each);
      }};

  h.exports = std::make_shared<const ExportHandler>(exports);
  h.detailed = std::make_shared<const DetailedHandler>(std::move(detailed));
  h.summary = std::make_shared<const SummaryHandler>(std::make_shared<const SummaryService>(
      std::make_shared<SummaryRepository>(heavy), dashboard_store, loc, std::move(ports)));
  h.statements = std::make_shared<const StatementHandler>(std::make_shared<const StatementService>(
      std::make_shared<StatementRepository>(heavy), dashboard_store, loc));
  h.dashboard = std::make_shared<const DashboardHandler>(std::move(dashboard_page));
  if (h.lane) {
    // Without a lane, heavy is the pool itself, so the dashboard handler can serve the widget
    // lists too. This separate service gets neither the cache nor the cold-read hook.
    h.widgets = std::make_shared<const DashboardHandler>(
        std::make_shared<DashboardService>(std::make_shared<DashboardRepository>(pool), loc));
  }
  h.pos = std::make_shared<const POSHandler>(
      std::make_shared<const POSService>(std::make_shared<POSRepository>(pool), loc));
  h.outlet = std::make_shared<const OutletHandler>(
      std::make_shared<const OutletService>(std::make_shared<OutletRepository>(pool), loc));
}

void MountReports(httpserver::Group& api, const APIDeps& d) {
  const ReportHandlers& h = d.reports;
  // Both checks come before the group is created, so a missing handler throws before any report
  // route is added.
  if (!h.accounting) throw std::invalid_argument("route table: missing accounting handler");
  if (!h.templates) throw std::invalid_argument("route table: missing report template handler");
  auto& g = api.Sub("/reports", {d.auth, d.activity_log});
  // Stays empty without a lane. The template and proxy routes are not given it.
  const httpserver::Middleware lane = h.lane ? h.lane->Middleware() : nullptr;
  accounting::ReportRoutes(g, h.accounting, lane);
  templates::Routes(g, h.templates);
  if (h.proxy) reportproxy::Routes(g, h.proxy);
  if (h.exports) reports::ExportRoutes(g, h.exports, lane);
  if (h.detailed) reports::DetailedRoutes(g, h.detailed, lane);
  if (h.summary) {
    // The summary routes are the only ones here handed an access check from outside, built over
    // d.pool.
    reports::SummaryRoutes(
        g, h.summary, RequireReportAccess("finance.reports.view", CustomerEcommerceAdminTest(d.pool)),
        lane);
  }
  if (h.statements) reports::StatementRoutes(g, h.statements, lane);
}

void MountDashboard(httpserver::Group& api, const APIDeps& d) {
  const ReportHandlers& h = d.reports;
  // The point of sale, outlet and widget routes depend on this too: without a dashboard handler
  // none of them is mounted, even if theirs was built.
  if (!h.dashboard) return;
  auto& g = api.Sub("/dashboard", {d.auth});
  const httpserver::Middleware pos_view = auth::RequirePermission("dashboard.pos.view");
  reports::DashboardRoutes(g, h.dashboard, RequireSalesAccess("dashboard.view"));
  if (h.pos) reports::POSRoutes(g, h.pos, pos_view);
  if (h.outlet) reports::OutletRoutes(g, h.outlet, pos_view);
  reports::WidgetRoutes(g, h.widgets ? h.widgets : h.dashboard,
                        auth::RequirePermission("dashboard.view"),
                        auth::RequirePermission("system.roles.update"));
}

}  // namespace app
