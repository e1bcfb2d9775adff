// Confirmation (approval) and cancellation of orders.
#include <algorithm>
#include <map>

#include "internal/auth/model.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/orders/service.hpp"
#include "internal/sales/rules.hpp"
#include "pkg/database/retry.hpp"
#include "pkg/errors/errors.hpp"

namespace sales::orders {
namespace {

bool HasRole(const Context& ctx, std::string_view role) {
  return ctx.user && ctx.user->role == role;
}

// The warehouse role never acts on an order's acceptance; it sees nothing.
void RefuseWarehouseRole(const Context& ctx) {
  if (HasRole(ctx, auth::kRoleWarehouse)) throw errors::New(ErrNotFound);
}

bool TakesStockAtPlacement(std::string_view order_type) {
  return order_type == kOrderTypePOS || order_type == kOrderTypeEcommerce;
}

}  // namespace

Service& Service::WithCancelLedger(StockLedger ledger) {
  cancel_ledger_ = std::move(ledger);
  return *this;
}

SalesOrder Service::Confirm(const Context& ctx, int64_t id) const {
  RefuseWarehouseRole(ctx);
  {
    auto tx = store_->Begin();
    const GetSalesOrderByIDRow row = store_->OrderByIDForUpdate(*tx, id);
    core_->CheckScope(ctx, row.store_id);
    if (row.status != kStatusDraft && row.status != kStatusPendingApproval) {
      throw errors::New(ErrInvalidStatus);
    }
    store_->SetOrderStatus(*tx, id, kStatusConfirmed);
    if (ctx.user) store_->StampApprover(*tx, id, ctx.user->id);
    tx->Commit();
  }
  core_->RunOnConfirm(ctx, id);
  return Get(ctx, id);
}

SalesOrder Service::Cancel(const Context& ctx, int64_t id) const {
  return database::RetryingTx("sales order cancel", [&] {
    RefuseWarehouseRole(ctx);
    {
      auto tx = store_->Begin();
      const GetSalesOrderByIDRow row = store_->OrderByIDForUpdate(*tx, id);
      core_->CheckScope(ctx, row.store_id);
      if (HasRole(ctx, auth::kRoleBuyer)) {
        int64_t own = 0;
        try {
          own = store_->CustomerByUserID(tx.get(), ctx.user->id);
        } catch (const errors::Error& e) {
          if (!errors::Is(e, ErrNotFound)) throw;
        }
        if (own != row.customer_id) throw errors::New(ErrNotFound);
      }
      if (row.status == kStatusShipped || row.status == kStatusDelivered ||
          row.status == kStatusCancelled) {
        throw errors::New(ErrCannotCancel);
      }
      // Goods on their way to the buyer are not withdrawn by a cancel, whatever
      // status their shipment left the order at.
      if (store_->HasGoodsShipped(*tx, id)) throw errors::New(ErrCannotCancel);
      if (row.paid_amount.IsPositive()) throw errors::New(ErrHasPayments);

      auto lines = store_->ItemsByOrder(id, tx.get());
      // Stock rows are locked in ascending product id; lines come in entry order.
      std::stable_sort(lines.begin(), lines.end(),
                       [](const auto& a, const auto& b) { return a.product_id < b.product_id; });
      if (!lines.empty() && !row.warehouse_id) throw errors::New(ErrCannotCancel);
      // A pos or storefront order took its stock off hand when it was placed,
      // and its movements say how much; one entered in the back office under
      // those types only reserved it. Only what was taken goes back on hand,
      // the rest is a reservation to release.
      std::map<int64_t, Decimal> taken;
      if (!lines.empty() && TakesStockAtPlacement(row.order_type)) {
        taken = store_->StockTakenByOrder(*tx, id, *row.warehouse_id);
      }
      // Every row at once, then the restock's movements under one draw.
      std::vector<int64_t> products;
      products.reserve(lines.size());
      for (const auto& line : lines) products.push_back(line.product_id);
      StockRows rows;
      if (!lines.empty()) rows = stockrows::Lock(*tx, *row.warehouse_id, products);
      std::vector<StockLedgerLine> moved;
      for (const auto& line : lines) {
        const Decimal q = line.base_quantity.IsPositive() ? line.base_quantity : line.quantity;
        Decimal& left = taken[line.product_id];
        const Decimal back = std::min(q, left);
        StockRow& stock = rows.at(line.product_id);
        if (back.IsPositive()) {
          const StockMove move = stockrows::Restock(stock, back);
          moved.push_back({line.product_id, move.before, move.after, back});
          left = left - back;
        }
        const Decimal reserved = q - back;
        if (reserved.IsPositive()) stockrows::Release(stock, reserved);
      }
      stockrows::Save(*tx, rows, ErrNotFound);
      if (cancel_ledger_ && !moved.empty()) {
        FromPort([&] { cancel_ledger_(ctx, *tx, *row.warehouse_id, id, moved); });
      }
      store_->SetOrderStatus(*tx, id, kStatusCancelled);
      store_->CancelOrderInvoices(tx.get(), id);
      tx->Commit();
    }
    return Get(ctx, id);
  });
}

}  // namespace sales::orders
