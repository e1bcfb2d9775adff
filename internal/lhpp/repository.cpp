#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "internal/lhpp/store.hpp"
#include "internal/finance/model.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/database/without_jit.hpp"
#include "pkg/pgarray/pgarray.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace lhpp {
namespace {

constexpr std::string_view kInsertGroup =
    "INSERT INTO lhpp_groups (lhpp_number, driver_id, lhpp_date, created_by) "
    "VALUES ($1, $2, $3::date, $4) RETURNING id";

constexpr std::string_view kInsertGroupItem =
    "INSERT INTO lhpp_group_items (group_id, delivery_order_id, added_by) VALUES ($1, $2, $3) "
    "RETURNING id";

constexpr std::string_view kInsertGroupHistory =
    "INSERT INTO lhpp_group_history (delivery_order_id, action, from_group_id, to_group_id, "
    "from_driver_id, to_driver_id, reason, changed_by) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id";

constexpr std::string_view kGroupItemDOIDs =
    "SELECT group_id FROM lhpp_group_items WHERE delivery_order_id = $1";

#define UTC_TEXT(col) "to_char(" col " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"

constexpr std::string_view kGetGroup =
    "SELECT g.id, g.lhpp_number, g.driver_id, to_char(g.lhpp_date, 'YYYY-MM-DD') AS lhpp_date, "
    "g.status, g.assigned_to, COALESCE(" UTC_TEXT("g.assigned_at") ", '') AS assigned_at, "
    "COALESCE(u.name, '') AS assignee_name, " UTC_TEXT("g.voided_at") " AS voided_at, "
    "g.voided_by, g.created_by "
    "FROM lhpp_groups g LEFT JOIN users u ON u.id = g.assigned_to WHERE g.id = $1";

constexpr std::string_view kCountGroupItems =
    "SELECT count(*) FROM lhpp_group_items WHERE group_id = $1";

constexpr std::string_view kCountGroupItemsInGroups =
    "SELECT group_id, count(*) AS do_count FROM lhpp_group_items "
    "WHERE group_id = ANY($1::bigint[]) GROUP BY group_id ORDER BY group_id";

constexpr std::string_view kGroupMemberDOIDs =
    "SELECT delivery_order_id FROM lhpp_group_items WHERE group_id = ANY($1::bigint[]) "
    "ORDER BY delivery_order_id";

constexpr std::string_view kLockDeliveryOrdersForUpdate =
    "SELECT id, to_char(do_date, 'YYYY-MM-DD') AS do_date FROM delivery_orders "
    "WHERE id = ANY($1::bigint[]) ORDER BY id FOR UPDATE";

constexpr std::string_view kGetGroupsForUpdate =
    "SELECT id, lhpp_number, driver_id, to_char(lhpp_date, 'YYYY-MM-DD') AS lhpp_date, status, "
    UTC_TEXT("voided_at") " AS voided_at, voided_by, created_by "
    "FROM lhpp_groups WHERE id = ANY($1::bigint[]) ORDER BY id FOR UPDATE";

constexpr std::string_view kMoveGroupItems =
    "UPDATE lhpp_group_items SET group_id = $2, added_by = $3, created_at = now() "
    "WHERE group_id = ANY($1::bigint[])";

constexpr std::string_view kMoveGroupItemsByDO =
    "UPDATE lhpp_group_items SET group_id = $2, added_by = $3, created_at = now() "
    "WHERE delivery_order_id = ANY($1::bigint[])";

constexpr std::string_view kDeleteGroupItems =
    "DELETE FROM lhpp_group_items WHERE group_id = ANY($1::bigint[])";

constexpr std::string_view kVoidGroups =
    "UPDATE lhpp_groups SET status = 'voided', voided_at = now(), voided_by = $2, "
    "updated_at = now() WHERE id = ANY($1::bigint[])";

constexpr std::string_view kUpdateGroupDriver =
    "UPDATE lhpp_groups SET driver_id = $2, updated_at = now() WHERE id = $1";

constexpr std::string_view kAssignGroup =
    "UPDATE lhpp_groups SET assigned_to = $2, "
    "assigned_at = CASE WHEN $2::bigint IS NULL THEN NULL ELSE now() END, updated_at = now() "
    "WHERE id = $1 AND status = 'active'";

constexpr std::string_view kAssigneeExists =
    "SELECT id FROM users WHERE id = $1 AND is_active";

constexpr std::string_view kGroupHistory =
    "SELECT id, delivery_order_id, action, from_group_id, to_group_id, from_driver_id, "
    "to_driver_id, reason, changed_by, " UTC_TEXT("created_at") " AS created_at "
    "FROM lhpp_group_history WHERE to_group_id = $1 OR from_group_id = $1 ORDER BY id DESC";

// A filed delivery order is shown while its latest dispatch with a driver is
// dispatched; its sales order and customer must exist.
#define CANDIDATE_JOINS                                                        \
  "JOIN delivery_orders o ON o.id = gi.delivery_order_id "                     \
  "JOIN sales_orders so ON so.id = o.sales_order_id "                          \
  "JOIN customers c ON c.id = so.customer_id "
#define DISPATCHED(do_id)                                                      \
  "SELECT d.id, d.fleet_id FROM dispatches d WHERE d.delivery_order_id = " do_id \
  " AND d.status = 'dispatched' AND d.driver_id IS NOT NULL"

// The rows of the listed sheets, with customer, vehicle and invoice.
constexpr std::string_view kCandidateRows =
    "SELECT o.id AS do_id, o.do_number, to_char(o.do_date, 'YYYY-MM-DD') AS do_date, "
    "g.id AS group_id, g.lhpp_number, to_char(g.lhpp_date, 'YYYY-MM-DD') AS lhpp_date, "
    "g.status AS group_status, g.driver_id, COALESCE(du.name, '') AS driver_name, "
    "g.assigned_to, COALESCE(" UTC_TEXT("g.assigned_at") ", '') AS assigned_at, "
    "COALESCE(au.name, '') AS assignee_name, cur.fleet_id, "
    "COALESCE(f.vehicle_name, '') AS fleet_name, COALESCE(f.plate_number, '') AS plate_number, "
    "so.id AS sales_order_id, c.id AS customer_id, COALESCE(c.name, '') AS customer_name, "
    "COALESCE(c.address, '') AS customer_address, i.id AS invoice_id, i.invoice_number, "
    "i.total_amount, i.paid_amount, i.remaining_amount, i.status AS invoice_status "
    "FROM lhpp_group_items gi "
    "JOIN lhpp_groups g ON g.id = gi.group_id " CANDIDATE_JOINS
    "JOIN LATERAL (" DISPATCHED("o.id") " ORDER BY d.id DESC LIMIT 1) cur ON true "
    "LEFT JOIN fleet f ON f.id = cur.fleet_id "
    "LEFT JOIN invoices i ON i.sales_order_id = so.id "
    "LEFT JOIN users du ON du.id = g.driver_id "
    "LEFT JOIN users au ON au.id = g.assigned_to "
    "WHERE gi.group_id = ANY($1::bigint[]) "
    "ORDER BY g.lhpp_date DESC, g.id DESC, o.do_date ASC, o.id ASC";

// The sheets with at least one shown delivery order; with a status, only those
// whose lines fold to it (the rules of the in-memory fold, on the same rows).
// Membership, delivery order, sales order and customer are tied by non-null
// references, so only the dispatch decides.
#define SHOWN_SHEETS                                                           \
  "SELECT gi.group_id FROM lhpp_group_items gi "                               \
  "WHERE EXISTS (" DISPATCHED("gi.delivery_order_id") ")"
#define BILLED(col) \
  "CASE WHEN i.id IS NOT NULL AND i.status IS DISTINCT FROM 'cancelled' " \
  "THEN COALESCE(" col ", 0) ELSE 0 END"
#define SHEETS_OF_STATUS                                                       \
  "SELECT gi.group_id FROM lhpp_group_items gi "                               \
  "JOIN delivery_orders o ON o.id = gi.delivery_order_id "                     \
  "LEFT JOIN invoices i ON i.sales_order_id = o.sales_order_id "               \
  "WHERE EXISTS (" DISPATCHED("o.id") ") GROUP BY gi.group_id HAVING CASE "    \
  "WHEN bool_or(COALESCE(i.status = 'cancelled', false)) "                     \
  " AND NOT bool_or(i.id IS NULL OR i.status IS DISTINCT FROM 'cancelled') THEN 'dibatalkan' " \
  "WHEN sum(" BILLED("i.total_amount") ") > 0 "                                \
  " AND sum(" BILLED("i.remaining_amount") ") = 0 THEN 'lunas' "               \
  "WHEN sum(" BILLED("i.paid_amount") ") > 0 THEN 'sebagian' "                 \
  "ELSE 'belum_ditagih' END = $4"

// The search compares bytes, lower-casing ASCII letters only, as the views
// always have; $1 is the lower-cased needle in hex, '' for none.
#define ASCII_LOWER_BYTES(col) \
  "convert_to(translate(" col ", 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', " \
  "'abcdefghijklmnopqrstuvwxyz'), 'UTF8')"
#define SHEET_PAGE(members)                                                    \
  "WITH kept AS MATERIALIZED (SELECT g.id, g.lhpp_date FROM lhpp_groups g "    \
  "LEFT JOIN users du ON du.id = g.driver_id WHERE g.id IN (" members ") "     \
  "AND ($1 = '' OR position(decode($1, 'hex') IN " ASCII_LOWER_BYTES("g.lhpp_number") ") > 0 " \
  "OR position(decode($1, 'hex') IN " ASCII_LOWER_BYTES("COALESCE(du.name, '')") ") > 0)), " \
  "page AS (SELECT id, lhpp_date FROM kept ORDER BY lhpp_date DESC, id DESC "  \
  "LIMIT $2 OFFSET $3) "                                                       \
  "SELECT (SELECT count(*) FROM kept) AS total, p.id FROM (SELECT 1) one "     \
  "LEFT JOIN page p ON true ORDER BY p.lhpp_date DESC, p.id DESC"

constexpr std::string_view kSheetPage = SHEET_PAGE(SHOWN_SHEETS);
constexpr std::string_view kSheetPageOfStatus = SHEET_PAGE(SHEETS_OF_STATUS);

#undef SHEET_PAGE
#undef SHEETS_OF_STATUS
#undef BILLED
#undef SHOWN_SHEETS
#undef DISPATCHED
#undef CANDIDATE_JOINS

constexpr std::string_view kCashGiroPayments =
    "SELECT payable_id AS invoice_id, id AS payment_id, deposit_id FROM payments "
    "WHERE payable_type = $1 AND payable_id = ANY($2::bigint[]) "
    "AND payment_method IN ('cash', 'giro')";

// A billing visit on a sheet: of a sales person and a day, with a customer
// (whose reference makes the customer exist).
#define BILLING_VISIT(v)                                                        \
  v ".visit_type = 'billing' AND " v ".status <> 'cancelled' AND "               \
  v ".sales_id IS NOT NULL AND " v ".visit_date IS NOT NULL AND " v ".customer_id IS NOT NULL"
// The sheet number as the service writes it: yyyymmdd as a number, the sales
// id padded to three digits, a longer one written whole.
#define SALES_SHEET_NUMBER(v)                                                   \
  "('LHPP-SLS-' || to_char(" v ".visit_date, 'YYYYMMDD')::bigint::text || '-' || " \
  "CASE WHEN " v ".sales_id < 100 THEN lpad(" v ".sales_id::text, 3, '0') "     \
  "ELSE " v ".sales_id::text END)"
// The invoices on a visit's line: the customer's open ones and those paid
// under the visit's sheet number (kind: the payable kind of an invoice).
#define SHEET_INVOICES(v, kind)                                                 \
  "FROM invoices i WHERE i.customer_id = " v ".customer_id AND i.status <> 'cancelled' " \
  "AND (i.status IN ('unpaid', 'partial', 'overdue') OR EXISTS (SELECT 1 FROM payments p " \
  "WHERE p.payable_type = " kind " AND p.payable_id = i.id "                   \
  "AND p.reference_number = " SALES_SHEET_NUMBER(v) "))"
#define SALES_STATUS(t, p, r)                                                   \
  "CASE WHEN " t " > 0 AND " r " = 0 THEN 'lunas' WHEN " p " > 0 THEN 'sebagian' " \
  "ELSE 'belum_ditagih' END"

// The sheets of the kept days: $1 the lower-cased needle in hex ('' for
// none), $5 the sales person or null.
// The sales person's name is read only where a search compares it, and for
// the page: every kept sheet need not carry it.
#define SALES_KEPT(sheets)                                                      \
  "kept AS MATERIALIZED (SELECT s.sales_id, s.visit_date FROM (" sheets ") s " \
  "WHERE $1 = '' OR position(decode($1, 'hex') IN "                            \
  ASCII_LOWER_BYTES(SALES_SHEET_NUMBER("s")) ") > 0 "                           \
  "OR position(decode($1, 'hex') IN " ASCII_LOWER_BYTES(                        \
      "COALESCE((SELECT e.name FROM employees e WHERE e.id = s.sales_id), '')") ") > 0) "
#define SALES_OF_PERSON "($5::bigint IS NULL OR v.sales_id = $5)"
// The page of the kept sheets ($2 limit, $3 offset) with each sheet's lines
// and totals: one line per visit and invoice, one per visit without any.
#define SALES_PAGE                                                              \
  "page AS MATERIALIZED (SELECT sales_id, visit_date FROM kept "               \
  "ORDER BY visit_date DESC, sales_id DESC LIMIT $2 OFFSET $3), "              \
  "figures AS (SELECT v.sales_id, v.visit_date, sum(f.lines) AS visit_count, " \
  "sum(f.t) AS total_tagihan, sum(f.p) AS total_terbayar, sum(f.r) AS total_sisa " \
  "FROM page k JOIN sales_visits v ON v.sales_id = k.sales_id AND v.visit_date = k.visit_date " \
  "CROSS JOIN LATERAL (SELECT GREATEST(count(*), 1) AS lines, "                 \
  "COALESCE(sum(i.total_amount), 0) AS t, COALESCE(sum(i.paid_amount), 0) AS p, " \
  "COALESCE(sum(i.remaining_amount), 0) AS r " SHEET_INVOICES("v", "$4") ") f "        \
  "WHERE " BILLING_VISIT("v") " GROUP BY v.sales_id, v.visit_date) "            \
  "SELECT (SELECT count(*) FROM kept) AS total, p.sales_id, "                   \
  "to_char(p.visit_date, 'YYYY-MM-DD') AS visit_date, COALESCE(e.name, '') AS sales_name, " \
  "f.visit_count::bigint AS visit_count, " \
  "f.total_tagihan, f.total_terbayar, f.total_sisa "                            \
  "FROM (SELECT 1) one LEFT JOIN page p ON true "                               \
  "LEFT JOIN figures f ON f.sales_id = p.sales_id AND f.visit_date = p.visit_date " \
  "LEFT JOIN employees e ON e.id = p.sales_id "                                \
  "ORDER BY p.visit_date DESC, p.sales_id DESC"

constexpr std::string_view kSalesSheetPage =
    "/* plan each call */ WITH "
    SALES_KEPT("SELECT v.sales_id, v.visit_date FROM sales_visits v WHERE " BILLING_VISIT("v")
               " AND " SALES_OF_PERSON " GROUP BY v.sales_id, v.visit_date") ", "
    SALES_PAGE;

// The day a sheet number names, read back from its yyyymmdd digits (null
// when they name none); the number itself is compared too, so a day written
// in other digits never matches.
#define NUMBER_DAY(n)                                                           \
  "CASE WHEN " n " % 100 BETWEEN 1 AND 31 AND " n " / 100 % 100 BETWEEN 1 AND 12 " \
  "AND " n " / 10000 >= 1 THEN make_date(" n " / 10000, " n " / 100 % 100, 1) + (" n " % 100 - 1) END"

// With a status ($6): the totals of every sheet, as what its visits'
// customers owe on open invoices plus the invoices paid under its number. The
// latter are few and are summed per sheet on their own, so the pass over every
// visit carries nothing else; they meet their visits by customer and day, and
// only then is a visit's number written out to compare (IS NOT DISTINCT FROM
// keeps it out of the hash join's keys). The pass reads the visits in sheet
// order from their index and looks each customer's open sum up (summed once
// per customer, the lookups cached), so the sheets are summed as they stream
// by: a join to a table of every customer's sums would lose that order and
// sort every visit again.
constexpr std::string_view kSalesSheetPageOfStatus =
    "/* plan each call */ WITH "
    "sheet_paid AS (SELECT customer_id, number, " NUMBER_DAY("d.n") " AS day, "
    "sum(total_amount) AS t, sum(paid_amount) AS p, sum(remaining_amount) AS r "
    "FROM (SELECT DISTINCT i.id, i.customer_id, p.reference_number AS number, i.total_amount, "
    "i.paid_amount, i.remaining_amount FROM payments p JOIN invoices i ON i.id = p.payable_id "
    "WHERE p.payable_type = $4 AND p.reference_number LIKE 'LHPP-SLS-%' "
    "AND i.status NOT IN ('unpaid', 'partial', 'overdue', 'cancelled')) x "
    "CROSS JOIN LATERAL (SELECT substring(x.number FROM '^LHPP-SLS-([0-9]{5,8})-')::int AS n) d "
    "GROUP BY customer_id, number, d.n), "
    "owed AS (SELECT v.visit_date, v.sales_id, sum(o.t) AS t, sum(o.p) AS p, sum(o.r) AS r "
    "FROM sales_visits v CROSS JOIN LATERAL (SELECT sum(i.total_amount) AS t, "
    "sum(i.paid_amount) AS p, sum(i.remaining_amount) AS r FROM invoices i "
    "WHERE i.customer_id = v.customer_id AND i.status IN ('unpaid', 'partial', 'overdue')) o "
    "WHERE " BILLING_VISIT("v") " AND " SALES_OF_PERSON " GROUP BY v.visit_date, v.sales_id), "
    "paid AS (SELECT v.visit_date, v.sales_id, sum(sp.t) AS t, sum(sp.p) AS p, sum(sp.r) AS r "
    "FROM sheet_paid sp JOIN sales_visits v ON v.customer_id = sp.customer_id "
    "AND v.visit_date = sp.day AND sp.number IS NOT DISTINCT FROM " SALES_SHEET_NUMBER("v") " "
    "WHERE " BILLING_VISIT("v") " AND " SALES_OF_PERSON " GROUP BY v.visit_date, v.sales_id), "
    SALES_KEPT("SELECT w.sales_id, w.visit_date FROM owed w LEFT JOIN paid s "
               "ON s.visit_date = w.visit_date AND s.sales_id = w.sales_id WHERE "
               SALES_STATUS("COALESCE(w.t, 0) + COALESCE(s.t, 0)",
                            "COALESCE(w.p, 0) + COALESCE(s.p, 0)",
                            "COALESCE(w.r, 0) + COALESCE(s.r, 0)") " = $6") ", "
    SALES_PAGE;

#undef NUMBER_DAY

// The days in range ($1 dates, $2 and $3 the sales ids' bounds), and for
// sales ids from 1,000,000 the sheet ids themselves ($4 the id asked for).
#define SALES_DAY_NUMBER(v) "to_char(" v ".visit_date, 'YYYYMMDD')::numeric"
constexpr std::string_view kSalesSheetKeys =
    "SELECT DISTINCT v.sales_id, to_char(v.visit_date, 'YYYY-MM-DD') AS visit_date "
    "FROM sales_visits v WHERE " BILLING_VISIT("v") " AND v.id IN ("
    "SELECT w.id FROM unnest($1::date[], $2::bigint[], $3::bigint[]) r(d, lo, hi) "
    "JOIN sales_visits w ON w.visit_date = r.d AND w.sales_id BETWEEN r.lo AND r.hi "
    "UNION ALL SELECT w.id FROM sales_visits w WHERE w.sales_id >= 1000000 "
    "AND w.visit_date IS NOT NULL AND (w.sales_id + " SALES_DAY_NUMBER("w") " * 1000000 = "
    "$4::numeric OR abs(" SALES_DAY_NUMBER("w") " * 1000000000 + w.sales_id - $4::numeric) "
    "<= 16))";

constexpr std::string_view kSalesSheetRows =
    "SELECT v.id AS visit_id, v.sales_id, COALESCE(e.name, '') AS sales_name, "
    "to_char(v.visit_date, 'YYYY-MM-DD') AS visit_date, COALESCE(v.purpose, '') AS purpose, "
    "c.id AS customer_id, COALESCE(c.name, '') AS customer_name, "
    "COALESCE(c.address, '') AS customer_address, i.id AS invoice_id, i.invoice_number, "
    "i.total_amount, i.paid_amount, i.remaining_amount, i.status AS invoice_status "
    "FROM sales_visits v "
    "JOIN customers c ON c.id = v.customer_id "
    "LEFT JOIN employees e ON e.id = v.sales_id "
    "LEFT JOIN LATERAL (SELECT i.* " SHEET_INVOICES("v", "$3") ") i ON true "
    "WHERE " BILLING_VISIT("v") " AND v.sales_id = $1 AND v.visit_date = $2::date "
    "ORDER BY v.id ASC, i.id ASC";

#undef SALES_DAY_NUMBER
#undef SALES_PAGE
#undef SALES_OF_PERSON
#undef SALES_KEPT
#undef SALES_STATUS
#undef SHEET_INVOICES
#undef SALES_SHEET_NUMBER
#undef BILLING_VISIT
#undef ASCII_LOWER_BYTES
#undef UTC_TEXT

std::optional<int64_t> IDOrNull(int64_t id) {
  if (id <= 0) return std::nullopt;
  return id;
}

// A bigint[] literal of the ids.
std::string IDArray(const std::vector<int64_t>& ids) { return pgarray::Bigints(ids); }

std::vector<int64_t> Column(const database::Result& r) {
  std::vector<int64_t> out;
  out.reserve(static_cast<size_t>(r.Rows()));
  for (int i = 0; i < r.Rows(); ++i) out.push_back(r.Int64(i, 0));
  return out;
}

// The bytes in lower-case hex, as the searches take their needle.
std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

std::string Trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\n\r\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// A row of a sheet page: the count of every kept sheet, with one page
// member (none on the row of an empty page).
struct SheetPageRow {
  int64_t total = 0;
  std::optional<int64_t> id;
};
BOOST_DESCRIBE_STRUCT(SheetPageRow, (), (total, id))

struct SalesSheetPageRow {
  int64_t total = 0;
  std::optional<int64_t> sales_id;
  std::optional<std::string> visit_date;
  std::optional<std::string> sales_name;
  std::optional<int64_t> visit_count;
  std::optional<decimal::Decimal> total_tagihan;
  std::optional<decimal::Decimal> total_terbayar;
  std::optional<decimal::Decimal> total_sisa;
};
BOOST_DESCRIBE_STRUCT(SalesSheetPageRow, (),
                      (total, sales_id, visit_date, sales_name, visit_count, total_tagihan,
                       total_terbayar, total_sisa))

}  // namespace

