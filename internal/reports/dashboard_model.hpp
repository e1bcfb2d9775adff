#pragma once
// The dashboard records. Members carry their JSON keys: snake_case at the top
// and in list rows, camelCase inside the figure blocks, as the screens read
// them. Decimals are written as decimal strings.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"

namespace reports {

using decimal::Decimal;

struct StoreCountKPI {
  int64_t total = 0;
  int64_t active = 0;
};
BOOST_DESCRIBE_STRUCT(StoreCountKPI, (), (total, active))

// created_at is the timestamp as the database renders it as text.
struct RecentActivityRow {
  int64_t id = 0;
  std::optional<int64_t> user_id;
  std::string module;
  std::string action;
  std::optional<std::string> description;
  std::string created_at;
};
BOOST_DESCRIBE_STRUCT(RecentActivityRow, (),
                      (id, user_id, module, action, description, created_at))

struct SalesChartPoint {
  std::string month;  // YYYY-MM
  Decimal total;
  int64_t orders = 0;
};
BOOST_DESCRIBE_STRUCT(SalesChartPoint, (), (month, total, orders))

struct SalesKPI {
  Decimal todayRevenue;
  Decimal monthRevenue;
  std::optional<double> monthRevenueChange;  // never computed
  int64_t pendingOrders = 0;
  Decimal totalReceivable;
  int64_t overdueCount = 0;
};
BOOST_DESCRIBE_STRUCT(SalesKPI, (),
                      (todayRevenue, monthRevenue, monthRevenueChange, pendingOrders,
                       totalReceivable, overdueCount))

// totalProducts is null when the stock summary could not be read.
struct InventoryKPI {
  int64_t lowStockCount = 0;
  Decimal stockValue;
  std::optional<int64_t> totalProducts;
};
BOOST_DESCRIBE_STRUCT(InventoryKPI, (), (lowStockCount, stockValue, totalProducts))

struct PurchasingKPI {
  int64_t activePOs = 0;
  Decimal supplierDebt;
};
BOOST_DESCRIBE_STRUCT(PurchasingKPI, (), (activePOs, supplierDebt))

struct FinanceKPI {
  Decimal netCashflow;
  Decimal receivables;
  Decimal payables;
};
BOOST_DESCRIBE_STRUCT(FinanceKPI, (), (netCashflow, receivables, payables))

// Each figure is null when its read failed.
struct HRKPI {
  std::optional<int64_t> employeesCount;
  std::optional<int64_t> presentToday;
  std::optional<int64_t> pendingLeaves;
};
BOOST_DESCRIBE_STRUCT(HRKPI, (), (employeesCount, presentToday, pendingLeaves))

struct NOOKPI {
  int64_t monthCount = 0;
  std::optional<double> change;
};
BOOST_DESCRIBE_STRUCT(NOOKPI, (), (monthCount, change))

struct AOKPI {
  int64_t activeAO = 0;
  int64_t totalCustomers = 0;
  int64_t existingCustomers = 0;
  int64_t noo = 0;
  double aoPct = 0;
  int64_t visitsToday = 0;
  int64_t visitsCompleted = 0;
  int64_t activitiesPending = 0;
};
BOOST_DESCRIBE_STRUCT(AOKPI, (),
                      (activeAO, totalCustomers, existingCustomers, noo, aoPct, visitsToday,
                       visitsCompleted, activitiesPending))

struct RecentCustomerRow {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::string city;
  std::string created_at;
};
BOOST_DESCRIBE_STRUCT(RecentCustomerRow, (), (id, code, name, city, created_at))

struct AOPerformanceRow {
  int64_t sales_id = 0;
  std::string sales_name;
  int64_t visitsToday = 0;
  int64_t completed = 0;
  int64_t pending = 0;
};
BOOST_DESCRIBE_STRUCT(AOPerformanceRow, (), (sales_id, sales_name, visitsToday, completed, pending))

// recent_activity and sales_chart are [] without rows; recent_noo and
// ao_performance null without rows or when their read failed.
struct DashboardKpis {
  Decimal month_sales;
  Decimal month_purchase;
  Decimal receivables;
  Decimal payables;
  int64_t low_stock_count = 0;
  StoreCountKPI stores;
  std::vector<RecentActivityRow> recent_activity;
  std::vector<SalesChartPoint> sales_chart;
  SalesKPI sales;
  InventoryKPI inventory;
  PurchasingKPI purchasing;
  FinanceKPI finance;
  HRKPI hr;
  NOOKPI noo;
  AOKPI ao;
  std::optional<std::vector<RecentCustomerRow>> recent_noo;
  std::optional<std::vector<AOPerformanceRow>> ao_performance;
};
BOOST_DESCRIBE_STRUCT(DashboardKpis, (),
                      (month_sales, month_purchase, receivables, payables, low_stock_count, stores,
                       recent_activity, sales_chart, sales, inventory, purchasing, finance, hr, noo,
                       ao, recent_noo, ao_performance))

// The stock summary: value of the non-negative quantities and the products
// that hold any.
struct StockSummaryFigures {
  Decimal value;
  int64_t products = 0;
};

}  // namespace reports

