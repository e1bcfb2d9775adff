// Statements of goods receipts, vouchers and supplier debts.
#include <array>

#include "internal/auth/storequeries.hpp"
#include "internal/inventory/errors.hpp"
#include "internal/inventory/ledger/repository.hpp"
#include "internal/inventory/model.hpp"
#include "internal/inventory/store.hpp"
#include "internal/purchasing/errors.hpp"
#include "internal/purchasing/payables/store.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/paging/paging.hpp"

namespace purchasing {
namespace {

// ---- goods receipts ----

constexpr std::string_view kAddReceivedQuantity =
    "UPDATE purchase_order_items SET received_quantity = received_quantity + $2 WHERE id = $1";

// The new id comes back from the insert itself, since the receipt's lines need it as their
// goods_receipt_id. The received date arrives as text and is cast by PostgreSQL, so text that is
// not a date fails the statement.
constexpr std::string_view kCreateGoodsReceipt =
    "INSERT INTO goods_receipts (gr_number, purchase_order_id, warehouse_id, received_by, "
    "received_date, notes, status) VALUES ($1, $2, $3, $4, $5::date, $6, $7) "
    "RETURNING id, created_at";

// Each line points both at its receipt and at the order line it fulfils. The debt list later
// follows purchase_order_item_id to price the rejected quantity.
constexpr std::string_view kCreateGoodsReceiptItem =
    "INSERT INTO goods_receipt_items (goods_receipt_id, purchase_order_item_id, product_id, "
    "quantity_ordered, quantity_received, quantity_rejected, batch_number, expired_date, "
    "defect_notes) VALUES ($1, $2, $3, $4, $5, $6, $7, $8::date, $9) RETURNING id";

// Shared by the single read and the list, so both yield the same receipt columns. Any statement
// using it must alias goods_receipts as g. Dates leave as YYYY-MM-DD text, independent of the
// session's date style.
#define GR_COLUMNS                                                                       \
  "g.id, g.gr_number, g.purchase_order_id, g.warehouse_id, g.received_by, "              \
  "to_char(g.received_date, 'YYYY-MM-DD') AS received_date, g.notes, g.status, g.created_at"

constexpr std::string_view kGetGoodsReceiptByID =
    "SELECT " GR_COLUMNS " FROM goods_receipts g WHERE g.id = $1";

// A line without an expiry date reads as an empty string, not null. Ordering by id keeps the lines
// in a stable order between reads.
constexpr std::string_view kListGoodsReceiptItems =
    "SELECT i.id, i.goods_receipt_id, i.purchase_order_item_id, i.product_id, "
    "i.quantity_ordered, i.quantity_received, i.quantity_rejected, i.defect_notes, "
    "i.batch_number, COALESCE(to_char(i.expired_date, 'YYYY-MM-DD'), '') AS expired_date, "
    "p.code AS product_code, p.name AS product_name "
    "FROM goods_receipt_items i JOIN products p ON p.id = i.product_id "
    "WHERE i.goods_receipt_id = $1 ORDER BY i.id";

// A null $1 switches the filter off. The condition must stay the same as in the list statement
// below, or the total would not match the pages.
constexpr std::string_view kCountGoodsReceipts =
    "SELECT count(*) FROM goods_receipts g WHERE ($1::text IS NULL OR g.status = $1::text)";

// Left joins keep a receipt in the list even when its order, supplier or warehouse row is not
// found; the names then read as empty strings. With inner joins such receipts would vanish from
// the rows while still being counted in the total.
constexpr std::string_view kListGoodsReceipts =
    "SELECT " GR_COLUMNS
    ", COALESCE(po.po_number, '') AS po_number, COALESCE(s.name, '') AS supplier_name, "
    "COALESCE(w.name, '') AS warehouse_name "
    "FROM goods_receipts g "
    "LEFT JOIN purchase_orders po ON po.id = g.purchase_order_id "
    "LEFT JOIN suppliers s ON s.id = po.supplier_id "
    "LEFT JOIN warehouses w ON w.id = g.warehouse_id "
    "WHERE ($1::text IS NULL OR g.status = $1::text) "
    "ORDER BY g.id DESC LIMIT $2 OFFSET $3";

#undef GR_COLUMNS

// ---- vouchers ----

#define VOUCHER_COLUMNS                                                                     \
  "id, voucher_number, type, description, to_char(voucher_date, 'YYYY-MM-DD') AS "          \
  "voucher_date, amount, status, created_by, supplier_id, po_id, cash_account_code, "       \
  "printed_at, printed_by"

// The parameters follow the column order of the insert, so a new column needs its place in the
// column list, the values and the arguments of CreateVoucher alike.
constexpr std::string_view kCreateVoucher =
    "INSERT INTO vouchers (voucher_number, type, description, voucher_date, amount, status, "
    "created_by, supplier_id, po_id, cash_account_code) "
    "VALUES ($1, $2, $3, $4::date, $5, $6, $7, $8, $9, $10) RETURNING id";

constexpr std::string_view kGetVoucherByID =
    "SELECT " VOUCHER_COLUMNS " FROM vouchers WHERE id = $1";

// Holds a row lock until the surrounding transaction ends, so a status or amount read here cannot
// be changed by another writer before the caller acts on it.
constexpr std::string_view kGetVoucherByIDForUpdate =
    "SELECT " VOUCHER_COLUMNS " FROM vouchers WHERE id = $1 FOR UPDATE";

// Voucher number, creator, supplier, order and cash account are not touched: they keep the values
// given at creation, whatever the passed row holds.
constexpr std::string_view kUpdateVoucher =
    "UPDATE vouchers SET type = $2, description = $3, voucher_date = $4::date, amount = $5, "
    "status = $6, updated_at = now() WHERE id = $1";

// The status test sits inside the update, so check and change are one step. When two callers move
// the same voucher to another status, the second finds it no longer 'available' and changes no
// row.
constexpr std::string_view kUpdateVoucherStatus =
    "UPDATE vouchers SET status = $2 WHERE id = $1 AND status = 'available'";

constexpr std::string_view kUpdateVoucherStatusAny =
    "UPDATE vouchers SET status = $2, updated_at = now() WHERE id = $1";

// Printing again overwrites the earlier time and user, so only the last print is kept.
constexpr std::string_view kMarkVoucherPrinted =
    "UPDATE vouchers SET printed_at = now(), printed_by = $2 WHERE id = $1";

constexpr std::string_view kCountVouchers =
    "SELECT count(*) FROM vouchers WHERE ($1::text IS NULL OR status = $1::text)";

constexpr std::string_view kListVouchers =
    "SELECT " VOUCHER_COLUMNS
    " FROM vouchers WHERE ($1::text IS NULL OR status = $1::text) "
    "ORDER BY id DESC LIMIT $2 OFFSET $3";

#undef VOUCHER_COLUMNS

// ---- supplier debts ----

// Listed debts and the three optional filters shared by the three reads.
// `%` and `_` in the search keep their pattern meaning.
#define DEBT_FROM                                                                            \
  "FROM purchase_orders po JOIN suppliers s ON s.id = po.supplier_id "                       \
  "WHERE po.status IN ('received', 'partial') "                                              \
  "AND ($1::bigint <= 0 OR po.supplier_id = $1::bigint) "                                 \
  "AND ($2::date IS NULL OR po.due_date <= $2::date) "                                       \
  "AND ($3::text IS NULL OR po.po_number ILIKE '%' || $3::text || '%' "                      \
  "OR s.name ILIKE '%' || $3::text || '%') "

// Kept apart from the shared filters because it needs a fourth parameter, which the summary does
// not bind. Null and 'all' both let every debt through; a value other than 'all', 'unpaid' and
// 'paid' matches nothing.
#define DEBT_STATUS                                                                          \
  "AND ($4::text IS NULL OR $4::text = 'all' "                                               \
  "OR ($4::text = 'unpaid' AND po.remaining_amount > 0) "                                    \
  "OR ($4::text = 'paid' AND po.remaining_amount = 0)) "

// sum() over no rows gives null, hence the COALESCE to 0. Example: one supplier with orders still
// owing 100 and 50 plus a settled one gives total_amount 150, debt_count 2 and active_suppliers 1.
constexpr std::string_view kSumDebts =
    "/* plan each call */ SELECT COALESCE(sum(po.remaining_amount), 0) AS total_amount, "
    "COALESCE(sum(po.paid_amount), 0) AS total_paid, "
    "COALESCE(sum(po.total_amount), 0) AS total_po, "
    "count(*) FILTER (WHERE po.remaining_amount > 0) AS debt_count, "
    "count(DISTINCT po.supplier_id) FILTER (WHERE po.remaining_amount > 0) AS active_suppliers "
    DEBT_FROM;

constexpr std::string_view kCountDebts =
    "/* plan each call */ SELECT count(*) " DEBT_FROM DEBT_STATUS;

// Rejected goods are worked out in subqueries, because joining receipt lines directly would repeat
// an order once per line and upset the paging. Example: 3 pieces rejected at 20 and 2 at 5 give a
// rejected_value of 70 and rejected_lines of 2. The text stops before ORDER BY, which ListDebts
// appends.
constexpr std::string_view kListDebtsHead =
    "/* plan each call */ SELECT "
    "COALESCE((SELECT sum(gi.quantity_rejected * poi.unit_price) FROM goods_receipt_items gi "
    "JOIN goods_receipts g ON g.id = gi.goods_receipt_id "
    "JOIN purchase_order_items poi ON poi.id = gi.purchase_order_item_id "
    "WHERE g.purchase_order_id = po.id AND gi.quantity_rejected > 0), 0) AS rejected_value, "
    "(SELECT count(*) FROM goods_receipt_items gi "
    "JOIN goods_receipts g ON g.id = gi.goods_receipt_id "
    "WHERE g.purchase_order_id = po.id AND gi.quantity_rejected > 0) AS rejected_lines, "
    "po.id AS po_id, po.po_number, po.supplier_id, s.name AS supplier_name, "
    "to_char(po.order_date, 'YYYY-MM-DD') AS order_date, "
    "to_char(po.due_date, 'YYYY-MM-DD') AS due_date, po.status, po.total_amount, "
    "po.paid_amount, po.remaining_amount " DEBT_FROM DEBT_STATUS;

#undef DEBT_FROM
#undef DEBT_STATUS

// Only these constant texts reach ORDER BY. PostgreSQL puts nulls last when
// ascending and first when descending, as the due-date order wants.
struct DebtSort {
  std::string_view key;
  std::string_view column;
};
// The size must match the number of entries. A larger one would leave entries with an empty key,
// which an empty sort_by would match, producing an ORDER BY term without a column.
constexpr std::array<DebtSort, 7> kDebtSorts = {{
    {"po_number", "po.po_number"},
    {"supplier_name", "s.name"},
    {"order_date", "po.order_date"},
    {"due_date", "po.due_date"},
    {"total_amount", "po.total_amount"},
    {"paid_amount", "po.paid_amount"},
    {"remaining_amount", "po.remaining_amount"},
}};

std::string DebtOrderBy(const ListOrder& order) {
  std::string out = "ORDER BY ";
  if (order.sort_by) {
    for (const auto& c : kDebtSorts) {
      if (c.key != *order.sort_by) continue;
      out += c.column;
      // Only the exact text "desc" sorts downwards; a missing or different direction means
      // ascending.
      out += order.sort_dir && *order.sort_dir == "desc" ? " DESC, " : " ASC, ";
      break;
    }
  }
  // The unique id at the end settles every tie, so rows with equal sort values keep one order and
  // do not slip between pages.
  out += "po.due_date ASC NULLS LAST, po.id DESC";
  return out;
}

// The list statements treat null, not an empty string, as "no filter". Without this step an empty
// status would be compared literally.
std::optional<std::string> NullIfEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

// The pool is copied into pool_ and only then moved into the stock repository. Members are
// initialised in their declaration order, so pool_ must stay declared ahead of stock_, or it would
// copy an emptied pointer.
PayableRepository::PayableRepository(std::shared_ptr<database::Pool> pool)
    : pool_(pool), stock_(std::make_shared<inventory::Repository>(std::move(pool))) {}

// Methods taking a DBTX run on the handle they are given, so steps that must succeed or fail
// together need the same transaction. Methods without one go to the pool and do not see its
// uncommitted changes.
std::unique_ptr<database::Tx> PayableRepository::Begin() { return pool_->Begin(); }

// ---- the purchase order ----

std::vector<POItem> PayableRepository::ItemsByOrderForUpdate(database::DBTX& db,
                                                             int64_t order_id) {
  return ListPurchaseOrderItemsForUpdate(db, order_id);
}

OrderCore PayableRepository::OrderByIDForUpdate(database::DBTX& db, int64_t id) {
  return LockPurchaseOrder(db, id);
}

// An order for which no supplier id comes back is reported as ErrNotFound, so callers get a plain
// id and need no empty case.
int64_t PayableRepository::PurchaseOrderSupplierID(database::DBTX& db, int64_t order_id) {
  auto id = GetPurchaseOrderSupplierID(db, order_id);
  if (!id) throw errors::Error(ErrNotFound);
  return *id;
}

void PayableRepository::SetOrderStatus(database::DBTX& db, int64_t id, std::string_view status) {
  MovePurchaseOrder(db, id, status);
}

void PayableRepository::UpdateOrder(database::DBTX& db, const OrderParams& p) {
  RewritePurchaseOrder(db, p);
}

// Asks the pool, outside any transaction the caller has open, so the answer takes no part in the
// caller's locks.
bool PayableRepository::WarehouseExists(int64_t id) {
  return CountWarehousesActive(*pool_, id) > 0;
}

// ---- goods receipts ----

void PayableRepository::AddReceived(database::DBTX& db, int64_t item_id,
                                    const Decimal& quantity) {
  // The quantity is added to the stored one, not written over it: receipts of 4 and then 6 leave
  // 10. Doing the sum in the update keeps concurrent receipts from losing each other's share.
  if (db.Exec(kAddReceivedQuantity, item_id, quantity) == 0) throw errors::Error(ErrNotFound);
}

GRCreated PayableRepository::CreateGR(database::DBTX& db, const GRParams& p) {
  auto r = database::ScanFirst<GRCreated>(db.Query(kCreateGoodsReceipt, p.gr_number,
                                                  p.purchase_order_id, p.warehouse_id,
                                                  p.received_by, p.received_date, p.notes,
                                                  p.status));
  if (!r) throw errors::Error(ErrNotFound);
  return *r;
}

int64_t PayableRepository::CreateGRItem(database::DBTX& db, const GRItemParams& p) {
  return db
      .QueryRow(kCreateGoodsReceiptItem, p.goods_receipt_id, p.purchase_order_item_id,
                p.product_id, p.quantity_ordered, p.quantity_received, p.quantity_rejected,
                p.batch_number, p.expired_date, p.defect_notes)
      .Int64(0);
}

// First step of a receipt's stock change: the rows returned here are passed to ReceiveStock for
// each line and then to SaveReceiptStock, all on the same transaction. List every product of the
// receipt, since ReceiveStock refuses one that is not among the rows.
inventory::stockrows::Rows PayableRepository::LockReceiptStock(
    database::DBTX& db, int64_t warehouse_id, std::span<const int64_t> product_ids) {
  // The warehouse's stock gate (shared) keeps a receipt either before or after
  // a stock count's snapshot.
  stock_->HoldWarehouseStock(db, warehouse_id, false);
  return inventory::stockrows::Lock(db, warehouse_id, product_ids,
                                    inventory::stockrows::Missing::kCreate);
}

// Books one receipt line against the locked rows and records its movement with the quantities
// before and after. The line must already be inserted, because its id is part of the movement
// number.
void PayableRepository::ReceiveStock(database::DBTX& db, inventory::stockrows::Rows& rows,
                                     int64_t product_id, int64_t warehouse_id,
                                     const Decimal& quantity, int64_t gr_id, int64_t gr_item_id,
                                     std::optional<int64_t> user_id) {
  auto row = rows.find(product_id);
  if (row == rows.end()) throw errors::Error(ErrNotFound);
  const inventory::stockrows::Move move = inventory::stockrows::Restock(row->second, quantity);
  inventory::Movement m;
  m.movement_number = "SM-GR-" + std::to_string(gr_id) + "-" + std::to_string(gr_item_id);
  m.product_id = product_id;
  m.warehouse_id = warehouse_id;
  m.movement_type = "stock_in";
  m.quantity = quantity;
  m.quantity_before = move.before;
  m.quantity_after = move.after;
  m.reference_type = "goods_receipt";
  m.reference_id = gr_id;
  m.created_by = user_id;
  stock_->CreateMovement(db, m);
}

// Call once the lines have gone through ReceiveStock, with the same rows that LockReceiptStock
// returned. ErrNotFound is passed along as the error for Save to report.
void PayableRepository::SaveReceiptStock(database::DBTX& db,
                                         const inventory::stockrows::Rows& rows) {
  inventory::stockrows::Save(db, rows, ErrNotFound);
}

std::vector<int64_t> PayableRepository::WarehousesForStores(
    database::DBTX& db, const std::vector<int64_t>& store_ids) {
  return auth::WarehousesForStores(db, store_ids);
}

GRRow PayableRepository::GRByID(int64_t id) {
  auto row = database::ScanFirst<GRRow>(pool_->Query(kGetGoodsReceiptByID, id));
  if (!row) throw errors::Error(ErrNotFound);
  return std::move(*row);
}

// A receipt without lines and an unknown receipt id both give an empty list; use GRByID to tell
// them apart.
std::vector<GRItemRow> PayableRepository::GRItems(int64_t gr_id) {
  return database::ScanAll<GRItemRow>(pool_->Query(kListGoodsReceiptItems, gr_id));
}

// Total and rows come from two separate statements, so a receipt added in between can make them
// differ slightly. The total covers all pages under the same status filter.
GRPage PayableRepository::ListGRs(int64_t page, int64_t per_page,
                                  const std::string& status) {
  GRPage out;
  const auto st = NullIfEmpty(status);
  out.total = pool_->QueryRow(kCountGoodsReceipts, st).Int64(0);
  out.rows = database::ScanAll<GRListRow>(
      pool_->Query(kListGoodsReceipts, st, per_page, paging::Offset(page, per_page)));
  return out;
}

// ---- vouchers ----

int64_t PayableRepository::CreateVoucher(database::DBTX& db, const VoucherRow& v) {
  return db
      .QueryRow(kCreateVoucher, v.voucher_number, v.type, v.description, v.voucher_date, v.amount,
                v.status, v.created_by, v.supplier_id, v.po_id, v.cash_account_code)
      .Int64(0);
}

VoucherRow PayableRepository::VoucherByID(int64_t id) {
  auto row = database::ScanFirst<VoucherRow>(pool_->Query(kGetVoucherByID, id));
  if (!row) throw errors::Error(ErrNotFound);
  return std::move(*row);
}

VoucherRow PayableRepository::VoucherByIDForUpdate(database::DBTX& db, int64_t id) {
  auto row = database::ScanFirst<VoucherRow>(db.Query(kGetVoucherByIDForUpdate, id));
  if (!row) throw errors::Error(ErrNotFound);
  return std::move(*row);
}

// The id is bound first because it is $1 in the WHERE clause, ahead of the new values. No row
// changed means the voucher does not exist.
void PayableRepository::UpdateVoucher(database::DBTX& db, const VoucherRow& v) {
  if (db.Exec(kUpdateVoucher, v.id, v.type, v.description, v.voucher_date, v.amount, v.status) ==
      0) {
    throw errors::Error(ErrNotFound);
  }
}

// Zero rows covers both a missing voucher and one that is not 'available'; either way the caller
// gets ErrVoucherUnavailable. Use UpdateVoucherStatusAny when the present status must not matter.
void PayableRepository::UpdateVoucherStatus(database::DBTX& db, int64_t id,
                                            std::string_view status) {
  if (db.Exec(kUpdateVoucherStatus, id, status) == 0) throw errors::Error(ErrVoucherUnavailable);
}

// Sets the status whatever it was before, so a caller that cares about the old status should first
// read it with VoucherByIDForUpdate in the same transaction.
void PayableRepository::UpdateVoucherStatusAny(database::DBTX& db, int64_t id,
                                               std::string_view status) {
  if (db.Exec(kUpdateVoucherStatusAny, id, status) == 0) throw errors::Error(ErrNotFound);
}

void PayableRepository::MarkVoucherPrinted(database::DBTX& db, int64_t id,
                                           std::optional<int64_t> printed_by) {
  if (db.Exec(kMarkVoucherPrinted, id, printed_by) == 0) throw errors::Error(ErrNotFound);
}

std::pair<std::vector<VoucherRow>, int64_t> PayableRepository::ListVouchers(
    const VoucherFilter& f) {
  const auto st = NullIfEmpty(f.status);
  int64_t total = pool_->QueryRow(kCountVouchers, st).Int64(0);
  auto rows = database::ScanAll<VoucherRow>(
      pool_->Query(kListVouchers, st, f.per_page, paging::Offset(f.page, f.per_page)));
  return {std::move(rows), total};
}

// ---- supplier debts ----

DebtPage PayableRepository::ListDebts(const DebtFilter& f, const ListOrder& order) {
  const int64_t supplier = f.supplier_id;  // not above 0: no filter
  std::optional<std::string> due;
  // Text that does not parse as a date, including an empty one, drops the due-date filter instead
  // of making the cast to date fail in the database.
  if (timeutil::BusinessClock::ParseDate(f.due_date)) due = f.due_date;
  const auto search = NullIfEmpty(f.search);
  const auto status = NullIfEmpty(f.debt_status);
  DebtPage out;
  // The summary leaves out the status filter, while total and rows obey it. With debts owing 100,
  // 50 and 0 and status 'paid', total is 1 but the summary still shows 150 owed.
  if (auto s = database::ScanFirst<DebtSummary>(pool_->Query(kSumDebts, supplier, due, search))) {
    out.summary = *s;
  }
  out.total = pool_->QueryRow(kCountDebts, supplier, due, search, status).Int64(0);
  // Only constant text is joined here; user values stay bound parameters. Limit and offset take $5
  // and $6 because the filters already use $1 to $4, so a new filter would shift them.
  std::string sql(kListDebtsHead);
  sql += DebtOrderBy(order);
  sql += " LIMIT $5 OFFSET $6";
  out.rows = database::ScanAll<DebtRow>(pool_->Query(sql, supplier, due, search, status,
                                                     f.per_page,
                                                     paging::Offset(f.page, f.per_page)));
  return out;
}

}  // namespace purchasing
