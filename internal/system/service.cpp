/*
 * Carries out the administration operations: it checks names, roles and permission codes first,
 * then leaves the storage to the Store. Renaming a role, deleting one and editing the matrix each
 * end by calling the matrix-change callback, after the store has made the change. A matrix edit
 * runs in one transaction that is handed down to the store calls. Listing the log is a separate
 * path that adds readable names to a stored page.
 */
#include "internal/system/service.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "internal/auth/catalog.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/system/errors.hpp"
#include "internal/system/text.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"

namespace sysadmin {
namespace {

using auth::kRoleBM;
using auth::kRoleCashier;
using auth::kRoleEmployee;
using auth::kRoleGM;
using auth::kRoleSales;
using auth::kRoleSPV;
using auth::kRoleStoreManager;

// A role without a row here may assign nothing unless it is an admin role. The rows are not
// transitive: the GM row has the store manager but not the employee, whom only the store manager's
// row lists.
const std::map<std::string, std::vector<std::string>, std::less<>>& AssignableTable() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
      {std::string(kRoleStoreManager), {std::string(kRoleCashier), std::string(kRoleEmployee)}},
      {std::string(kRoleGM),
       {std::string(kRoleStoreManager), std::string(kRoleCashier), std::string(kRoleBM),
        std::string(kRoleSPV), std::string(kRoleSales)}},
      {std::string(kRoleBM),
       {std::string(kRoleStoreManager), std::string(kRoleCashier), std::string(kRoleSPV),
        std::string(kRoleSales)}},
  };
  return table;
}

