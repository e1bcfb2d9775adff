/*
 * Builds the outlet dashboard's JSON from one store call. Outlet passes the scope's store ids and
 * the business clock's current day to the store, then copies the record it gets into nested
 * objects, amounts through JSONOf and lists through ListOrNull. An exception from the store passes
 * through, so a caller gets the whole object or none.
 */
#include "internal/reports/outlet/service.hpp"

#include "internal/reports/jsonvalue.hpp"

namespace reports {

OutletService::OutletService(std::shared_ptr<OutletDashboardStore> store,
                             timeutil::BusinessClock loc)
    : store_(std::move(store)), loc_(std::move(loc)) {}

boost::json::object OutletService::Outlet(const std::optional<std::vector<int64_t>>& scope) const {
  // A missing scope is not the same as an empty one: an empty list still goes to the store.
  if (!scope || !store_) return {};
  const OutletDashboard d = store_->OutletDashboard(*scope, loc_.Today());
  boost::json::object out;
  out["inventory"] = boost::json::object{{"lowStockCount", d.LowStockCount},
                                         {"outOfStockCount", d.OutOfStockCount},
                                         {"stockValue", JSONOf(d.StockValue)},
                                         {"totalProducts", d.TotalProducts}};
  out["lowStockList"] = ListOrNull(d.LowStockList);
  out["recentMovements"] = ListOrNull(d.RecentMovements);
  out["sales"] = boost::json::object{{"monthCount", d.MonthCount},
                                     {"monthRevenue", JSONOf(d.MonthRevenue)},
                                     {"monthRevenueChange", JSONOf(d.MonthRevChange)},
                                     {"offlineMonthRevenue", JSONOf(d.OfflineMonthRev)},
                                     {"onlineMonthRevenue", JSONOf(d.OnlineMonthRev)},
                                     {"todayCount", d.TodayCount},
                                     {"todayRevenue", JSONOf(d.TodayRevenue)}};
  out["store"] = JSONOf(d.Store);
  out["topProducts"] = ListOrNull(d.TopProducts);
  return out;
}

}  // namespace reports
