#pragma once
// HTTP handlers and the route group /cashier/shifts.
#include <exception>
#include <memory>

#include "internal/cashier/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace cashier {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> service);

  void List(httpserver::Request& req, httpserver::Response& res) const;
  void Current(httpserver::Request& req, httpserver::Response& res) const;
  void Open(httpserver::Request& req, httpserver::Response& res) const;
  void Get(httpserver::Request& req, httpserver::Response& res) const;
  void Summary(httpserver::Request& req, httpserver::Response& res) const;
  void CashIn(httpserver::Request& req, httpserver::Response& res) const;
  void CashOut(httpserver::Request& req, httpserver::Response& res) const;
  void Close(httpserver::Request& req, httpserver::Response& res) const;

 private:
  void Drawer(httpserver::Request& req, httpserver::Response& res, const char* type) const;

  std::shared_ptr<const Service> service_;
};

// The caller's user and store scope as the service sees them.
Context ContextFrom(const httpserver::Request& req);

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
  httpserver::Middleware idempotency;   // the shared guard; skipped when empty
};

// GET / and /current, /{id}, /{id}/summary (cashier.shifts.view); POST /
// (…open), /{id}/cash-in and /{id}/cash-out (…drawer), /{id}/close (…close).
// On the POST routes the idempotency guard runs before the permission check.
void Routes(httpserver::Group& api, const RouteDeps& deps);

}  // namespace cashier
