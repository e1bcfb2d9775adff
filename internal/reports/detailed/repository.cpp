// The detailed reports: sales and purchase breakdowns, ageing and the stock
// reports, each a count and then a page over the same conditions.
#include <string>

#include "internal/reports/detailed/store.hpp"
#include "internal/reports/params.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/paging/paging.hpp"

namespace reports {
namespace {

// Every list has optional filters, so every statement is planned for its values.
// A count of 0 answers at once; otherwise the page with the order and window.
template <class Row, class... Args>
PageOf<Row> CountThenPage(database::DBTX& db, std::string_view body, std::string_view order,
                          int64_t page, int64_t per_page, const Args&... args) {
  // The body must not have its own ORDER BY or window, and its placeholders must be exactly $1 to
  // $n in the order of args, because both statements bind the same values.
  PageOf<Row> out;
  std::string count(database::kPlanEachCall);
  // Wrapping the body makes count(*) count its result rows: a grouped body gives the number of
  // groups, after any HAVING, and not the number of orders or lines behind them.
  count.append("SELECT count(*) FROM (").append(body).append(") q");
  out.total = db.QueryRow(count, args...).Int64(0);
  if (out.total == 0) return out;
  // The window takes the two placeholders after the filters. With four filters, LIMIT is $5 and
  // OFFSET is $6; with one filter they are $2 and $3.
  constexpr size_t n = sizeof...(Args);
  std::string sql(database::kPlanEachCall);
  // The order is appended to the body itself, not put around a subquery, so it can name both
  // output columns such as omset and table columns that are not selected, such as c.id.
  sql.append(body)
      .append(" ORDER BY ")
      .append(order)
      .append(" LIMIT $" + std::to_string(n + 1) + " OFFSET $" + std::to_string(n + 2));
  // The page is a second statement, so rows written in between can make it differ from the total.
  // A page past the end gives no rows but keeps the total.
  out.rows = database::ScanAll<Row>(
      db.Query(sql, args..., per_page, paging::Offset(page, per_page)));
  return out;
}

// Orders of the sales reports: not cancelled, in the date range ($1, $2) and,
// with a store list ($3), of those stores only.
#define SALES_ORDERS_TAKEN                                                   \
  "so.status <> 'cancelled' "                                                \
  "AND ($1::date IS NULL OR so.order_date >= $1::date) "                     \
  "AND ($2::date IS NULL OR so.order_date <= $2::date) "                     \
  "AND ($3::bigint[] IS NULL OR so.store_id = ANY($3::bigint[])) "

// Purchases take no store list, so the search pattern is $3 here and not $4 as in the sales
// statements. The text expects a purchase_orders alias po in each scope where it is used.
#define PURCHASE_ORDERS_TAKEN                                                \
  "po.status <> 'cancelled' "                                                \
  "AND ($1::date IS NULL OR po.order_date >= $1::date) "                     \
  "AND ($2::date IS NULL OR po.order_date <= $2::date) "

// Per order its quantity and its cost at the products' current purchase
// price, summed over the lines of the orders taken in one pass.
constexpr std::string_view kSalesByCustomer =
    "SELECT c.code AS customer_code, c.name AS customer_name, count(*) AS orders, "
    "COALESCE(sum(t.qty), 0) AS qty, sum(so.total_amount) AS omset, "
    "sum(so.discount_amount) AS discount, COALESCE(sum(t.cost), 0) AS hpp, "
    "sum(so.total_amount - COALESCE(t.cost, 0)) AS profit "
    "FROM sales_orders so JOIN customers c ON c.id = so.customer_id "
    "LEFT JOIN (SELECT i.sales_order_id, sum(i.quantity) AS qty, "
    "sum(i.quantity * p.purchase_price) AS cost "
    "FROM sales_order_items i JOIN products p ON p.id = i.product_id "
    "JOIN sales_orders so ON so.id = i.sales_order_id "
    "WHERE " SALES_ORDERS_TAKEN "GROUP BY i.sales_order_id) t ON t.sales_order_id = so.id "
    "WHERE " SALES_ORDERS_TAKEN
    "AND ($4::text IS NULL OR c.code ILIKE $4::text OR c.name ILIKE $4::text) "
    "GROUP BY c.id, c.code, c.name";

// Returns count for every store: the store list does not reach them.
constexpr std::string_view kSalesByProduct =
    "SELECT p.code AS product_code, p.name AS product_name, COALESCE(s.qty, 0) AS qty, "
    "COALESCE(s.omset, 0) AS omset, COALESCE(r.retur_qty, 0) AS retur_qty, "
    "COALESCE(r.retur_amount, 0) AS retur_amount "
    "FROM (SELECT i.product_id, sum(i.quantity) AS qty, sum(i.subtotal) AS omset "
    "FROM sales_order_items i JOIN sales_orders so ON so.id = i.sales_order_id "
    "WHERE " SALES_ORDERS_TAKEN "GROUP BY i.product_id) s "
    "FULL JOIN (SELECT ri.product_id, sum(ri.quantity) AS retur_qty, "
    "sum(ri.refund_amount) AS retur_amount "
    "FROM sales_return_items ri JOIN sales_returns sr ON sr.id = ri.sales_return_id "
    "WHERE sr.status = 'completed' "
    "AND ($1::date IS NULL OR sr.return_date >= $1::date) "
    "AND ($2::date IS NULL OR sr.return_date <= $2::date) "
    "GROUP BY ri.product_id) r ON r.product_id = s.product_id "
    "JOIN products p ON p.id = COALESCE(s.product_id, r.product_id) "
    "WHERE (COALESCE(s.qty, 0) > 0 OR COALESCE(r.retur_qty, 0) > 0) "
    "AND ($4::text IS NULL OR p.code ILIKE $4::text OR p.name ILIKE $4::text)";

// Quantities are summed per order before the join, so each order meets at most one row of t.
// Joining the lines directly would repeat the order: one with total 100 and three lines would
// count as 3 orders and add 300. The LEFT JOIN keeps orders that have no lines.
constexpr std::string_view kPurchasesBySupplier =
    "SELECT s.name AS supplier_name, count(*) AS orders, COALESCE(sum(t.qty), 0) AS qty, "
    "sum(po.total_amount) AS total, sum(po.paid_amount) AS paid, "
    "sum(po.remaining_amount) AS remaining "
    "FROM purchase_orders po JOIN suppliers s ON s.id = po.supplier_id "
    "LEFT JOIN (SELECT i.purchase_order_id, sum(i.quantity) AS qty "
    "FROM purchase_order_items i JOIN purchase_orders po ON po.id = i.purchase_order_id "
    "WHERE " PURCHASE_ORDERS_TAKEN "GROUP BY i.purchase_order_id) t "
    "ON t.purchase_order_id = po.id "
    "WHERE " PURCHASE_ORDERS_TAKEN
    "AND ($3::text IS NULL OR s.name ILIKE $3::text OR s.code ILIKE $3::text) "
    "GROUP BY s.id, s.name";

// Works on lines, so the total is the sum of line subtotals and not of order totals. HAVING drops
// products whose quantities add up to 0 or less.
constexpr std::string_view kPurchasesByProduct =
    "SELECT p.code AS product_code, p.name AS product_name, sum(i.quantity) AS qty, "
    "sum(i.received_quantity) AS received, sum(i.subtotal) AS total "
    "FROM purchase_order_items i JOIN purchase_orders po ON po.id = i.purchase_order_id "
    "JOIN products p ON p.id = i.product_id "
    "WHERE " PURCHASE_ORDERS_TAKEN
    "AND ($3::text IS NULL OR p.code ILIKE $3::text OR p.name ILIKE $3::text) "
    "GROUP BY p.id, p.code, p.name HAVING sum(i.quantity) > 0";

// Age against the database's own current date.
#define AGE_COLUMNS(due)                                                     \
  "GREATEST(CURRENT_DATE - " due ", 0)::bigint AS age_days, "                \
  "CASE WHEN CURRENT_DATE - " due " <= 0 THEN 'not_due' "                    \
  "WHEN CURRENT_DATE - " due " <= 30 THEN '1_30' "                           \
  "WHEN CURRENT_DATE - " due " <= 60 THEN '31_60' "                          \
  "WHEN CURRENT_DATE - " due " <= 90 THEN '61_90' ELSE 'over_90' END AS bucket, "

// The age runs from the due date, not the invoice date. Due today gives age 0 and not_due, 30 days
// past gives 1_30, 31 days gives 31_60, and a future due date gives age 0 instead of a negative
// number. An invoice without a customer stays, with an empty party, and can be found by its number
// only.
constexpr std::string_view kReceivablesAging =
    "SELECT i.invoice_number AS number, COALESCE(c.name, '') AS party, "
    "to_char(i.invoice_date, 'YYYY-MM-DD') AS bill_date, " AGE_COLUMNS("i.due_date")
    "i.total_amount AS total, i.remaining_amount AS remaining "
    "FROM invoices i LEFT JOIN customers c ON c.id = i.customer_id "
    "WHERE i.status NOT IN ('paid', 'cancelled') AND i.remaining_amount > 0 "
    "AND ($1::text IS NULL OR i.invoice_number ILIKE $1::text OR c.name ILIKE $1::text)";

// Without a due date an order falls due 30 days after it was placed.
constexpr std::string_view kPayablesAging =
    "SELECT po.po_number AS number, COALESCE(s.name, '') AS party, "
    "to_char(po.order_date, 'YYYY-MM-DD') AS bill_date, "
    AGE_COLUMNS("COALESCE(po.due_date, po.order_date + 30)")
    "po.total_amount AS total, po.remaining_amount AS remaining "
    "FROM purchase_orders po LEFT JOIN suppliers s ON s.id = po.supplier_id "
    "WHERE po.status IN ('received', 'partial') AND po.remaining_amount > 0 "
    "AND ($1::text IS NULL OR po.po_number ILIKE $1::text OR s.name ILIKE $1::text)";


// One row per stock record, so a product held in two warehouses appears twice. avg_cost is the
// product's current purchase price, and value is computed from it: 4 units at 25 give 100. A null
// $1 lifts the warehouse limit, while an empty array matches nothing.
constexpr std::string_view kStockValuation =
    "SELECT p.code AS product_code, p.name AS product_name, st.warehouse_id, "
    "st.quantity AS qty, p.purchase_price AS avg_cost, "
    "st.quantity * p.purchase_price AS value, p.selling_price AS sell_price "
    "FROM stocks st JOIN products p ON p.id = st.product_id "
    "WHERE st.quantity > 0 AND p.deleted_at IS NULL "
    "AND ($1::bigint[] IS NULL OR st.warehouse_id = ANY($1::bigint[])) "
    "AND ($2::text IS NULL OR p.code ILIKE $2::text OR p.name ILIKE $2::text)";

// A movement's day is its calendar day in Jakarta, whatever the configured zone.
#define MOVEMENT_DAY "(m.created_at AT TIME ZONE 'Asia/Jakarta')::date"
// The result is never null: a type with id 5 gives "type #5", a type alone gives just the type,
// and without a type the notes are used, or an empty text. An id without a type is ignored.
#define MOVEMENT_REFERENCE                                                   \
  "CASE WHEN COALESCE(m.reference_type, '') <> '' AND m.reference_id IS NOT NULL "   \
  "THEN m.reference_type || ' #' || m.reference_id "                         \
  "WHEN COALESCE(m.reference_type, '') <> '' THEN m.reference_type "         \
  "ELSE COALESCE(m.notes, '') END AS reference"
// The arguments are placeholder numbers as string literals, because they are pasted into the SQL:
// ("2", "3") gives $2 and $3. Both days are included. With a timestamptz created_at, 18:00 UTC on
// 31 January is 01:00 on 1 February in Jakarta, so an end date of 31 January leaves it out.
#define MOVEMENT_RANGE(from, to)                                             \
  "($" from "::date IS NULL OR " MOVEMENT_DAY " >= $" from "::date) "        \
  "AND ($" to "::date IS NULL OR " MOVEMENT_DAY " <= $" to "::date) "

// qty is signed and taken from the stored before and after quantities: going from 10 to 7 gives
// qty -3 and after 7.
constexpr std::string_view kStockMovements =
    "SELECT to_char(" MOVEMENT_DAY ", 'YYYY-MM-DD') AS date, m.movement_number AS number, "
    "m.movement_type AS type, p.code AS product_code, p.name AS product_name, "
    "m.quantity_after - m.quantity_before AS qty, m.quantity_after AS after, "
    MOVEMENT_REFERENCE " "
    "FROM stock_movements m JOIN products p ON p.id = m.product_id "
    "WHERE ($1::bigint[] IS NULL OR m.warehouse_id = ANY($1::bigint[])) "
    "AND " MOVEMENT_RANGE("2", "3")
    "AND ($4::text IS NULL OR m.movement_number ILIKE $4::text OR p.code ILIKE $4::text "
    "OR p.name ILIKE $4::text)";

// Runs as it stands, without CountThenPage, so it carries its own leading comment and order. A
// change from 10 to 7 gives in 0, out 3 and balance 7. The balance is the one stored with the
// movement, not a sum over the rows returned, so a start date does not make it begin at zero. IN
// is a reserved word, hence the quoted names.
constexpr std::string_view kStockCard =
    "/* plan each call */ SELECT to_char(" MOVEMENT_DAY ", 'YYYY-MM-DD') AS date, "
    "m.movement_number AS number, m.movement_type AS type, "
    "GREATEST(m.quantity_after - m.quantity_before, 0) AS \"in\", "
    "GREATEST(m.quantity_before - m.quantity_after, 0) AS \"out\", "
    "m.quantity_after AS balance, " MOVEMENT_REFERENCE " "
    "FROM stock_movements m "
    "WHERE m.product_id = $1 AND ($2::bigint = 0 OR m.warehouse_id = $2::bigint) "
    "AND ($3::bigint[] IS NULL OR m.warehouse_id = ANY($3::bigint[])) "
    "AND " MOVEMENT_RANGE("4", "5")
    "ORDER BY m.created_at ASC, m.id ASC";

#undef SALES_ORDERS_TAKEN
#undef PURCHASE_ORDERS_TAKEN
#undef AGE_COLUMNS
#undef MOVEMENT_DAY
#undef MOVEMENT_REFERENCE
#undef MOVEMENT_RANGE

}  // namespace

// The pool must not be null, since the reports dereference it without a check.
DetailedRepository::DetailedRepository(std::shared_ptr<database::Pool> pool)
    : pool_(std::move(pool)) {}

// An order with total_amount 100 and 2 units at purchase price 30 adds 100 to omset, 60 to hpp and
// 40 to profit. Without lines its cost is 0 and the whole total becomes profit.
PageOf<SalesByCustomerRow> DetailedRepository::SalesByCustomer(const BreakdownFilter& f) {
  // The closing c.id gives customers with equal omset and name a fixed place. Without a unique
  // last key, LIMIT and OFFSET could repeat or skip a row between pages; the other lists end in an
  // id for the same reason.
  return CountThenPage<SalesByCustomerRow>(
      *pool_, kSalesByCustomer, "omset DESC, customer_name ASC, c.id ASC", f.Page, f.PerPage,
      DateOrNull(f.DateFrom), DateOrNull(f.DateTo), IDsParam(f.StoreIDs), SearchPattern(f.Search));
}

// Sales and returns stand side by side and are not netted: 5 sold and 2 returned give qty 5 and
// retur_qty 2. A product with returns but no sales in the range still appears, with omset 0.
PageOf<SalesByProductRow> DetailedRepository::SalesByProduct(const BreakdownFilter& f) {
  return CountThenPage<SalesByProductRow>(
      *pool_, kSalesByProduct, "omset DESC, product_name ASC, p.id ASC", f.Page, f.PerPage,
      DateOrNull(f.DateFrom), DateOrNull(f.DateTo), IDsParam(f.StoreIDs), SearchPattern(f.Search));
}

// f.StoreIDs is not passed on, so a store list has no effect on the purchase reports.
PageOf<PurchasesBySupplierRow> DetailedRepository::PurchasesBySupplier(const BreakdownFilter& f) {
  return CountThenPage<PurchasesBySupplierRow>(
      *pool_, kPurchasesBySupplier, "total DESC, supplier_name ASC, s.id ASC", f.Page, f.PerPage,
      DateOrNull(f.DateFrom), DateOrNull(f.DateTo), SearchPattern(f.Search));
}

PageOf<PurchasesByProductRow> DetailedRepository::PurchasesByProduct(const BreakdownFilter& f) {
  return CountThenPage<PurchasesByProductRow>(
      *pool_, kPurchasesByProduct, "total DESC, product_name ASC, p.id ASC", f.Page, f.PerPage,
      DateOrNull(f.DateFrom), DateOrNull(f.DateTo), SearchPattern(f.Search));
}

// The earliest due date comes first, and among equal dates the largest remaining amount.
PageOf<AgingRow> DetailedRepository::ReceivablesAging(const AgingFilter& f) {
  return CountThenPage<AgingRow>(*pool_, kReceivablesAging,
                                 "i.due_date ASC, i.remaining_amount DESC, i.id ASC", f.Page, f.PerPage,
                                 SearchPattern(f.Search));
}

// The due date is not a selected column, so the order repeats its expression. It must stay the
// same as in kPayablesAging, or the sorting no longer follows the ages shown.
PageOf<AgingRow> DetailedRepository::PayablesAging(const AgingFilter& f) {
  return CountThenPage<AgingRow>(*pool_, kPayablesAging,
                                 "COALESCE(po.due_date, po.order_date + 30) ASC, "
                                 "po.remaining_amount DESC, po.id ASC", f.Page, f.PerPage,
                                 SearchPattern(f.Search));
}

PageOf<StockValuationRow> DetailedRepository::StockValuation(const StockValuationFilter& f) {
  return CountThenPage<StockValuationRow>(
      *pool_, kStockValuation, "value DESC, product_name ASC, st.id ASC", f.Page, f.PerPage,
      IDsParam(f.WarehouseIDs), SearchPattern(f.Search));
}

// The warehouse list is bound first here, unlike the breakdowns, which begin with the dates. This
// order has to follow the placeholders of kStockMovements.
PageOf<StockMovementRow> DetailedRepository::StockMovements(const StockMovementsFilter& f) {
  return CountThenPage<StockMovementRow>(
      *pool_, kStockMovements, "m.created_at DESC, m.id DESC", f.Page, f.PerPage,
      IDsParam(f.WarehouseIDs), DateOrNull(f.DateFrom), DateOrNull(f.DateTo),
      SearchPattern(f.Search));
}

std::vector<StockCardRow> DetailedRepository::StockCard(const StockCardFilter& f) {
  if (f.ProductID <= 0) return {};
  // The chosen warehouse and the permitted list both apply, so asking for a warehouse outside the
  // list gives no rows.
  return database::ScanAll<StockCardRow>(
      pool_->Query(kStockCard, f.ProductID, f.WarehouseID, IDsParam(f.WarehouseIDs),
                   DateOrNull(f.DateFrom), DateOrNull(f.DateTo)));
}

}  // namespace reports
