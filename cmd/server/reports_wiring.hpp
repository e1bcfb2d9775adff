#pragma once
// /api/v1/reports: token authentication with the store scope, then the
// activity log, for the whole group; each route brings its own check.
#include <memory>

namespace httpserver {
class Group;
}
namespace database {
class Pool;
}
namespace accounting {
class Handler;
}
namespace templates {
class Handler;
}

namespace app {

struct APIDeps;

// The handlers of the /reports group; each report feature adds its own.
struct ReportHandlers {
  std::shared_ptr<const accounting::Handler> accounting;  // the trial balance
  std::shared_ptr<const templates::Handler> templates;    // /templates and /definitions
};

// The template store over the pool, its service with the built-in report
// definitions registered once, and the template handler.
std::shared_ptr<const templates::Handler> BuildReportTemplates(
    std::shared_ptr<database::Pool> pool);

// Mounts every handler of deps.reports; the trial balance and the template
// routes are required.
void MountReports(httpserver::Group& api, const APIDeps& deps);

}  // namespace app
