#pragma once
// The shared sales rules as the composition root builds them: the shared
// document counters (on the caller's transaction), the business clock, the
// one negative-stock switch that inventory and distribution also receive,
// and server-side line pricing.
#include <memory>

#include "cmd/server/kvseq.hpp"
#include "cmd/server/stock_ledgers.hpp"
#include "internal/sales/pos/service.hpp"
#include "internal/sales/core.hpp"
#include "internal/sales/orders/service.hpp"
#include "internal/sales/vouchers/service.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class Pool;
}
namespace inventory {
class Service;
}

namespace app {

// The sales Seq port over the shared sequence adapter.
sales::Seq SalesSeq(std::shared_ptr<const KVSeq> seq);

// The voucher flow over the same store, counters and clock.
std::shared_ptr<sales::vouchers::Service> BuildSalesVouchers(std::shared_ptr<sales::Store> store,
                                                             std::shared_ptr<const KVSeq> seq,
                                                             timeutil::BusinessClock clock);

// The one Core every sales flow holds. The till and the storefront checkout
// redeem through `vouchers`; without one a voucher flow over the same store,
// counters and clock is built for them.
std::shared_ptr<sales::Core> BuildSalesCore(
    std::shared_ptr<sales::Store> store, std::shared_ptr<const KVSeq> seq,
    timeutil::BusinessClock clock, bool allow_negative_stock, sales::PriceResolver prices,
    std::shared_ptr<const sales::VoucherRedemption> vouchers = nullptr);

// ---- the cancellation ledger ----
// The inventory service's movement writer, on the caller's handle, as the
// ledgers' writer; an empty notes text is stored as none.
MovementWriter InventoryMovementWriter(std::shared_ptr<const inventory::Service> inventory);
// A ledger as the sales service's port, acting for the signed-in user.
sales::StockLedger SalesStockLedger(StockLedger ledger);
sales::StockLedgerBatch SalesStockLedgerBatch(LedgerBatch ledger);
// The inventory store's insert of several movements, as one statement.
MovementsStatement InventoryMovementsStatement();
// Installs the cancellation ledger over the inventory writer: a cancelled
// pos or storefront order's stock-in movements, by the cancelling user.
void InstallCancelLedger(sales::orders::Service& sales, std::shared_ptr<const KVSeq> seq,
                         std::string timezone, std::shared_ptr<const inventory::Service> inventory);
// The same ledger for the void of a till sale.
void InstallCancelLedger(sales::pos::Service& pos, std::shared_ptr<const KVSeq> seq,
                         std::string timezone, std::shared_ptr<const inventory::Service> inventory);

}  // namespace app
