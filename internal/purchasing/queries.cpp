/*
 * Runs the purchase order SQL: fixed statements with bound parameters, and thin functions that
 * execute them on whatever handle the caller passes. No function opens a transaction, so locks and
 * multi-step changes hold together only when the caller supplies one. Reads give an empty optional
 * or vector when nothing matches, and most writes return the number of changed rows for the caller
 * to judge. The last three functions turn "no row" into ErrNotFound instead. Only the list query
 * is assembled at run time, from a constant head, a sort clause picked from a table and the
 * paging.
 */
#include "internal/purchasing/queries.hpp"

#include <array>

#include "internal/purchasing/errors.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace purchasing {
namespace {

constexpr std::string_view kCountSuppliersActive =
    "SELECT count(*) FROM suppliers WHERE id = $1 AND deleted_at IS NULL";

// Unlike the supplier count there is no condition beyond the id, so an inactive warehouse is
// counted too.
constexpr std::string_view kCountWarehousesActive = "SELECT count(*) FROM warehouses WHERE id = $1";

constexpr std::string_view kGetPurchaseOrderSupplierID =
    "SELECT supplier_id FROM purchase_orders WHERE id = $1";

// The dates are bound as text and cast by the server, so a malformed date fails as a database
// error.
constexpr std::string_view kCreatePurchaseOrder =
    "INSERT INTO purchase_orders (po_number, supplier_id, warehouse_id, created_by, order_date, "
    "expected_date, due_date, status, subtotal, tax_amount, discount_amount, total_amount, "
    "paid_amount, remaining_amount, notes) "
    "VALUES ($1, $2, $3, $4, $5::date, $6::date, $7::date, $8, $9, $10, $11, $12, $13, $14, $15) "
    "RETURNING id";

// Order number, creator and status are deliberately absent from the SET list: a rewrite leaves
// them as they are, and status moves through its own statements. Note that paid_amount is $13,
// after notes, so it must be the last argument bound.
constexpr std::string_view kUpdatePurchaseOrder =
    "UPDATE purchase_orders SET supplier_id = $2, warehouse_id = $3, order_date = $4::date, "
    "expected_date = $5::date, due_date = $6::date, subtotal = $7, tax_amount = $8, "
    "discount_amount = $9, total_amount = $10, remaining_amount = $11, notes = $12, "
    "paid_amount = $13, updated_at = now() WHERE id = $1";

// The draft condition sits in the UPDATE itself, so check and change are one step. Of two
// simultaneous approvals at the default isolation, the second waits for the row, finds it approved
// and changes nothing.
constexpr std::string_view kApprovePurchaseOrder =
    "UPDATE purchase_orders SET status = 'approved', approved_by = $2, approved_at = now(), "
    "updated_at = now() WHERE id = $1 AND status = 'draft'";

// Sets the status whatever the old one was; a caller that needs a certain starting status must
// lock the order and check first.
constexpr std::string_view kSetPurchaseOrderStatus =
    "UPDATE purchase_orders SET status = $2, updated_at = now() WHERE id = $1";

constexpr std::string_view kDeletePurchaseOrder = "DELETE FROM purchase_orders WHERE id = $1";

// A new line always starts with nothing received: the 0 is part of the statement, which is why
// unit_price is $4 and there is no parameter for it.
constexpr std::string_view kCreatePurchaseOrderItem =
    "INSERT INTO purchase_order_items (purchase_order_id, product_id, quantity, "
    "received_quantity, unit_price, discount, subtotal) VALUES ($1, $2, $3, 0, $4, $5, $6)";

constexpr std::string_view kDeletePurchaseOrderItems =
    "DELETE FROM purchase_order_items WHERE purchase_order_id = $1";

// The order's own columns, in the order of OrderCore.
#define ORDER_COLUMNS                                                                          \
  "po.id, po.po_number, po.supplier_id, po.warehouse_id, po.created_by, po.order_date, "       \
  "po.expected_date, po.due_date, po.status, po.subtotal, po.tax_amount, po.discount_amount, " \
  "po.total_amount, po.paid_amount, po.remaining_amount, po.notes, po.created_at, "            \
  "po.updated_at"

// Outer joins keep the order in the result when a linked row is missing or the link is null, as
// with the approver of a draft; the joined names are then null. The users table is joined three
// times, for creator, approver and printer.
constexpr std::string_view kGetPurchaseOrderByID =
    "SELECT " ORDER_COLUMNS
    ", po.print_count, po.printed_at, po.approved_by, po.approved_at, po.printed_by, "
    "pu.name AS printed_by_name, s.name AS supplier_name, s.address AS supplier_address, "
    "s.phone AS supplier_phone, s.email AS supplier_email, w.name AS warehouse_name, "
    "cu.name AS created_by_name, au.name AS approved_by_name "
    "FROM purchase_orders po "
    "LEFT JOIN suppliers s ON s.id = po.supplier_id "
    "LEFT JOIN warehouses w ON w.id = po.warehouse_id "
    "LEFT JOIN users cu ON cu.id = po.created_by "
    "LEFT JOIN users au ON au.id = po.approved_by "
    "LEFT JOIN users pu ON pu.id = po.printed_by "
    "WHERE po.id = $1";

// Reads the order table alone. PostgreSQL refuses FOR UPDATE on the nullable side of an outer
// join, so the joins of the full read could not simply be locked.
constexpr std::string_view kGetPurchaseOrderByIDForUpdate =
    "SELECT " ORDER_COLUMNS " FROM purchase_orders po WHERE po.id = $1 FOR UPDATE";

// The product join is an inner one, so a line without its product row would drop out of the
// result; a missing unit only gives an empty symbol.
#define ITEM_SELECT                                                                        \
  "SELECT i.id, i.purchase_order_id, i.product_id, i.quantity, i.received_quantity, "      \
  "i.unit_price, i.discount, i.subtotal, p.code AS product_code, p.name AS product_name, " \
  "COALESCE(u.symbol, '') AS unit_symbol "                                                 \
  "FROM purchase_order_items i "                                                           \
  "JOIN products p ON p.id = i.product_id "                                                \
  "LEFT JOIN units u ON u.id = p.unit_id "                                                 \
  "WHERE i.purchase_order_id = $1 ORDER BY i.id"

constexpr std::string_view kListPurchaseOrderItems = ITEM_SELECT;
// "OF i" limits the lock to the order's lines. Products stay free for other transactions, and the
// outer-joined units could not be locked at all. The ascending id order makes two transactions
// lock the same lines in the same sequence, which avoids a deadlock between them.
constexpr std::string_view kListPurchaseOrderItemsForUpdate = ITEM_SELECT " FOR UPDATE OF i";

// The list filter, shared by the count and the page. `%` and `_` in the
// search keep their pattern meaning.
#define LIST_FILTER                                                                           \
  "WHERE ($1::text = '' OR po.po_number ILIKE '%' || $1::text || '%' "                        \
  "OR po.supplier_id IN (SELECT id FROM suppliers WHERE name ILIKE '%' || $1::text || '%')) " \
  "AND ($2::text = '' OR po.status = $2::text) "                                              \
  "AND ($3::bigint <= 0 OR po.supplier_id = $3::bigint) "

// Optional filters: planned for their values at every call.
constexpr std::string_view kCountPurchaseOrders =
    "/* plan each call */ SELECT count(*) FROM purchase_orders po " LIST_FILTER;

// Ends right after the filter, including its trailing space, so the sort clause can be appended
// directly. The filter uses $1 to $3, which leaves $4 and $5 for the paging.
constexpr std::string_view kListPurchaseOrdersHead =
    "/* plan each call */ SELECT " ORDER_COLUMNS
    ", po.print_count, po.printed_at, s.name AS supplier_name, w.name AS warehouse_name "
    "FROM purchase_orders po "
    "LEFT JOIN suppliers s ON s.id = po.supplier_id "
    "LEFT JOIN warehouses w ON w.id = po.warehouse_id " LIST_FILTER;

// The sort keys a list may ask for, each with the column it orders by. Only
// these constant texts ever reach ORDER BY.
struct SortColumn {
  std::string_view key;
  std::string_view column;
  // PostgreSQL sorts nulls as the largest values, so they would lead a descending list; this flag
  // keeps them at the end in both directions.
  bool nulls_last;
};
// A key must match exactly, case included. The supplier name needs the null flag because it comes
// from an outer join.
constexpr std::array<SortColumn, 6> kSortColumns = {{
    {"po_number", "po.po_number", false},
    {"supplier_name", "s.name", true},
    {"order_date", "po.order_date", false},
    {"expected_date", "po.expected_date", true},
    {"status", "po.status", false},
    {"total_amount", "po.total_amount", false},
}};

// The test on print_count and its increase are one statement, so two concurrent first prints
// cannot both succeed without the reprint flag. The first raises the count from 0 to 1; the second
// then matches no row. The printer is $1 and the order id $2.
constexpr std::string_view kStampPrint =
    "UPDATE purchase_orders SET printed_at = now(), updated_at = now(), printed_by = $1, "
    "print_count = print_count + 1 WHERE id = $2 AND (print_count = 0 OR $3::boolean)";

#undef ORDER_COLUMNS
#undef ITEM_SELECT
#undef LIST_FILTER

// Builds the sort clause from constant texts, using the request's words only for comparison. Key
// "supplier_name" with "desc" gives "ORDER BY s.name DESC NULLS LAST, po.id DESC". An absent or
// unknown key gives "ORDER BY po.id DESC", and any direction other than exactly "desc" sorts
// ascending.
std::string OrderBy(const ListOrder& order) {
  std::string out = "ORDER BY ";
  if (order.sort_by) {
    for (const auto& c : kSortColumns) {
      if (c.key != *order.sort_by) continue;
      out += c.column;
      out += order.sort_dir && *order.sort_dir == "desc" ? " DESC" : " ASC";
      if (c.nulls_last) out += " NULLS LAST";
      out += ", ";
      break;
    }
  }
  // The unique id breaks ties. Without it, orders with equal sort values could change places
  // between two page queries and be shown twice or skipped.
  out += "po.id DESC";
  return out;
}

}  // namespace

