// The dashboard's chart payload: the series of the cached figures, and the
// chart lists when the store has them. Keys in alphabetical order.
#include <boost/json/parse.hpp>
#include <exception>
#include <functional>

#include "internal/reports/jsonvalue.hpp"
#include "internal/reports/dashboard/service.hpp"
#include "pkg/fiber/fiber.hpp"

namespace reports {
namespace {

namespace json = boost::json;

json::array Numbers(const std::vector<double>& v) { return json::array(v.begin(), v.end()); }

double Float(const Decimal& d) { return std::stod(d.String()); }

}  // namespace

json::object DashboardService::Charts(const std::optional<std::vector<int64_t>>& scope,
                             const logger::Logger& log) const {
  // The figures (mostly cached) and the chart lists are read side by side;
  // a failure of the figures fails the request once the lists are done.
  DashboardKpis k;
  std::optional<reports::ChartsExtras> x;
  json::array months;
  // Both on the lane, under one place: the lists are never cached.
  std::vector<std::function<void()>> reads = {[&] {
    KPIGaps gaps;
    k = Figures(scope, log, gaps, false);
  }};
  if (auto* store = dynamic_cast<ChartsExtrasStore*>(store_.get())) {
    const date::year_month_day m0 = timeutil::BusinessClock::MonthStart(loc_.Today());
    const date::year_month_day from = m0 - date::months{11};
    for (int m = 0; m < 12; ++m) {
      months.emplace_back(timeutil::BusinessClock::FormatDate(from + date::months{m}).substr(0, 7));
    }
    reads.emplace_back([&, store, m0, from] {
      try {
        x = store->ChartsExtras(timeutil::BusinessClock::FormatDate(from),
                                timeutil::BusinessClock::FormatDate(m0),
                                timeutil::BusinessClock::FormatDate(m0 + date::months{1}),
                                timeutil::BusinessClock::FormatDate(loc_.Today()));
      } catch (const std::exception& e) {
        // The lists are extras: without them the figures still answer, and
        // the log says why they are empty.
        log.Error("dashboard_charts_lists_failed", {{"err", json::string(e.what())}});
      }
    });
  }
  RunCold([&] { fiber::RunAll(std::move(reads)); });
  if (x) {
    for (const std::string& failure : x->Failed) {
      log.Error("dashboard_charts_list_failed", {{"err", json::string(failure)}});
    }
  }

  json::array labels, data, orders;
  for (const SalesChartPoint& p : k.sales_chart) {
    labels.emplace_back(p.month);
    data.emplace_back(Float(p.total));
    orders.emplace_back(p.orders);
  }

  json::object out;
  json::object cashflow;
  json::array top;
  if (x) {
    for (const NameUnits& n : x->TopProducts) {
      top.emplace_back(json::object{{"name", n.Name}, {"quantity", Float(n.Units)}});
    }
    cashflow["expense"] = Numbers(x->CashflowExpense);
    cashflow["income"] = Numbers(x->CashflowIncome);
    cashflow["months"] = std::move(months);
  } else {
    cashflow["expense"] = json::array();
    cashflow["income"] = json::array();
  }
  const auto list = [&](const auto& pick) -> json::value {
    return x ? JSONOf(pick(*x)) : json::value(json::array());
  };
  out["activeOrders"] = list([](const reports::ChartsExtras& e) { return e.ActiveOrders; });
  out["activePOs"] = list([](const reports::ChartsExtras& e) { return e.ActivePOs; });
  out["ao"] = JSONOf(k.ao);
  out["aoPerformance"] = JSONOf(k.ao_performance);
  out["cashflow"] = std::move(cashflow);
  out["categorySales"] = list([](const reports::ChartsExtras& e) { return e.CategorySales; });
  out["noo"] = JSONOf(k.noo);
  out["pendingInvoices"] = list([](const reports::ChartsExtras& e) { return e.PendingInvoices; });
  out["recentNOO"] = JSONOf(k.recent_noo);
  out["recentOrders"] = list([](const reports::ChartsExtras& e) { return e.RecentOrders; });
  out["revenueTrend"] = json::object{{"data", data}, {"labels", labels}, {"orders", orders}};
  out["stockStatus"] =
      json::object{{"lowStockList", list([](const reports::ChartsExtras& e) { return e.LowStock; })}};
  if (x) out["stockValueProducts"] = JSONOf(x->StockValueProducts);
  out["todaySales"] = list([](const reports::ChartsExtras& e) { return e.TodaySales; });
  out["topProducts"] = std::move(top);
  return out;
}

}  // namespace reports
