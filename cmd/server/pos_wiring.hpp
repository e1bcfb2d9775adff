#pragma once
// The till and the sales vouchers in the route table: the /pos and
// /sales-vouchers groups over their flows' handlers.
#include <memory>
#include <string>

#include "cmd/server/kvseq.hpp"

namespace httpserver {
class Group;
}
namespace inventory {
class Service;
}
namespace sales::pos {
class Service;
}
namespace sales::storefront {
class Service;
}

namespace app {

struct APIDeps;

// /api/v1/sales-vouchers: token authentication, the activity log, then each
// route's own permission check; no application check, no idempotency guard.
void MountSalesVouchers(httpserver::Group& api, const APIDeps& d);

// /api/v1/pos: token authentication with the store scope, the activity log
// and the pos or erp application; the writes behind the idempotency guard,
// which claims the key before the route's own check.
void MountPOS(httpserver::Group& api, const APIDeps& d);

// The till checkout's stock-out movements, as the inventory store's insert
// sent with the sale's other writes.
void InstallPOSLedger(sales::pos::Service& pos, std::shared_ptr<const KVSeq> seq,
                      std::string timezone);
// The same movements of each storefront checkout line, over the inventory writer.
void InstallPOSLedger(sales::storefront::Service& storefront, std::shared_ptr<const KVSeq> seq,
                      std::string timezone, std::shared_ptr<const inventory::Service> inventory);

}  // namespace app
