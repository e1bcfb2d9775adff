/*
 * Runs the SQL for shipments, their lines and the delivery-order columns that shipping and
 * delivery change, each function sending one fixed statement on the handle it is given. No
 * function opens or commits a transaction, so the row locks taken here last as long as the
 * caller's transaction. Creating a shipment follows a set path: read the sales order id without a
 * lock, lock the delivery order and then its lines, insert the shipment and its lines, and write
 * back the new totals. Quantities are worked out by the caller and stored as given.
 */
#include "internal/distribution/errors.hpp"
#include "internal/distribution/shipment_store.hpp"
#include "internal/sales/text.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace distribution::shipdb {
namespace {

// Read without a lock so that the caller learns which sales order to lock before it locks the
// delivery order; once both are held, it compares this id with the locked row's.
constexpr std::string_view kSalesOrderOfDeliveryOrder =
    "SELECT sales_order_id FROM delivery_orders WHERE id = $1";
constexpr std::string_view kDeliveryOrderOfShipment =
    "SELECT delivery_order_id FROM shipments WHERE id = $1";

constexpr std::string_view kLockDeliveryOrder =
    "SELECT id, sales_order_id, warehouse_id, status, requested_quantity, shipped_quantity, "
    "delivered_quantity, remaining_quantity FROM delivery_orders WHERE id = $1 FOR UPDATE";
// The fixed order makes concurrent transactions take the same lines' locks in the same sequence,
// so they queue rather than deadlock.
constexpr std::string_view kLockDeliveryOrderItems =
    "SELECT id, product_id, requested_quantity, shipped_quantity, delivered_quantity, "
    "remaining_quantity FROM delivery_order_items WHERE delivery_order_id = $1 "
    "ORDER BY product_id, id FOR UPDATE";
// The three quantities are final values, not increments, so the caller must hold the line's lock
// from reading to writing. With 3 shipped and 7 remaining, shipping 2 more is written as 5 and 5,
// with delivered passed back unchanged.
constexpr std::string_view kUpdateDeliveryOrderItemTotals =
    "UPDATE delivery_order_items SET shipped_quantity = $2, delivered_quantity = $3, "
    "remaining_quantity = $4 WHERE id = $1";
constexpr std::string_view kUpdateDeliveryOrderTotals =
    "UPDATE delivery_orders SET shipped_quantity = $2, delivered_quantity = $3, "
    "remaining_quantity = $4, status = $5, updated_at = now() WHERE id = $1";
constexpr std::string_view kCreateDeliveryStatusHistory =
    "INSERT INTO delivery_status_history (delivery_order_id, from_status, to_status, reason, "
    "reference_type, reference_id, changed_by) VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id";
constexpr std::string_view kSetDeliveryOrderPOD =
    "UPDATE delivery_orders SET proof_photo_url = $2, recipient_name = $3, updated_at = now() "
    "WHERE id = $1";

// One column list for every read that fills a Shipment. The COALESCE calls are needed because
// tracking_number and barcode are plain strings there, while notes and created_by are optional and
// keep their nulls. The trailing space separates the list from the FROM that follows.
#define SHIPMENT_COLUMNS                                                                      \
  "id, shipment_number, COALESCE(tracking_number, '') AS tracking_number, "                 \
  "COALESCE(barcode, '') AS barcode, delivery_order_id, status, ship_date, notes, created_by, " \
  "created_at, updated_at "

// The date arrives as text and is cast here; an absent ship_date is sent as null.
constexpr std::string_view kCreateShipment =
    "INSERT INTO shipments (shipment_number, delivery_order_id, status, ship_date, notes, "
    "created_by, tracking_number, barcode) VALUES ($1, $2, $3, $4::date, $5, $6, $7, $8) "
    "RETURNING id";
// A new line starts with nothing delivered; kUpdateShipmentItemDelivered sets that quantity later.
constexpr std::string_view kCreateShipmentItem =
    "INSERT INTO shipment_items (shipment_id, delivery_order_item_id, product_id, "
    "shipped_quantity, delivered_quantity) VALUES ($1, $2, $3, $4, 0) RETURNING id";
constexpr std::string_view kGetShipmentByID =
    "SELECT " SHIPMENT_COLUMNS "FROM shipments WHERE id = $1";
constexpr std::string_view kGetShipmentByIDForUpdate =
    "SELECT " SHIPMENT_COLUMNS "FROM shipments WHERE id = $1 FOR UPDATE";
constexpr std::string_view kListShipmentsByDeliveryOrder =
    "SELECT " SHIPMENT_COLUMNS "FROM shipments WHERE delivery_order_id = $1 ORDER BY id";
constexpr std::string_view kLockShipmentsOfDeliveryOrder =
    "SELECT " SHIPMENT_COLUMNS "FROM shipments WHERE delivery_order_id = $1 ORDER BY id "
    "FOR UPDATE";
// The LEFT JOIN keeps a line whose product row is gone, with empty texts in place of nulls.
constexpr std::string_view kListShipmentItems =
    "SELECT i.id, i.shipment_id, i.delivery_order_item_id, i.product_id, i.shipped_quantity, "
    "i.delivered_quantity, COALESCE(p.code, '') AS product_code, "
    "COALESCE(p.name, '') AS product_name FROM shipment_items i "
    "LEFT JOIN products p ON p.id = i.product_id WHERE i.shipment_id = $1 ORDER BY i.id";
// The join to products is left out, so only shipment_items rows are locked. The two empty literals
// keep the columns that ShipmentItem is scanned from.
constexpr std::string_view kGetShipmentItemsForUpdate =
    "SELECT id, shipment_id, delivery_order_item_id, product_id, shipped_quantity, "
    "delivered_quantity, '' AS product_code, '' AS product_name FROM shipment_items "
    "WHERE shipment_id = $1 ORDER BY delivery_order_item_id FOR UPDATE";
constexpr std::string_view kSetShipmentStatus =
    "UPDATE shipments SET status = $2, updated_at = now() WHERE id = $1";
constexpr std::string_view kUpdateShipmentItemDelivered =
    "UPDATE shipment_items SET delivered_quantity = $2 WHERE id = $1";

#undef SHIPMENT_COLUMNS

// Turns an update that matched no row into ErrNotFound. Writing a value the row already holds
// still counts as one row, so 0 means that the id matched nothing.
void MustChange(int64_t rows) {
  if (rows == 0) throw errors::Error(ErrNotFound);
}

// Trimming serves only the test: a value of spaces becomes null, but one with text is returned
// with its surrounding spaces intact.
std::optional<std::string> Blank(const std::optional<std::string>& v) {
  if (!v || sales::TrimSpace(*v).empty()) return std::nullopt;
  return v;
}

// Reads the first column of the first row as an id. No row gives nullopt, which keeps a missing
// record apart from a stored 0, the value callers read as "no sales order".
std::optional<int64_t> OneOf(database::DBTX& db, std::string_view sql, int64_t id) {
  auto rows = db.Query(sql, id);
  if (rows.Rows() == 0) return std::nullopt;
  return rows.Int64(0, 0);
}

}  // namespace

