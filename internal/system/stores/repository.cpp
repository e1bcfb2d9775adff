/*
 * Runs the SQL behind store administration, either on the shared pool or on a transaction the
 * caller opened with Begin. Reads by id and the store update throw not-found when no row comes
 * back, whereas deletes and the warehouse retirement return a number that the caller must check.
 * Constraint violations are translated into error kinds, and other exceptions pass through
 * unchanged. The two Lock methods are meant for a transaction that goes on to remove memberships,
 * since their row locks last only until it ends.
 */
#include "internal/system/stores/store.hpp"

#include "internal/system/errors.hpp"
#include "internal/system/storage.hpp"
#include "internal/warehouses/queries.hpp"
#include "pkg/database/database.hpp"

namespace sysadmin {
namespace {

// NO KEY UPDATE makes two such transactions wait for each other, yet does not block PostgreSQL's
// foreign key checks, which take only a KEY SHARE lock on the user.
constexpr std::string_view kLockUserRow = "SELECT 1 FROM users WHERE id = $1 FOR NO KEY UPDATE";
// Memberships in inactive stores do not count: a user in store 5 and inactive store 8 has 0 others
// when asked about store 5.
constexpr std::string_view kCountOtherActiveMemberships =
    "SELECT count(*) FROM store_users su JOIN stores s ON s.id = su.store_id "
    "WHERE su.user_id = $1 AND su.store_id <> $2 AND s.is_active";
// The fixed order by id lets two deletions with common members lock them in the same sequence
// instead of deadlocking. OF u limits the lock to the user rows.
constexpr std::string_view kLockStoreMembers =
    "SELECT u.id FROM users u JOIN store_users su ON su.user_id = u.id "
    "WHERE su.store_id = $1 ORDER BY u.id FOR NO KEY UPDATE OF u";
// For store 5 with members 1 and 2, where user 1 is also in active store 7 and user 2 only in
// inactive store 8, the result is 1.
constexpr std::string_view kCountMembersWithoutOtherStore =
    "SELECT count(*) FROM store_users su WHERE su.store_id = $1 AND NOT EXISTS ("
    "SELECT 1 FROM store_users o JOIN stores s ON s.id = o.store_id "
    "WHERE o.user_id = su.user_id AND o.store_id <> $1 AND s.is_active)";

}  // namespace

StoreRepository::StoreRepository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

// Null means no transaction: the statement then runs on the pool by itself.
database::DBTX& StoreRepository::On(database::DBTX* db) { return db ? *db : *pool_; }

std::unique_ptr<database::Tx> StoreRepository::Begin() { return pool_->Begin(); }

auth::User StoreRepository::UserByID(int64_t id) { return UserOrNotFound(*pool_, id); }

// ---- Stores

std::vector<auth::StoreListRow> StoreRepository::ListStores() { return auth::ListStores(*pool_); }

auth::StoreRow StoreRepository::StoreByID(int64_t id, database::DBTX* db) {
  auto s = auth::GetStoreByID(On(db), id);
  if (!s) ThrowNotFound();
  return *s;
}

auth::StoreRow StoreRepository::CreateStoreWithWarehouse(auth::CreateStoreParams store,
                                                    const std::optional<NewWarehouse>& warehouse) {
  try {
    auto tx = pool_->Begin();
    if (warehouse) {
      // Active, without coordinates: the store carries its own.
      warehouses::CreateWarehouseParams params{warehouse->code, warehouse->name,
                                               warehouse->address, true, std::nullopt,
                                               std::nullopt};
      // The new id must be in the parameters before the store is inserted; a warehouse id set by
      // the caller is overwritten.
      store.warehouse_id = warehouses::CreateWarehouse(*tx, params);
    }
    auth::StoreRow row = auth::CreateStore(*tx, store);
    tx->Commit();
    return row;
  } catch (const std::exception& e) {
    // Covers both inserts, so a taken warehouse code is reported as the same conflict as a taken
    // store code.
    if (database::HasCode(e, database::kUniqueViolation)) ThrowAs(ErrConflict, e);
    throw;
  }
}

auth::StoreRow StoreRepository::UpdateStore(const auth::UpdateStoreParams& p) {
  std::optional<auth::StoreRow> row;
  try {
    row = auth::UpdateStore(*pool_, p);
  } catch (const std::exception& e) {
    if (database::HasCode(e, database::kUniqueViolation)) ThrowAs(ErrConflict, e);
    throw;
  }
  if (!row) ThrowNotFound();
  return *row;
}

int64_t StoreRepository::DeleteStore(database::DBTX& db, int64_t id) {
  try {
    return auth::DeleteStore(db, id);
  } catch (const std::exception& e) {
    // Some row still refers to the store; the caller sees that it is in use, not a raw database
    // error.
    if (database::HasCode(e, database::kForeignKeyViolation)) ThrowAs(ErrStoreInUse, e);
    throw;
  }
}

int64_t StoreRepository::CountStoresByWarehouse(database::DBTX& db, int64_t warehouse_id) {
  return warehouses::CountStoresByWarehouse(db, warehouse_id);
}

bool StoreRepository::WarehouseHasInventory(database::DBTX& db, int64_t warehouse_id) {
  return warehouses::WarehouseHasInventory(db, warehouse_id);
}

int64_t StoreRepository::DeactivateWarehouse(database::DBTX& db, int64_t warehouse_id) {
  return warehouses::DeactivateWarehouse(db, warehouse_id);
}

int64_t StoreRepository::DeleteWarehouse(database::DBTX& db, int64_t warehouse_id) {
  try {
    return warehouses::DeleteWarehouse(db, warehouse_id);
  } catch (const std::exception& e) {
    if (database::HasCode(e, database::kForeignKeyViolation)) ThrowAs(ErrStoreInUse, e);
    throw;
  }
}

std::vector<auth::ListStoreUsersRow> StoreRepository::ListStoreUsers(int64_t store_id) {
  return auth::ListStoreUsers(*pool_, store_id);
}

void StoreRepository::AddStoreUser(int64_t store_id, int64_t user_id) {
  auth::AddStoreUser(*pool_, store_id, user_id);
}

int64_t StoreRepository::RemoveStoreUser(int64_t store_id, int64_t user_id, database::DBTX* db) {
  return auth::RemoveStoreUser(On(db), store_id, user_id);
}

int64_t StoreRepository::LockOtherActiveMemberships(database::DBTX& tx, int64_t user_id,
                                               int64_t store_id) {
  // Run for its lock alone. With two removals at once for a user in stores 1 and 2, both would
  // otherwise count 1 other store and leave none. The second now waits, and under PostgreSQL's
  // default isolation its separate count sees the first one's commit and gives 0.
  tx.Query(kLockUserRow, user_id);
  return tx.QueryRow(kCountOtherActiveMemberships, user_id, store_id).Int64(0);
}

int64_t StoreRepository::LockMembersWithoutOtherStore(database::DBTX& tx, int64_t store_id) {
  // Locks the same user rows as LockOtherActiveMemberships, so deleting a store also waits for a
  // running removal of one of its members.
  tx.Query(kLockStoreMembers, store_id);
  return tx.QueryRow(kCountMembersWithoutOtherStore, store_id).Int64(0);
}

}  // namespace sysadmin
