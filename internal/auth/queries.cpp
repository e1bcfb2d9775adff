/*
 * Holds the SQL for user accounts, with one thin function per statement that binds the parameters
 * and turns the result into rows or optionals. Statements that return a user share one column list
 * macro, so they all yield the same UserRow. UserFromRow then turns such a row into the User that
 * permission checks work on, parsing the override column on the way. Lookups that find no row give
 * nullopt.
 */
#include "internal/auth/queries.hpp"

#include "internal/auth/pgtime.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace auth {
namespace {

constexpr std::string_view kGetUserByEmail =
    "SELECT " ERP_AUTH_USER_COLUMNS " FROM users WHERE email = $1";

constexpr std::string_view kGetUserByID =
    "SELECT " ERP_AUTH_USER_COLUMNS " FROM users WHERE id = $1";

// The account counts as e-mail verified from the start, since email_verified_at is set to now().
// application_access is not in the list, so it takes the column's default.
constexpr std::string_view kCreateUser =
    "INSERT INTO users (name, email, password, role, permissions, is_active, email_verified_at, "
    "created_at, updated_at) VALUES ($1, $2, $3, $4, $5::jsonb, $6, now(), now(), now()) "
    "RETURNING " ERP_AUTH_USER_COLUMNS;

// COALESCE makes NULL mean "keep": a NULL $5 or $7 leaves the stored override or password as it
// is. An override is therefore emptied by passing {}, which decides the same as none.
constexpr std::string_view kUpdateUser =
    "UPDATE users SET name = $2, email = $3, role = $4, "
    "permissions = COALESCE($5::jsonb, permissions), is_active = $6, "
    "password = COALESCE($7, password), updated_at = now() WHERE id = $1 "
    "RETURNING " ERP_AUTH_USER_COLUMNS;

constexpr std::string_view kDeleteUser = "DELETE FROM users WHERE id = $1";

constexpr std::string_view kSetUserActive =
    "UPDATE users SET is_active = $2, updated_at = now() WHERE id = $1";

// The access value is $1 and the id $2, the reverse of the neighbouring updates, and updated_at is
// left untouched.
constexpr std::string_view kSetUserApplicationAccess =
    "UPDATE users SET application_access = $1 WHERE id = $2";

constexpr std::string_view kSetUserPassword =
    "UPDATE users SET password = $2, updated_at = now() WHERE id = $1";

// Counts the role "admin" alone; owners are not included, although they pass the same permission
// checks.
constexpr std::string_view kCountActiveAdmins =
    "SELECT count(*) FROM users WHERE role = 'admin' AND is_active";

// Role and access are fixed to the pair that DeriveApplicationAccess gives a buyer without the
// flag. Unlike kCreateUser, it does not mark the e-mail as verified.
constexpr std::string_view kCreateEcommerceUser =
    "INSERT INTO users (name, email, password, role, permissions, is_active, application_access, "
    "created_at, updated_at) VALUES ($1, $2, $3, 'buyer', NULL, true, 'ecommerce', now(), now()) "
    "RETURNING " ERP_AUTH_USER_COLUMNS;

constexpr std::string_view kGetApplicationAccess =
    "SELECT application_access FROM users WHERE id = $1";

constexpr std::string_view kCustomerIsEcomAdminByUserID =
    "SELECT is_ecommerce_admin FROM customers WHERE user_id = $1 AND deleted_at IS NULL LIMIT 1";

// Returns the id of the employees row, not of the users row. The number matches in either case,
// and both the employee and the linked login must be active.
constexpr std::string_view kGetSalesUserIDByEmployeeCode =
    "SELECT e.id FROM employees e JOIN users u ON u.id = e.user_id "
    "WHERE upper(e.employee_number) = upper($1) AND e.department = 'sales' AND e.is_active "
    "AND e.deleted_at IS NULL AND u.is_active LIMIT 1";

std::optional<UserRow> OneUser(const database::Result& r) {
  return database::ScanFirst<UserRow>(r);
}

}  // namespace

