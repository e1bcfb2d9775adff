#pragma once
// HTTP handlers of goods receipts, purchase vouchers and supplier debts, and
// their route groups; the debt payment is mounted in the orders' group.
#include <memory>

#include "internal/purchasing/http.hpp"
#include "internal/purchasing/payables/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace purchasing {

class PayableHandler {
 public:
  explicit PayableHandler(std::shared_ptr<const PayableService> svc);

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
  // Supplier debts; PayDebt answers POST /purchase-orders/{id}/pay.
  void ListDebts(httpserver::Request& req, httpserver::Response& res) const;
  void PayDebt(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const PayableService> svc_;
};

struct PayableRouteDeps {
  std::shared_ptr<const PayableHandler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
  httpserver::Middleware idempotency;   // the shared guard; skipped when empty
};

// GET /purchase-orders/debts (purchasing.purchase-orders.view, no activity
// log), before the orders' group so that its path wins over
// /purchase-orders/{id}. /goods-receipts: GET / and /{id}
// (purchasing.goods-receipts.view), POST / (…create, then the idempotency
// guard). /vouchers: GET / and /{id} (purchasing.vouchers.view), POST / and
// /{id}/print (…create), PUT /{id}, PUT and PATCH /{id}/status (…update).
void PayableRoutes(httpserver::Group& api, const PayableRouteDeps& deps);

struct BuiltPayables {
  std::shared_ptr<PayableService> service;  // the journal hooks unset
  std::shared_ptr<const PayableHandler> handler;
};
// Repository, service and handler over the pool.
BuiltPayables BuildPayables(std::shared_ptr<database::Pool> pool, Seq seq,
                            timeutil::BusinessClock loc, OrderReader order);

}  // namespace purchasing
