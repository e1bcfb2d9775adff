/*
 * Holds the SQL of sales orders and their lines, with thin functions that bind parameters and read
 * rows. The order statements are assembled from shared text macros, so the detail, the list and
 * its count keep the same columns and conditions. A list request turns its filter into positional
 * parameters, picks one of two equivalent search forms by a probe, and adds a sort from a fixed
 * table. Functions ending in Statement only build a statement, for callers that send several
 * together; the others run on the connection or transaction given. No function here begins or
 * commits a transaction.
 */
#include "internal/sales/order_queries.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/auth/storequeries.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/pgarray/pgarray.hpp"

namespace sales {
namespace {

// The detail columns of an order. The payment method is that of the latest
// payment booked on an invoice of the order; the names are joined leniently
// (an order without a sales person or warehouse keeps its row, a deleted
// customer still gives its name).
// clang-format off
#define ORDER_COLUMNS                                                                            \
  "so.id, so.so_number, so.customer_id, so.warehouse_id, so.sales_id, so.store_id, "             \
  "to_char(so.order_date, 'YYYY-MM-DD') AS order_date, so.status, so.order_type, "               \
  "so.source_type, so.subtotal, so.tax_amount, so.discount_amount, so.total_amount, "            \
  "so.paid_amount, so.remaining_amount, so.shipping_cost, so.shipping_address, so.notes, "       \
  "so.received_proof_url, to_char(so.delivery_date, 'YYYY-MM-DD') AS delivery_date, "            \
  "so.created_at, so.updated_at, c.name AS customer_name, e.name AS sales_name, "                \
  "w.name AS warehouse_name, so.payment_terms, "                                                 \
  "COALESCE((SELECT p.payment_method FROM payments p "                                           \
  "JOIN invoices i ON i.id = p.payable_id "                                                      \
  "WHERE p.payable_type IN ('App\\Models\\Invoice', 'invoice') AND i.sales_order_id = so.id "    \
  "ORDER BY p.id DESC LIMIT 1), '') AS payment_method"

// The aliases c and e are also used by the sort table further down. The count statements select
// from sales_orders without these joins, so a list condition may refer to so and its own
// subqueries but not to c, e or w.
#define ORDER_JOINS                                                                              \
  " FROM sales_orders so "                                                                       \
  "LEFT JOIN customers c ON c.id = so.customer_id "                                              \
  "LEFT JOIN employees e ON e.id = so.sales_id "                                                 \
  "LEFT JOIN warehouses w ON w.id = so.warehouse_id "

// Gives NULL, not false, for an order without an address. Each use has to settle that case itself,
// as both places in the list filter do.
#define PICKUP_ADDRESS                                                                           \
  "(strpos(lower(so.shipping_address), 'ambil sendiri') > 0 "                                    \
  "OR strpos(lower(so.shipping_address), 'ambil di toko') > 0)"

// The number as the lookups compare it, read through
// sales_orders_so_number_folded_idx (the same expression, blanks as isspace).
#define SO_NUMBER_FOLDED "lower(btrim(so.so_number, E' \\t\\n\\r\\f\\013'))"

// The list's conditions; a NULL parameter or a false flag restricts nothing.
// The search reaches customers by name whether deleted or not; with a
// customer asked it looks at that customer's name alone, not at every one.
#define LIST_SEARCH                                                                              \
  "WHERE ($1::text IS NULL OR so.so_number ILIKE '%' || $1::text || '%' "                        \
  "OR so.customer_id IN (SELECT cs.id FROM customers cs "                                        \
  "WHERE cs.name ILIKE '%' || $1::text || '%' AND ($6::bigint IS NULL OR cs.id = $6::bigint)) "  \
  "OR so.sales_id IN (SELECT es.id FROM employees es "                                           \
  "WHERE es.name ILIKE '%' || $1::text || '%') "                                                 \
  "OR so.shipping_address ILIKE '%' || $1::text || '%') "

// The same search over every customer, as one set of order ids gathered from
// the trigram indexes of the number, the address and the customers' names
// instead of testing every order; the same rows as above when $1 is set and
// $6 is not.
#define LIST_SEARCH_LED                                                                          \
  "WHERE so.id IN (SELECT m.id FROM sales_orders m "                                            \
  "WHERE m.so_number ILIKE '%' || $1::text || '%' "                                              \
  "OR m.shipping_address ILIKE '%' || $1::text || '%' "                                          \
  "UNION ALL SELECT m.id FROM customers cs JOIN sales_orders m ON m.customer_id = cs.id "        \
  "WHERE cs.name ILIKE '%' || $1::text || '%' "                                                  \
  "UNION ALL SELECT m.id FROM employees es JOIN sales_orders m ON m.sales_id = es.id "           \
  "WHERE es.name ILIKE '%' || $1::text || '%') "

// The numbers follow the order of FilterArgs. Statuses come as one comma-separated text, so
// "paid,shipped" matches either. The address test is guarded on both sides: without IS NULL,
// excluding pickups would also drop orders that have no address. Asking for one store leaves out
// orders without a store, whereas the list of allowed stores lets them through; an allowed list
// with no entries therefore shows just those.
#define LIST_FILTER                                                                              \
  "AND ($2::text IS NULL OR so.status = ANY (string_to_array($2::text, ','))) "                  \
  "AND (NOT $3::bool OR so.status NOT IN ('draft', 'pending_approval')) "                        \
  "AND (NOT $4::bool OR so.shipping_address IS NULL OR NOT " PICKUP_ADDRESS ") "                 \
  "AND (NOT $5::bool OR COALESCE(" PICKUP_ADDRESS ", false)) "                                   \
  "AND ($6::bigint IS NULL OR so.customer_id = $6::bigint) "                                     \
  "AND ($7::text IS NULL OR so.order_type = $7::text) "                                          \
  "AND ($8::text IS NULL OR so.source_type = $8::text) "                                         \
  "AND ($9::date IS NULL OR so.order_date >= $9::date) "                                         \
  "AND ($10::date IS NULL OR so.order_date <= $10::date) "                                       \
  "AND ($11::bigint IS NULL OR so.store_id = $11::bigint) "                                      \
  "AND ($12::bigint[] IS NULL OR so.store_id IS NULL OR so.store_id = ANY ($12::bigint[])) "    \
  "AND ($13::text IS NULL OR " SO_NUMBER_FOLDED " = lower($13::text))"

constexpr std::string_view kGetSalesOrderByID =
    "SELECT " ORDER_COLUMNS ORDER_JOINS "WHERE so.id = $1";

// The lock names so because PostgreSQL refuses FOR UPDATE on the nullable side of an outer join,
// which a bare clause would include. Customers, employees and warehouses stay unlocked.
constexpr std::string_view kGetSalesOrderByIDForUpdate =
    "SELECT " ORDER_COLUMNS ORDER_JOINS "WHERE so.id = $1 FOR UPDATE OF so";

// Shares the search and filter text with the page statement, so that the total and the rows shown
// come from the same conditions.
constexpr std::string_view kCountSalesOrders =
    "/* plan each call */ SELECT count(*) FROM sales_orders so " LIST_SEARCH LIST_FILTER;
constexpr std::string_view kCountSalesOrdersSearchLed =
    "/* plan each call */ SELECT count(*) FROM sales_orders so " LIST_SEARCH_LED LIST_FILTER;

// Followed by the conditions, the sort and "LIMIT $14 OFFSET $15".
#define LIST_SELECT                                                                              \
  "/* plan each call */ SELECT " ORDER_COLUMNS ", "                                              \
  "COALESCE(cu.name, e.name, '') AS cashier_name, "                                              \
  "(SELECT count(*) FROM sales_order_items li WHERE li.sales_order_id = so.id) AS line_count, "  \
  "(SELECT COALESCE(sum(li.quantity), 0) FROM sales_order_items li "                             \
  "WHERE li.sales_order_id = so.id) AS item_qty" ORDER_JOINS                                     \
  "LEFT JOIN cashier_shifts sh ON sh.id = so.shift_id "                                          \
  "LEFT JOIN users cu ON cu.id = sh.cashier_id "

// Line count and quantity are subselects and not a join on the lines. A join would repeat an order
// with three lines three times, and LIMIT would then count lines instead of orders.
constexpr std::string_view kListSalesOrders = LIST_SELECT LIST_SEARCH LIST_FILTER;
constexpr std::string_view kListSalesOrdersSearchLed = LIST_SELECT LIST_SEARCH_LED LIST_FILTER;

#undef LIST_SELECT
#undef LIST_FILTER
#undef LIST_SEARCH_LED
#undef LIST_SEARCH
#undef SO_NUMBER_FOLDED
#undef PICKUP_ADDRESS
#undef ORDER_JOINS
#undef ORDER_COLUMNS
// clang-format on

#define SALES_ORDER_INSERT(ID_COLUMN, ID_VALUE, LAST_COLUMN, LAST_VALUE)                        \
  "INSERT INTO sales_orders (" ID_COLUMN "so_number, customer_id, warehouse_id, sales_id, "       \
  "order_date, status, order_type, subtotal, tax_amount, discount_amount, total_amount, "          \
  "paid_amount, remaining_amount, shipping_cost, shipping_address, notes, delivery_date, "         \
  "store_id, source_type, payment_terms, shift_id" LAST_COLUMN ") VALUES (" ID_VALUE              \
  "$1, $2, $3, $4, $5::date, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17::date, $18, "  \
  "$19, $20, $21" LAST_VALUE ") RETURNING id, created_at, updated_at"

// Empty macro arguments leave the plain insert with $1 to $21. The form with an id appends $22 and
// $23 at the end, so one parameter list serves as the start of both.
constexpr std::string_view kCreateSalesOrder = SALES_ORDER_INSERT("", "", "", "");
// With an id drawn beforehand, so that the lines can be sent with the order,
// and whether its loyalty points are already settled.
constexpr std::string_view kCreateSalesOrderWithID =
    SALES_ORDER_INSERT("id, ", "$22, ", ", points_accrued", ", $23");

// Looks the sequences up by table and column, so their names are not fixed here. PostgreSQL does
// not take back a nextval on rollback; ids of an abandoned order leave a gap.
constexpr std::string_view kNextOrderAndInvoiceIDs =
    "SELECT nextval(pg_get_serial_sequence('sales_orders', 'id')) AS order_id, "
    "nextval(pg_get_serial_sequence('invoices', 'id')) AS invoice_id";

// Overwrites each listed column, nulls included, so the caller has to pass the complete record and
// not just the changed fields. The shift, the proof of receipt and the loyalty flag are not in the
// list and keep their values.
constexpr std::string_view kUpdateSalesOrder =
    "UPDATE sales_orders SET so_number = $2, customer_id = $3, warehouse_id = $4, sales_id = $5, "
    "order_date = $6::date, status = $7, order_type = $8, subtotal = $9, tax_amount = $10, "
    "discount_amount = $11, total_amount = $12, paid_amount = $13, remaining_amount = $14, "
    "shipping_cost = $15, shipping_address = $16, notes = $17, delivery_date = $18::date, "
    "store_id = $19, source_type = $20, payment_terms = $21, updated_at = now() WHERE id = $1";

constexpr std::string_view kDeleteSalesOrder = "DELETE FROM sales_orders WHERE id = $1";

constexpr std::string_view kGetSalesOrderShiftID =
    "SELECT shift_id FROM sales_orders WHERE id = $1";

constexpr std::string_view kSetSalesOrderStatus =
    "UPDATE sales_orders SET status = $2, updated_at = now() WHERE id = $1";

constexpr std::string_view kUpdateSalesOrderNotes =
    "UPDATE sales_orders SET notes = $2, updated_at = now() WHERE id = $1";

constexpr std::string_view kSetSalesOrderShift =
    "UPDATE sales_orders SET shift_id = $2, updated_at = now() WHERE id = $1";

// An empty scope counts every order here, unlike the list.
constexpr std::string_view kSalesOrdersSummary =
    "SELECT "
    "count(*) FILTER (WHERE order_date = CURRENT_DATE AND status <> 'cancelled') AS today_count, "
    "COALESCE(sum(total_amount) FILTER (WHERE order_date = CURRENT_DATE "
    "AND status <> 'cancelled'), 0) AS today_revenue, "
    "count(*) FILTER (WHERE status IN ('draft', 'pending_approval', 'confirmed', 'picking', "
    "'shipped')) AS processing_count, "
    "count(*) FILTER (WHERE status IN ('draft', 'pending_approval')) AS pending_approval_count "
    "FROM sales_orders "
    "WHERE $1::bigint[] IS NULL OR cardinality($1::bigint[]) = 0 OR store_id IS NULL "
    "OR store_id = ANY ($1::bigint[])";
// The same figures over every order, from the day totals kept as orders are
// written (per order date, status and writing session) instead of a pass over
// every order.
constexpr std::string_view kSalesOrdersSummaryKept =
    "SELECT "
    "COALESCE(sum(orders) FILTER (WHERE order_date = CURRENT_DATE AND status <> 'cancelled'), 0)"
    "::bigint AS today_count, "
    "COALESCE(sum(total_amount) FILTER (WHERE order_date = CURRENT_DATE "
    "AND status <> 'cancelled'), 0) AS today_revenue, "
    "COALESCE(sum(orders) FILTER (WHERE status IN ('draft', 'pending_approval', 'confirmed', "
    "'picking', 'shipped')), 0)::bigint AS processing_count, "
    "COALESCE(sum(orders) FILTER (WHERE status IN ('draft', 'pending_approval')), 0)::bigint "
    "AS pending_approval_count "
    "FROM sales_order_day_totals WHERE order_date = CURRENT_DATE "
    "OR status IN ('draft', 'pending_approval', 'confirmed', 'picking', 'shipped')";

// A confirmed or invoiced order with a zero total and a positive paid amount
// falls in no bucket.
constexpr std::string_view kMyOrdersSummary =
    "SELECT "
    "count(*) FILTER (WHERE status IN ('draft', 'pending_approval') "
    "OR (status IN ('confirmed', 'invoiced') AND (paid_amount < total_amount OR paid_amount = 0))) "
    "AS pending, "
    "count(*) FILTER (WHERE status IN ('paid', 'picking') "
    "OR (status IN ('confirmed', 'invoiced') AND paid_amount >= total_amount "
    "AND total_amount > 0)) AS processing, "
    "count(*) FILTER (WHERE status = 'shipped') AS shipping, "
    "count(*) FILTER (WHERE status = 'delivered') AS delivered, "
    "count(*) FILTER (WHERE status = 'cancelled') AS cancelled "
    "FROM sales_orders WHERE customer_id = $1 AND order_type = 'ecommerce'";

// One array per column, unnested in step: the lines go in (and take their
// ids) in the order given.
constexpr std::string_view kCreateSalesOrderItems =
    "INSERT INTO sales_order_items (sales_order_id, product_id, quantity, unit_price, "
    "discount_percent, discount_amount, subtotal, product_unit_id, unit_id, unit_name, "
    "unit_symbol, conversion_factor, base_quantity, min_purchase, membership_tier, "
    "membership_discount_amount) SELECT $1, * FROM unnest($2::bigint[], $3::numeric[], "
    "$4::numeric[], $5::numeric[], $6::numeric[], $7::numeric[], $8::bigint[], $9::bigint[], "
    "$10::text[], $11::text[], $12::numeric[], $13::numeric[], $14::numeric[], $15::text[], "
    "$16::numeric[])";

constexpr std::string_view kCreateSalesOrderItem =
    "INSERT INTO sales_order_items (sales_order_id, product_id, quantity, unit_price, "
    "discount_percent, discount_amount, subtotal, product_unit_id, unit_id, unit_name, "
    "unit_symbol, conversion_factor, base_quantity, min_purchase, membership_tier, "
    "membership_discount_amount) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, "
    "$14, $15, $16) RETURNING id";

// The left join keeps a line whose product row is gone, with an empty code and name, and a deleted
// product still gives its own. Ordering by id returns the lines in the order in which they were
// inserted.
constexpr std::string_view kListSalesOrderItems =
    "SELECT i.id, i.sales_order_id, i.product_id, i.quantity, i.unit_price, i.discount_percent, "
    "i.discount_amount, i.subtotal, i.product_unit_id, i.unit_id, i.unit_name, i.unit_symbol, "
    "i.conversion_factor, i.base_quantity, i.min_purchase, i.membership_tier, "
    "i.membership_discount_amount, COALESCE(p.code, '') AS product_code, COALESCE(p.name, '') AS "
    "product_name FROM sales_order_items i LEFT JOIN products p ON p.id = i.product_id WHERE "
    "i.sales_order_id = $1 ORDER BY i.id";

constexpr std::string_view kDeleteSalesOrderItems =
    "DELETE FROM sales_order_items WHERE sales_order_id = $1";

// Adds up each return line of the order line without looking at the state of the return it belongs
// to. With no returns the sum would be null, hence the 0.
constexpr std::string_view kSumReturnedQtyByOrderItem =
    "SELECT COALESCE(sum(quantity), 0) FROM sales_return_items WHERE sales_order_item_id = $1";

constexpr std::string_view kCountCustomersActive =
    "SELECT count(*) FROM customers WHERE id = $1 AND deleted_at IS NULL";

constexpr std::string_view kCountProductsActive =
    "SELECT count(*) FROM products WHERE id = $1 AND deleted_at IS NULL";

constexpr std::string_view kGetCustomerIDByUserID =
    "SELECT id FROM customers WHERE user_id = $1 AND deleted_at IS NULL";

constexpr std::string_view kGetProductSellingPrice =
    "SELECT selling_price FROM products WHERE id = $1 AND deleted_at IS NULL";

constexpr std::string_view kGetCustomerAssignedSales =
    "SELECT assigned_sales_id FROM customers WHERE id = $1 AND deleted_at IS NULL";

// Taking the lowest id makes the default the same on each call, as long as that warehouse stays
// active.
constexpr std::string_view kFirstActiveWarehouse =
    "SELECT id FROM warehouses WHERE is_active ORDER BY id LIMIT 1";

constexpr std::string_view kFirstActiveStore =
    "SELECT id, warehouse_id FROM stores WHERE is_active ORDER BY id LIMIT 1";

constexpr std::string_view kWarehouseIsActive = "SELECT is_active FROM warehouses WHERE id = $1";

constexpr std::string_view kGetCashierShiftStoreID =
    "SELECT store_id FROM cashier_shifts WHERE id = $1";

// The null test belongs to the update itself, so of two callers at the same moment only one sets
// the store; a separate read beforehand would leave a gap between them.
constexpr std::string_view kSetCashierShiftStoreIfUnset =
    "UPDATE cashier_shifts SET store_id = $2, updated_at = now() "
    "WHERE id = $1 AND store_id IS NULL";

// An empty text becomes NULL, which the list conditions read as no restriction. Sent as an empty
// string, a status filter would match no order.
database::Param Text(const std::string& s) {
  if (s.empty()) return database::Param{};
  return database::ToParam(s);
}

// A date that is not a real day in the strict form is dropped silently: "2024-3-9" leaves that end
// of the range open instead of raising an error.
database::Param Date(const std::string& s) {
  auto d = DateOrNil(s);
  if (!d) return database::Param{};
  return database::ToParam(*d);
}

// An absent list and an empty one mean different things. Absent becomes NULL and lifts the
// restriction; empty stays an array without members, which in the list lets through only orders
// that have no store.
database::Param Ids(const std::optional<std::vector<int64_t>>& ids) {
  if (!ids) return database::Param{};
  return database::ToParam(auth::BigintArrayParam(*ids));
}

// How many orders a search may find, at most, for the statements led by them;
// beyond that one pass over the orders costs less than gathering them.
constexpr int64_t kSearchLedMost = 20000;

// The orders a search finds, counted up to one past the bound above.
constexpr std::string_view kSearchLedProbe =
    "/* plan each call */ SELECT count(*) FROM (SELECT m.id FROM sales_orders m "
    "WHERE m.so_number ILIKE '%' || $1::text || '%' "
    "OR m.shipping_address ILIKE '%' || $1::text || '%' "
    "UNION ALL SELECT m.id FROM customers cs JOIN sales_orders m ON m.customer_id = cs.id "
    "WHERE cs.name ILIKE '%' || $1::text || '%' "
    "UNION ALL SELECT m.id FROM employees es JOIN sales_orders m ON m.sales_id = es.id "
    "WHERE es.name ILIKE '%' || $1::text || '%' LIMIT $2) AS t";

// Characters, not bytes: a trigram index finds nothing for fewer than three.
size_t Characters(std::string_view s) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. "é" is C3 A9: the
  // first byte adds 1, the second 0.
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The thirteen filter parameters shared by the count and the page.
std::vector<database::Param> FilterArgs(const SOFilter& f) {
  // The position in this vector is the parameter number in the SQL, so entries may not be moved,
  // and a new filter at the end would shift the limit and offset from $14 and $15.
  std::vector<database::Param> args;
  // Room for the thirteen filters plus the limit and offset that the page adds.
  args.reserve(15);
  args.push_back(Text(f.search));
  args.push_back(Text(f.status));
  args.push_back(database::ToParam(f.exclude_unapproved));
  args.push_back(database::ToParam(f.exclude_pickup));
  args.push_back(database::ToParam(f.pickup_only));
  // Ids below 1 stand for no customer asked. SalesOrderSearchLed uses the same bound, and the two
  // have to agree for its choice of statement to hold.
  args.push_back(f.customer_id >= 1 ? database::ToParam(f.customer_id) : database::Param{});
  args.push_back(Text(f.order_type));
  args.push_back(Text(f.source_type));
  args.push_back(Date(f.date_from));
  args.push_back(Date(f.date_to));
  args.push_back(database::ToParam(f.store_id));
  args.push_back(Ids(f.allowed_store_ids));
  args.push_back(Text(f.number));
  return args;
}

// Pairs the name a caller may send with the column it stands for. Only the column text enters the
// SQL; the caller's key is merely compared.
struct SortKey {
  std::string_view key;
  std::string_view column;
  bool nulls_last;
};

// The sortable columns; names without a value go last in either direction.
constexpr SortKey kSortKeys[] = {
    {"so_number", "so.so_number", false},   {"customer_name", "c.name", true},
    {"sales_name", "e.name", true},         {"order_date", "so.order_date", false},
    {"status", "so.status", false},         {"total_amount", "so.total_amount", false},
    {"created_at", "so.created_at", false},
};

// The page statement for a sort key and direction, built from the constants
// above only; an unknown key or direction orders by id descending alone.
std::string ListStatement(std::string_view base, const std::string& key, const std::string& dir) {
  // The leading blank matters because the filter text ends without one. For "customer_name" with
  // no direction the result is " ORDER BY c.name ASC NULLS LAST, so.id DESC LIMIT $14 OFFSET $15".
  std::string order = " ORDER BY ";
  const bool asc = dir.empty() || dir == "asc";
  const bool desc = dir == "desc";
  for (const auto& k : kSortKeys) {
    if (k.key != key || !(asc || desc)) continue;
    order += k.column;
    order += desc ? " DESC" : " ASC";
    // PostgreSQL sorts nulls first when descending, so without this the orders lacking a sales
    // person would fill the first pages.
    if (k.nulls_last) order += " NULLS LAST";
    order += ", ";
    break;
  }
  // The id breaks ties. Many orders share a date or status, and without a unique last key a row
  // could turn up on two pages or on neither.
  order += "so.id DESC LIMIT $14 OFFSET $15";
  std::string sql(base);
  sql += order;
  return sql;
}

// Binds $1 to $21 in the column order of SALES_ORDER_INSERT. A column added there needs its value
// at the same place here, and the two extra parameters of the id form would move up with it.
database::Statement OrderInsert(std::string_view sql, const CreateSalesOrderParams& p) {
  return database::Statement(
      sql, p.so_number, p.customer_id, p.warehouse_id, p.sales_id, p.order_date, p.status,
      p.order_type, p.subtotal, p.tax_amount, p.discount_amount, p.total_amount, p.paid_amount,
      p.remaining_amount, p.shipping_cost, p.shipping_address, p.notes, p.delivery_date,
      p.store_id, p.source_type, p.payment_terms, p.shift_id);
}


struct NextIDs {
  int64_t order_id = 0;
  int64_t invoice_id = 0;
};
// The member names are the same as the column aliases in kNextOrderAndInvoiceIDs; rename them
// together.
BOOST_DESCRIBE_STRUCT(NextIDs, (), (order_id, invoice_id))

}  // namespace

// The id and both timestamps come from the database, so the caller can complete its record without
// a second read.
CreatedOrder CreateSalesOrder(database::DBTX& db, const CreateSalesOrderParams& p) {
  const database::Statement st = OrderInsert(kCreateSalesOrder, p);
  auto created = database::ScanFirst<CreatedOrder>(db.Query(st.sql, st.params));
  return *created;  // an insert without RETURNING row fails before this
}

// Because the id is known before the insert, statements for the lines can go out in the same batch
// instead of waiting for a returned id. The id itself should come from the table's sequence, or a
// later plain insert may collide with it.
database::Statement CreateSalesOrderWithIDStatement(int64_t id, const CreateSalesOrderParams& p,
                                                    bool points_accrued) {
  database::Statement st = OrderInsert(kCreateSalesOrderWithID, p);
  // These two must follow in this order, as $22 is the id and $23 the loyalty flag.
  st.params.push_back(database::ToParam(id));
  st.params.push_back(database::ToParam(points_accrued));
  return st;
}

database::Statement NextOrderAndInvoiceIDsStatement() {
  return database::Statement(kNextOrderAndInvoiceIDs);
}

// Reads the result of the statement above once a batch has run, giving the order id first and the
// invoice id second.
std::pair<int64_t, int64_t> NextOrderAndInvoiceIDsFrom(const database::Result& res) {
  // Checked before the row is touched, so an empty result surfaces as ErrNoRows.
  if (res.Rows() == 0) throw errors::Error(database::ErrNoRows);
  const auto r = database::Scan<NextIDs>(database::Row(res, 0));
  return {r.order_id, r.invoice_id};
}

std::pair<int64_t, int64_t> NextOrderAndInvoiceIDs(database::DBTX& db) {
  const auto r = database::Scan<NextIDs>(db.QueryRow(kNextOrderAndInvoiceIDs));
  return {r.order_id, r.invoice_id};
}

// Returns the number of rows changed; 0 means there is no order with that id, which is not treated
// as an error here.
int64_t UpdateSalesOrder(database::DBTX& db, const UpdateSalesOrderParams& p) {
  return db.Exec(kUpdateSalesOrder, p.id, p.so_number, p.customer_id, p.warehouse_id, p.sales_id,
                 p.order_date, p.status, p.order_type, p.subtotal, p.tax_amount, p.discount_amount,
                 p.total_amount, p.paid_amount, p.remaining_amount, p.shipping_cost,
                 p.shipping_address, p.notes, p.delivery_date, p.store_id, p.source_type,
                 p.payment_terms);
}

int64_t DeleteSalesOrder(database::DBTX& db, int64_t id) { return db.Exec(kDeleteSalesOrder, id); }

std::optional<GetSalesOrderByIDRow> GetSalesOrderByID(database::DBTX& db, int64_t id) {
  return database::ScanFirst<GetSalesOrderByIDRow>(db.Query(kGetSalesOrderByID, id));
}

database::Statement GetSalesOrderByIDStatement(int64_t id) {
  return database::Statement(kGetSalesOrderByID, id);
}

// The batch form of the locking read. It carries the lock phase on the statement itself, since
// there is no connection here on which to announce it.
database::Statement GetSalesOrderByIDForUpdateStatement(int64_t id) {
  return database::Statement(kGetSalesOrderByIDForUpdate, id).Enters(database::Phase::kLock);
}

database::Statement ListSalesOrderItemsStatement(int64_t order_id) {
  return database::Statement(kListSalesOrderItems, order_id);
}

// The row lock lasts until the transaction ends, so this is useful only inside one; on its own the
// lock would be released as soon as the statement finished. An unknown id gives an empty optional
// and locks nothing.
std::optional<GetSalesOrderByIDRow> GetSalesOrderByIDForUpdate(database::DBTX& db, int64_t id) {
  // Announced before the query is sent, matching the phase set on the statement form.
  database::EnterLock(db);
  return database::ScanFirst<GetSalesOrderByIDRow>(db.Query(kGetSalesOrderByIDForUpdate, id));
}

std::optional<int64_t> GetSalesOrderShiftID(database::DBTX& db, int64_t id) {
  return db.QueryRow(kGetSalesOrderShiftID, id).OptionalInt64(0);
}

// Writes the status whatever the current one is. The caller has to check the transition first, and
// hold the row lock if another session could change the order in between.
int64_t SetSalesOrderStatus(database::DBTX& db, int64_t id, std::string_view status) {
  return db.Exec(kSetSalesOrderStatus, id, status);
}

// Replaces the whole text; an empty optional clears the notes. As payment method and cash tags are
// read from the notes, dropping a tag can change what is derived for the order.
int64_t UpdateSalesOrderNotes(database::DBTX& db, int64_t id,
                              const std::optional<std::string>& notes) {
  return db.Exec(kUpdateSalesOrderNotes, id, notes);
}

// The only update here that sets an order's shift; UpdateSalesOrder leaves that column alone.
int64_t SetSalesOrderShift(database::DBTX& db, int64_t order_id, int64_t shift_id) {
  return db.Exec(kSetSalesOrderShift, order_id, shift_id);
}

// Chooses between two forms of the search that find the same orders, so a wrong guess costs time
// but does not change the result. Searches under three characters skip the probe.
bool SalesOrderSearchLed(database::DBTX& db, const SOFilter& f) {
  // With a customer or a number asked, the orders they name are fewer than
  // any a search finds.
  if (f.search.empty() || f.customer_id >= 1 || !f.number.empty() || Characters(f.search) < 3) {
    return false;
  }
  // The probe stops at 20001 rows, which is enough to tell that the bound is passed: 20000 still
  // uses the gathered form, 20001 does not. An order found by both its number and its customer
  // counts twice, so the estimate can be high but not low.
  return db.QueryRow(kSearchLedProbe, f.search, kSearchLedMost + 1).Int64(0) <= kSearchLedMost;
}

// Runs the probe itself. A caller that wants the total and a page can call SalesOrderSearchLed
// once and hand the answer to both of the longer overloads, which saves the second probe.
int64_t CountSalesOrders(database::DBTX& db, const SOFilter& f) {
  return CountSalesOrders(db, f, SalesOrderSearchLed(db, f));
}

int64_t CountSalesOrders(database::DBTX& db, const SOFilter& f, bool search_led) {
  return db.QueryRow(search_led ? kCountSalesOrdersSearchLed : kCountSalesOrders, FilterArgs(f))
      .Int64(0);
}

std::vector<ListSalesOrdersRow> ListSalesOrders(database::DBTX& db, const SOFilter& f) {
  return ListSalesOrders(db, f, SalesOrderSearchLed(db, f));
}

// The count and the page each build their parameters from the filter, so both must be given the
// same one for the total to fit the rows.
std::vector<ListSalesOrdersRow> ListSalesOrders(database::DBTX& db, const SOFilter& f,
                                                bool search_led) {
  auto args = FilterArgs(f);
  // Pushed after the thirteen filters to become $14, with the offset as $15.
  args.push_back(database::ToParam(f.per_page));
  // Saturates instead of overflowing: a page past any table reads nothing.
  args.push_back(database::ToParam(paging::Offset(f.page, f.per_page)));
  return database::ScanAll<ListSalesOrdersRow>(
      db.Query(ListStatement(search_led ? kListSalesOrdersSearchLed : kListSalesOrders,
                             f.sort_by, f.sort_dir),
               args));
}

// Today means CURRENT_DATE in both statements, so the time zone of the database session decides
// when the day changes.
SalesOrdersSummary GetSalesOrdersSummary(database::DBTX& db,
                                         const std::optional<std::vector<int64_t>>& allowed) {
  // An empty scope may take the kept totals because the full statement would count every order for
  // it as well. Those totals are kept without a store, so a real scope cannot use them.
  if (!allowed || allowed->empty()) {
    // Dereferencing is sound because an aggregate without GROUP BY returns one row even over an
    // empty table.
    return *database::ScanFirst<SalesOrdersSummary>(db.Query(kSalesOrdersSummaryKept));
  }
  // Orders without a store are included in the figures of each scope.
  return *database::ScanFirst<SalesOrdersSummary>(
      db.Query(kSalesOrdersSummary, std::vector<database::Param>{Ids(allowed)}));
}

// Counts storefront orders only. A confirmed order of 100 with 40 paid is pending and with 100
// paid is processing. A customer without orders gets zeros, since the aggregate still returns its
// one row.
OrdersSummary MyOrdersSummary(database::DBTX& db, int64_t customer_id) {
  return *database::ScanFirst<OrdersSummary>(db.Query(kMyOrdersSummary, customer_id));
}

// Takes the order id from the line itself and returns the new line's id, while the bulk form below
// takes the order id as an argument and returns no ids.
int64_t CreateSalesOrderItem(database::DBTX& db, const CreateSalesOrderItemParams& p) {
  return db
      .QueryRow(kCreateSalesOrderItem, p.sales_order_id, p.product_id, p.quantity, p.unit_price,
                p.discount_percent, p.discount_amount, p.subtotal, p.product_unit_id, p.unit_id,
                p.unit_name, p.unit_symbol, p.conversion_factor, p.base_quantity, p.min_purchase,
                p.membership_tier, p.membership_discount_amount)
      .Int64(0);
}

// Sends any number of lines as one statement with sixteen parameters: the order id and fifteen
// arrays. The sales_order_id held in each line is not used; the argument decides.
database::Statement CreateSalesOrderItemsStatement(
    int64_t order_id, const std::vector<CreateSalesOrderItemParams>& lines) {
  // Collects one field of all lines into an array literal. Each call walks the same vector, so the
  // arrays have equal length and entry n of each belongs to line n. With unequal lengths unnest
  // would fill the shorter ones with nulls.
  auto column = [&lines](auto field) {
    pgarray::Literal out;
    for (const CreateSalesOrderItemParams& p : lines) {
      const auto v = field(p);
      // The branches are chosen at compile time, since a number has no String() and an optional
      // cannot be passed to to_string. An absent id is added as a null element, which keeps the
      // later lines in step.
      if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::optional<int64_t>>) {
        out.Add(v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt);
      } else if constexpr (std::is_same_v<std::decay_t<decltype(v)>, int64_t>) {
        out.Add(std::to_string(v));
      } else if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
        out.Add(v);
      } else {
        // Takes the remaining field types through their String() text, so that decimal amounts
        // reach the numeric casts without passing through floating point.
        out.Add(v.String());
      }
    }
    return out.Text();
  };
  using P = CreateSalesOrderItemParams;
  // The columns follow $2 to $16 of kCreateSalesOrderItems. Several neighbours share the type
  // numeric, so swapping two of them would run without an error and store wrong amounts.
  return database::Statement(
      kCreateSalesOrderItems, order_id, column([](const P& p) { return p.product_id; }),
      column([](const P& p) { return p.quantity; }), column([](const P& p) { return p.unit_price; }),
      column([](const P& p) { return p.discount_percent; }),
      column([](const P& p) { return p.discount_amount; }),
      column([](const P& p) { return p.subtotal; }),
      column([](const P& p) { return p.product_unit_id; }),
      column([](const P& p) { return p.unit_id; }), column([](const P& p) { return p.unit_name; }),
      column([](const P& p) { return p.unit_symbol; }),
      column([](const P& p) { return p.conversion_factor; }),
      column([](const P& p) { return p.base_quantity; }),
      column([](const P& p) { return p.min_purchase; }),
      column([](const P& p) { return p.membership_tier; }),
      column([](const P& p) { return p.membership_discount_amount; }));
}

