// Stores with their own warehouse, and store members.
#include <algorithm>

#include "internal/system/errors.hpp"
#include "internal/system/rules.hpp"
#include "internal/system/stores/service.hpp"
#include "internal/system/text.hpp"
#include "pkg/database/database.hpp"

namespace sysadmin {
namespace {

inline const errors::Kind ErrStoreCodeName{"store code and name are required"};
inline const errors::Kind ErrCoordinates{
    "latitude must be between -90 and 90, longitude between -180 and 180"};

// A store's warehouse is named after it; the column holds 255 characters.
constexpr size_t kWarehouseNameBytes = 255;

// Bounds are inclusive: latitude 90 passes, 90.5 does not. A missing coordinate passes, and one
// may be given without the other.
void ValidateStoreInput(const StoreInput& in) {
  if (IsBlank(in.code) || IsBlank(in.name)) throw errors::Error(ErrStoreCodeName);
  static const decimal::Decimal k90 = decimal::Decimal::FromInt(90);
  static const decimal::Decimal k180 = decimal::Decimal::FromInt(180);
  bool lat_ok = !in.latitude || (*in.latitude >= -k90 && *in.latitude <= k90);
  bool lng_ok = !in.longitude || (*in.longitude >= -k180 && *in.longitude <= k180);
  if (!lat_ok || !lng_ok) throw errors::Error(ErrCoordinates);
}

// Given and not blank: as received; otherwise none.
std::optional<std::string> OptionalText(const std::optional<std::string>& v) {
  // Only the blank test ignores surrounding spaces; text that passes keeps them.
  if (!v || IsBlank(*v)) return std::nullopt;
  return v;
}

}  // namespace

StoreService::StoreService(std::shared_ptr<StoreRecords> store) : store_(std::move(store)) {}

void StoreService::RequireStoreInScope(const Actor& actor, int64_t store_id) const {
  // No store list means the actor is unrestricted. A list that is present but empty is the
  // opposite: it matches no store, so every id is refused.
  if (!actor.stores) return;
  const auto& ids = *actor.stores;
  if (std::find(ids.begin(), ids.end(), store_id) == ids.end()) {
    throw errors::Error(ErrStoreOutOfScope);
  }
}

std::vector<auth::StoreListRow> StoreService::ListStores(const Actor& actor) const {
  auto rows = store_->ListStores();
  // Same rule as RequireStoreInScope, but stores outside the list are dropped silently instead of
  // raising an error.
  if (!actor.stores) return rows;
  const auto& ids = *actor.stores;
  std::erase_if(rows, [&](const auth::StoreListRow& s) {
    return std::find(ids.begin(), ids.end(), s.id) == ids.end();
  });
  return rows;
}

auth::StoreRow StoreService::GetStore(const Actor& actor, int64_t id) const {
  RequireStoreInScope(actor, id);
  return store_->StoreByID(id);
}

auth::StoreRow StoreService::CreateStore(const Actor&, const StoreInput& in) const {
  ValidateStoreInput(in);
  auth::CreateStoreParams p;
  p.code = in.code;
  p.name = in.name;
  p.address = OptionalText(in.address);
  p.phone = OptionalText(in.phone);
  p.is_active = in.is_active.value_or(true);
  p.latitude = in.latitude;
  p.longitude = in.longitude;

  std::optional<NewWarehouse> warehouse;
  // Only a positive id reuses an existing warehouse; a missing, zero or negative one leads to a
  // new warehouse created together with the store.
  if (in.warehouse_id && *in.warehouse_id > 0) {
    p.warehouse_id = *in.warehouse_id;
  } else {
    // Code " S01 " and name "Toko A" give "WH-S01" and "Toko A - Gudang". The limit applies after
    // the suffix is added: a 250-byte name grows to 259 bytes and is cut. The store itself keeps
    // its code and name as received.
    warehouse = NewWarehouse{"WH-" + Trim(in.code),
                             CutUTF8(Trim(in.name) + " - Gudang", kWarehouseNameBytes), p.address};
  }
  return store_->CreateStoreWithWarehouse(std::move(p), warehouse);
}

auth::StoreRow StoreService::UpdateStore(const Actor& actor, int64_t id, const StoreInput& in) const {
  RequireStoreInScope(actor, id);
  ValidateStoreInput(in);
  // Read for the active flag below, and it reports an unknown id before the update runs.
  auth::StoreRow stored = store_->StoreByID(id);
  auth::UpdateStoreParams p;
  p.id = id;
  p.code = in.code;
  p.name = in.name;
  p.address = OptionalText(in.address);
  p.phone = OptionalText(in.phone);
  // Only the active flag falls back to the stored value. Address, phone and coordinates left out
  // of the request are passed on as none, and a warehouse id in the input is not used.
  p.is_active = in.is_active.value_or(stored.is_active);
  p.latitude = in.latitude;
  p.longitude = in.longitude;
  return store_->UpdateStore(p);
}

void StoreService::DeleteStore(const Actor& actor, int64_t id) const {
  RequireStoreInScope(actor, id);
  // One transaction: a warehouse that cannot be retired keeps its store.
  auto tx = store_->Begin();
  // The warehouse id has to be taken before the delete, as the row that holds it is gone
  // afterwards.
  int64_t warehouse_id = store_->StoreByID(id, tx.get()).warehouse_id;
  // The memberships go with the store, and a user without a store is
  // platform-wide: a scoped caller may not leave anyone (itself included) there.
  if (actor.stores && store_->LockMembersWithoutOtherStore(*tx, id) > 0) {
    throw errors::Error(ErrLastStoreOfMember);
  }
  // The store was found above, so zero rows here means it was deleted in between.
  if (store_->DeleteStore(*tx, id) == 0) throw errors::Error(ErrNotFound);
  // Counted after the delete, so this store no longer adds to the number. If two stores share a
  // warehouse, 1 remains and the warehouse is left alone; at 0 it is retired.
  if (warehouse_id != 0 && store_->CountStoresByWarehouse(*tx, warehouse_id) <= 0) {
    // A warehouse with inventory is only deactivated, which keeps its row for the stock that
    // refers to it; one without is deleted.
    int64_t n = store_->WarehouseHasInventory(*tx, warehouse_id)
                    ? store_->DeactivateWarehouse(*tx, warehouse_id)
                    : store_->DeleteWarehouse(*tx, warehouse_id);
    // Thrown before the commit, so the store's deletion is not committed either.
    if (n == 0) throw errors::Error(ErrNotFound);
  }
  tx->Commit();
}

std::vector<auth::ListStoreUsersRow> StoreService::ListStoreUsers(const Actor& actor,
                                                             int64_t store_id) const {
  RequireStoreInScope(actor, store_id);
  // Called only for its throw: an unknown store gives not-found instead of an empty member list.
  store_->StoreByID(store_id);
  return store_->ListStoreUsers(store_id);
}

void StoreService::AddStoreUser(const Actor& actor, int64_t store_id, int64_t user_id) const {
  RequireStoreInScope(actor, store_id);
  store_->StoreByID(store_id);
  auth::User user = store_->UserByID(user_id);
  // The check uses the stored role of the user being added, so a scoped caller cannot pull in
  // someone whose role it could not assign.
  GuardAssignableRole(actor, user.role);
  store_->AddStoreUser(store_id, user_id);
}

void StoreService::RemoveStoreUser(const Actor& actor, int64_t store_id, int64_t user_id) const {
  RequireStoreInScope(actor, store_id);
  if (!actor.stores) {
    // An unrestricted actor skips the role and last-store checks, so it may take away a user's
    // final membership.
    if (store_->RemoveStoreUser(store_id, user_id) == 0) throw errors::Error(ErrNotFound);
    return;
  }
  // A user without an active store is platform-wide, so a scoped caller may
  // neither remove someone it could not assign (itself included) nor take away
  // a user's last active store.
  auth::User target = store_->UserByID(user_id);
  GuardAssignableRole(actor, target.role);
  auto tx = store_->Begin();
  // Must come before the removal so that the user row is locked first. This store is excluded from
  // the count, whether it is active or not.
  int64_t others = store_->LockOtherActiveMemberships(*tx, user_id, store_id);
  // Testing the removal first means a user who is not a member gets not-found, not the
  // last-membership error. Either throw happens before the commit, so the removal does not take
  // effect.
  if (store_->RemoveStoreUser(store_id, user_id, tx.get()) == 0) throw errors::Error(ErrNotFound);
  if (others == 0) throw errors::Error(ErrLastMembership);
  tx->Commit();
}

}  // namespace sysadmin
