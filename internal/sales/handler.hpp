#pragma once
// The HTTP face of sales: the handler object shared by the route groups
// /sales-orders, and the helpers every
// handler of them uses (path id, optional integers, request bodies, the
// buyer's ownership of an order, the one error mapper).
//
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/sales/handler_support.hpp"
#include "internal/sales/model.hpp"
#include "internal/sales/service.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpserver/http.hpp"

namespace sales {

// The body of the status request. The note is accepted and not used.
struct SOStatusInput {
  std::string status;
  std::optional<std::string> note;
};
BOOST_DESCRIBE_STRUCT(SOStatusInput, (), (status, note))

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service);

  // Without a resolver every buyer owns no order.
  Handler& WithCustomerResolver(CustomerResolver resolver);

  // ---- order entry handlers (not mounted yet) ----
  // POST /sales-orders: 201 with the new order.
  void CreateOrder(const httpserver::Request& req, httpserver::Response& res) const;
  // PUT /sales-orders/{id}: 200 with the order.
  void UpdateOrder(const httpserver::Request& req, httpserver::Response& res) const;
  // DELETE /sales-orders/{id}: 204 without a body.
  void DeleteOrder(const httpserver::Request& req, httpserver::Response& res) const;
  // PUT /sales-orders/{id}/notes: 200 with the order.
  void UpdateOrderNotes(const httpserver::Request& req, httpserver::Response& res) const;

  // Returns when the caller may act on an order of the customer; throws
  // ErrNotFound for a buyer's foreign order (so it answers like a missing
  // one) and the resolver's own failure unchanged.
  void AuthorizeBuyerOrder(const httpserver::Request& req, int64_t customer_id) const;

  // The order named by the `id` path parameter (an id, else an order
  // number) that the caller may see and act on; none after it has answered
  // the failure itself.
  std::optional<SalesOrder> LoadOwnedOrder(const httpserver::Request& req,
                                           httpserver::Response& res) const;

  Service& service() const { return *service_; }

  // ---- order handlers (order API) ----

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
  // ---- fulfilment ----
  // PATCH /sales-orders/{id}/status: approval, cancellation or a fulfilment
  // step by the trimmed, lower-cased status; 200 with the order. An order
  // number in the path acts on the order it names.
  void UpdateSalesOrderStatus(const httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<Service> service_;
  CustomerResolver customer_resolver_;
};

}  // namespace sales
