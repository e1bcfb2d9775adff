// The handler's own pieces and the confirm and cancel handlers.
#include "internal/sales/orders/handler.hpp"

#include <utility>

namespace sales::orders {

Handler::Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

Handler& Handler::WithCustomerResolver(CustomerResolver resolver) {
  customer_resolver_ = std::move(resolver);
  return *this;
}

std::optional<SalesOrder> Handler::LoadOwnedOrder(const httpserver::Request& req,
                                                  httpserver::Response& res) const {
  return sales::LoadOwnedOrder(*service_, customer_resolver_, req, res);
}

void Handler::ConfirmOrder(const httpserver::Request& req, httpserver::Response& res) const {
  // Answers 404 itself for an order the caller may not see or does not own.
  if (!LoadOwnedOrder(req, res)) return;
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->Confirm(ContextFrom(req), PathID(req)));
  });
}

void Handler::CancelOrder(const httpserver::Request& req, httpserver::Response& res) const {
  if (!LoadOwnedOrder(req, res)) return;
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->Cancel(ContextFrom(req), PathID(req)));
  });
}

}  // namespace sales::orders
