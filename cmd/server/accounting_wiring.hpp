#pragma once
// Accounting as the composition root builds it, once: the journal book over
// the shared document counters and the business time zone, and one
// repository, service and handler per feature (chart of accounts, journals,
// advances, ledger) over the pool; and its /accounting group.
#include <memory>

#include "cmd/server/kvseq.hpp"
#include "internal/inventory/counts/journal.hpp"
#include "internal/inventory/counts/service.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Pool;
}
namespace httpserver {
class Group;
}
namespace accounting {
class JournalService;
class ChartHandler;
class JournalHandler;
class AdvanceHandler;
class LedgerHandler;
}  // namespace accounting

namespace app {

struct APIDeps;

// The accounting handlers the route table mounts.
struct AccountingHandlers {
  std::shared_ptr<const accounting::ChartHandler> chart;       // /accounts, /departments
  std::shared_ptr<const accounting::JournalHandler> journals;  // /journals
  std::shared_ptr<const accounting::AdvanceHandler> advances;  // /advances
  std::shared_ptr<const accounting::LedgerHandler> ledger;     // /ledger, /reports/trial-balance
};

struct BuiltAccounting {
  // The journals: other subsystems book their journals through it.
  std::shared_ptr<const accounting::JournalService> journals;
  AccountingHandlers handlers;
};

// The ledger and trial balance handler over a pool (the heavy reads' lane).
std::shared_ptr<const accounting::LedgerHandler> BuildLedger(std::shared_ptr<database::Pool> pool);

BuiltAccounting BuildAccounting(std::shared_ptr<database::Pool> pool,
                                std::shared_ptr<const KVSeq> seq, timeutil::BusinessClock loc);

// The accounting journals as the journal port of a stock count: the request's
// user and store scope become accounting's context.
std::shared_ptr<inventory::JournalPort> AccountingJournalPort(
    std::shared_ptr<const accounting::JournalService> svc);

// Hands the stock-count adjustment journal (postOpnameAdjustmentJournal) over
// the accounting journals to the stock counts.
void InstallOpnameJournal(inventory::OpnameService& opnames,
                          std::shared_ptr<const accounting::JournalService> svc);

// /api/v1/accounting: token authentication, the activity log, then the
// sub-routes of each accounting feature and finance's periods.
void MountAccounting(httpserver::Group& api, const APIDeps& deps);

}  // namespace app
