// The breakdowns of the sales and stock reports and the sales extras: one
// statement each on the pool, outside any transaction.
#include <algorithm>
#include <map>
#include <string>

#include "internal/auth/storequeries.hpp"
#include "internal/reports/params.hpp"
#include "internal/reports/summary/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace reports {
namespace {

// The orders of the window ($1, $2) that are not cancelled; STORES narrows
// them to the stores of $3 in the scoped form.
#define SALES_BREAKDOWN(STORES)                                                               \
  "WITH so AS (SELECT id, total_amount FROM sales_orders WHERE order_date >= $1::date "       \
  "AND order_date < $2::date AND status <> 'cancelled'" STORES ") "                           \
  "SELECT 'total' AS \"Kind\", '' AS \"Label\", count(*) AS \"Orders\", 0 AS \"Qty\", "       \
  "COALESCE(sum(total_amount), 0) AS \"Total\" FROM so "                                      \
  "UNION ALL "                                                                                \
  "SELECT 'category', COALESCE(c.name, 'Lainnya'), count(DISTINCT i.sales_order_id), 0, "     \
  "sum(i.subtotal) FROM sales_order_items i JOIN so ON so.id = i.sales_order_id "             \
  "JOIN products p ON p.id = i.product_id LEFT JOIN categories c ON c.id = p.category_id "    \
  "GROUP BY 2 "                                                                               \
  "UNION ALL "                                                                                \
  "SELECT 'product', p.name, count(DISTINCT i.sales_order_id), 0, sum(i.subtotal) "           \
  "FROM sales_order_items i JOIN so ON so.id = i.sales_order_id "                             \
  "JOIN products p ON p.id = i.product_id GROUP BY 2"

// Rows group by their label, so products that share a name become one row. count(DISTINCT ...)
// counts an order once per label however many of its lines carry it. An order with lines in two
// categories adds 1 to Orders in both category rows but only 1 to the total row, so the category
// counts can add up to more than the total.
constexpr std::string_view kSalesBreakdown = SALES_BREAKDOWN("");
// The store filter lands inside the so CTE, which the total, category and product branches all
// read, so one condition narrows the three alike. $3 is bound as an array after the window's $1
// and $2.
constexpr std::string_view kSalesBreakdownScoped =
    SALES_BREAKDOWN(" AND store_id = ANY($3::bigint[])");

// Stock rows of products not deleted; WAREHOUSES narrows them to $1.
#define STOCK_BREAKDOWN(WAREHOUSES)                                                           \
  "WITH st AS (SELECT s.quantity, s.quantity * p.purchase_price AS value, p.category_id "     \
  "FROM stocks s JOIN products p ON p.id = s.product_id WHERE p.deleted_at IS NULL" WAREHOUSES \
  ") "                                                                                        \
  "SELECT 'total' AS \"Kind\", '' AS \"Label\", 0 AS \"Orders\", "                            \
  "COALESCE(sum(quantity), 0) AS \"Qty\", COALESCE(sum(value), 0) AS \"Total\" FROM st "      \
  "UNION ALL "                                                                                \
  "SELECT 'category', COALESCE(c.name, 'Lainnya'), 0, sum(st.quantity), sum(st.value) "       \
  "FROM st LEFT JOIN categories c ON c.id = st.category_id GROUP BY 2"

// Unlike the sales breakdown this has no product rows. The total branch aggregates without GROUP
// BY and so yields one row even with no stock, where COALESCE turns its null sums into 0.
constexpr std::string_view kStockBreakdown = STOCK_BREAKDOWN("");
// $1 holds warehouse ids, not store ids; StockBreakdownScoped translates them first.
constexpr std::string_view kStockBreakdownScoped =
    STOCK_BREAKDOWN(" AND s.warehouse_id = ANY($1::bigint[])");

// Half-open, so a month's window ends on the first of the next: 2024-03-01 to 2024-04-01 takes in
// March 31 and leaves out April 1. col must be a string literal, since it is joined to its
// neighbours at compile time.
#define IN_WINDOW(col) col " >= $1::date AND " col " < $2::date"

// Only days with orders give a row. The day text is the key on which SalesReportExtras matches
// these sums with those of kGalonByDay.
constexpr std::string_view kMarketByDay =
    "SELECT order_date::text AS day, sum(total_amount) AS total FROM sales_orders "
    "WHERE " IN_WINDOW("order_date") " AND status <> 'cancelled' GROUP BY 1";

// Dated by the database session's calendar date of the creation time.
constexpr std::string_view kGalonByDay =
    "SELECT created_at::date::text AS day, sum(quantity * unit_price) AS total "
    "FROM galon_transactions "
    "WHERE status = 'completed' AND " IN_WINDOW("created_at::date") " GROUP BY 1";

// Only payments in the long invoice form count.
constexpr std::string_view kByPayment =
    "SELECT p.payment_method AS \"Method\", sum(p.amount) AS \"Revenue\" FROM payments p "
    "JOIN invoices inv ON inv.id = p.payable_id JOIN sales_orders so ON so.id = inv.sales_order_id "
    "WHERE p.payable_type = 'App\\Models\\Invoice' AND " IN_WINDOW("so.order_date")
    " AND so.status <> 'cancelled' GROUP BY 1 ORDER BY 2 DESC, 1";

// Equal unit sums are ordered by name, so which products make the cut at eight does not vary
// between runs.
constexpr std::string_view kTopUnits =
    "SELECT p.name AS \"Name\", sum(i.quantity) AS \"Units\" FROM sales_order_items i "
    "JOIN sales_orders so ON so.id = i.sales_order_id JOIN products p ON p.id = i.product_id "
    "WHERE " IN_WINDOW("so.order_date") " AND so.status <> 'cancelled' "
    "GROUP BY 1 ORDER BY 2 DESC, 1 LIMIT 8";

// The item sum is a subquery of its own because joining the items to the outer query would count
// an order once per line. The outer WHERE keeps cancelled orders so they can be counted, while
// items_sold leaves them out. Pending is whatever status is neither done nor cancelled, so a newly
// added status counts as pending.
constexpr std::string_view kCounts =
    "SELECT (SELECT COALESCE(sum(i.quantity), 0) FROM sales_order_items i "
    "JOIN sales_orders so ON so.id = i.sales_order_id "
    "WHERE " IN_WINDOW("so.order_date") " AND so.status <> 'cancelled') AS items_sold, "
    "count(*) FILTER (WHERE status IN ('paid', 'invoiced', 'delivered')) AS done, "
    "count(*) FILTER (WHERE status NOT IN ('paid', 'invoiced', 'delivered', 'cancelled')) "
    "AS pending, count(*) FILTER (WHERE status = 'cancelled') AS cancelled "
    "FROM sales_orders WHERE " IN_WINDOW("order_date");

// The receivable invoices as the receivables export lists them (the join to
// the customer included), summed instead of listed.
constexpr std::string_view kInvoicingTotals =
    "SELECT count(*) AS total, COALESCE(sum(i.total_amount), 0) AS total_value, "
    "COALESCE(sum(i.paid_amount), 0) AS paid, COALESCE(sum(i.remaining_amount), 0) AS outstanding, "
    "COALESCE(sum(i.remaining_amount) FILTER (WHERE i.remaining_amount > 0 "
    "AND i.due_date < $3::date), 0) AS overdue "
    "FROM invoices i JOIN customers c ON c.id = i.customer_id "
    "WHERE i.status IN ('unpaid', 'partial', 'paid') "
    "AND ($1::date IS NULL OR i.invoice_date >= $1::date) "
    "AND ($2::date IS NULL OR i.invoice_date <= $2::date)";

// The single row of kCounts; the fields carry the names of its column aliases, so rename both
// together.
struct SummaryOrderCounts {
  Decimal items_sold;
  int64_t done = 0;
  int64_t pending = 0;
  int64_t cancelled = 0;
};
BOOST_DESCRIBE_STRUCT(SummaryOrderCounts, (), (items_sold, done, pending, cancelled))

// A day (YYYY-MM-DD) and its sum.
struct SummaryDaySum {
  std::string day;
  Decimal total;
};
BOOST_DESCRIBE_STRUCT(SummaryDaySum, (), (day, total))

std::map<std::string, Decimal> SumsByDay(database::DBTX& db, std::string_view sql,
                                         const std::string& from, const std::string& to) {
  // Keyed by YYYY-MM-DD text, so iteration runs in date order for four-digit years. The statements
  // passed in group by day, so no assignment overwrites another day's sum.
  std::map<std::string, Decimal> out;
  for (SummaryDaySum& d : database::ScanAll<SummaryDaySum>(db.Query(sql, from, to))) {
    out[d.day] = d.total;
  }
  return out;
}

}  // namespace

