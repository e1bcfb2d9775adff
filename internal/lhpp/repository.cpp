#include <string>
#include <string_view>

#include "internal/lhpp/store.hpp"
#include "internal/finance/model.hpp"
#include "pkg/database/scan.hpp"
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
#undef ASCII_LOWER_BYTES
#undef SHEETS_OF_STATUS
#undef BILLED
#undef SHOWN_SHEETS
#undef DISPATCHED
#undef CANDIDATE_JOINS

constexpr std::string_view kCashGiroPayments =
    "SELECT payable_id AS invoice_id, id AS payment_id, deposit_id FROM payments "
    "WHERE payable_type = $1 AND payable_id = ANY($2::bigint[]) "
    "AND payment_method IN ('cash', 'giro')";

// The sheet number as the views derive it: the sales id padded to three digits,
// a longer one written whole.
#define SALES_SHEET_NUMBER                                                   \
  "('LHPP-SLS-' || to_char(v.visit_date, 'YYYYMMDD') || '-' || "            \
  "CASE WHEN v.sales_id < 100 THEN lpad(v.sales_id::text, 3, '0') "          \
  "ELSE v.sales_id::text END)"

// A visit without a date belongs to no day and so to no sheet.
constexpr std::string_view kSalesCandidateRows =
    "SELECT v.id AS visit_id, v.sales_id, COALESCE(e.name, '') AS sales_name, "
    "to_char(v.visit_date, 'YYYY-MM-DD') AS visit_date, COALESCE(v.purpose, '') AS purpose, "
    "c.id AS customer_id, COALESCE(c.name, '') AS customer_name, "
    "COALESCE(c.address, '') AS customer_address, i.id AS invoice_id, i.invoice_number, "
    "i.total_amount, i.paid_amount, i.remaining_amount, i.status AS invoice_status "
    "FROM sales_visits v "
    "JOIN customers c ON c.id = v.customer_id "
    "LEFT JOIN employees e ON e.id = v.sales_id "
    "LEFT JOIN invoices i ON i.customer_id = c.id AND i.status <> 'cancelled' "
    "  AND (i.status IN ('unpaid', 'partial', 'overdue') OR EXISTS ("
    "    SELECT 1 FROM payments p WHERE p.payable_type = $1 AND p.payable_id = i.id "
    "    AND p.reference_number = " SALES_SHEET_NUMBER ")) "
    "WHERE v.visit_type = 'billing' AND v.status <> 'cancelled' AND v.sales_id IS NOT NULL "
    "  AND v.visit_date IS NOT NULL "
    "ORDER BY v.visit_date DESC, v.sales_id ASC, v.id ASC, i.id ASC";

#undef SALES_SHEET_NUMBER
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

std::string Trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\n\r\f\v");
  return std::string(s.substr(b, e - b + 1));
}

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
  return database::ScanAll<LockedDO>(db_.Query(kLockDeliveryOrdersForUpdate, IDArray(ids)));
}

std::vector<LockedGroup> Queries::GetGroupsForUpdate(const std::vector<int64_t>& ids) {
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
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(needle.size() * 2);
  for (const char ch : needle) {
    const auto b = static_cast<unsigned char>(ch);
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  database::Result r = status.empty()
                           ? db_.Query(kSheetPage, hex, limit, offset)
                           : db_.Query(kSheetPageOfStatus, hex, limit, offset, std::string(status));
  SheetPage out;
  for (int i = 0; i < r.Rows(); ++i) {
    out.total = r.Int64(i, 0);
    if (!r.IsNull(i, 1)) out.ids.push_back(r.Int64(i, 1));
  }
  return out;
}

std::vector<SalesCandidateRow> Queries::SalesCandidateRows() {
  return database::ScanAll<SalesCandidateRow>(
      db_.Query(kSalesCandidateRows, finance::kPayableInvoice));
}

std::vector<CashGiroPayment> Queries::CashGiroPaymentsForInvoices(
    const std::vector<int64_t>& invoice_ids) {
  return database::ScanAll<CashGiroPayment>(
      db_.Query(kCashGiroPayments, finance::kPayableInvoice, IDArray(invoice_ids)));
}

std::unique_ptr<database::Tx> Repository::Begin() { return pool_->Begin(); }

database::DBTX& Repository::Pool() { return *pool_; }

}  // namespace lhpp
