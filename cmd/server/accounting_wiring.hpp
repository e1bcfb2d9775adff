#pragma once
// Accounting as the composition root builds it: repository over the pool, the
// shared document counters, the business time zone; and its /accounting group.
#include <memory>

#include "cmd/server/kvseq.hpp"
#include "internal/accounting/handler.hpp"
#include "internal/inventory/counts/journal.hpp"
#include "internal/inventory/counts/service.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Pool;
}
namespace httpserver {
class Group;
}

namespace app {

struct APIDeps;

std::shared_ptr<const accounting::Handler> BuildAccounting(std::shared_ptr<database::Pool> pool,
                                                           std::shared_ptr<const KVSeq> seq,
                                                           timeutil::BusinessClock loc);

// The accounting service as the journal port of a stock count: the request's
// user and store scope become accounting's context.
std::shared_ptr<inventory::JournalPort> AccountingJournalPort(
    std::shared_ptr<const accounting::Service> svc);

// Hands the stock-count adjustment journal (postOpnameAdjustmentJournal) over
// the accounting service to the stock counts.
void InstallOpnameJournal(inventory::OpnameService& opnames,
                          std::shared_ptr<const accounting::Service> svc);

// /api/v1/accounting: token authentication, the activity log, then the
// sub-routes of the accounting handler.
void MountAccounting(httpserver::Group& api, const APIDeps& deps);

}  // namespace app
