/*
 * Runs the SQL for stores, their user memberships and their warehouses. Each statement is a
 * constant whose placeholders are numbered in the order the matching function passes its
 * arguments; results then become row structs, bare ids, or a single flag or id. Nothing here opens
 * a transaction, so grouping several calls atomically is up to the caller's handle. A user's
 * active stores can be read directly or as a statement plus a decoder, and both ways share the
 * same SQL and conversion.
 */
#include "internal/auth/storequeries.hpp"

#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/pgarray/pgarray.hpp"

namespace auth {
namespace {

// Selects location_note on top of the StoreRow columns, because StoreListRow extends StoreRow by
// that one member. The single-store statements leave it out.
constexpr std::string_view kListStores =
    "SELECT id, code, name, address, phone, is_active, warehouse_id, latitude, longitude, "
    "created_at, updated_at, location_note FROM stores ORDER BY id";

constexpr std::string_view kGetStoreByID =
    "SELECT id, code, name, address, phone, is_active, warehouse_id, latitude, longitude, "
    "created_at, updated_at FROM stores WHERE id = $1";

// Both timestamps come from now(), which PostgreSQL fixes at the start of the transaction, so a
// new row has created_at equal to updated_at.
constexpr std::string_view kCreateStore =
    "INSERT INTO stores (code, name, address, phone, is_active, warehouse_id, latitude, longitude, "
    "created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, now(), now()) "
    "RETURNING id, code, name, address, phone, is_active, warehouse_id, latitude, longitude, "
    "created_at, updated_at";

// Overwrites every column in the SET list, so a caller must supply the complete new values and not
// just the changed ones. $1 is the id here, which shifts code to $2, while in kCreateStore code is
// $1.
constexpr std::string_view kUpdateStore =
    "UPDATE stores SET code = $2, name = $3, address = $4, phone = $5, is_active = $6, "
    "latitude = $7, longitude = $8, updated_at = now() WHERE id = $1 "
    "RETURNING id, code, name, address, phone, is_active, warehouse_id, latitude, longitude, "
    "created_at, updated_at";

constexpr std::string_view kDeleteStore = "DELETE FROM stores WHERE id = $1";

// The aliases match the member names of ListStoreUsersRow, and the cast delivers the role as text.
// Ordering by user_id as well keeps the order fixed when memberships share a created_at.
constexpr std::string_view kListStoreUsers =
    "SELECT su.store_id, su.user_id, su.created_at, u.name AS user_name, u.email AS user_email, "
    "u.role::text AS user_role "
    "FROM store_users su JOIN users u ON u.id = su.user_id "
    "WHERE su.store_id = $1 ORDER BY su.created_at, su.user_id";

// The conflict target needs a unique index or constraint on (store_id, user_id). Adding the same
// pair twice keeps the first row and its created_at.
constexpr std::string_view kAddStoreUser =
    "INSERT INTO store_users (store_id, user_id, created_at) VALUES ($1, $2, now()) "
    "ON CONFLICT (store_id, user_id) DO NOTHING";

constexpr std::string_view kRemoveStoreUser =
    "DELETE FROM store_users WHERE store_id = $1 AND user_id = $2";

constexpr std::string_view kStoresForUser =
    "SELECT s.id FROM store_users su JOIN stores s ON s.id = su.store_id "
    "WHERE su.user_id = $1 AND s.is_active ORDER BY s.id";

constexpr std::string_view kStoreDetailsForUser =
    "SELECT s.id, s.code, s.name, s.address, s.phone, s.is_active, s.warehouse_id "
    "FROM store_users su JOIN stores s ON s.id = su.store_id "
    "WHERE su.user_id = $1 AND s.is_active ORDER BY s.id";

constexpr std::string_view kStoreMembershipsForUser =
    "SELECT s.id AS store_id, s.is_active FROM store_users su JOIN stores s ON s.id = su.store_id "
    "WHERE su.user_id = $1 ORDER BY s.id";

// EXISTS gives one row in either case, so an unknown id reads as false, just like an inactive
// store.
constexpr std::string_view kIsStoreActive =
    "SELECT EXISTS (SELECT 1 FROM stores WHERE id = $1 AND is_active)";

// Takes the user first and the store second, the reverse of kAddStoreUser. Both are bigint, so
// swapped arguments would go unnoticed.
constexpr std::string_view kIsUserInActiveStore =
    "SELECT EXISTS (SELECT 1 FROM store_users su JOIN stores s ON s.id = su.store_id "
    "WHERE su.user_id = $1 AND su.store_id = $2 AND s.is_active)";

constexpr std::string_view kWarehouseForStore =
    "SELECT warehouse_id FROM stores WHERE id = $1 AND is_active";

// With stores 1 and 2 in warehouse 7 and store 3 in warehouse 5, the ids {1,2,3} give 5, 7. An
// empty array matches nothing and gives no rows.
constexpr std::string_view kWarehousesForStores =
    "SELECT DISTINCT warehouse_id FROM stores WHERE id = ANY($1::bigint[]) ORDER BY warehouse_id";

constexpr std::string_view kListStoreLocations =
    "SELECT id, code, name, is_active, latitude, longitude, coordinate_precision "
    "FROM stores ORDER BY id";

constexpr std::string_view kUserInStores =
    "SELECT EXISTS (SELECT 1 FROM store_users WHERE user_id = $1 AND store_id = ANY($2::bigint[]))";

// Reads column 0 of each row, so a statement used with it must select the id first. Row order is
// kept, and no rows give an empty vector.
std::vector<int64_t> Ids(const database::Result& r) {
  std::vector<int64_t> out;
  out.reserve(static_cast<size_t>(r.Rows()));
  for (int i = 0; i < r.Rows(); ++i) out.push_back(r.Int64(i, 0));
  return out;
}

}  // namespace

std::string BigintArrayParam(const std::vector<int64_t>& ids) { return pgarray::Bigints(ids); }

std::vector<StoreListRow> ListStores(database::DBTX& db) {
  return database::ScanAll<StoreListRow>(db.Query(kListStores));
}

std::optional<StoreRow> GetStoreByID(database::DBTX& db, int64_t id) {
  return database::ScanFirst<StoreRow>(db.Query(kGetStoreByID, id));
}

StoreRow CreateStore(database::DBTX& db, const CreateStoreParams& p) {
  auto r = db.Query(kCreateStore, p.code, p.name, p.address, p.phone, p.is_active, p.warehouse_id,
                    p.latitude, p.longitude);
  // INSERT ... VALUES with RETURNING hands back the row it stored, so the optional is dereferenced
  // without a test.
  return *database::ScanFirst<StoreRow>(r);
}

// An id that matches no store updates nothing and returns no row, which reaches the caller as
// nullopt.
std::optional<StoreRow> UpdateStore(database::DBTX& db, const UpdateStoreParams& p) {
  return database::ScanFirst<StoreRow>(db.Query(kUpdateStore, p.id, p.code, p.name, p.address, p.phone, p.is_active,
                           p.latitude, p.longitude));
}

int64_t DeleteStore(database::DBTX& db, int64_t id) { return db.Exec(kDeleteStore, id); }

std::vector<ListStoreUsersRow> ListStoreUsers(database::DBTX& db, int64_t store_id) {
  return database::ScanAll<ListStoreUsersRow>(db.Query(kListStoreUsers, store_id));
}

void AddStoreUser(database::DBTX& db, int64_t store_id, int64_t user_id) {
  db.Exec(kAddStoreUser, store_id, user_id);
}

int64_t RemoveStoreUser(database::DBTX& db, int64_t store_id, int64_t user_id) {
  return db.Exec(kRemoveStoreUser, store_id, user_id);
}

std::vector<int64_t> StoresForUser(database::DBTX& db, int64_t user_id) {
  return Ids(db.Query(kStoresForUser, user_id));
}

std::vector<StoreDetailsForUserRow> StoreDetailsForUser(database::DBTX& db, int64_t user_id) {
  return StoreDetailsForUserFrom(db.Query(kStoreDetailsForUser, user_id));
}

// The SQL constant has static storage, so its text outlives the returned statement. Decode the
// answer with StoresForUserFrom.
database::Statement StoresForUserStatement(int64_t user_id) {
  return database::Statement(kStoresForUser, user_id);
}

std::vector<int64_t> StoresForUserFrom(const database::Result& r) { return Ids(r); }

database::Statement StoreDetailsForUserStatement(int64_t user_id) {
  return database::Statement(kStoreDetailsForUser, user_id);
}

std::vector<StoreDetailsForUserRow> StoreDetailsForUserFrom(const database::Result& r) {
  return database::ScanAll<StoreDetailsForUserRow>(r);
}

std::vector<StoreMembership> StoreMembershipsForUser(database::DBTX& db, int64_t user_id) {
  return database::ScanAll<StoreMembership>(db.Query(kStoreMembershipsForUser, user_id));
}

bool IsStoreActive(database::DBTX& db, int64_t store_id) {
  return db.QueryRow(kIsStoreActive, store_id).Bool(0);
}

bool IsUserInActiveStore(database::DBTX& db, int64_t user_id, int64_t store_id) {
  return db.QueryRow(kIsUserInActiveStore, user_id, store_id).Bool(0);
}

std::optional<int64_t> WarehouseForStore(database::DBTX& db, int64_t store_id) {
  auto r = db.Query(kWarehouseForStore, store_id);
  // No row means the store is either missing or inactive; the caller can't tell which from
  // nullopt.
  if (r.Rows() == 0) return std::nullopt;
  return r.Int64(0, 0);
}

StoreChecks ReadStoreChecks(database::DBTX& db, int64_t user_id, int64_t store_id) {
  // The results are read back by position below, so reordering these statements means changing the
  // indexes too.
  const std::vector<database::Statement> reads{
      database::Statement(kIsStoreActive, store_id),
      database::Statement(kIsUserInActiveStore, user_id, store_id),
      database::Statement(kWarehouseForStore, store_id),
  };
  std::vector<database::Result> got = db.RunPipeline(reads);
  // The two EXISTS queries yield a row even when the answer is false, so an empty result is an
  // error here. The warehouse query may be empty in normal use and is tested separately.
  if (got[0].Rows() == 0 || got[1].Rows() == 0) throw errors::Error(database::ErrNoRows);
  StoreChecks out;
  out.active = got[0].Bool(0, 0);
  // False for an inactive store even if the membership row exists. For such a store active and
  // member are both false and warehouse_id stays empty.
  out.member = got[1].Bool(0, 0);
  if (got[2].Rows() > 0) out.warehouse_id = got[2].Int64(0, 0);
  return out;
}

std::vector<int64_t> WarehousesForStores(database::DBTX& db,
                                         const std::vector<int64_t>& store_ids) {
  return Ids(db.Query(kWarehousesForStores, BigintArrayParam(store_ids)));
}

std::vector<ListStoreLocationsRow> ListStoreLocations(database::DBTX& db) {
  return database::ScanAll<ListStoreLocationsRow>(db.Query(kListStoreLocations));
}

// An empty store_ids list gives false, as ANY over an empty array matches no row.
bool UserInStores(database::DBTX& db, int64_t user_id, const std::vector<int64_t>& store_ids) {
  return db.QueryRow(kUserInStores, user_id, BigintArrayParam(store_ids)).Bool(0);
}

}  // namespace auth
