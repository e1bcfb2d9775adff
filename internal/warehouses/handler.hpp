#pragma once
// HTTP handlers and the route group /warehouses. No route applies the store
// scope: warehouse master data is the same for every user who may view it.
#include <memory>

#include "internal/warehouses/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace warehouses {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> service);

  void Options(httpserver::Request& req, httpserver::Response& res) const;
  void List(httpserver::Request& req, httpserver::Response& res) const;
  void Get(httpserver::Request& req, httpserver::Response& res) const;
  void Create(httpserver::Request& req, httpserver::Response& res) const;
  void Update(httpserver::Request& req, httpserver::Response& res) const;
  void Delete(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const Service> service_;
};

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
};

// GET /warehouses/options (any signed-in user), GET /warehouses and
// GET /warehouses/{id} (inventory.warehouses.view), POST (…create),
// PUT /warehouses/{id} (…update), DELETE /warehouses/{id} (…delete).
void Routes(httpserver::Group& api, const RouteDeps& deps);

// Repository, service and handler over the pool.
std::shared_ptr<const Handler> Build(std::shared_ptr<database::Pool> pool, Seq seq,
                                     timeutil::BusinessClock clock);

}  // namespace warehouses
