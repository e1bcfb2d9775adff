#pragma once
// The stock store port every inventory feature works on (the warehouse stock
// gate, movements, the stock and movement lists; the stock rows themselves are
// the stock-row module's, stockrows/stockrows.hpp); the ledger's
// Repository implements it over the pool. Methods that take a handle run on
// it (the caller's transaction); the others run on the pool.
#include <cstdint>
#include <memory>
#include <vector>

#include "internal/inventory/model.hpp"

namespace database {
class DBTX;
class Tx;
}  // namespace database

namespace inventory {

class Store {
 public:
  virtual ~Store() = default;

  // A read-committed transaction on the pool.
  virtual std::unique_ptr<database::Tx> Begin() = 0;
  // Inserts the movement; sets its id and creation time.
  virtual void CreateMovement(database::DBTX& db, Movement& m) = 0;
  // Holds the warehouse's stock gate until the transaction ends: shared for a
  // stock change, exclusive for a count sheet's snapshot.
  virtual void HoldWarehouseStock(database::DBTX& db, int64_t warehouse_id, bool exclusive) = 0;
  // A stock count of the warehouse is in progress.
  virtual bool WarehouseStockFrozen(database::DBTX& db, int64_t warehouse_id) = 0;
  // Distinct warehouses of the stores, ascending; none for no stores.
  virtual std::vector<int64_t> WarehousesForStores(const std::vector<int64_t>& store_ids,
                                                   database::DBTX* db = nullptr) = 0;

  // The stock list on the pool, and on a given handle. No bounds, scope or
  // cost rule of their own.
  virtual ListResult<StockLine> ListStock(const StockFilter& f) = 0;
  virtual ListResult<StockLine> ListStockOn(database::DBTX& db, const StockFilter& f) = 0;
  virtual StockSummaryValues StockSummary(const StockFilter& f) = 0;

  // Counts the matching movements, then reads the page.
  virtual ListResult<Movement> ListMovements(const MovementFilter& f) = 0;
  // The in and out totals of every matching movement. Stores that cannot
  // give them keep this default.
  virtual MovementSummary MovementSummaryOf(const MovementFilter& f);
};

}  // namespace inventory
