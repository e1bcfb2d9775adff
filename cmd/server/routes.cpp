#include "cmd/server/access.hpp"
#include "cmd/server/accounting_wiring.hpp"
#include "cmd/server/cart_wiring.hpp"
#include "cmd/server/cash_wiring.hpp"
#include "cmd/server/gateway_wiring.hpp"
#include "cmd/server/pos_wiring.hpp"
#include "cmd/server/push_wiring.hpp"
#include "cmd/server/reports_wiring.hpp"
#include "cmd/server/requisitions_wiring.hpp"
#include "cmd/server/returns_wiring.hpp"
#include "cmd/server/routes.hpp"
#include "cmd/server/salesforce_wiring.hpp"
#include "cmd/server/storefront_wiring.hpp"
#include "internal/cashier/handler.hpp"
#include "internal/catalog/routes.hpp"
#include "internal/deposits/handler.hpp"
#include "internal/distribution/handler.hpp"
#include "internal/distribution/tracking_handler.hpp"
#include "internal/finance/invoices/handler.hpp"
#include "internal/finance/receivables/handler.hpp"
#include "internal/galon/handler.hpp"
#include "internal/geo/handler.hpp"
#include "internal/hr/handler.hpp"
#include "internal/inventory/counts/handler.hpp"
#include "internal/inventory/ledger/handler.hpp"
#include "internal/inventory/transfers/handler.hpp"
#include "internal/lhpp/handler.hpp"
#include "internal/membership/handler.hpp"
#include "internal/partners/handler.hpp"
#include "internal/sales/gateway/handler.hpp"
#include "internal/sales/fulfilment/handler.hpp"
#include "internal/sales/orders/handler.hpp"
#include "internal/sales/returns/handler.hpp"
#include "internal/tickets/handler.hpp"
#include "internal/warehouses/handler.hpp"

#include <stdexcept>
#include <vector>

#include "internal/account/handler.hpp"
#include "internal/apidocs/handler.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/notifications/notifications.hpp"
#include "internal/settings/settings.hpp"
#include "internal/system/http.hpp"
#include "pkg/database/database.hpp"

