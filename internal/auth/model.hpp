#pragma once
// The signed-in user and the two checks every route asks of it: may this user
// use a permission code (Can), and may it use an application (CanAccessApp).
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace auth {

using TimePoint = timeutil::TimePoint;

// A role code. Custom roles exist only as rows of `roles`.
using Role = std::string;
inline constexpr std::string_view kRoleAdmin = "admin";
inline constexpr std::string_view kRoleOwner = "owner";
inline constexpr std::string_view kRoleGM = "gm";
inline constexpr std::string_view kRoleBM = "bm";
inline constexpr std::string_view kRoleSPV = "spv";
inline constexpr std::string_view kRoleSales = "sales";
inline constexpr std::string_view kRoleStoreManager = "store_manager";
inline constexpr std::string_view kRoleCashier = "cashier";
inline constexpr std::string_view kRoleBuyer = "buyer";
inline constexpr std::string_view kRoleFinance = "finance";
inline constexpr std::string_view kRoleFinanceHead = "finance_head";
inline constexpr std::string_view kRoleWarehouse = "warehouse";
inline constexpr std::string_view kRoleHRManager = "hr_manager";
inline constexpr std::string_view kRoleHRStaff = "hr_staff";
inline constexpr std::string_view kRoleEmployee = "employee";
inline constexpr std::string_view kRoleSystem = "system";

// The built-in roles, in their fixed order.
inline constexpr std::array<std::string_view, 16> kAllRoles = {
    kRoleAdmin,        kRoleOwner,   kRoleGM,       kRoleBM,      kRoleSPV,         kRoleSales,
    kRoleStoreManager, kRoleCashier, kRoleBuyer,    kRoleFinance, kRoleFinanceHead, kRoleWarehouse,
    kRoleHRManager,    kRoleHRStaff, kRoleEmployee, kRoleSystem};

// Administrators and owners pass every permission check.
bool IsAdminRole(std::string_view role);

// Which front ends a user may use.
using ApplicationAccess = std::string;
inline constexpr std::string_view kAppPlatform = "platform";
inline constexpr std::string_view kAppERP = "erp";
inline constexpr std::string_view kAppPOS = "pos";
inline constexpr std::string_view kAppEcommerce = "ecommerce";
inline constexpr std::string_view kAppEcommerceAdmin = "ecommerce_admin";
inline constexpr std::string_view kAppDriver = "driver";

// Per-user override: key or pattern -> grant (true) or deny (false). nullopt is
// "no override"; an empty map decides the same as none.
using PermissionMap = std::map<std::string, bool, std::less<>>;
using Permissions = std::optional<PermissionMap>;

// The override column as stored: null, empty or JSON null give none; anything
// but an object of booleans gives none as well, never a partial map.
Permissions ParsePermissions(std::optional<std::string_view> json_text);
// The override as the JSON column value, nullopt (SQL NULL) when absent.
std::optional<std::string> PermissionsJSON(const Permissions& p);

struct User {
  int64_t id = 0;
  std::string name;
  std::string email;
  std::optional<TimePoint> email_verified_at;
  std::string password;  // bcrypt hash; never serialised
  Role role;
  Permissions permissions;
  ApplicationAccess application_access;
  bool is_active = false;
  std::optional<TimePoint> last_login_at;
  std::optional<std::string> avatar;
  TimePoint created_at{};
  TimePoint updated_at{};
  // Warehouse of the user's first active store, when it has one.
  std::optional<int64_t> warehouse_id;
  // Every store membership (store id, whether the store is active) by store id,
  // read together with the token on authentication so that the store scope
  // costs no second round trip; nullopt when the user was loaded otherwise.
  std::optional<std::vector<std::pair<int64_t, bool>>> store_memberships;

  // The permission check: admin/owner, then the exact override, then a deny
  // pattern of the override, then the role's grants in the current matrix.
  bool Can(std::string_view code) const;
  bool CanAccessApp(std::string_view app) const;
  // What the user holds, for display; patterns are expanded over the catalogue.
  std::set<std::string> EffectivePermissions() const;
};

// As the account answers show it: no password, warehouse_id only when set.
BOOST_DESCRIBE_STRUCT(User, (),
                      (id, name, email, email_verified_at, role, permissions, application_access,
                       is_active, last_login_at, avatar, created_at, updated_at, warehouse_id))
constexpr auto JSONRules(const User*) { return std::array{jsonx::OmitEmpty("warehouse_id")}; }

// False without a user.
bool CanAccessApp(const User* user, std::string_view app);

ApplicationAccess DeriveApplicationAccess(std::string_view role, bool ecommerce_admin);

// A permission set as the answers show it: every key granted ({"key": true, ...}).
PermissionMap AllGranted(const std::set<std::string>& keys);

}  // namespace auth
