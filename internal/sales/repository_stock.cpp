// Stock rows as sales locks and writes them.
#include <algorithm>

#include "internal/sales/errors.hpp"
#include "internal/sales/stock.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/pgarray/pgarray.hpp"

namespace sales {
namespace {

constexpr std::string_view kGetSalesStockRowForUpdate =
    "SELECT id, product_id, warehouse_id, quantity, reserved_quantity, created_at, updated_at "
    "FROM stocks WHERE product_id = $1 AND warehouse_id = $2 FOR UPDATE";

constexpr std::string_view kEnsureSalesStockRow =
    "INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity, last_updated_at) "
    "VALUES ($1, $2, 0, 0, now()) ON CONFLICT (product_id, warehouse_id) DO NOTHING";

// Rows of existing products only: a missing product is the caller's to refuse.
constexpr std::string_view kEnsureSalesStockRows =
    "INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity, last_updated_at) "
    "SELECT p.id, $1, 0, 0, now() FROM products p WHERE p.id = ANY($2::bigint[]) ORDER BY p.id "
    "ON CONFLICT (product_id, warehouse_id) DO NOTHING";

constexpr std::string_view kUpdateSalesStockRow =
    "UPDATE stocks SET quantity = $2, reserved_quantity = $3, last_updated_at = now(), "
    "updated_at = now() WHERE id = $1";

// Locks are taken in the order the rows come out, so in product id order.
constexpr std::string_view kLockSalesStockRows =
    "SELECT id, product_id, warehouse_id, quantity, reserved_quantity, created_at, updated_at "
    "FROM stocks WHERE warehouse_id = $1 AND product_id = ANY($2::bigint[]) "
    "ORDER BY product_id FOR UPDATE";

constexpr std::string_view kUpdateSalesStockRows =
    "UPDATE stocks s SET quantity = v.quantity, reserved_quantity = v.reserved_quantity, "
    "last_updated_at = now(), updated_at = now() "
    "FROM unnest($1::bigint[], $2::numeric[], $3::numeric[]) "
    "AS v(id, quantity, reserved_quantity) WHERE s.id = v.id";

constexpr std::string_view kProductsStocked =
    "SELECT p.id, EXISTS (SELECT 1 FROM stocks s WHERE s.product_id = p.id "
    "AND s.warehouse_id = $2) AS stocked FROM products p "
    "WHERE p.id = ANY($1::bigint[]) AND p.deleted_at IS NULL";

struct ProductStocked {
  int64_t id = 0;
  bool stocked = false;
};
BOOST_DESCRIBE_STRUCT(ProductStocked, (), (id, stocked))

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

StockRows LockSalesStockRows(database::DBTX& db, int64_t warehouse_id,
                             std::vector<int64_t> product_ids) {
  std::sort(product_ids.begin(), product_ids.end());
  product_ids.erase(std::unique(product_ids.begin(), product_ids.end()), product_ids.end());
  StockRows out;
  if (product_ids.empty()) return out;
  const auto lock = [&](std::span<const int64_t> ids) {
    for (const StockRow& row : database::ScanAll<StockRow>(
             db.Query(kLockSalesStockRows, warehouse_id, pgarray::Bigints(ids)))) {
      out.emplace(row.product_id, row);
    }
  };
  lock(product_ids);
  std::vector<int64_t> missing;
  for (int64_t id : product_ids) {
    if (!out.contains(id)) missing.push_back(id);
  }
  if (missing.empty()) return out;
  // New rows, still before any draw; a concurrent first insert of a pair is
  // ignored, so both writers end up on one row.
  db.Exec(kEnsureSalesStockRows, warehouse_id, pgarray::Bigints(missing));
  lock(missing);
  return out;
}

void SaveSalesStockRows(database::DBTX& db, std::span<const StockRow> rows) {
  if (rows.empty()) return;
  pgarray::Literal ids, quantities, reserved;
  for (const StockRow& r : rows) {
    ids.Add(std::to_string(r.id));
    quantities.Add(r.quantity.String());
    reserved.Add(r.reserved_quantity.String());
  }
  if (db.Exec(kUpdateSalesStockRows, ids.Text(), quantities.Text(), reserved.Text()) !=
      static_cast<int64_t>(rows.size())) {
    throw errors::Error(ErrNotFound);
  }
}

void SaveSalesStockRows(database::DBTX& db, const StockRows& rows) {
  std::vector<StockRow> all;
  all.reserve(rows.size());
  for (const auto& [id, row] : rows) all.push_back(row);
  SaveSalesStockRows(db, all);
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

std::vector<StockRow> Repository::LockStockRows(database::DBTX& db, int64_t warehouse_id,
                                                std::span<const int64_t> product_ids) {
  return database::ScanAll<StockRow>(
      db.Query(kLockSalesStockRows, warehouse_id, pgarray::Bigints(product_ids)));
}

void Repository::SetStockQuantities(database::DBTX& db, std::span<const StockRow> rows) {
  SaveSalesStockRows(db, rows);
}

std::map<int64_t, bool> Repository::ProductsStocked(database::DBTX* db,
                                                    std::span<const int64_t> ids,
                                                    int64_t warehouse_id) {
  std::map<int64_t, bool> out;
  if (ids.empty()) return out;
  for (const ProductStocked& p : database::ScanAll<ProductStocked>(
           OnOrPool(db).Query(kProductsStocked, pgarray::Bigints(ids), warehouse_id))) {
    out[p.id] = p.stocked;
  }
  return out;
}

}  // namespace sales