namespace reports {

// ---- chart lists ----

struct CategorySale {
  std::string label;
  double value = 0;
};
BOOST_DESCRIBE_STRUCT(CategorySale, (), (label, value))

struct NameUnits {
  std::string Name;
  Decimal Units;
};
BOOST_DESCRIBE_STRUCT(NameUnits, (), (Name, Units))

struct RecentOrder {
  int64_t id = 0;
  std::string so_number;
  std::string customer_name;
  std::string status;
  Decimal total_amount;
  std::string order_date;  // YYYY-MM-DD
};
BOOST_DESCRIBE_STRUCT(RecentOrder, (),
                      (id, so_number, customer_name, status, total_amount, order_date))

// quantity: the product's stock summed over every warehouse, 0 without rows.
struct LowStockProduct {
  int64_t id = 0;
  std::string name;
  Decimal quantity;
  Decimal min_stock;
};
BOOST_DESCRIBE_STRUCT(LowStockProduct, (), (id, name, quantity, min_stock))

struct ProductStockValue {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::string category;
  std::string unit;
  Decimal quantity;
  Decimal hpp;
  Decimal stock_value;
};
BOOST_DESCRIBE_STRUCT(ProductStockValue, (),
                      (id, code, name, category, unit, quantity, hpp, stock_value))

struct PendingInvoice {
  int64_t id = 0;
  std::string invoice_number;
  std::string customer_name;
  std::string due_date;  // "" without one
  Decimal remaining_amount;
  bool is_overdue = false;
};
BOOST_DESCRIBE_STRUCT(PendingInvoice, (),
                      (id, invoice_number, customer_name, due_date, remaining_amount, is_overdue))

struct ActivePO {
  int64_t id = 0;
  std::string po_number;
  std::string supplier_name;
  std::string order_date;
  Decimal total_amount;
  Decimal remaining_amount;
  std::string status;
};
BOOST_DESCRIBE_STRUCT(ActivePO, (),
                      (id, po_number, supplier_name, order_date, total_amount, remaining_amount,
                       status))

// The chart lists beyond the figures; never answered as such.
struct ChartsExtras {
  std::vector<double> CashflowIncome = std::vector<double>(12, 0.0);
  std::vector<double> CashflowExpense = std::vector<double>(12, 0.0);
  std::vector<CategorySale> CategorySales;
  std::vector<NameUnits> TopProducts;
  std::vector<RecentOrder> RecentOrders;
  std::vector<RecentOrder> ActiveOrders;
  std::vector<RecentOrder> TodaySales;
  std::vector<LowStockProduct> LowStock;
  std::vector<ProductStockValue> StockValueProducts;
  std::vector<PendingInvoice> PendingInvoices;
  std::vector<ActivePO> ActivePOs;
};

}  // namespace reports

