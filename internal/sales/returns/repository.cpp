// The storage of sales returns and of the received-goods proof.
#include <utility>

#include "internal/auth/storequeries.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/order_queries.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/scan.hpp"

namespace sales {
namespace {

// Stores and reads sales returns and their lines, and writes the proof path of an order. Each
// method runs one statement and scans its rows into Return or ReturnItem, or into a plain number.
// All but RefundedByOrder get their connection from OnOrPool, so a caller that passes its
// transaction keeps the statement inside it. Money and quantities are sent as text and cast to
// numeric in the SQL, which avoids floating point. Inserts and updates return the same columns as
// the reads, with empty texts for the joined names, so one row type serves both.
constexpr std::string_view kCreateSalesReturn =
    "INSERT INTO sales_returns AS r (return_number, sales_order_id, customer_id, warehouse_id, "
    "return_date, refund_amount, refund_method, status, reason, created_by) VALUES ($1, $2, $3, "
    "$4, $5::date, $6::numeric, $7, $8, $9, $10) RETURNING r.id, r.return_number, "
    "r.sales_order_id, r.customer_id, r.warehouse_id, r.return_date::text AS return_date, "
    "r.refund_amount, r.refund_method, r.status, r.reason, r.created_by, r.created_at, "
    "r.updated_at, '' AS so_number, '' AS customer_name";

// Condition and restocked are not given here, so a new line carries the table's defaults until
// SetSalesReturnItemCondition writes them.
constexpr std::string_view kCreateSalesReturnItem =
    "INSERT INTO sales_return_items (sales_return_id, sales_order_item_id, product_id, quantity, "
    "unit_price, refund_amount, reason) VALUES ($1, $2, $3, $4::numeric, $5::numeric, "
    "$6::numeric, $7) RETURNING id, sales_return_id, sales_order_item_id, product_id, quantity, "
    "unit_price, refund_amount, reason, condition, restocked, '' AS product_name, "
    "'' AS product_code, '' AS unit_symbol";

constexpr std::string_view kSetSalesReturnItemCondition =
    "UPDATE sales_return_items SET condition = $2, restocked = $3 WHERE id = $1 RETURNING id, "
    "sales_return_id, sales_order_item_id, product_id, quantity, unit_price, refund_amount, "
    "reason, condition, restocked, '' AS product_name, '' AS product_code, '' AS unit_symbol";

constexpr std::string_view kGetSalesReturnByID =
    "SELECT r.id, r.return_number, r.sales_order_id, r.customer_id, r.warehouse_id, "
    "r.return_date::text AS return_date, r.refund_amount, r.refund_method, r.status, r.reason, "
    "r.created_by, r.created_at, r.updated_at, so.so_number, c.name AS customer_name "
    "FROM sales_returns r JOIN sales_orders so ON so.id = r.sales_order_id "
    "JOIN customers c ON c.id = r.customer_id WHERE r.id = $1";

// The left join keeps a return line that has no matching order line; its unit then reads as an
// empty text.
constexpr std::string_view kListSalesReturnItems =
    "SELECT ri.id, ri.sales_return_id, ri.sales_order_item_id, ri.product_id, ri.quantity, "
    "ri.unit_price, ri.refund_amount, ri.reason, ri.condition, ri.restocked, "
    "p.name AS product_name, p.code AS product_code, "
    "COALESCE(soi.unit_symbol, '') AS unit_symbol FROM sales_return_items ri "
    "JOIN products p ON p.id = ri.product_id "
    "LEFT JOIN sales_order_items soi ON soi.id = ri.sales_order_item_id "
    "WHERE ri.sales_return_id = $1 ORDER BY ri.id";

// $1 order, $2 customer, $3 store (each null for no filter), $4 the allowed
// stores (null for no restriction).
#define SALES_RETURN_FILTER                                                                   \
  "FROM sales_returns r JOIN sales_orders so ON so.id = r.sales_order_id "                    \
  "JOIN customers c ON c.id = r.customer_id "                                                 \
  "WHERE ($1::bigint IS NULL OR r.sales_order_id = $1) "                                      \
  "AND ($2::bigint IS NULL OR r.customer_id = $2) "                                           \
  "AND ($3::bigint IS NULL OR so.store_id = $3) "                                             \
  "AND ($4::bigint[] IS NULL OR so.store_id IS NULL OR so.store_id = ANY ($4::bigint[])) "

// Descending ids put the newest return first and give the pages a fixed order, without which LIMIT
// and OFFSET could repeat or skip rows.
constexpr std::string_view kListSalesReturns =
    "SELECT r.id, r.return_number, r.sales_order_id, r.customer_id, r.warehouse_id, "
    "r.return_date::text AS return_date, r.refund_amount, r.refund_method, r.status, r.reason, "
    "r.created_by, r.created_at, r.updated_at, so.so_number, c.name AS customer_name "
    SALES_RETURN_FILTER "ORDER BY r.id DESC LIMIT $5 OFFSET $6";

// Shares the filter text with the list, so the total counts exactly the rows that the pages run
// through.
constexpr std::string_view kCountSalesReturns = "SELECT count(*) " SALES_RETURN_FILTER;

#undef SALES_RETURN_FILTER

// Returns in another status do not count as refunded. The COALESCE turns the null sum of an order
// without returns into 0.
constexpr std::string_view kRefundedByOrder =
    "SELECT COALESCE(sum(refund_amount), 0)::text FROM sales_returns WHERE sales_order_id = $1 "
    "AND status = 'completed'";

// The statement does not look at the order's status; AttachReceivedProof locks the order and
// checks it first.
constexpr std::string_view kSetReceivedProofURL =
    "UPDATE sales_orders SET received_proof_url = $2, updated_at = now() WHERE id = $1";

// Zero and negative ids become null, which the filter reads as "no filter": a store_id of 0 lists
// the returns of every store the caller may see.
database::Param Positive(int64_t v) {
  return v > 0 ? database::ToParam(v) : database::Param{};
}

// The order of the values must match $1 to $4 of the filter. The room for six lets
// ListSalesReturns append its limit and offset without another allocation. A list of allowed
// stores that is present but empty is still sent as a restriction, not as null.
std::vector<database::Param> FilterArgs(const ReturnFilter& f) {
  std::vector<database::Param> args;
  args.reserve(6);
  args.push_back(Positive(f.sales_order_id));
  args.push_back(Positive(f.customer_id));
  args.push_back(Positive(f.store_id));
  args.push_back(f.allowed_store_ids
                     ? database::ToParam(auth::BigintArrayParam(*f.allowed_store_ids))
                     : database::Param{});
  return args;
}

}  // namespace

// The new row comes back with so_number and customer_name empty; a caller that needs them reads
// the return again with GetSalesReturnByID.
Return Repository::CreateSalesReturn(database::DBTX* db, const CreateSalesReturnParams& p) {
  return database::Scan<Return>(OnOrPool(db).QueryRow(
      kCreateSalesReturn, p.return_number, p.sales_order_id, p.customer_id, p.warehouse_id,
      p.return_date, p.refund_amount.String(), p.refund_method, p.status, p.reason, p.created_by));
}

ReturnItem Repository::CreateSalesReturnItem(database::DBTX* db,
                                             const CreateSalesReturnItemParams& p) {
  return database::Scan<ReturnItem>(OnOrPool(db).QueryRow(
      kCreateSalesReturnItem, p.sales_return_id, p.sales_order_item_id, p.product_id,
      p.quantity.String(), p.unit_price.String(), p.refund_amount.String(), p.reason));
}

ReturnItem Repository::SetSalesReturnItemCondition(database::DBTX* db, int64_t item_id,
                                                   std::string_view condition, bool restocked) {
  auto row = database::ScanFirst<ReturnItem>(
      OnOrPool(db).Query(kSetSalesReturnItemCondition, item_id, std::string(condition), restocked));
  // An unknown id updates no row, so nothing is returned; that becomes ErrNotFound.
  if (!row) throw errors::Error(ErrNotFound);
  return std::move(*row);
}

Decimal Repository::SumReturnedQtyByOrderItem(database::DBTX* db, int64_t order_item_id) {
  // The qualifier is needed: without it the name would find this method itself and not the free
  // function.
  return sales::SumReturnedQtyByOrderItem(OnOrPool(db), order_item_id);
}

// Takes a reference, so there is no fallback to the pool: the caller has to choose the connection.
Decimal Repository::RefundedByOrder(database::DBTX& db, int64_t order_id) {
  return Decimal::Parse(db.QueryRow(kRefundedByOrder, order_id).Text(0));
}

Return Repository::GetSalesReturnByID(database::DBTX* db, int64_t id) {
  auto row = database::ScanFirst<Return>(OnOrPool(db).Query(kGetSalesReturnByID, id));
  if (!row) throw errors::Error(ErrNotFound);
  return std::move(*row);
}

// A return without lines gives an empty list, not an error.
std::vector<ReturnItem> Repository::ListSalesReturnItems(database::DBTX* db, int64_t return_id) {
  return database::ScanAll<ReturnItem>(OnOrPool(db).Query(kListSalesReturnItems, return_id));
}

std::vector<Return> Repository::ListSalesReturns(database::DBTX* db, const ReturnFilter& f,
                                                 int64_t limit, int64_t offset) {
  std::vector<database::Param> args = FilterArgs(f);
  // Limit and offset must follow the four filter values in this order, as $5 and $6.
  args.push_back(database::ToParam(limit));
  args.push_back(database::ToParam(offset));
  return database::ScanAll<Return>(OnOrPool(db).Query(kListSalesReturns, args));
}

int64_t Repository::CountSalesReturns(database::DBTX* db, const ReturnFilter& f) {
  return OnOrPool(db).QueryRow(kCountSalesReturns, FilterArgs(f)).Int64(0);
}

// An id that matches no order changes nothing and is not reported, so the caller must know that
// the order exists.
void Repository::SetReceivedProofURL(database::DBTX* db, int64_t order_id,
                                     const std::string& url) {
  OnOrPool(db).Exec(kSetReceivedProofURL, order_id, url);
}

}  // namespace sales