int64_t Queries::InsertGroup(const std::string& number, int64_t driver_id,
                             date::year_month_day date, int64_t created_by) {
  return db_
      .QueryRow(kInsertGroup, number, driver_id, timeutil::BusinessClock::FormatDate(date),
                IDOrNull(created_by))
      .Int64(0);
}

int64_t Queries::InsertGroupItem(int64_t group_id, int64_t delivery_order_id, int64_t added_by) {
  return db_.QueryRow(kInsertGroupItem, group_id, delivery_order_id, IDOrNull(added_by)).Int64(0);
}

int64_t Queries::InsertGroupHistory(const HistoryEntry& h) {
  return db_
      .QueryRow(kInsertGroupHistory, h.delivery_order_id, h.action, IDOrNull(h.from_group_id),
                IDOrNull(h.to_group_id), IDOrNull(h.from_driver_id), IDOrNull(h.to_driver_id),
                Trimmed(h.reason), IDOrNull(h.changed_by))
      .Int64(0);
}

std::optional<int64_t> Queries::GroupItemDOIDs(int64_t delivery_order_id) {
  database::Result r = db_.Query(kGroupItemDOIDs, delivery_order_id);
  if (r.Rows() == 0) return std::nullopt;
  return r.Int64(0, 0);
}

std::optional<Group> Queries::GetGroup(int64_t id) {
  return database::ScanFirst<Group>(db_.Query(kGetGroup, id));
}

