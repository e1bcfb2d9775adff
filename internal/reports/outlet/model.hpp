/*
 * Carries the figures of one outlet dashboard from the repository's statements to the service. The
 * row structs are described to Boost with the names and order of the columns selected for them, so
 * a changed column needs the same change here. OutletDashboard has no such description.
 */
#pragma once
// The outlet dashboard of a store scope.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/reports/dashboard_model.hpp"

namespace reports {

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
  // Percent against the whole previous month; empty when that month's revenue is not above 0.
  std::optional<double> MonthRevChange;
  Decimal StockValue;
  // Stock rows above 0 but below the minimum; rows at 0 or less go to OutOfStockCount instead.
  int64_t LowStockCount = 0;
  int64_t OutOfStockCount = 0;
  int64_t TotalProducts = 0;
  std::vector<OutletTopProduct> TopProducts;
  std::vector<OutletMovement> RecentMovements;
  std::vector<OutletLowStock> LowStockList;
};

}  // namespace reports
