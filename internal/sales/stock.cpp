// The stock-row operations of sales: reserve, release, the two deductions and
// restock, under the negative-stock switch of sales. Each locks the row in
// the caller's transaction and leaves the commit, and the stock movement, to
// the caller.

#include <array>

#include "internal/sales/core.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/stock.hpp"
#include "pkg/errors/errors.hpp"

namespace sales {
namespace {

void SaveRow(database::DBTX& db, const StockRow& row) {
  stockrows::Save(db, std::span<const StockRow>(&row, 1), ErrNotFound);
}

}  // namespace

// Built anew on each call from the switch, so a refusal carries ErrStockInsufficient.
stockrows::Policy Core::StockPolicy() const {
  return stockrows::Policy(allow_negative_stock_, ErrStockInsufficient);
}

// Returns a copy of the locked row, so a change reaches the database only through SaveRow. A
// missing row is created with zero quantities inside the caller's transaction; a rollback removes
// it again.
StockRow Core::LockStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id) const {
  const std::array<int64_t, 1> products{product_id};
  StockRows rows = stockrows::Lock(db, warehouse_id, products, stockrows::Missing::kCreate);
  auto row = rows.find(product_id);
  if (row == rows.end()) throw errors::Error(ErrNotFound);
  return row->second;
}

// The lock is held from the check to the write, so parallel reservations cannot both take the last
// units. With 10 on hand and 4 reserved, 6 passes; 7 is refused unless the switch is on.
void Core::ReserveStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                        const decimal::Decimal& quantity) const {
  StockRow row = LockStock(db, product_id, warehouse_id);
  ReserveRow(row, quantity);
  SaveRow(db, row);
}

// Changes the row in memory only: the caller locks it before and saves it after.
void Core::ReserveRow(StockRow& row, const decimal::Decimal& quantity) const {
  stockrows::Reserve(row, quantity, StockPolicy());
}

void Core::ReleaseStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                        const decimal::Decimal& quantity) const {
  StockRow row = LockStock(db, product_id, warehouse_id);
  // No policy applies here: releasing 5 of 3 reserved leaves 0.
  stockrows::Release(row, quantity);
  SaveRow(db, row);
}

StockMove Core::DeductPermissiveStock(database::DBTX& db, int64_t product_id,
                                      int64_t warehouse_id,
                                      const decimal::Decimal& quantity) const {
  StockRow row = LockStock(db, product_id, warehouse_id);
  // Ignores the switch: taking 5 from 2 on hand leaves -3, and the reserved quantity stays as it
  // was.
  const StockMove move = stockrows::Take(row, quantity, stockrows::Policy::Permissive());
  SaveRow(db, row);
  return move;
}

StockMove Core::DeductPOSStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                               const decimal::Decimal& quantity) const {
  StockRow row = LockStock(db, product_id, warehouse_id);
  // What other orders have reserved is not for sale at the till.
  const StockMove move = stockrows::Take(row, quantity, StockPolicy());
  SaveRow(db, row);
  return move;
}

// Gives the same moves and refusals as one DeductPOSStock call per line, but with one lock call
// and one save for the whole sale.
std::vector<StockMove> Core::DeductPOSStockLines(
    database::DBTX& db, int64_t warehouse_id,
    std::span<const std::pair<int64_t, decimal::Decimal>> lines) const {
  std::vector<int64_t> ids;
  ids.reserve(lines.size());
  for (const auto& line : lines) ids.push_back(line.first);
  StockRows rows = stockrows::Lock(db, warehouse_id, ids, stockrows::Missing::kCreate);
  std::vector<StockMove> moves;
  moves.reserve(lines.size());
  for (const auto& [product_id, quantity] : lines) {
    auto row = rows.find(product_id);
    if (row == rows.end()) throw errors::Error(ErrNotFound);
    // Lines of the same product change the same map entry, so they chain: from 10 on hand, lines
    // of 3 and 5 return the moves 10 to 7 and 7 to 2.
    moves.push_back(stockrows::Take(row->second, quantity, StockPolicy()));
  }
  // Reached only once each line has passed; a refused line throws before any deduction is written.
  stockrows::Save(db, rows, ErrNotFound);
  return moves;
}

StockMove Core::RestockStock(database::DBTX& db, int64_t product_id, int64_t warehouse_id,
                             const decimal::Decimal& quantity) const {
  StockRow row = LockStock(db, product_id, warehouse_id);
  // Adds to what is on hand even when that is negative: 5 onto -3 gives 2, with reservations
  // unchanged.
  const StockMove move = stockrows::Restock(row, quantity);
  SaveRow(db, row);
  return move;
}

}  // namespace sales