std::optional<int64_t> SalesOrderOfDeliveryOrder(database::DBTX& db, int64_t do_id) {
  return OneOf(db, kSalesOrderOfDeliveryOrder, do_id);
}

std::optional<int64_t> DeliveryOrderOfShipment(database::DBTX& db, int64_t shipment_id) {
  return OneOf(db, kDeliveryOrderOfShipment, shipment_id);
}

std::optional<DOLocked> LockDeliveryOrder(database::DBTX& db, int64_t id) {
  // Each locking read in this namespace calls EnterLock before it sends its FOR UPDATE query; keep
  // that order when adding another.
  database::EnterLock(db);
  return database::ScanFirst<DOLocked>(db.Query(kLockDeliveryOrder, id));
}

std::vector<DOLineLocked> LockDeliveryOrderItems(database::DBTX& db, int64_t do_id) {
  database::EnterLock(db);
  return database::ScanAll<DOLineLocked>(db.Query(kLockDeliveryOrderItems, do_id));
}

void UpdateDeliveryOrderItemTotals(database::DBTX& db, int64_t item_id,
                                   const decimal::Decimal& shipped,
                                   const decimal::Decimal& delivered,
                                   const decimal::Decimal& remaining) {
  MustChange(db.Exec(kUpdateDeliveryOrderItemTotals, item_id, shipped, delivered, remaining));
}

