#pragma once
// The API route table: everything under /api/v1. The generic per-client
// limiter sits in front of the whole group (the reference pages and the
// gateway webhook included); each route group then brings its own
// authentication, activity log and per-route guards. Groups of subsystems that
// are not built yet are mounted here by the work that builds them.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/server/accounting_wiring.hpp"
#include "cmd/server/auth_wiring.hpp"
#include "cmd/server/finance_wiring.hpp"
#include "cmd/server/foundation_routes.hpp"
#include "cmd/server/purchasing_wiring.hpp"
#include "cmd/server/reports_wiring.hpp"
#include "pkg/config/config.hpp"
#include "pkg/httpserver/router.hpp"

namespace database {
class Pool;
}
namespace account {
class Handler;
}
namespace notifications {
class Handler;
}
namespace settings {
class Handler;
}

namespace catalog {
class Handler;
}
namespace partners {
class Handler;
}
namespace warehouses {
class Handler;
}
namespace inventory {
class Handler;
class OpnameHandler;
class TransferHandler;
}
namespace sales::orders {
class Handler;
}
namespace sales::fulfilment {
class Handler;
}
namespace sales::gateway {
class Handler;
}
namespace sales::pos {
class Handler;
}
namespace sales::storefront {
class Handler;
}
namespace sales::vouchers {
class Handler;
}
namespace sales::returns {
class Handler;
}
namespace membership {
class Handler;
}
namespace cashier {
class Handler;
}
namespace cart {
class Handler;
}
namespace push {
class Handler;
}
namespace tickets {
class Handler;
}
namespace distribution {
class Handler;
class TrackingHandler;
}
namespace geo {
class Handler;
}
namespace deposits {
class Handler;
}
namespace lhpp {
class Handler;
}
namespace galon {
class Handler;
}
namespace hr {
class Handler;
}

namespace app {

// What the composition root hands to the table.
struct APIDeps {
  const config::Config* cfg = nullptr;
  std::shared_ptr<database::Pool> pool;
  const Foundation* foundation = nullptr;  // limiters, idempotency guard, uploads
  httpserver::Middleware auth;             // bearer token, store scope loaded inside
  httpserver::Middleware optional_auth;    // bearer token when one is sent
  httpserver::Middleware activity_log;     // always inside authentication

  AuthHandlers sign_in;  // the /auth group
  // The administration features' route registrations, in mounting order.
  std::vector<std::function<void(httpserver::Group&)>> administration;
  std::shared_ptr<const account::Handler> addresses;
  std::shared_ptr<const notifications::Handler> notifications;
  std::shared_ptr<const catalog::Handler> catalog;
  std::shared_ptr<const partners::Handler> partners;
  std::shared_ptr<const warehouses::Handler> warehouses;
  std::shared_ptr<const inventory::Handler> inventory;
  std::shared_ptr<const inventory::OpnameHandler> opnames;
  std::shared_ptr<const inventory::TransferHandler> transfers;
  std::shared_ptr<const sales::orders::Handler> sales;  // the /sales-orders group
  std::shared_ptr<const sales::fulfilment::Handler> fulfilment;  // its status route
  std::shared_ptr<const sales::pos::Handler> pos;  // the /pos group
  // the payment gateway: checkout, QRIS, notifications, polls and the sweep
  std::shared_ptr<const sales::gateway::Handler> gateway;
  std::shared_ptr<const sales::storefront::Handler> storefront;  // the buyer's payment
  std::shared_ptr<const sales::vouchers::Handler> sales_vouchers;  // /sales-vouchers
  // /returns and the received-goods proof of an order
  std::shared_ptr<const sales::returns::Handler> sales_returns;
  AccountingHandlers accounting;  // the /accounting group
  std::shared_ptr<const membership::Handler> memberships;  // /memberships and /members
  std::shared_ptr<const cashier::Handler> cashier;  // /cashier/shifts; unmounted when empty
  FinanceHandlers finance;  // /invoices, /payments, /cashflows and /accounting/periods
  PurchasingHandlers purchasing;  // /purchase-orders, /goods-receipts, /vouchers; optional
  std::shared_ptr<const cart::Handler> cart;  // the /cart group; unmounted when empty
  ReportHandlers reports;                     // the /reports group
  std::shared_ptr<const push::Handler> push;  // push routes of /notifications; optional
  std::shared_ptr<const tickets::Handler> tickets;  // the /tickets group; optional
  std::shared_ptr<const distribution::Handler> distribution;  // /delivery-orders; optional
  std::shared_ptr<const deposits::Handler> deposits;  // /warehouse-deposits; optional
  // Shipment tracking, /tracking and /distribution/map; optional.
  std::shared_ptr<const distribution::TrackingHandler> tracking;
  std::shared_ptr<const geo::Handler> geo;  // the /geo group; optional
  std::shared_ptr<const lhpp::Handler> lhpp;          // /lhpp; optional
  // The settings document; built by the table when empty.
  std::shared_ptr<settings::Handler> settings;
  std::shared_ptr<const galon::Handler> galon;  // the /galon group; unmounted when empty
  std::shared_ptr<const hr::Handler> hr;  // /employees and /hr/...; unmounted when empty
};

// What the table builds itself and the composition root keeps.
struct APIBuilt {
  std::shared_ptr<settings::Handler> settings;
};

// Creates /api/v1 under the root group and fills it.
APIBuilt MountAPI(httpserver::Group& root, const APIDeps& deps);

// GET and HEAD /docs and /docs/*, GET, HEAD and OPTIONS /openapi.yaml, on any
// group (the root, and again under /api/v1).
void MountDocs(httpserver::Group& g, const std::string& openapi_path);

// GET and HEAD /docs/assets/{file}: the viewer's files from `viewer_dir`, on
// the root only (the page names them from there wherever it is served).
void MountDocsViewer(httpserver::Group& root, const std::string& viewer_dir);

}  // namespace app
