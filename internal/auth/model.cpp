#include "internal/auth/model.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdio>

#include "internal/auth/catalog.hpp"
#include "internal/auth/matrix.hpp"
#include "pkg/jsonx/jsonx.hpp"

namespace auth {
namespace {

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
  touch(key);
  for (const auto& k : CatalogKeys()) {
    if (GlobMatch(key, k)) touch(k);
  }
}

boost::json::value OptionalTime(const std::optional<TimePoint>& tp) {
  if (!tp) return nullptr;
  return boost::json::value(jsonx::FormatTime(*tp));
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
    if (!value.is_bool()) return std::nullopt;
    m[std::string(key)] = value.get_bool();
  }
  return m;
}

std::optional<std::string> PermissionsJSON(const Permissions& p) {
  if (!p) return std::nullopt;
  boost::json::object o;
  for (const auto& [k, v] : *p) o[k] = v;
  return jsonx::Serialize(o);
}

bool User::Can(std::string_view code) const {
  if (IsAdminRole(role)) return true;
  if (permissions) {
    auto exact = permissions->find(code);
    if (exact != permissions->end()) return exact->second;
    for (const auto& [key, allowed] : *permissions) {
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

ApplicationAccess DeriveApplicationAccess(std::string_view role, bool ecommerce_admin) {
  if (IsAdminRole(role)) return std::string(kAppPlatform);
  if (role == kRoleCashier) return std::string(kAppPOS);
  if (ecommerce_admin) return std::string(kAppEcommerceAdmin);
  if (role == kRoleBuyer) return std::string(kAppEcommerce);
  return std::string(kAppERP);
}

boost::json::object UserJSON(const User& u) {
  boost::json::object o;
  o["id"] = u.id;
  o["name"] = u.name;
  o["email"] = u.email;
  o["email_verified_at"] = OptionalTime(u.email_verified_at);
  o["role"] = u.role;
  if (u.permissions) {
    boost::json::object p;
    for (const auto& [k, v] : *u.permissions) p[k] = v;
    o["permissions"] = std::move(p);
  } else {
    o["permissions"] = nullptr;
  }
  o["application_access"] = u.application_access;
  o["is_active"] = u.is_active;
  o["last_login_at"] = OptionalTime(u.last_login_at);
  if (u.avatar) {
    o["avatar"] = *u.avatar;
  } else {
    o["avatar"] = nullptr;
  }
  o["created_at"] = jsonx::FormatTime(u.created_at);
  o["updated_at"] = jsonx::FormatTime(u.updated_at);
  if (u.warehouse_id) o["warehouse_id"] = *u.warehouse_id;
  return o;
}

boost::json::object PermissionSetJSON(const std::set<std::string>& keys) {
  boost::json::object o;
  o.reserve(keys.size());
  for (const auto& k : keys) o[k] = true;
  return o;
}

}  // namespace auth
