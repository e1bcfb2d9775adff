#pragma once
// HTTP handlers of stock counts and the mount function of their route group
// under the API group (/api/v1):
//   GET  /inventory/opnames               inventory.opnames.view
//   POST /inventory/opnames               inventory.opnames.create
//   GET  /inventory/opnames/{id}          inventory.opnames.view
//   PUT  /inventory/opnames/{id}          inventory.opnames.update
//   POST /inventory/opnames/{id}/finalize inventory.opnames.finalize, then the idempotency guard
// The whole group: token authentication (store scope inside), then the
// activity log.
#include <memory>

#include "internal/inventory/counts/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace database {
class Pool;
}

namespace inventory {

class OpnameHandler {
 public:
  explicit OpnameHandler(std::shared_ptr<const OpnameService> service);

  void ListOpnames(httpserver::Request& req, httpserver::Response& res) const;
  void CreateOpname(httpserver::Request& req, httpserver::Response& res) const;
  void GetOpname(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateOpnamePhysical(httpserver::Request& req, httpserver::Response& res) const;
  void FinalizeOpname(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const OpnameService> service_;
};

struct OpnameRouteDeps {
  std::shared_ptr<const OpnameHandler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
  httpserver::Middleware idempotency;   // the shared guard, key required
};

void MountOpnames(httpserver::Group& api, const OpnameRouteDeps& deps);

struct BuiltOpnames {
  std::shared_ptr<OpnameService> service;
  std::shared_ptr<const OpnameHandler> handler;
};
// Repository, service and handler over the pool, on top of the ledger's
// stock writer and store-scope guards and the stock store it writes on. The
// journal hook is left unset; set it with service->WithAccounting before
// serving.
BuiltOpnames BuildOpnames(std::shared_ptr<database::Pool> pool,
                          std::shared_ptr<const StockWriter> ledger, std::shared_ptr<Store> stock,
                          Seq seq, timeutil::BusinessClock clock);

}  // namespace inventory
