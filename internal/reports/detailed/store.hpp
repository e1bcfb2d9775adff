#pragma once
// The detailed reports' data access: DetailedReportsStore and its Repository
// over the shared pool. Every statement runs on the pool outside any
// transaction; database errors pass through unchanged.
#include <cstdint>
#include <memory>
#include <vector>

#include "internal/reports/detailed/model.hpp"

namespace database {
class Pool;
}

namespace reports {

// The nine detailed reports. The lists count first and skip the page
// statement when nothing matches.
class DetailedReportsStore {
 public:
  virtual ~DetailedReportsStore() = default;

  virtual PageOf<AgingRow> PayablesAging(const AgingFilter& f) = 0;
  virtual PageOf<PurchasesByProductRow> PurchasesByProduct(const BreakdownFilter& f) = 0;
  virtual PageOf<PurchasesBySupplierRow> PurchasesBySupplier(const BreakdownFilter& f) = 0;
  virtual PageOf<AgingRow> ReceivablesAging(const AgingFilter& f) = 0;
  virtual PageOf<SalesByCustomerRow> SalesByCustomer(const BreakdownFilter& f) = 0;
  virtual PageOf<SalesByProductRow> SalesByProduct(const BreakdownFilter& f) = 0;
  // Every matching row; a product id of 0 or less reads nothing.
  virtual std::vector<StockCardRow> StockCard(const StockCardFilter& f) = 0;
  virtual PageOf<StockMovementRow> StockMovements(const StockMovementsFilter& f) = 0;
  virtual PageOf<StockValuationRow> StockValuation(const StockValuationFilter& f) = 0;
};

class DetailedRepository : public DetailedReportsStore {
 public:
  explicit DetailedRepository(std::shared_ptr<database::Pool> pool);

  PageOf<AgingRow> PayablesAging(const AgingFilter& f) override;
  PageOf<PurchasesByProductRow> PurchasesByProduct(const BreakdownFilter& f) override;
  PageOf<PurchasesBySupplierRow> PurchasesBySupplier(const BreakdownFilter& f) override;
  PageOf<AgingRow> ReceivablesAging(const AgingFilter& f) override;
  PageOf<SalesByCustomerRow> SalesByCustomer(const BreakdownFilter& f) override;
  PageOf<SalesByProductRow> SalesByProduct(const BreakdownFilter& f) override;
  std::vector<StockCardRow> StockCard(const StockCardFilter& f) override;
  PageOf<StockMovementRow> StockMovements(const StockMovementsFilter& f) override;
  PageOf<StockValuationRow> StockValuation(const StockValuationFilter& f) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace reports
