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

  void MyAttendance(httpserver::Request& req, httpserver::Response& res) const;
  void ClockIn(httpserver::Request& req, httpserver::Response& res) const;
  void ClockOut(httpserver::Request& req, httpserver::Response& res) const;
  void ListAttendance(httpserver::Request& req, httpserver::Response& res) const;
  void GetAttendance(httpserver::Request& req, httpserver::Response& res) const;
  void CreateAttendance(httpserver::Request& req, httpserver::Response& res) const;

  void MyLeaves(httpserver::Request& req, httpserver::Response& res) const;
  void CreateLeave(httpserver::Request& req, httpserver::Response& res) const;
  void ListLeaves(httpserver::Request& req, httpserver::Response& res) const;
  void ApproveLeave(httpserver::Request& req, httpserver::Response& res) const;
  void RejectLeave(httpserver::Request& req, httpserver::Response& res) const;

  void ListPerformances(httpserver::Request& req, httpserver::Response& res) const;
  void CreatePerformance(httpserver::Request& req, httpserver::Response& res) const;
  void GetPerformance(httpserver::Request& req, httpserver::Response& res) const;
  void UpdatePerformance(httpserver::Request& req, httpserver::Response& res) const;
  void DeletePerformance(httpserver::Request& req, httpserver::Response& res) const;

  void MyPayrolls(httpserver::Request& req, httpserver::Response& res) const;
  void ListPayrolls(httpserver::Request& req, httpserver::Response& res) const;
  void GetPayroll(httpserver::Request& req, httpserver::Response& res) const;
  void GeneratePayrolls(httpserver::Request& req, httpserver::Response& res) const;
  void ApprovePayroll(httpserver::Request& req, httpserver::Response& res) const;
  void PayPayroll(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const Service> svc_;
};

// Page and page size of every list (1 to 100, else 20; page 1 and up) with
// the list's other query values.
Filter ReadFilter(const httpserver::Request& req);

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
};

// /employees, /hr/attendance, /hr/leaves, /hr/payrolls and /hr/performances, each route
// with at most one permission check; the "me" lists need a sign-in only.
void Routes(httpserver::Group& api, const RouteDeps& deps);

}  // namespace hr
