#pragma once
// Records of the administration package: who acts, what the forms carry and
// what the lists return.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/auth/model.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace logger {
class Logger;
}

namespace sysadmin {

using TimePoint = timeutil::TimePoint;

// The acting side of a request: the signed-in user, the store ids of its scope
// (nullopt: unscoped, reaches everything; a list, even an empty one, restricts)
// and the request's logger.
struct Actor {
  const auth::User* user = nullptr;
  std::optional<std::vector<int64_t>> stores;
  const logger::Logger* log = nullptr;

  int64_t UserID() const { return user ? user->id : 0; }
  // The request's logger, else the process default.
  const logger::Logger& Log() const;
};

// ---- Users

struct UserFilter {
  std::string search;
  std::string role;
  std::string module;
  std::string status;
};

struct ModuleCounts {
  int64_t all = 0;
  int64_t erp = 0;
  int64_t pos = 0;
  int64_t b2b = 0;
};
BOOST_DESCRIBE_STRUCT(ModuleCounts, (), (all, erp, pos, b2b))

struct UserPage {
  std::vector<auth::User> users;  // application access derived from the role
  int64_t total = 0;
  ModuleCounts counts;
};

// The scope part of a user list; none for the unscoped list.
struct UserListScope {
  std::vector<int64_t> store_ids;
  std::vector<std::string> roles;  // the acting role's assignable roles
  int64_t acting_user_id = 0;
};

// The create and update form. Absent texts are empty; `permissions` nullopt
// means "not given" (an empty map is given and clears the overrides).
struct UserInput {
  std::string name;
  std::string email;
  std::string password;
  std::string role;
  auth::Permissions permissions;  // a null flag reads as false
  std::optional<bool> is_active;
};
BOOST_DESCRIBE_STRUCT(UserInput, (), (name, email, password, role, permissions, is_active))

// ---- Roles and grants

struct RoleRow {
  int64_t id = 0;
  std::string name;
  TimePoint created_at{};
  TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(RoleRow, (), (id, name, created_at, updated_at))

struct RolePermissionRow {
  std::string role;
  std::string permission;
};
BOOST_DESCRIBE_STRUCT(RolePermissionRow, (), (role, permission))

struct RoleMatrixView {
  std::vector<RolePermissionRow> rows;
  // Role code -> its effective set (grants plus the catalogue keys they cover).
  std::map<std::string, std::set<std::string>> effective;
};

// ---- Stores

struct StoreInput {
  std::string code;
  std::string name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<bool> is_active;
  std::optional<int64_t> warehouse_id;  // create only
  std::optional<decimal::Decimal> latitude;
  std::optional<decimal::Decimal> longitude;
};
BOOST_DESCRIBE_STRUCT(StoreInput, (),
                      (code, name, address, phone, is_active, warehouse_id, latitude, longitude))
// Text that is no number in a coordinate is a type error of the member, not a
// malformed body.
constexpr auto JSONRules(const StoreInput*) {
  return std::array{jsonx::FreeText("code"),          jsonx::FreeText("name"),
                    jsonx::FreeText("address"),       jsonx::FreeText("phone"),
                    jsonx::NamedDecimal("latitude"), jsonx::NamedDecimal("longitude")};
}

// The warehouse a new store gets when it names none.
struct NewWarehouse {
  std::string code;
  std::string name;
  std::optional<std::string> address;
};

// ---- Activity log

struct LogQuery {
  std::string module;
  int64_t user_id = 0;
  std::string date_from;
  std::string date_to;
};

struct CreateActivityLogParams {
  std::optional<int64_t> user_id;
  std::optional<std::string> module;
  std::optional<std::string> action;
  std::optional<std::string> description;
  std::optional<std::string> model_type;
  std::optional<int64_t> model_id;
  std::optional<std::string> old_values;  // JSON text
  std::optional<std::string> new_values;  // JSON text
  std::optional<std::string> ip_address;
  std::optional<std::string> user_agent;
};

struct ActivityLog {
  int64_t id = 0;
  std::optional<int64_t> user_id;
  std::optional<std::string> module;
  std::optional<std::string> action;
  std::optional<std::string> description;
  std::optional<std::string> model_type;
  std::optional<int64_t> model_id;
  std::optional<std::string> object_label;
  std::optional<std::string> old_values;  // JSON text
  std::optional<std::string> new_values;  // JSON text
  std::optional<std::string> ip_address;
  std::optional<std::string> user_agent;
  TimePoint created_at{};
  TimePoint updated_at{};
  std::string user_name;  // "" without a user
};
// The columns of a log row; the label is the service's.
BOOST_DESCRIBE_STRUCT(ActivityLog, (),
                      (id, user_id, module, action, description, model_type, model_id, old_values,
                       new_values, ip_address, user_agent, created_at, updated_at, user_name))

struct LogPage {
  std::vector<ActivityLog> items;
  int64_t total = 0;
};

}  // namespace sysadmin
