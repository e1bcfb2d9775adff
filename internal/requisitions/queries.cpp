/*
 * Holds the SQL of the purchase requisitions and the functions that bind its parameters and scan
 * its rows into the model's records. Shared column, join and filter texts are macros pasted into
 * the statements at compile time, so create, detail and list write a requisition's head alike.
 * Each function runs on the handle it is given and opens no transaction, which leaves the caller
 * to decide what commits together. The list alone is assembled at run time: its ordering comes
 * from a fixed table of columns, while filter values and page bounds stay bound parameters.
 */
#include "internal/requisitions/queries.hpp"

#include <array>

#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace requisitions {
namespace {

// The head columns as the answer writes them: the review time in UTC to the
// second, "" before it; created_at in the connection's own text form; names
// "" for a missing joined row.
#define HEAD_COLUMNS                                                           \
  "r.id, r.requisition_number, r.store_id, r.warehouse_id, r.requested_by, "   \
  "r.status, "                                                                 \
  "r.po_id, r.reviewed_by, "                                                   \
  "COALESCE(to_char(r.reviewed_at AT TIME ZONE 'UTC', "                        \
  "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), '') "                                    \
  "AS reviewed_at, r.review_note, r.created_at::text AS created_at, "          \
  "COALESCE(s.name, '') AS store_name, COALESCE(w.name, '') AS "               \
  "warehouse_name, "                                                           \
  "COALESCE(u.name, '') AS requested_by_name "

// Supplies the aliases s, w and u that the head columns read; the statement around it must supply
// r. The joins are left joins so that a requisition without a warehouse, or with a missing store
// or user row, is still returned.
#define HEAD_JOINS                                                             \
  "LEFT JOIN stores s ON s.id = r.store_id "                                   \
  "LEFT JOIN warehouses w ON w.id = r.warehouse_id "                           \
  "LEFT JOIN users u ON u.id = r.requested_by "

// The stored row read back inside the inserting statement.
constexpr std::string_view kCreatePurchaseRequisition =
    "WITH r AS (INSERT INTO purchase_requisitions "
    "(requisition_number, store_id, warehouse_id, requested_by, status) "
    "VALUES ($1, $2, $3, $4, 'pending') RETURNING *) "
    "SELECT " HEAD_COLUMNS
    ", COALESCE(po.po_number, '') AS po_number FROM r " HEAD_JOINS
    "LEFT JOIN purchase_orders po ON po.id = r.po_id";

// Writes one item and returns no row, so a requisition with three items takes three calls.
constexpr std::string_view kCreatePurchaseRequisitionItem =
    "INSERT INTO purchase_requisition_items (requisition_id, product_id, "
    "quantity, note) "
    "VALUES ($1, $2, $3, $4)";

// Selects the same columns as the creating statement, so both fill the same Requisition record. A
// requisition without an order gets "" as its po_number.
constexpr std::string_view kGetPurchaseRequisition =
    "SELECT " HEAD_COLUMNS ", COALESCE(po.po_number, '') AS po_number "
    "FROM purchase_requisitions r " HEAD_JOINS
    "LEFT JOIN purchase_orders po ON po.id = r.po_id WHERE r.id = $1";

// Products are joined strictly and units loosely: an item whose product row is missing drops out
// of the result, while one whose product has no unit stays with an empty symbol.
constexpr std::string_view kListPurchaseRequisitionItems =
    "SELECT i.id, i.requisition_id, i.product_id, i.quantity, i.note, "
    "p.code AS product_code, p.name AS product_name, COALESCE(un.symbol, '') "
    "AS unit_symbol "
    "FROM purchase_requisition_items i "
    "JOIN products p ON p.id = i.product_id "
    "LEFT JOIN units un ON un.id = p.unit_id "
    "WHERE i.requisition_id = $1 ORDER BY i.id";

// Optional filters: planned for their values at every call.
#define LIST_FILTER                                                            \
  "WHERE ($1::text IS NULL OR r.status = $1::text) "                           \
  "AND ($2::bigint IS NULL OR r.store_id = $2::bigint) "                       \
  "AND ($3::bigint IS NULL OR r.requested_by = $3::bigint) "

// Needs no joins, because the filter reads columns of r alone. It shares the filter text with the
// list, so the total counts the same rows that the pages are cut from.
constexpr std::string_view kCountPurchaseRequisitions =
    "/* plan each call */ SELECT count(*) FROM purchase_requisitions "
    "r " LIST_FILTER;

// Stops after the filter; ordering and page bounds are appended at call time. The item count is
// cast because count(*) yields a bigint and item_count is a 32-bit field.
constexpr std::string_view kListPurchaseRequisitionsHead =
    "/* plan each call */ SELECT " HEAD_COLUMNS
    ", (SELECT count(*) FROM purchase_requisition_items i WHERE "
    "i.requisition_id = r.id)::int "
    "AS item_count FROM purchase_requisitions r " HEAD_JOINS LIST_FILTER;

// The status test sits in the update itself, so checking and changing are one step. A second
// review of the same requisition no longer finds it pending and changes 0 rows instead of
// overwriting the first.
constexpr std::string_view kUpdatePurchaseRequisitionReview =
    "UPDATE purchase_requisitions SET status = $1, po_id = $2, reviewed_by = "
    "$3, "
    "reviewed_at = now(), review_note = $4, updated_at = now() "
    "WHERE id = $5 AND status = 'pending'";

#undef HEAD_COLUMNS
#undef HEAD_JOINS
#undef LIST_FILTER

// The keys the list sorts by, each with the column it orders by. Only these
// constant texts ever reach ORDER BY.
struct SortColumn {
  std::string_view key;
  std::string_view column;
};
// A column listed here must be visible in the list statement: r is its main table, and s comes
// from the head joins.
constexpr std::array<SortColumn, 3> kSortColumns = {{
    {"requisition_number", "r.requisition_number"},
    {"status", "r.status"},
    {"store_name", "s.name"},
}};

std::string OrderBy(const ListOrder &order) {
  std::string out = " ORDER BY ";
  if (order.sort_by) {
    for (const auto &c : kSortColumns) {
      // A key that matches no entry falls through the whole loop and adds nothing, so the request
      // still succeeds with the default order.
      if (c.key != *order.sort_by)
        continue;
      out += c.column;
      // Only the exact lower-case word descends.
      out += order.sort_dir && *order.sort_dir == "desc" ? " DESC, " : " ASC, ";
      break;
    }
  }
  // Appended after any chosen column too. The id settles equal timestamps, so the order is
  // complete and rows do not shift between pages by chance.
  out += "r.created_at DESC, r.id DESC";
  return out;
}

} // namespace

