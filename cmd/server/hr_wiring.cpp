#include "cmd/server/hr_wiring.hpp"

#include <utility>

#include "pkg/database/database.hpp"

namespace app {

BuiltHR BuildHR(std::shared_ptr<database::Pool> pool, std::shared_ptr<const KVSeq> seq,
                timeutil::BusinessClock clock) {
  BuiltHR b;
  b.repo = std::make_shared<hr::Repository>(pool);
  b.service = std::make_shared<hr::Service>(b.repo, SequencePort(std::move(seq)), std::move(clock));
  b.service->WithPool(std::move(pool));
  b.handler = std::make_shared<const hr::Handler>(b.service);
  return b;
}

}  // namespace app
