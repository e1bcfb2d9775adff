#pragma once
// User administration: users within store scope and the role hierarchy,
// roles, and the role-permission matrix. One instance serves every request;
// the hooks are set once while the server is built.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/auth/model.hpp"
#include "internal/system/rules.hpp"
#include "internal/system/types.hpp"
#include "internal/system/users/store.hpp"

namespace database {
class DBTX;
}

namespace sysadmin {

// Deletes every access token of a user; throws on failure.
using TokenRevoker = std::function<void(int64_t user_id)>;
// Rebuilds the role matrix that permission checks consult; logs its own failure.
using MatrixChangeHook = std::function<void()>;

// What a change of users or roles also does elsewhere. Both are required:
// a server wired without one never starts (std::invalid_argument), so no
// password change leaves the old tokens working.
struct UserHooks {
  TokenRevoker revoke_tokens;         // a user's tokens, after a password or role change
  MatrixChangeHook on_matrix_change;  // after each committed grant, revoke or role change
};

class UserService {
 public:
  UserService(std::shared_ptr<UserStore> store, UserHooks hooks);

  // ---- Users
  UserPage ListUsers(const Actor& actor, int64_t page, int64_t per_page,
                     const UserFilter& filter) const;
  // The stored record (application access empty).
  auth::User UserByID(const Actor& actor, int64_t id) const;
  auth::User CreateUser(const Actor& actor, const UserInput& in) const;
  auth::User UpdateUser(const Actor& actor, int64_t id, const UserInput& in) const;
  void DeleteUser(const Actor& actor, int64_t id) const;
  // The re-read record (application access empty).
  auth::User ToggleUserActive(const Actor& actor, int64_t id) const;

  // ---- Roles
  std::vector<RoleRow> ListRoles() const;
  RoleRow CreateRole(const std::string& name) const;
  RoleRow UpdateRole(int64_t id, const std::string& name) const;
  void DeleteRole(int64_t id) const;
  // Built-in, or a row of roles; a failed lookup counts as invalid.
  bool RoleValid(const std::string& name) const;

  // ---- Role-permission matrix
  RoleMatrixView RolePermissionMatrix() const;
  // One grant (allow) or revoke in its own transaction, then the matrix hook.
  void SetRolePermission(const Actor& actor, const std::string& role, const std::string& code,
                         bool allow) const;

 private:
  void RequireUserInScope(const Actor& actor, int64_t user_id) const;
  void RejectDuplicateRole(const std::string& name) const;
  void SetRolePermissionTx(database::DBTX& tx, const Actor& actor, const std::string& role,
                           const std::string& code, bool allow) const;
  void NotifyMatrix(const Actor* actor) const;
  void RevokeTokens(int64_t user_id) const;

  std::shared_ptr<UserStore> store_;
  TokenRevoker token_revoker_;
  MatrixChangeHook on_matrix_change_;
};

}  // namespace sysadmin
