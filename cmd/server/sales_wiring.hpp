#pragma once
// The sales service as the composition root builds it: the shared document
// counters (on the caller's transaction), the business clock, the one
// negative-stock switch that inventory and distribution also receive, and
// server-side line pricing.
#include <memory>

#include "cmd/server/kvseq.hpp"
#include "internal/sales/service.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Pool;
}

namespace app {

// The sales Seq port over the shared sequence adapter.
sales::Seq SalesSeq(std::shared_ptr<const KVSeq> seq);

std::shared_ptr<sales::Service> BuildSalesService(std::shared_ptr<sales::Store> store,
                                                  std::shared_ptr<const KVSeq> seq,
                                                  timeutil::BusinessClock clock,
                                                  bool allow_negative_stock,
                                                  sales::PriceResolver prices);

}  // namespace app
