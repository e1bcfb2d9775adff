#pragma once
// The statements of shipments and of the delivery-order writes that shipping
// and delivery make. Each runs on the handle it is given (the caller's
// transaction, or the pool for a read of its own); database errors pass
// through unchanged, and a missing row is ErrNotFound where the caller needs
// a row.
#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/distribution/shipment_model.hpp"
#include "pkg/decimal/decimal.hpp"

namespace database {
class DBTX;
}

namespace distribution {

// A history row; changed_by 0 or less is stored as null.
struct StatusChange {
  int64_t delivery_order_id = 0;
  std::string from_status;
  std::string to_status;
  std::string reason;
  std::string reference_type;
  int64_t reference_id = 0;
  int64_t changed_by = 0;
};
BOOST_DESCRIBE_STRUCT(StatusChange, (),
                      (delivery_order_id, from_status, to_status, reason, reference_type,
                       reference_id, changed_by))

namespace shipdb {

// ---- reads without a lock, for the ids a write locks by ----
// The delivery order's sales order; none for a missing delivery order.
std::optional<int64_t> SalesOrderOfDeliveryOrder(database::DBTX& db, int64_t do_id);
// The shipment's delivery order; none for a missing shipment.
std::optional<int64_t> DeliveryOrderOfShipment(database::DBTX& db, int64_t shipment_id);

// ---- delivery orders ----
std::optional<DOLocked> LockDeliveryOrder(database::DBTX& db, int64_t id);
// Ordered by product.
std::vector<DOLineLocked> LockDeliveryOrderItems(database::DBTX& db, int64_t do_id);
// ErrNotFound when no line has the id.
void UpdateDeliveryOrderItemTotals(database::DBTX& db, int64_t item_id,
                                   const decimal::Decimal& shipped,
                                   const decimal::Decimal& delivered,
                                   const decimal::Decimal& remaining);
// Also stamps updated_at; ErrNotFound when no delivery order has the id.
void UpdateDeliveryOrderTotals(database::DBTX& db, int64_t do_id, const decimal::Decimal& shipped,
                               const decimal::Decimal& delivered,
                               const decimal::Decimal& remaining, std::string_view status);
int64_t CreateDeliveryStatusHistory(database::DBTX& db, const StatusChange& c);
// Blank or absent values are written as null.
void SetDeliveryOrderPODRow(database::DBTX& db, int64_t do_id,
                            const std::optional<std::string>& photo_url,
                            const std::optional<std::string>& recipient_name);

// ---- shipments ----
struct NewShipment {
  std::string shipment_number;
  int64_t delivery_order_id = 0;
  std::string status;
  std::optional<std::string> ship_date;  // YYYY-MM-DD; none is refused by the column
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
  std::string tracking_number;
  std::string barcode;
};
BOOST_DESCRIBE_STRUCT(NewShipment, (),
                      (shipment_number, delivery_order_id, status, ship_date, notes, created_by,
                       tracking_number, barcode))
int64_t CreateShipment(database::DBTX& db, const NewShipment& s);
int64_t CreateShipmentItem(database::DBTX& db, int64_t shipment_id, int64_t do_item_id,
                           int64_t product_id, const decimal::Decimal& quantity);
std::optional<Shipment> ShipmentByID(database::DBTX& db, int64_t id);
std::optional<Shipment> LockShipment(database::DBTX& db, int64_t id);
// By line id, with the product's code and name.
std::vector<ShipmentItem> ShipmentItems(database::DBTX& db, int64_t shipment_id);
// By delivery-order line, locked; product texts left empty.
std::vector<ShipmentItem> LockShipmentItems(database::DBTX& db, int64_t shipment_id);
// By id.
std::vector<Shipment> ShipmentsByDeliveryOrder(database::DBTX& db, int64_t do_id);
// The delivery order's shipments by id, locked.
std::vector<Shipment> LockShipmentsOfDeliveryOrder(database::DBTX& db, int64_t do_id);
// Also stamps updated_at; ErrNotFound when no shipment has the id.
void SetShipmentStatus(database::DBTX& db, int64_t id, std::string_view status);
// ErrNotFound when no line has the id.
void UpdateShipmentItemDelivered(database::DBTX& db, int64_t item_id,
                                 const decimal::Decimal& delivered);

}  // namespace shipdb
}  // namespace distribution
