#pragma once
// Purchase requisitions as the composition root builds them: the repository
// over the pool, the pool as the transaction opener, the business clock; and
// their /purchase-requisitions group.
namespace httpserver {
class Group;
}

namespace app {

struct APIDeps;

// /api/v1/purchase-requisitions: token authentication with the store scope,
// the activity log, and the idempotency guard on the two writes.
void MountRequisitions(httpserver::Group &api, const APIDeps &deps);

} // namespace app
