// The buyer's payment route.
#include "internal/auth/model.hpp"
#include "internal/sales/storefront/handler.hpp"

namespace sales::storefront {

using httpserver::Request;
using httpserver::Response;

void Handler::PayCheckout(const Request& req, Response& res) const {
  PayCheckoutInput in;
  if (!Decode(req, res, in)) return;
  Guarded(req, res, [&] {
    const Context ctx = ContextFrom(req);
    // Without a signed-in user the buyer id is 0. The service looks a customer up by this id, and
    // answers not found unless that customer is the order's own.
    const PayCheckoutResult r =
        service_->PayCheckout(ctx, PathID(req), ctx.user ? ctx.user->id : 0,
                              in.payment_method);
    httpresponse::OK(res, 200, req.request_id, r);
  });
}

}  // namespace sales::storefront
