#pragma once
// The handlers of sales returns (/returns) and of the received-goods proof
// (PATCH /sales-orders/{id}/received-proof) over the returns flow.
#include <memory>
#include <utility>

#include "internal/sales/handler_support.hpp"
#include "internal/sales/returns/service.hpp"

namespace sales::returns {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  // Without a resolver every buyer owns no order and no return.
  Handler& WithCustomerResolver(CustomerResolver resolver) {
    customer_resolver_ = std::move(resolver);
    return *this;
  }

  // POST /returns: 201 with the return as written.
  void CreateReturn(const httpserver::Request& req, httpserver::Response& res) const;
  // GET /returns/{id}: 200 with the return and its lines.
  void GetReturn(const httpserver::Request& req, httpserver::Response& res) const;
  // GET /returns: one page, without lines.
  void ListReturns(const httpserver::Request& req, httpserver::Response& res) const;
  // GET /returns/me: the returns of the caller's own customer.
  void MyReturns(const httpserver::Request& req, httpserver::Response& res) const;
  // PATCH /sales-orders/{id}/received-proof: 200 with the order.
  void AttachReceivedProof(const httpserver::Request& req, httpserver::Response& res) const;

  Service& service() const { return *service_; }

 private:
  std::shared_ptr<Service> service_;
  CustomerResolver customer_resolver_;
};

}  // namespace sales::returns
