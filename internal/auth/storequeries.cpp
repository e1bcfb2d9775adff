#include "internal/auth/storequeries.hpp"

#include "internal/auth/pgtime.hpp"
#include "pkg/database/database.hpp"

namespace auth {
namespace {

constexpr std::string_view kListStores =
    "SELECT id, code, name, address, phone, is_active, warehouse_id, latitude, longitude, "
    "created_at, updated_at, location_note FROM stores ORDER BY id";

constexpr std::string_view kGetStoreByID =
    "SELECT id, code, name, address, phone, is_active, warehouse_id, latitude, longitude, "
    "created_at, updated_at FROM stores WHERE id = $1";

constexpr std::string_view kCreateStore =
    "INSERT INTO stores (code, name, address, phone, is_active, warehouse_id, latitude, longitude, "
    "created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, now(), now()) "
    "RETURNING id, code, name, address, phone, is_active, warehouse_id, latitude, longitude, "
    "created_at, updated_at";

constexpr std::string_view kUpdateStore =
    "UPDATE stores SET code = $2, name = $3, address = $4, phone = $5, is_active = $6, "
    "latitude = $7, longitude = $8, updated_at = now() WHERE id = $1 "
    "RETURNING id, code, name, address, phone, is_active, warehouse_id, latitude, longitude, "
    "created_at, updated_at";

constexpr std::string_view kDeleteStore = "DELETE FROM stores WHERE id = $1";

constexpr std::string_view kListStoreUsers =
    "SELECT su.store_id, su.user_id, su.created_at, u.name, u.email, u.role::text "
    "FROM store_users su JOIN users u ON u.id = su.user_id "
    "WHERE su.store_id = $1 ORDER BY su.created_at, su.user_id";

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
    "SELECT s.id, s.is_active FROM store_users su JOIN stores s ON s.id = su.store_id "
    "WHERE su.user_id = $1 ORDER BY s.id";

constexpr std::string_view kIsStoreActive =
    "SELECT EXISTS (SELECT 1 FROM stores WHERE id = $1 AND is_active)";

constexpr std::string_view kIsUserInActiveStore =
    "SELECT EXISTS (SELECT 1 FROM store_users su JOIN stores s ON s.id = su.store_id "
    "WHERE su.user_id = $1 AND su.store_id = $2 AND s.is_active)";

constexpr std::string_view kWarehouseForStore =
    "SELECT warehouse_id FROM stores WHERE id = $1 AND is_active";

constexpr std::string_view kWarehousesForStores =
    "SELECT DISTINCT warehouse_id FROM stores WHERE id = ANY($1::bigint[]) ORDER BY warehouse_id";

constexpr std::string_view kListStoreLocations =
    "SELECT id, code, name, is_active, latitude, longitude, coordinate_precision "
    "FROM stores ORDER BY id";

constexpr std::string_view kUserInStores =
    "SELECT EXISTS (SELECT 1 FROM store_users WHERE user_id = $1 AND store_id = ANY($2::bigint[]))";

std::optional<decimal::Decimal> OptionalDecimal(const database::Result& r, int row, int col) {
  if (r.IsNull(row, col)) return std::nullopt;
  return decimal::Decimal::Parse(r.Text(row, col));
}

void ReadStore(const database::Result& r, int i, StoreRow& s) {
  s.id = r.Int64(i, 0);
  s.code = r.String(i, 1);
  s.name = r.String(i, 2);
  s.address = r.OptionalString(i, 3);
  s.phone = r.OptionalString(i, 4);
  s.is_active = r.Bool(i, 5);
  s.warehouse_id = r.Int64(i, 6);
  s.latitude = OptionalDecimal(r, i, 7);
  s.longitude = OptionalDecimal(r, i, 8);
  s.created_at = PgTime(r, i, 9);
  s.updated_at = PgTime(r, i, 10);
}

std::optional<StoreRow> OneStore(const database::Result& r) {
  if (r.Rows() == 0) return std::nullopt;
  StoreRow s;
  ReadStore(r, 0, s);
  return s;
}

std::vector<int64_t> Ids(const database::Result& r) {
  std::vector<int64_t> out;
  out.reserve(static_cast<size_t>(r.Rows()));
  for (int i = 0; i < r.Rows(); ++i) out.push_back(r.Int64(i, 0));
  return out;
}

}  // namespace

std::string BigintArrayParam(const std::vector<int64_t>& ids) {
  std::string out = "{";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  out += '}';
  return out;
}

std::vector<StoreListRow> ListStores(database::DBTX& db) {
  auto r = db.Query(kListStores);
  std::vector<StoreListRow> out(static_cast<size_t>(r.Rows()));
  for (int i = 0; i < r.Rows(); ++i) {
    ReadStore(r, i, out[static_cast<size_t>(i)]);
    out[static_cast<size_t>(i)].location_note = r.OptionalString(i, 11);
  }
  return out;
}

std::optional<StoreRow> GetStoreByID(database::DBTX& db, int64_t id) {
  return OneStore(db.Query(kGetStoreByID, id));
}

StoreRow CreateStore(database::DBTX& db, const CreateStoreParams& p) {
  auto r = db.Query(kCreateStore, p.code, p.name, p.address, p.phone, p.is_active, p.warehouse_id,
                    p.latitude, p.longitude);
  return *OneStore(r);
}

std::optional<StoreRow> UpdateStore(database::DBTX& db, const UpdateStoreParams& p) {
  return OneStore(db.Query(kUpdateStore, p.id, p.code, p.name, p.address, p.phone, p.is_active,
                           p.latitude, p.longitude));
}

int64_t DeleteStore(database::DBTX& db, int64_t id) { return db.Exec(kDeleteStore, id); }

std::vector<ListStoreUsersRow> ListStoreUsers(database::DBTX& db, int64_t store_id) {
  auto r = db.Query(kListStoreUsers, store_id);
  std::vector<ListStoreUsersRow> out;
  out.reserve(static_cast<size_t>(r.Rows()));
  for (int i = 0; i < r.Rows(); ++i) {
    out.push_back(ListStoreUsersRow{r.Int64(i, 0), r.Int64(i, 1), PgTime(r, i, 2), r.String(i, 3),
                                    r.String(i, 4), r.String(i, 5)});
  }
  return out;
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
  auto r = db.Query(kStoreDetailsForUser, user_id);
  std::vector<StoreDetailsForUserRow> out;
  out.reserve(static_cast<size_t>(r.Rows()));
  for (int i = 0; i < r.Rows(); ++i) {
    out.push_back(StoreDetailsForUserRow{r.Int64(i, 0), r.String(i, 1), r.String(i, 2),
                                         r.OptionalString(i, 3), r.OptionalString(i, 4),
                                         r.Bool(i, 5), r.Int64(i, 6)});
  }
  return out;
}

std::vector<StoreMembership> StoreMembershipsForUser(database::DBTX& db, int64_t user_id) {
  auto r = db.Query(kStoreMembershipsForUser, user_id);
  std::vector<StoreMembership> out;
  out.reserve(static_cast<size_t>(r.Rows()));
  for (int i = 0; i < r.Rows(); ++i) out.push_back({r.Int64(i, 0), r.Bool(i, 1)});
  return out;
}

bool IsStoreActive(database::DBTX& db, int64_t store_id) {
  return db.QueryRow(kIsStoreActive, store_id).Bool(0);
}

bool IsUserInActiveStore(database::DBTX& db, int64_t user_id, int64_t store_id) {
  return db.QueryRow(kIsUserInActiveStore, user_id, store_id).Bool(0);
}

std::optional<int64_t> WarehouseForStore(database::DBTX& db, int64_t store_id) {
  auto r = db.Query(kWarehouseForStore, store_id);
  if (r.Rows() == 0) return std::nullopt;
  return r.Int64(0, 0);
}

std::vector<int64_t> WarehousesForStores(database::DBTX& db,
                                         const std::vector<int64_t>& store_ids) {
  return Ids(db.Query(kWarehousesForStores, BigintArrayParam(store_ids)));
}

std::vector<ListStoreLocationsRow> ListStoreLocations(database::DBTX& db) {
  auto r = db.Query(kListStoreLocations);
  std::vector<ListStoreLocationsRow> out;
  out.reserve(static_cast<size_t>(r.Rows()));
  for (int i = 0; i < r.Rows(); ++i) {
    out.push_back(ListStoreLocationsRow{r.Int64(i, 0), r.String(i, 1), r.String(i, 2), r.Bool(i, 3),
                                        OptionalDecimal(r, i, 4), OptionalDecimal(r, i, 5),
                                        r.OptionalString(i, 6)});
  }
  return out;
}

bool UserInStores(database::DBTX& db, int64_t user_id, const std::vector<int64_t>& store_ids) {
  return db.QueryRow(kUserInStores, user_id, BigintArrayParam(store_ids)).Bool(0);
}

}  // namespace auth