void UpdateDeliveryOrderTotals(database::DBTX& db, int64_t do_id, const decimal::Decimal& shipped,
                               const decimal::Decimal& delivered,
                               const decimal::Decimal& remaining, std::string_view status) {
  MustChange(db.Exec(kUpdateDeliveryOrderTotals, do_id, shipped, delivered, remaining,
                     std::string(status)));
}

// Returns the new history row's id. A reference_id of 0 is stored as null, while 7 is stored as 7;
// the type is judged separately, by being empty.
int64_t CreateDeliveryStatusHistory(database::DBTX& db, const StatusChange& c) {
  // No reference and no signed-in user are stored as null.
  std::optional<std::string> type;
  if (!c.reference_type.empty()) type = c.reference_type;
  std::optional<int64_t> ref, by;
  if (c.reference_id >= 1) ref = c.reference_id;
  if (c.changed_by >= 1) by = c.changed_by;
  return db
      .QueryRow(kCreateDeliveryStatusHistory, c.delivery_order_id, c.from_status, c.to_status,
                c.reason, type, ref, by)
      .Int64(0);
}

void SetDeliveryOrderPODRow(database::DBTX& db, int64_t do_id,
                            const std::optional<std::string>& photo_url,
                            const std::optional<std::string>& recipient_name) {
  // Both columns are overwritten on every call, so a blank argument clears what was stored before.
  db.Exec(kSetDeliveryOrderPOD, do_id, Blank(photo_url), Blank(recipient_name));
}

// The number, tracking number and barcode must be set beforehand, since the insert takes them as
// they are. The returned id is what the shipment's lines are then attached to.
int64_t CreateShipment(database::DBTX& db, const NewShipment& s) {
  return db
      .QueryRow(kCreateShipment, s.shipment_number, s.delivery_order_id, s.status, s.ship_date,
                s.notes, s.created_by, s.tracking_number, s.barcode)
      .Int64(0);
}

int64_t CreateShipmentItem(database::DBTX& db, int64_t shipment_id, int64_t do_item_id,
                           int64_t product_id, const decimal::Decimal& quantity) {
  return db.QueryRow(kCreateShipmentItem, shipment_id, do_item_id, product_id, quantity).Int64(0);
}

// Fills the header only: items stays empty until the caller adds the result of ShipmentItems.
std::optional<Shipment> ShipmentByID(database::DBTX& db, int64_t id) {
  return database::ScanFirst<Shipment>(db.Query(kGetShipmentByID, id));
}

std::optional<Shipment> LockShipment(database::DBTX& db, int64_t id) {
  database::EnterLock(db);
  return database::ScanFirst<Shipment>(db.Query(kGetShipmentByIDForUpdate, id));
}

std::vector<ShipmentItem> ShipmentItems(database::DBTX& db, int64_t shipment_id) {
  return database::ScanAll<ShipmentItem>(db.Query(kListShipmentItems, shipment_id));
}

std::vector<ShipmentItem> LockShipmentItems(database::DBTX& db, int64_t shipment_id) {
  database::EnterLock(db);
  return database::ScanAll<ShipmentItem>(db.Query(kGetShipmentItemsForUpdate, shipment_id));
}

std::vector<Shipment> ShipmentsByDeliveryOrder(database::DBTX& db, int64_t do_id) {
  return database::ScanAll<Shipment>(db.Query(kListShipmentsByDeliveryOrder, do_id));
}

// Locks in id order, for the same reason as the delivery order's lines; items is left empty here
// too.
std::vector<Shipment> LockShipmentsOfDeliveryOrder(database::DBTX& db, int64_t do_id) {
  database::EnterLock(db);
  return database::ScanAll<Shipment>(db.Query(kLockShipmentsOfDeliveryOrder, do_id));
}

// Writes whatever status it is given, without checking the present one, so the caller decides
// whether the step is allowed.
void SetShipmentStatus(database::DBTX& db, int64_t id, std::string_view status) {
  MustChange(db.Exec(kSetShipmentStatus, id, std::string(status)));
}

// Replaces the line's delivered quantity rather than adding to it, so pass the new total.
void UpdateShipmentItemDelivered(database::DBTX& db, int64_t item_id,
                                 const decimal::Decimal& delivered) {
  MustChange(db.Exec(kUpdateShipmentItemDelivered, item_id, delivered));
}

}  // namespace distribution::shipdb
