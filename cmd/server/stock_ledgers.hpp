#pragma once
// The stock-movement writers that sales and distribution call inside their own
// transactions. The caller has already locked and changed every stock row of
// the document and passes the quantities before and after; a ledger numbers
// all the document's movements from one draw of the daily "sm" counter on the
// caller's handle (after those locks: numbers are drawn last) and hands them
// to the inventory writer on that same handle, so a rollback undoes both and
// returns the counter values.
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/server/kvseq.hpp"
#include "cmd/server/ports.hpp"
#include "pkg/database/database.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/seq/seq.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
}

namespace app {

// A movement as the inventory writer stores it (it adds the id and the time).
struct StockMovement {
  std::string movement_number;
  int64_t product_id = 0;
  int64_t warehouse_id = 0;
  std::string movement_type;  // "stock_in" or "stock_out"
  decimal::Decimal quantity;
  decimal::Decimal quantity_before;
  decimal::Decimal quantity_after;
  std::string reference_type;
  int64_t reference_id = 0;
  std::string notes;
  std::optional<int64_t> created_by;
};

// The inventory service's writer on the caller's handle.
using MovementWriter = std::function<void(database::DBTX& db, const StockMovement& m)>;

// One line of a document's movements: the product, on hand before and after
// (the caller has locked and changed the row), and the quantity moved.
struct LedgerLine {
  int64_t product_id = 0;
  decimal::Decimal quantity_before;
  decimal::Decimal quantity_after;
  decimal::Decimal quantity;
};

// The ledger port of sales (returns, cancellations, voids, storefront orders)
// and distribution (shipments): every line of one document in one warehouse,
// numbered in the lines' order from one block of the counter. No lines, no
// draw. Throws what the counter or the writer throws.
using StockLedger =
    std::function<void(const CallContext& ctx, database::DBTX& db, int64_t warehouse_id,
                       int64_t reference_id, const std::vector<LedgerLine>& lines)>;

// Every line of one document in one warehouse at once, as one statement for
// the caller to send with its other writes: the caller draws the block
// `numbers` names, in one draw with its own counters, and `movements`
// numbers the lines from its first value, in the lines' order.
struct LedgerBatch {
  std::function<seq::Draw(size_t lines)> numbers;
  std::function<database::Statement(const CallContext& ctx, int64_t warehouse_id,
                                    int64_t reference_id, const std::vector<LedgerLine>& lines,
                                    const seq::Draw& drawn, int64_t first)>
      movements;
};

// The insert of several movements, for a batch.
using MovementsStatement =
    std::function<database::Statement(const std::vector<StockMovement>& ms)>;

struct LedgerDeps {
  std::shared_ptr<const KVSeq> seq;
  std::string timezone;  // the TIMEZONE name, looked up on each call (UTC when unknown)
  MovementWriter write;
  MovementsStatement statement_all;  // for a batch
  std::function<timeutil::TimePoint()> now;  // the system clock when empty
};

// "stock_out" of a point-of-sale order.
StockLedger POSStockLedger(LedgerDeps deps);
LedgerBatch POSStockLedgerBatch(LedgerDeps deps);
// "stock_in" of a sales return.
StockLedger ReturnStockLedger(LedgerDeps deps);
// "stock_in" of a cancelled order, by the signed-in user when there is one.
StockLedger CancelStockLedger(LedgerDeps deps);
// "stock_out" of a shipment.
StockLedger ShipmentStockLedger(LedgerDeps deps);

// "SM-" + YYYYMMDD + "-" + the counter padded to at least four digits.
std::string MovementNumber(date::year_month_day day, int64_t counter);

}  // namespace app