int64_t CountSuppliersActive(database::DBTX& db, int64_t supplier_id) {
  return db.QueryRow(kCountSuppliersActive, supplier_id).Int64(0);
}

int64_t CountWarehousesActive(database::DBTX& db, int64_t warehouse_id) {
  return db.QueryRow(kCountWarehousesActive, warehouse_id).Int64(0);
}

// Uses Query and a row count, as a missing order is an expected answer here and comes back as an
// empty optional.
std::optional<int64_t> GetPurchaseOrderSupplierID(database::DBTX& db, int64_t order_id) {
  auto r = db.Query(kGetPurchaseOrderSupplierID, order_id);
  if (r.Rows() == 0) return std::nullopt;
  return r.Int64(0, 0);
}

int64_t CreatePurchaseOrder(database::DBTX& db, const OrderParams& p) {
  return db
      .QueryRow(kCreatePurchaseOrder, p.po_number, p.supplier_id, p.warehouse_id, p.created_by,
                p.order_date, p.expected_date, p.due_date, p.status, p.subtotal, p.tax_amount,
                p.discount_amount, p.total_amount, p.paid_amount, p.remaining_amount, p.notes)
      .Int64(0);
}

// Arguments follow the statement's numbering and not the order of OrderParams in the insert.
// Returns the number of rows changed, 0 when the id does not exist.
int64_t UpdatePurchaseOrder(database::DBTX& db, const OrderParams& p) {
  return db.Exec(kUpdatePurchaseOrder, p.id, p.supplier_id, p.warehouse_id, p.order_date,
                 p.expected_date, p.due_date, p.subtotal, p.tax_amount, p.discount_amount,
                 p.total_amount, p.remaining_amount, p.notes, p.paid_amount);
}

