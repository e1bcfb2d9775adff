/*
 * Assembles finance's repositories, services and handlers over one pool, then adapts the invoice
 * service for two outside callers: the upload handler's proof check and the confirm cascade.
 * Invoices and cash flows draw on the same counter port, while invoices and receivables share one
 * customer resolver. The invoice service built here is returned beside the handlers, so those
 * adapters work on the very instance the routes use.
 */
#include "cmd/server/finance_wiring.hpp"

#include <stdexcept>
#include <utility>

#include "cmd/server/business_adapters.hpp"
#include "cmd/server/own_failure.hpp"
#include "internal/finance/cashflows/handler.hpp"
#include "internal/finance/errors.hpp"
#include "internal/finance/invoices/handler.hpp"
#include "internal/finance/periods/handler.hpp"
#include "internal/finance/receivables/handler.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/storage/storage.hpp"

namespace app {

BuiltFinance BuildFinance(std::shared_ptr<database::Pool> pool, std::shared_ptr<const KVSeq> seq,
                          timeutil::BusinessClock clock, std::shared_ptr<sales::Store> sales,
                          std::shared_ptr<storage::Store> proofs) {
  const finance::Seq counter = SequencePort(std::move(seq));
  // Sales and finance each have their own match type, so the result is copied field by field;
  // found has to travel with the id, as it tells a miss from a match.
  const finance::CustomerResolver customer_of = [resolve = SalesCustomerResolver(sales)](
                                                    int64_t user_id) {
    const CustomerMatch match = resolve(user_id);
    return finance::CustomerMatch{match.id, match.found};
  };

  auto invoices = std::make_shared<const finance::InvoiceService>(
      std::make_shared<finance::InvoiceRepository>(pool), counter, clock);
  // Checked before the pointer is moved into the upload closure, which dereferences it on each
  // call: a null store stops construction here instead of failing at the first proof upload.
  if (!proofs) throw std::invalid_argument("finance: the proof store is required");
  auto invoice_handler = std::make_shared<finance::InvoiceHandler>(
      invoices, [proofs = std::move(proofs)](const httpserver::Request& req) {
        return uploads::SaveProofUpload(*proofs, req);
      });
  // The resolver is set while the handler is still held as non-const; BuiltFinance exposes it only
  // as a pointer to const.
  invoice_handler->WithCustomerResolver(customer_of);

  auto receivables = std::make_shared<finance::ReceivableHandler>(
      std::make_shared<const finance::ReceivableService>(
          std::make_shared<finance::ReceivableRepository>(pool), clock));
  receivables->WithCustomerResolver(customer_of);

  auto cashflows = std::make_shared<const finance::CashflowHandler>(
      std::make_shared<const finance::CashflowService>(
          std::make_shared<finance::CashflowRepository>(pool), counter, clock));

  auto periods = std::make_shared<const finance::PeriodHandler>(
      std::make_shared<const finance::PeriodService>(
          std::make_shared<finance::PeriodRepository>(pool)));

  return {invoices, {invoice_handler, receivables, cashflows, periods}};
}

uploads::ProofAuthorizer FinanceProofAuthorizer(
    std::shared_ptr<const finance::InvoiceService> service) {
  return [service = std::move(service)](const httpserver::Request&, std::string_view key,
                                        const uploads::Caller* caller) {
    return service->ProofAccess(key, caller);
  };
}

CreateInvoicePort FinanceInvoicePort(std::shared_ptr<const finance::InvoiceService> service) {
  return [service = std::move(service)](const sales::Context&, int64_t order_id) {
    // Finance's other values answer nothing in sales.
    AsOwnFailure([&] {
      try {
        service->CreateInvoice(order_id);
      } catch (const errors::Error& e) {
        // This test sits inside AsOwnFailure so that it sees finance's original error. A
        // pending_approval order, for example, ends here as a normal return with no invoice, while
        // the rethrow below hands other errors to the wrapper.
        if (errors::Is(e, finance::ErrSONotInvoiceable)) return;
        throw;
      }
    });
  };
}

}  // namespace app
