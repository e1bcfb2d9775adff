#pragma once
// HTTP side of the chart of accounts and the departments.
#include <memory>

#include "internal/accounting/chart/service.hpp"
#include "internal/accounting/http.hpp"
#include "pkg/httpserver/router.hpp"

namespace accounting {

class ChartHandler {
 public:
  explicit ChartHandler(std::shared_ptr<const ChartService> svc);

  void ListAccounts(httpserver::Request& req, httpserver::Response& res) const;
  void CreateAccount(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateAccount(httpserver::Request& req, httpserver::Response& res) const;
  void ListDepartments(httpserver::Request& req, httpserver::Response& res) const;
  void CreateDepartment(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateDepartment(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const ChartService> svc_;
};

// /accounts and /departments inside the /accounting group, each route behind
// its permission.
void ChartRoutes(httpserver::Group& accounting, const std::shared_ptr<const ChartHandler>& h);

}  // namespace accounting
