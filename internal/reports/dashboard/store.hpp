#pragma once
// The dashboard's data access. DashboardStore is what the figures need; the
// chart lists and the widget settings are optional capabilities the service
// and handler look for on the store. The Repository, over the shared pool,
// offers all of them, and serves the figures other reports reuse
// (FigureStore). Every statement runs on the pool outside any transaction;
// database errors pass through unchanged.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/reports/dashboard/model.hpp"
#include "internal/reports/figures.hpp"

namespace database {
class Pool;
}

namespace reports {

// The reads of the dashboard figures beyond the shared ones. Dates are
// YYYY-MM-DD texts of the business zone; instants RFC 3339 texts. Ranges are
// [from, to).
class DashboardStore : public FigureStore {
 public:
  virtual std::vector<RecentActivityRow> RecentActivity(int64_t limit) = 0;
  virtual Decimal TodaySales(const std::string& day) = 0;
  virtual int64_t PendingOrdersCount() = 0;
  virtual int64_t OverdueInvoicesCount(const std::string& day) = 0;
  virtual StockSummaryFigures StockSummary() = 0;
  // The inventory figure of the balance sheet: every quantity, negatives included.
  virtual Decimal InventoryValue() = 0;
  virtual int64_t ActivePOsCount() = 0;
  virtual StoreCountKPI StoreCounts() = 0;
  virtual Decimal MonthNetCashflow(const std::string& from, const std::string& to) = 0;
  virtual int64_t NewCustomersCount(const std::string& from, const std::string& to) = 0;
  virtual std::vector<RecentCustomerRow> RecentCustomers(int64_t limit) = 0;
  // Today's visits: all and completed.
  virtual std::pair<int64_t, int64_t> VisitStats(const std::string& day) = 0;
  virtual int64_t ActivitiesPendingCount() = 0;
  virtual int64_t ActiveAOCount(const std::string& from, const std::string& to) = 0;
  // Customers created before from, within [from, to) and before to.
  struct CustomerCountsRow {
    int64_t existing = 0;
    int64_t fresh = 0;
    int64_t total = 0;
  };
  virtual CustomerCountsRow CustomerCounts(const std::string& from, const std::string& to) = 0;
  virtual std::vector<AOPerformanceRow> AOPerformance(const std::string& day, int64_t limit) = 0;
  virtual int64_t EmployeesCount() = 0;
  virtual int64_t PresentCount(const std::string& day) = 0;
  virtual int64_t PendingLeavesCount() = 0;
};

// Optional: the chart lists. Dates as for DashboardStore; from is the first
// of the month eleven months back, next the first of the next month. Throws
// when one of the main lists fails; the stock value, open invoices and open
// purchase orders are left empty on their own failure.
class ChartsExtrasStore {
 public:
  virtual ~ChartsExtrasStore() = default;
  virtual reports::ChartsExtras ChartsExtras(const std::string& from, const std::string& month_start,
                                             const std::string& next, const std::string& today) = 0;
};

// Optional: the app_settings documents the dashboard keeps (widget lists).
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The stored JSON text; nullopt when absent.
  virtual std::optional<std::string> GetAppSetting(const std::string& key) = 0;
  virtual void UpsertAppSetting(const std::string& key, const std::string& json) = 0;
  // Stores `whole` when the key is absent, else lays the members of `patch`
  // over what the row holds, in one statement: concurrent patches of other
  // members all stay. The stored text afterwards.
  virtual std::string MergeAppSetting(const std::string& key, const std::string& whole,
                                      const std::string& patch) = 0;
  virtual void DeleteAppSetting(const std::string& key) = 0;
};

// How many of one request's dashboard reads run at once on the pool: a few,
// so that a handful of dashboards at once leave the rest of the pool free.
size_t DashboardReadsAtOnce(const database::Pool& pool);

class DashboardRepository : public DashboardStore, public ChartsExtrasStore, public SettingsStore {
 public:
  explicit DashboardRepository(std::shared_ptr<database::Pool> pool);

  Decimal MonthSales(const std::string& from, const std::string& to) override;
  Decimal MonthPurchase(const std::string& from, const std::string& to) override;
  Decimal ReceivablesBalance() override;
  Decimal PayablesBalance() override;
  int64_t LowStockCount() override;
  int64_t LowStockCountScoped(const std::vector<int64_t>& store_ids) override;
  std::vector<SalesChartPoint> SalesChart(const std::string& from, int64_t limit) override;

  std::vector<RecentActivityRow> RecentActivity(int64_t limit) override;
  Decimal TodaySales(const std::string& day) override;
  int64_t PendingOrdersCount() override;
  int64_t OverdueInvoicesCount(const std::string& day) override;
  StockSummaryFigures StockSummary() override;
  Decimal InventoryValue() override;
  int64_t ActivePOsCount() override;
  StoreCountKPI StoreCounts() override;
  Decimal MonthNetCashflow(const std::string& from, const std::string& to) override;
  int64_t NewCustomersCount(const std::string& from, const std::string& to) override;
  std::vector<RecentCustomerRow> RecentCustomers(int64_t limit) override;
  std::pair<int64_t, int64_t> VisitStats(const std::string& day) override;
  int64_t ActivitiesPendingCount() override;
  int64_t ActiveAOCount(const std::string& from, const std::string& to) override;
  CustomerCountsRow CustomerCounts(const std::string& from, const std::string& to) override;
  std::vector<AOPerformanceRow> AOPerformance(const std::string& day, int64_t limit) override;
  int64_t EmployeesCount() override;
  int64_t PresentCount(const std::string& day) override;
  int64_t PendingLeavesCount() override;

  reports::ChartsExtras ChartsExtras(const std::string& from, const std::string& month_start,
                                     const std::string& next, const std::string& today) override;

  std::optional<std::string> GetAppSetting(const std::string& key) override;
  void UpsertAppSetting(const std::string& key, const std::string& json) override;
  std::string MergeAppSetting(const std::string& key, const std::string& whole,
                              const std::string& patch) override;
  void DeleteAppSetting(const std::string& key) override;

 private:
  std::shared_ptr<database::Pool> pool_;
  size_t reads_at_once_;
};

}  // namespace reports