int64_t Queries::CountGroupItems(int64_t group_id) {
  return db_.QueryRow(kCountGroupItems, group_id).Int64(0);
}

std::vector<GroupCount> Queries::CountGroupItemsInGroups(const std::vector<int64_t>& group_ids) {
  return database::ScanAll<GroupCount>(db_.Query(kCountGroupItemsInGroups, IDArray(group_ids)));
}

std::vector<int64_t> Queries::GroupMemberDOIDs(const std::vector<int64_t>& group_ids) {
  return Column(db_.Query(kGroupMemberDOIDs, IDArray(group_ids)));
}

std::vector<LockedDO> Queries::LockDeliveryOrdersForUpdate(const std::vector<int64_t>& ids) {
  database::EnterLock(db_);
  return database::ScanAll<LockedDO>(db_.Query(kLockDeliveryOrdersForUpdate, IDArray(ids)));
}

std::vector<LockedGroup> Queries::GetGroupsForUpdate(const std::vector<int64_t>& ids) {
  database::EnterLock(db_);
  return database::ScanAll<LockedGroup>(db_.Query(kGetGroupsForUpdate, IDArray(ids)));
}

int64_t Queries::MoveGroupItems(const std::vector<int64_t>& group_ids, int64_t target,
                                int64_t added_by) {
  return db_.Exec(kMoveGroupItems, IDArray(group_ids), target, IDOrNull(added_by));
}

