/*
 * Decides what a user may do and which application they may enter. Can answers for one code and
 * EffectivePermissions builds the set to display, both from the role, the user's own overrides and
 * the role matrix, so a rule changed in one has to be weighed in the other. Absent permissions
 * mean that the user has no overrides.
 */
#include "internal/auth/model.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "internal/auth/matrix.hpp"
#include "pkg/jsonx/describe.hpp"

namespace auth {
namespace {

// "*" and "sales.*" are patterns; "sales*" is not and counts as an exact key.
bool IsPattern(std::string_view key) {
  return key == "*" || (key.size() >= 2 && key.ends_with(".*"));
}

// Adds or removes a key and every catalogue key it covers.
void Apply(std::set<std::string>& set, const std::string& key, bool grant) {
  auto touch = [&](const std::string& k) {
    if (grant) {
      set.insert(k);
    } else {
      set.erase(k);
    }
  };
  // The entry itself is set or removed even when the catalogue does not list it.
  touch(key);
  for (auto [k, last] = KeysUnder(key); k != last; ++k) touch(*k);
}

}  // namespace

bool IsAdminRole(std::string_view role) { return role == kRoleAdmin || role == kRoleOwner; }

Permissions ParsePermissions(std::optional<std::string_view> json_text) {
  if (!json_text || json_text->empty()) return std::nullopt;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(*json_text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  PermissionMap m;
  for (const auto& [key, value] : v.get_object()) {
    // One value that is not a boolean voids the whole text: {"a":true,"b":1} gives nullopt, not a
    // map with "a". An empty object gives an empty map.
    if (!value.is_bool()) return std::nullopt;
    m[std::string(key)] = value.get_bool();
  }
  return m;
}

std::optional<std::string> PermissionsJSON(const Permissions& p) {
  if (!p) return std::nullopt;
  return jsonx::ToJSON(*p);
}

bool User::Can(std::string_view code) const {
  // Comes first, so overrides cannot deny an administrator.
  if (IsAdminRole(role)) return true;
  if (permissions) {
    auto exact = permissions->find(code);
    // An exact entry beats a wide denial: with "sales.*" false and "sales.pos.create" true, that
    // one code is allowed and other sales codes are refused.
    if (exact != permissions->end()) return exact->second;
    for (const auto& [key, allowed] : *permissions) {
      // Only denials count here; a wide entry that allows is passed over and the matrix decides.
      if (!allowed && GlobMatch(key, code)) return false;
    }
  }
  auto matrix = CurrentRoleMatrix();
  if (!matrix) return false;
  auto it = matrix->find(role);
  return it != matrix->end() && MatchesAnyGlob(it->second, code);
}

bool User::CanAccessApp(std::string_view app) const { return auth::CanAccessApp(this, app); }

bool CanAccessApp(const User* user, std::string_view app) {
  if (user == nullptr) return false;
  const auto& access = user->application_access;
  if (access == kAppPlatform) return true;
  // Works one way only: plain ecommerce access does not open ecommerce_admin.
  if (access == kAppEcommerceAdmin && app == kAppEcommerce) return true;
  return access == app;
}

std::set<std::string> User::EffectivePermissions() const {
  std::set<std::string> out = ExpandGlobs(GlobsFor(role));
  if (IsAdminRole(role)) out.insert("*");
  if (!permissions) return out;
  // Wide entries first, grants before denials, exact keys last: the displayed
  // set then agrees with Can wherever a key has its own entry.
  for (const auto& [key, allowed] : *permissions) {
    if (IsPattern(key) && allowed) Apply(out, key, true);
  }
  for (const auto& [key, allowed] : *permissions) {
    if (IsPattern(key) && !allowed) Apply(out, key, false);
  }
  for (const auto& [key, allowed] : *permissions) {
    if (!IsPattern(key)) Apply(out, key, allowed);
  }
  return out;
}

// The order decides: a cashier with the flag still gets POS, while a buyer with it gets
// ecommerce_admin.
ApplicationAccess DeriveApplicationAccess(std::string_view role, bool ecommerce_admin) {
  if (IsAdminRole(role)) return std::string(kAppPlatform);
  if (role == kRoleCashier) return std::string(kAppPOS);
  if (ecommerce_admin) return std::string(kAppEcommerceAdmin);
  if (role == kRoleBuyer) return std::string(kAppEcommerce);
  return std::string(kAppERP);
}

PermissionMap AllGranted(const std::set<std::string>& keys) {
  PermissionMap out;
  // The set yields its keys in order, so each one belongs at the end and the hint saves a search.
  for (const auto& k : keys) out.emplace_hint(out.end(), k, true);
  return out;
}

}  // namespace auth