namespace reports {

// ---- point-of-sale dashboard rows, written with their field names ----

struct DayPoint {
  std::string Label;
  Decimal Revenue;
};
BOOST_DESCRIBE_STRUCT(DayPoint, (), (Label, Revenue))

struct TxCount {
  std::string Label;
  int64_t Count = 0;
};
BOOST_DESCRIBE_STRUCT(TxCount, (), (Label, Count))

struct DaySplit {
  std::string Label;
  Decimal Market;
  Decimal Galon;
};
BOOST_DESCRIBE_STRUCT(DaySplit, (), (Label, Market, Galon))

struct RecentPOSOrder {
  int64_t ID = 0;
  std::string Number;
  std::string Date;
  std::optional<std::string> Cashier;
  std::optional<std::string> PaymentMethod;
  Decimal Total;
};
BOOST_DESCRIBE_STRUCT(RecentPOSOrder, (), (ID, Number, Date, Cashier, PaymentMethod, Total))

struct SaleRow {
  int64_t ID = 0;
  std::string Number;
  std::string Date;
  int64_t ItemCount = 0;
  std::optional<std::string> Cashier;
  std::string Type;
  std::string PaymentMethod;
  Decimal Total;
};
BOOST_DESCRIBE_STRUCT(SaleRow, (),
                      (ID, Number, Date, ItemCount, Cashier, Type, PaymentMethod, Total))

struct ItemRow {
  int64_t ProductID = 0;
  std::string Name;
  Decimal Qty;
  Decimal Revenue;
};
BOOST_DESCRIBE_STRUCT(ItemRow, (), (ProductID, Name, Qty, Revenue))

struct POSDashboard {
  Decimal RevenueToday;
  std::optional<double> RevenueDelta;
  int64_t TransactionsToday = 0;
  std::optional<double> TransactionsDelta;
  Decimal ItemsToday;
  int64_t LowStockCount = 0;
  std::vector<LowStockProduct> LowStock;
  std::vector<DayPoint> RevenueTrend;
  std::vector<TxCount> DailyTransactions;
  std::vector<NameUnits> TopProducts;
  std::vector<RecentPOSOrder> RecentTransactions;
  std::vector<SaleRow> TodaySales;
  std::vector<ItemRow> TodayItems;
  std::vector<DaySplit> DayBreakdown;
  Decimal MarketToday;
  Decimal GalonToday;
};

}  // namespace reports

namespace reports {

// ---- outlet dashboard ----

struct OutletStoreRef {
  int64_t id = 0;
  std::string code;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(OutletStoreRef, (), (id, code, name))

struct OutletTopProduct {
  int64_t id = 0;
  std::string code;
  std::string name;
  Decimal quantity;
  Decimal revenue;
};
BOOST_DESCRIBE_STRUCT(OutletTopProduct, (), (id, code, name, quantity, revenue))

struct OutletMovement {
  std::string movement_date;
  std::string product_name;
  std::string movement_type;
  std::string direction;  // in or out
  Decimal quantity;
  std::string reference_number;
};
BOOST_DESCRIBE_STRUCT(OutletMovement, (),
                      (movement_date, product_name, movement_type, direction, quantity,
                       reference_number))

struct OutletLowStock {
  int64_t id = 0;
  std::string code;
  std::string name;
  Decimal quantity;
  Decimal min_stock;
  std::string unit;
};
BOOST_DESCRIBE_STRUCT(OutletLowStock, (), (id, code, name, quantity, min_stock, unit))

struct OutletDashboard {
  OutletStoreRef Store;
  Decimal TodayRevenue;
  int64_t TodayCount = 0;
  Decimal MonthRevenue;
  int64_t MonthCount = 0;
  Decimal OfflineMonthRev;
  Decimal OnlineMonthRev;
  std::optional<double> MonthRevChange;
  Decimal StockValue;
  int64_t LowStockCount = 0;
  int64_t OutOfStockCount = 0;
  int64_t TotalProducts = 0;
  std::vector<OutletTopProduct> TopProducts;
  std::vector<OutletMovement> RecentMovements;
  std::vector<OutletLowStock> LowStockList;
};

}  // namespace reports
