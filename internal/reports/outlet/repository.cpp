// The outlet dashboard: the sales of the caller's stores and the stock of
// their warehouses, computed at each request.
#include <exception>
#include <string>

#include "internal/auth/storequeries.hpp"
#include "internal/reports/outlet/store.hpp"
#include "internal/reports/params.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/logger/caught.hpp"

namespace reports {
namespace {

using BC = timeutil::BusinessClock;

// With several stores in scope the lowest id gives the label, while the figures cover all of them.
constexpr std::string_view kStoreRef =
    "SELECT id, code, name FROM stores WHERE id = ANY($1::bigint[]) ORDER BY id LIMIT 1";

// $1 stores, $2 today, $3 first of the month, $4 first of last month. The
// month has no upper bound: later-dated orders count in it.
constexpr std::string_view kSales =
    "SELECT COALESCE(sum(total_amount) FILTER (WHERE order_date = $2::date), 0) AS today_revenue, "
    "count(*) FILTER (WHERE order_date = $2::date) AS today_count, "
    "COALESCE(sum(total_amount) FILTER (WHERE order_date >= $3::date), 0) AS month_revenue, "
    "count(*) FILTER (WHERE order_date >= $3::date) AS month_count, "
    "COALESCE(sum(total_amount) FILTER (WHERE order_date >= $3::date AND order_type <> 'ecommerce'), 0) "
    "AS offline_revenue, "
    "COALESCE(sum(total_amount) FILTER (WHERE order_date >= $3::date AND order_type = 'ecommerce'), 0) "
    "AS online_revenue, "
    "COALESCE(sum(total_amount) FILTER (WHERE order_date >= $4::date AND order_date < $3::date), 0) "
    "AS previous_month_revenue FROM sales_orders WHERE store_id = ANY($1::bigint[]) AND status <> 'cancelled'";

// Counted per stock row: a product in two of the outlet's warehouses counts twice.
constexpr std::string_view kStock =
    "SELECT COALESCE(sum(s.quantity * p.purchase_price), 0) AS stock_value, "
    "count(*) FILTER (WHERE s.quantity > 0 AND s.quantity < p.min_stock) AS low_stock, "
    "count(*) FILTER (WHERE s.quantity <= 0) AS out_of_stock, "
    "count(DISTINCT s.product_id) AS products "
    "FROM stocks s JOIN products p ON p.id = s.product_id WHERE s.warehouse_id = ANY($1::bigint[])";

// Receives the single row of kSales; the fields carry the names of its column aliases.
struct OutletSalesFigures {
  Decimal today_revenue;
  int64_t today_count = 0;
  Decimal month_revenue;
  int64_t month_count = 0;
  Decimal offline_revenue;
  Decimal online_revenue;
  Decimal previous_month_revenue;
};
BOOST_DESCRIBE_STRUCT(OutletSalesFigures, (),
                      (today_revenue, today_count, month_revenue, month_count, offline_revenue,
                       online_revenue, previous_month_revenue))

struct OutletStockFigures {
  Decimal stock_value;
  int64_t low_stock = 0;
  int64_t out_of_stock = 0;
  int64_t products = 0;
};
BOOST_DESCRIBE_STRUCT(OutletStockFigures, (), (stock_value, low_stock, out_of_stock, products))

constexpr std::string_view kTop =
    "SELECT p.id, p.code, p.name, sum(i.quantity) AS quantity, sum(i.subtotal) AS revenue "
    "FROM sales_order_items i JOIN sales_orders so ON so.id = i.sales_order_id "
    "JOIN products p ON p.id = i.product_id WHERE so.store_id = ANY($1::bigint[]) "
    "AND so.status <> 'cancelled' AND so.order_date >= $2::date "
    "GROUP BY p.id, p.code, p.name ORDER BY 4 DESC, p.id LIMIT 8";

// The newest rows by id, not by created_at. An unchanged quantity reads as 'in', and the left join
// keeps a movement whose product is not found, with an empty name.
constexpr std::string_view kMovements =
    "SELECT m.created_at::date::text AS movement_date, COALESCE(p.name, '') AS product_name, "
    "m.movement_type, CASE WHEN m.quantity_after < m.quantity_before THEN 'out' ELSE 'in' END "
    "AS direction, m.quantity, COALESCE(m.movement_number, '') AS reference_number "
    "FROM stock_movements m LEFT JOIN products p ON p.id = m.product_id "
    "WHERE m.warehouse_id = ANY($1::bigint[]) ORDER BY m.id DESC LIMIT 8";

// Lists stock rows, not products: one product low in two warehouses can appear twice. Rows at 0 or
// less are included, unlike in the low_stock count, and the limit of 10 means the list can be
// shorter than the counts suggest.
constexpr std::string_view kOutletLowList =
    "SELECT p.id, p.code, p.name, s.quantity, p.min_stock, COALESCE(u.symbol, '') AS unit "
    "FROM stocks s JOIN products p ON p.id = s.product_id LEFT JOIN units u ON u.id = p.unit_id "
    "WHERE s.warehouse_id = ANY($1::bigint[]) AND s.quantity < p.min_stock "
    "ORDER BY s.quantity, p.id, s.warehouse_id LIMIT 10";

}  // namespace

OutletRepository::OutletRepository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

// Sales are selected by store and stock by the warehouses of those stores, so the two halves use
// different id lists. Only a failure to read the store label is tolerated; an exception from any
// other statement leaves the method and no partial dashboard is returned.
OutletDashboard OutletRepository::OutletDashboard(const std::vector<int64_t>& store_ids,
                                                  date::year_month_day today) {
  // Inside this method the bare name means the member function, so the struct needs its namespace.
  reports::OutletDashboard out;
  // An empty scope gives zero figures and empty lists without touching the database.
  if (store_ids.empty()) return out;
  // Stores without a warehouse still get their sales figures; only the stock side comes out as
  // zeros and empty lists.
  std::vector<int64_t> warehouses = auth::WarehousesForStores(*pool_, store_ids);
  if (warehouses.empty()) warehouses = {0};  // matches no stock row
  const auto stores = IDsParam(store_ids);
  const auto whs = IDsParam(warehouses);
  try {
    // When no store matches, Store keeps id 0 and empty texts.
    if (auto ref = database::ScanFirst<OutletStoreRef>(pool_->Query(kStoreRef, stores))) {
      out.Store = *ref;
    }
  } catch (const std::exception& e) {
    // The reference is a label only.
    logger::WarnCaught("outlet_report_store_label_unread", e);
  }
  // For 2026-03-15 this is 2026-03-01, and one month less is 2026-02-01. Starting from day 1 keeps
  // the subtraction on a valid date, and January steps back to December of the year before.
  const date::year_month_day m0 = BC::MonthStart(today);
  const std::string d_m0 = BC::FormatDate(m0);
  {
    // The arguments follow the placeholders $1 to $4: stores, today, this month's start, last
    // month's start. Both dates are texts that the statement casts.
    const auto r = database::Scan<OutletSalesFigures>(pool_->QueryRow(
        kSales, stores, BC::FormatDate(today), d_m0, BC::FormatDate(m0 - date::months{1})));
    out.TodayRevenue = r.today_revenue;
    out.TodayCount = r.today_count;
    out.MonthRevenue = r.month_revenue;
    out.MonthCount = r.month_count;
    out.OfflineMonthRev = r.offline_revenue;
    out.OnlineMonthRev = r.online_revenue;
    // Doubles serve the percentage alone; the amounts handed out stay decimals.
    const double prev = std::stod(r.previous_month_revenue.String());
    // For example 300 against 200 gives (300 - 200) / 200 * 100 = 50. The test on prev avoids
    // dividing by zero and leaves the change empty.
    if (prev > 0) out.MonthRevChange = (std::stod(out.MonthRevenue.String()) - prev) / prev * 100.0;
  }
  {
    // An aggregate without GROUP BY yields one row even when no stock matches, so there is always
    // a row to scan.
    const auto r = database::Scan<OutletStockFigures>(pool_->QueryRow(kStock, whs));
    out.StockValue = r.stock_value;
    out.LowStockCount = r.low_stock;
    out.OutOfStockCount = r.out_of_stock;
    // Distinct products, whereas the two counts above are per stock row and can add up to more
    // than this.
    out.TotalProducts = r.products;
  }
  // Ranked by quantity sold, not revenue, with ties going to the lower product id; it starts at
  // the month's first day like the month's totals.
  out.TopProducts = database::ScanAll<OutletTopProduct>(pool_->Query(kTop, stores, d_m0));
  out.RecentMovements = database::ScanAll<OutletMovement>(pool_->Query(kMovements, whs));
  out.LowStockList = database::ScanAll<OutletLowStock>(pool_->Query(kOutletLowList, whs));
  return out;
}

}  // namespace reports