void CreateSalesOrderItems(database::DBTX& db, int64_t order_id,
                           const std::vector<CreateSalesOrderItemParams>& lines) {
  // An order without lines is accepted and costs no query.
  if (lines.empty()) return;
  const database::Statement st = CreateSalesOrderItemsStatement(order_id, lines);
  const int64_t written = db.Exec(st.sql, st.params);
  // The database reports how many rows it wrote, and any difference from the lines given is an
  // error. Rows already inserted are not removed here; undoing them is up to the caller's
  // rollback.
  if (written != static_cast<int64_t>(lines.size())) {
    throw errors::Text("sales order lines: " + std::to_string(written) + " rows written for " +
                       std::to_string(lines.size()));
  }
}

std::vector<ListSalesOrderItemsRow> ListSalesOrderItems(database::DBTX& db, int64_t order_id) {
  return database::ScanAll<ListSalesOrderItemsRow>(db.Query(kListSalesOrderItems, order_id));
}

// The number of deleted rows is ignored, so calling this for an order without lines does nothing.
void DeleteSalesOrderItems(database::DBTX& db, int64_t order_id) {
  db.Exec(kDeleteSalesOrderItems, order_id);
}

// Read as text and parsed, which keeps the decimal digits exact. A line with no returns gives 0.
Decimal SumReturnedQtyByOrderItem(database::DBTX& db, int64_t order_item_id) {
  return Decimal::Parse(db.QueryRow(kSumReturnedQtyByOrderItem, order_item_id).Text(0));
}

