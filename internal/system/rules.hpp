#pragma once
// The rules the administration features share: the role hierarchy (who may
// assign which role), the override guards and the names of roles.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/model.hpp"
#include "internal/auth/storequeries.hpp"
#include "internal/system/types.hpp"

namespace sysadmin {

// The roles an acting role may assign and manage besides admin and owner (who
// may assign every role); nullptr when it may assign none.
const std::vector<std::string>* AssignableRoles(std::string_view acting_role);
// An empty role passes; otherwise the acting user must be admin or owner, or
// hold a role whose row lists it. Throws ErrRoleNotAssignable.
void GuardAssignableRole(const Actor& actor, std::string_view role);
// Only admin and owner may grant through per-user overrides; denials pass.
void GuardPermissionsGrant(const Actor& actor, const auth::Permissions& overrides);
// The first unknown override key (byte order): `unknown permission "x"`.
void RejectUnknownPermissions(const auth::Permissions& overrides);
// One of the sixteen built-in codes (exact, case-sensitive).
bool IsBuiltinRole(std::string_view name);
// The rules for a new role name (create and rename target).
void ValidateNewRoleName(std::string_view name);
// "b2b" for buyers, "pos" for cashiers, "erp" for everyone else.
std::string UserModule(std::string_view role);

}  // namespace sysadmin
