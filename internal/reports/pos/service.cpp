/*
 * Turns the store's dashboard for one business day into a JSON object. POS reads the clock once
 * and hands that date to the store, so the reads bound to a day agree even around midnight; after
 * that it only reshapes the result. An exception from the store passes through to the caller.
 */
#include "internal/reports/pos/service.hpp"

#include "internal/reports/jsonvalue.hpp"

namespace reports {

POSService::POSService(std::shared_ptr<POSDashboardStore> store, timeutil::BusinessClock loc)
    : store_(std::move(store)), loc_(std::move(loc)) {}

boost::json::object POSService::POS() const {
  if (!store_) return {};
  const POSDashboard d = store_->POSDashboard(loc_.Today());
  boost::json::object out;
  out["dailyTransactions"] = ListOrNull(d.DailyTransactions);
  out["dayBreakdown"] = ListOrNull(d.DayBreakdown);
  out["itemsToday"] = JSONOf(d.ItemsToday);
  out["lowStock"] = ListOrNull(d.LowStock);
  // Can exceed the length of lowStock, which the repository limits to eight rows.
  out["lowStockCount"] = d.LowStockCount;
  out["recentTransactions"] = ListOrNull(d.RecentTransactions);
  out["revenueDelta"] = JSONOf(d.RevenueDelta);
  out["revenueToday"] = JSONOf(d.RevenueToday);
  out["revenueTrend"] = ListOrNull(d.RevenueTrend);
  out["todayBreakdown"] =
      boost::json::object{{"galon", JSONOf(d.GalonToday)}, {"market", JSONOf(d.MarketToday)}};
  out["todayItems"] = ListOrNull(d.TodayItems);
  out["todaySales"] = ListOrNull(d.TodaySales);
  out["topProducts"] = ListOrNull(d.TopProducts);
  out["transactionsDelta"] = JSONOf(d.TransactionsDelta);
  out["transactionsToday"] = d.TransactionsToday;
  return out;
}

}  // namespace reports
