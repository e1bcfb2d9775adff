// The chart lists: ten statements side by side on the pool, the slowest
// first. The main lists fail the whole set; the stock value, open invoices
// and open purchase orders only lose their own list.
#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "internal/reports/dashboard/store.hpp"
#include "internal/reports/lowstock_sql.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/fiber/fiber.hpp"

namespace reports {
namespace {

#define ORDER_ROW                                                                      \
  "SELECT so.id, so.so_number, COALESCE(c.name, '') AS customer_name, so.status, "     \
  "so.total_amount, so.order_date::text AS order_date FROM sales_orders so "           \
  "LEFT JOIN customers c ON c.id = so.customer_id "
#define ORDER_LATEST " ORDER BY so.created_at DESC, so.id DESC LIMIT "

// Payments in, paid purchases out, cash-flow rows by their own kind, as kept
// per day when they are written.
constexpr std::string_view kCashflowByMonth =
    "SELECT to_char(day, 'YYYY-MM') AS month, "
    "COALESCE(sum(amount) FILTER (WHERE flow = 'in'), 0)::float8 AS income, "
    "COALESCE(sum(amount) FILTER (WHERE flow = 'out'), 0)::float8 AS expense "
    "FROM cash_day_totals WHERE day >= $1::date AND day < $2::date GROUP BY 1";

struct CashflowMonth {
  std::string month;  // YYYY-MM
  double income = 0;
  double expense = 0;
};
BOOST_DESCRIBE_STRUCT(CashflowMonth, (), (month, income, expense))

// A month of the per-product figures kept as lines are written (lines of
// orders not cancelled, by order date), joined to the product and category as
// they are now. A key appears once a line of the month counts under it. Whole
// months read the month rows; any other range the day rows.
#define CATEGORY_SALES(table, date)                                                     \
  "SELECT COALESCE(cat.name, 'Lainnya') AS label, sum(k.subtotal)::float8 AS value "    \
  "FROM " table " k LEFT JOIN products p ON p.id = k.product_id "                       \
  "LEFT JOIN categories cat ON cat.id = p.category_id "                                 \
  "WHERE k." date " >= $1::date AND k." date " < $2::date "                              \
  "GROUP BY 1 HAVING sum(k.lines) <> 0 ORDER BY 2 DESC, 1"
// Products that share a name form one row.
#define TOP_PRODUCTS(table, date)                                                       \
  "SELECT p.name AS \"Name\", sum(k.quantity) AS \"Units\" "                            \
  "FROM " table " k JOIN products p ON p.id = k.product_id "                            \
  "WHERE k." date " >= $1::date AND k." date " < $2::date "                              \
  "GROUP BY p.name HAVING sum(k.lines) <> 0 ORDER BY 2 DESC, 1 LIMIT 8"

constexpr std::string_view kCategorySales = CATEGORY_SALES("sales_product_month_totals", "month");
constexpr std::string_view kTopProducts = TOP_PRODUCTS("sales_product_month_totals", "month");
constexpr std::string_view kCategorySalesByDay =
    CATEGORY_SALES("sales_product_day_totals", "order_date");
constexpr std::string_view kTopProductsByDay = TOP_PRODUCTS("sales_product_day_totals", "order_date");

// A date (YYYY-MM-DD) that is the first of its month.
bool IsMonthStart(const std::string& day) { return day.size() == 10 && day.compare(8, 2, "01") == 0; }

constexpr std::string_view kRecentOrders = ORDER_ROW ORDER_LATEST "8";
constexpr std::string_view kActiveOrders =
    ORDER_ROW "WHERE so.status IN ('draft', 'pending_approval', 'confirmed', 'picking', 'shipped')"
    ORDER_LATEST "200";
// The day's orders are found by their date first and only then ordered: asked
// for the newest 500 at once, the planner walks the creation-time index of
// every order backwards, which reads the whole table when the day's orders are
// not the newest ones (orders dated ahead or back-dated).
constexpr std::string_view kTodayOrders =
    "WITH day AS MATERIALIZED (SELECT id, created_at FROM sales_orders "
    "WHERE order_date = $1::date AND status <> 'cancelled') " ORDER_ROW
    "JOIN (SELECT id FROM day ORDER BY created_at DESC, id DESC LIMIT 500) d ON d.id = so.id"
    ORDER_LATEST "500";

// A product is low when one of its stock rows is at or below its minimum, or
// when it has no row; its quantity is the sum of its rows, as kept.
constexpr std::string_view kLowStockList =
    "SELECT p.id, p.name, COALESCE(s.qty, 0) AS quantity, p.min_stock "
    REPORTS_LOW_STOCK_FROM "ORDER BY 3, p.id LIMIT 10";

// The ten most valuable products are picked from per-product sums before
// their category and unit are joined.
constexpr std::string_view kStockValue =
    "SELECT p.id, p.code, p.name, COALESCE(cat.name, 'Umum') AS category, "
    "COALESCE(u.symbol, 'Pcs') AS unit, v.quantity, p.purchase_price AS hpp, v.stock_value "
    "FROM (SELECT p.id, q.qty AS quantity, q.qty * p.purchase_price AS stock_value "
    " FROM " REPORTS_STOCKED_PER_PRODUCT " q JOIN products p ON p.id = q.product_id "
    " WHERE p.is_active AND p.deleted_at IS NULL ORDER BY stock_value DESC, p.id LIMIT 10) v "
    "JOIN products p ON p.id = v.id "
    "LEFT JOIN categories cat ON cat.id = p.category_id LEFT JOIN units u ON u.id = p.unit_id "
    "ORDER BY v.stock_value DESC, p.id";

constexpr std::string_view kPendingInvoices =
    "SELECT i.id, i.invoice_number, COALESCE(c.name, 'Pelanggan Umum') AS customer_name, "
    "COALESCE(i.due_date::text, '') AS due_date, i.remaining_amount, "
    "COALESCE(i.due_date < CURRENT_DATE, false) AS is_overdue "
    "FROM invoices i LEFT JOIN customers c ON c.id = i.customer_id "
    "WHERE i.status IN ('unpaid', 'partial') "
    "ORDER BY i.due_date ASC NULLS LAST, i.id DESC LIMIT 200";

constexpr std::string_view kActivePOs =
    "SELECT po.id, po.po_number, COALESCE(s.name, 'Supplier Umum') AS supplier_name, "
    "po.order_date::text AS order_date, po.total_amount, po.remaining_amount, po.status "
    "FROM purchase_orders po LEFT JOIN suppliers s ON s.id = po.supplier_id "
    "WHERE po.status IN ('draft', 'approved', 'sent', 'partial', 'received') "
    "AND po.remaining_amount > 0 ORDER BY po.order_date DESC, po.id DESC LIMIT 200";

// A list whose own statement fails stays empty; the cause goes to `failure`.
template <class Row, class... Args>
std::vector<Row> Kept(database::DBTX& db, std::string& failure, std::string_view sql,
                      const Args&... args) {
  try {
    if constexpr (sizeof...(Args) == 0) {
      return database::ScanAll<Row>(db.Query(sql));
    } else {
      return database::ScanAll<Row>(db.Query(sql, args...));
    }
  } catch (const std::exception& e) {
    failure = e.what();
    return {};
  }
}

}  // namespace

size_t DashboardReadsAtOnce(const database::Pool& pool) {
  return static_cast<size_t>(std::clamp(pool.config().max_conns / 6, 1, 4));
}

ChartsExtras DashboardRepository::ChartsExtras(const std::string& from, const std::string& month_start,
                                      const std::string& next, const std::string& today) {
  reports::ChartsExtras x;
  database::Pool& db = *pool_;
  std::vector<CashflowMonth> cashflow;
  const bool months = IsMonthStart(month_start) && IsMonthStart(next);
  const std::string_view top_products = months ? kTopProducts : kTopProductsByDay;
  const std::string_view category_sales = months ? kCategorySales : kCategorySalesByDay;
  // One slot per kept list: the reads run side by side.
  std::string stock_value_failed, pending_failed, pos_failed;
  fiber::RunAll(
      {
          [&] { x.LowStock = database::ScanAll<LowStockProduct>(db.Query(kLowStockList)); },
          [&] { x.StockValueProducts = Kept<ProductStockValue>(db, stock_value_failed, kStockValue); },
          [&] { x.TopProducts = database::ScanAll<NameUnits>(db.Query(top_products, month_start, next)); },
          [&] {
            x.CategorySales =
                database::ScanAll<CategorySale>(db.Query(category_sales, month_start, next));
          },
          [&] { cashflow = database::ScanAll<CashflowMonth>(db.Query(kCashflowByMonth, from, next)); },
          [&] { x.RecentOrders = database::ScanAll<RecentOrder>(db.Query(kRecentOrders)); },
          [&] { x.ActiveOrders = database::ScanAll<RecentOrder>(db.Query(kActiveOrders)); },
          [&] { x.TodaySales = database::ScanAll<RecentOrder>(db.Query(kTodayOrders, today)); },
          [&] { x.PendingInvoices = Kept<PendingInvoice>(db, pending_failed, kPendingInvoices); },
          [&] { x.ActivePOs = Kept<ActivePO>(db, pos_failed, kActivePOs); },
      },
      reads_at_once_);
  const std::pair<std::string_view, const std::string*> kept[] = {
      {"stockValueProducts", &stock_value_failed},
      {"pendingInvoices", &pending_failed},
      {"activePOs", &pos_failed},
  };
  for (const auto& [list, failure] : kept) {
    if (!failure->empty()) x.Failed.push_back(std::string(list) + ": " + *failure);
  }
  // The twelve window labels in order; a month without rows stays 0.
  const auto start = *timeutil::BusinessClock::ParseDate(from);
  for (const CashflowMonth& row : cashflow) {
    for (int m = 0; m < 12; ++m) {
      if (timeutil::BusinessClock::FormatDate(start + date::months{m}).substr(0, 7) == row.month) {
        x.CashflowIncome[m] = row.income;
        x.CashflowExpense[m] = row.expense;
      }
    }
  }
  return x;
}

}  // namespace reports
