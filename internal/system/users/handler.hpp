#pragma once
// HTTP side of user administration: users, roles, the role-permission matrix
// and the permission catalogue.
#include <memory>

#include "internal/system/users/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace sysadmin {

class UserHandler {
 public:
  explicit UserHandler(std::shared_ptr<const UserService> service) : service_(std::move(service)) {}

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

  // Registers /users, /roles, /role-permissions and /permissions on the group,
  // each route behind its guard.
  void RegisterRoutes(httpserver::Group& g) const;

 private:
  std::shared_ptr<const UserService> service_;
};

}  // namespace sysadmin
