// Roles and the role-permission matrix, with the matrix hook after each
// committed change.
#include <map>
#include <set>

#include "internal/auth/catalog.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/system/errors.hpp"
#include "internal/system/text.hpp"
#include "internal/system/users/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"

namespace sysadmin {

// Call this only after the commit. The change already stands by then, so a failing hook is logged
// and swallowed instead of making the request look failed. A null actor selects the default
// logger.
void UserService::NotifyMatrix(const Actor* actor) const {
  try {
    on_matrix_change_();
  } catch (const std::exception& e) {
    const logger::Logger& log = actor ? actor->Log() : *logger::Default();
    log.Error("role_matrix_load_failed", {{"err", e.what()}});
  }
}

// ---- Roles

std::vector<RoleRow> UserService::ListRoles() const { return store_->ListRoles(); }

bool UserService::RoleValid(const std::string& name) const {
  if (IsBuiltinRole(name)) return true;
  try {
    store_->RoleByName(name);
    return true;
  } catch (const std::exception& e) {
    // Only a role that is not there is invalid; a failed read is thrown.
    if (errors::Is(e, ErrNotFound)) return false;
    throw;
  }
}

// Here not-found is the good outcome and returns quietly; a lookup that succeeds falls through to
// the throw, and other read errors are passed on.
void UserService::RejectDuplicateRole(const std::string& name) const {
  try {
    store_->RoleByName(name);
  } catch (const std::exception& e) {
    if (errors::Is(e, ErrNotFound)) return;
    throw;
  }
  throw errors::Error(&ErrRoleExists,
                      "role " + Quote(name) + " already exists: " + ErrRoleExists.text);
}

RoleRow UserService::CreateRole(const std::string& name) const {
  ValidateNewRoleName(name);
  RejectDuplicateRole(name);
  return store_->CreateRole(name);
}

RoleRow UserService::UpdateRole(int64_t id, const std::string& name) const {
  RoleRow stored = store_->RoleByID(id);
  if (IsBuiltinRole(stored.name)) {
    throw errors::Error(&ErrBuiltinRole,
                        "role " + Quote(stored.name) +
                            " is a builtin role and cannot be renamed: " + ErrBuiltinRole.text);
  }
  ValidateNewRoleName(name);
  // Must come before RejectDuplicateRole, which would find the role itself and report that it
  // already exists.
  if (name == stored.name) return stored;
  RejectDuplicateRole(name);
  store_->RenameRole(id, stored.name, name);
  // The rename stands from here on, so permission checks follow it even when
  // the row cannot be read back.
  NotifyMatrix(nullptr);
  return store_->RoleByID(id);
}

void UserService::DeleteRole(int64_t id) const {
  RoleRow stored = store_->RoleByID(id);
  if (IsBuiltinRole(stored.name)) {
    throw errors::Error(&ErrBuiltinRole,
                        "role " + Quote(stored.name) +
                            " is a builtin role and cannot be deleted: " + ErrBuiltinRole.text);
  }
  // Throws while users still hold the role, in which case the matrix hook is not run.
  store_->DeleteRoleTx(id, stored.name);
  NotifyMatrix(nullptr);
}

// ---- Role-permission matrix

RoleMatrixView UserService::RolePermissionMatrix() const {
  RoleMatrixView view;
  view.rows = store_->RolePermissionMatrix();
  auto roles = store_->ListRoles();

  std::map<std::string, auth::Grants, std::less<>> grants;
  for (const auto& r : view.rows) grants[r.role].push_back(r.permission);

  // The union of built-in roles, stored roles and roles named in grants, so a role without grants
  // still gets an entry. The set also removes duplicates and sorts the names.
  std::set<std::string> shown(auth::kAllRoles.begin(), auth::kAllRoles.end());
  for (const auto& r : roles) shown.insert(r.name);
  for (const auto& [role, _] : grants) shown.insert(role);

  for (const auto& role : shown) {
    auto it = grants.find(role);
    // The map has an entry only for roles with at least one row, so the flag tells
    // EffectiveRoleSet whether the role has stored grants at all.
    bool present = it != grants.end();
    view.effective[role] =
        auth::EffectiveRoleSet(role, present ? it->second : auth::Grants{}, present);
  }
  return view;
}

void UserService::SetRolePermission(const Actor& actor, const std::string& role,
                                const std::string& code, bool allow) const {
  if (!RoleValid(role)) throw errors::Error(ErrInvalidRole);
  if (IsBlank(code)) throw errors::Error(ErrPermissionRequired);
  if (!auth::IsKnownPermission(code)) {
    throw errors::Error(&ErrUnknownPermission,
                        std::string(ErrUnknownPermission.text) + " " + Quote(code));
  }
  {
    // The inner block destroys the transaction object before NotifyMatrix, which runs only once
    // Commit has returned.
    auto tx = store_->Begin();
    SetRolePermissionTx(*tx, actor, role, code, allow);
    tx->Commit();
  }
  NotifyMatrix(&actor);
}

// Granting is one insert. Revoking deletes the exact row and then breaks up wildcards: if a role
// holds hr.* and loses hr.leaves.view, the other hr. catalogue keys are inserted and hr.* is
// deleted. The caller commits, so other sessions do not see the steps in between.
void UserService::SetRolePermissionTx(database::DBTX& tx, const Actor& actor, const std::string& role,
                                  const std::string& code, bool allow) const {
  if (allow) {
    store_->UpsertRolePermission(&tx, role, code);
    return;
  }
  store_->DeleteRolePermission(&tx, role, code);

  std::vector<RolePermissionRow> rows;
  try {
    // Read through tx, so the row just deleted is no longer in the list and revoking hr.* itself
    // does not expand it.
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
    // Only a trailing .* is expanded; a lone * is passed over.
    if (pattern.size() < 2 || !pattern.ends_with(".*")) continue;
    // hr.* becomes hr. and so covers hr.payrolls.pay, but not a code that starts with hrx.
    std::string prefix = pattern.substr(0, pattern.size() - 1);  // keeps the dot
    if (!code.starts_with(prefix)) continue;

    for (const auto& group : auth::Catalog().groups) {
      for (const auto& key : group.keys) {
        // The second test matters when the revoked code is a pattern too: taking sales.lhpp.* from
        // a role with sales.* leaves out both sales.lhpp.view and sales.lhpp.merge.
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
      deleted = store_->DeleteRolePermission(&tx, role, pattern);
    } catch (const std::exception& e) {
      throw errors::Wrap(
          "delete shadowing wildcard " + Quote(pattern) + " from role " + Quote(role), e);
    }
    if (deleted == 0) {
      // The revocation may still be shadowed by a wildcard.
      actor.Log().Warn(
          "wildcard_permission_delete_matched_nothing",
          {{"role", boost::json::string(role)},
           {"permission", boost::json::string(pattern)},
           {"deleted_rows", 0}});
    }
  }
}

}  // namespace sysadmin
