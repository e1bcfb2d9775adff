// The sales, stock, invoicing, summary and analytics reports. Answers are
// composed key by key, with their keys in alphabetical order.
#include <algorithm>
#include <vector>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdio>
#include <ctime>
#include <map>

#include "internal/reports/summary/handler.hpp"

#include "internal/auth/middleware.hpp"
#include "internal/reports/http.hpp"
#include "internal/reports/jsonvalue.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/logger/caught.hpp"

namespace reports {
namespace {

using httpserver::Request;
using httpserver::Response;
namespace json = boost::json;

constexpr auto kSummaryRespond = httpresponse::RespondInternal;

// The object of the entries, keys in alphabetical order.
json::object Alphabetical(std::map<std::string, json::value> entries) {
  json::object out;
  for (auto& [key, value] : entries) out.emplace(key, std::move(value));
  return out;
}

// A report's default year: the server's own local calendar.
int64_t LocalYear(timeutil::TimePoint now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_year + 1900;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The sales report's window [from, to) and the month it starts in. A month
// outside 1 to 12 rolls over the calendar; a window beyond the years a date
// can name reads nothing.
struct Window {
  std::string from, to, period;
  bool readable = false;
};

std::string MonthText(int64_t index, const char* day) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld%s", static_cast<long long>(FloorDiv(index, 12)),
                static_cast<long long>(index) - static_cast<long long>(FloorDiv(index, 12)) * 12 + 1,
                day);
  return buf;
}

Window SalesWindow(int64_t year, int64_t month) {
  // Far past any readable year, and small enough never to overflow.
  constexpr int64_t kBound = 1'000'000;
  year = std::clamp(year, -kBound, kBound);
  month = std::clamp(month, -kBound, kBound);
  const int64_t first = year * 12 + (month == 0 ? 0 : month - 1);
  const int64_t next = first + (month == 0 ? 12 : 1);
  Window w{MonthText(first, "-01"), MonthText(next, "-01"), MonthText(first, ""), false};
  w.readable = FloorDiv(first, 12) >= timeutil::kMinYear &&
               FloorDiv(next, 12) <= timeutil::kMaxYear;
  return w;
}

// Entries {label, value} of the rows of a kind, highest value first.
json::array Entries(const std::vector<BreakdownRow>& rows, std::string_view kind) {
  std::vector<const BreakdownRow*> picked;
  for (const BreakdownRow& r : rows) {
    if (r.Kind == kind) picked.push_back(&r);
  }
  std::stable_sort(picked.begin(), picked.end(),
                   [](const BreakdownRow* a, const BreakdownRow* b) { return a->Total > b->Total; });
  json::array out;
  for (const BreakdownRow* r : picked) {
    out.push_back(json::object{{"label", r->Label}, {"value", JSONOf(r->Total)}});
  }
  return out;
}

const BreakdownRow* TotalRow(const std::vector<BreakdownRow>& rows) {
  for (const BreakdownRow& r : rows) {
    if (r.Kind == "total") return &r;
  }
  return nullptr;
}

}  // namespace

SummaryHandler::SummaryHandler(std::shared_ptr<const SummaryService> svc)
    : svc_(std::move(svc)) {}

void SummaryHandler::SalesReport(Request& req, Response& res) const {
  const int64_t year_asked = paging::ParseInt(req.Query("year"));
  const int64_t month = paging::ParseInt(req.Query("month"));
  httpresponse::Guarded(req, res, kSummaryRespond, [&] {
    const Window w =
        SalesWindow(year_asked != 0 ? year_asked : LocalYear(svc_->loc().Now()), month);
    const auto scope = StoreIDsFromContext(req);
    BreakdownStore& store = svc_->store();
    std::vector<BreakdownRow> rows;
    if (w.readable) {
      auto* scoped = dynamic_cast<ScopedBreakdownStore*>(&store);
      if (scope && scoped) {
        rows = scoped->SalesBreakdownScoped(w.from, w.to, *scope);
      } else {
        rows = store.SalesBreakdown(w.from, w.to);
      }
    }
    const BreakdownRow* total = TotalRow(rows);
    const Decimal revenue = total ? total->Total : Decimal{};
    std::map<std::string, json::value> out{
        {"by_category", Entries(rows, "category")},
        {"by_product", Entries(rows, "product")},
        {"period", json::string(w.period)},
        {"period_revenue", JSONOf(revenue)},
        {"total_orders", total ? total->Orders : 0},
        {"total_revenue", JSONOf(revenue)},
    };
    // The extras are company-wide, so a scoped caller never gets them; a
    // failure to read them only leaves them out.
    auto* extras = dynamic_cast<SalesExtrasStore*>(&store);
    if (!scope && extras) {
      std::optional<SalesExtras> x;
      try {
        x = w.readable ? extras->SalesReportExtras(w.from, w.to) : SalesExtras{};
      } catch (const std::exception& e) {
        logger::WarnCaught("sales_report_extras_unread", e);
      }
      if (x) {
        out["by_day"] = ListOrNull(x->ByDay);
        out["by_payment"] = ListOrNull(x->ByPayment);
        out["day_breakdown"] = ListOrNull(x->DaySplit);
        out["galon_total"] = JSONOf(x->Galon);
        out["items_sold"] = JSONOf(x->ItemsSold);
        out["market_total"] = JSONOf(x->Market);
        out["status_count"] = json::object{
            {"cancelled", x->Cancelled}, {"done", x->Done}, {"pending", x->Pending}};
        out["top_units"] = ListOrNull(x->TopUnits);
      }
    }
    httpresponse::OK(res, 200, req.request_id, Alphabetical(std::move(out)));
  });
}

