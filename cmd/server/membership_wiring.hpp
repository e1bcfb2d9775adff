#pragma once
// The membership package in the composition root: built over the shared
// counters and the business clock, and serving the confirm cascade's loyalty
// port. Pricing reaches the same tables through the reads of
// business_adapters.hpp.
#include <memory>

#include "cmd/server/confirm_cascade.hpp"
#include "cmd/server/kvseq.hpp"
#include "internal/membership/handler.hpp"

namespace app {

membership::Built BuildMemberships(std::shared_ptr<database::Pool> pool,
                                   std::shared_ptr<const KVSeq> seq,
                                   timeutil::BusinessClock clock);

// The customer's membership (throws when there is none) and the credit of an
// order's total through the service's accrual.
MembershipPort MembershipCascadePort(std::shared_ptr<const membership::Service> service);

}  // namespace app
