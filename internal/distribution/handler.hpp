#pragma once
// HTTP handlers of distribution and the /delivery-orders route group.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "internal/distribution/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace distribution {

struct CustomerMatch {
  int64_t id = 0;
  bool found = false;
};
// The signed-in buyer's customer: none when the user has no live customer.
using CustomerResolver = std::function<CustomerMatch(int64_t user_id)>;

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> svc);
  Handler& WithCustomerResolver(CustomerResolver resolve);

  void ListDeliveryOrders(httpserver::Request& req, httpserver::Response& res) const;
  void CreateDeliveryOrder(httpserver::Request& req, httpserver::Response& res) const;
  void MyDeliveryOrders(httpserver::Request& req, httpserver::Response& res) const;
  void GetDeliveryOrder(httpserver::Request& req, httpserver::Response& res) const;
  // Shipments and delivery (shipment_handler.cpp).
  void CreateShipment(httpserver::Request& req, httpserver::Response& res) const;
  void DeliverShipment(httpserver::Request& req, httpserver::Response& res) const;
  void DeliverDeliveryOrder(httpserver::Request& req, httpserver::Response& res) const;

  // Fleet, driver accounts and dispatch (fleet_handler.cpp).
  void ListFleet(httpserver::Request& req, httpserver::Response& res) const;
  void CreateVehicle(httpserver::Request& req, httpserver::Response& res) const;
  void GetVehicle(httpserver::Request& req, httpserver::Response& res) const;
  void ListDrivers(httpserver::Request& req, httpserver::Response& res) const;
  void CreateDriver(httpserver::Request& req, httpserver::Response& res) const;
  void CreateDispatch(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const Service> svc_;
  CustomerResolver resolve_customer_;
};

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
  httpserver::Middleware idempotency;   // the shared guard; skipped when empty
};

// GET / and GET /{id} (distribution.delivery-orders.view), POST /
// (distribution.delivery-orders.create), GET /me (application ecommerce).
void Routes(httpserver::Group& api, const RouteDeps& deps);
// POST /delivery-orders/{id}/shipments, POST /delivery-orders/{id}/deliver and
// POST /shipments/{id}/deliver, each with the idempotency guard before its
// permission check; `delivery_orders` is the /delivery-orders group.
void ShipmentRoutes(httpserver::Group& api, httpserver::Group& delivery_orders,
                    const RouteDeps& deps);

// POST /delivery-orders/{id}/dispatch on the delivery-order group; the groups
// /fleet (with the activity log) and /distribution/drivers (without). Where the
// idempotency guard stands, it runs before the permission check.
void MountFleetAndDispatch(httpserver::Group& api, httpserver::Group& delivery_orders,
                           const RouteDeps& deps);

}  // namespace distribution