// Scoped only when the store can do both scoped reads, so the count and the
// values never cover different stock.
void SummaryHandler::StockReport(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kSummaryRespond, [&] {
    const auto scope = StoreIDsFromContext(req);
    BreakdownStore& store = svc_->store();
    FigureStore* figures = svc_->Figures();
    auto* scoped = dynamic_cast<ScopedBreakdownStore*>(&store);
    int64_t low = 0;
    std::vector<BreakdownRow> rows;
    if (scope && figures && scoped) {
      low = figures->LowStockCountScoped(*scope);
      rows = scoped->StockBreakdownScoped(*scope);
    } else {
      if (figures) low = figures->LowStockCount();
      rows = store.StockBreakdown();
    }
    const BreakdownRow* total = TotalRow(rows);
    httpresponse::OK(res, 200, req.request_id,
                     json::object{{"by_category", Entries(rows, "category")},
                                  {"low_stock_count", low},
                                  {"total_qty", JSONOf(total ? total->Qty : Decimal{})},
                                  {"total_value", JSONOf(total ? total->Total : Decimal{})}});
  });
}

// Invoices unpaid, partly paid or paid, of one year by their invoice date
// (year 0: every year; a year no date holds: none). Overdue: a remainder past
// a due date before today.
void SummaryHandler::FakturisasiReport(Request& req, Response& res) const {
  const int64_t year = paging::ParseInt(req.Query("year"));
  httpresponse::Guarded(req, res, kSummaryRespond, [&] {
    const std::string today = timeutil::BusinessClock::FormatDate(svc_->loc().Today());
    InvoicingTotals t;
    if (year == 0 || (year >= timeutil::kMinYear && year <= timeutil::kMaxYear)) {
      std::optional<std::string> from, through;
      if (year != 0) {
        char buf[32];  // room for any int, so no build sees a truncation
        std::snprintf(buf, sizeof buf, "%04d-01-01", static_cast<int>(year));
        from = buf;
        std::snprintf(buf, sizeof buf, "%04d-12-31", static_cast<int>(year));
        through = buf;
      }
      if (auto* sums = dynamic_cast<InvoicingTotalsStore*>(&svc_->store())) {
        t = sums->InvoicingReportTotals(from, through, today);
      } else {
        // A batch at a time, so no year of invoices is held whole. Dates are
        // YYYY-MM-DD with four-digit years, so their texts compare as dates.
        svc_->EachReceivableBatch([&](const std::vector<CSVRow>& rows) {
          for (const CSVRow& r : rows) {
            if (from && (r.date < *from || r.date > *through)) continue;
            ++t.total;
            t.total_value += r.amount;
            t.paid += r.paid_amount;
            t.outstanding += r.remaining;
            if (r.remaining.IsPositive() && !r.due_date.empty() && r.due_date < today) {
              t.overdue += r.remaining;
            }
          }
        });
      }
    }
    httpresponse::OK(res, 200, req.request_id,
                     json::object{{"outstanding", JSONOf(t.outstanding)},
                                  {"overdue", JSONOf(t.overdue)},
                                  {"paid", JSONOf(t.paid)},
                                  {"total", t.total},
                                  {"total_value", JSONOf(t.total_value)}});
  });
}

// The dashboard's own record, through the same cache.
void SummaryHandler::SummaryReport(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kSummaryRespond, [&] {
    KPIGaps gaps;
    httpresponse::OK(res, 200, req.request_id,
                     svc_->KPIs(StoreIDsFromContext(req), req.Log(), gaps));
  });
}

// A few figures of the record and its series under the screen's keys. The
// customers are those not deleted; null when that count could not be read.
void SummaryHandler::GetAnalytics(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, kSummaryRespond, [&] {
    KPIGaps gaps;
    const DashboardKpis k = svc_->KPIs(StoreIDsFromContext(req), req.Log(), gaps);
    const json::value series = JSONOf(k.sales_chart);
    json::object kpis{
        {"customers", gaps.customers ? json::value(nullptr) : json::value(k.ao.totalCustomers)},
        {"lowStock", k.low_stock_count},
        {"orders", k.sales.pendingOrders},
        {"revenue", JSONOf(k.month_sales)}};
    httpresponse::OK(res, 200, req.request_id,
                     json::object{{"kpis", std::move(kpis)},
                                  {"orderValueOverTime", series},
                                  {"ordersOverTime", series},
                                  {"topCustomers", json::array()},
                                  {"topProducts", json::array()}});
  });
}

void SummaryRoutes(httpserver::Group& g, const std::shared_ptr<const SummaryHandler>& h,
                   httpserver::Middleware analytics_access, httpserver::Middleware lane) {
  using Method = void (SummaryHandler::*)(Request&, Response&) const;
  const auto route = [&](const char* path, httpserver::Middleware check, Method m) {
    std::vector<httpserver::Middleware> mws{std::move(check)};
    if (lane) mws.push_back(lane);
    g.Get(path, [h, m](Request& q, Response& r) { ((*h).*m)(q, r); }, std::move(mws));
  };
  route("/sales", auth::RequirePermission("sales.reports.view"), &SummaryHandler::SalesReport);
  route("/stock", auth::RequirePermission("inventory.stock.view"), &SummaryHandler::StockReport);
  route("/fakturisasi", auth::RequirePermission("fakturisasi.invoices.view"),
        &SummaryHandler::FakturisasiReport);
  route("/summary", auth::RequirePermission("finance.reports.view"), &SummaryHandler::SummaryReport);
  route("/analytics", std::move(analytics_access), &SummaryHandler::GetAnalytics);
}

}  // namespace reports
