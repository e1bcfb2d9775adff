// The dashboard reads: one statement each, on the pool, outside any
// transaction.
#include <string>

#include "internal/auth/storequeries.hpp"
#include "internal/reports/dashboard/store.hpp"
#include "internal/reports/lowstock_sql.hpp"
#include "internal/reports/params.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace reports {
namespace {

// Takes the first column as text and parses that into a Decimal. An SQL sum over no rows is NULL,
// so the statements passed here wrap it in COALESCE and an empty range reads as 0.
template <class... Args>
Decimal Sum(database::DBTX& db, std::string_view sql, const Args&... args) {
  return database::scan::ParseNumeric(db.QueryRow(sql, args...).Text(0));
}

// Reads the first column as a 64-bit integer. count() is already a bigint and gives 0 over no
// rows; a sum() of bigints is numeric in Postgres, so a statement that adds up kept counts has to
// cast its result back to bigint.
template <class... Args>
int64_t Count(database::DBTX& db, std::string_view sql, const Args&... args) {
  return db.QueryRow(sql, args...).Int64(0);
}

// Active products at or below their minimum in some stock row, or with none.
constexpr std::string_view kLowStock = "SELECT count(*) " REPORTS_LOW_STOCK_FROM;

// DISTINCT keeps a product that is low in several warehouses at one count: with min_stock 10 and
// rows of 4 and 7 it counts once, and with rows of 4 and 50 it still counts for the 4. The inner
// join drops products with no stock row in the given warehouses, unlike the platform-wide count.
constexpr std::string_view kLowStockScoped =
    "SELECT count(DISTINCT p.id) FROM products p JOIN stocks s ON s.product_id = p.id "
    "WHERE p.is_active AND s.warehouse_id = ANY($1::bigint[]) AND s.quantity <= p.min_stock";

// The row StockSummary scans. StockSummaryFigures carries no member description, so the values are
// read into this struct first and then copied over.
struct DashboardStockRow {
  Decimal value;
  int64_t products = 0;
};
// The described members carry the names and the order of the statement's columns; change the two
// together.
BOOST_DESCRIBE_STRUCT(DashboardStockRow, (), (value, products))

struct DashboardVisitCounts {
  // Every visit of the day whatever its status, so completed is a part of it and not a second
  // group.
  int64_t visits = 0;
  int64_t completed = 0;
};
BOOST_DESCRIBE_STRUCT(DashboardVisitCounts, (), (visits, completed))

struct DashboardCustomerCounts {
  // With from not after to, existing and fresh do not overlap and add up to total.
  int64_t existing = 0;
  int64_t fresh = 0;
  int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(DashboardCustomerCounts, (), (existing, fresh, total))

}  // namespace

// reads_at_once_ is worked out from the member pool_, since the parameter has been moved from by
// then. This relies on pool_ being declared before reads_at_once_ in the class. A null pool gives
// 1 instead of being dereferenced.
DashboardRepository::DashboardRepository(std::shared_ptr<database::Pool> pool)
    : pool_(std::move(pool)), reads_at_once_(pool_ ? DashboardReadsAtOnce(*pool_) : 1) {}

// The end is exclusive: from the first of March to the first of April takes the orders of 31 March
// and none of 1 April. It reads the kept day totals, not the orders themselves.
Decimal DashboardRepository::MonthSales(const std::string& from, const std::string& to) {
  return Sum(*pool_,
             "SELECT COALESCE(sum(total_amount), 0) FROM sales_order_day_totals "
             "WHERE order_date >= $1::date AND order_date < $2::date AND status <> 'cancelled'",
             from, to);
}

// Same half-open range as MonthSales, but summed over the purchase orders themselves.
Decimal DashboardRepository::MonthPurchase(const std::string& from, const std::string& to) {
  return Sum(*pool_,
             "SELECT COALESCE(sum(total_amount), 0) FROM purchase_orders WHERE order_date >= "
             "$1::date AND order_date < $2::date AND status <> 'cancelled'",
             from, to);
}

// Adds what is still owed, not the invoice totals: an invoice of 100 with 40 paid adds its
// remaining 60.
Decimal DashboardRepository::ReceivablesBalance() {
  return Sum(*pool_,
             "SELECT COALESCE(sum(remaining_amount), 0) FROM invoices "
             "WHERE status IN ('unpaid', 'partial')");
}

// Orders still in draft, approved or sent add nothing here, although ActivePOsCount counts them
// while an amount remains.
Decimal DashboardRepository::PayablesBalance() {
  return Sum(*pool_,
             "SELECT COALESCE(sum(remaining_amount), 0) FROM purchase_orders "
             "WHERE status IN ('received', 'partial')");
}

int64_t DashboardRepository::LowStockCount() { return Count(*pool_, kLowStock); }

// Takes two statements: the stores are first turned into their warehouses, because stock rows are
// kept per warehouse.
int64_t DashboardRepository::LowStockCountScoped(const std::vector<int64_t>& store_ids) {
  const std::vector<int64_t> warehouses = auth::WarehousesForStores(*pool_, store_ids);
  // No warehouse means no stock row could match, so the second statement is spared.
  if (warehouses.empty()) return 0;
  return Count(*pool_, kLowStockScoped, IDsParam(warehouses));
}

// The id breaks ties between entries logged at the same instant, so the order and the cut at the
// limit stay stable.
std::vector<RecentActivityRow> DashboardRepository::RecentActivity(int64_t limit) {
  return database::ScanAll<RecentActivityRow>(pool_->Query(
      "SELECT l.id, l.user_id, COALESCE(l.module, '') AS module, COALESCE(l.action, '') AS action, "
      "l.description, l.created_at::text AS created_at FROM activity_logs l "
      "ORDER BY l.created_at DESC, l.id DESC LIMIT $1",
      limit));
}

// No upper bound: an order dated after this month forms a later group. Days
// are summed first, so the month label is written once a day; a month whose
// kept rows net to no order has no point, as a month without orders.
std::vector<SalesChartPoint> DashboardRepository::SalesChart(const std::string& from, int64_t limit) {
  // Months come out oldest first, as YYYY-MM text sorts by time, so the limit cuts off the latest
  // months. Months without a point are not filled in here.
  return database::ScanAll<SalesChartPoint>(pool_->Query(
      "SELECT to_char(d.day, 'YYYY-MM') AS month, sum(d.total) AS total, "
      "sum(d.orders)::bigint AS orders FROM (SELECT order_date AS day, "
      "sum(total_amount) AS total, sum(orders) AS orders FROM sales_order_day_totals "
      "WHERE order_date >= $1::date AND status <> 'cancelled' GROUP BY order_date) d "
      "GROUP BY 1 HAVING sum(d.orders) <> 0 ORDER BY 1 LIMIT $2",
      from, limit));
}

// Uses the same table and the same status rule as MonthSales, so a day's figure agrees with its
// share of the month.
Decimal DashboardRepository::TodaySales(const std::string& day) {
  return Sum(*pool_,
             "SELECT COALESCE(sum(total_amount), 0) FROM sales_order_day_totals "
             "WHERE order_date = $1::date AND status <> 'cancelled'",
             day);
}

// Adds the kept order counts over all days, without a date bound, and casts the sum for Count.
int64_t DashboardRepository::PendingOrdersCount() {
  return Count(*pool_,
               "SELECT COALESCE(sum(orders), 0)::bigint FROM sales_order_day_totals WHERE status IN "
               "('draft', 'pending_approval', 'confirmed', 'picking', 'shipped')");
}

// The comparison is strict: an invoice due on the given day is not overdue yet, and one without a
// due date does not count.
int64_t DashboardRepository::OverdueInvoicesCount(const std::string& day) {
  return Count(*pool_,
               "SELECT count(*) FROM invoices WHERE status IN ('unpaid', 'partial') "
               "AND due_date IS NOT NULL AND due_date < $1::date",
               day);
}

// An aggregate without GROUP BY returns one row even when nothing matches, so the scan finds value
// 0 and products 0.
StockSummaryFigures DashboardRepository::StockSummary() {
  // Per-product sums of the positive stock rows, as kept, before the
  // products are joined.
  const auto r = database::Scan<DashboardStockRow>(pool_->QueryRow(
      "SELECT COALESCE(sum(q.qty * p.purchase_price), 0) AS value, count(*) AS products FROM "
      REPORTS_STOCKED_PER_PRODUCT " q JOIN products p ON p.id = q.product_id "
      "WHERE p.deleted_at IS NULL"));
  return StockSummaryFigures{r.value, r.products};
}

// Negative quantities lower the figure: rows of 10 and -4 at a purchase price of 5 give 30.
Decimal DashboardRepository::InventoryValue() {
  return Sum(*pool_,
             "SELECT COALESCE(sum(s.quantity * p.purchase_price), 0) FROM stocks s "
             "JOIN products p ON p.id = s.product_id WHERE p.deleted_at IS NULL");
}

// A received order that is fully paid has nothing remaining and drops out.
int64_t DashboardRepository::ActivePOsCount() {
  return Count(*pool_,
               "SELECT count(*) FROM purchase_orders WHERE status IN "
               "('draft', 'approved', 'sent', 'partial', 'received') AND remaining_amount > 0");
}

StoreCountKPI DashboardRepository::StoreCounts() {
  return database::Scan<StoreCountKPI>(pool_->QueryRow(
      "SELECT count(*) AS total, count(*) FILTER (WHERE is_active) AS active FROM stores"));
}

// Payments and income rows in, other cash-flow rows and paid purchases out,
// as kept per day when they are written.
Decimal DashboardRepository::MonthNetCashflow(const std::string& from, const std::string& to) {
  // A flow other than 'in' is subtracted: 100 in and 30 out give 70, and the result may be
  // negative.
  return Sum(*pool_,
             "SELECT COALESCE(sum(CASE WHEN flow = 'in' THEN amount ELSE -amount END), 0) "
             "FROM cash_day_totals WHERE day >= $1::date AND day < $2::date",
             from, to);
}

// created_at is an instant, so the bounds are instants with their offset. A bare date would be
// taken as midnight in the database session's zone, which can shift customers across the month's
// edge.
int64_t DashboardRepository::NewCustomersCount(const std::string& from, const std::string& to) {
  return Count(*pool_,
               "SELECT count(*) FROM customers WHERE deleted_at IS NULL "
               "AND created_at >= $1::timestamptz AND created_at < $2::timestamptz",
               from, to);
}

std::vector<RecentCustomerRow> DashboardRepository::RecentCustomers(int64_t limit) {
  return database::ScanAll<RecentCustomerRow>(pool_->Query(
      "SELECT c.id, c.code, c.name, COALESCE(c.city, '') AS city, c.created_at::text AS created_at "
      "FROM customers c WHERE c.deleted_at IS NULL ORDER BY c.created_at DESC, c.id DESC LIMIT $1",
      limit));
}

// The pair is positional: first all visits, then the completed ones.
std::pair<int64_t, int64_t> DashboardRepository::VisitStats(const std::string& day) {
  const auto r = database::Scan<DashboardVisitCounts>(pool_->QueryRow(
      "SELECT count(*) AS visits, count(*) FILTER (WHERE status = 'completed') AS completed "
      "FROM sales_visits WHERE visit_date = $1::date",
      day));
  return {r.visits, r.completed};
}

// Both NULL and an empty text stand for an activity without a result.
int64_t DashboardRepository::ActivitiesPendingCount() {
  return Count(*pool_,
               "SELECT count(*) FROM sales_activities WHERE result IS NULL OR result = ''");
}

// Counts customers, not invoices: three invoices for one customer in the range count once.
int64_t DashboardRepository::ActiveAOCount(const std::string& from, const std::string& to) {
  return Count(*pool_,
               "SELECT count(DISTINCT customer_id) FROM invoices WHERE status <> 'cancelled' "
               "AND invoice_date >= $1::date AND invoice_date < $2::date",
               from, to);
}

DashboardStore::CustomerCountsRow DashboardRepository::CustomerCounts(const std::string& from,
                                                             const std::string& to) {
  // One statement gives the three figures from the same snapshot, so they agree: 90 existing and 5
  // fresh give a total of 95. A customer created at or after to is in none of them.
  const auto r = database::Scan<DashboardCustomerCounts>(pool_->QueryRow(
      "SELECT count(*) FILTER (WHERE created_at < $1::timestamptz) AS existing, "
      "count(*) FILTER (WHERE created_at >= $1::timestamptz AND created_at < $2::timestamptz) "
      "AS fresh, count(*) FILTER (WHERE created_at < $2::timestamptz) AS total "
      "FROM customers WHERE deleted_at IS NULL",
      from, to));
  return CustomerCountsRow{r.existing, r.fresh, r.total};
}

std::vector<AOPerformanceRow> DashboardRepository::AOPerformance(const std::string& day, int64_t limit) {
  // Visits are grouped before the employees are joined. GROUP BY 1 means the COALESCE result, so
  // visits without a sales_id form group 0, and the LEFT JOIN keeps groups without an employee
  // under a name such as 'AO #0'. Cancelled visits count in the total alone: five visits with two
  // completed and one cancelled give 5, 2 and 2. The mixed-case alias is quoted because Postgres
  // folds unquoted names to lower case.
  return database::ScanAll<AOPerformanceRow>(pool_->Query(
      "SELECT v.sales_id, COALESCE(e.name, 'AO #' || v.sales_id) AS sales_name, "
      "v.n AS \"visitsToday\", v.done AS completed, v.open AS pending FROM ("
      "SELECT COALESCE(sales_id, 0) AS sales_id, count(*) AS n, "
      "count(*) FILTER (WHERE status = 'completed') AS done, "
      "count(*) FILTER (WHERE status NOT IN ('completed', 'cancelled')) AS open "
      "FROM sales_visits WHERE visit_date = $1::date GROUP BY 1) v "
      "LEFT JOIN employees e ON e.id = v.sales_id "
      "ORDER BY v.n DESC, v.sales_id LIMIT $2",
      day, limit));
}

int64_t DashboardRepository::EmployeesCount() {
  return Count(*pool_, "SELECT count(*) FROM employees WHERE deleted_at IS NULL AND is_active");
}

// Applies the employee conditions of EmployeesCount, so inactive or deleted staff do not enter
// either figure. Late arrivals and work from home count as present.
int64_t DashboardRepository::PresentCount(const std::string& day) {
  return Count(*pool_,
               "SELECT count(*) FROM employees e JOIN attendances a ON a.employee_id = e.id "
               "WHERE e.deleted_at IS NULL AND e.is_active AND a.attendance_date = $1::date "
               "AND a.status IN ('present', 'late', 'wfh')",
               day);
}

int64_t DashboardRepository::PendingLeavesCount() {
  return Count(*pool_, "SELECT count(*) FROM leaves WHERE status = 'pending'");
}

// An absent key is a normal case, hence a row check and nullopt. A stored JSON null is a different
// thing and comes back as the text "null".
std::optional<std::string> DashboardRepository::GetAppSetting(const std::string& key) {
  const database::Result r = pool_->Query("SELECT value::text FROM app_settings WHERE key = $1", key);
  if (r.Rows() == 0) return std::nullopt;
  return r.String(0, 0);
}

// Replaces the whole document, so of two writers the later one wins. Text that is not valid JSON
// fails at the jsonb cast.
void DashboardRepository::UpsertAppSetting(const std::string& key, const std::string& json) {
  pool_->Exec(
      "INSERT INTO app_settings (key, value, updated_at) VALUES ($1, $2::jsonb, now()) "
      "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value, updated_at = now()",
      key, json);
}

std::string DashboardRepository::MergeAppSetting(const std::string& key, const std::string& whole,
                                                 const std::string& patch) {
  // The patch is not applied on a first insert, so `whole` must already contain it. On conflict,
  // || replaces top-level members: {"a":1,"b":2} with patch {"b":3} becomes {"a":1,"b":3}. A
  // stored value that is no object is taken as {} first, since || would otherwise build an array.
  return pool_
      ->QueryRow(
          "INSERT INTO app_settings (key, value, updated_at) VALUES ($1, $2::jsonb, now()) "
          "ON CONFLICT (key) DO UPDATE SET value = CASE jsonb_typeof(app_settings.value) "
          "WHEN 'object' THEN app_settings.value ELSE '{}'::jsonb END || $3::jsonb, "
          "updated_at = now() RETURNING value::text",
          key, whole, patch)
      .String(0);
}

// Deleting a key that is not there matches no row and is no error.
void DashboardRepository::DeleteAppSetting(const std::string& key) {
  pool_->Exec("DELETE FROM app_settings WHERE key = $1", key);
}

}  // namespace reports
