#pragma once
// Finance as the composition root builds it, once: the repository over the
// pool, the service over the shared counters and the business clock, and the
// handler with the buyer's customer resolver. Also the confirm cascade's
// invoice step.
#include <memory>

#include "cmd/server/confirm_cascade.hpp"
#include "cmd/server/kvseq.hpp"
#include "internal/finance/invoices/handler.hpp"
#include "internal/finance/invoices/service.hpp"
#include "internal/uploads/uploads.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Pool;
}
namespace sales {
class Store;
}
namespace storage {
class Store;
}

namespace app {

struct BuiltFinance {
  std::shared_ptr<const finance::Service> service;
  std::shared_ptr<const finance::Handler> handler;
};

// The buyer's customer is read through the sales repository, on the pool;
// payment proofs are stored in `proofs` (none: the proof route answers 500).
BuiltFinance BuildFinance(std::shared_ptr<database::Pool> pool, std::shared_ptr<const KVSeq> seq,
                          timeutil::BusinessClock clock, std::shared_ptr<sales::Store> sales,
                          std::shared_ptr<storage::Store> proofs = nullptr);

// The upload handler's proof authorizer: finance decides who reads a proof.
uploads::ProofAuthorizer FinanceProofAuthorizer(std::shared_ptr<const finance::Service> service);

// The cascade's invoice step: an order already invoiced, or not confirmed or
// delivered, is passed over quietly; every other failure is thrown for the
// cascade to log.
CreateInvoicePort FinanceInvoicePort(std::shared_ptr<const finance::Service> service);

}  // namespace app
