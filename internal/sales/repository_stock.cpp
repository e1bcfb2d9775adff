// Stock rows as sales locks and writes them.
#include "internal/sales/errors.hpp"
#include "internal/sales/stock.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace sales {
namespace {

constexpr std::string_view kGetSalesStockRowForUpdate =
    "SELECT id, product_id, warehouse_id, quantity, reserved_quantity, created_at, updated_at "
    "FROM stocks WHERE product_id = $1 AND warehouse_id = $2 FOR UPDATE";

constexpr std::string_view kEnsureSalesStockRow =
    "INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity, last_updated_at) "
    "VALUES ($1, $2, 0, 0, now()) ON CONFLICT (product_id, warehouse_id) DO NOTHING";

constexpr std::string_view kUpdateSalesStockRow =
    "UPDATE stocks SET quantity = $2, reserved_quantity = $3, last_updated_at = now(), "
    "updated_at = now() WHERE id = $1";

}  // namespace

std::optional<StockRow> GetSalesStockRowForUpdate(database::DBTX& db, int64_t product_id,
                                                  int64_t warehouse_id) {
  return database::ScanFirst<StockRow>(db.Query(kGetSalesStockRowForUpdate, product_id,
                                                warehouse_id));
}

void EnsureSalesStockRow(database::DBTX& db, int64_t product_id, int64_t warehouse_id) {
  db.Exec(kEnsureSalesStockRow, product_id, warehouse_id);
}

int64_t UpdateSalesStockRow(database::DBTX& db, int64_t id, const decimal::Decimal& quantity,
                            const decimal::Decimal& reserved_quantity) {
  return db.Exec(kUpdateSalesStockRow, id, quantity, reserved_quantity);
}

void Repository::EnsureStockRow(database::DBTX& db, int64_t product_id, int64_t warehouse_id) {
  EnsureSalesStockRow(db, product_id, warehouse_id);
}

StockRow Repository::LockStockForUpdate(database::DBTX& db, int64_t product_id,
                                        int64_t warehouse_id) {
  std::optional<StockRow> row = GetSalesStockRowForUpdate(db, product_id, warehouse_id);
  if (!row) throw errors::Error(ErrNotFound);
  return *row;
}

void Repository::SetStockQuantity(database::DBTX& db, int64_t stock_id,
                                  const decimal::Decimal& quantity,
                                  const decimal::Decimal& reserved_quantity) {
  if (UpdateSalesStockRow(db, stock_id, quantity, reserved_quantity) == 0) {
    throw errors::Error(ErrNotFound);
  }
}

}  // namespace sales
