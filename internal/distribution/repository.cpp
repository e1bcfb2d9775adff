#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/distribution/errors.hpp"
#include "internal/distribution/store.hpp"
#include "internal/sales/order_queries.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/pgarray/pgarray.hpp"
#include "pkg/seq/seq.hpp"

namespace distribution {
namespace {

// The joined delivery-order row. The sales order, its sales person and the
// customer are outer joins; the delivery time is the newest history row into
// a closed delivered state.
#define DO_COLUMNS                                                                              \
  "d.id, d.do_number, d.sales_order_id, d.customer_id, d.warehouse_id, d.do_date, d.priority, " \
  "d.status, d.requested_quantity, d.shipped_quantity, d.delivered_quantity, "                  \
  "d.remaining_quantity, d.notes, d.created_by, COALESCE(c.name, '') AS customer_name, "        \
  "COALESCE(so.so_number, '') AS so_number, so.shipping_address, e.name AS sales_name, "        \
  "COALESCE(NULLIF(c.contact_person, ''), c.name, '') AS recipient_name, "                      \
  "(SELECT h.created_at FROM delivery_status_history h WHERE h.delivery_order_id = d.id "       \
  "AND h.to_status IN ('delivered', 'completed') ORDER BY h.id DESC LIMIT 1) AS delivered_at, " \
  "d.proof_photo_url, d.recipient_name AS pod_recipient_name, d.created_at, d.updated_at "

#define DO_JOINS                                            \
  "FROM delivery_orders d "                                 \
  "LEFT JOIN sales_orders so ON so.id = d.sales_order_id "  \
  "LEFT JOIN employees e ON e.id = so.sales_id "            \
  "LEFT JOIN customers c ON c.id = d.customer_id "

constexpr std::string_view kDeliveryOrderNumber =
    "SELECT do_number FROM delivery_orders WHERE id = $1";
constexpr std::string_view kGetDeliveryOrderByID = "SELECT " DO_COLUMNS DO_JOINS "WHERE d.id = $1";

// Optional conditions, planned for their values at every call. The search
// text goes into the pattern as given, so % and _ act as wildcards.
#define DO_FILTER                                                   \
  "WHERE ($1::text IS NULL OR d.status = $1::text) "                \
  "AND ($2::bigint IS NULL OR d.sales_order_id = $2::bigint) "      \
  "AND ($3::bigint IS NULL OR d.customer_id = $3::bigint) "         \
  "AND ($4::text IS NULL OR d.do_number_folded LIKE lower('%' || $4::text || '%')) "

// The page's ids are chosen over the delivery orders alone (and the customer
// for its name sort), then only those rows are joined and sorted again by the
// same keys; the id breaks every tie, so the order is the one of joining
// every row first. The number search folds as ILIKE does in a UTF-8 database:
// the folded number against the folded pattern.
constexpr std::string_view kListDeliveryOrdersPage =
    "/* plan each call */ SELECT " DO_COLUMNS ", so.status AS joined_so_status "
    "FROM (SELECT d.id FROM delivery_orders d LEFT JOIN customers c ON c.id = d.customer_id "
    DO_FILTER;
constexpr std::string_view kListDeliveryOrdersJoins =
    ") page JOIN delivery_orders d ON d.id = page.id "
    "LEFT JOIN sales_orders so ON so.id = d.sales_order_id "
    "LEFT JOIN employees e ON e.id = so.sales_id "
    "LEFT JOIN customers c ON c.id = d.customer_id";

// The customer join is needed only to sort by its name; a count never sorts.
constexpr std::string_view kCountDeliveryOrders =
    "/* plan each call */ SELECT count(*) FROM delivery_orders d " DO_FILTER;

// The line's price: the sales order's own line for the product (its first),
// else the product's selling price, else 0. The subtotal uses the unrounded
// price over what was shipped, or what was asked before any shipment.
constexpr std::string_view kListDeliveryOrderItems =
    "SELECT i.id, i.delivery_order_id, i.product_id, i.requested_quantity, i.shipped_quantity, "
    "i.delivered_quantity, i.remaining_quantity, COALESCE(p.code, '') AS product_code, "
    "COALESCE(p.name, '') AS product_name, ROUND(x.price, 2) AS unit_price, "
    "ROUND(x.price * CASE WHEN i.shipped_quantity > 0 THEN i.shipped_quantity "
    "ELSE i.requested_quantity END, 2) AS subtotal "
    "FROM delivery_order_items i "
    "JOIN delivery_orders d ON d.id = i.delivery_order_id "
    "LEFT JOIN products p ON p.id = i.product_id "
    "CROSS JOIN LATERAL (SELECT COALESCE((SELECT soi.unit_price FROM sales_order_items soi "
    "WHERE soi.sales_order_id = d.sales_order_id AND soi.product_id = i.product_id "
    "ORDER BY soi.id LIMIT 1), p.selling_price, 0) AS price) x "
    "WHERE i.delivery_order_id = $1 ORDER BY i.id";

// The driver is the newest dispatch's of the delivery order's shipments.
constexpr std::string_view kDeliveryPrintFacts =
    "SELECT COALESCE(w.name, '') AS warehouse_name, "
    "COALESCE(NULLIF(so.shipping_address, ''), c.address, '') AS shipping_address, "
    "COALESCE(c.phone, '') AS recipient_phone, "
    "COALESCE((SELECT u.name FROM dispatches x JOIN shipments s ON s.id = x.shipment_id "
    "JOIN users u ON u.id = x.driver_id WHERE s.delivery_order_id = d.id "
    "ORDER BY x.id DESC LIMIT 1), '') AS driver_name "
    "FROM delivery_orders d LEFT JOIN warehouses w ON w.id = d.warehouse_id "
    "LEFT JOIN sales_orders so ON so.id = d.sales_order_id "
    "LEFT JOIN customers c ON c.id = d.customer_id WHERE d.id = $1";

// The same order line the price is read from; its subtotal holds its
// discounts, so the whole line prints the invoice's amount.
constexpr std::string_view kDeliveryPrintLines =
    "SELECT i.id, COALESCE(NULLIF(x.unit_symbol, ''), NULLIF(x.unit_name, ''), u.symbol, '') "
    "AS unit, ROUND(CASE WHEN x.quantity > 0 THEN x.subtotal * q.qty / x.quantity "
    "ELSE COALESCE(p.selling_price, 0) * q.qty END, 2) AS amount "
    "FROM delivery_order_items i "
    "JOIN delivery_orders d ON d.id = i.delivery_order_id "
    "LEFT JOIN products p ON p.id = i.product_id "
    "LEFT JOIN units u ON u.id = p.unit_id "
    "CROSS JOIN LATERAL (SELECT CASE WHEN i.shipped_quantity > 0 THEN i.shipped_quantity "
    "ELSE i.requested_quantity END AS qty) q "
    "LEFT JOIN LATERAL (SELECT soi.quantity, soi.subtotal, soi.unit_symbol, soi.unit_name "
    "FROM sales_order_items soi WHERE soi.sales_order_id = d.sales_order_id "
    "AND soi.product_id = i.product_id ORDER BY soi.id LIMIT 1) x ON true "
    "WHERE i.delivery_order_id = $1 ORDER BY i.id";

constexpr std::string_view kHasOpenDeliveryOrder =
    "SELECT EXISTS (SELECT 1 FROM delivery_orders WHERE sales_order_id = $1 "
    "AND status NOT IN ('delivered', 'completed', 'cancelled'))";

// The header's columns, and after its VALUES or SELECT the insert of its
// lines: one array per line column (products PRODUCTS, quantities
// QUANTITIES), unnested in step and inserted in the order given.
#define DO_HEADER_INSERT                                                                        \
  "d AS (INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, "                 \
  "warehouse_id, do_date, priority, status, requested_quantity, shipped_quantity, "              \
  "delivered_quantity, remaining_quantity, notes, created_by) "
#define DO_LINES_INSERT(PRODUCTS, QUANTITIES)                                                   \
  "RETURNING id, created_at, updated_at), "                                                      \
  "l AS (INSERT INTO delivery_order_items (delivery_order_id, product_id, requested_quantity, "  \
  "shipped_quantity, delivered_quantity, remaining_quantity) "                                   \
  "SELECT d.id, u.product_id, u.quantity, 0, 0, u.quantity FROM d, "                             \
  "unnest(" PRODUCTS "::bigint[], " QUANTITIES "::numeric[]) WITH ORDINALITY AS "                \
  "u(product_id, quantity, n) ORDER BY u.n) "                                                    \
  "SELECT id, created_at, updated_at FROM d"

// The header and its lines in one round trip (it runs under the month's
// shared counter row).
constexpr std::string_view kCreateDeliveryOrder =
    "WITH " DO_HEADER_INSERT
    "VALUES ($1, $2, $3, $4, $5::date, $6, $7, $8, $9, $10, $11, $12, $13) "
    DO_LINES_INSERT("$14", "$15");

// The same with its number drawn first from the month's "do" counter row
// ($14, as the document counters draw one) and printed as Service::Number
// prints it after the prefix $1; the lines are $15 and $16.
constexpr std::string_view kCreateNumberedDeliveryOrder =
    "WITH n AS (INSERT INTO document_number_sequences (prefix, doc_date, counter) "
    "VALUES ('do', $14::date, 1) ON CONFLICT (prefix, doc_date) DO UPDATE "
    "SET counter = document_number_sequences.counter + EXCLUDED.counter RETURNING counter), "
    DO_HEADER_INSERT
    "SELECT $1 || lpad(n.counter::text, greatest(6, length(n.counter::text)), '0'), $2, $3, $4, "
    "$5::date, $6, $7, $8, $9, $10, $11, $12, $13 FROM n "
    DO_LINES_INSERT("$15", "$16");

#undef DO_HEADER_INSERT
#undef DO_LINES_INSERT
#undef DO_COLUMNS
#undef DO_JOINS
#undef DO_FILTER

// The keys the list sorts by, each with its column. Only these constant
// texts ever reach ORDER BY.
struct SortColumn {
  std::string_view key;
  std::string_view column;
};
constexpr std::array<SortColumn, 4> kSortColumns = {{
    {"do_number", "d.do_number"},
    {"do_date", "d.do_date"},
    {"status", "d.status"},
    {"customer_name", "c.name"},
}};

std::string OrderBy(const DOFilter& f) {
  std::string out = " ORDER BY ";
  for (const auto& c : kSortColumns) {
    if (c.key != f.sort_by) continue;
    out += c.column;
    out += f.sort_dir == "desc" ? " DESC, " : " ASC, ";
    break;
  }
  out += "d.id DESC";
  return out;
}

std::optional<std::string> TextOrNull(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}
std::optional<int64_t> IDOrNull(int64_t id) {
  if (id <= 0) return std::nullopt;
  return id;
}

}  // namespace

Repository::Repository(std::shared_ptr<database::Pool> pool)
    : pool_(pool), sales_(std::make_unique<sales::Repository>(std::move(pool))) {}

Repository::~Repository() = default;

std::unique_ptr<database::Tx> Repository::Begin(database::TxOptions options) {
  return pool_->Begin(options);
}

database::DBTX& Repository::Pool() { return *pool_; }

namespace {

OrderForDelivery ForDelivery(const sales::GetSalesOrderByIDRow& row) {
  return OrderForDelivery{row.id,         row.so_number, row.customer_id, row.warehouse_id,
                          row.order_date, row.status,    row.order_type};
}

}  // namespace

std::optional<OrderForDelivery> Repository::SalesOrderForDelivery(
    database::DBTX& db, int64_t order_id, bool lock) {
  auto row = lock ? sales::GetSalesOrderByIDForUpdate(db, order_id)
                  : sales::GetSalesOrderByID(db, order_id);
  if (!row) return std::nullopt;
  return ForDelivery(*row);
}

DeliveryChecks Repository::LockOrderForDelivery(database::DBTX& tx, int64_t order_id) {
  // In order on the session: the lines and the open check are read once the
  // order row is locked.
  const std::vector<database::Statement> reads{
      sales::GetSalesOrderByIDForUpdateStatement(order_id),
      sales::ListSalesOrderItemsStatement(order_id),
      database::Statement(kHasOpenDeliveryOrder, order_id),
  };
  std::vector<database::Result> got = tx.RunPipeline(reads);
  DeliveryChecks out;
  auto row = database::ScanFirst<sales::GetSalesOrderByIDRow>(got[0]);
  if (!row) return out;
  out.order = ForDelivery(*row);
  for (const auto& line : database::ScanAll<sales::ListSalesOrderItemsRow>(got[1])) {
    out.products.push_back(line.product_id);
  }
  out.open_delivery_order = got[2].Rows() > 0 && got[2].Bool(0, 0);
  return out;
}

std::vector<int64_t> Repository::SalesOrderProducts(database::DBTX& db, int64_t order_id) {
  std::vector<int64_t> out;
  for (const auto& line : sales::ListSalesOrderItems(db, order_id)) out.push_back(line.product_id);
  return out;
}

std::optional<SalesOrderForSync> Repository::SalesOrderToSync(database::DBTX& db,
                                                              int64_t order_id, bool lock) {
  auto row = lock ? sales::GetSalesOrderByIDForUpdate(db, order_id)
                  : sales::GetSalesOrderByID(db, order_id);
  if (!row) return std::nullopt;
  return SalesOrderForSync{row->status, row->notes, row->total_amount};
}

void Repository::SetSalesOrderStatus(database::DBTX& db, int64_t order_id,
                                     std::string_view status) {
  sales::SetSalesOrderStatus(db, order_id, status);
}

void Repository::SettleCashOnDelivery(database::DBTX& db, int64_t order_id,
                                      const Decimal& total_amount,
                                      const sales::CODReceipt& receipt) {
  // Adding the whole total caps paid at the total and floors remaining at 0;
  // a delivered order keeps its status.
  sales_->SettleOrderPayment(&db, order_id, total_amount);
  sales::RecordCashOnDelivery(db, order_id, receipt);
}

std::string Repository::DeliveryOrderNumber(database::DBTX& db, int64_t id) {
  database::Result r = db.Query(kDeliveryOrderNumber, id);
  return r.Rows() == 0 ? std::string() : std::string(r.Text(0, 0));
}

int64_t Repository::CustomerByUserID(int64_t user_id) {
  try {
    return sales::GetCustomerIDByUserID(*pool_, user_id);
  } catch (const errors::Error& e) {
    if (errors::Is(e, database::ErrNoRows)) throw errors::Error(ErrNotFound);
    throw;
  }
}

bool Repository::HasOpenDeliveryOrder(database::DBTX& db, int64_t sales_order_id) {
  return db.QueryRow(kHasOpenDeliveryOrder, sales_order_id).Bool(0);
}

CreatedRow Repository::CommitDeliveryOrder(database::Tx& tx, const DeliveryOrder& h,
                                           const std::vector<DOItemInput>& items) {
  pgarray::Literal products;
  pgarray::Literal quantities;
  for (const DOItemInput& it : items) {
    products.Add(std::to_string(it.product_id));
    quantities.Add(it.requested_quantity.String());
  }
  const database::Statement insert(
      kCreateDeliveryOrder, h.do_number, h.sales_order_id, h.customer_id, h.warehouse_id,
      timeutil::BusinessClock::FormatDate(h.do_date), h.priority, h.status, h.requested_quantity,
      h.shipped_quantity, h.delivered_quantity, h.remaining_quantity, h.notes, h.created_by,
      products.Text(), quantities.Text());
  std::vector<database::Result> done = tx.CommitPipeline(std::span(&insert, 1));
  const std::optional<CreatedRow> row = database::ScanFirst<CreatedRow>(done.at(0));
  if (!row) throw errors::Text("delivery order insert returned no row");
  return *row;
}

std::optional<database::Statement> Repository::NumberedDeliveryOrderStatement(
    const DeliveryOrder& h, const std::vector<DOItemInput>& items, date::year_month_day month) {
  pgarray::Literal products;
  pgarray::Literal quantities;
  for (const DOItemInput& it : items) {
    products.Add(std::to_string(it.product_id));
    quantities.Add(it.requested_quantity.String());
  }
  // "DO-<YYYYMM>-" of Service::Number, the counter printed by the statement.
  const std::string full = seq::MonthlyNumber("DO", h.do_date, 0);
  const std::string prefix = full.substr(0, full.size() - 6);
  return database::Statement(
      kCreateNumberedDeliveryOrder, prefix, h.sales_order_id, h.customer_id, h.warehouse_id,
      timeutil::BusinessClock::FormatDate(h.do_date), h.priority, h.status, h.requested_quantity,
      h.shipped_quantity, h.delivered_quantity, h.remaining_quantity, h.notes, h.created_by,
      timeutil::BusinessClock::FormatDate(month), products.Text(), quantities.Text())
      .Enters(database::Phase::kDraw);
}

std::optional<DeliveryOrder> Repository::DeliveryOrderByID(database::DBTX& db, int64_t id) {
  return database::ScanFirst<DeliveryOrder>(db.Query(kGetDeliveryOrderByID, id));
}

std::vector<DeliveryOrderItem> Repository::DeliveryOrderItems(database::DBTX& db, int64_t id) {
  return database::ScanAll<DeliveryOrderItem>(db.Query(kListDeliveryOrderItems, id));
}

std::optional<DeliveryPrintFacts> Repository::PrintFacts(database::DBTX& db, int64_t id) {
  return database::ScanFirst<DeliveryPrintFacts>(db.Query(kDeliveryPrintFacts, id));
}

std::vector<DeliveryPrintLine> Repository::PrintLines(database::DBTX& db, int64_t id) {
  return database::ScanAll<DeliveryPrintLine>(db.Query(kDeliveryPrintLines, id));
}

std::vector<DeliveryOrderRow> Repository::ListDeliveryOrders(database::DBTX& db,
                                                             const DOFilter& f) {
  const std::string order_by = OrderBy(f);
  std::string sql(kListDeliveryOrdersPage);
  sql += order_by;
  sql += " LIMIT $5 OFFSET $6";
  sql += kListDeliveryOrdersJoins;
  sql += order_by;
  return database::ScanAll<DeliveryOrderRow>(
      db.Query(sql, TextOrNull(f.status), IDOrNull(f.sales_order_id), IDOrNull(f.customer_id),
               TextOrNull(f.search), f.per_page, paging::Offset(f.page, f.per_page)));
}

int64_t Repository::CountDeliveryOrders(database::DBTX& db, const DOFilter& f) {
  return db
      .QueryRow(kCountDeliveryOrders, TextOrNull(f.status), IDOrNull(f.sales_order_id),
                IDOrNull(f.customer_id), TextOrNull(f.search))
      .Int64(0);
}

}  // namespace distribution