namespace app {
namespace {

using httpserver::Request;
using httpserver::Response;

// /settings: the one settings document (store identity and galon prices).
void MountSettings(httpserver::Group& api, const APIDeps& d,
                   const std::shared_ptr<settings::Handler>& h) {
  auto& g = api.Sub("", {d.auth, d.activity_log});
  g.Get("/settings", [h](Request& q, Response& r) { h->Get(q, r); },
        {auth::RequirePermission("system.settings.view")});
  g.Put("/settings", [h](Request& q, Response& r) { h->Update(q, r); },
        {auth::RequirePermission("system.settings.manage")});
}

// /account/addresses: storefront buyers only; no activity log.
void MountAddresses(httpserver::Group& api, const APIDeps& d) {
  auto& g =
      api.Sub("/account/addresses", {d.auth, auth::RequireApp(std::string(auth::kAppEcommerce))});
  account::Routes(g, d.addresses, d.foundation->idempotency);
}

// /notifications: the bell of the back office and the tills. The group's
// other routes (push subscriptions) come with their subsystem.
void MountNotifications(httpserver::Group& api, const APIDeps& d) {
  auto& g = api.Sub("", {d.auth, d.activity_log});
  auto h = d.notifications;
  g.Get("/notifications", [h](Request& q, Response& r) { h->ListNotifications(q, r); },
        {auth::RequireAnyApp({std::string(auth::kAppERP), std::string(auth::kAppPOS)})});
  // The push routes: any signed-in user of any front end; the key needs no token.
  MountPush(api, {d.push, d.auth, d.foundation->push_test_limiter});
}

// /sales-orders: the order reads, entry, approval and cancellation, and the
// status route of fulfilment. The fixed segments (me, supervisors,
// for-return, for-pickup) win over {id}, so they never reach GetOrder. Where
// the idempotency guard stands, it runs before the route's own check, so a
// refused request is claimed and replayed as well.
void MountSalesOrders(httpserver::Group& api, const APIDeps& d) {
  auto& g = api.Sub("/sales-orders", {d.auth, d.activity_log});
  auto h = d.sales;
  auto guarded = [&d](httpserver::Middleware check) {
    std::vector<httpserver::Middleware> chain;
    if (d.foundation->idempotency) chain.push_back(d.foundation->idempotency);
    chain.push_back(std::move(check));
    return chain;
  };
  auto storefront = [] { return auth::RequireApp(std::string(auth::kAppEcommerce)); };
  g.Get("/me", [h](Request& q, Response& r) { h->MyOrders(q, r); }, {storefront()});
  g.Get("/me/summary", [h](Request& q, Response& r) { h->MyOrdersSummary(q, r); },
        {storefront()});
  g.Get("/me/{id}", [h](Request& q, Response& r) { h->GetOrder(q, r); }, {storefront()});
  g.Get("/", [h](Request& q, Response& r) { h->ListOrders(q, r); },
        {RequireSalesAccess("sales.sales-orders.view")});
  g.Get("/supervisors", [h](Request& q, Response& r) { h->ListSupervisors(q, r); },
        {auth::RequirePermission("sales.sales-orders.create")});
  g.Get("/for-return", [h](Request& q, Response& r) { h->ForReturnLookup(q, r); },
        {auth::RequirePermission("sales.returns.view")});
  g.Get("/for-pickup", [h](Request& q, Response& r) { h->ForPickupLookup(q, r); },
        {auth::RequireAnyPermission({"sales.pos.create", "sales.sales-orders.view"})});
  g.Get("/{id}", [h](Request& q, Response& r) { h->GetOrder(q, r); },
        {RequireSalesAccess("sales.sales-orders.view")});

  g.Post("/", [h](Request& q, Response& r) { h->CreateOrder(q, r); },
         guarded(auth::RequirePermission("sales.sales-orders.create")));
  g.Put("/{id}", [h](Request& q, Response& r) { h->UpdateOrder(q, r); },
        {auth::RequirePermission("sales.sales-orders.update")});
  g.Patch("/{id}/status",
          [f = d.fulfilment](Request& q, Response& r) { f->UpdateSalesOrderStatus(q, r); },
          {RequireOrderStatusAccess()});
  g.Delete("/{id}", [h](Request& q, Response& r) { h->DeleteOrder(q, r); },
           {auth::RequirePermission("sales.sales-orders.delete")});
  g.Post("/{id}/confirm", [h](Request& q, Response& r) { h->ConfirmOrder(q, r); },
         {RequireSalesAccess("sales.sales-orders.confirm")});
  g.Post("/{id}/cancel", [h](Request& q, Response& r) { h->CancelOrder(q, r); },
         {RequireOrderCancelAccess()});
  g.Put("/{id}/notes", [h](Request& q, Response& r) { h->UpdateOrderNotes(q, r); },
        {RequireSalesAccess("sales.sales-orders.update")});
  // The gateway: the service holds each caller to the orders it may act on.
  auto gw = d.gateway;
  g.Post("/{id}/snap-token", [gw](Request& q, Response& r) { gw->SnapToken(q, r); },
         guarded(RequireOrderPaymentAccess()));
  g.Post("/{id}/qris", [gw](Request& q, Response& r) { gw->OrderQRIS(q, r); },
         guarded(RequireOrderPaymentAccess()));
  // The service holds each role to the orders it may attach a proof to.
  g.Patch("/{id}/received-proof",
          [rh = d.sales_returns](Request& q, Response& r) { rh->AttachReceivedProof(q, r); });
}

}  // namespace

void MountDocs(httpserver::Group& g, const std::string& openapi_path) {
  auto page = apidocs::ReferenceHandler();
  for (const char* method : {"GET", "HEAD"}) {
    g.Handle(method, "/docs", page, {}, {.inline_handler = true});
    g.Handle(method, "/docs/*", page, {}, {.inline_handler = true});
  }
  auto doc = apidocs::OpenAPIFile(openapi_path);
  for (const char* method : {"GET", "HEAD", "OPTIONS"}) {
    g.Handle(method, "/openapi.yaml", doc, {}, {.inline_handler = false});
  }
}

void MountDocsViewer(httpserver::Group& root, const std::string& viewer_dir) {
  auto assets = apidocs::ViewerAssets(viewer_dir);
  for (const char* method : {"GET", "HEAD"}) {
    root.Handle(method, "/docs/assets/{file}", assets, {}, {.inline_handler = false});
  }
}

namespace {

// Sign-in, the catalogue, partners, warehouses and stock.
void MountGoodsRoutes(httpserver::Group& api, const APIDeps& d) {
  // 4. /auth: the login limiter on its six public routes.
  MountAuth(api, d.sign_in, {d.foundation->login_limiter, d.auth, d.activity_log});
  // 6-7. Categories, units, brands, products, and the public barcode lookup.
  catalog::Routes(api, {d.catalog, d.auth, d.optional_auth, d.activity_log});
  // 8. Suppliers and customers.
  partners::MountSuppliers(api, d.partners, d.auth, d.activity_log);
  partners::MountCustomers(
      api, d.partners,
      {d.auth, d.activity_log, [](std::string code) { return RequireSalesAccess(std::move(code)); },
       d.foundation->idempotency});
  // 8. Warehouses, stock, movements, stock in and out.
  warehouses::Routes(api, {d.warehouses, d.auth, d.activity_log});
  inventory::Routes(api, {d.inventory, d.auth, d.activity_log, d.foundation->idempotency});
  inventory::MountOpnames(api, {d.opnames, d.auth, d.activity_log, d.foundation->idempotency});
  // Transfers replay receipts by the client's own request key, not the shared guard.
  inventory::MountTransfers(api, {d.transfers, d.auth, d.activity_log});
}

// Sales orders, returns, vouchers and the till.
void MountSalesRoutes(httpserver::Group& api, const APIDeps& d) {
  // 8-10. The cart and the gateway webhook: mounted with the storefront.
  MountSalesOrders(api, d);
  MountReturns(api, {d.sales_returns, d.auth, d.activity_log, d.foundation->idempotency});
  MountSalesVouchers(api, d);
  MountPOS(api, d);
}

// Accounting, reports, invoices and payments, cash and bank, purchasing.
void MountBooksRoutes(httpserver::Group& api, const APIDeps& d) {
  // Accounting: the chart of accounts and the departments.
  MountAccounting(api, d);
  // Reports: the trial balance and the print templates.
  MountReports(api, d);
  MountDashboard(api, d);
  // Invoices and payments against invoices.
  if (!d.finance.invoices || !d.finance.receivables) {
    throw std::invalid_argument("route table: missing finance handler");
  }
  finance::Routes(api, {d.finance.invoices, d.auth, d.activity_log, d.foundation->idempotency,
                        [](std::string code) { return RequireSalesAccess(std::move(code)); },
                        [h = d.finance.receivables](httpserver::Group& invoices) {
                          finance::ReceivableRoutes(invoices, h);
                        }});
  // Cash and bank accounts, the chart list and the balances.
  MountCashFinance(api, d);
  // Purchase orders.
  if (d.purchasing.orders && d.purchasing.payables) {
    MountPurchasing(api, d.purchasing, d.auth, d.activity_log, d.foundation->idempotency);
  }
  // Purchase requisitions.
  MountRequisitions(api, d);
}

// The people and the road: the sales force, HR, delivery orders, tracking
// and geocoding.
void MountFieldRoutes(httpserver::Group& api, const APIDeps& d) {
  // Sales visits, activities, routes, pings and the live map; sales targets.
  MountSalesForce(api, d);
  // Employees, attendance, leaves, payrolls and appraisals.
  if (d.hr) hr::Routes(api, {d.hr, d.auth, d.activity_log});
  // Delivery orders.
  if (d.distribution) {
    distribution::Routes(api,
                         {d.distribution, d.auth, d.activity_log, d.foundation->idempotency});
  }
  // Tracking events, the latest position and the map; routing and geocoding.
  if (d.tracking) {
    distribution::TrackingRoutes(
        api, {d.tracking, d.auth, d.activity_log, d.foundation->idempotency});
  }
  if (d.geo) geo::Routes(api, {d.geo, d.auth});
}

// The storefront: the gateway's notifications, the buyer's payments, the
// cart and the addresses.
void MountStorefrontRoutes(httpserver::Group& api, const APIDeps& d) {
  // The gateway's notifications: no sign-in, held by their signature.
  MountMidtransNotifications(api, d.gateway, {"/midtrans/notifications"});
  // Buyer payment, payment-status polls, stranded report and the sweep.
  MountStorefrontPayments(api, d);
  // The storefront cart and its checkout.
  MountCart(api, d);
  MountAddresses(api, d);
}

// 12-15. The shop floor and the back office: cashier shifts, settings,
// memberships, galon, deposits, collection sheets, administration,
// notifications and tickets.
void MountOfficeRoutes(httpserver::Group& api, const APIDeps& d,
                       const std::shared_ptr<settings::Handler>& settings) {
  if (d.cashier) {
    cashier::Routes(api, {d.cashier, d.auth, d.activity_log, d.foundation->idempotency});
  }
  MountSettings(api, d, settings);
  if (d.memberships) {
    membership::Routes(api, {d.memberships, d.auth, d.activity_log, d.foundation->idempotency});
  }
  if (d.galon) {
    galon::Routes(api, {d.galon, d.auth, d.activity_log, d.foundation->idempotency});
  }
  if (d.deposits) {
    deposits::Routes(api, {d.deposits, d.auth, d.activity_log, d.foundation->idempotency});
  }
  if (d.lhpp) lhpp::Routes(api, {d.lhpp, d.auth, d.activity_log, d.foundation->idempotency});
  // 13. The administration group, without a prefix of its own.
  sysadmin::MountAdministration(api, d.administration, d.auth, d.activity_log);
  // 14. /notifications.
  MountNotifications(api, d);
  // 15. /tickets.
  if (d.tickets) tickets::Routes(api, {d.tickets, d.auth, d.activity_log});
}

}  // namespace

APIBuilt MountAPI(httpserver::Group& root, const APIDeps& d) {
  if (!d.cfg || !d.foundation || !d.auth || !d.activity_log || !d.sign_in.sessions ||
      d.administration.empty() || !d.addresses || !d.notifications || !d.catalog || !d.partners ||
      !d.warehouses || !d.inventory || !d.opnames || !d.transfers || !d.sales ||
      !d.fulfilment) {
    throw std::invalid_argument("route table: missing configuration, middleware or handler");
  }
  APIBuilt built;
  // 1. The generic limiter ahead of everything below; POST /uploads behind
  //    authentication alone.
  auto& api = MountAPIGroup(root, *d.foundation, d.auth);
  // 2-3. The reference pages, counted by the limiter too.
  MountDocs(api, d.cfg->OpenAPIPath);
  MountGoodsRoutes(api, d);
  MountSalesRoutes(api, d);
  MountBooksRoutes(api, d);
  MountFieldRoutes(api, d);
  MountStorefrontRoutes(api, d);
  // 11. The composition root builds it first, since the galon depot reads
  //     its prices from it.
  built.settings = d.settings ? d.settings : settings::NewHandler(d.pool);
  MountOfficeRoutes(api, d, built.settings);
  return built;
}

}  // namespace app
