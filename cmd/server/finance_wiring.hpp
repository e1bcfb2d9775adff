#pragma once
// Finance as the composition root builds it, once: one repository, service
// and handler per flow (invoices and payments, receivables, the cash-flow
// book, accounting periods) over the pool, the shared counters and the
// business clock, with the buyer's customer resolver. Also the confirm
// cascade's invoice step.
#include <memory>

#include "cmd/server/confirm_cascade.hpp"
#include "cmd/server/kvseq.hpp"
#include "internal/uploads/uploads.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Pool;
}
namespace finance {
class InvoiceService;
class InvoiceHandler;
class ReceivableHandler;
class CashflowHandler;
class PeriodHandler;
}  // namespace finance
namespace sales {
class Store;
}
namespace storage {
class Store;
}

namespace app {

// The finance handlers the route table mounts.
struct FinanceHandlers {
  std::shared_ptr<const finance::InvoiceHandler> invoices;  // /invoices and /payments
  std::shared_ptr<const finance::ReceivableHandler> receivables;  // /invoices/receivables
  std::shared_ptr<const finance::CashflowHandler> cashflows;      // /cashflows
  std::shared_ptr<const finance::PeriodHandler> periods;          // /accounting/periods
};

struct BuiltFinance {
  // Invoices and payments: the collection sheets, the rendering proxy and the
  // confirm cascade use it too.
  std::shared_ptr<const finance::InvoiceService> service;
  FinanceHandlers handlers;
};

// The buyer's customer is read through the sales repository, on the pool;
// payment proofs are stored in `proofs` (required).
BuiltFinance BuildFinance(std::shared_ptr<database::Pool> pool, std::shared_ptr<const KVSeq> seq,
                          timeutil::BusinessClock clock, std::shared_ptr<sales::Store> sales,
                          std::shared_ptr<storage::Store> proofs);

// The upload handler's proof authorizer: finance decides who reads a proof.
uploads::ProofAuthorizer FinanceProofAuthorizer(
    std::shared_ptr<const finance::InvoiceService> service);

// The cascade's invoice step: an order already invoiced, or not confirmed or
// delivered, is passed over quietly; every other failure is thrown for the
// cascade to log.
CreateInvoicePort FinanceInvoicePort(std::shared_ptr<const finance::InvoiceService> service);

}  // namespace app
