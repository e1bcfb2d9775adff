#pragma once
// Purchasing as the composition root builds it: one repository, service and
// handler per flow (purchase orders, payables) over the pool, the shared
// document counters and the business clock, the payables reading an order's
// answer through the orders service; their route groups; and the two
// journals over the accounting service.
#include <memory>

#include "cmd/server/kvseq.hpp"
#include "internal/purchasing/journal.hpp"
#include "internal/purchasing/rules.hpp"
#include "pkg/httpserver/http.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Pool;
}
namespace accounting {
class JournalService;
}
namespace httpserver {
class Group;
}
namespace purchasing {
class OrderService;
class OrderHandler;
class PayableService;
class PayableHandler;
}  // namespace purchasing

namespace app {

// The purchasing handlers the route table mounts.
struct PurchasingHandlers {
  std::shared_ptr<const purchasing::OrderHandler> orders;  // /purchase-orders
  // /purchase-orders/debts and /{id}/pay, /goods-receipts and /vouchers
  std::shared_ptr<const purchasing::PayableHandler> payables;
};

struct BuiltPurchasing {
  // The rendering proxy reads and stamps orders through it.
  std::shared_ptr<purchasing::OrderService> orders;
  // The journals are installed on it once accounting is built; the rendering
  // proxy reads receipts through it.
  std::shared_ptr<purchasing::PayableService> payables;
  PurchasingHandlers handlers;
};

// The purchasing Seq port over the shared sequence adapter.
purchasing::Seq PurchasingSeq(std::shared_ptr<const KVSeq> seq);

BuiltPurchasing BuildPurchasing(std::shared_ptr<database::Pool> pool,
                                std::shared_ptr<const KVSeq> seq, timeutil::BusinessClock loc);

// The payables' groups first, so that /purchase-orders/debts wins over
// /purchase-orders/{id}; then the orders' group with the debt payment in it.
void MountPurchasing(httpserver::Group& api, const PurchasingHandlers& handlers,
                     httpserver::Middleware auth, httpserver::Middleware activity_log,
                     httpserver::Middleware idempotency);

// The accounting service as purchasing's journal port: the request's user and
// store scope become accounting's context.
std::shared_ptr<purchasing::JournalPort> PurchasingJournalPort(
    std::shared_ptr<const accounting::JournalService> svc);

// Installs createGRAccrualJournal (WithAccrual) and postSupplierPaymentJournal
// (WithAccounting), which posts on the payment's own transaction.
void InstallPurchasingJournals(purchasing::PayableService& svc,
                               std::shared_ptr<const accounting::JournalService> accounting);

}  // namespace app