// A result of 0 means either that the order does not exist or that it is no longer a draft; the
// count alone does not tell which.
int64_t ApprovePurchaseOrder(database::DBTX& db, int64_t id, std::optional<int64_t> approver) {
  return db.Exec(kApprovePurchaseOrder, id, approver);
}

int64_t SetPurchaseOrderStatus(database::DBTX& db, int64_t id, std::string_view status) {
  return db.Exec(kSetPurchaseOrderStatus, id, status);
}

// The statement names only the order row; the lines have their own delete below.
int64_t DeletePurchaseOrder(database::DBTX& db, int64_t id) {
  return db.Exec(kDeletePurchaseOrder, id);
}

void CreatePurchaseOrderItem(database::DBTX& db, const ItemParams& p) {
  db.Exec(kCreatePurchaseOrderItem, p.purchase_order_id, p.product_id, p.quantity, p.unit_price,
          p.discount, p.subtotal);
}

void DeletePurchaseOrderItems(database::DBTX& db, int64_t order_id) {
  db.Exec(kDeletePurchaseOrderItems, order_id);
}

std::optional<OrderRow> GetPurchaseOrderByID(database::DBTX& db, int64_t id) {
  return database::ScanFirst<OrderRow>(db.Query(kGetPurchaseOrderByID, id));
}