// The id picks the row, so the count serves as a yes or no: 0 covers both an unknown customer and
// a deleted one.
int64_t CountCustomersActive(database::DBTX& db, int64_t customer_id) {
  return db.QueryRow(kCountCustomersActive, customer_id).Int64(0);
}

int64_t CountProductsActive(database::DBTX& db, int64_t product_id) {
  return db.QueryRow(kCountProductsActive, product_id).Int64(0);
}

int64_t GetCustomerIDByUserID(database::DBTX& db, int64_t user_id) {
  return db.QueryRow(kGetCustomerIDByUserID, user_id).Int64(0);
}

// Empty means the product is unknown or deleted, which keeps that case apart from a product priced
// at 0.
std::optional<Decimal> GetProductSellingPrice(database::DBTX& db, int64_t product_id) {
  auto r = db.Query(kGetProductSellingPrice, product_id);
  if (r.Rows() == 0) return std::nullopt;
  return Decimal::Parse(r.Text(0, 0));
}

// An unknown customer, a deleted one and one without an assigned sales person all give an empty
// optional; a caller that has to tell them apart needs CountCustomersActive.
std::optional<int64_t> GetCustomerAssignedSales(database::DBTX& db, int64_t customer_id) {
  auto r = db.Query(kGetCustomerAssignedSales, customer_id);
  // The row count is tested first, since there is no field to ask for null when no row came back.
  if (r.Rows() == 0 || r.IsNull(0, 0)) return std::nullopt;
  return r.Int64(0, 0);
}

