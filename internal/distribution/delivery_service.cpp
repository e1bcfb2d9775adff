// Delivery: one shipment confirmed, or the whole delivery order completed
// with its proof of delivery.
#include <map>

#include "internal/distribution/service.hpp"
#include "internal/distribution/shipment_store.hpp"
#include "pkg/multipart/multipart.hpp"
#include "internal/sales/text.hpp"

namespace distribution {
namespace {

constexpr std::string_view kReasonShipmentDelivered = "shipment delivered";
constexpr std::string_view kReasonCompletedByWarehouse = "pesanan diselesaikan oleh admin warehouse";
// The start a saved proof's URL must have; SetDeliveryOrderPOD refuses any other.
constexpr std::string_view kUploadsPrefix = "/uploads/";

}  // namespace

// Marks one shipment and its lines delivered, carries the quantities up to the delivery order, and
// moves that order to delivered or completed. All writes share one transaction.
Shipment Service::DeliverShipment(const logger::Logger& log, int64_t shipment_id,
                                  int64_t user_id) const {
  // Read without a lock, only to learn which order to lock first. The link may change before the
  // locks are held, so it is compared again once the shipment is locked.
  const std::optional<int64_t> do_id =
      shipdb::DeliveryOrderOfShipment(store_->Pool(), shipment_id);
  if (!do_id) throw errors::Error(ErrNotFound);
  {
    std::unique_ptr<database::Tx> tx = store_->Begin();
    // The sales order and the delivery order before the shipment, as every
    // write on one order takes them.
    const LockedOrder locked = LockOrderAndDO(*tx, *do_id);
    const DOLocked& d = locked.delivery_order;
    // The delivery order's lines before the shipment and its lines: parents
    // first.
    std::map<int64_t, DOLineLocked> do_lines;
    // Kept by id so that each shipment line finds its parent, and so that the updated quantities
    // are at hand for the completion test below.
    for (DOLineLocked& l : shipdb::LockDeliveryOrderItems(*tx, d.id)) {
      do_lines.emplace(l.id, l);
    }
    auto s = shipdb::LockShipment(*tx, shipment_id);
    if (!s) throw errors::Error(ErrNotFound);
    if (s->delivery_order_id != d.id) {
      throw errors::Text("shipment changed its delivery order while it was locked");
    }
    // Delivering a shipment twice is an error here, unlike DeliverDeliveryOrder, which answers a
    // completed order as it stands.
    if (s->status == kShipmentDelivered || s->status == kShipmentCancelled) {
      throw errors::Error(ErrShipmentClosed);
    }
    if (d.status == kStatusCompleted || d.status == kStatusCancelled) {
      throw errors::Error(ErrDONotShippable);
    }
    RefuseCancelledOrder(locked);
    const std::vector<ShipmentItem> lines = shipdb::LockShipmentItems(*tx, s->id);
    Decimal delivered_total;
    for (const ShipmentItem& line : lines) {
      if (line.delivered_quantity == line.shipped_quantity) continue;
      shipdb::UpdateShipmentItemDelivered(*tx, line.id, line.shipped_quantity);
      auto found = do_lines.find(line.delivery_order_item_id);
      if (found == do_lines.end()) throw errors::Error(ErrNotFound);
      // A reference into the map, not a copy: a second shipment line for the same parent builds on
      // the first, and the completion test sees the result.
      DOLineLocked& item = found->second;
      item.delivered_quantity += line.shipped_quantity;
      shipdb::UpdateDeliveryOrderItemTotals(*tx, item.id, item.shipped_quantity,
                                            item.delivered_quantity, item.remaining_quantity);
      delivered_total += line.shipped_quantity;
    }
    shipdb::SetShipmentStatus(*tx, s->id, kShipmentDelivered);

    // Completion needs nothing left to ship and every line delivered as far as shipped. With 10
    // requested, 6 shipped and delivered, and 4 remaining, the order becomes delivered, not
    // completed.
    bool all_delivered = d.remaining_quantity.IsZero();
    for (const auto& line : do_lines) {
      if (line.second.delivered_quantity != line.second.shipped_quantity) all_delivered = false;
    }
    const std::string status(all_delivered ? kStatusCompleted : kStatusDelivered);
    // Delivery moves only the delivered quantity; shipped and remaining are written back as they
    // were read under the lock.
    shipdb::UpdateDeliveryOrderTotals(*tx, d.id, d.shipped_quantity,
                                      d.delivered_quantity + delivered_total,
                                      d.remaining_quantity, status);
    // A further partial delivery can leave the status at delivered, and then no history row is
    // written.
    if (status != d.status) {
      shipdb::CreateDeliveryStatusHistory(*tx, {d.id, d.status, status,
                                                std::string(kReasonShipmentDelivered),
                                                "shipment", s->id, user_id});
    }
    // The sales order is synchronised only once the delivery order is completed, in the same
    // transaction.
    if (status == kStatusCompleted) {
      SyncHeldSalesOrderStatus(log, *tx, locked, kStatusDelivered);
    }
    tx->Commit();
  }
  return ShipmentWithItems(store_->Pool(), shipment_id);
}

// Completes the order in one step: closes its open shipments, books the lines in full, records the
// history and stores the proof, all before one commit.
DeliveryOrder Service::DeliverDeliveryOrder(const logger::Logger& log, int64_t do_id,
                                            int64_t user_id, const multipart::File* file,
                                            const std::string& recipient_name) const {
  {
    std::unique_ptr<database::Tx> tx = store_->Begin();
    const LockedOrder locked = LockOrderAndDO(*tx, do_id);
    const DOLocked& d = locked.delivery_order;
    if (d.status == kStatusCompleted) {
      // Already done: answered as it is, and a file sent along is not kept.
      tx->Rollback();
      return GetDeliveryOrder(log, do_id);
    }
    if (d.status == kStatusCancelled) throw errors::Error(ErrDONotShippable);
    RefuseCancelledOrder(locked);

    // The delivery order's lines before the shipments and their lines.
    const std::vector<DOLineLocked> items = shipdb::LockDeliveryOrderItems(*tx, d.id);
    Decimal total;
    for (const Shipment& s : shipdb::LockShipmentsOfDeliveryOrder(*tx, d.id)) {
      // Cancelled shipments are neither changed nor counted. Delivered ones are not changed but
      // still count towards the total.
      if (s.status == kShipmentCancelled) continue;
      const bool open = s.status != kShipmentDelivered;
      for (const ShipmentItem& line : shipdb::LockShipmentItems(*tx, s.id)) {
        if (open && line.delivered_quantity != line.shipped_quantity) {
          shipdb::UpdateShipmentItemDelivered(*tx, line.id, line.shipped_quantity);
        }
        total += line.shipped_quantity;
      }
      if (open) shipdb::SetShipmentStatus(*tx, s.id, kShipmentDelivered);
    }
    // Reached with zero when there are no shipments, or only cancelled ones. The throw comes
    // before Commit, so the updates made above are not kept.
    if (total.IsZero()) throw errors::Error(ErrNothingShipped);

    // Every line booked as fully shipped and delivered; the part that never
    // left on a shipment takes no stock.
    for (const DOLineLocked& item : items) {
      // The larger of the two is booked: 10 requested and 6 shipped give 10 shipped, 10 delivered
      // and 0 remaining; 12 shipped against 10 requested stays 12.
      const Decimal q = item.shipped_quantity > item.requested_quantity ? item.shipped_quantity
                                                                         : item.requested_quantity;
      shipdb::UpdateDeliveryOrderItemTotals(*tx, item.id, q, q, Decimal());
    }
    shipdb::UpdateDeliveryOrderTotals(*tx, d.id, d.requested_quantity, d.requested_quantity,
                                      Decimal(), kStatusCompleted);
    shipdb::CreateDeliveryStatusHistory(*tx, {d.id, d.status, std::string(kStatusCompleted),
                                              std::string(kReasonCompletedByWarehouse),
                                              "delivery_order", d.id, user_id});
    SyncHeldSalesOrderStatus(log, *tx, locked, kStatusDelivered);
    // Comes after every check on the order, so a refused order never reaches the file saver. A
    // failure here also leaves the completion uncommitted.
    SetDeliveryOrderPOD(*tx, d.id, file, std::string(sales::TrimSpace(recipient_name)));
    tx->Commit();
  }
  return GetDeliveryOrder(log, do_id);
}

// Writes through the connection it is given, so the proof commits or fails with the caller's
// transaction.
void Service::SetDeliveryOrderPOD(database::DBTX& db, int64_t do_id, const multipart::File* file,
                                  const std::string& recipient_name) const {
  std::optional<std::string> url;
  if (file != nullptr) {
    // The saver is needed only when a file was sent; a recipient name alone works without one.
    if (!pod_saver_) throw errors::Error(ErrPODNotWired);
    url = pod_saver_(*file);
    // "/uploads/a.jpg" passes, while "uploads/a.jpg" is refused for its missing slash.
    if (url->size() < kUploadsPrefix.size() || !url->starts_with(kUploadsPrefix)) {
      throw errors::Error(ErrPODBadURL);
    }
  }
  shipdb::SetDeliveryOrderPODRow(db, do_id, url, recipient_name);
}

}  // namespace distribution
