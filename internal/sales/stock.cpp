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

// Takes a till line out of the locked row, in memory; the caller writes it.
StockMove TakeAtTill(StockRow& row, const decimal::Decimal& quantity, bool allow_negative) {
  // What other orders have reserved is not for sale at the till.
  if (!allow_negative && !Covers(row, quantity)) throw errors::Error(ErrStockInsufficient);
  const decimal::Decimal before = row.quantity;
  row.quantity = row.quantity - quantity;
  return {before, row.quantity};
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

void Core::ReserveRow(StockRow& row, const decimal::Decimal& quantity) const {
  if (!allow_negative_stock_ && !Covers(row, quantity)) {
    throw errors::Error(ErrStockInsufficient);
  }
  row.reserved_quantity = row.reserved_quantity + quantity;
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
  const StockMove move = TakeAtTill(row, quantity, allow_negative_stock_);
  store_->SetStockQuantity(db, row.id, row.quantity, row.reserved_quantity);
  return move;
}

std::vector<StockMove> Core::DeductPOSStockLines(
    database::DBTX& db, int64_t warehouse_id,
    std::span<const std::pair<int64_t, decimal::Decimal>> lines) const {
  std::vector<int64_t> ids;
  ids.reserve(lines.size());
  for (const auto& line : lines) ids.push_back(line.first);
  StockRows rows = LockSalesStockRows(db, warehouse_id, std::move(ids));
  std::vector<StockMove> moves;
  moves.reserve(lines.size());
  for (const auto& [product_id, quantity] : lines) {
    auto row = rows.find(product_id);
    if (row == rows.end()) throw errors::Error(ErrNotFound);
    moves.push_back(TakeAtTill(row->second, quantity, allow_negative_stock_));
  }
  SaveSalesStockRows(db, rows);
  return moves;
}

StockMove Core::RestockStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                                const decimal::Decimal& quantity) const {
  return RestockStockRow(*store_, db, product_id, warehouse_id, quantity);
}

}  // namespace sales
