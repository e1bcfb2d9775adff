#include "internal/system/handler.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <charconv>
#include <limits>

#include "internal/auth/catalog.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/scope.hpp"
#include "internal/system/errors.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/jsonx/jsonx.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/paging/paging.hpp"

namespace sysadmin {
namespace {

namespace json = boost::json;
using httpserver::Request;
using httpserver::Response;

constexpr std::string_view kStoreInUse =
    "Toko tidak dapat dihapus karena sudah memiliki riwayat transaksi (pesanan penjualan/kasir). "
    "Silakan nonaktifkan toko melalui tombol Edit.";

bool IsAny(const std::exception& err, std::initializer_list<const errors::Kind*> kinds) {
  for (const auto* k : kinds) {
    if (errors::Is(err, *k)) return true;
  }
  return false;
}

// A decimal integer as the query and the path carry it: nullopt when it is not
// one; out of range gives the nearest limit.
std::optional<int64_t> ParseInt(std::string_view s, bool clamp) {
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  int64_t v = 0;
  auto r = std::from_chars(begin, s.data() + s.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    if (!clamp) return std::nullopt;
    return s[0] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

int64_t QueryInt(const Request& req, std::string_view name) {
  return ParseInt(req.Query(name), false).value_or(0);
}

paging::Page Pages(const Request& req, int64_t default_per_page) {
  return paging::Read(req.Query("page"), req.Query("per_page"),
                      {default_per_page, kMaxPerPage, paging::Oversize::kClamp});
}

json::value OptText(const std::optional<std::string>& v) {
  if (!v) return nullptr;
  return json::value(*v);
}

json::value OptInt(const std::optional<int64_t>& v) {
  if (!v) return nullptr;
  return json::value(*v);
}

json::value OptDecimal(const std::optional<decimal::Decimal>& v) {
  if (!v) return nullptr;
  return json::value(v->String());
}

// The list item: the user record plus the module and the effective set.
json::object UserItemJSON(const auth::User& u) {
  json::object o = auth::UserJSON(u);
  o["module"] = UserModule(u.role);
  o["effective_permissions"] = auth::PermissionSetJSON(u.EffectivePermissions());
  return o;
}

json::object RoleJSON(const RoleRow& r) {
  json::object o;
  o["id"] = r.id;
  o["name"] = r.name;
  o["created_at"] = auth::FormatTime(r.created_at);
  o["updated_at"] = auth::FormatTime(r.updated_at);
  return o;
}

json::object StoreJSON(const auth::StoreRow& s, const std::optional<std::string>& location_note) {
  json::object o;
  o["id"] = s.id;
  o["code"] = s.code;
  o["name"] = s.name;
  o["address"] = OptText(s.address);
  o["phone"] = OptText(s.phone);
  o["is_active"] = s.is_active;
  o["created_at"] = auth::FormatTime(s.created_at);
  o["updated_at"] = auth::FormatTime(s.updated_at);
  o["latitude"] = OptDecimal(s.latitude);
  o["longitude"] = OptDecimal(s.longitude);
  o["coordinate_precision"] = nullptr;
  o["location_note"] = OptText(location_note);
  o["warehouse_id"] = s.warehouse_id;
  return o;
}

json::object MemberJSON(const auth::ListStoreUsersRow& m) {
  json::object o;
  o["store_id"] = m.store_id;
  o["user_id"] = m.user_id;
  o["created_at"] = auth::FormatTime(m.created_at);
  o["user_name"] = m.user_name;
  o["user_email"] = m.user_email;
  o["user_role"] = m.user_role;
  return o;
}

// A stored JSON column as a value; text that does not parse is shown as text.
json::value StoredJSON(const std::string& text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return json::value(text);
  return v;
}

json::object LogJSON(const ActivityLog& a) {
  json::object o;
  o["id"] = a.id;
  o["user_id"] = OptInt(a.user_id);
  o["module"] = OptText(a.module);
  o["action"] = OptText(a.action);
  o["description"] = OptText(a.description);
  o["model_type"] = OptText(a.model_type);
  o["model_id"] = OptInt(a.model_id);
  if (a.object_label) o["object_label"] = *a.object_label;
  if (a.old_values && !a.old_values->empty()) o["old_values"] = StoredJSON(*a.old_values);
  if (a.new_values && !a.new_values->empty()) o["new_values"] = StoredJSON(*a.new_values);
  o["ip_address"] = OptText(a.ip_address);
  o["user_agent"] = OptText(a.user_agent);
  o["created_at"] = auth::FormatTime(a.created_at);
  o["updated_at"] = auth::FormatTime(a.updated_at);
  if (!a.user_name.empty()) o["user_name"] = a.user_name;
  return o;
}

UserInput ReadUserInput(const json::value& v) {
  auto o = jsonx::Object::Root(v);
  UserInput in;
  in.name = o.String("name").value_or("");
  in.email = o.String("email").value_or("");
  in.password = o.String("password").value_or("");
  in.role = o.String("role").value_or("");
  if (auto perms = o.Obj("permissions")) {
    auth::PermissionMap m;
    for (const auto& kv : perms->Get()) {
      std::string key(kv.key());
      const json::value& val = kv.value();
      if (val.is_null()) {
        m[key] = false;
      } else if (val.is_bool()) {
        m[key] = val.get_bool();
      } else {
        throw jsonx::TypeError(perms->PathOf(key));
      }
    }
    in.permissions = std::move(m);
  }
  in.is_active = o.Bool("is_active");
  return in;
}

std::optional<decimal::Decimal> ReadDecimal(const jsonx::Object& o, std::string_view key) {
  auto text = o.NumberText(key);
  if (!text) return std::nullopt;
  auto d = decimal::Decimal::TryParse(*text);
  if (!d) throw jsonx::TypeError(o.PathOf(key));
  return d;
}

StoreInput ReadStoreInput(const json::value& v) {
  auto o = jsonx::Object::Root(v);
  StoreInput in;
  in.code = o.FreeText("code").value_or("");
  in.name = o.FreeText("name").value_or("");
  in.address = o.FreeText("address");
  in.phone = o.FreeText("phone");
  in.is_active = o.Bool("is_active");
  in.warehouse_id = o.Int("warehouse_id");
  in.latitude = ReadDecimal(o, "latitude");
  in.longitude = ReadDecimal(o, "longitude");
  return in;
}

void NoContent(Response& res) { res.status = 204; }

}  // namespace

void RespondError(const Request& req, Response& res, const std::exception& err) {
  using namespace httpresponse;
  const std::string& id = req.request_id;
  if (errors::Is(err, ErrNotFound)) {
    Error(res, 404, id, kNotFound, "Not found");
  } else if (IsAny(err, {&ErrInUse, &ErrRoleExists, &ErrConflict, &ErrLastMembership})) {
    Error(res, 409, id, kConflict, err.what());
  } else if (errors::Is(err, ErrEmailRegistered)) {
    Error(res, 409, id, kConflict, "Email already registered");
  } else if (IsAny(err, {&ErrDeleteSelf, &ErrChangeSelf, &ErrLastAdmin, &ErrRoleNotAssignable,
                         &ErrStoreOutOfScope})) {
    Error(res, 403, id, kForbidden, err.what());
  } else if (IsAny(err, {&ErrPermissionRequired, &ErrUnknownPermission})) {
    Error(res, 400, id, kValidationError, err.what());
  } else if (IsAny(err,
                   {&ErrInvalidRole, &ErrInvalidEmail, &ErrPasswordTooShort, &ErrRoleNameRequired,
                    &ErrBuiltinRole, &ErrInvalidRoleName, &ErrNothingToUpdate})) {
    Error(res, 422, id, kValidationError, err.what());
  } else {
    // A lost connection or pool time-out is the server's failure, not the caller's.
    UnmappedError(res, id, req.Log(), err);
  }
}

int64_t PathID(const Request& req, std::string_view name) {
  return ParseInt(req.PathParam(name), true).value_or(0);
}

std::optional<std::vector<int64_t>> TenantStores(const Request& req) {
  if (!auth::HasStoreScope(req)) return std::nullopt;
  return auth::StoreScopeFrom(req).StoreIDs();
}

Actor ActorFrom(const Request& req) {
  return Actor{auth::UserFrom(req), TenantStores(req), &req.Log()};
}

// ---- Users

void Handler::ListUsers(Request& req, Response& res) const {
  const auto [page, per_page] = Pages(req, kUsersPerPage);
  UserFilter filter{req.Query("search"), req.Query("role"), req.Query("module"),
                    req.Query("status")};
  try {
    UserPage p = service_->ListUsers(ActorFrom(req), page, per_page, filter);
    json::array items;
    items.reserve(p.users.size());
    for (const auto& u : p.users) items.push_back(UserItemJSON(u));
    json::object counts;
    counts["all"] = p.counts.all;
    counts["erp"] = p.counts.erp;
    counts["pos"] = p.counts.pos;
    counts["b2b"] = p.counts.b2b;
    json::object extra;
    extra["module_counts"] = std::move(counts);
    httpresponse::OKPaginatedWithMeta(res, 200, req.request_id, items, page, per_page, p.total,
                                      extra);
  } catch (const std::exception& e) {
    httpresponse::Internal(res, req.request_id, req.Log(), e);
  }
}

void Handler::CreateUser(Request& req, Response& res) const {
  UserInput in;
  if (!httpresponse::DecodeJSON(req, res, [&](const json::value& v) { in = ReadUserInput(v); })) {
    return;
  }
  try {
    auth::User u = service_->CreateUser(ActorFrom(req), in);
    httpresponse::OK(res, 201, req.request_id, auth::UserJSON(u));
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::GetUser(Request& req, Response& res) const {
  try {
    auth::User u = service_->UserByID(ActorFrom(req), PathID(req));
    httpresponse::OK(res, 200, req.request_id, UserItemJSON(u));
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::UpdateUser(Request& req, Response& res) const {
  int64_t id = PathID(req);
  UserInput in;
  if (!httpresponse::DecodeJSON(req, res, [&](const json::value& v) { in = ReadUserInput(v); })) {
    return;
  }
  try {
    auth::User u = service_->UpdateUser(ActorFrom(req), id, in);
    httpresponse::OK(res, 200, req.request_id, auth::UserJSON(u));
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::DeleteUser(Request& req, Response& res) const {
  try {
    service_->DeleteUser(ActorFrom(req), PathID(req));
    NoContent(res);
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::ToggleUser(Request& req, Response& res) const {
  try {
    auth::User u = service_->ToggleUserActive(ActorFrom(req), PathID(req));
    httpresponse::OK(res, 200, req.request_id, auth::UserJSON(u));
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

// ---- Roles and the matrix

void Handler::ListRoles(Request& req, Response& res) const {
  try {
    json::array items;
    for (const auto& r : service_->ListRoles()) {
      json::object o = RoleJSON(r);
      o["builtin"] = IsBuiltinRole(r.name);
      items.push_back(std::move(o));
    }
    httpresponse::OK(res, 200, req.request_id, items);
  } catch (const std::exception& e) {
    httpresponse::Internal(res, req.request_id, req.Log(), e);
  }
}

void Handler::CreateRole(Request& req, Response& res) const {
  std::string name;
  if (!httpresponse::DecodeJSON(req, res, [&](const json::value& v) {
        name = jsonx::Object::Root(v).String("name").value_or("");
      })) {
    return;
  }
  try {
    httpresponse::OK(res, 201, req.request_id, RoleJSON(service_->CreateRole(name)));
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::UpdateRole(Request& req, Response& res) const {
  int64_t id = PathID(req);
  std::string name;
  if (!httpresponse::DecodeJSON(req, res, [&](const json::value& v) {
        name = jsonx::Object::Root(v).String("name").value_or("");
      })) {
    return;
  }
  try {
    httpresponse::OK(res, 200, req.request_id, RoleJSON(service_->UpdateRole(id, name)));
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::DeleteRole(Request& req, Response& res) const {
  try {
    service_->DeleteRole(PathID(req));
    NoContent(res);
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::RolePermissionMatrix(Request& req, Response& res) const {
  try {
    RoleMatrixView view = service_->RolePermissionMatrix();
    json::array rows;
    rows.reserve(view.rows.size());
    for (const auto& r : view.rows) {
      json::object o;
      o["role"] = r.role;
      o["permission"] = r.permission;
      rows.push_back(std::move(o));
    }
    json::object effective;
    for (const auto& [role, set] : view.effective) effective[role] = auth::PermissionSetJSON(set);
    json::object data;
    data["rows"] = std::move(rows);
    data["effective"] = std::move(effective);
    httpresponse::OK(res, 200, req.request_id, data);
  } catch (const std::exception& e) {
    httpresponse::Internal(res, req.request_id, req.Log(), e);
  }
}

void Handler::SetRolePermission(Request& req, Response& res) const {
  std::string role, permission;
  std::vector<std::string> permissions;
  std::optional<bool> allow;
  if (!httpresponse::DecodeJSON(req, res, [&](const json::value& v) {
        auto o = jsonx::Object::Root(v);
        role = o.String("role").value_or("");
        permission = o.String("permission").value_or("");
        if (const auto* list = o.Array("permissions")) {
          std::string path = o.PathOf("permissions");
          for (const auto& item : *list) permissions.push_back(jsonx::ElemString(item, path));
        }
        allow = o.Bool("allow");
      })) {
    return;
  }
  Actor actor = ActorFrom(req);
  bool resolved = allow.value_or(true);
  try {
    json::object data;
    data["role"] = role;
    if (!permissions.empty()) {
      // Each code commits and reloads on its own; the first failure stops.
      for (const auto& code : permissions) service_->SetRolePermission(actor, role, code, resolved);
      json::array list;
      for (const auto& code : permissions) list.push_back(json::value(code));
      data["permissions"] = std::move(list);
      data["allow"] = resolved;
    } else {
      service_->SetRolePermission(actor, role, permission, resolved);
      data["permission"] = permission;
      data["allow"] = allow ? json::value(*allow) : json::value(nullptr);
    }
    httpresponse::OK(res, 200, req.request_id, data);
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::ListPermissions(Request& req, Response& res) const {
  httpresponse::OK(res, 200, req.request_id, auth::CatalogJSON(auth::Catalog()));
}

// ---- Stores and members

void Handler::ListStores(Request& req, Response& res) const {
  try {
    json::array items;
    for (const auto& s : service_->ListStores(ActorFrom(req))) {
      items.push_back(StoreJSON(s, s.location_note));
    }
    httpresponse::OK(res, 200, req.request_id, items);
  } catch (const std::exception& e) {
    httpresponse::Internal(res, req.request_id, req.Log(), e);
  }
}

void Handler::CreateStore(Request& req, Response& res) const {
  StoreInput in;
  if (!httpresponse::DecodeJSON(req, res, [&](const json::value& v) { in = ReadStoreInput(v); })) {
    return;
  }
  try {
    auth::StoreRow s = service_->CreateStore(ActorFrom(req), in);
    httpresponse::OK(res, 201, req.request_id, StoreJSON(s, std::nullopt));
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::GetStore(Request& req, Response& res) const {
  try {
    auth::StoreRow s = service_->GetStore(ActorFrom(req), PathID(req));
    httpresponse::OK(res, 200, req.request_id, StoreJSON(s, std::nullopt));
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::UpdateStore(Request& req, Response& res) const {
  int64_t id = PathID(req);
  StoreInput in;
  if (!httpresponse::DecodeJSON(req, res, [&](const json::value& v) { in = ReadStoreInput(v); })) {
    return;
  }
  try {
    auth::StoreRow s = service_->UpdateStore(ActorFrom(req), id, in);
    httpresponse::OK(res, 200, req.request_id, StoreJSON(s, std::nullopt));
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::DeleteStore(Request& req, Response& res) const {
  try {
    service_->DeleteStore(ActorFrom(req), PathID(req));
    NoContent(res);
  } catch (const std::exception& e) {
    if (errors::Is(e, ErrInUse)) {
      httpresponse::Error(res, 409, req.request_id, httpresponse::kConflict, kStoreInUse);
      return;
    }
    RespondError(req, res, e);
  }
}

void Handler::ListStoreUsers(Request& req, Response& res) const {
  try {
    auto rows = service_->ListStoreUsers(ActorFrom(req), PathID(req));
    // Passed straight from the query: no members is null.
    json::value data = nullptr;
    if (!rows.empty()) {
      json::array items;
      for (const auto& m : rows) items.push_back(MemberJSON(m));
      data = std::move(items);
    }
    httpresponse::OK(res, 200, req.request_id, data);
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::AddStoreUser(Request& req, Response& res) const {
  int64_t store_id = PathID(req);
  int64_t user_id = 0;
  if (!httpresponse::DecodeJSON(req, res, [&](const json::value& v) {
        user_id = jsonx::Object::Root(v).Int("user_id").value_or(0);
      })) {
    return;
  }
  try {
    service_->AddStoreUser(ActorFrom(req), store_id, user_id);
    json::object data;
    data["store_id"] = store_id;
    data["user_id"] = user_id;
    httpresponse::OK(res, 201, req.request_id, data);
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::RemoveStoreUser(Request& req, Response& res) const {
  try {
    service_->RemoveStoreUser(ActorFrom(req), PathID(req), PathID(req, "userID"));
    NoContent(res);
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

// ---- Activity log

void Handler::ListLogs(Request& req, Response& res) const {
  const auto [page, per_page] = Pages(req, kLogsPerPage);
  LogQuery q{req.Query("module"), QueryInt(req, "user_id"), req.Query("date_from"),
             req.Query("date_to")};
  try {
    LogPage p = service_->ListLogs(page, per_page, q);
    json::array items;
    items.reserve(p.items.size());
    for (const auto& a : p.items) items.push_back(LogJSON(a));
    httpresponse::OKPaginated(res, 200, req.request_id, items, page, per_page, p.total);
  } catch (const std::exception& e) {
    httpresponse::Internal(res, req.request_id, req.Log(), e);
  }
}

void Handler::ClearLogs(Request& req, Response& res) const {
  try {
    service_->ClearLogs();
    NoContent(res);
  } catch (const std::exception& e) {
    httpresponse::Internal(res, req.request_id, req.Log(), e);
  }
}

// ---- Routes

void Handler::RegisterRoutes(httpserver::Group& g) const {
  using auth::RequireAdmin;
  using auth::RequirePermission;
  using Method = void (Handler::*)(Request&, Response&) const;
  const Handler self = *this;
  auto h = [self](Method m) {
    return [self, m](Request& req, Response& res) { (self.*m)(req, res); };
  };

  auto& users = g.Sub("/users");
  users.Get("/", h(&Handler::ListUsers), {RequirePermission("system.users.view")});
  users.Post("/", h(&Handler::CreateUser), {RequirePermission("system.users.create")});
  users.Get("/{id}", h(&Handler::GetUser), {RequirePermission("system.users.view")});
  users.Put("/{id}", h(&Handler::UpdateUser), {RequirePermission("system.users.update")});
  users.Delete("/{id}", h(&Handler::DeleteUser), {RequirePermission("system.users.delete")});
  users.Post("/{id}/toggle", h(&Handler::ToggleUser), {RequirePermission("system.users.update")});

  auto& roles = g.Sub("/roles");
  roles.Get("/", h(&Handler::ListRoles), {RequirePermission("system.roles.view")});
  roles.Post("/", h(&Handler::CreateRole), {RequireAdmin()});
  roles.Put("/{id}", h(&Handler::UpdateRole), {RequireAdmin()});
  roles.Delete("/{id}", h(&Handler::DeleteRole), {RequireAdmin()});

  auto& matrix = g.Sub("/role-permissions");
  matrix.Get("/", h(&Handler::RolePermissionMatrix), {RequireAdmin()});
  matrix.Put("/", h(&Handler::SetRolePermission), {RequireAdmin()});

  auto& permissions = g.Sub("/permissions");
  permissions.Get("/", h(&Handler::ListPermissions), {RequirePermission("system.roles.view")});

  auto& stores = g.Sub("/stores");
  stores.Get("/", h(&Handler::ListStores), {RequirePermission("system.stores.view")});
  stores.Post("/", h(&Handler::CreateStore), {RequirePermission("system.stores.create")});
  stores.Get("/{id}", h(&Handler::GetStore), {RequirePermission("system.stores.view")});
  stores.Put("/{id}", h(&Handler::UpdateStore), {RequirePermission("system.stores.update")});
  stores.Delete("/{id}", h(&Handler::DeleteStore), {RequirePermission("system.stores.delete")});
  stores.Get("/{id}/users", h(&Handler::ListStoreUsers), {RequirePermission("system.users.view")});
  stores.Post("/{id}/users", h(&Handler::AddStoreUser),
              {RequirePermission("system.stores.update")});
  stores.Delete("/{id}/users/{userID}", h(&Handler::RemoveStoreUser),
                {RequirePermission("system.stores.update")});

  auto& logs = g.Sub("/activity-logs");
  logs.Get("/", h(&Handler::ListLogs), {RequirePermission("system.activity-logs.view")});
  logs.Delete("/", h(&Handler::ClearLogs), {RequirePermission("system.activity-logs.delete")});
}

void MountAdministration(httpserver::Group& api, const Handler& handler,
                         httpserver::Middleware authenticated,
                         httpserver::Middleware activity_log) {
  auto& group = api.Sub("", {std::move(authenticated), std::move(activity_log)});
  handler.RegisterRoutes(group);
}

}  // namespace sysadmin
