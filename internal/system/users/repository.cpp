/*
 * Runs the SQL behind user, role and grant administration, turning rows into structs and missing
 * rows into not-found errors. User writes take a transaction that the caller starts with Begin and
 * has to commit, while methods with a nullable db argument go through On, which picks the caller's
 * connection or the pool. RenameRole and DeleteRoleTx open and commit their own transaction,
 * because users and grants refer to a role by its name and more than one table has to agree.
 * Failures leave as exceptions ahead of the commit.
 */
#include "internal/system/users/store.hpp"

#include <cctype>

#include "internal/system/errors.hpp"
#include "internal/system/storage.hpp"
#include "internal/system/text.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/paging/paging.hpp"

namespace sysadmin {
namespace {

// ---- Users

// Conditions shared by the module counts, the total and the page: the scope
// ($1 store ids or NULL, $2 assignable roles, $3 acting user) and the search.
#define ERP_USER_SCOPE_AND_SEARCH                                                               \
  "($1::bigint[] IS NULL OR EXISTS (SELECT 1 FROM store_users su "                              \
  "WHERE su.user_id = u.id AND su.store_id = ANY($1::bigint[]))) "                              \
  "AND ($1::bigint[] IS NULL OR u.role = ANY($2::text[]) OR u.id = $3::bigint) "                \
  "AND ($4::text = '' OR u.name ILIKE '%' || $4::text || '%' OR u.email ILIKE '%' || $4::text " \
  "|| '%') "

// Role ($5, exact), status ($6: active, inactive or "") and module ($7: b2b,
// erp, pos or "").
#define ERP_USER_FILTERS                                           \
  "AND ($5::text = '' OR u.role = $5::text) "                      \
  "AND ($6::text = '' OR ($6::text = 'active' AND u.is_active) "   \
  "OR ($6::text = 'inactive' AND NOT u.is_active)) "               \
  "AND ($7::text = '' OR ($7::text = 'b2b' AND u.role = 'buyer') " \
  "OR ($7::text = 'erp' AND u.role NOT IN ('cashier', 'buyer')) "  \
  "OR ($7::text = 'pos' AND u.role = 'cashier')) "

// Takes only $1 to $4, so the per-module counts follow the scope and the search but ignore the
// role, status and module filters: picking module pos narrows the list and its total, not these
// numbers. A role other than cashier or buyer counts as erp.
constexpr std::string_view kUserModuleCounts =
    "SELECT count(*) AS all, count(*) FILTER (WHERE u.role NOT IN ('cashier', 'buyer')) AS erp, "
    "count(*) FILTER (WHERE u.role = 'cashier') AS pos, "
    "count(*) FILTER (WHERE u.role = 'buyer') AS b2b "
    "FROM users u WHERE " ERP_USER_SCOPE_AND_SEARCH;

constexpr std::string_view kCountUsers =
    "SELECT count(*) FROM users u WHERE " ERP_USER_SCOPE_AND_SEARCH ERP_USER_FILTERS;

// The id breaks ties between users created at the same moment; without it LIMIT and OFFSET could
// repeat or skip such a user from one page to the next.
constexpr std::string_view kListUsers =
    "SELECT " ERP_AUTH_USER_COLUMNS " FROM users u "
    "WHERE " ERP_USER_SCOPE_AND_SEARCH ERP_USER_FILTERS
    "ORDER BY u.created_at DESC, u.id DESC LIMIT $8 OFFSET $9";

#undef ERP_USER_SCOPE_AND_SEARCH
#undef ERP_USER_FILTERS

// One key for every change that could remove the last active administrator.
constexpr int64_t kAdminChangeLock = 0x61646d696e;  // "admin"
// This kind of advisory lock is held until the transaction ends, so it has an effect only when run
// inside an open transaction.
constexpr std::string_view kLockAdminChanges = "SELECT pg_advisory_xact_lock($1)";

// ---- Roles

constexpr std::string_view kListRoles =
    "SELECT id, name, created_at, updated_at FROM roles ORDER BY id";
constexpr std::string_view kGetRoleByID =
    "SELECT id, name, created_at, updated_at FROM roles WHERE id = $1";
constexpr std::string_view kGetRoleByName =
    "SELECT id, name, created_at, updated_at FROM roles WHERE name = $1";
constexpr std::string_view kCreateRole =
    "INSERT INTO roles (name, created_at, updated_at) VALUES ($1, now(), now()) "
    "RETURNING id, name, created_at, updated_at";
constexpr std::string_view kUpdateRole =
    "UPDATE roles SET name = $2, updated_at = now() WHERE id = $1";
constexpr std::string_view kUpdateUsersRole =
    "UPDATE users SET role = $2, updated_at = now() WHERE role = $1";
constexpr std::string_view kUpdateRolePermissionsRole =
    "UPDATE role_permissions SET role = $2 WHERE role = $1";
constexpr std::string_view kCountUsersByRole = "SELECT count(*) FROM users WHERE role = $1";
constexpr std::string_view kDeleteRolePermissionsByRole =
    "DELETE FROM role_permissions WHERE role = $1";
constexpr std::string_view kDeleteRole = "DELETE FROM roles WHERE id = $1";

// ---- Grants

constexpr std::string_view kListRolePermissions =
    "SELECT role, permission FROM role_permissions ORDER BY role, permission";
// Granting the same permission twice leaves one row: the second insert affects nothing and the
// first created_at stays. ON CONFLICT needs a unique index on (role, permission).
constexpr std::string_view kUpsertRolePermission =
    "INSERT INTO role_permissions (role, permission, created_at) VALUES ($1, $2, now()) "
    "ON CONFLICT (role, permission) DO NOTHING";
// Compares the permission as plain text, so hr.* deletes the row that holds that pattern and not
// the keys it covers.
constexpr std::string_view kDeleteRolePermission =
    "DELETE FROM role_permissions WHERE role = $1 AND permission = $2";

RoleRow OneRole(const database::Result& r) {
  auto role = database::ScanFirst<RoleRow>(r);
  if (!role) ThrowNotFound();
  return *role;
}

// '{"a","b"}': a text[] parameter; quotes and backslashes escaped.
std::string TextArrayParam(const std::vector<std::string>& items) {
  // Example: the items a"b and c give {"a\"b","c"}, and no items give {}. Quoting each item keeps
  // commas, braces and the word NULL as plain text.
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

// The trimmed, case-sensitive status filter as the statement takes it.
std::string StatusFilter(std::string_view status) {
  // Both blocked and inactive select users who are not active. Other text, Active with a capital
  // included, gives the empty string, which turns the filter off rather than matching nobody.
  if (status == "active") return "active";
  if (status == "blocked" || status == "inactive") return "inactive";
  return "";
}

// The trimmed, lower-cased module filter as the statement takes it.
std::string ModuleFilter(std::string module) {
  // tolower needs a value that fits unsigned char, so the cast keeps bytes above 127 defined.
  for (auto& c : module) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (module == "b2b" || module == "ecommerce") return "b2b";
  if (module == "erp" || module == "backoffice") return "erp";
  if (module == "pos") return "pos";
  return "";
}

// Meant to run in the same transaction as the user write: both failure paths throw, and a caller
// that then does not commit drops the user row too. Zero matched rows has to be checked
// separately, because an update that finds nothing raises no error.
void WriteApplicationAccess(database::DBTX& db, int64_t user_id, const std::string& access,
                            const logger::Logger& log) {
  int64_t n = 0;
  try {
    n = auth::SetUserApplicationAccess(db, access, user_id);
  } catch (const std::exception& e) {
    log.Error("application_access_write_failed", {{"user_id", user_id}, {"err", e.what()}});
    throw errors::Error(nullptr, "application access could not be persisted", errors::Capture(e));
  }
  if (n == 0) {
    log.Error("application_access_write_matched_nothing", {{"user_id", user_id}});
    ThrowNotFound();
  }
}

}  // namespace

UserRepository::UserRepository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

// A null db means the pool, where a statement cannot see uncommitted changes of a transaction the
// caller has open. Pass the transaction to read its own writes.
database::DBTX& UserRepository::On(database::DBTX* db) { return db ? *db : *pool_; }

std::unique_ptr<database::Tx> UserRepository::Begin() { return pool_->Begin(); }

// ---- Users

UserPage UserRepository::ListUsers(int64_t page, int64_t per_page, const UserFilter& filter,
                               const std::optional<UserListScope>& scope) {
  // Without a scope $1 is sent as NULL, which switches off both scope conditions, so the {} and 0
  // sent for $2 and $3 have no effect. With a scope, a user needs a shared store and either a
  // listed role or the acting user's own id.
  std::optional<std::string> store_ids;
  std::string roles = "{}";
  int64_t acting = 0;
  if (scope) {
    store_ids = auth::BigintArrayParam(scope->store_ids);
    roles = TextArrayParam(scope->roles);
    acting = scope->acting_user_id;
  }
  std::string search = Trim(filter.search);
  std::string role = Trim(filter.role);
  std::string status = StatusFilter(Trim(filter.status));
  std::string module = ModuleFilter(Trim(filter.module));

  UserPage out;
  // An aggregate without GROUP BY returns one row even when no user matches, so the dereference
  // has a value.
  out.counts = *database::ScanFirst<ModuleCounts>(
      pool_->Query(kUserModuleCounts, store_ids, roles, acting, search));
  out.total =
      pool_->QueryRow(kCountUsers, store_ids, roles, acting, search, role, status, module).Int64(0);
  auto r = pool_->Query(kListUsers, store_ids, roles, acting, search, role, status, module,
                        per_page, paging::Offset(page, per_page));
  out.users.reserve(static_cast<size_t>(r.Rows()));
  for (int i = 0; i < r.Rows(); ++i) {
    auth::User u = auth::UserFromRow(auth::ScanUserRow(r, i));
    // The page shows the access derived from the role; StoredApplicationAccess is not called for
    // the listed users.
    u.application_access = auth::DeriveApplicationAccess(u.role, false);
    out.users.push_back(std::move(u));
  }
  return out;
}

bool UserRepository::UserInStores(int64_t user_id, const std::vector<int64_t>& store_ids) {
  return auth::UserInStores(*pool_, user_id, store_ids);
}

auth::User UserRepository::UserByID(int64_t id, database::DBTX* db) {
  return UserOrNotFound(On(db), id);
}

auth::User UserRepository::UserByEmail(const std::string& email) {
  auto row = auth::GetUserByEmail(*pool_, email);
  if (!row) ThrowNotFound();
  return auth::UserFromRow(*row);
}

std::optional<std::string> UserRepository::StoredApplicationAccess(int64_t user_id,
                                                               database::DBTX* db) {
  return auth::GetApplicationAccess(On(db), user_id);
}

// Call this before CountActiveAdmins in the same transaction. Otherwise two changes running at
// once could both count two administrators, remove one each and leave none.
void UserRepository::LockAdminChanges(database::DBTX& tx) {
  tx.Query(kLockAdminChanges, kAdminChangeLock);
}

int64_t UserRepository::CountActiveAdmins(database::DBTX* db) {
  return auth::CountActiveAdmins(On(db));
}

auth::User UserRepository::CreateUser(database::DBTX& tx, const auth::CreateUserParams& p,
                                  const std::string& access, const logger::Logger& log) {
  auth::User u = auth::UserFromRow(auth::CreateUser(tx, p));
  WriteApplicationAccess(tx, u.id, access, log);
  // The row was returned before the access was written, so the new value is copied in by hand.
  u.application_access = access;
  return u;
}

auth::User UserRepository::UpdateUser(database::DBTX& tx, const auth::UpdateUserParams& p,
                                  const std::string& access, const logger::Logger& log) {
  auto row = auth::UpdateUser(tx, p);
  if (!row) ThrowNotFound();
  auth::User u = auth::UserFromRow(*row);
  WriteApplicationAccess(tx, u.id, access, log);
  u.application_access = access;
  return u;
}

void UserRepository::SetUserActive(int64_t id, bool active, const logger::Logger& log,
                               database::DBTX* db) {
  if (auth::SetUserActive(On(db), id, active) == 0) {
    log.Error("user_deactivation_matched_nothing",
              {{"user_id", id}, {"rows", 0}});
    ThrowNotFound();
  }
}

void UserRepository::DeleteUser(database::DBTX& tx, int64_t id) {
  int64_t n = 0;
  try {
    n = auth::DeleteUser(tx, id);
  } catch (const std::exception& e) {
    // Rows that still reference the user make the delete fail with a foreign key violation,
    // reported as ErrInUse. PostgreSQL has then aborted the transaction, so the caller can only
    // roll it back.
    if (database::HasCode(e, database::kForeignKeyViolation)) ThrowAs(ErrInUse, e);
    throw;
  }
  if (n == 0) ThrowNotFound();
}

void UserRepository::AddStoreUser(int64_t store_id, int64_t user_id, database::DBTX* db) {
  auth::AddStoreUser(On(db), store_id, user_id);
}

// ---- Roles

std::vector<RoleRow> UserRepository::ListRoles() {
  return database::ScanAll<RoleRow>(pool_->Query(kListRoles));
}

RoleRow UserRepository::RoleByID(int64_t id) {
  return OneRole(pool_->Query(kGetRoleByID, id));
}

RoleRow UserRepository::RoleByName(const std::string& name) {
  return OneRole(pool_->Query(kGetRoleByName, name));
}

RoleRow UserRepository::CreateRole(const std::string& name) {
  return OneRole(pool_->Query(kCreateRole, name));
}

void UserRepository::RenameRole(int64_t id, const std::string& old_name,
                            const std::string& new_name) {
  auto tx = pool_->Begin();
  // When the id is gone this throws before users and grants are touched. old_name must be the name
  // the role has now, or the next two updates match nothing and those rows keep the former name.
  if (tx->Exec(kUpdateRole, id, new_name) == 0) ThrowNotFound();
  tx->Exec(kUpdateUsersRole, old_name, new_name);
  tx->Exec(kUpdateRolePermissionsRole, old_name, new_name);
  tx->Commit();
}

void UserRepository::DeleteRoleTx(int64_t id, const std::string& name) {
  auto tx = pool_->Begin();
  int64_t holders = tx->QueryRow(kCountUsersByRole, name).Int64(0);
  if (holders > 0) {
    throw errors::Error(&ErrInUse, "role " + Quote(name) + " is still assigned to " +
                                       std::to_string(holders) + " user(s): " + ErrInUse.text);
  }
  // The grants and the role go together: a missing id throws ahead of Commit, so the deletion of
  // the grants does not last either.
  tx->Exec(kDeleteRolePermissionsByRole, name);
  if (tx->Exec(kDeleteRole, id) == 0) ThrowNotFound();
  tx->Commit();
}

// ---- Grants

std::vector<RolePermissionRow> UserRepository::RolePermissionMatrix(database::DBTX* db) {
  return database::ScanAll<RolePermissionRow>(On(db).Query(kListRolePermissions));
}

void UserRepository::UpsertRolePermission(database::DBTX* db, const std::string& role,
                                      const std::string& permission) {
  On(db).Exec(kUpsertRolePermission, role, permission);
}

int64_t UserRepository::DeleteRolePermission(database::DBTX* db, const std::string& role,
                                         const std::string& permission) {
  return On(db).Exec(kDeleteRolePermission, role, permission);
}

}  // namespace sysadmin
