#pragma once
// The report service's data access. Store is what every report needs; the
// detailed reports are an optional capability (DetailedReportsStore) that
// handlers look for on the service's store at each request. Repository, over
// the shared pool, offers both. Every statement runs on the pool outside any
// transaction; database errors pass through unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/reports/dashboard_model.hpp"
#include "internal/reports/model.hpp"
#include "internal/reports/summary_reports.hpp"
#include "internal/reports/statements.hpp"
#include "pkg/database/database.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace reports {

class Store {
 public:
  virtual ~Store() = default;

  // The rows of the three exports. Dates are bounds only when they are real
  // YYYY-MM-DD dates; store ids nullopt exports every source and store.
  virtual std::vector<CSVRow> ReceivableRows() = 0;
  virtual std::vector<CSVRow> DebtRows() = 0;
  virtual std::vector<CSVRow> CashflowRows(const std::string& date_from, const std::string& date_to,
                                           const std::optional<std::vector<int64_t>>& store_ids) = 0;
};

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

// The rows of an export a batch at a time, in the export's order; the empty
// batch ends them. Holds its connection until the last batch or until dropped.
class ExportCursor {
 public:
  virtual ~ExportCursor() = default;
  virtual std::vector<CSVRow> Next() = 0;
};

// Optional: a store that can hand the export rows over as they are read, so a
// large file never sits in memory whole. Same rows and order as the lists.
class ExportStreamStore {
 public:
  virtual ~ExportStreamStore() = default;
  // An unknown kind reads nothing.
  virtual std::unique_ptr<ExportCursor> OpenExport(
      RowType kind, const std::string& date_from, const std::string& date_to,
      const std::optional<std::vector<int64_t>>& store_ids) = 0;
};

// The reads of the dashboard figures. Dates are YYYY-MM-DD texts of the
// business zone; instants RFC 3339 texts. Ranges are [from, to).
class DashboardStore {
 public:
  virtual ~DashboardStore() = default;

  virtual Decimal MonthSales(const std::string& from, const std::string& to) = 0;
  virtual Decimal MonthPurchase(const std::string& from, const std::string& to) = 0;
  virtual Decimal ReceivablesBalance() = 0;
  virtual Decimal PayablesBalance() = 0;
  // Active products at or below their minimum in some stock row, or with none.
  virtual int64_t LowStockCount() = 0;
  // The same within the stores' warehouses; a product needs a stock row there.
  virtual int64_t LowStockCountScoped(const std::vector<int64_t>& store_ids) = 0;
  virtual std::vector<RecentActivityRow> RecentActivity(int64_t limit) = 0;
  virtual std::vector<SalesChartPoint> SalesChart(const std::string& from, int64_t limit) = 0;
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

// Optional: the point-of-sale dashboard over the whole company for the
// business day given. Throws at the first failed statement.
class POSDashboardStore {
 public:
  virtual ~POSDashboardStore() = default;
  virtual reports::POSDashboard POSDashboard(date::year_month_day today) = 0;
};

// Optional: the outlet dashboard of the given stores on the business day.
// Throws at the first failed statement but the store reference's.
class OutletDashboardStore {
 public:
  virtual ~OutletDashboardStore() = default;
  virtual reports::OutletDashboard OutletDashboard(const std::vector<int64_t>& store_ids,
                                                   date::year_month_day today) = 0;
};

// Optional: the app_settings documents the dashboard keeps (widget lists).
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The stored JSON text; nullopt when absent.
  virtual std::optional<std::string> GetAppSetting(const std::string& key) = 0;
  virtual void UpsertAppSetting(const std::string& key, const std::string& json) = 0;
  virtual void DeleteAppSetting(const std::string& key) = 0;
};

class Repository : public Store, public DetailedReportsStore, public ExportStreamStore,
                   public DashboardStore, public ChartsExtrasStore,
                   public POSDashboardStore, public OutletDashboardStore, public SettingsStore,
                   public BreakdownStore, public ScopedBreakdownStore, public SalesExtrasStore,
                   public StatementStore {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  std::vector<CSVRow> ReceivableRows() override;
  std::vector<CSVRow> DebtRows() override;
  std::vector<CSVRow> CashflowRows(const std::string& date_from, const std::string& date_to,
                                   const std::optional<std::vector<int64_t>>& store_ids) override;

  PageOf<AgingRow> PayablesAging(const AgingFilter& f) override;
  PageOf<PurchasesByProductRow> PurchasesByProduct(const BreakdownFilter& f) override;
  PageOf<PurchasesBySupplierRow> PurchasesBySupplier(const BreakdownFilter& f) override;
  PageOf<AgingRow> ReceivablesAging(const AgingFilter& f) override;
  PageOf<SalesByCustomerRow> SalesByCustomer(const BreakdownFilter& f) override;
  PageOf<SalesByProductRow> SalesByProduct(const BreakdownFilter& f) override;
  std::vector<StockCardRow> StockCard(const StockCardFilter& f) override;
  PageOf<StockMovementRow> StockMovements(const StockMovementsFilter& f) override;
  PageOf<StockValuationRow> StockValuation(const StockValuationFilter& f) override;

  std::unique_ptr<ExportCursor> OpenExport(
      RowType kind, const std::string& date_from, const std::string& date_to,
      const std::optional<std::vector<int64_t>>& store_ids) override;

  Decimal MonthSales(const std::string& from, const std::string& to) override;
  Decimal MonthPurchase(const std::string& from, const std::string& to) override;
  Decimal ReceivablesBalance() override;
  Decimal PayablesBalance() override;
  int64_t LowStockCount() override;
  int64_t LowStockCountScoped(const std::vector<int64_t>& store_ids) override;
  std::vector<RecentActivityRow> RecentActivity(int64_t limit) override;
  std::vector<SalesChartPoint> SalesChart(const std::string& from, int64_t limit) override;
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
  reports::POSDashboard POSDashboard(date::year_month_day today) override;
  std::optional<std::string> GetAppSetting(const std::string& key) override;
  void UpsertAppSetting(const std::string& key, const std::string& json) override;
  void DeleteAppSetting(const std::string& key) override;
  reports::OutletDashboard OutletDashboard(const std::vector<int64_t>& store_ids,
                                           date::year_month_day today) override;

  std::vector<BreakdownRow> SalesBreakdown(const std::string& from, const std::string& to) override;
  std::vector<BreakdownRow> StockBreakdown() override;
  std::vector<BreakdownRow> SalesBreakdownScoped(const std::string& from, const std::string& to,
                                                 const std::vector<int64_t>& store_ids) override;
  std::vector<BreakdownRow> StockBreakdownScoped(const std::vector<int64_t>& store_ids) override;
  SalesExtras SalesReportExtras(const std::string& from, const std::string& to) override;
  std::vector<CashflowBreakdownRow> CashflowBreakdown(const std::string& from,
                                                      const std::string& to) override;
  BalanceSheetSnapshotRow BalanceSheetSnapshot() override;
  Decimal FixedAssetsBalance() override;
  std::vector<std::string> CashAccountCodes() override;
  void CashflowStatementMovements(
      const std::vector<std::string>& cash_codes, const std::string& from, const std::string& to,
      const std::function<void(CashflowStatementMovementsRow&)>& each) override;
  Decimal CashAccountBalanceBefore(const std::vector<std::string>& cash_codes,
                                   const std::string& date) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace reports
