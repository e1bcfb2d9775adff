#pragma once
// Distribution as the composition root builds it: the repository over the
// pool, the service over the shared counters and the business clock, the
// handler with the buyer's customer resolver; and the confirm cascade's
// delivery-order step over the service.
#include <memory>

#include "cmd/server/confirm_cascade.hpp"
#include "cmd/server/kvseq.hpp"
#include "cmd/server/stock_ledgers.hpp"
#include "internal/distribution/handler.hpp"
#include "internal/distribution/service.hpp"
#include "internal/lhpp/handler.hpp"
#include "internal/lhpp/service.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Pool;
}
namespace sales {
class Store;
}
namespace inventory {
class Service;
}
namespace storage {
class Store;
}
namespace finance {
class InvoiceService;
}
namespace deposits {
class Service;
}

namespace app {

struct BuiltDistribution {
  std::shared_ptr<const distribution::Service> service;
  std::shared_ptr<const distribution::Handler> handler;
  // The collection sheets whose grouper files each dispatch.
  std::shared_ptr<const lhpp::Service> lhpp;
};

// What shipments and delivery are given at start.
struct ShipmentPorts {
  bool allow_negative_stock = true;
  StockLedger ledger;                      // none: shipments write no movement
  std::shared_ptr<storage::Store> proofs;  // none: a proof file is refused
};

// The buyer's customer is read through the sales repository, on the pool;
// the collection sheets (required) file each dispatch.
BuiltDistribution BuildDistribution(std::shared_ptr<database::Pool> pool,
                                    std::shared_ptr<const KVSeq> seq,
                                    timeutil::BusinessClock clock,
                                    std::shared_ptr<sales::Store> sales,
                                    ShipmentPorts shipments,
                                    std::shared_ptr<const lhpp::Service> sheets);

// The shipment ledger over the inventory writer, numbered from the daily
// counter in the named zone.
StockLedger ShipmentLedgerOverInventory(std::shared_ptr<const KVSeq> seq, std::string timezone,
                                        std::shared_ptr<const inventory::Service> inventory);
// Proof-of-delivery files in the local upload store under "proof-" keys.
distribution::PODSaver DeliveryProofSaver(std::shared_ptr<storage::Store> store);

// The collection sheets over the pool and the shared counters, with their
// views' ports: finance's invoice payment (required), the reading employee
// lookup for the billing-visit sheets of the signed-in user, and the
// warehouse deposits as the deposit lookup (none: no deposit state shown).
struct BuiltLHPP {
  std::shared_ptr<const lhpp::Service> service;
  std::shared_ptr<const lhpp::Handler> handler;
};
BuiltLHPP BuildLHPPViews(std::shared_ptr<database::Pool> pool, std::shared_ptr<const KVSeq> seq,
                         std::shared_ptr<const finance::InvoiceService> finance,
                         std::shared_ptr<const deposits::Service> deposits);

// The sheets' Grouper as distribution's port; a refusal of a shared sheet is
// handed over as distribution's own error value, so its routes answer 422.
distribution::LHPPGrouper LHPPGrouperPort(std::shared_ptr<const lhpp::Service> sheets);

// The cascade's delivery-order step: the request as the cascade built it,
// created_by 0 stored as null. Every refusal is thrown with distribution's
// own text, which the cascade reads to stay silent on the expected two.
CreateDeliveryOrderPort DistributionDeliveryOrderPort(
    std::shared_ptr<const distribution::Service> service);

// The till's delivery order, written in the sale's own commit: the one the
// cascade's step above would ask for after it.
sales::SaleDeliveryDraft SaleDeliveryOverDistribution(
    std::shared_ptr<const distribution::Service> service);

}  // namespace app
