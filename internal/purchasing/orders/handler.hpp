#pragma once
// HTTP handlers of the purchase orders and the route group /purchase-orders.
// Purchase orders are not tied to stores: no route applies the store scope.
#include <memory>

#include "internal/purchasing/http.hpp"
#include "internal/purchasing/orders/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace purchasing {

class OrderHandler {
 public:
  explicit OrderHandler(std::shared_ptr<const OrderService> svc);

  void ListOrders(httpserver::Request& req, httpserver::Response& res) const;
  void GetOrder(httpserver::Request& req, httpserver::Response& res) const;
  // The detail, for the back office's print screen; it stamps nothing.
  void PrintOrder(httpserver::Request& req, httpserver::Response& res) const;
  void CreateOrder(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateOrder(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteOrder(httpserver::Request& req, httpserver::Response& res) const;
  void ApproveOrder(httpserver::Request& req, httpserver::Response& res) const;
  void CancelOrder(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const OrderService> svc_;
};

struct OrderRouteDeps {
  std::shared_ptr<const OrderHandler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
  httpserver::Middleware idempotency;   // the shared guard; skipped when empty
  httpserver::Handler pay;              // the payables flow's POST /{id}/pay
};

// GET / and GET /{id}, /{id}/print (purchasing.purchase-orders.view), POST /
// (…create), PUT /{id} (…update), DELETE /{id} (…delete), POST /{id}/approve
// (…approve), POST /{id}/cancel (…cancel); POST /{id}/pay (the idempotency
// guard, then …pay). Mount the payables' routes first, so that
// /purchase-orders/debts wins over /purchase-orders/{id}.
void OrderRoutes(httpserver::Group& api, const OrderRouteDeps& deps);

struct BuiltOrders {
  std::shared_ptr<OrderService> service;  // also the rendering proxy's reader and stamper
  std::shared_ptr<const OrderHandler> handler;
};
// Repository, service and handler over the pool.
BuiltOrders BuildOrders(std::shared_ptr<database::Pool> pool, Seq seq,
                        timeutil::BusinessClock loc);

}  // namespace purchasing
