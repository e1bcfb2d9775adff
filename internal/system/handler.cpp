/*
 * Turns HTTP requests for users, roles, permissions, stores, store members and the activity log
 * into service calls, and the results into JSON answers. A handler reads path, query or body,
 * builds an Actor where the service needs to know the caller, calls the service and writes the
 * answer. Errors arrive as exceptions: RespondError maps the known kinds to statuses, while most
 * list endpoints answer a failure as internal. The view structs fix which fields an answer shows.
 * RegisterRoutes ties handlers to paths and permissions, and MountAdministration puts
 * authentication and the activity log in front.
 */
#include "internal/system/handler.hpp"

#include <boost/json/parse.hpp>
#include <charconv>
#include <limits>

#include "internal/auth/catalog.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/scope.hpp"
#include "internal/system/errors.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/jsonx/jsonx.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/paging/paging.hpp"

namespace sysadmin {
namespace {

namespace json = boost::json;
using httpserver::Request;
using httpserver::Response;

// The same wording as the fixed message of ErrStoreInUse, so a change of text belongs in both
// places.
constexpr std::string_view kStoreInUse =
    "Toko tidak dapat dihapus karena sudah memiliki riwayat transaksi (pesanan penjualan/kasir). "
    "Silakan nonaktifkan toko melalui tombol Edit.";

// True when the error is one of the kinds, also when it was thrown wrapped.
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
  // One leading sign is allowed; a sign with nothing after it is not a number.
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // std::from_chars accepts a leading minus but not a plus, so a plus is stepped over: "+12" is
  // read from the 1.
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  int64_t v = 0;
  auto r = std::from_chars(begin, s.data() + s.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Without clamp a number that does not fit is treated like text that is no number.
    if (!clamp) return std::nullopt;
    // With clamp, "-99999999999999999999" gives the smallest int64_t and the same digits without
    // the minus the largest.
    return s[0] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty, malformed and out-of-range values all become 0, which the log filter reads as any user.
int64_t QueryInt(const Request& req, std::string_view name) {
  return ParseInt(req.Query(name), false).value_or(0);
}

// The caller chooses the default page size; the upper bound kMaxPerPage is the same for all lists
// here.
paging::Page Pages(const Request& req, int64_t default_per_page) {
  return paging::Read(req.Query("page"), req.Query("per_page"),
                      {default_per_page, kMaxPerPage, paging::Oversize::kClamp});
}

// The list item: the user record plus the module and the effective set.
struct UserItem : auth::User {
  // Not stored with the user but derived from the role in ItemOf.
  std::string module;
  auth::PermissionMap effective_permissions;
};
// Naming auth::User as a base is what brings the user's own fields into the JSON beside the two
// added ones.
BOOST_DESCRIBE_STRUCT(UserItem, (auth::User), (module, effective_permissions))

UserItem ItemOf(const auth::User& u) {
  return UserItem{u, std::string(UserModule(u.role)), auth::AllGranted(u.EffectivePermissions())};
}

struct UsersMeta {
  ModuleCounts module_counts;
};
BOOST_DESCRIBE_STRUCT(UsersMeta, (), (module_counts))

struct RoleItem : RoleRow {
  // Derived from the role's name in ListRoles, not read from the row.
  bool builtin = false;
};
BOOST_DESCRIBE_STRUCT(RoleItem, (RoleRow), (builtin))

struct StoreView {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  bool is_active = false;
  TimePoint created_at{};
  TimePoint updated_at{};
  std::optional<decimal::Decimal> latitude;
  std::optional<decimal::Decimal> longitude;
  // Has no source in the store row: ViewOf leaves it at its empty value, and the key stays in the
  // answer.
  jsonx::Null coordinate_precision;
  std::optional<std::string> location_note;
  int64_t warehouse_id = 0;
};
BOOST_DESCRIBE_STRUCT(StoreView, (),
                      (id, code, name, address, phone, is_active, created_at, updated_at, latitude,
                       longitude, coordinate_precision, location_note, warehouse_id))

StoreView ViewOf(const auth::StoreRow& s, const std::optional<std::string>& location_note) {
  // The values are matched to members by position. Neighbours of one type, such as latitude and
  // longitude, would swap without a compile error, so the order here must follow StoreView. The
  // note is a separate argument because only the store list passes the row's own.
  return StoreView{s.id,         s.code,       s.name,      s.address,  s.phone,
                   s.is_active,  s.created_at, s.updated_at, s.latitude, s.longitude,
                   {},           location_note, s.warehouse_id};
}

struct LogView {
  int64_t id = 0;
  std::optional<int64_t> user_id;
  std::optional<std::string> module;
  std::optional<std::string> action;
  std::optional<std::string> description;
  std::optional<std::string> model_type;
  std::optional<int64_t> model_id;
  std::optional<std::string> object_label;
  // Parsed from the column text by StoredJSON, so the answer nests real JSON instead of a quoted
  // string.
  std::optional<json::value> old_values;
  std::optional<json::value> new_values;
  std::optional<std::string> ip_address;
  std::optional<std::string> user_agent;
  TimePoint created_at{};
  TimePoint updated_at{};
  std::string user_name;
};
BOOST_DESCRIBE_STRUCT(LogView, (),
                      (id, user_id, module, action, description, model_type, model_id,
                       object_label, old_values, new_values, ip_address, user_agent, created_at,
                       updated_at, user_name))
constexpr auto JSONRules(const LogView*) {
  // These four keys disappear when empty. The other optional fields are not listed, so clients
  // keep seeing their keys.
  return std::array{jsonx::OmitEmpty("object_label"), jsonx::OmitEmpty("old_values"),
                    jsonx::OmitEmpty("new_values"), jsonx::OmitEmpty("user_name")};
}

// A stored JSON column as a value; text that does not parse is shown as text,
// an empty one not at all.
std::optional<json::value> StoredJSON(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  // The overload with an error code does not throw, so one unreadable row cannot fail the whole
  // page.
  boost::system::error_code ec;
  json::value v = json::parse(*text, ec);
  if (ec) return json::value(*text);
  return v;
}

LogView ViewOf(const ActivityLog& a) {
  // Also matched by position: a field added to LogView needs its value at the same place here.
  return LogView{a.id,           a.user_id,         a.module,
                 a.action,       a.description,     a.model_type,
                 a.model_id,     a.object_label,    StoredJSON(a.old_values),
                 StoredJSON(a.new_values), a.ip_address, a.user_agent,
                 a.created_at,   a.updated_at,      a.user_name};
}

// Request bodies.
struct NameForm {
  std::string name;
};
BOOST_DESCRIBE_STRUCT(NameForm, (), (name))

struct MemberForm {
  int64_t user_id = 0;
};
BOOST_DESCRIBE_STRUCT(MemberForm, (), (user_id))

struct MemberAdded {
  int64_t store_id = 0;
  int64_t user_id = 0;
};
BOOST_DESCRIBE_STRUCT(MemberAdded, (), (store_id, user_id))

struct GrantForm {
  std::string role;
  std::string permission;
  // Takes precedence over the single permission when it is not empty.
  std::vector<std::string> permissions;
  // Optional so that an absent flag, which means grant, can be told from an explicit false, which
  // means revoke.
  std::optional<bool> allow;
};
BOOST_DESCRIBE_STRUCT(GrantForm, (), (role, permission, permissions, allow))

// A list of codes answers the list and the resolved flag; a single code
// answers its code and the flag as given (null when absent).
struct GrantAnswer {
  std::string role;
  std::optional<std::vector<std::string>> permissions;
  std::optional<std::string> permission;
  std::optional<bool> allow;
};
BOOST_DESCRIBE_STRUCT(GrantAnswer, (), (role, permissions, permission, allow))
constexpr auto JSONRules(const GrantAnswer*) {
  // The flag is left out of these rules on purpose of the contract above: a single code sent
  // without it answers null.
  return std::array{jsonx::OmitEmpty("permissions"), jsonx::OmitEmpty("permission")};
}

struct MatrixAnswer {
  std::vector<RolePermissionRow> rows;
  // Holds the granted permissions of each role after the defaults and the stored rows have been
  // combined by the service.
  std::map<std::string, auth::PermissionMap> effective;  // by role
};
BOOST_DESCRIBE_STRUCT(MatrixAnswer, (), (rows, effective))

void NoContent(Response& res) { res.status = 204; }

}  // namespace

// Writes the answer for an exception of the service. Kinds with a fixed text hide the error's own
// wording; the others pass err.what() on, so their messages reach the client as they stand. A new
// kind needs a branch here, otherwise it falls through to the unmapped case.
void RespondError(const Request& req, Response& res, const std::exception& err) {
  using namespace httpresponse;
  const std::string& id = req.request_id;
  if (errors::Is(err, ErrNotFound)) {
    Error(res, 404, id, kNotFound, "Not found");
  } else if (IsAny(err, {&ErrInUse, &ErrRoleExists, &ErrConflict, &ErrLastMembership,
                         &ErrLastStoreOfMember})) {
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

// Text that is no number gives 0, while a number too large is clamped: 99999999999999999999 asks
// for the largest int64_t. Either way the handler goes on with an id and leaves the answer to the
// service.
int64_t PathID(const Request& req, std::string_view name) {
  return ParseInt(req.PathParam(name), true).value_or(0);
}

// No value means that the request carries no store scope at all, which is different from a scope
// that lists no stores.
std::optional<std::vector<int64_t>> TenantStores(const Request& req) {
  if (!auth::HasStoreScope(req)) return std::nullopt;
  return auth::StoreScopeFrom(req).StoreIDs();
}

// The Actor points to the request's logger instead of owning it, so it must not be kept beyond the
// request.
Actor ActorFrom(const Request& req) {
  return Actor{auth::UserFrom(req), TenantStores(req), &req.Log()};
}

// ---- Users

void Handler::ListUsers(Request& req, Response& res) const {
  const auto [page, per_page] = Pages(req, kUsersPerPage);
  // Filter values are passed on as the query gave them; the service interprets them.
  UserFilter filter{req.Query("search"), req.Query("role"), req.Query("module"),
                    req.Query("status")};
  try {
    UserPage p = service_->ListUsers(ActorFrom(req), page, per_page, filter);
    std::vector<UserItem> items;
    items.reserve(p.users.size());
    for (const auto& u : p.users) items.push_back(ItemOf(u));
    // The counts per module travel in the meta part, beside the paging figures.
    httpresponse::OKPaginatedWithMeta(res, 200, req.request_id, items, page, per_page, p.total,
                                      UsersMeta{p.counts});
  } catch (const std::exception& e) {
    httpresponse::Internal(res, req.request_id, req.Log(), e);
  }
}

void Handler::CreateUser(Request& req, Response& res) const {
  UserInput in;
  // When decoding fails, Decode has already written the answer, so the handler must return without
  // touching it.
  if (!httpresponse::Decode(req, res, in)) return;
  try {
    auth::User u = service_->CreateUser(ActorFrom(req), in);
    // Answers the plain user record; the module and the effective permissions are added only by
    // the list and by GetUser.
    httpresponse::OK(res, 201, req.request_id, u);
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::GetUser(Request& req, Response& res) const {
  try {
    auth::User u = service_->UserByID(ActorFrom(req), PathID(req));
    httpresponse::OK(res, 200, req.request_id, ItemOf(u));
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::UpdateUser(Request& req, Response& res) const {
  // The path id decides which user changes; the body supplies only the new values.
  int64_t id = PathID(req);
  UserInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  try {
    auth::User u = service_->UpdateUser(ActorFrom(req), id, in);
    httpresponse::OK(res, 200, req.request_id, u);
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
    // The changed user is returned, so the client learns the new state without a second request.
    auth::User u = service_->ToggleUserActive(ActorFrom(req), PathID(req));
    httpresponse::OK(res, 200, req.request_id, u);
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

// ---- Roles and the matrix

void Handler::ListRoles(Request& req, Response& res) const {
  try {
    std::vector<RoleItem> items;
    // The flag is computed for each row from its name, so it needs no column.
    for (const auto& r : service_->ListRoles()) items.push_back({r, IsBuiltinRole(r.name)});
    httpresponse::OK(res, 200, req.request_id, items);
  } catch (const std::exception& e) {
    httpresponse::Internal(res, req.request_id, req.Log(), e);
  }
}

void Handler::CreateRole(Request& req, Response& res) const {
  NameForm in;
  if (!httpresponse::Decode(req, res, in)) return;
  try {
    httpresponse::OK(res, 201, req.request_id, service_->CreateRole(in.name));
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::UpdateRole(Request& req, Response& res) const {
  int64_t id = PathID(req);
  NameForm in;
  if (!httpresponse::Decode(req, res, in)) return;
  try {
    httpresponse::OK(res, 200, req.request_id, service_->UpdateRole(id, in.name));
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
    // Only the rows are moved out; view.effective is still intact for the loop below.
    MatrixAnswer out{std::move(view.rows), {}};
    // Reduces each role's set with AllGranted, the same step ItemOf uses for one user.
    for (const auto& [role, set] : view.effective) out.effective[role] = auth::AllGranted(set);
    httpresponse::OK(res, 200, req.request_id, out);
  } catch (const std::exception& e) {
    httpresponse::Internal(res, req.request_id, req.Log(), e);
  }
}

void Handler::SetRolePermission(Request& req, Response& res) const {
  GrantForm in;
  if (!httpresponse::Decode(req, res, in)) return;
  // The names bind by position to the members of GrantForm, so reordering that struct changes
  // their meaning here.
  const auto& [role, permission, permissions, allow] = in;
  Actor actor = ActorFrom(req);
  // An absent flag grants: {"role":"x","permission":"y"} sets y to true.
  bool resolved = allow.value_or(true);
  try {
    GrantAnswer data{role, {}, {}, allow};
    // With a list present the single code is ignored. Since codes are applied one by one, an error
    // for the third leaves the first two in force although the answer is an error.
    if (!permissions.empty()) {
      // Each code commits and reloads on its own; the first failure stops.
      for (const auto& code : permissions) service_->SetRolePermission(actor, role, code, resolved);
      data.permissions = permissions;
      // Replaces the flag as given, so the list form answers true where the request had left it
      // out.
      data.allow = resolved;
    } else {
      service_->SetRolePermission(actor, role, permission, resolved);
      data.permission = permission;
    }
    httpresponse::OK(res, 200, req.request_id, data);
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::ListPermissions(Request& req, Response& res) const {
  // Needs no service call, as the catalog of permissions comes straight from the auth package.
  httpresponse::OK(res, 200, req.request_id, auth::Catalog());
}

// ---- Stores and members

void Handler::ListStores(Request& req, Response& res) const {
  try {
    std::vector<StoreView> items;
    for (const auto& s : service_->ListStores(ActorFrom(req))) {
      // The one place that shows the row's location note; the answers for a single store carry
      // null.
      items.push_back(ViewOf(s, s.location_note));
    }
    httpresponse::OK(res, 200, req.request_id, items);
  } catch (const std::exception& e) {
    httpresponse::Internal(res, req.request_id, req.Log(), e);
  }
}

void Handler::CreateStore(Request& req, Response& res) const {
  // A failed decode ends the request before the service is asked to create anything.
  StoreInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  try {
    auth::StoreRow s = service_->CreateStore(ActorFrom(req), in);
    httpresponse::OK(res, 201, req.request_id, ViewOf(s, std::nullopt));
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::GetStore(Request& req, Response& res) const {
  try {
    auth::StoreRow s = service_->GetStore(ActorFrom(req), PathID(req));
    httpresponse::OK(res, 200, req.request_id, ViewOf(s, std::nullopt));
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::UpdateStore(Request& req, Response& res) const {
  int64_t id = PathID(req);
  StoreInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  try {
    // The updated row is answered through the same view as GetStore, so both show the same fields.
    auth::StoreRow s = service_->UpdateStore(ActorFrom(req), id, in);
    httpresponse::OK(res, 200, req.request_id, ViewOf(s, std::nullopt));
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::DeleteStore(Request& req, Response& res) const {
  try {
    service_->DeleteStore(ActorFrom(req), PathID(req));
    NoContent(res);
  } catch (const std::exception& e) {
    // Has to come before RespondError, which would answer this kind with the bare text "in use"
    // instead of advice to deactivate the store.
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
    std::string& out = httpresponse::BeginData(res);
    // Keeps null for a store without members; clients must not expect an empty array.
    if (rows.empty()) {
      out += "null";
    } else {
      jsonx::WriteValue(rows, out);
    }
    httpresponse::EndData(res, 200, req.request_id);
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::AddStoreUser(Request& req, Response& res) const {
  int64_t store_id = PathID(req);
  MemberForm in;
  if (!httpresponse::Decode(req, res, in)) return;
  try {
    service_->AddStoreUser(ActorFrom(req), store_id, in.user_id);
    // Echoes the two ids rather than a stored record, since the service call returns nothing that
    // is used here.
    httpresponse::OK(res, 201, req.request_id, MemberAdded{store_id, in.user_id});
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

void Handler::RemoveStoreUser(Request& req, Response& res) const {
  try {
    // The two ids come from different path parameters; the store is the first and the member the
    // second.
    service_->RemoveStoreUser(ActorFrom(req), PathID(req), PathID(req, "userID"));
    NoContent(res);
  } catch (const std::exception& e) {
    RespondError(req, res, e);
  }
}

// ---- Activity log

void Handler::ListLogs(Request& req, Response& res) const {
  const auto [page, per_page] = Pages(req, kLogsPerPage);
  // The module and the dates stay text. An empty one leaves that part of the filter open, as does
  // user id 0.
  LogQuery q{req.Query("module"), QueryInt(req, "user_id"), req.Query("date_from"),
             req.Query("date_to")};
  try {
    LogPage p = service_->ListLogs(page, per_page, q);
    std::vector<LogView> items;
    items.reserve(p.items.size());
    // Goes through ViewOf so that stored old and new values are parsed before they are written.
    for (const auto& a : p.items) items.push_back(ViewOf(a));
    httpresponse::OKPaginated(res, 200, req.request_id, items, page, per_page, p.total);
  } catch (const std::exception& e) {
    httpresponse::Internal(res, req.request_id, req.Log(), e);
  }
}

// Takes no filter from the request: a call removes the whole log.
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
  // The routes keep this copy of the handler, so they stay valid when the object they were
  // registered from is gone.
  const Handler self = *this;
  // Wraps a member function as the plain callable the router takes; each route gets its own
  // wrapper with a copy of the handler.
  auto h = [self](Method m) {
    return [self, m](Request& req, Response& res) { (self.*m)(req, res); };
  };

  auto& users = g.Sub("/users");
  users.Get("/", h(&Handler::ListUsers), {RequirePermission("system.users.view")});
  users.Post("/", h(&Handler::CreateUser), {RequirePermission("system.users.create")});
  users.Get("/{id}", h(&Handler::GetUser), {RequirePermission("system.users.view")});
  users.Put("/{id}", h(&Handler::UpdateUser), {RequirePermission("system.users.update")});
  users.Delete("/{id}", h(&Handler::DeleteUser), {RequirePermission("system.users.delete")});
  // Switching a user on or off counts as an update and has no permission of its own.
  users.Post("/{id}/toggle", h(&Handler::ToggleUser), {RequirePermission("system.users.update")});

  auto& roles = g.Sub("/roles");
  roles.Get("/", h(&Handler::ListRoles), {RequirePermission("system.roles.view")});
  // Reading roles needs a permission that can be granted, but changing them is kept for
  // administrators.
  roles.Post("/", h(&Handler::CreateRole), {RequireAdmin()});
  roles.Put("/{id}", h(&Handler::UpdateRole), {RequireAdmin()});
  roles.Delete("/{id}", h(&Handler::DeleteRole), {RequireAdmin()});

  auto& matrix = g.Sub("/role-permissions");
  // Unlike the role list, even reading the matrix needs an administrator.
  matrix.Get("/", h(&Handler::RolePermissionMatrix), {RequireAdmin()});
  matrix.Put("/", h(&Handler::SetRolePermission), {RequireAdmin()});

  auto& permissions = g.Sub("/permissions");
  // Uses the permission of the role list, so whoever may see roles may also see the codes.
  permissions.Get("/", h(&Handler::ListPermissions), {RequirePermission("system.roles.view")});

  auto& stores = g.Sub("/stores");
  stores.Get("/", h(&Handler::ListStores), {RequirePermission("system.stores.view")});
  stores.Post("/", h(&Handler::CreateStore), {RequirePermission("system.stores.create")});
  stores.Get("/{id}", h(&Handler::GetStore), {RequirePermission("system.stores.view")});
  stores.Put("/{id}", h(&Handler::UpdateStore), {RequirePermission("system.stores.update")});
  stores.Delete("/{id}", h(&Handler::DeleteStore), {RequirePermission("system.stores.delete")});
  // Listing members asks for the right to view users, because it shows user data, whereas adding
  // and removing them counts as a change to the store.
  stores.Get("/{id}/users", h(&Handler::ListStoreUsers), {RequirePermission("system.users.view")});
  stores.Post("/{id}/users", h(&Handler::AddStoreUser),
              {RequirePermission("system.stores.update")});
  stores.Delete("/{id}/users/{userID}", h(&Handler::RemoveStoreUser),
                {RequirePermission("system.stores.update")});

  auto& logs = g.Sub("/activity-logs");
  logs.Get("/", h(&Handler::ListLogs), {RequirePermission("system.activity-logs.view")});
  // Clearing has its own permission, so the right to read the log does not include the right to
  // empty it.
  logs.Delete("/", h(&Handler::ClearLogs), {RequirePermission("system.activity-logs.delete")});
}

void MountAdministration(httpserver::Group& api, const Handler& handler,
                         httpserver::Middleware authenticated,
                         httpserver::Middleware activity_log) {
  // Authentication is listed ahead of the activity log because the log records signed-in users
  // only and needs the user in the request. The empty prefix leaves the paths of the routes
  // unchanged.
  auto& group = api.Sub("", {std::move(authenticated), std::move(activity_log)});
  handler.RegisterRoutes(group);
}

}  // namespace sysadmin
