#pragma once
// HTTP handlers of human resources and their route groups /employees and
// /hr/....
#include <exception>
#include <memory>

#include "internal/hr/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace hr {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> svc);

  void ListEmployees(httpserver::Request& req, httpserver::Response& res) const;
  void GetEmployee(httpserver::Request& req, httpserver::Response& res) const;
  void CreateEmployee(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateEmployee(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteEmployee(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const Service> svc_;
};

// The package's error answer, first match wins: not found and no employee
// record 404 "Not found"; a number collision 500 (logged); the conflicts
// 409, filing for another 403, self-approval 409 and a date range 400, each
// with the error's whole text; anything else through the shared safe-error
// step as 400 VALIDATION_ERROR.
void RespondErr(const httpserver::Request& req, httpserver::Response& res,
                const std::exception& err);

// Page and page size of every list (1 to 100, else 20; page 1 and up) with
// the list's other query values.
Filter ReadFilter(const httpserver::Request& req);

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
};

// /employees: GET / and GET /{id} (hr.employees.view), POST /
// (hr.employees.create), PUT /{id} (hr.employees.update), DELETE /{id}
// (hr.employees.delete).
void Routes(httpserver::Group& api, const RouteDeps& deps);

}  // namespace hr