int64_t Queries::MoveGroupItemsByDO(const std::vector<int64_t>& do_ids, int64_t target,
                                    int64_t added_by) {
  return db_.Exec(kMoveGroupItemsByDO, IDArray(do_ids), target, IDOrNull(added_by));
}

int64_t Queries::DeleteGroupItems(const std::vector<int64_t>& group_ids) {
  return db_.Exec(kDeleteGroupItems, IDArray(group_ids));
}

int64_t Queries::VoidGroups(const std::vector<int64_t>& group_ids, int64_t voided_by) {
  return db_.Exec(kVoidGroups, IDArray(group_ids), IDOrNull(voided_by));
}

int64_t Queries::UpdateGroupDriver(int64_t group_id, int64_t driver_id) {
  return db_.Exec(kUpdateGroupDriver, group_id, driver_id);
}

int64_t Queries::AssignGroup(int64_t group_id, int64_t assignee) {
  return db_.Exec(kAssignGroup, group_id, IDOrNull(assignee));
}

std::optional<int64_t> Queries::AssigneeExists(int64_t user_id) {
  database::Result r = db_.Query(kAssigneeExists, user_id);
  if (r.Rows() == 0) return std::nullopt;
  return r.Int64(0, 0);
}

std::vector<HistoryRow> Queries::GroupHistory(int64_t group_id) {
  return database::ScanAll<HistoryRow>(db_.Query(kGroupHistory, group_id));
}

