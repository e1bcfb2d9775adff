/*
 * Assembles the delivery side of the server and turns the services around it into the
 * function-shaped ports it calls. BuildLHPPViews comes first in a start-up, because
 * BuildDistribution refuses to run without the collection sheets it returns. The distribution
 * service built there is then passed to the two delivery-order adapters, one for the confirm
 * cascade and one for a sale written at the till. The adapters capture shared pointers, so a
 * service lives as long as a port that calls it. Errors are translated at these borders, which
 * lets each package test for its own error values.
 */
#include "cmd/server/distribution_wiring.hpp"

#include <stdexcept>
#include <utility>

#include "cmd/server/business_adapters.hpp"
#include "cmd/server/employee_lookup.hpp"
#include "cmd/server/own_failure.hpp"
#include "cmd/server/sales_wiring.hpp"
#include "internal/deposits/service.hpp"
#include "internal/distribution/errors.hpp"
#include "internal/finance/invoices/service.hpp"
#include "internal/finance/model.hpp"
#include "internal/uploads/uploads.hpp"
#include "internal/auth/hashpool.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"

namespace app {

// The service is configured through a non-const pointer and leaves as a pointer to const, so its
// With options have to be set in here, before the handler receives it.
BuiltDistribution BuildDistribution(std::shared_ptr<database::Pool> pool,
                                    std::shared_ptr<const KVSeq> seq,
                                    timeutil::BusinessClock clock,
                                    std::shared_ptr<sales::Store> sales,
                                    ShipmentPorts shipments,
                                    std::shared_ptr<const lhpp::Service> sheets) {
  if (!sheets) throw std::invalid_argument("distribution: the collection sheets are required");
  auto service = std::make_shared<distribution::Service>(
      std::make_shared<distribution::Repository>(pool), SequencePort(seq), std::move(clock));
  service->WithAllowNegativeStock(shipments.allow_negative_stock);
  if (shipments.ledger) {
    service->WithShipmentLedger([ledger = std::move(shipments.ledger)](
                                    database::DBTX& db, int64_t warehouse_id, int64_t shipment_id,
                                    const std::vector<distribution::ShipmentLedgerLine>& lines) {
      std::vector<LedgerLine> out;
      out.reserve(lines.size());
      for (const auto& l : lines) {
        // The braces fill LedgerLine by position: before, after, then quantity. Reordering that
        // struct's fields would compile and swap the numbers.
        out.push_back({l.product_id, l.quantity_before, l.quantity_after, l.quantity});
      }
      // The ledger gets the same db handle the shipment is working on, so its rows belong to the
      // shipment's transaction.
      ledger(CallContext{}, db, warehouse_id, shipment_id, out);
    });
  }
  if (shipments.proofs) service->WithPODSaver(DeliveryProofSaver(std::move(shipments.proofs)));
  // Driver accounts are hashed off the request threads.
  service->WithLHPPGrouper(LHPPGrouperPort(sheets))
      .WithPasswordHasher(std::make_shared<auth::BcryptPool>(1));
  auto handler = std::make_shared<distribution::Handler>(service);
  handler->WithCustomerResolver(
      [resolve = SalesCustomerResolver(std::move(sales))](int64_t user_id) {
        // The sales side and distribution each have their own CustomerMatch, so the answer is
        // repacked field by field.
        const CustomerMatch match = resolve(user_id);
        return distribution::CustomerMatch{match.id, match.found};
      });
  return {service, handler, sheets};
}

BuiltLHPP BuildLHPPViews(std::shared_ptr<database::Pool> pool, std::shared_ptr<const KVSeq> seq,
                         std::shared_ptr<const finance::InvoiceService> finance,
                         std::shared_ptr<const deposits::Service> deposits) {
  if (!finance) throw std::invalid_argument("collection sheets: the finance service is required");
  lhpp::Ports ports;
  // The capture moves the finance pointer out of the parameter, so the null check has to stand
  // before it.
  ports.pay = [finance = std::move(finance)](int64_t invoice_id,
                                              const finance::PaymentInput& pay) {
    finance->PayInvoice(invoice_id, pay);
  };
  ports.employees = EmployeeLookup(std::make_shared<hr::Repository>(pool), pool);
  if (deposits) {
    ports.deposits = [deposits](const std::vector<int64_t>& deposit_ids) {
      return deposits->DepositStates(deposit_ids);
    };
  }
  auto service = std::make_shared<const lhpp::Service>(
      std::make_shared<lhpp::Repository>(pool), SequencePort(std::move(seq)), std::move(ports));
  return {service, std::make_shared<const lhpp::Handler>(service)};
}

distribution::LHPPGrouper LHPPGrouperPort(std::shared_ptr<const lhpp::Service> sheets) {
  distribution::LHPPGrouper out;
  // Both closures hold their own copy of the pointer, and the lock runs on the caller's db handle,
  // as the filing does.
  out.lock = [sheets](database::DBTX& db, int64_t delivery_order_id) {
    sheets->LockSheetOf(db, delivery_order_id);
  };
  out.file = [sheets](database::DBTX& db, int64_t driver_id, int64_t delivery_order_id,
                      std::string_view do_date) {
    try {
      // The sheets' other values answer nothing in distribution.
      AsOwnFailure([&] { sheets->Grouper(db, driver_id, delivery_order_id, do_date); });
    } catch (const errors::Error& e) {
      // Only the shared-group refusal changes its identity. The bare rethrow below passes other
      // errors on with their type and text intact.
      if (errors::Is(e, lhpp::ErrSharedGroup)) throw errors::Error(distribution::ErrSheetShared);
      throw;
    }
  };
  return out;
}

StockLedger ShipmentLedgerOverInventory(std::shared_ptr<const KVSeq> seq, std::string timezone,
                                        std::shared_ptr<const inventory::Service> inventory) {
  LedgerDeps deps;
  deps.seq = std::move(seq);
  deps.timezone = std::move(timezone);
  deps.write = InventoryMovementWriter(std::move(inventory));
  return ShipmentStockLedger(std::move(deps));
}

// The closure dereferences the store without a check, so a null store must be stopped by the
// caller, as BuildDistribution does.
distribution::PODSaver DeliveryProofSaver(std::shared_ptr<storage::Store> store) {
  return [store = std::move(store)](const multipart::File& file) {
    return uploads::SaveFile(*store, file, uploads::kProofPrefix);
  };
}

CreateDeliveryOrderPort DistributionDeliveryOrderPort(
    std::shared_ptr<const distribution::Service> service) {
  return [service = std::move(service)](const sales::Context&,
                                        const DeliveryOrderRequest& request) {
    distribution::DOInput in;
    in.sales_order_id = request.sales_order_id;
    in.warehouse_id = request.warehouse_id;
    in.priority = request.priority;
    in.notes = request.notes;
    in.items.reserve(request.items.size());
    for (const DeliveryLine& line : request.items) {
      in.items.push_back({line.product_id, line.requested_quantity});
    }
    // The cascade keeps nothing of the new delivery order: it is not read back.
    try {
      service->CreateDeliveryOrderID(request.created_by, in);
    } catch (const errors::Error& e) {
      // An order that cannot be fulfilled, or has its delivery order already.
      if (errors::Is(e, distribution::ErrSONotFulfillable) ||
          errors::Is(e, distribution::ErrOpenDeliveryOrder)) {
        // These two refusals are marked as ErrConfirmStepRefused so that sales code can recognise
        // them without knowing distribution's errors. Anything else leaves unchanged.
        throw errors::Wrap("delivery order", e, &sales::ErrConfirmStepRefused);
      }
      throw;
    }
  };
}

sales::SaleDeliveryDraft SaleDeliveryOverDistribution(
    std::shared_ptr<const distribution::Service> service) {
  return [service = std::move(service)](const sales::SaleDeliveryFacts& facts) {
    // As the confirm hook asks for it (DistributionDeliveryOrderPort).
    distribution::DOInput in;
    in.sales_order_id = facts.order_id;
    in.warehouse_id = facts.warehouse_id;
    // The facts of a sale bring no priority or notes here, so the priority is fixed and the notes
    // keep their default.
    in.priority = "normal";
    in.items.reserve(facts.lines.size());
    for (const auto& [product_id, quantity] : facts.lines) in.items.push_back({product_id, quantity});
    // Unlike the cascade's port, this one returns the service's result and lets refusals through
    // untranslated.
    return service->DeliveryOrderForNewSale(facts.created_by, in, facts.customer_id);
  };
}

}  // namespace app
