#pragma once
// Store and membership statements, run on whatever handle they are given (the
// pool or a caller's transaction). Single-row reads answer nullopt for "no row".
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
class Result;
struct Statement;
}

namespace auth {

struct StoreRow {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  bool is_active = false;
  int64_t warehouse_id = 0;
  std::optional<decimal::Decimal> latitude;
  std::optional<decimal::Decimal> longitude;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(StoreRow, (),
                      (id, code, name, address, phone, is_active, warehouse_id, latitude, longitude,
                       created_at, updated_at))

struct StoreListRow : StoreRow {
  std::optional<std::string> location_note;
};
BOOST_DESCRIBE_STRUCT(StoreListRow, (StoreRow), (location_note))

struct StoreDetailsForUserRow {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  bool is_active = false;
  int64_t warehouse_id = 0;
};
BOOST_DESCRIBE_STRUCT(StoreDetailsForUserRow, (),
                      (id, code, name, address, phone, is_active, warehouse_id))

struct ListStoreLocationsRow {
  int64_t id = 0;
  std::string code;
  std::string name;
  bool is_active = false;
  std::optional<decimal::Decimal> latitude;
  std::optional<decimal::Decimal> longitude;
  std::optional<std::string> coordinate_precision;
};
BOOST_DESCRIBE_STRUCT(ListStoreLocationsRow, (),
                      (id, code, name, is_active, latitude, longitude, coordinate_precision))

struct ListStoreUsersRow {
  int64_t store_id = 0;
  int64_t user_id = 0;
  timeutil::TimePoint created_at{};
  std::string user_name;
  std::string user_email;
  std::string user_role;
};
BOOST_DESCRIBE_STRUCT(ListStoreUsersRow, (),
                      (store_id, user_id, created_at, user_name, user_email, user_role))

struct StoreMembership {
  int64_t store_id = 0;
  bool is_active = false;  // of the store
};
BOOST_DESCRIBE_STRUCT(StoreMembership, (), (store_id, is_active))

struct CreateStoreParams {
  std::string code;
  std::string name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  bool is_active = true;
  int64_t warehouse_id = 0;
  std::optional<decimal::Decimal> latitude;
  std::optional<decimal::Decimal> longitude;
};

struct UpdateStoreParams {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  bool is_active = true;
  std::optional<decimal::Decimal> latitude;
  std::optional<decimal::Decimal> longitude;
};

// Every store, by id.
std::vector<StoreListRow> ListStores(database::DBTX& db);
std::optional<StoreRow> GetStoreByID(database::DBTX& db, int64_t id);
StoreRow CreateStore(database::DBTX& db, const CreateStoreParams& p);
// Never touches warehouse_id, location_note or coordinate_precision.
std::optional<StoreRow> UpdateStore(database::DBTX& db, const UpdateStoreParams& p);
int64_t DeleteStore(database::DBTX& db, int64_t id);
// Memberships with the user's name, e-mail and role; by membership time, then user.
std::vector<ListStoreUsersRow> ListStoreUsers(database::DBTX& db, int64_t store_id);
// An existing membership is left as it is.
void AddStoreUser(database::DBTX& db, int64_t store_id, int64_t user_id);
int64_t RemoveStoreUser(database::DBTX& db, int64_t store_id, int64_t user_id);

// Ids of the user's active stores, ascending.
std::vector<int64_t> StoresForUser(database::DBTX& db, int64_t user_id);
// The user's active stores, by id.
std::vector<StoreDetailsForUserRow> StoreDetailsForUser(database::DBTX& db, int64_t user_id);
// The two reads above as statements to send with others, and their answers.
database::Statement StoresForUserStatement(int64_t user_id);
std::vector<int64_t> StoresForUserFrom(const database::Result& r);
database::Statement StoreDetailsForUserStatement(int64_t user_id);
std::vector<StoreDetailsForUserRow> StoreDetailsForUserFrom(const database::Result& r);
// Every membership of the user with its store's active flag, by store id.
std::vector<StoreMembership> StoreMembershipsForUser(database::DBTX& db, int64_t user_id);
bool IsStoreActive(database::DBTX& db, int64_t store_id);
bool IsUserInActiveStore(database::DBTX& db, int64_t user_id, int64_t store_id);
// The warehouse of an existing, active store.
std::optional<int64_t> WarehouseForStore(database::DBTX& db, int64_t store_id);
// IsStoreActive, IsUserInActiveStore and WarehouseForStore of one store and
// user, sent in one round trip; the first failure is thrown.
struct StoreChecks {
  bool active = false;
  bool member = false;
  std::optional<int64_t> warehouse_id;
};
BOOST_DESCRIBE_STRUCT(StoreChecks, (), (active, member, warehouse_id))
StoreChecks ReadStoreChecks(database::DBTX& db, int64_t user_id, int64_t store_id);
// Distinct warehouses of the stores, active or not, ascending.
std::vector<int64_t> WarehousesForStores(database::DBTX& db, const std::vector<int64_t>& store_ids);
std::vector<ListStoreLocationsRow> ListStoreLocations(database::DBTX& db);
// A membership in any of the stores, active or not.
bool UserInStores(database::DBTX& db, int64_t user_id, const std::vector<int64_t>& store_ids);

// "{1,2,3}": a bigint[] parameter.
std::string BigintArrayParam(const std::vector<int64_t>& ids);

}  // namespace auth
