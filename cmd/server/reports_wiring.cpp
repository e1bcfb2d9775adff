#include "cmd/server/reports_wiring.hpp"

#include <stdexcept>
#include <utility>

#include "cmd/server/access.hpp"
#include "cmd/server/business_adapters.hpp"
#include "cmd/server/routes.hpp"
#include "internal/accounting/handler.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/distribution/service.hpp"
#include "internal/finance/invoices/service.hpp"
#include "internal/purchasing/errors.hpp"
#include "internal/purchasing/orders/service.hpp"
#include "internal/purchasing/payables/service.hpp"
#include "internal/reportproxy/proxy.hpp"
#include "internal/reports/handler.hpp"
#include "internal/reports/templates/handler.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/store.hpp"
#include "pkg/config/config.hpp"
#include "pkg/logger/logger.hpp"

namespace app {

std::shared_ptr<const templates::Handler> BuildReportTemplates(
    std::shared_ptr<database::Pool> pool) {
  return templates::Build(std::move(pool));
}

std::shared_ptr<const reportproxy::Handler> BuildReportProxy(const config::Config& cfg,
                                                             const ReportSources& src) {
  auto h = std::make_shared<reportproxy::Handler>(
      cfg.QuireleafURL,
      reportproxy::Company{cfg.CompanyName, cfg.CompanyAddress, cfg.CompanyPhone});
  if (src.templates) {
    h->SetTemplateResolver([svc = src.templates->service()](const std::string& code) {
      return svc->GetActiveTemplate(code).template_data.text;
    });
  }
  if (src.finance) {
    h->SetInvoiceResolver([svc = src.finance](int64_t id) { return svc->GetInvoice(id); });
  }
  if (src.purchasing) {
    const auto& svc = src.purchasing;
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
  if (src.distribution && src.log) {
    h->SetDOResolver([svc = src.distribution, log = src.log](int64_t id) {
      return svc->GetDeliveryOrder(*log, id);
    });
  }
  if (src.sales) {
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

void MountReports(httpserver::Group& api, const APIDeps& d) {
  const ReportHandlers& h = d.reports;
  if (!h.accounting) throw std::invalid_argument("route table: missing accounting handler");
  if (!h.templates) throw std::invalid_argument("route table: missing report template handler");
  auto& g = api.Sub("/reports", {d.auth, d.activity_log});
  accounting::ReportRoutes(g, h.accounting);
  templates::Routes(g, h.templates);
  if (h.proxy) reportproxy::Routes(g, h.proxy);
  if (h.detailed) reports::Routes(g, h.detailed);
  if (h.summary) {
    reports::SummaryRoutes(
        g, h.summary, RequireReportAccess("finance.reports.view", CustomerEcommerceAdminTest(d.pool)));
  }
  if (h.detailed) reports::StatementRoutes(g, h.detailed);  // the financial statements
}

void MountDashboard(httpserver::Group& api, const APIDeps& d) {
  if (!d.reports.detailed) return;
  auto& g = api.Sub("/dashboard", {d.auth});
  reports::DashboardRoutes(g, d.reports.detailed, {RequireSalesAccess("dashboard.view"), auth::RequirePermission("dashboard.pos.view"),
                           auth::RequirePermission("dashboard.view"),
                           auth::RequirePermission("system.roles.update")});
}

}  // namespace app
