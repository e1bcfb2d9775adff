// The stock-row operations of sales: reserve, release, the two deductions and
// restock. Each locks the row in the caller's transaction and leaves the
// commit, and the stock movement, to the caller.
#include <map>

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
  for (const auto& line : lines) {
    if (ids.empty() || ids.back() != line.first) ids.push_back(line.first);
  }
  std::vector<StockRow> rows = store_->LockStockRows(db, warehouse_id, ids);
  std::map<int64_t, StockRow*> by_product;
  for (StockRow& row : rows) by_product.emplace(row.product_id, &row);
  std::vector<StockRow> made;
  made.reserve(ids.size());
  for (int64_t id : ids) {
    if (!by_product.contains(id)) {
      made.push_back(LockStock(db, id, warehouse_id));
      by_product.emplace(id, &made.back());
    }
  }
  std::vector<StockMove> moves;
  moves.reserve(lines.size());
  for (const auto& [product_id, quantity] : lines) {
    moves.push_back(TakeAtTill(*by_product.at(product_id), quantity, allow_negative_stock_));
  }
  rows.insert(rows.end(), made.begin(), made.end());
  store_->SetStockQuantities(db, rows);
  return moves;
}

StockMove Core::RestockStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                                const decimal::Decimal& quantity) const {
  return RestockStockRow(*store_, db, product_id, warehouse_id, quantity);
}

}  // namespace sales
