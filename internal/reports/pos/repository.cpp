// The point-of-sale dashboard: the day's trading against yesterday, a
// fourteen-day trend of shop orders and completed galon sales, low stock and
// the day's lists. Company-wide, computed at each request.
#include <algorithm>
#include <map>
#include <string>

#include "internal/reports/lowstock_sql.hpp"
#include "internal/reports/params.hpp"
#include "internal/reports/pos/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/fiber/fiber.hpp"

namespace reports {
namespace {

using BC = timeutil::BusinessClock;

// Percent change against yesterday, or empty when yesterday was zero, where the division has no
// result. 150 after 100 gives 50, 80 after 100 gives -20; a first sale after an idle day has no
// percentage at all.
std::optional<double> Delta(double today, double yesterday) {
  if (yesterday == 0) return std::nullopt;
  return (today - yesterday) / yesterday * 100.0;
}

// The column is pasted between string literals, so the argument must be a literal itself. The
// value is moved to UTC before formatting, which is what makes the fixed Z at the end true.
#define RFC3339(col) "to_char(" col " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"
// Reads the outer row through the alias so, which a statement using it must give to sales_orders.
// An order whose shift finds no match yields NULL.
#define CASHIER_NAME                                                                     \
  "(SELECT u.name FROM cashier_shifts cs JOIN users u ON u.id = cs.cashier_id "          \
  "WHERE cs.id = so.shift_id)"
// The payment with the lowest id over the order's invoices, or NULL when there is none; it also
// needs the alias so. LIMIT 1 is required, as a subquery used as a value fails on a second row.
#define PAID_BY                                                                          \
  "(SELECT p.payment_method FROM payments p JOIN invoices inv ON inv.id = p.payable_id " \
  "WHERE p.payable_type = 'App\\Models\\Invoice' AND inv.sales_order_id = so.id "        \
  "ORDER BY p.id LIMIT 1)"

// Both days come from one scan, split by FILTER. A sum over no rows is NULL and needs COALESCE,
// while count gives 0 by itself; without GROUP BY there is one row even on days without orders.
constexpr std::string_view kTwoDays =
    "SELECT COALESCE(sum(total_amount) FILTER (WHERE order_date = $1::date), 0) AS revenue_today, "
    "count(*) FILTER (WHERE order_date = $1::date) AS transactions_today, "
    "COALESCE(sum(total_amount) FILTER (WHERE order_date = $2::date), 0) AS revenue_yesterday, "
    "count(*) FILTER (WHERE order_date = $2::date) AS transactions_yesterday "
    "FROM sales_orders WHERE status <> 'cancelled' AND order_date IN ($1::date, $2::date)";

// Members carry the names and the order of the column aliases in kTwoDays; change the two
// together.
struct POSTwoDays {
  Decimal revenue_today;
  int64_t transactions_today = 0;
  Decimal revenue_yesterday;
  int64_t transactions_yesterday = 0;
};
BOOST_DESCRIBE_STRUCT(POSTwoDays, (),
                      (revenue_today, transactions_today, revenue_yesterday,
                       transactions_yesterday))

// The per-product figures kept as lines are written (lines of orders not
// cancelled, by order date): a day or two weeks of them instead of the lines.
// A product counts once a line of the days counts under it.
constexpr std::string_view kItemsToday =
    "SELECT COALESCE(sum(quantity), 0) FROM sales_product_day_totals WHERE order_date = $1::date";

// The low-stock products (active, at or below their minimum in some stock row,
// or without any) in one pass over the per-product stock figures: the first
// eight, lowest total first, each carrying how many there are.
constexpr std::string_view kPosLow =
    "SELECT p.id, p.name, COALESCE(s.qty, 0) AS quantity, p.min_stock, count(*) OVER () AS total "
    REPORTS_LOW_STOCK_FROM "ORDER BY 3, p.id LIMIT 8";

// total repeats on each row, because the window count is taken before LIMIT: with 23 low products,
// eight rows arrive and each says 23.
struct POSLowRow {
  int64_t id = 0;
  std::string name;
  Decimal quantity;
  Decimal min_stock;
  int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(POSLowRow, (), (id, name, quantity, min_stock, total))

constexpr std::string_view kMarketByDay =
    "SELECT order_date::text AS day, sum(total_amount) AS total, count(*) AS orders "
    "FROM sales_orders "
    "WHERE status <> 'cancelled' AND order_date BETWEEN $1::date AND $2::date GROUP BY 1";

// A day without orders has no row here; the loop over the trend's days fills the gap with zeros.
struct POSDaySales {
  std::string day;
  Decimal total;
  int64_t orders = 0;
};
BOOST_DESCRIBE_STRUCT(POSDaySales, (), (day, total, orders))

// Dated by the database's own calendar date of the creation time (its session
// time zone). The range a day wider on either side finds the rows by creation
// time; the date itself decides.
#define GALON_DAYS(from, to)                                                               \
  "g.status = 'completed' AND g.created_at >= (" from "::date - 1)::timestamptz "          \
  "AND g.created_at < (" to "::date + 2)::timestamptz "                                    \
  "AND g.created_at::date BETWEEN " from "::date AND " to "::date"

constexpr std::string_view kGalonByDay =
    "SELECT g.created_at::date::text AS day, sum(g.quantity * g.unit_price) AS total "
    "FROM galon_transactions g WHERE " GALON_DAYS("$1", "$2") " GROUP BY 1";

// day is matched as text with the keys made by FormatDate, so both must spell a date alike.
struct POSDayGalon {
  std::string day;
  Decimal total;
};
BOOST_DESCRIBE_STRUCT(POSDayGalon, (), (day, total))

// Products that share a name form one row.
constexpr std::string_view kPosTopProducts =
    "SELECT p.name AS \"Name\", sum(k.quantity) AS \"Units\" FROM sales_product_day_totals k "
    "JOIN products p ON p.id = k.product_id WHERE k.order_date BETWEEN $1::date AND $2::date "
    "GROUP BY p.name HAVING sum(k.lines) <> 0 ORDER BY 2 DESC, 1 LIMIT 6";

// Not bound to today: after a quiet morning the list still shows earlier days. The id settles
// orders created at the same moment.
constexpr std::string_view kRecent =
    "SELECT so.id AS \"ID\", so.so_number AS \"Number\", " RFC3339("so.created_at") " AS \"Date\", "
    CASHIER_NAME " AS \"Cashier\", " PAID_BY " AS \"PaymentMethod\", so.total_amount AS \"Total\" "
    "FROM sales_orders so WHERE so.order_type IN ('pos', 'regular') AND so.status <> 'cancelled' "
    "ORDER BY so.created_at DESC, so.id DESC LIMIT 8";

// Yields the same columns as kGalonToday, since both fill SaleRow. An order without an invoice
// payment is shown as paid in cash.
constexpr std::string_view kMarketToday =
    "SELECT so.id AS \"ID\", so.so_number AS \"Number\", " RFC3339("so.created_at") " AS \"Date\", "
    "(SELECT count(*) FROM sales_order_items i WHERE i.sales_order_id = so.id) AS \"ItemCount\", "
    CASHIER_NAME " AS \"Cashier\", 'market' AS \"Type\", "
    "COALESCE(" PAID_BY ", 'cash') AS \"PaymentMethod\", so.total_amount AS \"Total\" "
    "FROM sales_orders so WHERE so.order_date = $1::date AND so.status <> 'cancelled' "
    "ORDER BY so.id DESC";

// Passing one date as both ends narrows GALON_DAYS to a single day. Only the item count is cut to
// a whole number: 2.5 units at 6000 show 2 items and a total of 15000.
constexpr std::string_view kGalonToday =
    "SELECT g.id AS \"ID\", g.transaction_number AS \"Number\", " RFC3339("g.created_at")
    " AS \"Date\", trunc(g.quantity)::bigint AS \"ItemCount\", NULL::text AS \"Cashier\", "
    "'galon' AS \"Type\", 'tunai' AS \"PaymentMethod\", g.quantity * g.unit_price AS \"Total\" "
    "FROM galon_transactions g WHERE " GALON_DAYS("$1", "$1") " "
    "ORDER BY g.id DESC";

// Grouped by product id, so two products of one name stay apart, unlike in kPosTopProducts. ORDER
// BY 4 means the revenue.
constexpr std::string_view kTodayItems =
    "SELECT p.id AS \"ProductID\", p.name AS \"Name\", sum(k.quantity) AS \"Qty\", "
    "sum(k.subtotal) AS \"Revenue\" FROM sales_product_day_totals k "
    "JOIN products p ON p.id = k.product_id WHERE k.order_date = $1::date "
    "GROUP BY p.id, p.name HAVING sum(k.lines) <> 0 ORDER BY 4 DESC, p.id LIMIT 20";

}  // namespace

POSRepository::POSRepository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

// Runs eight reads, then joins their results in memory. Each task writes a variable no other task
// touches, so they need no lock; a new read must keep to that. The number at once is a sixth of
// the pool, held between 1 and 4: 12 connections allow 2, 30 allow 4.
POSDashboard POSRepository::POSDashboard(date::year_month_day today) {
  const std::string d_today = BC::FormatDate(today);
  const std::string d_yesterday = BC::FormatDate(date::sys_days{today} - date::days{1});
  // Thirteen days back, as today is the fourteenth: for 14 March the range starts on 1 March.
  const date::sys_days first = date::sys_days{today} - date::days{13};
  const std::string d_first = BC::FormatDate(first);

  reports::POSDashboard out;
  POSTwoDays two;
  std::string items_today;
  std::vector<POSDaySales> market_days;
  std::vector<POSDayGalon> galon_days;
  // Held apart from out.TodaySales, which the market task fills at the same time, and appended
  // once both are done.
  std::vector<SaleRow> galon_today;
  std::vector<POSLowRow> low;
  database::Pool& db = *pool_;
  // Independent reads side by side, as many at once as the dashboards take.
  fiber::RunAll(
      {
          [&] { two = database::Scan<POSTwoDays>(db.QueryRow(kTwoDays, d_today, d_yesterday)); },
          [&] { items_today = db.QueryRow(kItemsToday, d_today).Text(0); },
          [&] { low = database::ScanAll<POSLowRow>(db.Query(kPosLow)); },
          [&] {
            market_days = database::ScanAll<POSDaySales>(db.Query(kMarketByDay, d_first, d_today));
          },
          [&] {
            galon_days = database::ScanAll<POSDayGalon>(db.Query(kGalonByDay, d_first, d_today));
          },
          [&] {
            out.TopProducts =
                database::ScanAll<NameUnits>(db.Query(kPosTopProducts, d_first, d_today));
          },
          [&] { out.RecentTransactions = database::ScanAll<RecentPOSOrder>(db.Query(kRecent)); },
          [&] { out.TodaySales = database::ScanAll<SaleRow>(db.Query(kMarketToday, d_today)); },
          [&] { galon_today = database::ScanAll<SaleRow>(db.Query(kGalonToday, d_today)); },
          [&] { out.TodayItems = database::ScanAll<ItemRow>(db.Query(kTodayItems, d_today)); },
      },
      static_cast<size_t>(std::clamp(db.config().max_conns / 6, 1, 4)));

  out.RevenueToday = two.revenue_today;
  out.TransactionsToday = two.transactions_today;
  // Only the percentage goes through double; the revenue figures stay Decimal.
  out.RevenueDelta =
      Delta(std::stod(out.RevenueToday.String()), std::stod(two.revenue_yesterday.String()));
  out.TransactionsDelta = Delta(static_cast<double>(out.TransactionsToday),
                                static_cast<double>(two.transactions_yesterday));
  out.ItemsToday = database::scan::ParseNumeric(items_today);
  // Any row carries the full count, so the first will do. No rows means no low product, and
  // front() must not be called then.
  out.LowStockCount = low.empty() ? 0 : low.front().total;
  for (POSLowRow& r : low) {
    out.LowStock.push_back(LowStockProduct{r.id, std::move(r.name), r.quantity, r.min_stock});
  }

  struct Market {
    Decimal sum;
    int64_t count = 0;
  };
  std::map<std::string, Market> market;
  for (POSDaySales& d : market_days) market[d.day] = Market{d.total, d.orders};
  std::map<std::string, Decimal> galon;
  for (POSDayGalon& d : galon_days) galon[d.day] = d.total;
  // Walks the days from oldest to newest, adding one entry per day to each of the three lists, so
  // they have equal length and matching labels.
  for (int i = 0; i < 14; ++i) {
    const date::year_month_day day{first + date::days{i}};
    const std::string key = BC::FormatDate(day);
    const std::string label = ShortDayLabel(key);
    // Tested with count first, because reading a missing key with [] would insert it.
    const Market m = market.count(key) ? market[key] : Market{};
    const Decimal g = galon.count(key) ? galon[key] : Decimal{};
    out.RevenueTrend.push_back(DayPoint{label, m.sum + g});
    out.DayBreakdown.push_back(DaySplit{label, m.sum, g});
    // A day of galon sales only is one transaction, however many there were.
    const bool galon_only = m.count == 0 && g > Decimal{};
    // With no orders and 12000 of galon sales the day counts 1; with three orders and the same
    // galon sales it counts 3.
    out.DailyTransactions.push_back(TxCount{label, galon_only ? 1 : m.count});
    out.MarketToday = out.MarketToday + m.sum;
    out.GalonToday = out.GalonToday + g;
  }
  // Galon sales follow the market sales as a block, so the list is sorted by id within each kind
  // and not by time across them.
  for (SaleRow& g : galon_today) out.TodaySales.push_back(std::move(g));
  return out;
}

}  // namespace reports