SummaryRepository::SummaryRepository(std::shared_ptr<database::Pool> pool)
    : pool_(std::move(pool)) {}


// The statement has no outer ORDER BY, so callers find rows by Kind and sort them themselves, as
// the handler does.
std::vector<BreakdownRow> SummaryRepository::SalesBreakdown(const std::string& from,
                                                     const std::string& to) {
  return database::ScanAll<BreakdownRow>(pool_->Query(kSalesBreakdown, from, to));
}

std::vector<BreakdownRow> SummaryRepository::SalesBreakdownScoped(const std::string& from,
                                                           const std::string& to,
                                                           const std::vector<int64_t>& store_ids) {
  // No stores gives no rows at all, not even the total row the statement would return; the handler
  // reads a missing total as zero.
  if (store_ids.empty()) return {};
  return database::ScanAll<BreakdownRow>(
      pool_->Query(kSalesBreakdownScoped, from, to, IDsParam(store_ids)));
}

std::vector<BreakdownRow> SummaryRepository::StockBreakdown() {
  return database::ScanAll<BreakdownRow>(pool_->Query(kStockBreakdown));
}

// Stores without a warehouse read with the id 0, which no warehouse has.
std::vector<BreakdownRow> SummaryRepository::StockBreakdownScoped(const std::vector<int64_t>& store_ids) {
  std::vector<int64_t> warehouses = auth::WarehousesForStores(*pool_, store_ids);
  // With the placeholder the statement still runs and returns its total row, with zero sums.
  if (warehouses.empty()) warehouses.push_back(0);
  return database::ScanAll<BreakdownRow>(pool_->Query(kStockBreakdownScoped, IDsParam(warehouses)));
}

