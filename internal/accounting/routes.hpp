#pragma once
// The /accounting route group: token authentication, then the activity log,
// then the sub-routes of each feature (chart, journals, advances, the periods
// finance serves, the ledger).
#include <functional>
#include <memory>

#include "internal/accounting/advances/handler.hpp"
#include "internal/accounting/chart/handler.hpp"
#include "internal/accounting/journals/handler.hpp"
#include "internal/accounting/ledger/handler.hpp"
#include "pkg/httpserver/router.hpp"

namespace accounting {

// A feature without its handler is not mounted.
struct RouteDeps {
  std::shared_ptr<const ChartHandler> chart;       // /accounts and /departments
  std::shared_ptr<const JournalHandler> journals;  // /journals
  std::shared_ptr<const AdvanceHandler> advances;  // /advances
  std::shared_ptr<const LedgerHandler> ledger;     // /ledger
  httpserver::Middleware auth;                     // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;             // inside auth; skipped when empty
  httpserver::Middleware idempotency;              // for the journal and advance writes
  // Mounts the /periods sub-routes (served by finance) inside the group; none: not mounted.
  std::function<void(httpserver::Group& accounting)> periods;
  // Runs after the ledger's check (the heavy reads' lane); none: skipped.
  httpserver::Middleware ledger_lane;
};

// /accounting with every route behind its permission; the journal and
// advance writes but delete claim the idempotency key first.
void Routes(httpserver::Group& api, const RouteDeps& deps);

}  // namespace accounting
