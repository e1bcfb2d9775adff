#pragma once
// Sales returns as the composition root wires them: the return stock ledger
// over the inventory writer, and the /returns route group.
#include <memory>
#include <string>

#include "cmd/server/kvseq.hpp"
#include "pkg/httpserver/router.hpp"

namespace inventory {
class Service;
}
namespace sales::returns {
class Handler;
class Service;
}  // namespace sales::returns

namespace app {

// The stock_in movement of each restocked return line, referring to the return.
void InstallReturnLedger(sales::returns::Service& sales, std::shared_ptr<const KVSeq> seq,
                         std::string timezone, std::shared_ptr<const inventory::Service> inventory);

struct ReturnRoutes {
  std::shared_ptr<const sales::returns::Handler> handler;
  httpserver::Middleware auth;          // bearer token with the store scope
  httpserver::Middleware activity_log;  // inside authentication
  httpserver::Middleware idempotency;   // ahead of the create check; none leaves it out
};

// /returns: the buyer's own, the list, creation and one return, in that order.
void MountReturns(httpserver::Group& api, const ReturnRoutes& r);

}  // namespace app
