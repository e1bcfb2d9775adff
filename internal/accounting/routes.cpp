/*
 * Mounts the accounting features under one /accounting group, whose authentication and optional
 * activity log sit in front of the sub-routes, skipping a feature whose dependency is empty.
 */
#include "internal/accounting/routes.hpp"

#include <string>
#include <utility>
#include <vector>

#include "internal/auth/middleware.hpp"

namespace accounting {

void Routes(httpserver::Group& api, const RouteDeps& d) {
  std::vector<httpserver::Middleware> mws{d.auth};
  if (d.activity_log) mws.push_back(d.activity_log);
  auto& g = api.Sub("/accounting", std::move(mws));
  // Holds d by reference, so it must not outlive the caller's RouteDeps. Without idempotency the
  // chain is the permission check alone.
  GuardChain guarded = [&d](std::string permission) {
    std::vector<httpserver::Middleware> chain;
    if (d.idempotency) chain.push_back(d.idempotency);
    chain.push_back(auth::RequirePermission(std::move(permission)));
    return chain;
  };
  if (d.chart) ChartRoutes(g, d.chart);
  if (d.journals) JournalRoutes(g, d.journals, guarded);
  if (d.advances) AdvanceRoutes(g, d.advances, guarded);
  if (d.periods) d.periods(g);
  if (d.ledger) LedgerRoutes(g, d.ledger, d.ledger_lane);
}

}  // namespace accounting
