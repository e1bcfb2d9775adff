#pragma once
// Data access of store administration: stores with their own warehouse, and
// store members. The service depends on the interface StoreRecords;
// StoreRepository implements it over the pool. Operations that take a handle
// run on it (the caller's transaction); the others use the pool. Single-row
// reads throw ErrNotFound when nothing matches; every other storage error
// passes through unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "internal/auth/model.hpp"
#include "internal/auth/storequeries.hpp"
#include "internal/system/types.hpp"

namespace database {
class DBTX;
class Pool;
class Tx;
}  // namespace database

namespace sysadmin {

class StoreRecords {
 public:
  virtual ~StoreRecords() = default;

  // A transaction with default options; rolled back unless committed.
  virtual std::unique_ptr<database::Tx> Begin() = 0;

  // The member's stored record; application access left empty.
  virtual auth::User UserByID(int64_t id) = 0;

  virtual std::vector<auth::StoreListRow> ListStores() = 0;
  virtual auth::StoreRow StoreByID(int64_t id, database::DBTX* db = nullptr) = 0;
  // One transaction: the warehouse (when given) and the store on it. A unique
  // violation on either insert becomes ErrConflict.
  virtual auth::StoreRow CreateStoreWithWarehouse(auth::CreateStoreParams store,
                                                  const std::optional<NewWarehouse>& warehouse) = 0;
  // Unique violation -> ErrConflict; no row -> ErrNotFound.
  virtual auth::StoreRow UpdateStore(const auth::UpdateStoreParams& p) = 0;
  // Rows deleted; a referencing record -> ErrStoreInUse.
  virtual int64_t DeleteStore(database::DBTX& db, int64_t id) = 0;
  virtual int64_t CountStoresByWarehouse(database::DBTX& db, int64_t warehouse_id) = 0;
  virtual bool WarehouseHasInventory(database::DBTX& db, int64_t warehouse_id) = 0;
  virtual int64_t DeactivateWarehouse(database::DBTX& db, int64_t warehouse_id) = 0;
  // Rows deleted; a referencing record -> ErrStoreInUse.
  virtual int64_t DeleteWarehouse(database::DBTX& db, int64_t warehouse_id) = 0;
  virtual std::vector<auth::ListStoreUsersRow> ListStoreUsers(int64_t store_id) = 0;
  // An existing membership is left as it is.
  virtual void AddStoreUser(int64_t store_id, int64_t user_id) = 0;
  virtual int64_t RemoveStoreUser(int64_t store_id, int64_t user_id,
                                  database::DBTX* db = nullptr) = 0;
  // Memberships of the user in active stores other than the given one. Locks
  // the user's row first, so concurrent removals are judged one at a time.
  virtual int64_t LockOtherActiveMemberships(database::DBTX& tx, int64_t user_id,
                                             int64_t store_id) = 0;
  // Members of the store without a membership of another active store. Locks
  // the members' rows first (by id), as LockOtherActiveMemberships does.
  virtual int64_t LockMembersWithoutOtherStore(database::DBTX& tx, int64_t store_id) = 0;
};

class StoreRepository : public StoreRecords {
 public:
  explicit StoreRepository(std::shared_ptr<database::Pool> pool);

  std::unique_ptr<database::Tx> Begin() override;
  auth::User UserByID(int64_t id) override;

  std::vector<auth::StoreListRow> ListStores() override;
  auth::StoreRow StoreByID(int64_t id, database::DBTX* db = nullptr) override;
  auth::StoreRow CreateStoreWithWarehouse(auth::CreateStoreParams store,
                                          const std::optional<NewWarehouse>& warehouse) override;
  auth::StoreRow UpdateStore(const auth::UpdateStoreParams& p) override;
  int64_t DeleteStore(database::DBTX& db, int64_t id) override;
  int64_t CountStoresByWarehouse(database::DBTX& db, int64_t warehouse_id) override;
  bool WarehouseHasInventory(database::DBTX& db, int64_t warehouse_id) override;
  int64_t DeactivateWarehouse(database::DBTX& db, int64_t warehouse_id) override;
  int64_t DeleteWarehouse(database::DBTX& db, int64_t warehouse_id) override;
  std::vector<auth::ListStoreUsersRow> ListStoreUsers(int64_t store_id) override;
  void AddStoreUser(int64_t store_id, int64_t user_id) override;
  int64_t RemoveStoreUser(int64_t store_id, int64_t user_id,
                          database::DBTX* db = nullptr) override;
  int64_t LockOtherActiveMemberships(database::DBTX& tx, int64_t user_id,
                                     int64_t store_id) override;
  int64_t LockMembersWithoutOtherStore(database::DBTX& tx, int64_t store_id) override;

 private:
  database::DBTX& On(database::DBTX* db);

  std::shared_ptr<database::Pool> pool_;
};

}  // namespace sysadmin
