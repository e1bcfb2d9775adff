#include "cmd/server/finance_wiring.hpp"

#include <utility>

#include "cmd/server/business_adapters.hpp"
#include "internal/finance/errors.hpp"
#include "internal/finance/invoices/store.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/storage/storage.hpp"

namespace app {

BuiltFinance BuildFinance(std::shared_ptr<database::Pool> pool, std::shared_ptr<const KVSeq> seq,
                          timeutil::BusinessClock clock, std::shared_ptr<sales::Store> sales,
                          std::shared_ptr<storage::Store> proofs) {
  auto service = std::make_shared<const finance::Service>(
      std::make_shared<finance::Repository>(std::move(pool)),
      SequencePort(std::move(seq)), std::move(clock));
  auto handler = std::make_shared<finance::Handler>(service);
  handler->WithCustomerResolver([resolve = SalesCustomerResolver(sales)](int64_t user_id) {
    const CustomerMatch match = resolve(user_id);
    return finance::CustomerMatch{match.id, match.found};
  });
  if (proofs) {
    handler->WithProofSaver([proofs = std::move(proofs)](const httpserver::Request& req) {
      return uploads::SaveProofUpload(*proofs, req);
    });
  }
  return {service, handler};
}

uploads::ProofAuthorizer FinanceProofAuthorizer(std::shared_ptr<const finance::Service> service) {
  return [service = std::move(service)](const httpserver::Request&, std::string_view key,
                                        const uploads::Caller* caller) {
    return service->ProofAccess(key, caller);
  };
}

CreateInvoicePort FinanceInvoicePort(std::shared_ptr<const finance::Service> service) {
  return [service = std::move(service)](const sales::Context&, int64_t order_id) {
    try {
      service->CreateInvoice(order_id);
    } catch (const errors::Error& e) {
      if (errors::Is(e, finance::ErrSONotInvoiceable)) return;
      throw;
    }
  };
}

}  // namespace app
