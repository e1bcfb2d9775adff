#pragma once
// The stock ledger: the stock writer (lock order in stock_writer.hpp), stock
// in and out, the stock and movement lists, and the store-scope guards that
// limit every operation to the warehouses of the caller's stores. Built once
// at start and shared by all requests; it holds no mutable state. Failures are
// thrown as errors::Error (the kinds of errors.hpp or a plain text), never as
// statuses.
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <map>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/inventory/context.hpp"
#include "internal/inventory/errors.hpp"
#include "internal/inventory/model.hpp"
#include "internal/inventory/stock_writer.hpp"
#include "internal/inventory/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
}

namespace inventory {

// The stock list's sort after normalisation: a key of the sort table and
// "asc" or "desc".
struct StockSort {
  std::string key;
  std::string dir;
};
StockSort NormalizeStockSort(std::string_view sort_by, std::string_view sort_dir,
                             bool can_see_cost);

class Service final : public StockWriter {
 public:
  Service(std::shared_ptr<Store> store, SeqBlock seq, timeutil::BusinessClock clock);

  // ALLOW_NEGATIVE_STOCK (allowed unless set otherwise).
  Service& WithAllowNegativeStock(bool allow);
  bool AllowNegativeStock() const { return allow_negative_; }

  // Manual stock-in and stock-out: one movement each, replay-safe through the
  // request registered on the context. Stock-out always requires the
  // available quantity (quantity minus reserved), whatever the switch says,
  // and never creates a missing row.
  Movement StockIn(const Context& ctx, int64_t product_id, int64_t warehouse_id,
                   const Decimal& quantity, const std::optional<std::string>& notes) const;
  Movement StockOut(const Context& ctx, int64_t product_id, int64_t warehouse_id,
                    const Decimal& quantity, const std::optional<std::string>& notes) const;

  // The stock writer on the caller's transaction: holds the warehouse's
  // stock gate, refuses a frozen warehouse (except for "opname" changes),
  // locks or creates the row, applies the negative-stock rule, writes the
  // movement and the new quantity.
  Movement AdjustStockOn(const Context& ctx, database::DBTX& tx, const StockChange& c) const;
  // Several changes on the caller's transaction, in phases whatever the order
  // given: lock (the gates in ascending warehouse id, then the rows in
  // ascending product, then warehouse id), check (every change against its
  // row), draw (one block of the day's movement numbers, in that row order),
  // write. The movements come back in the order given.
  std::vector<Movement> AdjustStockLinesOn(
      const Context& ctx, database::DBTX& tx,
      const std::vector<StockChange>& changes) const override;
  // The writer in a replay-safe transaction of its own.
  Movement AdjustStock(const Context& ctx, const StockChange& c) const;

  // Numbers (one value of the day's "sm" counter on the handle), rounds to
  // four places, stamps the acting user and inserts a movement.
  Movement CreateMovementWith(const Context& ctx, database::DBTX& tx, int64_t product_id,
                              int64_t warehouse_id, const Decimal& before, const Decimal& after,
                              const Decimal& quantity, const std::string& movement_type,
                              const std::optional<std::string>& reference_type,
                              const std::optional<int64_t>& reference_id,
                              const std::optional<std::string>& notes) const;
  // The movement writer of other subsystems: inserts the movement as given on
  // the caller's handle (so it commits or rolls back with the caller) and
  // sets its id and creation time. It draws no number, rounds nothing, and
  // neither tests nor touches the stock row.
  void MovementInTx(database::DBTX& tx, Movement& m) const;

  // The stock list and its summary over the caller's outlet warehouses.
  ListResult<StockLine> ListStock(const Context& ctx, StockFilter f) const;
  StockSummary StockSummaryOf(const Context& ctx, StockFilter f) const;
  // The ledger, newest first, and the in and out totals of the same filter.
  ListResult<Movement> ListMovements(const Context& ctx, MovementFilter f) const;
  MovementSummary MovementSummaryOf(const Context& ctx, MovementFilter f) const;

  // Store-scope guards; a caller holding a transaction passes it, so that the
  // read never waits on the pool.
  OutletWarehouses OutletWarehousesOf(const Context& ctx,
                                      database::DBTX* db = nullptr) const override;
  void GuardWarehouses(const Context& ctx, std::initializer_list<int64_t> ids,
                       database::DBTX* db = nullptr) const override;
  void GuardTransferWarehouses(const Context& ctx, int64_t source,
                               int64_t destination) const override;
  static bool CanSeeCost(const Context& ctx);

 private:
  // The warehouse's stock gate (shared), then the freeze test.
  void HoldUnfrozen(database::DBTX& tx, int64_t warehouse_id, bool test_freeze) const;
  // The rules' policy under the ledger's switch.
  stockrows::Policy StockPolicy() const;
  // Every row the changes touch, locked in one statement in ascending
  // product, then warehouse id (`order` is the changes in that order); a
  // missing row is made first unless its first change must find it
  // (ErrStockInsufficient then).
  using LockedRows = std::map<stockrows::Key, StockRow>;
  LockedRows LockRows(database::DBTX& tx, const std::vector<StockChange>& changes,
                      const std::vector<size_t>& order) const;
  // The negative-stock rule on a locked row as the changes before it left it,
  // and the change's movement, not yet numbered.
  Movement CheckChange(const Context& ctx, const StockChange& c, const StockRow& row) const;
  // The day's numbers of `count` movements: one draw of a block of the
  // counter, whose row stays locked until the transaction ends.
  struct MovementNumbers {
    date::year_month_day day;
    int64_t first = 0;
  };
  MovementNumbers DrawMovementNumbers(database::DBTX& tx, size_t count) const;

  std::shared_ptr<Store> store_;
  SeqBlock seq_;
  timeutil::BusinessClock clock_;
  bool allow_negative_ = true;
};

}  // namespace inventory
