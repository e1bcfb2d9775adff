/*
 * Holds the SQL for warehouses and runs it on whatever database handle the caller passes, so the
 * caller decides whether calls share a transaction. Values travel as bound parameters, and each
 * function must pass them in the order of the $n placeholders. Rows are scanned into the warehouse
 * structs. Besides plain reads and writes, there are checks for stores and history attached to a
 * warehouse, which can inform a choice between deleting and deactivating it.
 */
#include "internal/warehouses/queries.hpp"

#include <array>
#include <string_view>

#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace warehouses {
namespace {

// The filter must stay the same as in kListWarehouses, or the total would not match the pages. An
// empty search gives the pattern '%%', which matches any non-null name, and a % or _ typed by the
// user acts as a wildcard.
constexpr std::string_view kCountWarehouses =
    "SELECT count(*) FROM warehouses "
    "WHERE name ILIKE '%' || $1::text || '%' OR code ILIKE '%' || $1::text || '%'";

// The fixed order by code is what lets LIMIT and OFFSET cut consistent pages.
constexpr std::string_view kListWarehouses =
    "SELECT id, code, name, address, is_active FROM warehouses "
    "WHERE name ILIKE '%' || $1::text || '%' OR code ILIKE '%' || $1::text || '%' "
    "ORDER BY code ASC LIMIT $2 OFFSET $3";

// EXISTS, unlike a join, yields a warehouse once however many active stores it has; one with none
// is left out.
constexpr std::string_view kListWarehouseOptions =
    "SELECT w.id, w.code, w.name, w.latitude, w.longitude FROM warehouses w "
    "WHERE w.is_active "
    "AND EXISTS (SELECT 1 FROM stores s WHERE s.warehouse_id = w.id AND s.is_active) "
    "ORDER BY w.code";

constexpr std::string_view kGetWarehouseByID =
    "SELECT id, code, name, address, is_active, latitude, longitude FROM warehouses WHERE id = $1";

constexpr std::string_view kCreateWarehouse =
    "INSERT INTO warehouses (code, name, address, is_active, latitude, longitude) "
    "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id";

// The code column is not among those set, so an update leaves a warehouse's code as it was
// created.
constexpr std::string_view kUpdateWarehouse =
    "UPDATE warehouses SET name = $2, address = $3, is_active = $4, latitude = $5, "
    "longitude = $6, updated_at = now() WHERE id = $1";

constexpr std::string_view kDeleteWarehouse = "DELETE FROM warehouses WHERE id = $1";

constexpr std::string_view kDeactivateWarehouse =
    "UPDATE warehouses SET is_active = false, updated_at = now() WHERE id = $1";

// Inactive stores count too, unlike in the options query.
constexpr std::string_view kCountStoresByWarehouse =
    "SELECT count(*) FROM stores WHERE warehouse_id = $1";

constexpr std::string_view kListWarehouseLocations =
    "SELECT id, code, name, address, city, is_active, latitude, longitude, coordinate_precision "
    "FROM warehouses ORDER BY id";

// to_regclass returns NULL for an unknown table instead of raising an error, which makes it usable
// as a probe.
constexpr std::string_view kTableExists = "SELECT to_regclass($1) IS NOT NULL";

// Pairs a table name to probe with the query to run if it exists; the query takes the warehouse id
// as $1 and returns one boolean.
struct HistoryCheck {
  std::string_view table;
  std::string_view query;
};

// The records that keep a warehouse as history. Tables of subsystems built
// later are looked for before they are read.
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

int64_t CountWarehouses(database::DBTX& db, const std::string& search) {
  return db.QueryRow(kCountWarehouses, search).Int64(0);
}

std::vector<Warehouse> ListWarehouses(database::DBTX& db, const std::string& search, int64_t limit,
                                      int64_t offset) {
  auto rows =
      database::ScanAll<WarehouseSummary>(db.Query(kListWarehouses, search, limit, offset));
  // The list query does not select coordinates, so only the summary part of each Warehouse is
  // filled and the remaining members keep their defaults.
  std::vector<Warehouse> out(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    static_cast<WarehouseSummary&>(out[i]) = std::move(rows[i]);
  }
  return out;
}

std::vector<Option> ListWarehouseOptions(database::DBTX& db) {
  return database::ScanAll<Option>(db.Query(kListWarehouseOptions));
}

// The result is optional because the id may match no row.
std::optional<Warehouse> GetWarehouseByID(database::DBTX& db, int64_t id) {
  return database::ScanFirst<Warehouse>(db.Query(kGetWarehouseByID, id));
}

int64_t CreateWarehouse(database::DBTX& db, const CreateWarehouseParams& p) {
  // RETURNING makes the insert yield a row, so the new id is read without a second query.
  return db
      .QueryRow(kCreateWarehouse, p.code, p.name, p.address, p.is_active, p.latitude, p.longitude)
      .Int64(0);
}

int64_t UpdateWarehouse(database::DBTX& db, const UpdateWarehouseParams& p) {
  // The id is passed first because it is $1, although it appears last in the statement.
  return db.Exec(kUpdateWarehouse, p.id, p.name, p.address, p.is_active, p.latitude, p.longitude);
}

int64_t DeleteWarehouse(database::DBTX& db, int64_t id) { return db.Exec(kDeleteWarehouse, id); }

int64_t DeactivateWarehouse(database::DBTX& db, int64_t id) {
  return db.Exec(kDeactivateWarehouse, id);
}

int64_t CountStoresByWarehouse(database::DBTX& db, int64_t warehouse_id) {
  return db.QueryRow(kCountStoresByWarehouse, warehouse_id).Int64(0);
}

bool WarehouseHasInventory(database::DBTX& db, int64_t warehouse_id) {
  for (const auto& check : kHistory) {
    // Reading a missing table would be an error, and in PostgreSQL an error aborts the surrounding
    // transaction, so the probe has to come first.
    if (!db.QueryRow(kTableExists, check.table).Bool(0)) continue;
    // The first hit ends the search. A warehouse whose stocks rows are all at quantity 0 passes
    // the first check, but a single stock_movements row then makes the answer true.
    if (db.QueryRow(check.query, warehouse_id).Bool(0)) return true;
  }
  return false;
}

std::vector<Location> ListWarehouseLocations(database::DBTX& db) {
  // There is no filter, so inactive warehouses and those without coordinates are included.
  return database::ScanAll<Location>(db.Query(kListWarehouseLocations));
}

}  // namespace warehouses
