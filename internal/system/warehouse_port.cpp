/*
 * Keeps the SQL for creating, checking and retiring a warehouse as constants and runs it with the
 * caller's values bound as numbered parameters. The store count and the history probe only read,
 * and neither write consults them, so a caller that wants them to decide between deactivating and
 * deleting must call them first. Nothing is remembered between calls.
 */
#include "internal/system/warehouse_port.hpp"

#include <array>
#include <string_view>

#include "pkg/database/database.hpp"

namespace sysadmin {
namespace {

// RETURNING makes the insert yield a row, from which CreateWarehouse reads the new id as column 0.
constexpr std::string_view kCreateWarehouse =
    "INSERT INTO warehouses (code, name, address, is_active, created_at, updated_at) "
    "VALUES ($1, $2, $3, true, now(), now()) RETURNING id";

constexpr std::string_view kCountStoresByWarehouse =
    "SELECT count(*) FROM stores WHERE warehouse_id = $1";

constexpr std::string_view kDeactivateWarehouse =
    "UPDATE warehouses SET is_active = false, updated_at = now() WHERE id = $1";

constexpr std::string_view kDeleteWarehouse = "DELETE FROM warehouses WHERE id = $1";

// to_regclass yields NULL for an unknown name instead of raising an error, so a missing table
// reads as false.
constexpr std::string_view kTableExists = "SELECT to_regclass($1) IS NOT NULL";

// `table` must name the table that `query` reads, because its existence decides whether `query` is
// run.
struct HistoryCheck {
  std::string_view table;
  std::string_view query;
};

// The records that keep a warehouse alive as history. The tables belong to
// other subsystems and appear as those are installed.
constexpr std::array<HistoryCheck, 9> kHistory = {{
    {"stocks", "SELECT EXISTS (SELECT 1 FROM stocks WHERE warehouse_id = $1 AND quantity <> 0)"},
    {"stock_movements", "SELECT EXISTS (SELECT 1 FROM stock_movements WHERE warehouse_id = $1)"},
    {"stock_opnames", "SELECT EXISTS (SELECT 1 FROM stock_opnames WHERE warehouse_id = $1)"},
    {"stock_transfers",
     "SELECT EXISTS (SELECT 1 FROM stock_transfers "
     "WHERE from_warehouse_id = $1 OR to_warehouse_id = $1)"},
    {"sales_orders", "SELECT EXISTS (SELECT 1 FROM sales_orders WHERE warehouse_id = $1)"},
    {"purchase_orders", "SELECT EXISTS (SELECT 1 FROM purchase_orders WHERE warehouse_id = $1)"},
    {"delivery_orders", "SELECT EXISTS (SELECT 1 FROM delivery_orders WHERE warehouse_id = $1)"},
    {"goods_receipts", "SELECT EXISTS (SELECT 1 FROM goods_receipts WHERE warehouse_id = $1)"},
    {"sales_returns", "SELECT EXISTS (SELECT 1 FROM sales_returns WHERE warehouse_id = $1)"},
}};

}  // namespace

int64_t CreateWarehouse(database::DBTX& db, const NewWarehouse& w) {
  return db.QueryRow(kCreateWarehouse, w.code, w.name, w.address).Int64(0);
}

int64_t CountStoresByWarehouse(database::DBTX& db, int64_t warehouse_id) {
  return db.QueryRow(kCountStoresByWarehouse, warehouse_id).Int64(0);
}

bool WarehouseHasInventory(database::DBTX& db, int64_t warehouse_id) {
  for (const auto& check : kHistory) {
    // This test has to come first: selecting from a missing table is an error, and in PostgreSQL
    // that would abort the caller's transaction.
    if (!db.QueryRow(kTableExists, check.table).Bool(0)) continue;
    // The first hit settles the answer. A stocks row counts at quantity 5 or -5 but not at 0.
    if (db.QueryRow(check.query, warehouse_id).Bool(0)) return true;
  }
  return false;
}

int64_t DeactivateWarehouse(database::DBTX& db, int64_t warehouse_id) {
  // The statement does not look at is_active, so an already inactive warehouse still counts as 1
  // row; 0 means no such id.
  return db.Exec(kDeactivateWarehouse, warehouse_id);
}

int64_t DeleteWarehouse(database::DBTX& db, int64_t warehouse_id) {
  return db.Exec(kDeleteWarehouse, warehouse_id);
}

}  // namespace sysadmin
