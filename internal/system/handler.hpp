#pragma once
// HTTP side of administration: decoding, the one error mapping, the answers,
// and the registration of the administration routes with their guards.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "internal/system/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace sysadmin {

// The answer for an error of this package: its status and code (see the
// table in handler.cpp), else the safe mapping of database and other errors.
void RespondError(const httpserver::Request& req, httpserver::Response& res,
                  const std::exception& err);
// The path parameter as a signed 64-bit decimal: malformed text reads 0, a
// number out of range the nearest limit; neither finds a row.
int64_t PathID(const httpserver::Request& req, std::string_view name = "id");
// The store ids of the request's scope; nullopt when unscoped.
std::optional<std::vector<int64_t>> TenantStores(const httpserver::Request& req);
// The acting user, scope and logger of a request.
Actor ActorFrom(const httpserver::Request& req);

// Page sizes: 1 to 100; above that the bound, below 1 the list's default.
inline constexpr int64_t kMaxPerPage = 100;
inline constexpr int64_t kUsersPerPage = 15;
inline constexpr int64_t kLogsPerPage = 1;

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> service) : service_(std::move(service)) {}

  // Users
  void ListUsers(httpserver::Request& req, httpserver::Response& res) const;
  void CreateUser(httpserver::Request& req, httpserver::Response& res) const;
  void GetUser(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateUser(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteUser(httpserver::Request& req, httpserver::Response& res) const;
  void ToggleUser(httpserver::Request& req, httpserver::Response& res) const;
  // Roles and the matrix
  void ListRoles(httpserver::Request& req, httpserver::Response& res) const;
  void CreateRole(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateRole(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteRole(httpserver::Request& req, httpserver::Response& res) const;
  void RolePermissionMatrix(httpserver::Request& req, httpserver::Response& res) const;
  void SetRolePermission(httpserver::Request& req, httpserver::Response& res) const;
  void ListPermissions(httpserver::Request& req, httpserver::Response& res) const;
  // Stores and members
  void ListStores(httpserver::Request& req, httpserver::Response& res) const;
  void CreateStore(httpserver::Request& req, httpserver::Response& res) const;
  void GetStore(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateStore(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteStore(httpserver::Request& req, httpserver::Response& res) const;
  void ListStoreUsers(httpserver::Request& req, httpserver::Response& res) const;
  void AddStoreUser(httpserver::Request& req, httpserver::Response& res) const;
  void RemoveStoreUser(httpserver::Request& req, httpserver::Response& res) const;
  // Activity log
  void ListLogs(httpserver::Request& req, httpserver::Response& res) const;
  void ClearLogs(httpserver::Request& req, httpserver::Response& res) const;

  // Registers /users, /roles, /role-permissions, /permissions, /stores and
  // /activity-logs on the group, each route behind its guard.
  void RegisterRoutes(httpserver::Group& g) const;

 private:
  std::shared_ptr<const Service> service_;
};

// The administration route group inside /api/v1: no prefix of its own, the
// authentication (with store scope) and the activity log around every route,
// then the routes of RegisterRoutes.
void MountAdministration(httpserver::Group& api, const Handler& handler,
                         httpserver::Middleware authenticated, httpserver::Middleware activity_log);

}  // namespace sysadmin
