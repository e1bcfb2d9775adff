#pragma once
// The administration rules: users within store scope and the role hierarchy,
// roles, the role-permission matrix, stores with their warehouse and members,
// and the activity log. One instance serves every request; the hooks are set
// once while the server is built.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/model.hpp"
#include "internal/auth/storequeries.hpp"
#include "internal/system/repository.hpp"
#include "internal/system/types.hpp"

namespace database {
class DBTX;
}

namespace sysadmin {

// Deletes every access token of a user; throws on failure.
using TokenRevoker = std::function<void(int64_t user_id)>;
// Rebuilds the role matrix that permission checks consult; logs its own failure.
using MatrixChangeHook = std::function<void()>;

// ---- Shared rules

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

class Service {
 public:
  explicit Service(std::shared_ptr<Store> store);

  void WithTokenRevoker(TokenRevoker revoker) { token_revoker_ = std::move(revoker); }
  void SetOnMatrixChange(MatrixChangeHook hook) { on_matrix_change_ = std::move(hook); }
  Store& DataStore() const { return *store_; }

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

  // ---- Stores
  std::vector<auth::StoreListRow> ListStores(const Actor& actor) const;
  auth::StoreRow GetStore(const Actor& actor, int64_t id) const;
  auth::StoreRow CreateStore(const Actor& actor, const StoreInput& in) const;
  auth::StoreRow UpdateStore(const Actor& actor, int64_t id, const StoreInput& in) const;
  // The store and the retirement of its warehouse commit together or not at all.
  void DeleteStore(const Actor& actor, int64_t id) const;
  std::vector<auth::ListStoreUsersRow> ListStoreUsers(const Actor& actor, int64_t store_id) const;
  void AddStoreUser(const Actor& actor, int64_t store_id, int64_t user_id) const;
  void RemoveStoreUser(const Actor& actor, int64_t store_id, int64_t user_id) const;

  // ---- Activity log
  // The page with object labels; the total.
  LogPage ListLogs(int64_t page, int64_t per_page, const LogQuery& q) const;
  void ClearLogs() const;

 private:
  void RequireUserInScope(const Actor& actor, int64_t user_id) const;
  void RequireStoreInScope(const Actor& actor, int64_t store_id) const;
  void RejectDuplicateRole(const std::string& name) const;
  void SetRolePermissionTx(database::DBTX& tx, const Actor& actor, const std::string& role,
                           const std::string& code, bool allow) const;
  void NotifyMatrix(const Actor* actor) const;
  void RevokeTokens(int64_t user_id) const;

  std::shared_ptr<Store> store_;
  TokenRevoker token_revoker_;
  MatrixChangeHook on_matrix_change_;
};

}  // namespace sysadmin
