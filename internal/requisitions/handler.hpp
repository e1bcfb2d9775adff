#pragma once
// HTTP handlers of the purchase requisitions and their route group
// /purchase-requisitions.
#include <exception>
#include <memory>

#include "internal/requisitions/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace requisitions {

class Handler {
public:
  explicit Handler(std::shared_ptr<const Service> svc);

  void List(httpserver::Request &req, httpserver::Response &res) const;
  void Create(httpserver::Request &req, httpserver::Response &res) const;
  void Get(httpserver::Request &req, httpserver::Response &res) const;
  void Review(httpserver::Request &req, httpserver::Response &res) const;

private:
  std::shared_ptr<const Service> svc_;
};

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth; // bearer token, store scope loaded inside
  httpserver::Middleware activity_log; // inside auth; skipped when empty
  httpserver::Middleware idempotency;  // skipped when empty
};

// GET /, GET /{id} (inventory.transfers.create); POST / (the idempotency
// guard, then inventory.transfers.create); POST /{id}/review (the guard, then
// purchasing.purchase-orders.create).
void Routes(httpserver::Group &api, const RouteDeps &deps);

// Repository, service (with the pool as its transaction opener) and handler.
std::shared_ptr<const Handler> Build(std::shared_ptr<database::Pool> pool,
                                     timeutil::BusinessClock loc);

} // namespace requisitions
