#pragma once
// Sales force tracking and sales targets as the composition root builds
// them: the tracking repository and service (the business clock, the
// employee lookup over the employees of human resources) and the target
// repository, with their route groups.
namespace httpserver {
class Group;
}

namespace app {

struct APIDeps;

// /api/v1/sales-tracking/{visits,activities,routes,locations,livemap} and
// /api/v1/sales-targets.
void MountSalesForce(httpserver::Group& api, const APIDeps& deps);

}  // namespace app
