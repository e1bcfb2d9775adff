#pragma once
// Warehouse deposits as the composition root builds them: the repository over
// the pool, the service numbering through the monthly "wd" counter drawn on
// the pool, and the business clock.
#include <memory>

#include "cmd/server/kvseq.hpp"
#include "internal/deposits/handler.hpp"
#include "internal/deposits/service.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Pool;
}

namespace app {

struct BuiltDeposits {
  std::shared_ptr<const deposits::Service> service;  // also the sheets' deposit lookup
  std::shared_ptr<const deposits::Handler> handler;
};

BuiltDeposits BuildDeposits(std::shared_ptr<database::Pool> pool, std::shared_ptr<const KVSeq> seq,
                            timeutil::BusinessClock clock);

}  // namespace app
