#pragma once
// The purchasing service as the composition root builds it: the shared
// document counters and the business clock. The two journal hooks stay unset
// until accounting installs them; until then payments and receipts skip the
// journal.
#include <memory>

#include "cmd/server/kvseq.hpp"
#include "internal/purchasing/handler.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Pool;
}

namespace app {

// The purchasing Seq port over the shared sequence adapter.
purchasing::Seq PurchasingSeq(std::shared_ptr<const KVSeq> seq);

purchasing::Built BuildPurchasing(std::shared_ptr<database::Pool> pool,
                                  std::shared_ptr<const KVSeq> seq, timeutil::BusinessClock loc);

}  // namespace app
