#pragma once
// /api/v1/reports: token authentication with the store scope, then the
// activity log, for the whole group; each route brings its own check.
namespace httpserver {
class Group;
}

namespace app {

struct APIDeps;

// Holds the trial balance of the accounting handler; the dashboards and
// reports add their routes to the same group.
void MountReports(httpserver::Group& api, const APIDeps& deps);

}  // namespace app