std::vector<CandidateRow> Queries::CandidateRows(const std::vector<int64_t>& group_ids) {
  return database::ScanAll<CandidateRow>(db_.Query(kCandidateRows, IDArray(group_ids)));
}

SheetPage Queries::SheetPageIDs(std::string_view needle, std::string_view status, int64_t limit,
                                int64_t offset) {
  const std::string hex = Hex(needle);
  database::Result r = status.empty()
                           ? db_.Query(kSheetPage, hex, limit, offset)
                           : db_.Query(kSheetPageOfStatus, hex, limit, offset, std::string(status));
  SheetPage out;
  for (const SheetPageRow& row : database::ScanAll<SheetPageRow>(r)) {
    out.total = row.total;
    if (row.id) out.ids.push_back(*row.id);
  }
  return out;
}

SalesSheets Queries::SalesSheetPage(std::string_view needle, std::string_view status,
                                    std::optional<int64_t> sales_id, int64_t limit,
                                    int64_t offset) {
  const std::string hex = Hex(needle);
  database::Result r =
      status.empty() ? db_.Query(kSalesSheetPage, hex, limit, offset, finance::kPayableInvoice,
                                 sales_id)
                     : db_.Query(kSalesSheetPageOfStatus, hex, limit, offset,
                                 finance::kPayableInvoice, sales_id, std::string(status));
  SalesSheets out;
  for (SalesSheetPageRow& row : database::ScanAll<SalesSheetPageRow>(r)) {
    out.total = row.total;
    if (!row.sales_id) continue;
    SalesGroup g;
    g.sales_id = *row.sales_id;
    g.lhpp_date = std::move(row.visit_date).value_or("");
    g.sales_name = std::move(row.sales_name).value_or("");
    g.visit_count = row.visit_count.value_or(0);
    g.total_tagihan = row.total_tagihan.value_or(decimal::Decimal());
    g.total_terbayar = row.total_terbayar.value_or(decimal::Decimal());
    g.total_sisa = row.total_sisa.value_or(decimal::Decimal());
    out.rows.push_back(std::move(g));
  }
  return out;
}

