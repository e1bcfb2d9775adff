#pragma once
// The access policy of the routes (namespace accesspolicy: ::access is POSIX),
// beside the ordinary guards: sales
// access (back office, point of sale, storefront administrators and, for two
// actions, buyers), the order-cancel guard over it, and report access
// (platform users and storefront administrators only). All sit inside token
// authentication.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pkg/httpserver/http.hpp"

namespace database {
class DBTX;
}

namespace accesspolicy {

// Whether the user's live linked customer administers the storefront. A
// failure (thrown) counts as false.
using EcommerceAdminTest = std::function<bool(int64_t user_id)>;

httpserver::Middleware RequireSalesAccess(std::string code);
// The order-cancel route: a cashier at the till (access pos or platform)
// passes at once; everyone else as RequireSalesAccess with
// sales.sales-orders.cancel allows, buyers included (the handler holds them
// to their own orders).
httpserver::Middleware RequireOrderCancelAccess();
// The order-status route: a storefront buyer (the handler holds it to its own
// orders), a cashier or store manager, or a holder of one of the order or
// packing permissions.
httpserver::Middleware RequireOrderStatusAccess();
// The order payment routes (checkout, QRIS, payment status): a storefront
// buyer, a holder of the order, packing or till permissions, a cashier,
// admin or owner, or a platform or storefront-administrator user. The
// service holds each caller to the orders it may act on.
httpserver::Middleware RequireOrderPaymentAccess();
httpserver::Middleware RequireReportAccess(std::string code, EcommerceAdminTest is_ecommerce_admin);

// The test over the customers table.
EcommerceAdminTest CustomerEcommerceAdminTest(std::shared_ptr<database::DBTX> db);

}  // namespace accesspolicy
