#pragma once
// Named statements over users and their customer and employee links, run on
// whatever handle they are given. Single-row reads answer nullopt for "no row".
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/auth/model.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
class Result;
struct Statement;
}

namespace auth {

// The twelve user columns, as stored.
struct UserRow {
  int64_t id = 0;
  std::string name;
  std::string email;
  std::optional<timeutil::TimePoint> email_verified_at;
  std::string password;
  std::string role;
  std::optional<std::string> permissions;  // JSON text
  bool is_active = false;
  std::optional<timeutil::TimePoint> last_login_at;
  std::optional<std::string> avatar;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(UserRow, (),
                      (id, name, email, email_verified_at, password, role, permissions, is_active,
                       last_login_at, avatar, created_at, updated_at))

// The twelve user columns in UserRow's order, for a SELECT or RETURNING list
// whose FROM names no table but users. A macro so statements stay constants.
#define ERP_AUTH_USER_COLUMNS                                                             \
  "id, name, email, email_verified_at, password, role, permissions::text, is_active, " \
  "last_login_at, avatar, created_at, updated_at"

// Row `row` of a result whose columns from `first` on are ERP_AUTH_USER_COLUMNS,
// by position: for the one-statement token lookup, whose token and user
// columns share names.
UserRow ScanUserRow(const database::Result& r, int row, int first = 0);
// The stored user with its overrides parsed; application access and warehouse
// are left empty for the caller, which knows how it derives them.
User UserFromRow(const UserRow& row);

struct CreateUserParams {
  std::string name;
  std::string email;
  std::string password_hash;
  std::string role;
  std::optional<std::string> permissions;  // JSON object text, or NULL
  bool is_active = true;
};

struct UpdateUserParams {
  int64_t id = 0;
  std::string name;
  std::string email;
  std::string role;
  std::optional<std::string> permissions;  // kept when not given
  bool is_active = true;
  std::optional<std::string> password_hash;  // kept when not given
};

// Exact, case-sensitive match.
std::optional<UserRow> GetUserByEmail(database::DBTX& db, const std::string& email);
std::optional<UserRow> GetUserByID(database::DBTX& db, int64_t id);
// Verified at once; the stored access takes the column default.
UserRow CreateUser(database::DBTX& db, const CreateUserParams& p);
std::optional<UserRow> UpdateUser(database::DBTX& db, const UpdateUserParams& p);
int64_t DeleteUser(database::DBTX& db, int64_t id);
int64_t SetUserActive(database::DBTX& db, int64_t id, bool active);
// Leaves updated_at as it is.
int64_t SetUserApplicationAccess(database::DBTX& db, const std::string& access, int64_t id);
int64_t SetUserPassword(database::DBTX& db, int64_t id, const std::string& password_hash);
// Active users whose role is admin (owners are not counted).
int64_t CountActiveAdmins(database::DBTX& db);
// A buyer: no override, active, stored access ecommerce, unverified.
UserRow CreateEcommerceUser(database::DBTX& db, const std::string& name, const std::string& email,
                            const std::string& password_hash);
std::optional<std::string> GetApplicationAccess(database::DBTX& db, int64_t user_id);

// is_ecommerce_admin of the live customer linked to the user; nullopt when none.
std::optional<bool> CustomerIsEcomAdminByUserID(database::DBTX& db, int64_t user_id);
// The same read as a statement to send with others, and its answer.
database::Statement CustomerIsEcomAdminByUserIDStatement(int64_t user_id);
std::optional<bool> CustomerIsEcomAdminFrom(const database::Result& r);
// The id of the active, live sales employee with that number (compared
// upper-cased) whose linked user exists and is active.
std::optional<int64_t> GetSalesUserIDByEmployeeCode(database::DBTX& db, const std::string& number);

}  // namespace auth
