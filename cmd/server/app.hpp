#pragma once
// The composition root: builds every subsystem over the shared resources and
// mounts the route table.
#include <memory>

#include "pkg/config/config.hpp"
#include "pkg/httpserver/router.hpp"

namespace database {
class Pool;
}
namespace redis {
class Client;
}
namespace storage {
class Store;
}
namespace logger {
class Logger;
}

namespace app {

class BackgroundTasks;

struct Resources {
  std::shared_ptr<database::Pool> pool;  // none in health-only mode
  std::shared_ptr<redis::Client> redis;  // none without Redis
  config::Config cfg;
  std::shared_ptr<const logger::Logger> log;
  // The upload directory's store, opened at start; opened here from UPLOAD_DIR when absent.
  std::shared_ptr<storage::Store> store;
  // Where background work (the confirm cascade's replay) runs, for shut-down
  // to stop; none: no background work is started.
  std::shared_ptr<BackgroundTasks> background;
};

std::shared_ptr<const httpserver::Router> BuildRouter(const Resources& res);
// What a process serves while its database has not answered yet: the probes,
// the documentation, and 503 with Retry-After for every other request.
std::shared_ptr<const httpserver::Router> BuildWaitingRouter(const Resources& res);

// Applies the migrations carried in the server.
void Migrate(database::Pool& pool, const logger::Logger& log);

}  // namespace app
