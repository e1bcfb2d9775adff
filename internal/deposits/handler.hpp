#pragma once
// HTTP handlers of the warehouse deposits and their route group
// /warehouse-deposits.
#include <exception>
#include <memory>

#include "internal/deposits/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace deposits {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> svc);

  void List(httpserver::Request& req, httpserver::Response& res) const;
  void Create(httpserver::Request& req, httpserver::Response& res) const;
  void UndepositedPayments(httpserver::Request& req, httpserver::Response& res) const;
  void Get(httpserver::Request& req, httpserver::Response& res) const;
  void Receive(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const Service> svc_;
};

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
  httpserver::Middleware idempotency;   // skipped when empty
};

// GET / and GET /{id} (distribution.warehouse.view); POST / and GET
// /undeposited-payments (distribution.warehouse.create); POST /{id}/receive
// (the idempotency guard, then distribution.warehouse.receive).
void Routes(httpserver::Group& api, const RouteDeps& deps);

}  // namespace deposits
