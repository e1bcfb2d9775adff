#pragma once
// The dashboard's figure record, which the summary reports answer too, and
// the rows several dashboards and reports list. Members carry their JSON keys:
// snake_case at the top and in list rows, camelCase inside the figure blocks,
// as the screens read them. Decimals are written as decimal strings.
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

// Which figures of a record stand at their fallback because their read failed
// (such a record is never cached, so a cached one has none).
struct KPIGaps {
  bool customers = false;  // ao.totalCustomers and the other customer counts
};

// ---- rows several dashboards and reports list ----

struct NameUnits {
  std::string Name;
  Decimal Units;
};
BOOST_DESCRIBE_STRUCT(NameUnits, (), (Name, Units))

// quantity: the product's stock summed over every warehouse, 0 without rows.
struct LowStockProduct {
  int64_t id = 0;
  std::string name;
  Decimal quantity;
  Decimal min_stock;
};
BOOST_DESCRIBE_STRUCT(LowStockProduct, (), (id, name, quantity, min_stock))

struct DayPoint {
  std::string Label;
  Decimal Revenue;
};
BOOST_DESCRIBE_STRUCT(DayPoint, (), (Label, Revenue))

struct DaySplit {
  std::string Label;
  Decimal Market;
  Decimal Galon;
};
BOOST_DESCRIBE_STRUCT(DaySplit, (), (Label, Market, Galon))

}  // namespace reports
