#include "internal/sales/rules.hpp"

#include "internal/auth/model.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/returns.hpp"
#include "internal/sales/store.hpp"
#include "pkg/errors/errors.hpp"

namespace sales {

bool IsBuyerCaller(std::string_view role, std::string_view application_access) {
  const bool buyer_role = role == auth::kRoleBuyer || role == "customer" || role == "b2b_client";
  return buyer_role && application_access != auth::kAppPlatform &&
         application_access != auth::kAppEcommerceAdmin;
}

void CheckStoreScope(const Context& ctx, std::optional<int64_t> store_id) {
  if (!store_id || !ctx.store_ids) return;
  const auto& ids = *ctx.store_ids;
  if (std::find(ids.begin(), ids.end(), *store_id) == ids.end()) throw errors::New(ErrNotFound);
}

StockRow LockStockRow(Store& store, database::DBTX& db, int64_t product_id,
                      int64_t warehouse_id) {
  try {
    return store.LockStockForUpdate(db, product_id, warehouse_id);
  } catch (const errors::Error& e) {
    if (!errors::Is(e, ErrNotFound)) throw;
  }
  // A concurrent first insert of the pair is ignored, so both end up on one row.
  store.EnsureStockRow(db, product_id, warehouse_id);
  return store.LockStockForUpdate(db, product_id, warehouse_id);
}

StockMove RestockStockRow(Store& store, database::DBTX& db, int64_t product_id,
                          int64_t warehouse_id, const Decimal& quantity) {
  StockRow row = LockStockRow(store, db, product_id, warehouse_id);
  const Decimal after = row.quantity + quantity;
  store.SetStockQuantity(db, row.id, after, row.reserved_quantity);
  return {row.quantity, after};
}

StockMove RestockRow(StockRow& row, const Decimal& quantity) {
  const Decimal before = row.quantity;
  row.quantity = row.quantity + quantity;
  return {before, row.quantity};
}

void ReleaseRow(StockRow& row, const Decimal& quantity) {
  row.reserved_quantity = row.reserved_quantity - quantity;
  if (row.reserved_quantity.IsNegative()) row.reserved_quantity = Decimal();
}

Decimal ProRata(const Decimal& amount, const Decimal& part, const Decimal& whole,
                int32_t places) {
  return (amount * part).Div(whole).Round(places);
}

}  // namespace sales