std::vector<SalesSheetKey> Queries::SalesSheetKeys(const std::vector<SalesKeyRange>& ranges,
                                                  int64_t id) {
  pgarray::Literal dates;
  std::vector<int64_t> lo, hi;
  for (const SalesKeyRange& k : ranges) {
    dates.Add(k.date);
    lo.push_back(k.lo);
    hi.push_back(k.hi);
  }
  return database::ScanAll<SalesSheetKey>(db_.Query(
      kSalesSheetKeys, dates.Text(), pgarray::Bigints(lo), pgarray::Bigints(hi), std::to_string(id)));
}

std::vector<SalesCandidateRow> Queries::SalesSheetRows(int64_t sales_id, std::string_view date) {
  return database::ScanAll<SalesCandidateRow>(
      db_.Query(kSalesSheetRows, sales_id, std::string(date), finance::kPayableInvoice));
}

std::vector<CashGiroPayment> Queries::CashGiroPaymentsForInvoices(
    const std::vector<int64_t>& invoice_ids) {
  return database::ScanAll<CashGiroPayment>(
      db_.Query(kCashGiroPayments, finance::kPayableInvoice, IDArray(invoice_ids)));
}

std::unique_ptr<database::Tx> Repository::Begin() { return pool_->Begin(); }

// In one process: the visits of a sheet lie all over the table, so parallel
// workers each see nearly every sheet and their partial sums only add a
// combining step.
std::unique_ptr<database::Tx> Repository::BeginWholeRead() {
  auto tx = database::BeginWithoutJIT(*pool_);
  tx->Exec("SET LOCAL max_parallel_workers_per_gather = 0");
  return tx;
}

database::DBTX& Repository::Pool() { return *pool_; }

}  // namespace lhpp