std::optional<OrderCore> GetPurchaseOrderByIDForUpdate(database::DBTX& db, int64_t id) {
  return database::ScanFirst<OrderCore>(db.Query(kGetPurchaseOrderByIDForUpdate, id));
}

std::vector<POItem> ListPurchaseOrderItems(database::DBTX& db, int64_t order_id) {
  return database::ScanAll<POItem>(db.Query(kListPurchaseOrderItems, order_id));
}

std::vector<POItem> ListPurchaseOrderItemsForUpdate(database::DBTX& db, int64_t order_id) {
  return database::ScanAll<POItem>(db.Query(kListPurchaseOrderItemsForUpdate, order_id));
}

// Binds the same three filter values as the page query, so the total and the rows answer the same
// question. An empty search, an empty status or a supplier id of 0 or less switches that condition
// off.
int64_t CountPurchaseOrders(database::DBTX& db, const POFilter& f) {
  return db.QueryRow(kCountPurchaseOrders, f.search, f.status, f.supplier_id).Int64(0);
}

// Limit and offset are used as given, so the caller does the page arithmetic: page 3 with 20 per
// page needs limit 20 and offset 40.
std::vector<ListRow> ListPurchaseOrders(database::DBTX& db, const POFilter& f,
                                        const ListOrder& order, int64_t limit, int64_t offset) {
  std::string sql(kListPurchaseOrdersHead);
  sql += OrderBy(order);
  sql += " LIMIT $4 OFFSET $5";
  return database::ScanAll<ListRow>(
      db.Query(sql, f.search, f.status, f.supplier_id, limit, offset));
}

// Returns 0 when the order does not exist, or when it was printed before and a reprint is not
// allowed.
int64_t PurchaseOrdersStampPrint(database::DBTX& db, std::optional<int64_t> printed_by, int64_t id,
                                 bool allow_reprint) {
  return db.Exec(kStampPrint, printed_by, id, allow_reprint);
}

// The row lock lasts until the transaction ends, so db has to be a transaction. On a plain
// connection the lock would go with the statement, and the values could be outdated before the
// caller writes.
OrderCore LockPurchaseOrder(database::DBTX& db, int64_t id) {
  auto row = GetPurchaseOrderByIDForUpdate(db, id);
  if (!row) throw errors::Error(ErrNotFound);
  return std::move(*row);
}

// PostgreSQL counts matched rows even when the new values equal the old ones, so 0 means a missing
// order and not an unchanged one.
void RewritePurchaseOrder(database::DBTX& db, const OrderParams& p) {
  if (UpdatePurchaseOrder(db, p) == 0) throw errors::Error(ErrNotFound);
}

// Checks only that the order exists, not whether the move from its present status makes sense;
// that decision stays with the caller.
void MovePurchaseOrder(database::DBTX& db, int64_t id, std::string_view status) {
  if (SetPurchaseOrderStatus(db, id, status) == 0) throw errors::Error(ErrNotFound);
}

}  // namespace purchasing
