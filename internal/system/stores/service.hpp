#pragma once
// Store administration: stores with their own warehouse, and their members
// within store scope. One instance serves every request.
#include <cstdint>
#include <memory>
#include <vector>

#include "internal/auth/storequeries.hpp"
#include "internal/system/stores/store.hpp"
#include "internal/system/types.hpp"

namespace sysadmin {

class StoreService {
 public:
  explicit StoreService(std::shared_ptr<StoreRecords> store);

  std::vector<auth::StoreListRow> ListStores(const Actor& actor) const;
  auth::StoreRow GetStore(const Actor& actor, int64_t id) const;
  auth::StoreRow CreateStore(const Actor& actor, const StoreInput& in) const;
  auth::StoreRow UpdateStore(const Actor& actor, int64_t id, const StoreInput& in) const;
  // The store and the retirement of its warehouse commit together or not at all.
  void DeleteStore(const Actor& actor, int64_t id) const;
  std::vector<auth::ListStoreUsersRow> ListStoreUsers(const Actor& actor, int64_t store_id) const;
  void AddStoreUser(const Actor& actor, int64_t store_id, int64_t user_id) const;
  void RemoveStoreUser(const Actor& actor, int64_t store_id, int64_t user_id) const;

 private:
  void RequireStoreInScope(const Actor& actor, int64_t store_id) const;

  std::shared_ptr<StoreRecords> store_;
};

}  // namespace sysadmin
