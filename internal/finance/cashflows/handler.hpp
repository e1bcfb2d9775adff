#pragma once
// The cash-flow book over HTTP and its /cashflows route group.
#include <memory>

#include "internal/finance/cashflows/service.hpp"
#include "internal/finance/http.hpp"
#include "pkg/httpserver/router.hpp"

namespace finance {

class CashflowHandler {
 public:
  explicit CashflowHandler(std::shared_ptr<const CashflowService> service);

  // GET /cashflows, GET /cashflows/{id}
  void ListCashflows(httpserver::Request& req, httpserver::Response& res) const;
  void GetCashflow(httpserver::Request& req, httpserver::Response& res) const;
  // POST /cashflows, PUT /cashflows/{id}, DELETE /cashflows/{id}
  void CreateCashflow(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateCashflow(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteCashflow(httpserver::Request& req, httpserver::Response& res) const;
  // POST /cashflows/{id}/reverse
  void ReverseCashflow(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const CashflowService> svc_;
};

struct CashflowRouteDeps {
  std::shared_ptr<const CashflowHandler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
};

// The /cashflows group: authentication, the activity log, then one
// permission per route (the idempotency guard is not used).
void CashflowRoutes(httpserver::Group& api, const CashflowRouteDeps& deps);

}  // namespace finance