// Reads twelve adjacent columns starting at first, so a joined statement can place the user's
// columns after its own: with first = 3, the role is read from column 8. The select list must keep
// this order. A NULL created_at or updated_at throws.
UserRow ScanUserRow(const database::Result& r, int row, int first) {
  UserRow u;
  u.id = r.Int64(row, first);
  u.name = r.String(row, first + 1);
  u.email = r.String(row, first + 2);
  u.email_verified_at = OptionalPgTime(r, row, first + 3);
  u.password = r.String(row, first + 4);
  u.role = r.String(row, first + 5);
  u.permissions = r.OptionalString(row, first + 6);
  u.is_active = r.Bool(row, first + 7);
  u.last_login_at = OptionalPgTime(r, row, first + 8);
  u.avatar = r.OptionalString(row, first + 9);
  u.created_at = PgTime(r, row, first + 10);
  u.updated_at = PgTime(r, row, first + 11);
  return u;
}

// application_access, warehouse_id and store_memberships have no source in the row and keep their
// defaults, so they must be filled separately before anything relies on them.
User UserFromRow(const UserRow& row) {
  User u;
  u.id = row.id;
  u.name = row.name;
  u.email = row.email;
  u.email_verified_at = row.email_verified_at;
  u.password = row.password;
  u.role = row.role;
  u.permissions = ParsePermissions(row.permissions);
  u.is_active = row.is_active;
  u.last_login_at = row.last_login_at;
  u.avatar = row.avatar;
  u.created_at = row.created_at;
  u.updated_at = row.updated_at;
  return u;
}

std::optional<UserRow> GetUserByEmail(database::DBTX& db, const std::string& email) {
  return OneUser(db.Query(kGetUserByEmail, email));
}

std::optional<UserRow> GetUserByID(database::DBTX& db, int64_t id) {
  return OneUser(db.Query(kGetUserByID, id));
}

UserRow CreateUser(database::DBTX& db, const CreateUserParams& p) {
  // An INSERT of one row with RETURNING yields that row when it succeeds, hence the direct
  // dereference.
  return *OneUser(
      db.Query(kCreateUser, p.name, p.email, p.password_hash, p.role, p.permissions, p.is_active));
}

// Gives nullopt when no user has the id, because the UPDATE then returns no row.
std::optional<UserRow> UpdateUser(database::DBTX& db, const UpdateUserParams& p) {
  return OneUser(db.Query(kUpdateUser, p.id, p.name, p.email, p.role, p.permissions, p.is_active,
                          p.password_hash));
}

int64_t DeleteUser(database::DBTX& db, int64_t id) { return db.Exec(kDeleteUser, id); }

int64_t SetUserActive(database::DBTX& db, int64_t id, bool active) {
  return db.Exec(kSetUserActive, id, active);
}

int64_t SetUserApplicationAccess(database::DBTX& db, const std::string& access, int64_t id) {
  return db.Exec(kSetUserApplicationAccess, access, id);
}

int64_t SetUserPassword(database::DBTX& db, int64_t id, const std::string& password_hash) {
  return db.Exec(kSetUserPassword, id, password_hash);
}

int64_t CountActiveAdmins(database::DBTX& db) { return db.QueryRow(kCountActiveAdmins).Int64(0); }

UserRow CreateEcommerceUser(database::DBTX& db, const std::string& name, const std::string& email,
                            const std::string& password_hash) {
  return *OneUser(db.Query(kCreateEcommerceUser, name, email, password_hash));
}

std::optional<std::string> GetApplicationAccess(database::DBTX& db, int64_t user_id) {
  auto r = db.Query(kGetApplicationAccess, user_id);
  if (r.Rows() == 0) return std::nullopt;
  return r.String(0, 0);
}

std::optional<bool> CustomerIsEcomAdminByUserID(database::DBTX& db, int64_t user_id) {
  return CustomerIsEcomAdminFrom(db.Query(kCustomerIsEcomAdminByUserID, user_id));
}

// The same query as above, built but not run. CustomerIsEcomAdminFrom reads its result, so both
// routes decide alike.
database::Statement CustomerIsEcomAdminByUserIDStatement(int64_t user_id) {
  return database::Statement(kCustomerIsEcomAdminByUserID, user_id);
}

// nullopt means there is no customer row, which is different from a customer whose flag is false.
std::optional<bool> CustomerIsEcomAdminFrom(const database::Result& r) {
  if (r.Rows() == 0) return std::nullopt;
  return r.Bool(0, 0);
}

std::optional<int64_t> GetSalesUserIDByEmployeeCode(database::DBTX& db, const std::string& number) {
  auto r = db.Query(kGetSalesUserIDByEmployeeCode, number);
  if (r.Rows() == 0) return std::nullopt;
  return r.Int64(0, 0);
}

}  // namespace auth
