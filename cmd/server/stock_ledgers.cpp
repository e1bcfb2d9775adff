/*
 * Builds stock movements from a document's lines and numbers them from one block of the daily
 * counter. Two routes share the same builder. A ledger draws the block on the caller's handle and
 * passes the movements to the writer one by one; a batch only names the draw it needs, and later
 * turns the first drawn value into a single statement. Either way the day is read once per
 * document, so the counter's bucket and the date inside the numbers agree.
 */
#include "cmd/server/stock_ledgers.hpp"

#include <cstdio>
#include <memory>

#include "pkg/database/database.hpp"

namespace app {
namespace {

constexpr std::string_view kMovementCounter = "sm";
constexpr int32_t kQuantityPlaces = 4;

struct LedgerKind {
  const char* movement_type;
  const char* reference_type;
  bool by_signed_in_user;
};

// The zone is looked up on each call, like every other reading of "today".
date::year_month_day Today(const LedgerDeps& deps) {
  const timeutil::BusinessClock clock(timeutil::LocateOrUTC(deps.timezone));
  return clock.LocalDate(deps.now ? deps.now() : std::chrono::system_clock::now());
}

std::vector<StockMovement> Movements(const CallContext& ctx, LedgerKind kind,
                                     date::year_month_day day, int64_t first,
                                     int64_t warehouse_id, int64_t reference_id,
                                     const std::vector<LedgerLine>& lines) {
  std::vector<StockMovement> ms;
  ms.reserve(lines.size());
  for (const LedgerLine& line : lines) {
    StockMovement& m = ms.emplace_back();
    // The new element is already in the vector, so size() - 1 is the line's index: with first = 5,
    // three lines get 5, 6 and 7.
    m.movement_number = MovementNumber(day, first + static_cast<int64_t>(ms.size()) - 1);
    m.product_id = line.product_id;
    m.warehouse_id = warehouse_id;
    m.movement_type = kind.movement_type;
    // Rounding here gives both routes the same four places: 1.23456 becomes 1.2346.
    m.quantity = line.quantity.Round(kQuantityPlaces);
    m.quantity_before = line.quantity_before.Round(kQuantityPlaces);
    m.quantity_after = line.quantity_after.Round(kQuantityPlaces);
    m.reference_type = kind.reference_type;
    m.reference_id = reference_id;
    // A user_id of 0 means nobody is signed in; created_by then stays empty instead of naming user
    // 0.
    if (kind.by_signed_in_user && ctx.user_id != 0) m.created_by = ctx.user_id;
  }
  return ms;
}

StockLedger Ledger(LedgerDeps deps, LedgerKind kind) {
  return [deps = std::move(deps), kind](const CallContext& ctx, database::DBTX& db,
                                        int64_t warehouse_id, int64_t reference_id,
                                        const std::vector<LedgerLine>& lines) {
    if (lines.empty()) return;
    const auto day = Today(deps);
    const int64_t first =
        deps.seq->Block(kMovementCounter, day, static_cast<int64_t>(lines.size()), &db);
    for (const StockMovement& m :
         Movements(ctx, kind, day, first, warehouse_id, reference_id, lines)) {
      deps.write(db, m);
    }
  };
}

}  // namespace

std::string MovementNumber(date::year_month_day day, int64_t counter) {
  char buf[64];
  // The counter's width is a minimum, so 12345 is printed whole.
  std::snprintf(buf, sizeof buf, "SM-%04d%02u%02u-%04lld", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                static_cast<long long>(counter));
  return buf;
}

LedgerBatch POSStockLedgerBatch(LedgerDeps deps) {
  constexpr LedgerKind kind{"stock_out", "sales_order", false};
  // Both closures hold the same read-only deps, so the batch stays usable after this function
  // returns.
  auto shared = std::make_shared<const LedgerDeps>(std::move(deps));
  LedgerBatch batch;
  batch.numbers = [shared](size_t lines) {
    return seq::Draw{kMovementCounter, Today(*shared), static_cast<int64_t>(lines)};
  };
  batch.movements = [shared, kind](const CallContext& ctx, int64_t warehouse_id,
                                   int64_t reference_id, const std::vector<LedgerLine>& lines,
                                   const seq::Draw& drawn, int64_t first) {
    // The day comes from the draw, not from a second look at the clock: a sale drawn at 23:59 and
    // built at 00:01 keeps the date of the bucket it was counted in.
    return shared->statement_all(
        Movements(ctx, kind, drawn.bucket, first, warehouse_id, reference_id, lines));
  };
  return batch;
}

StockLedger POSStockLedger(LedgerDeps deps) {
  return Ledger(std::move(deps), {"stock_out", "sales_order", false});
}

StockLedger ReturnStockLedger(LedgerDeps deps) {
  return Ledger(std::move(deps), {"stock_in", "sales_return", false});
}

StockLedger CancelStockLedger(LedgerDeps deps) {
  return Ledger(std::move(deps), {"stock_in", "sales_order_cancellation", true});
}

StockLedger ShipmentStockLedger(LedgerDeps deps) {
  return Ledger(std::move(deps), {"stock_out", "shipment", false});
}

}  // namespace app
