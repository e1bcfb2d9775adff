/*
 * Puts the voucher and till routes on the API group and hands the stock ledgers to the two flows
 * that sell out of a store. Each mount builds its route lambdas over a copied handler pointer, so
 * a request goes through the group's middlewares, then the route's own list, then into the
 * handler. Each installer fills a LedgerDeps and wraps it twice, first as a POS ledger and then as
 * a sales ledger, before the service takes it. The till gets a batch ledger built on a statement,
 * the storefront a ledger that writes through the inventory service.
 */
#include "cmd/server/pos_wiring.hpp"

#include "cmd/server/access.hpp"
#include "cmd/server/routes.hpp"
#include "cmd/server/sales_wiring.hpp"
#include "cmd/server/stock_ledgers.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/sales/pos/handler.hpp"
#include "internal/sales/storefront/service.hpp"
#include "internal/sales/vouchers/handler.hpp"

#include <vector>

namespace app {

using httpserver::Request;
using httpserver::Response;

void MountSalesVouchers(httpserver::Group& api, const APIDeps& d) {
  auto& g = api.Sub("/sales-vouchers", {d.auth, d.activity_log});
  auto h = d.sales_vouchers;
  g.Get("/", [h](Request& q, Response& r) { h->ListSalesVouchers(q, r); },
        {RequireSalesAccess("sales.sales-vouchers.view")});
  g.Post("/validate", [h](Request& q, Response& r) { h->ValidateSalesVoucher(q, r); },
         {auth::RequirePermission("sales.sales-vouchers.validate")});
  g.Post("/", [h](Request& q, Response& r) { h->CreateSalesVoucher(q, r); },
         {RequireSalesAccess("sales.sales-vouchers.create")});
  // Asks for the same permission as /validate, so a role that may check a voucher can also look it
  // up by its number without the view access that the list and the by-id route need.
  g.Get("/by-number/{voucher_number}",
        [h](Request& q, Response& r) { h->GetSalesVoucherByNumber(q, r); },
        {auth::RequirePermission("sales.sales-vouchers.validate")});
  g.Get("/{id}", [h](Request& q, Response& r) { h->GetSalesVoucherByID(q, r); },
        {RequireSalesAccess("sales.sales-vouchers.view")});
  g.Put("/{id}/status", [h](Request& q, Response& r) { h->UpdateSalesVoucherStatus(q, r); },
        {RequireSalesAccess("sales.sales-vouchers.update")});
  g.Put("/{id}", [h](Request& q, Response& r) { h->UpdateSalesVoucher(q, r); },
        {RequireSalesAccess("sales.sales-vouchers.update")});
  g.Delete("/{id}", [h](Request& q, Response& r) { h->DeleteSalesVoucher(q, r); },
           {RequireSalesAccess("sales.sales-vouchers.delete")});
}

void MountPOS(httpserver::Group& api, const APIDeps& d) {
  auto& g = api.Sub("/pos", {d.auth, d.activity_log,
                             auth::RequireAnyApp({std::string(auth::kAppPOS),
                                                  std::string(auth::kAppERP)})});
  auto h = d.pos;
  // Builds one route's middleware list, the idempotency guard first when there is one. Without one
  // the list holds just the check, so the route still mounts. It captures d by reference, which
  // holds because it is called while MountPOS runs and no route keeps it.
  auto guarded = [&d](httpserver::Middleware check) {
    std::vector<httpserver::Middleware> chain;
    if (d.foundation->idempotency) chain.push_back(d.foundation->idempotency);
    chain.push_back(std::move(check));
    return chain;
  };
  g.Post("/", [h](Request& q, Response& r) { h->ProcessPOS(q, r); },
         guarded(auth::RequirePermission("sales.pos.create")));
  g.Post("/{id}/void", [h](Request& q, Response& r) { h->VoidPOS(q, r); },
         guarded(auth::RequireAdmin()));
  g.Post("/{id}/pay", [h](Request& q, Response& r) { h->PayPOSPickup(q, r); },
         guarded(auth::RequirePermission("sales.pos.create")));
}

void InstallPOSLedger(sales::pos::Service& pos, std::shared_ptr<const KVSeq> seq,
                      std::string timezone) {
  LedgerDeps deps;
  deps.seq = std::move(seq);
  deps.timezone = std::move(timezone);
  // The till's movements go out as the inventory store's insert, sent with
  // the sale's other writes.
  deps.statement_all = InventoryMovementsStatement();
  // No writer is set on these deps: the batch ledger works from statement_all, where the
  // storefront's overload below sets write instead.
  pos.WithPOSLedgerBatch(SalesStockLedgerBatch(POSStockLedgerBatch(std::move(deps))));
}

void InstallPOSLedger(sales::storefront::Service& storefront, std::shared_ptr<const KVSeq> seq,
                      std::string timezone, std::shared_ptr<const inventory::Service> inventory) {
  LedgerDeps deps;
  deps.seq = std::move(seq);
  deps.timezone = std::move(timezone);
  deps.write = InventoryMovementWriter(std::move(inventory));
  storefront.WithPOSLedger(SalesStockLedger(POSStockLedger(std::move(deps))));
}

}  // namespace app
