// The dashboard figures: the main reads fail the request, the later ones
// fall back to a stated figure, and the whole record is kept per store scope
// for a minute.
#include <boost/json/parse.hpp>
#include <exception>
#include <functional>
#include <string>

#include "internal/reports/dashboard/service.hpp"
#include "pkg/cache/cache.hpp"
#include "pkg/fiber/fiber.hpp"
#include "pkg/jsonx/describe.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/logger/caught.hpp"

namespace reports {
namespace {

std::string Day(date::year_month_day d) { return timeutil::BusinessClock::FormatDate(d); }

// Runs a read whose failure only costs its figure; the failure is logged and
// noted, the fallback left to the caller.
template <class F>
bool Try(const logger::Logger& log, std::string_view what, F&& read) {
  try {
    read();
    return true;
  } catch (const std::exception& e) {
    log.Error("dashboard_read_failed", {{"read", boost::json::string(what)}, {"err", boost::json::string(e.what())}});
    return false;
  }
}

std::optional<DashboardKpis> Cached(cache::Cache& c, const std::string& key) {
  const cache::Lookup hit = c.Get(key);
  if (!hit.found) return std::nullopt;
  try {
    return jsonx::Read<DashboardKpis>(boost::json::parse(hit.value));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string KPICacheKeyFor(const std::optional<std::vector<int64_t>>& scope) {
  std::string key = "dashboard:kpis";
  if (!scope) return key;
  key += ":scope:[";
  for (size_t i = 0; i < scope->size(); ++i) {
    if (i) key += ' ';
    key += std::to_string((*scope)[i]);
  }
  key += ']';
  return key;
}

DashboardKpis DashboardService::KPIs(const std::optional<std::vector<int64_t>>& scope,
                            const logger::Logger& log) const {
  KPIGaps gaps;
  return KPIs(scope, log, gaps);
}

DashboardKpis DashboardService::KPIs(const std::optional<std::vector<int64_t>>& scope,
                            const logger::Logger& log, KPIGaps& gaps) const {
  return Figures(scope, log, gaps, true);
}

namespace {

// The days and instants the figures are read for: today, this month, the
// month before and the chart's twelve months.
struct KPIDays {
  std::string today, month_start, month_end, chart_start;
  std::string prev_instant, start_instant, end_instant;
};

KPIDays DaysOf(const timeutil::BusinessClock& loc) {
  const date::year_month_day today = loc.Today();
  const date::year_month_day m0 = timeutil::BusinessClock::MonthStart(today);
  const date::year_month_day m1 = m0 + date::months{1};
  const date::year_month_day mprev = m0 - date::months{1};
  const auto instant = [&](date::year_month_day d) {
    return loc.FormatRFC3339(loc.StartOfDay(d));
  };
  return {.today = Day(today),
          .month_start = Day(m0),
          .month_end = Day(m1),
          .chart_start = Day(m0 - date::months{11}),
          .prev_instant = instant(mprev),
          .start_instant = instant(m0),
          .end_instant = instant(m1)};
}

// Which of the reads that fall back did read; a record missing one is not
// the data's and is not kept.
struct KPIReads {
  bool summary = true, cashflow = true, employees = true, present = true, leaves = true;
};

// The reads are independent: they run side by side on pooled connections,
// the slowest first, so the record costs about its slowest read. Each job
// writes only its own fields and flags; what combines them comes after.
// A main figure's failure fails the request (once every read is done) and
// nothing is kept. A figure that answers null on failure means the record
// is not the data's: it is answered but not kept, so the next request
// reads again.
std::vector<std::function<void()>> KPIReadJobs(DashboardStore& s, const KPIDays& d,
                                               const std::optional<std::vector<int64_t>>& scope,
                                               const logger::Logger& log, DashboardKpis& k,
                                               KPIGaps& gaps, KPIReads& read) {
  return {
      [&] {
        read.summary = Try(log, "stock_summary", [&] {
          const StockSummaryFigures f = s.StockSummary();
          k.inventory.stockValue = f.value;
          k.inventory.totalProducts = f.products;
        });
        if (!read.summary) {
          Try(log, "inventory_value", [&] { k.inventory.stockValue = s.InventoryValue(); });
        }
      },
      [&] { k.low_stock_count = scope ? s.LowStockCountScoped(*scope) : s.LowStockCount(); },
      [&] { k.sales_chart = s.SalesChart(d.chart_start, 12); },
      [&] { k.month_sales = s.MonthSales(d.month_start, d.month_end); },
      [&] { k.receivables = s.ReceivablesBalance(); },
      [&] {
        gaps.customers = !Try(log, "customer_counts", [&] {
          const DashboardStore::CustomerCountsRow c =
              s.CustomerCounts(d.start_instant, d.end_instant);
          k.ao.existingCustomers = c.existing;
          k.ao.noo = c.fresh;
          k.ao.totalCustomers = c.total;
        });
      },
      [&] {
        Try(log, "new_customers", [&] {
          const int64_t now = s.NewCustomersCount(d.start_instant, d.end_instant);
          k.noo.monthCount = now;
          const int64_t prev = s.NewCustomersCount(d.prev_instant, d.start_instant);
          if (prev > 0) {
            k.noo.change = static_cast<double>(now - prev) / static_cast<double>(prev) * 100.0;
          } else if (now > 0) {
            k.noo.change = 100.0;
          }
        });
      },
      [&] { Try(log, "overdue_invoices", [&] { k.sales.overdueCount = s.OverdueInvoicesCount(d.today); }); },
      [&] { k.month_purchase = s.MonthPurchase(d.month_start, d.month_end); },
      [&] { k.payables = s.PayablesBalance(); },
      [&] { k.recent_activity = s.RecentActivity(10); },
      [&] {
        k.sales.todayRevenue = Decimal{};
        Try(log, "today_sales", [&] { k.sales.todayRevenue = s.TodaySales(d.today); });
      },
      [&] { Try(log, "pending_orders", [&] { k.sales.pendingOrders = s.PendingOrdersCount(); }); },
      [&] { Try(log, "active_pos", [&] { k.purchasing.activePOs = s.ActivePOsCount(); }); },
      [&] { Try(log, "store_counts", [&] { k.stores = s.StoreCounts(); }); },
      [&] {
        read.cashflow = Try(log, "net_cashflow", [&] {
          k.finance.netCashflow = s.MonthNetCashflow(d.month_start, d.month_end);
        });
      },
      [&] { read.employees = Try(log, "hr_employees", [&] { k.hr.employeesCount = s.EmployeesCount(); }); },
      [&] { read.present = Try(log, "hr_present", [&] { k.hr.presentToday = s.PresentCount(d.today); }); },
      [&] { read.leaves = Try(log, "hr_leaves", [&] { k.hr.pendingLeaves = s.PendingLeavesCount(); }); },
      [&] {
        Try(log, "recent_customers", [&] {
          auto rows = s.RecentCustomers(6);
          if (!rows.empty()) k.recent_noo = std::move(rows);
        });
      },
      [&] {
        Try(log, "visit_stats", [&] {
          const auto [all, done] = s.VisitStats(d.today);
          k.ao.visitsToday = all;
          k.ao.visitsCompleted = done;
        });
      },
      [&] { Try(log, "activities_pending", [&] { k.ao.activitiesPending = s.ActivitiesPendingCount(); }); },
      [&] { Try(log, "active_ao", [&] { k.ao.activeAO = s.ActiveAOCount(d.month_start, d.month_end); }); },
      [&] {
        Try(log, "ao_performance", [&] {
          auto rows = s.AOPerformance(d.today, 6);
          if (!rows.empty()) k.ao_performance = std::move(rows);
        });
      },
  };
}

// The figures that repeat or derive from the ones read; whether the record
// may be kept.
bool CombineKPIs(DashboardKpis& k, const KPIReads& read, const KPIGaps& gaps) {
  bool keep = read.summary && read.employees && read.present && read.leaves;
  k.sales.monthRevenue = k.month_sales;
  k.sales.totalReceivable = k.receivables;
  k.inventory.lowStockCount = k.low_stock_count;
  k.purchasing.supplierDebt = k.payables;
  if (!read.cashflow) k.finance.netCashflow = k.month_sales - k.month_purchase;
  k.finance.receivables = k.receivables;
  k.finance.payables = k.payables;
  // The analytics answer a failed count as null, which a kept 0 would hide.
  keep &= !gaps.customers;
  if (k.ao.activeAO >= 1 && k.ao.totalCustomers >= 1) {
    k.ao.aoPct = static_cast<double>(k.ao.activeAO) / static_cast<double>(k.ao.totalCustomers) * 100.0;
  }
  return keep;
}

}  // namespace

DashboardKpis DashboardService::Figures(const std::optional<std::vector<int64_t>>& scope,
                                        const logger::Logger& log, KPIGaps& gaps,
                                        bool cold) const {
  gaps = KPIGaps{};
  const std::string key = KPICacheKeyFor(scope);
  if (cache_) {
    if (auto hit = Cached(*cache_, key)) return *hit;
  }
  const KPIDays days = DaysOf(loc_);
  DashboardKpis k;
  KPIReads read;
  // A miss of the dashboard's own reads them on the lane, off the loop that
  // took the request.
  const auto read_all = [&] {
    fiber::RunAll(KPIReadJobs(*store_, days, scope, log, k, gaps, read), reads_at_once_);
  };
  if (cold) {
    RunCold(read_all);
  } else {
    read_all();
  }
  const bool keep = CombineKPIs(k, read, gaps);

  if (cache_ && keep) {
    try {
      (void)cache_->Set(key, jsonx::ToJSON(k), cache_lifetime_);
    } catch (const std::exception& e) {
      // A cache that cannot keep the record only costs the next request a read.
      logger::WarnCaught("dashboard_kpis_not_cached", e);
    }
  }
  return k;
}

}  // namespace reports
