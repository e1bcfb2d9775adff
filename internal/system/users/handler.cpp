/*
 * Turns HTTP requests about users, roles, grants and the permission catalogue into UserService
 * calls and JSON answers. A handler with a body decodes its form first and stops if that fails;
 * the service call then runs inside httpresponse::Guarded, so a thrown error becomes the answer.
 * RegisterRoutes puts a permission or admin guard on each route, and the user handlers also pass
 * the Actor on, so that the service can apply its own rules. The small structs here only shape
 * JSON.
 */
#include "internal/system/users/handler.hpp"

#include "internal/auth/catalog.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/system/http.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/jsonx/jsonx.hpp"

namespace sysadmin {
namespace {

using httpserver::Request;
using httpserver::Response;

// The list item: the user record plus the module and the effective set.
struct UserItem : auth::User {
  // Derived from the role for each answer, not part of the user record.
  std::string module;
  auth::PermissionMap effective_permissions;
};
// Naming auth::User as a base makes the user's own described fields part of the item. A new member
// has to be added to this list as well, or it won't be described.
BOOST_DESCRIBE_STRUCT(UserItem, (auth::User), (module, effective_permissions))

UserItem ItemOf(const auth::User& u) {
  // The base part comes first in the braces, then the two members in the order of their
  // declaration.
  return UserItem{u, std::string(UserModule(u.role)), auth::AllGranted(u.EffectivePermissions())};
}

struct UsersMeta {
  // The wrapper gives the counts a name of their own inside the list's metadata.
  ModuleCounts module_counts;
};
BOOST_DESCRIBE_STRUCT(UsersMeta, (), (module_counts))

struct RoleItem : RoleRow {
  // Worked out from the name while listing; RoleRow doesn't carry it.
  bool builtin = false;
};
BOOST_DESCRIBE_STRUCT(RoleItem, (RoleRow), (builtin))


struct NameForm {
  // Create and rename use the same form.
  std::string name;
};
BOOST_DESCRIBE_STRUCT(NameForm, (), (name))

struct GrantForm {
  std::string role;
  std::string permission;
  // When this list is not empty it wins, and the single permission is ignored.
  std::vector<std::string> permissions;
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
  // An answer fills just one of these two, and the rule drops the other from the JSON. allow has
  // no such rule, so an absent flag still appears, as null.
  return std::array{jsonx::OmitEmpty("permissions"), jsonx::OmitEmpty("permission")};
}

struct MatrixAnswer {
  std::vector<RolePermissionRow> rows;
  std::map<std::string, auth::PermissionMap> effective;  // by role
};
BOOST_DESCRIBE_STRUCT(MatrixAnswer, (), (rows, effective))

}  // namespace

// ---- Users

void UserHandler::ListUsers(Request& req, Response& res) const {
  // Plain names, not a structured binding: the guarded body captures them.
  const paging::Page pages = Pages(req, kUsersPerPage);
  const int64_t page = pages.page, per_page = pages.per_page;
  UserFilter filter{req.Query("search"), req.Query("role"), req.Query("module"),
                    req.Query("status")};
  // RespondInternal replaces the usual error mapping here, as it does for the role list and the
  // matrix.
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    UserPage p = service_->ListUsers(ActorFrom(req), page, per_page, filter);
    std::vector<UserItem> items;
    items.reserve(p.users.size());
    for (const auto& u : p.users) items.push_back(ItemOf(u));
    // The total comes from the service, because items holds no more than one page.
    httpresponse::OKPaginatedWithMeta(res, 200, req.request_id, items, page, per_page, p.total,
                                      UsersMeta{p.counts});
  });
}

void UserHandler::CreateUser(Request& req, Response& res) const {
  UserInput in;
  // Returns without writing anything, so Decode must already have answered the request when it
  // gives false.
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    auth::User u = service_->CreateUser(ActorFrom(req), in);
    // Create, update and toggle answer the plain record; only the list and GetUser add the module
    // and the effective permissions.
    httpresponse::OK(res, 201, req.request_id, u);
  });
}

void UserHandler::GetUser(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    auth::User u = service_->UserByID(ActorFrom(req), PathID(req));
    httpresponse::OK(res, 200, req.request_id, ItemOf(u));
  });
}

void UserHandler::UpdateUser(Request& req, Response& res) const {
  // A path id that is not a number reads as 0, so "/users/abc" asks the service for user 0.
  int64_t id = PathID(req);
  UserInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    auth::User u = service_->UpdateUser(ActorFrom(req), id, in);
    httpresponse::OK(res, 200, req.request_id, u);
  });
}

void UserHandler::DeleteUser(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    service_->DeleteUser(ActorFrom(req), PathID(req));
    // Reached only if the delete didn't throw, so a refused delete never answers as a success.
    NoContent(res);
  });
}

void UserHandler::ToggleUser(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    // No form is decoded: the request names only the user, and the returned record shows the
    // resulting state.
    auth::User u = service_->ToggleUserActive(ActorFrom(req), PathID(req));
    httpresponse::OK(res, 200, req.request_id, u);
  });
}

