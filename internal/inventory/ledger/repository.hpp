#pragma once
// The stock store over the pool.
#include <memory>

#include "internal/inventory/store.hpp"

namespace database {
class Pool;
struct Statement;
}  // namespace database

namespace inventory {

// Several movements in one insert, in their order, for a caller that sends it
// with its other writes.
database::Statement CreateMovementsStatement(const std::vector<Movement>& ms);

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  std::unique_ptr<database::Tx> Begin() override;
  void CreateMovement(database::DBTX& db, Movement& m) override;
  void HoldWarehouseStock(database::DBTX& db, int64_t warehouse_id, bool exclusive) override;
  bool WarehouseStockFrozen(database::DBTX& db, int64_t warehouse_id) override;
  std::vector<int64_t> WarehousesForStores(const std::vector<int64_t>& store_ids,
                                           database::DBTX* db = nullptr) override;
  ListResult<StockLine> ListStock(const StockFilter& f) override;
  ListResult<StockLine> ListStockOn(database::DBTX& db, const StockFilter& f) override;
  StockSummaryValues StockSummary(const StockFilter& f) override;
  ListResult<Movement> ListMovements(const MovementFilter& f) override;
  MovementSummary MovementSummaryOf(const MovementFilter& f) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace inventory
