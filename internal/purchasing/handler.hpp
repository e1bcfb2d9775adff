#pragma once
// HTTP handlers of the purchase orders and the route group /purchase-orders.
// Purchase orders are not tied to stores: no route applies the store scope.
#include <exception>
#include <memory>

#include "internal/purchasing/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace purchasing {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> svc);

  void ListOrders(httpserver::Request& req, httpserver::Response& res) const;
  void GetOrder(httpserver::Request& req, httpserver::Response& res) const;
  // The detail, for the back office's print screen; it stamps nothing.
  void PrintOrder(httpserver::Request& req, httpserver::Response& res) const;
  void CreateOrder(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateOrder(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteOrder(httpserver::Request& req, httpserver::Response& res) const;
  void ApproveOrder(httpserver::Request& req, httpserver::Response& res) const;
  void CancelOrder(httpserver::Request& req, httpserver::Response& res) const;

  // Goods receipts.
  void ListGRs(httpserver::Request& req, httpserver::Response& res) const;
  void CreateGR(httpserver::Request& req, httpserver::Response& res) const;
  void GetGR(httpserver::Request& req, httpserver::Response& res) const;
  // Purchase vouchers.
  void ListVouchers(httpserver::Request& req, httpserver::Response& res) const;
  void CreateVoucher(httpserver::Request& req, httpserver::Response& res) const;
  void GetVoucher(httpserver::Request& req, httpserver::Response& res) const;
  void PrintVoucher(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateVoucher(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateVoucherStatus(httpserver::Request& req, httpserver::Response& res) const;
  // Supplier debts.
  void ListDebts(httpserver::Request& req, httpserver::Response& res) const;
  void PayDebt(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const Service> svc_;
};

// The route's {id} as a signed decimal integer: 0 for text that is not one,
// the nearest limit beyond the 64-bit range (no order has either id).
int64_t PathID(const httpserver::Request& req);

// The package's error answer: not found 404 "Not found"; the business rules
// 409 with their own text; an amount beyond any number as the database answers
// one beyond its column; failures of the server itself 500; anything else
// through the shared safe-error step as 400 VALIDATION_ERROR.
void RespondErr(const httpserver::Request& req, httpserver::Response& res,
                const std::exception& err);

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
  httpserver::Middleware idempotency;   // the shared guard; skipped when empty
};

// GET / and GET /{id}, /{id}/print (purchasing.purchase-orders.view), POST /
// (…create), PUT /{id} (…update), DELETE /{id} (…delete), POST /{id}/approve
// (…approve), POST /{id}/cancel (…cancel); POST /{id}/pay (the idempotency
// guard, then …pay). GET /purchase-orders/debts (…view, no activity log).
// /goods-receipts: GET / and /{id} (purchasing.goods-receipts.view), POST /
// (…create, then the idempotency guard). /vouchers: GET / and /{id}
// (purchasing.vouchers.view), POST / and /{id}/print (…create), PUT /{id},
// PUT and PATCH /{id}/status (…update).
void Routes(httpserver::Group& api, const RouteDeps& deps);

struct Built {
  std::shared_ptr<Service> service;  // also the rendering proxy's reader and stamper
  std::shared_ptr<const Handler> handler;
};
// Repository, service and handler over the pool; the journal hooks unset.
Built Build(std::shared_ptr<database::Pool> pool, Seq seq, timeutil::BusinessClock loc);

}  // namespace purchasing