// The new row is read from the insert's own RETURNING output, because a plain select on the table
// within the same statement would not see it yet.
Requisition CreatePurchaseRequisition(database::DBTX &db,
                                      const std::string &number,
                                      int64_t store_id,
                                      std::optional<int64_t> warehouse_id,
                                      int64_t requested_by) {
  return database::Scan<Requisition>(db.QueryRow(kCreatePurchaseRequisition,
                                                 number, store_id, warehouse_id,
                                                 requested_by));
}

void CreatePurchaseRequisitionItem(database::DBTX &db, int64_t requisition_id,
                                   int64_t product_id, const Decimal &quantity,
                                   const std::optional<std::string> &note) {
  db.Exec(kCreatePurchaseRequisitionItem, requisition_id, product_id, quantity,
          note);
}

// An unknown id gives an empty optional, not an exception; the caller decides what that means.
std::optional<Requisition> GetPurchaseRequisition(database::DBTX &db,
                                                  int64_t id) {
  return database::ScanFirst<Requisition>(
      db.Query(kGetPurchaseRequisition, id));
}

std::vector<Item> ListPurchaseRequisitionItems(database::DBTX &db,
                                               int64_t requisition_id) {
  return database::ScanAll<Item>(
      db.Query(kListPurchaseRequisitionItems, requisition_id));
}

std::vector<ListRow> ListPurchaseRequisitions(database::DBTX &db, int64_t limit,
                                              int64_t offset,
                                              const ListFilter &f,
                                              const ListOrder &order) {
  // Column names cannot be bound as parameters, so the ordering is concatenated, and only from
  // constants. The filter uses $1 to $3, hence the page bounds are $4 and $5, and the arguments
  // below must keep that order. A limit of 20 with an offset of 40 returns rows 41 to 60.
  std::string sql(kListPurchaseRequisitionsHead);
  sql += OrderBy(order);
  sql += " LIMIT $4 OFFSET $5";
  return database::ScanAll<ListRow>(
      db.Query(sql, f.status, f.store_id, f.requested_by, limit, offset));
}

// count(*) yields one row even when nothing matches, so column 0 can be read without a check.
int64_t CountPurchaseRequisitions(database::DBTX &db, const ListFilter &f) {
  return db
      .QueryRow(kCountPurchaseRequisitions, f.status, f.store_id,
                f.requested_by)
      .Int64(0);
}

// A result of 0 means that the id is unknown or the requisition is no longer pending; the two
// cases look the same from here. The arguments follow the statement's numbering, which puts the id
// last.
int64_t UpdatePurchaseRequisitionReview(database::DBTX &db,
                                        std::string_view status,
                                        std::optional<int64_t> po_id,
                                        std::optional<int64_t> reviewed_by,
                                        const std::string &note, int64_t id) {
  return db.Exec(kUpdatePurchaseRequisitionReview, status, po_id, reviewed_by,
                 note, id);
}

} // namespace requisitions
