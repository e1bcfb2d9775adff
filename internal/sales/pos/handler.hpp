#pragma once
// The /pos handlers over the point-of-sale flow: checkout, void and the till
// payment; and the lenient reading of the checkout body.
#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <string>
#include <utility>

#include "internal/sales/handler_support.hpp"
#include "internal/sales/pos/service.hpp"

namespace sales {

// The checkout body: the first present non-null key of each field's aliases
// wins; "tunai" is cash; customer ids are read flexibly; other values of the
// wrong JSON type are left unset. A decimal that cannot be read, or a line
// that cannot be read, throws jsonx::TypeError naming it; a body that is not
// an object throws jsonx::ShapeError.
POSInput ReadPOSInput(const boost::json::value& body);
// The void's body; the till payment's body.
struct POSVoidInput {
  std::string reason;
};
BOOST_DESCRIBE_STRUCT(POSVoidInput, (), (reason))
struct PayPOSPickupInput {
  std::string payment_method;
  std::string reference_number;
};
BOOST_DESCRIBE_STRUCT(PayPOSPickupInput, (), (payment_method, reference_number))

}  // namespace sales

namespace sales::pos {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  // POST /pos: 201 with {sales_order, invoice}.
  void ProcessPOS(const httpserver::Request& req, httpserver::Response& res) const;
  // POST /pos/{id}/void: 200 with the order.
  void VoidPOS(const httpserver::Request& req, httpserver::Response& res) const;
  // POST /pos/{id}/pay: 200 with the order.
  void PayPOSPickup(const httpserver::Request& req, httpserver::Response& res) const;

  Service& service() const { return *service_; }

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace sales::pos
