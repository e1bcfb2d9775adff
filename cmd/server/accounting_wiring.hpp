#pragma once
// Accounting as the composition root builds it: repository over the pool, the
// shared document counters, the business time zone; and its /accounting group.
#include <memory>

#include "cmd/server/kvseq.hpp"
#include "internal/accounting/handler.hpp"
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

// /api/v1/accounting: token authentication, the activity log, then the
// sub-routes of the accounting handler.
void MountAccounting(httpserver::Group& api, const APIDeps& deps);

}  // namespace app
