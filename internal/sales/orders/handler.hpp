#pragma once
// The /sales-orders handlers of the order flow: the reads, entry, and the
// confirm and cancel routes.
#include <cstdint>
#include <memory>
#include <optional>

#include "internal/sales/handler_support.hpp"
#include "internal/sales/orders/service.hpp"
#include "pkg/httpserver/http.hpp"

namespace sales::orders {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service);

  // Without a resolver every buyer owns no order.
  Handler& WithCustomerResolver(CustomerResolver resolver);

  // ---- order entry ----
  // POST /sales-orders: 201 with the new order.
  void CreateOrder(const httpserver::Request& req, httpserver::Response& res) const;
  // PUT /sales-orders/{id}: 200 with the order.
  void UpdateOrder(const httpserver::Request& req, httpserver::Response& res) const;
  // DELETE /sales-orders/{id}: 204 without a body.
  void DeleteOrder(const httpserver::Request& req, httpserver::Response& res) const;
  // PUT /sales-orders/{id}/notes: 200 with the order.
  void UpdateOrderNotes(const httpserver::Request& req, httpserver::Response& res) const;

  // ---- order reads (queries) ----
  // GET /sales-orders: one page with the summary block in meta.
  void ListOrders(const httpserver::Request& req, httpserver::Response& res) const;
  // GET /sales-orders/{id} and /sales-orders/me/{id}.
  void GetOrder(const httpserver::Request& req, httpserver::Response& res) const;
  // GET /sales-orders/for-return?number=&store_id=
  void ForReturnLookup(const httpserver::Request& req, httpserver::Response& res) const;
  // GET /sales-orders/for-pickup
  void ForPickupLookup(const httpserver::Request& req, httpserver::Response& res) const;
  // GET /sales-orders/supervisors
  void ListSupervisors(const httpserver::Request& req, httpserver::Response& res) const;
  // GET /sales-orders/me
  void MyOrders(const httpserver::Request& req, httpserver::Response& res) const;
  // GET /sales-orders/me/summary
  void MyOrdersSummary(const httpserver::Request& req, httpserver::Response& res) const;

  // ---- approval and cancellation ----
  // POST /sales-orders/{id}/confirm and /cancel: no body; 200 with the order.
  void ConfirmOrder(const httpserver::Request& req, httpserver::Response& res) const;
  void CancelOrder(const httpserver::Request& req, httpserver::Response& res) const;

  Service& service() const { return *service_; }

 private:
  // The order named by the `id` path parameter that the caller may see and
  // act on; none after it has answered the failure itself.
  std::optional<SalesOrder> LoadOwnedOrder(const httpserver::Request& req,
                                           httpserver::Response& res) const;

  std::shared_ptr<Service> service_;
  CustomerResolver customer_resolver_;
};

}  // namespace sales::orders
