#pragma once
// The /payment-vouchers route group of the hardening handler object.
#include <memory>

#include "pkg/httpserver/router.hpp"

namespace finance {

class Hardening;

struct VoucherRouteDeps {
  std::shared_ptr<const Hardening> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
  httpserver::Middleware idempotency;   // before the permission check; skipped when empty
};

// Authentication, then the activity log, then each route's checks; the three
// POST routes put the idempotency guard before the permission check.
void PaymentVoucherRoutes(httpserver::Group& api, const VoucherRouteDeps& deps);

}  // namespace finance
