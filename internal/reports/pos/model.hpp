/*
 * Holds the dashboard's figures as plain records. Each row type is followed by a description that
 * lists its members, which lets generic code write it by member name; POSDashboard gathers the
 * rows and the totals.
 */
#pragma once
// The point-of-sale dashboard, written with its field names.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/reports/dashboard_model.hpp"

namespace reports {

struct TxCount {
  std::string Label;
  int64_t Count = 0;
};
// Names and order here shape the output, as in {"Label":"10 Mar","Count":3}. A new member stays
// out of it until it is listed.
BOOST_DESCRIBE_STRUCT(TxCount, (), (Label, Count))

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
  // Whole numbers only: a galon sale of 2.5 shows as 2.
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
  // Change in percent, from 200000 to 250000 being 25; empty when there is no earlier figure to
  // compare with.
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
