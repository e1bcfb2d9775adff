#pragma once
// The buyer's payment of its own storefront order (POST /sales-orders/{id}/pay)
// over the storefront flow.
#include <memory>
#include <utility>

#include "internal/sales/handler_support.hpp"
#include "internal/sales/storefront/service.hpp"

namespace sales::storefront {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  // POST /sales-orders/{id}/pay: the buyer's payment; 200 with the order and
  // the invoice paid.
  void PayCheckout(const httpserver::Request& req, httpserver::Response& res) const;

  Service& service() const { return *service_; }

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace sales::storefront