bool RoleNamePattern(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  if (name[0] < 'a' || name[0] > 'z') return false;
  // Plain ASCII ranges keep the result independent of the locale, and bytes of accented letters
  // fail.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

// Falls back to the default logger, so code holding an Actor can log without checking the pointer.
const logger::Logger& Actor::Log() const { return log ? *log : *logger::Default(); }

const std::vector<std::string>* AssignableRoles(std::string_view acting_role) {
  const auto& table = AssignableTable();
  auto it = table.find(acting_role);
  return it == table.end() ? nullptr : &it->second;
}

void GuardAssignableRole(const Actor& actor, std::string_view role) {
  if (role.empty()) return;
  if (actor.user == nullptr) throw errors::Error(ErrRoleNotAssignable);
  if (auth::IsAdminRole(actor.user->role)) return;
  // A role without a row and a row that lacks the wanted role end in the same error.
  if (const auto* row = AssignableRoles(actor.user->role)) {
    if (std::find(row->begin(), row->end(), role) != row->end()) return;
  }
  throw errors::Error(ErrRoleNotAssignable);
}

void GuardPermissionsGrant(const Actor& actor, const auth::Permissions& overrides) {
  if (!overrides || overrides->empty()) return;
  if (actor.user == nullptr) throw errors::Error(ErrRoleNotAssignable);
  if (auth::IsAdminRole(actor.user->role)) return;
  // Reached by non-admin users only. The keys themselves are not checked here; that is the work of
  // RejectUnknownPermissions.
  for (const auto& [key, allowed] : *overrides) {
    if (allowed) throw errors::Error(ErrRoleNotAssignable);
  }
}

void RejectUnknownPermissions(const auth::Permissions& overrides) {
  if (!overrides || overrides->empty()) return;
  std::vector<std::string> keys;
  keys.reserve(overrides->size());
  for (const auto& [key, allowed] : *overrides) keys.push_back(key);
  std::string unknown = auth::FirstUnknownKey(keys);
  if (!unknown.empty()) {
    throw errors::Error(&ErrUnknownPermission,
                        std::string(ErrUnknownPermission.text) + " " + Quote(unknown));
  }
}

bool IsBuiltinRole(std::string_view name) {
  return std::find(auth::kAllRoles.begin(), auth::kAllRoles.end(), name) != auth::kAllRoles.end();
}

void ValidateNewRoleName(std::string_view name) {
  // A blank name gets its own error instead of the pattern message.
  if (IsBlank(name)) throw errors::Error(ErrRoleNameRequired);
  if (IsBuiltinRole(name)) {
    throw errors::Error(&ErrBuiltinRole,
                        "role " + Quote(name) + " is a builtin role: " + ErrBuiltinRole.text);
  }
  if (RoleNamePattern(name)) return;
  throw errors::Error(
      &ErrInvalidRoleName,
      "role " + Quote(name) +
          " must match ^[a-z][a-z0-9_]*$ and be at most 32 characters: " + ErrInvalidRoleName.text);
}

std::string UserModule(std::string_view role) {
  if (role == auth::kRoleBuyer) return "b2b";
  if (role == auth::kRoleCashier) return "pos";
  return "erp";
}

Service::Service(std::shared_ptr<Store> store) : store_(std::move(store)) {}

// Tells the listener that stored roles or grants have changed. The change already stands at this
// point, so a std::exception from the callback is logged and not passed on; otherwise the caller
// would report a finished change as failed.
void Service::NotifyMatrix(const Actor* actor) const {
  if (!on_matrix_change_) return;
  try {
    on_matrix_change_();
  } catch (const std::exception& e) {
    // Renaming and deleting a role pass no actor, so their failures go to the default logger.
    const logger::Logger& log = actor ? actor->Log() : *logger::Default();
    log.Error("role matrix load", {{"err", e.what()}});
  }
}

// ---- Roles

std::vector<RoleRow> Service::ListRoles() const { return store_->ListRoles(); }

// Built-in names are accepted without asking the store, so they need no row there. For other
// names, the store lookup signals a missing role by throwing.
bool Service::RoleValid(const std::string& name) const {
  if (IsBuiltinRole(name)) return true;
  try {
    store_->RoleByName(name);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Here the lookup's failure is the good outcome: ErrNotFound means the name is free, and a lookup
// that returns normally falls through to the throw at the end.
void Service::RejectDuplicateRole(const std::string& name) const {
  try {
    store_->RoleByName(name);
  } catch (const std::exception& e) {
    if (errors::Is(e, ErrNotFound)) return;
    // Any other error says nothing about whether the name is free, so it must not be read as such.
    throw;
  }
  throw errors::Error(&ErrRoleExists,
                      "role " + Quote(name) + " already exists: " + ErrRoleExists.text);
}

RoleRow Service::CreateRole(const std::string& name) const {
  ValidateNewRoleName(name);
  RejectDuplicateRole(name);
  return store_->CreateRole(name);
}

RoleRow Service::UpdateRole(int64_t id, const std::string& name) const {
  RoleRow stored = store_->RoleByID(id);
  // The stored name is judged before the new one, so a built-in role is refused whatever name was
  // asked for.
  if (IsBuiltinRole(stored.name)) {
    throw errors::Error(&ErrBuiltinRole,
                        "role " + Quote(stored.name) +
                            " is a builtin role and cannot be renamed: " + ErrBuiltinRole.text);
  }
  ValidateNewRoleName(name);
  // Must come before the duplicate check, which would find this very role and refuse it. Nothing
  // is written and no listener is called.
  if (name == stored.name) return stored;
  RejectDuplicateRole(name);
  // The store gets the old name along with the id, read from the row above and not from the
  // caller.
  store_->RenameRole(id, stored.name, name);
  // The rename stands from here on, so permission checks follow it even when
  // the row cannot be read back.
  NotifyMatrix(nullptr);
  return store_->RoleByID(id);
}

void Service::DeleteRole(int64_t id) const {
  RoleRow stored = store_->RoleByID(id);
  if (IsBuiltinRole(stored.name)) {
    throw errors::Error(&ErrBuiltinRole,
                        "role " + Quote(stored.name) +
                            " is a builtin role and cannot be deleted: " + ErrBuiltinRole.text);
  }
  store_->DeleteRoleTx(id, stored.name);
  // Reached only if the deletion did not throw.
  NotifyMatrix(nullptr);
}

// ---- Role-permission matrix

RoleMatrixView Service::RolePermissionMatrix() const {
  RoleMatrixView view;
  view.rows = store_->RolePermissionMatrix();
  auto roles = store_->ListRoles();

  std::map<std::string, auth::Grants, std::less<>> grants;
  // Only roles with at least one stored row get an entry, which is what the presence test below
  // relies on.
  for (const auto& r : view.rows) grants[r.role].push_back(r.permission);

  // Joins three sources of names: built-in roles, stored roles, and roles that appear only in
  // permission rows. The set drops the duplicates, so each role is worked out once.
  std::set<std::string> shown(auth::kAllRoles.begin(), auth::kAllRoles.end());
  for (const auto& r : roles) shown.insert(r.name);
  for (const auto& [role, _] : grants) shown.insert(role);

  for (const auto& role : shown) {
    auto it = grants.find(role);
    bool present = it != grants.end();
    // The flag tells EffectiveRoleSet that a role has no stored rows, which it could not learn
    // from the name alone.
    view.effective[role] =
        auth::EffectiveRoleSet(role, present ? it->second : auth::Grants{}, present);
  }
  return view;
}

void Service::SetRolePermission(const Actor& actor, const std::string& role,
                                const std::string& code, bool allow) const {
  // All three checks run before the transaction opens: role, then blank code, then unknown code.
  if (!RoleValid(role)) throw errors::Error(ErrInvalidRole);
  if (IsBlank(code)) throw errors::Error(ErrPermissionRequired);
  if (!auth::IsKnownPermission(code)) {
    throw errors::Error(&ErrUnknownPermission,
                        std::string(ErrUnknownPermission.text) + " " + Quote(code));
  }
  {
    // The block ends the transaction object's life before the listener runs. An exception before
    // Commit skips the notification too.
    auto tx = store_->Begin();
    SetRolePermissionTx(*tx, actor, role, code, allow);
    tx->Commit();
  }
  NotifyMatrix(&actor);
}

// Granting is a single upsert. Revoking deletes the exact row and then deals with wildcard rows
// that would still grant the code. It neither commits nor notifies; both are left to the caller
// that owns the transaction.
void Service::SetRolePermissionTx(database::DBTX& tx, const Actor& actor, const std::string& role,
                                  const std::string& code, bool allow) const {
  if (allow) {
    store_->UpsertRolePermission(&tx, role, code);
    return;
  }
  store_->DeleteRolePermission(&tx, role, code);

  std::vector<RolePermissionRow> rows;
  try {
    // Read through the same transaction, after the deletion above, so the rows include this call's
    // own change.
    rows = store_->RolePermissionMatrix(&tx);
  } catch (const std::exception& e) {
    throw errors::Wrap("read role-permission matrix for " + Quote(role) + " remediation", e);
  }

  // A pattern of the role that covers the revoked code is replaced by the
  // catalogue keys it covers, less everything the revoked code covers, so the
  // revocation really takes effect.
  for (const auto& row : rows) {
    if (row.role != role) continue;
    const std::string& pattern = row.permission;
    // Only patterns ending in ".*" are expanded; a plain key covers nothing beyond itself.
    if (pattern.size() < 2 || !pattern.ends_with(".*")) continue;
    // For "sales.*" the prefix is "sales.", which fits "sales.view" but not "salesman.view";
    // without the dot both would fit.
    std::string prefix = pattern.substr(0, pattern.size() - 1);  // keeps the dot
    if (!code.starts_with(prefix)) continue;

    for (const auto& group : auth::Catalog().groups) {
      for (const auto& key : group.keys) {
        // Say the role holds "sales.*", the catalogue has "sales.view" and "sales.delete", and
        // "sales.delete" is revoked: "sales.view" gets its own row, "sales.delete" is skipped.
        // Matching against the code as a pattern also leaves out everything a revoked wildcard
        // covers.
        if (!auth::GlobMatch(pattern, key.key) || auth::GlobMatch(code, key.key)) continue;
        try {
          store_->UpsertRolePermission(&tx, role, key.key);
        } catch (const std::exception& e) {
          throw errors::Wrap("expand wildcard " + Quote(pattern) + " into " + Quote(key.key), e);
        }
      }
    }
    int64_t deleted = 0;
    try {
      // The pattern goes once its replacements are in place. Leaving it would keep granting the
      // revoked code.
      deleted = store_->DeleteRolePermission(&tx, role, pattern);
    } catch (const std::exception& e) {
      throw errors::Wrap(
          "delete shadowing wildcard " + Quote(pattern) + " from role " + Quote(role), e);
    }
    // Not an error: the transaction goes on and the warning records the role and pattern.
    if (deleted == 0) {
      actor.Log().Warn(
          "wildcard role-permission delete matched zero rows; the revocation may still be shadowed",
          {{"role", boost::json::string(role)},
           {"permission", boost::json::string(pattern)},
           {"deleted_rows", 0}});
    }
  }
}

// ---- Activity log

LogPage Service::ListLogs(int64_t page, int64_t per_page, const LogQuery& q) const {
  LogPage out = store_->ListLogs(page, per_page, q);
  std::map<std::string, std::vector<int64_t>> ids;
  for (const auto& item : out.items) {
    // Grouping by module means one label lookup per module, not per entry: 50 entries from 3
    // modules take 3 calls. Entries without a type or an id are left out.
    if (item.model_type && item.model_id) ids[*item.model_type].push_back(*item.model_id);
  }
  std::map<std::string, std::map<int64_t, std::string>> labels;
  for (const auto& [module, list] : ids) labels[module] = store_->ObjectLabels(module, list);
  for (auto& item : out.items) {
    if (!item.model_type || !item.model_id) continue;
    // The test above matches the one used for grouping, so the module already has an entry and
    // this adds none.
    const auto& of_module = labels[*item.model_type];
    auto it = of_module.find(*item.model_id);
    // An id without a label leaves the entry as the store returned it.
    if (it != of_module.end()) item.object_label = it->second;
  }
  return out;
}

void Service::ClearLogs() const { store_->ClearLogs(); }

}  // namespace sysadmin
