#pragma once
// The purchasing service as the composition root builds it: the shared
// document counters and the business clock; and its two journals over the
// accounting service.
#include <memory>

#include "cmd/server/kvseq.hpp"
#include "internal/purchasing/handler.hpp"
#include "internal/purchasing/journal.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Pool;
}
namespace accounting {
class JournalService;
}

namespace app {

// The purchasing Seq port over the shared sequence adapter.
purchasing::Seq PurchasingSeq(std::shared_ptr<const KVSeq> seq);

purchasing::Built BuildPurchasing(std::shared_ptr<database::Pool> pool,
                                  std::shared_ptr<const KVSeq> seq, timeutil::BusinessClock loc);

// The accounting service as purchasing's journal port: the request's user and
// store scope become accounting's context.
std::shared_ptr<purchasing::JournalPort> PurchasingJournalPort(
    std::shared_ptr<const accounting::JournalService> svc);

// Installs createGRAccrualJournal (WithAccrual) and postSupplierPaymentJournal
// (WithAccounting), which posts on the payment's own transaction.
void InstallPurchasingJournals(purchasing::Service& svc,
                               std::shared_ptr<const accounting::JournalService> accounting);

}  // namespace app
