/*
 * The handler holds the same service that is returned beside it, and one clock serves both
 * numbering and service, so their dates cannot disagree.
 */
#include "cmd/server/deposits_wiring.hpp"

#include "pkg/database/database.hpp"

namespace app {

BuiltDeposits BuildDeposits(std::shared_ptr<database::Pool> pool, std::shared_ptr<const KVSeq> seq,
                            timeutil::BusinessClock clock) {
  auto service = std::make_shared<const deposits::Service>(
      std::make_shared<deposits::Repository>(std::move(pool)),
      DepositMonthSequencer(std::move(seq), clock), clock);
  return {service, std::make_shared<const deposits::Handler>(service)};
}

}  // namespace app
