#pragma once
// Data access of user administration: users, roles and the role-permission
// grants. The service depends on the interface UserStore; UserRepository
// implements it over the pool. Operations that take a handle run on it (the
// caller's transaction); the others use the pool. Single-row reads throw
// ErrNotFound when nothing matches; every other storage error passes through
// unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/auth/model.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/storequeries.hpp"
#include "internal/system/types.hpp"

namespace database {
class DBTX;
class Pool;
class Tx;
}  // namespace database
namespace logger {
class Logger;
}

namespace sysadmin {

class UserStore {
 public:
  virtual ~UserStore() = default;

  // A transaction with default options; rolled back unless committed.
  virtual std::unique_ptr<database::Tx> Begin() = 0;

  // ---- Users
  // The page of users, the total and the module counts. With a scope only the
  // members of its stores holding one of its roles, and the acting user.
  virtual UserPage ListUsers(int64_t page, int64_t per_page, const UserFilter& filter,
                             const std::optional<UserListScope>& scope) = 0;
  // A membership in any of the stores, active or not.
  virtual bool UserInStores(int64_t user_id, const std::vector<int64_t>& store_ids) = 0;
  // The stored record; application access left empty.
  virtual auth::User UserByID(int64_t id, database::DBTX* db = nullptr) = 0;
  // Exact, case-sensitive e-mail.
  virtual auth::User UserByEmail(const std::string& email) = 0;
  // The stored application access column.
  virtual std::optional<std::string> StoredApplicationAccess(int64_t user_id,
                                                             database::DBTX* db = nullptr) = 0;
  // Serialises changes that could leave no active administrator, until the
  // transaction ends.
  virtual void LockAdminChanges(database::DBTX& tx) = 0;
  // Active users whose role is admin (owners are not counted).
  virtual int64_t CountActiveAdmins(database::DBTX* db = nullptr) = 0;
  // Inserts the user and writes its application access.
  virtual auth::User CreateUser(database::DBTX& tx, const auth::CreateUserParams& p,
                                const std::string& access, const logger::Logger& log) = 0;
  // Updates the user and writes its application access; no row -> ErrNotFound.
  virtual auth::User UpdateUser(database::DBTX& tx, const auth::UpdateUserParams& p,
                                const std::string& access, const logger::Logger& log) = 0;
  // No row -> ErrNotFound (logged).
  virtual void SetUserActive(int64_t id, bool active, const logger::Logger& log,
                             database::DBTX* db = nullptr) = 0;
  // Referenced elsewhere -> ErrInUse; no row -> ErrNotFound.
  virtual void DeleteUser(database::DBTX& tx, int64_t id) = 0;
  // An existing membership is left as it is.
  virtual void AddStoreUser(int64_t store_id, int64_t user_id, database::DBTX* db = nullptr) = 0;

  // ---- Roles
  virtual std::vector<RoleRow> ListRoles() = 0;
  virtual RoleRow RoleByID(int64_t id) = 0;
  virtual RoleRow RoleByName(const std::string& name) = 0;
  virtual RoleRow CreateRole(const std::string& name) = 0;
  // One transaction: the role row, its users and its grants. No row ->
  // ErrNotFound.
  virtual void RenameRole(int64_t id, const std::string& old_name,
                          const std::string& new_name) = 0;
  // One transaction: refuses while users hold it (ErrInUse), drops its grants
  // and the row.
  virtual void DeleteRoleTx(int64_t id, const std::string& name) = 0;

  // ---- Grants
  // Every grant row, by role then permission.
  virtual std::vector<RolePermissionRow> RolePermissionMatrix(database::DBTX* db = nullptr) = 0;
  virtual void UpsertRolePermission(database::DBTX* db, const std::string& role,
                                    const std::string& permission) = 0;
  // Rows deleted.
  virtual int64_t DeleteRolePermission(database::DBTX* db, const std::string& role,
                                       const std::string& permission) = 0;
};

class UserRepository : public UserStore {
 public:
  explicit UserRepository(std::shared_ptr<database::Pool> pool);

  std::unique_ptr<database::Tx> Begin() override;

  UserPage ListUsers(int64_t page, int64_t per_page, const UserFilter& filter,
                     const std::optional<UserListScope>& scope) override;
  bool UserInStores(int64_t user_id, const std::vector<int64_t>& store_ids) override;
  auth::User UserByID(int64_t id, database::DBTX* db = nullptr) override;
  auth::User UserByEmail(const std::string& email) override;
  std::optional<std::string> StoredApplicationAccess(int64_t user_id,
                                                     database::DBTX* db = nullptr) override;
  void LockAdminChanges(database::DBTX& tx) override;
  int64_t CountActiveAdmins(database::DBTX* db = nullptr) override;
  auth::User CreateUser(database::DBTX& tx, const auth::CreateUserParams& p,
                        const std::string& access, const logger::Logger& log) override;
  auth::User UpdateUser(database::DBTX& tx, const auth::UpdateUserParams& p,
                        const std::string& access, const logger::Logger& log) override;
  void SetUserActive(int64_t id, bool active, const logger::Logger& log,
                     database::DBTX* db = nullptr) override;
  void DeleteUser(database::DBTX& tx, int64_t id) override;
  void AddStoreUser(int64_t store_id, int64_t user_id, database::DBTX* db = nullptr) override;

  std::vector<RoleRow> ListRoles() override;
  RoleRow RoleByID(int64_t id) override;
  RoleRow RoleByName(const std::string& name) override;
  RoleRow CreateRole(const std::string& name) override;
  void RenameRole(int64_t id, const std::string& old_name, const std::string& new_name) override;
  void DeleteRoleTx(int64_t id, const std::string& name) override;

  std::vector<RolePermissionRow> RolePermissionMatrix(database::DBTX* db = nullptr) override;
  void UpsertRolePermission(database::DBTX* db, const std::string& role,
                            const std::string& permission) override;
  int64_t DeleteRolePermission(database::DBTX* db, const std::string& role,
                               const std::string& permission) override;

 private:
  database::DBTX& On(database::DBTX* db);

  std::shared_ptr<database::Pool> pool_;
};

}  // namespace sysadmin
