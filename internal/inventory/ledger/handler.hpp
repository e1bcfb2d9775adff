#pragma once
// HTTP handlers of the stock ledger and the mount functions of its route
// groups under the API group (/api/v1):
//   GET  /inventory/stock       inventory.stock.view or sales.pos.create
//   GET  /inventory/movements   inventory.movements.view
//   POST /inventory/stock-in    inventory.stock-in.create, then the idempotency guard
//   POST /inventory/stock-out   inventory.stock-out.create, then the idempotency guard
#include <exception>
#include <memory>

#include "internal/inventory/http_support.hpp"
#include "internal/inventory/ledger/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace database {
class Pool;
}

namespace inventory {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> service);

  void StockIn(httpserver::Request& req, httpserver::Response& res) const;
  void StockOut(httpserver::Request& req, httpserver::Response& res) const;
  void ListStock(httpserver::Request& req, httpserver::Response& res) const;
  void ListMovements(httpserver::Request& req, httpserver::Response& res) const;

 private:
  void Manual(httpserver::Request& req, httpserver::Response& res, bool in) const;

  std::shared_ptr<const Service> service_;
};

// The shared pieces the route table hands to the inventory groups.
struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
  httpserver::Middleware idempotency;   // the shared guard, key required
};

void MountStock(httpserver::Group& api, const RouteDeps& deps);      // Auth
void MountMovements(httpserver::Group& api, const RouteDeps& deps);  // Auth
void MountStockIn(httpserver::Group& api, const RouteDeps& deps);    // Auth, Log, Idem
void MountStockOut(httpserver::Group& api, const RouteDeps& deps);   // Auth, Log, Idem
// The four above, in the route table's order.
void Routes(httpserver::Group& api, const RouteDeps& deps);

struct Built {
  std::shared_ptr<Service> service;  // also the movement writer of other subsystems
  std::shared_ptr<Store> store;      // the stock store the service writes on
  std::shared_ptr<const Handler> handler;
};
// Repository, service (with the negative-stock switch) and handler over the pool.
Built Build(std::shared_ptr<database::Pool> pool, SeqBlock seq, timeutil::BusinessClock clock,
            bool allow_negative_stock);

}  // namespace inventory
