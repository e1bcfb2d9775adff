/*
 * Connects sales returns to stock and to HTTP. One function wraps an inventory movement writer in
 * a return ledger and hands it to the returns service; the other mounts the /returns routes, each
 * running its own access check after the group's authentication and activity log.
 */
#include "cmd/server/returns_wiring.hpp"

#include <utility>
#include <vector>

#include "cmd/server/access.hpp"
#include "cmd/server/sales_wiring.hpp"
#include "cmd/server/stock_ledgers.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/sales/returns/handler.hpp"

namespace app {

void InstallReturnLedger(sales::returns::Service& sales, std::shared_ptr<const KVSeq> seq,
                         std::string timezone,
                         std::shared_ptr<const inventory::Service> inventory) {
  LedgerDeps deps;
  deps.seq = std::move(seq);
  deps.timezone = std::move(timezone);
  deps.write = InventoryMovementWriter(std::move(inventory));
  sales.WithReturnLedger(SalesStockLedger(ReturnStockLedger(std::move(deps))));
}

void MountReturns(httpserver::Group& api, const ReturnRoutes& r) {
  using httpserver::Request;
  using httpserver::Response;
  auto& g = api.Sub("/returns", {r.auth, r.activity_log});
  // The lambdas copy this shared pointer, so the handler stays alive after the caller's
  // ReturnRoutes is gone.
  auto h = r.handler;
  std::vector<httpserver::Middleware> create;
  // The guard claims the key first, so a refused request is replayed too.
  if (r.idempotency) create.push_back(r.idempotency);
  create.push_back(RequireSalesAccess("sales.returns.create"));
  // The fixed segment wins over {id}, so "me" is not taken for a return id.
  g.Get("/me", [h](Request& q, Response& s) { h->MyReturns(q, s); },
        {auth::RequireApp(std::string(auth::kAppEcommerce))});
  g.Get("/", [h](Request& q, Response& s) { h->ListReturns(q, s); },
        {auth::RequirePermission("sales.returns.view")});
  g.Post("/", [h](Request& q, Response& s) { h->CreateReturn(q, s); }, std::move(create));
  g.Get("/{id}", [h](Request& q, Response& s) { h->GetReturn(q, s); },
        {auth::RequirePermission("sales.returns.view")});
}

}  // namespace app
