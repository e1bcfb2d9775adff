#pragma once
// The HTTP face of sales: the handler object shared by the route groups
// /sales-orders, and the helpers every
// handler of them uses (path id, optional integers, request bodies, the
// buyer's ownership of an order, the one error mapper).
//
// The flows add their handlers to the class in blocks of their own.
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
// ---- payment gateway ----
// The optional body of the checkout request.
struct SnapTokenInput {
  std::optional<std::string> finish_url;
  std::optional<std::string> callback_url;
};
BOOST_DESCRIBE_STRUCT(SnapTokenInput, (), (finish_url, callback_url))
// The order QRIS answer; a zero expiry is written as 0001-01-01T00:00:00Z.
boost::json::object ToJSON(const OrderQRISResult& r);
// The return URL a checkout asks for: the body's finish_url, its
// callback_url, the Origin header, then the Referer's scheme and host, each
// trimmed; the first non-blank one, "" for none.
std::string FinishCandidate(const SnapTokenInput& in, std::string_view origin,
                            std::string_view referer);

struct SOStatusInput {
  std::string status;
  std::optional<std::string> note;
};
BOOST_DESCRIBE_STRUCT(SOStatusInput, (), (status, note))

// ---- payment-status polls and the gateway sweep ----
// The /midtrans group answers like a missing path while no sweep token is set.
httpserver::Middleware SnapSweepTokenGate(std::shared_ptr<const Service> service);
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
  // ---- payment gateway ----
  // POST /sales-orders/{id}/snap-token: 200 with the checkout token and page.
  void SnapToken(const httpserver::Request& req, httpserver::Response& res) const;
  // POST /sales-orders/{id}/qris: no body; 200 with the charge.
  void OrderQRIS(const httpserver::Request& req, httpserver::Response& res) const;
  // POST of a gateway notification: unauthenticated, held by its signature;
  // 200 with {"outcome": ...}.
  void MidtransNotification(const httpserver::Request& req, httpserver::Response& res) const;

  // ---- payment-status polls and the gateway sweep ----
  // GET /sales-orders/{id}/payment-status and /pos/{id}/payment-status.
  void SnapPaymentStatus(const httpserver::Request& req, httpserver::Response& res) const;
  void SnapPOSStatus(const httpserver::Request& req, httpserver::Response& res) const;
  // POST /midtrans/sweep: the outside scheduler's pass, held by the shared
  // token ("Bearer <token>" or the bare token).
  void SweepSnapInvoices(const httpserver::Request& req, httpserver::Response& res) const;
  // GET /sales-orders/payment-reconciliation?limit=
  void StrandedInvoiceReport(const httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<Service> service_;
  CustomerResolver customer_resolver_;
};

}  // namespace sales
