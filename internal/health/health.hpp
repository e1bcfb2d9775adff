#pragma once
// Liveness and readiness probes; they answer without a database too.
#include <functional>
#include <memory>
#include <string>

#include "pkg/httpserver/http.hpp"

namespace database {
class Pool;
}
namespace redis {
class Client;
}

namespace health {

struct Dependencies {
  std::shared_ptr<database::Pool> DB;
  std::shared_ptr<redis::Client> Redis;
  // Whether the schema holds what the routes read; none: not checked.
  std::function<bool()> SchemaComplete;
  // The reports' standby state ("" without one): shown, never failing the probe.
  std::function<std::string()> ReportsReplica;
  // Whether a Redis that does not answer fails the probe (READY_REQUIRES_REDIS);
  // otherwise it is reported and the process stays in rotation.
  bool RedisRequired = false;
};

httpserver::Handler Liveness(std::string env);
httpserver::Handler Readiness(Dependencies deps);

}  // namespace health
