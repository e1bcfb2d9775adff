/*
 * Decides who may hand out roles and permission grants, and which role names are acceptable. The
 * guards return silently when the action is allowed and throw an error of this package otherwise,
 * so callers run them before writing. Admin roles pass by auth::IsAdminRole and have no row in the
 * table; other roles are looked up there.
 */
#include "internal/system/rules.hpp"

#include <algorithm>
#include <map>

#include "internal/auth/catalog.hpp"
#include "internal/system/errors.hpp"
#include "internal/system/text.hpp"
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

// Built on the first call and kept until the program ends. No row lists its own key, so a holder
// of one of these roles cannot assign that same role. The transparent std::less<> lets find take a
// string_view without building a string.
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
  // The limit counts bytes: 32 pass, 33 do not.
  if (name.empty() || name.size() > 32) return false;
  if (name[0] < 'a' || name[0] > 'z') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

const logger::Logger& Actor::Log() const { return log ? *log : *logger::Default(); }

const std::vector<std::string>* AssignableRoles(std::string_view acting_role) {
  const auto& table = AssignableTable();
  auto it = table.find(acting_role);
  // Points into the static table, so the caller neither owns it nor has to worry about its
  // lifetime.
  return it == table.end() ? nullptr : &it->second;
}

void GuardAssignableRole(const Actor& actor, std::string_view role) {
  if (role.empty()) return;
  // Without a user there is no role to judge by, so a non-empty role is refused.
  if (actor.user == nullptr) throw errors::Error(ErrRoleNotAssignable);
  if (auth::IsAdminRole(actor.user->role)) return;
  if (const auto* row = AssignableRoles(actor.user->role)) {
    if (std::find(row->begin(), row->end(), role) != row->end()) return;
  }
  throw errors::Error(ErrRoleNotAssignable);
}

void GuardPermissionsGrant(const Actor& actor, const auth::Permissions& overrides) {
  // Absent and empty overrides both grant nothing and pass, even without a user.
  if (!overrides || overrides->empty()) return;
  if (actor.user == nullptr) throw errors::Error(ErrRoleNotAssignable);
  if (auth::IsAdminRole(actor.user->role)) return;
  for (const auto& [key, allowed] : *overrides) {
    // One granted key is enough to refuse the whole set; a set holding only denials gets through.
    if (allowed) throw errors::Error(ErrRoleNotAssignable);
  }
}

void RejectUnknownPermissions(const auth::Permissions& overrides) {
  if (!overrides || overrides->empty()) return;
  std::vector<std::string> keys;
  keys.reserve(overrides->size());
  for (const auto& [key, allowed] : *overrides) keys.push_back(key);
  std::string unknown = auth::FirstUnknownKey(keys);
  // An empty result means that every key is known.
  if (!unknown.empty()) {
    throw errors::Error(&ErrUnknownPermission,
                        std::string(ErrUnknownPermission.text) + " " + Quote(unknown));
  }
}

bool IsBuiltinRole(std::string_view name) {
  return std::find(auth::kAllRoles.begin(), auth::kAllRoles.end(), name) != auth::kAllRoles.end();
}

void ValidateNewRoleName(std::string_view name) {
  if (IsBlank(name)) throw errors::Error(ErrRoleNameRequired);
  // Checked ahead of the pattern so that a built-in name gets its own error.
  if (IsBuiltinRole(name)) {
    throw errors::Error(&ErrBuiltinRole,
                        "role " + Quote(name) + " is a builtin role: " + ErrBuiltinRole.text);
  }
  if (RoleNamePattern(name)) return;
  // "Sales Lead" ends here because of its capital and its space; "sales_lead" passes.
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

}  // namespace sysadmin