// ---- Roles and the matrix

void UserHandler::ListRoles(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    std::vector<RoleItem> items;
    for (const auto& r : service_->ListRoles()) items.push_back({r, IsBuiltinRole(r.name)});
    httpresponse::OK(res, 200, req.request_id, items);
  });
}

void UserHandler::CreateRole(Request& req, Response& res) const {
  NameForm in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    // The role is created while the arguments are evaluated, so an error is thrown before OK
    // writes anything to the response.
    httpresponse::OK(res, 201, req.request_id, service_->CreateRole(in.name));
  });
}

void UserHandler::UpdateRole(Request& req, Response& res) const {
  int64_t id = PathID(req);
  NameForm in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->UpdateRole(id, in.name));
  });
}

void UserHandler::DeleteRole(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    service_->DeleteRole(PathID(req));
    NoContent(res);
  });
}

void UserHandler::RolePermissionMatrix(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    RoleMatrixView view = service_->RolePermissionMatrix();
    // Only rows is moved out; view.effective is still intact for the loop below.
    MatrixAnswer out{std::move(view.rows), {}};
    for (const auto& [role, set] : view.effective) out.effective[role] = auth::AllGranted(set);
    httpresponse::OK(res, 200, req.request_id, out);
  });
}

void UserHandler::SetRolePermission(Request& req, Response& res) const {
  GrantForm in;
  if (!httpresponse::Decode(req, res, in)) return;
  const std::string& role = in.role;
  const std::string& permission = in.permission;
  const std::vector<std::string>& permissions = in.permissions;
  const std::optional<bool>& allow = in.allow;
  Actor actor = ActorFrom(req);
  // A missing flag means grant: a form with just a role and a permission switches that permission
  // on.
  bool resolved = allow.value_or(true);
  httpresponse::Guarded(req, res, [&] {
    // Starts with the flag as the client sent it. The list branch overwrites it with the resolved
    // one, so a list without a flag answers true and a single code without a flag answers null.
    GrantAnswer data{role, {}, {}, allow};
    if (!permissions.empty()) {
      // Each code commits and reloads on its own; the first failure stops.
      for (const auto& code : permissions) service_->SetRolePermission(actor, role, code, resolved);
      data.permissions = permissions;
      data.allow = resolved;
    } else {
      service_->SetRolePermission(actor, role, permission, resolved);
      data.permission = permission;
    }
    // Reached only when every code went through. If the second of three codes fails, the client
    // gets the error although the first grant stays in force.
    httpresponse::OK(res, 200, req.request_id, data);
  });
}

void UserHandler::ListPermissions(Request& req, Response& res) const {
  // The catalogue doesn't come from the service, so there is no guarded call here.
  httpresponse::OK(res, 200, req.request_id, auth::Catalog());
}

// ---- Routes

void UserHandler::RegisterRoutes(httpserver::Group& g) const {
  using auth::RequireAdmin;
  using auth::RequirePermission;
  // Turns a pointer to one of this class's methods into a route handler.
  auto h = MethodRoutes(*this);

  auto& users = g.Sub("/users");
  users.Get("/", h(&UserHandler::ListUsers), {RequirePermission("system.users.view")});
  users.Post("/", h(&UserHandler::CreateUser), {RequirePermission("system.users.create")});
  users.Get("/{id}", h(&UserHandler::GetUser), {RequirePermission("system.users.view")});
  users.Put("/{id}", h(&UserHandler::UpdateUser), {RequirePermission("system.users.update")});
  users.Delete("/{id}", h(&UserHandler::DeleteUser), {RequirePermission("system.users.delete")});
  // Toggling needs the same permission as editing, since both change the user.
  users.Post("/{id}/toggle", h(&UserHandler::ToggleUser),
             {RequirePermission("system.users.update")});

  auto& roles = g.Sub("/roles");
  roles.Get("/", h(&UserHandler::ListRoles), {RequirePermission("system.roles.view")});
  // Changing roles takes an admin; no permission key opens these three routes, while the list
  // above needs only the view permission.
  roles.Post("/", h(&UserHandler::CreateRole), {RequireAdmin()});
  roles.Put("/{id}", h(&UserHandler::UpdateRole), {RequireAdmin()});
  roles.Delete("/{id}", h(&UserHandler::DeleteRole), {RequireAdmin()});

  auto& matrix = g.Sub("/role-permissions");
  // Even reading the matrix is for admins.
  matrix.Get("/", h(&UserHandler::RolePermissionMatrix), {RequireAdmin()});
  matrix.Put("/", h(&UserHandler::SetRolePermission), {RequireAdmin()});

  auto& permissions = g.Sub("/permissions");
  // The catalogue shares the view permission of the role list, so whoever may list the roles may
  // also read the permission keys.
  permissions.Get("/", h(&UserHandler::ListPermissions), {RequirePermission("system.roles.view")});
}

}  // namespace sysadmin
