#pragma once
// The storefront's payment routes, the payment-status polls, the stranded
// report and the token-held sweep of open gateway invoices.
#include "cmd/server/routes.hpp"

namespace app {

// The buyer's payment, the two polls and the stranded report on their
// groups; the /midtrans group with its token gate and the sweep behind the
// idempotency guard.
void MountStorefrontPayments(httpserver::Group& api, const APIDeps& d);

}  // namespace app
