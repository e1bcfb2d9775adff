#pragma once
// The gateway's handlers: the hosted checkout and QRIS of an order, the
// notification webhook, the payment-status polls, the sweep and the stranded
// report.
#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/sales/gateway/service.hpp"
#include "internal/sales/handler_support.hpp"

namespace sales {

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

}  // namespace sales

namespace sales::gateway {

// The /midtrans group answers like a missing path while no sweep token is set.
httpserver::Middleware SnapSweepTokenGate(std::shared_ptr<const gateway::Service> service);

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  Service& service() const { return *service_; }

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
};

}  // namespace sales::gateway
