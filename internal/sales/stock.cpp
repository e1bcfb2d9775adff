// The stock-row operations of sales: reserve, release, the two deductions and
// restock. Each locks the row in the caller's transaction and leaves the
// commit, and the stock movement, to the caller.
#include "internal/sales/errors.hpp"
#include "internal/sales/rules.hpp"
#include "internal/sales/core.hpp"
#include "internal/sales/store.hpp"
#include "pkg/errors/errors.hpp"

namespace sales {
namespace {

bool Covers(const StockRow& row, const decimal::Decimal& quantity) {
  return !(row.quantity - row.reserved_quantity < quantity);
}

}  // namespace

StockRow Core::LockStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id) const {
  return LockStockRow(*store_, db, product_id, warehouse_id);
}

void Core::ReserveStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                           const decimal::Decimal& quantity) const {
  StockRow row = LockStock(db, product_id, warehouse_id);
  if (!allow_negative_stock_ && !Covers(row, quantity)) {
    throw errors::Error(ErrStockInsufficient);
  }
  store_->SetStockQuantity(db, row.id, row.quantity, row.reserved_quantity + quantity);
}

void Core::ReleaseStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                           const decimal::Decimal& quantity) const {
  StockRow row = LockStock(db, product_id, warehouse_id);
  decimal::Decimal reserved = row.reserved_quantity - quantity;
  if (reserved.IsNegative()) reserved = decimal::Decimal();
  store_->SetStockQuantity(db, row.id, row.quantity, reserved);
}

StockMove Core::DeductPermissiveStock(database::DBTX& db, int64_t product_id,
                                         int64_t warehouse_id,
                                         const decimal::Decimal& quantity) const {
  StockRow row = LockStock(db, product_id, warehouse_id);
  const decimal::Decimal after = row.quantity - quantity;
  store_->SetStockQuantity(db, row.id, after, row.reserved_quantity);
  return {row.quantity, after};
}

StockMove Core::DeductPOSStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                                  const decimal::Decimal& quantity) const {
  StockRow row = LockStock(db, product_id, warehouse_id);
  // What other orders have reserved is not for sale at the till.
  if (!allow_negative_stock_ && !Covers(row, quantity)) {
    throw errors::Error(ErrStockInsufficient);
  }
  const decimal::Decimal after = row.quantity - quantity;
  store_->SetStockQuantity(db, row.id, after, row.reserved_quantity);
  return {row.quantity, after};
}

StockMove Core::RestockStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                                const decimal::Decimal& quantity) const {
  return RestockStockRow(*store_, db, product_id, warehouse_id, quantity);
}

}  // namespace sales
