/*
 * Connects the sales services to the server's number sequences, voucher service and inventory
 * ledger by wrapping each side's callbacks in the types the other expects. When a cancellation or
 * void runs its ledger, the sales context and stock lines are converted to the app's own types and
 * passed to the stock ledger, whose writer turns every movement into an inventory row. The
 * caller's database handle travels through the whole chain. The closures share ownership of what
 * they capture, so they stay valid after the wiring functions return.
 */
#include "cmd/server/sales_wiring.hpp"

#include <utility>

#include "internal/auth/model.hpp"
#include "internal/inventory/ledger/repository.hpp"
#include "internal/inventory/ledger/service.hpp"
#include "pkg/database/database.hpp"

namespace app {

// The closure keeps the KVSeq alive for as long as the service holding it. The db pointer is
// forwarded as it came, null included.
sales::Seq SalesSeq(std::shared_ptr<const KVSeq> seq) {
  return [seq = std::move(seq)](std::string_view key, date::year_month_day bucket,
                                database::DBTX* db) { return seq->Sequence(key, bucket, db); };
}

std::shared_ptr<sales::vouchers::Service> BuildSalesVouchers(std::shared_ptr<sales::Store> store,
                                                             std::shared_ptr<const KVSeq> seq,
                                                             timeutil::BusinessClock clock) {
  return std::make_shared<sales::vouchers::Service>(std::move(store), SalesSeq(std::move(seq)),
                                                    std::move(clock));
}

std::shared_ptr<sales::Core> BuildSalesCore(
    std::shared_ptr<sales::Store> store, std::shared_ptr<const KVSeq> seq,
    timeutil::BusinessClock clock, bool allow_negative_stock, sales::PriceResolver prices,
    std::shared_ptr<const sales::VoucherRedemption> vouchers) {
  // This must come before the moves below: store, seq and clock are copied here, whereas
  // afterwards the two pointers would be null. A voucher service supplied by the caller is used as
  // is.
  if (!vouchers) vouchers = BuildSalesVouchers(store, seq, clock);
  auto core =
      std::make_shared<sales::Core>(std::move(store), SalesSeq(std::move(seq)), std::move(clock));
  core->WithAllowNegativeStock(allow_negative_stock)
      .WithPricing(std::move(prices))
      .WithVouchers(std::move(vouchers));
  return core;
}

// ---- the cancellation ledger ----

namespace {

// Shared by the single-row writer and the batch statement, so a movement maps to the same columns
// on either path. A field added to StockMovement has to be copied here to reach inventory.
inventory::Movement InventoryRow(const StockMovement& m) {
  inventory::Movement row;
  row.movement_number = m.movement_number;
  row.product_id = m.product_id;
  row.warehouse_id = m.warehouse_id;
  row.movement_type = m.movement_type;
  row.quantity = m.quantity;
  row.quantity_before = m.quantity_before;
  row.quantity_after = m.quantity_after;
  row.reference_type = m.reference_type;
  row.reference_id = m.reference_id;
  // Empty notes are not assigned, so the row keeps its default for that field.
  if (!m.notes.empty()) row.notes = m.notes;
  row.created_by = m.created_by;
  return row;
}

}  // namespace

// The movement is written on the db handle given with each call, which ties it to the caller's
// transaction.
MovementWriter InventoryMovementWriter(std::shared_ptr<const inventory::Service> inventory) {
  return [inventory = std::move(inventory)](database::DBTX& db, const StockMovement& m) {
    inventory::Movement row = InventoryRow(m);
    inventory->MovementInTx(db, row);
  };
}

namespace {

// A context without a user is accepted and leaves user_id at its default. Nothing else from the
// sales context is carried over.
CallContext CallOf(const sales::Context& ctx) {
  CallContext call;
  if (ctx.user) call.user_id = ctx.user->id;
  return call;
}

std::vector<LedgerLine> LedgerLines(const std::vector<sales::StockLedgerLine>& lines) {
  std::vector<LedgerLine> out;
  out.reserve(lines.size());
  for (const sales::StockLedgerLine& l : lines) {
    // Filled by position, so the order must follow LedgerLine's declaration: before 10, after 12
    // and quantity 2 go in as {product, 10, 12, 2}.
    out.push_back({l.product_id, l.before, l.after, l.quantity});
  }
  return out;
}

}  // namespace

// The converted context and lines are temporaries that end with the call, so the wrapped ledger
// must not keep references to them.
sales::StockLedger SalesStockLedger(StockLedger ledger) {
  return [ledger = std::move(ledger)](const sales::Context& ctx, database::DBTX& db,
                                      int64_t warehouse_id, int64_t order_id,
                                      const std::vector<sales::StockLedgerLine>& lines) {
    ledger(CallOf(ctx), db, warehouse_id, order_id, LedgerLines(lines));
  };
}

// Batch counterpart of SalesStockLedger. It takes no database handle and returns what movements
// produces, while drawn and first pass through untouched.
sales::StockLedgerBatch SalesStockLedgerBatch(LedgerBatch ledger) {
  sales::StockLedgerBatch out;
  out.numbers = ledger.numbers;
  out.movements = [movements = std::move(ledger.movements)](
                      const sales::Context& ctx, int64_t warehouse_id, int64_t order_id,
                      const std::vector<sales::StockLedgerLine>& lines, const seq::Draw& drawn,
                      int64_t first) {
    return movements(CallOf(ctx), warehouse_id, order_id, LedgerLines(lines), drawn, first);
  };
  return out;
}

// Rows keep the order of the input, one per movement. An empty list is not filtered out and
// reaches CreateMovementsStatement as an empty vector.
MovementsStatement InventoryMovementsStatement() {
  return [](const std::vector<StockMovement>& ms) {
    std::vector<inventory::Movement> rows;
    rows.reserve(ms.size());
    for (const StockMovement& m : ms) rows.push_back(InventoryRow(m));
    return inventory::CreateMovementsStatement(rows);
  };
}

// The chain is built from the inside out: the inventory writer goes into deps, CancelStockLedger
// makes a ledger from that, and SalesStockLedger adapts it to the signature the order service
// calls.
void InstallCancelLedger(sales::orders::Service& sales, std::shared_ptr<const KVSeq> seq,
                         std::string timezone,
                         std::shared_ptr<const inventory::Service> inventory) {
  LedgerDeps deps;
  deps.seq = std::move(seq);
  deps.timezone = std::move(timezone);
  deps.write = InventoryMovementWriter(std::move(inventory));
  sales.WithCancelLedger(SalesStockLedger(CancelStockLedger(std::move(deps))));
}

// Point-of-sale voids get the same ledger as order cancellations, so a change to the dependencies
// belongs in both overloads.
void InstallCancelLedger(sales::pos::Service& pos, std::shared_ptr<const KVSeq> seq,
                         std::string timezone,
                         std::shared_ptr<const inventory::Service> inventory) {
  LedgerDeps deps;
  deps.seq = std::move(seq);
  deps.timezone = std::move(timezone);
  deps.write = InventoryMovementWriter(std::move(inventory));
  pos.WithVoidLedger(SalesStockLedger(CancelStockLedger(std::move(deps))));
}

}  // namespace app
