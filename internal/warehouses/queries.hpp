#pragma once
// The warehouse statements. Each runs one statement on the handle it is given
// (the pool, or the caller's transaction), so that store administration can
// create and retire a store's own warehouse inside its own transaction and the
// distribution map can read every location.
#include <boost/describe/class.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"

namespace database {
class DBTX;
}

namespace warehouses {

// The columns of a list row.
struct WarehouseSummary {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> address;
  bool is_active = false;
};
BOOST_DESCRIBE_STRUCT(WarehouseSummary, (), (id, code, name, address, is_active))

// A warehouse as the routes show it; list rows leave the coordinates unset.
struct Warehouse : WarehouseSummary {
  std::optional<decimal::Decimal> latitude;
  std::optional<decimal::Decimal> longitude;
};
BOOST_DESCRIBE_STRUCT(Warehouse, (WarehouseSummary), (latitude, longitude))

// An outlet warehouse in the picker; each coordinate only when stored.
struct Option {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<decimal::Decimal> latitude;
  std::optional<decimal::Decimal> longitude;
};
BOOST_DESCRIBE_STRUCT(Option, (), (id, code, name, latitude, longitude))
constexpr auto JSONRules(const Option*) {
  return std::array{jsonx::OmitEmpty("latitude"), jsonx::OmitEmpty("longitude")};
}

struct Location {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> address;
  std::optional<std::string> city;
  bool is_active = false;
  std::optional<decimal::Decimal> latitude;
  std::optional<decimal::Decimal> longitude;
  std::optional<std::string> coordinate_precision;
};
BOOST_DESCRIBE_STRUCT(Location, (),
                      (id, code, name, address, city, is_active, latitude, longitude,
                       coordinate_precision))

struct CreateWarehouseParams {
  std::string code;
  std::string name;
  std::optional<std::string> address;
  bool is_active = false;
  std::optional<decimal::Decimal> latitude;
  std::optional<decimal::Decimal> longitude;
};

struct UpdateWarehouseParams {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> address;
  bool is_active = false;
  std::optional<decimal::Decimal> latitude;
  std::optional<decimal::Decimal> longitude;
};

// Name or code containing the text, ignoring case; "" matches every row.
int64_t CountWarehouses(database::DBTX& db, const std::string& search);
// The same filter, by code.
std::vector<Warehouse> ListWarehouses(database::DBTX& db, const std::string& search, int64_t limit,
                                      int64_t offset);
// Active warehouses that an active store names, by code.
std::vector<Option> ListWarehouseOptions(database::DBTX& db);
// Any state; nullopt when there is no such row.
std::optional<Warehouse> GetWarehouseByID(database::DBTX& db, int64_t id);
// The new id. A taken code fails with SQLSTATE 23505 (warehouses_code_key), a
// code over 20 or a name over 255 characters with 22001, a coordinate out of
// range with 23514 (or 22003 beyond the column's precision).
int64_t CreateWarehouse(database::DBTX& db, const CreateWarehouseParams& p);
// Sets name, address, is_active and both coordinates; rows changed.
int64_t UpdateWarehouse(database::DBTX& db, const UpdateWarehouseParams& p);
// Rows deleted; SQLSTATE 23503 while any row references the warehouse.
int64_t DeleteWarehouse(database::DBTX& db, int64_t id);
// Clears is_active without looking at stock or documents; rows changed.
int64_t DeactivateWarehouse(database::DBTX& db, int64_t id);
// Stores, active or not, that name the warehouse.
int64_t CountStoresByWarehouse(database::DBTX& db, int64_t warehouse_id);
// A stock row with a quantity other than zero, or any movement, count,
// transfer (either side), sales order, purchase order, delivery order, goods
// receipt or sales return of the warehouse. Tables not installed yet hold
// nothing.
bool WarehouseHasInventory(database::DBTX& db, int64_t warehouse_id);
// Every warehouse, active or not, by id.
std::vector<Location> ListWarehouseLocations(database::DBTX& db);

}  // namespace warehouses
