#pragma once
// The company figures the dashboard reads and other reports reuse: the
// financial statements (sales, purchases, open balances, the monthly sales
// series, low stock) and the stock report (low stock). The dashboard's store
// offers them; a feature that needs them takes this port. Dates are YYYY-MM-DD
// texts of the business zone; ranges are [from, to).
#include <cstdint>
#include <string>
#include <vector>

#include "internal/reports/dashboard_model.hpp"

namespace reports {

class FigureStore {
 public:
  virtual ~FigureStore() = default;

  virtual Decimal MonthSales(const std::string& from, const std::string& to) = 0;
  virtual Decimal MonthPurchase(const std::string& from, const std::string& to) = 0;
  virtual Decimal ReceivablesBalance() = 0;
  virtual Decimal PayablesBalance() = 0;
  // Active products at or below their minimum in some stock row, or with none.
  virtual int64_t LowStockCount() = 0;
  // The same within the stores' warehouses; a product needs a stock row there.
  virtual int64_t LowStockCountScoped(const std::vector<int64_t>& store_ids) = 0;
  virtual std::vector<SalesChartPoint> SalesChart(const std::string& from, int64_t limit) = 0;
};

}  // namespace reports
