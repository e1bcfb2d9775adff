/*
 * Attaches the payment routes of three path groups to the API router. The order and point-of-sale
 * groups carry the sign-in and activity-log middleware, while the /midtrans group has a token gate
 * instead. Handlers are captured by value in the route lambdas, because the routes outlive this
 * call.
 */
#include "cmd/server/storefront_wiring.hpp"

#include <vector>

#include "cmd/server/access.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/sales/gateway/handler.hpp"
#include "internal/sales/storefront/handler.hpp"

namespace app {

void MountStorefrontPayments(httpserver::Group& api, const APIDeps& d) {
  using httpserver::Request;
  using httpserver::Response;
  // The token gate below takes a pointer to the service inside this handler that shares the
  // handler's ownership, so the service cannot be destroyed while the gate still holds it.
  auto h = d.gateway;
  // Puts the idempotency guard ahead of the given check when there is one; without it the chain is
  // the check alone.
  auto guarded = [&d](httpserver::Middleware check) {
    std::vector<httpserver::Middleware> chain;
    if (d.foundation->idempotency) chain.push_back(d.foundation->idempotency);
    chain.push_back(std::move(check));
    return chain;
  };

  auto& orders = api.Sub("/sales-orders", {d.auth, d.activity_log});
  orders.Get("/payment-reconciliation",
             [h](Request& q, Response& r) { h->StrandedInvoiceReport(q, r); },
             {auth::RequirePermission("fakturisasi.invoices.view")});
  auto buyer = d.storefront;
  orders.Post("/{id}/pay", [buyer](Request& q, Response& r) { buyer->PayCheckout(q, r); },
              guarded(auth::RequireApp(std::string(auth::kAppEcommerce))));
  orders.Get("/{id}/payment-status", [h](Request& q, Response& r) { h->SnapPaymentStatus(q, r); },
             {RequireOrderPaymentAccess()});

  auto& pos = api.Sub("/pos", {d.auth, d.activity_log});
  pos.Get("/{id}/payment-status", [h](Request& q, Response& r) { h->SnapPOSStatus(q, r); },
          {auth::RequirePermission("sales.pos.create")});

  // No sign-in: the scheduler holds the shared token, checked by the handler
  // after the idempotency guard.
  auto& gateway = api.Sub("/midtrans", {sales::gateway::SnapSweepTokenGate(
                                            std::shared_ptr<const sales::gateway::Service>(
                                                h, &h->service()))});
  // Stays empty when there is no idempotency guard.
  std::vector<httpserver::Middleware> sweep_chain;
  if (d.foundation->idempotency) sweep_chain.push_back(d.foundation->idempotency);
  gateway.Post("/sweep", [h](Request& q, Response& r) { h->SweepSnapInvoices(q, r); },
               sweep_chain);
}

}  // namespace app
