#pragma once
// The payment vouchers over HTTP and their /payment-vouchers route group.
#include <memory>

#include "internal/finance/vouchers/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace finance {

class VoucherHandler {
 public:
  explicit VoucherHandler(std::shared_ptr<const VoucherService> service);

  // GET /payment-vouchers
  void ListPaymentVouchers(httpserver::Request& req, httpserver::Response& res) const;
  // GET /payment-vouchers/{id}
  void GetPaymentVoucher(httpserver::Request& req, httpserver::Response& res) const;
  // POST /payment-vouchers
  void CreatePaymentVoucher(httpserver::Request& req, httpserver::Response& res) const;
  // POST /payment-vouchers/{id}/post
  void PostPaymentVoucher(httpserver::Request& req, httpserver::Response& res) const;
  // POST /payment-vouchers/{id}/void
  void VoidPaymentVoucher(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const VoucherService> svc_;
};

struct VoucherRouteDeps {
  std::shared_ptr<const VoucherHandler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
  httpserver::Middleware idempotency;   // before the permission check; skipped when empty
};

// Authentication, then the activity log, then each route's checks; the three
// POST routes put the idempotency guard before the permission check.
void PaymentVoucherRoutes(httpserver::Group& api, const VoucherRouteDeps& deps);

}  // namespace finance
