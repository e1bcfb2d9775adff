#pragma once
// The port the inventory features that change stock (counts, transfers) hold
// of the ledger: its multi-line stock writer and the store-scope guards. The
// ledger's Service implements it; the features link the port, not the ledger.
//
// Lock order of every stock-changing transaction: the replay-safe request's
// advisory lock (or the document's own row), then the stock gate of each
// warehouse it changes (shared, ascending warehouse id), then every stock row
// it changes, in ascending product id, then the day's movement counter row
// (one block of numbers for all the changes), which stays locked until the
// transaction ends. A transaction that holds the counter never waits for a row
// again, so transactions that follow the order cannot deadlock on each other.
// A count sheet's creation takes its warehouse's gate exclusively before
// anything else and waits for nothing after it, so a stock change lands either
// before the snapshot or after the freeze.
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "internal/inventory/context.hpp"
#include "internal/inventory/model.hpp"

namespace database {
class DBTX;
}

namespace inventory {

// The document-number port: the next counter of a key in a bucket day, drawn
// on the given transaction (or on a statement of its own without one).
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* tx)>;
// The same counters a block at a time: `count` (at least 1) consecutive values
// of a key in a bucket day in one draw, on the given transaction; the first.
using SeqBlock = std::function<int64_t(std::string_view key, date::year_month_day bucket,
                                       int64_t count, database::DBTX* tx)>;

// The caller's outlet warehouses: restricted callers reach only these.
struct OutletWarehouses {
  std::vector<int64_t> ids;  // ascending
  bool restricted = false;
};

class StockWriter {
 public:
  virtual ~StockWriter() = default;

  // Several changes on the caller's transaction, in phases whatever the order
  // given: lock (the gates in ascending warehouse id, then the rows in
  // ascending product, then warehouse id), check (every change against its
  // row), draw (one block of the day's movement numbers, in that row order),
  // write. The movements come back in the order given.
  virtual std::vector<Movement> AdjustStockLinesOn(
      const Context& ctx, database::DBTX& tx, const std::vector<StockChange>& changes) const = 0;

  // Store-scope guards; a caller holding a transaction passes it, so that the
  // read never waits on the pool.
  virtual OutletWarehouses OutletWarehousesOf(const Context& ctx,
                                              database::DBTX* db = nullptr) const = 0;
  // Every non-zero id must be an outlet warehouse of a restricted caller.
  virtual void GuardWarehouses(const Context& ctx, std::initializer_list<int64_t> ids,
                               database::DBTX* db = nullptr) const = 0;
  // The source or the destination must be one.
  virtual void GuardTransferWarehouses(const Context& ctx, int64_t source,
                                       int64_t destination) const = 0;
};

}  // namespace inventory