std::optional<int64_t> FirstActiveWarehouse(database::DBTX& db) {
  auto r = db.Query(kFirstActiveWarehouse);
  if (r.Rows() == 0) return std::nullopt;
  return r.Int64(0, 0);
}

// Store and warehouse are read from one row, so they belong together. The default value stands for
// no active store, and a found one carries true as its last member.
FirstStore FirstActiveStore(database::DBTX& db) {
  auto r = db.Query(kFirstActiveStore);
  if (r.Rows() == 0) return FirstStore{};
  return FirstStore{r.Int64(0, 0), r.Int64(0, 1), true};
}

// Three answers: empty for an unknown warehouse, false for an inactive one and true for one in
// use.
std::optional<bool> WarehouseIsActive(database::DBTX& db, int64_t warehouse_id) {
  auto r = db.Query(kWarehouseIsActive, warehouse_id);
  if (r.Rows() == 0) return std::nullopt;
  return r.Bool(0, 0);
}

// Keeps an unknown shift apart from a shift that has no store yet. The second gives true with an
// empty store id, the case that SetCashierShiftStoreIfUnset can fill.
ShiftStore GetCashierShiftStoreID(database::DBTX& db, int64_t shift_id) {
  auto r = db.Query(kGetCashierShiftStoreID, shift_id);
  if (r.Rows() == 0) return ShiftStore{};
  return ShiftStore{true, r.IsNull(0, 0) ? std::nullopt : std::optional<int64_t>(r.Int64(0, 0))};
}

// Returns 1 when the store was set. A 0 means that the shift already has a store or does not
// exist, so a caller that needs the store in force has to read it again.
int64_t SetCashierShiftStoreIfUnset(database::DBTX& db, int64_t shift_id, int64_t store_id) {
  return db.Exec(kSetCashierShiftStoreIfUnset, shift_id, store_id);
}

}  // namespace sales