// Five separate statements, so an order written between them can appear in some figures and not in
// others. An exception from one of them discards the whole result, and the handler then answers
// without the extras.
SalesExtras SummaryRepository::SalesReportExtras(const std::string& from, const std::string& to) {
  SalesExtras x;
  // The two day maps merge into one split per day. Market {1st: 100, 2nd: 50} and galon {2nd: 20,
  // 3rd: 5} give the splits 100/0, 50/20 and 0/5, the totals 150 and 25, and the ByDay values 100,
  // 70 and 5.
  const std::map<std::string, Decimal> market = SumsByDay(*pool_, kMarketByDay, from, to);
  std::map<std::string, Decimal> galon = SumsByDay(*pool_, kGalonByDay, from, to);
  for (const auto& [day, sum] : market) {
    const auto g = galon.find(day);
    x.DaySplit.push_back(::reports::DaySplit{ShortDayLabel(day), sum,
                                             g == galon.end() ? Decimal{} : g->second});
    x.Market += sum;
  }
  // Each galon day adds to the total here, but only days without market sales add a split, since
  // the loop above already paired the others.
  for (const auto& [day, sum] : galon) {
    if (!market.count(day)) x.DaySplit.push_back(::reports::DaySplit{ShortDayLabel(day), {}, sum});
    x.Galon += sum;
  }
  std::stable_sort(x.DaySplit.begin(), x.DaySplit.end(),
                   [](const auto& a, const auto& b) { return a.Label < b.Label; });
  // Built after the sort, so ByDay and DaySplit list the days in the same order.
  for (const auto& d : x.DaySplit) x.ByDay.push_back(DayPoint{d.Label, d.Market + d.Galon});

  x.ByPayment = database::ScanAll<MethodTotal>(pool_->Query(kByPayment, from, to));
  x.TopUnits = database::ScanAll<NameUnits>(pool_->Query(kTopUnits, from, to));
  // An aggregate without GROUP BY returns exactly one row, so an empty window reads as zeros
  // rather than as no row.
  const auto r = database::Scan<SummaryOrderCounts>(pool_->QueryRow(kCounts, from, to));
  x.ItemsSold = r.items_sold;
  x.Done = r.done;
  x.Pending = r.pending;
  x.Cancelled = r.cancelled;
  return x;
}

// An absent bound is meant to reach the statement as a null, which switches that side of the
// window off. Both bounds are inclusive, unlike the sales windows, so a year ends on 12-31. An
// invoice due on today itself is not yet overdue.
InvoicingTotals SummaryRepository::InvoicingReportTotals(const std::optional<std::string>& from,
                                                         const std::optional<std::string>& through,
                                                         const std::string& today) {
  std::string sql(database::kPlanEachCall);
  sql.append(kInvoicingTotals);
  return database::Scan<InvoicingTotals>(pool_->QueryRow(sql, from, through, today));
}

}  // namespace reports
