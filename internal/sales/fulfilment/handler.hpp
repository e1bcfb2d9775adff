#pragma once
// The status route of /sales-orders: approval and cancellation through the
// order flow's OrderApproval port, the fulfilment steps through this flow.
#include <boost/describe/class.hpp>

#include <memory>
#include <optional>
#include <string>

#include "internal/sales/fulfilment/service.hpp"
#include "internal/sales/handler_support.hpp"
#include "pkg/httpserver/http.hpp"

namespace sales {

// The body of the status request. The note is accepted and not used.
struct SOStatusInput {
  std::string status;
  std::optional<std::string> note;
};
BOOST_DESCRIBE_STRUCT(SOStatusInput, (), (status, note))

}  // namespace sales

namespace sales::fulfilment {

class Handler {
 public:
  Handler(std::shared_ptr<const Service> service, std::shared_ptr<const OrderApproval> approval);

  // Without a resolver every buyer owns no order.
  Handler& WithCustomerResolver(CustomerResolver resolver);

  // PATCH /sales-orders/{id}/status: approval, cancellation or a fulfilment
  // step by the trimmed, lower-cased status; 200 with the order. An order
  // number in the path acts on the order it names.
  void UpdateSalesOrderStatus(const httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const Service> service_;
  std::shared_ptr<const OrderApproval> approval_;
  CustomerResolver customer_resolver_;
};

}  // namespace sales::fulfilment
