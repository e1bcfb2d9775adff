#pragma once
// Human resources as the composition root builds it: the repository over the
// pool, the service over the shared counters and the business clock, and the
// one handler of /employees and /hr/....
#include <memory>

#include "cmd/server/kvseq.hpp"
#include "internal/hr/handler.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Pool;
}

namespace app {

struct BuiltHR {
  std::shared_ptr<hr::Repository> repo;
  std::shared_ptr<hr::Service> service;
  std::shared_ptr<const hr::Handler> handler;
};

BuiltHR BuildHR(std::shared_ptr<database::Pool> pool, std::shared_ptr<const KVSeq> seq,
                timeutil::BusinessClock clock);

}  // namespace app
