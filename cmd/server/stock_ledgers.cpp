#include "cmd/server/stock_ledgers.hpp"

#include <cstdio>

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

StockLedger Ledger(LedgerDeps deps, LedgerKind kind) {
  return [deps = std::move(deps), kind](
             const CallContext& ctx, database::DBTX& db, int64_t product_id, int64_t warehouse_id,
             int64_t reference_id, const decimal::Decimal& before, const decimal::Decimal& after,
             const decimal::Decimal& quantity) {
    // The zone is looked up on each call, like every other reading of "today".
    const timeutil::BusinessClock clock(timeutil::LocateOrUTC(deps.timezone));
    const auto day = clock.LocalDate(deps.now ? deps.now() : std::chrono::system_clock::now());
    const int64_t counter = deps.seq->Sequence(kMovementCounter, day, &db);

    StockMovement m;
    m.movement_number = MovementNumber(day, counter);
    m.product_id = product_id;
    m.warehouse_id = warehouse_id;
    m.movement_type = kind.movement_type;
    m.quantity = quantity.Round(kQuantityPlaces);
    m.quantity_before = before.Round(kQuantityPlaces);
    m.quantity_after = after.Round(kQuantityPlaces);
    m.reference_type = kind.reference_type;
    m.reference_id = reference_id;
    if (kind.by_signed_in_user && ctx.user_id != 0) m.created_by = ctx.user_id;
    deps.write(db, m);
  };
}

}  // namespace

std::string MovementNumber(date::year_month_day day, int64_t counter) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "SM-%04d%02u%02u-%04lld", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                static_cast<long long>(counter));
  return buf;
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
