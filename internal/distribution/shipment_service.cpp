// Shipments: the stock-out of loaded goods and the delivery order's progress.
#include <algorithm>
#include <exception>
#include <map>

#include "internal/distribution/service.hpp"
#include "internal/distribution/shipment_store.hpp"
#include "pkg/database/retry.hpp"
#include "pkg/seq/seq.hpp"

namespace distribution {

namespace {

constexpr std::string_view kReasonShipmentExecuted = "shipment executed";
constexpr std::string_view kRefShipment = "shipment";

using Line = ShipLine;

// Storefront checkouts and till sales took their stock when they were placed.
bool TakesStock(const std::optional<OrderForDelivery>& order) {
  return !order || (order->order_type != "ecommerce" && order->order_type != "pos");
}

// The request's lines checked against the locked delivery order's: each on
// it, none beyond its remaining quantity as stored; in ascending product id,
// as every stock path takes the rows.
std::vector<Line> CheckShipmentLines(const ShipmentInput& in,
                                     const std::map<int64_t, DOLineLocked>& by_product) {
  std::vector<Line> lines;
  lines.reserve(in.items.size());
  for (const ShipmentItemInput& it : in.items) {
    auto found = by_product.find(it.product_id);
    if (found == by_product.end()) throw errors::Error(ErrItemNotOnDeliveryOrder);
    if (it.shipped_quantity > found->second.remaining_quantity) {
      throw errors::Error(ErrShipmentExceedsRemaining);
    }
    lines.push_back({it.product_id, found->second.id, it.shipped_quantity});
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.product_id < b.product_id; });
  return lines;
}

// The body alone, before any row: lines given, each a product and a positive
// quantity. The shipment's row as far as the body decides it: an empty date
// is today in the business zone, an unreadable one none (the column refuses
// it and the shared database answer follows).
shipdb::NewShipment CheckShipmentBody(const ShipmentInput& in,
                                      const timeutil::BusinessClock& loc, int64_t user_id) {
  if (in.items.empty()) throw errors::Error(ErrItemsRequired);
  for (const ShipmentItemInput& it : in.items) {
    if (it.product_id == 0) throw errors::Error(ErrItemsRequired);
    if (!it.shipped_quantity.IsPositive()) throw errors::Error(ErrQuantityInvalid);
  }
  shipdb::NewShipment row;
  if (in.ship_date.empty()) {
    row.ship_date = timeutil::BusinessClock::FormatDate(loc.LocalDate(loc.Now()));
  } else if (auto day = timeutil::BusinessClock::ParseDate(in.ship_date)) {
    row.ship_date = timeutil::BusinessClock::FormatDate(*day);
  }
  row.status = std::string(kShipmentPending);
  row.notes = in.notes;
  if (user_id >= 1) row.created_by = user_id;
  return row;
}

}  // namespace

Service& Service::WithShipmentLedger(ShipmentLedger ledger) {
  shipment_ledger_ = std::move(ledger);
  return *this;
}

Service& Service::WithAllowNegativeStock(bool allow) {
  allow_negative_stock_ = allow;
  return *this;
}

Service& Service::WithPODSaver(PODSaver saver) {
  pod_saver_ = std::move(saver);
  return *this;
}

Service::LockedOrder Service::LockOrderAndDO(database::DBTX& tx, int64_t do_id) const {
  const std::optional<int64_t> so_id = shipdb::SalesOrderOfDeliveryOrder(tx, do_id);
  if (!so_id) throw errors::Error(ErrNotFound);
  LockedOrder out;
  // A delivery order without a sales order has only its own row to lock.
  if (*so_id != 0) out.order = store_->SalesOrderForDelivery(tx, *so_id, true);
  auto d = shipdb::LockDeliveryOrder(tx, do_id);
  if (!d) throw errors::Error(ErrNotFound);
  // A delivery order never changes its sales order; this only guards the
  // lock order against a row that did.
  if (d->sales_order_id != *so_id) {
    throw errors::Text("delivery order changed its sales order while it was locked");
  }
  out.delivery_order = std::move(*d);
  return out;
}

void Service::RefuseCancelledOrder(const LockedOrder& locked) {
  if (locked.order && locked.order->status == "cancelled") {
    throw errors::Error(ErrSalesOrderCancelled);
  }
}

std::string Service::DocCode(std::string_view key, std::string_view prefix,
                             database::DBTX& db) const {
  const date::year_month_day today = loc_.LocalDate(loc_.Now());
  int64_t counter = 0;
  const std::string what = std::string(prefix) + " number sequence";
  try {
    counter = seq_(key, seq::MonthStart(today), &db);
  } catch (const errors::Error& e) {
    // The cause stays in the chain, so a database error is still one.
    throw errors::Wrap(what, e);
  } catch (const std::exception& e) {
    throw errors::Wrap(what, e);
  }
  return seq::MonthlyNumber(prefix, today, counter);
}

inventory::stockrows::Policy Service::StockPolicy() const {
  return inventory::stockrows::Policy(allow_negative_stock_, ErrInsufficientStock);
}

Shipment Service::ShipmentWithItems(database::DBTX& db, int64_t shipment_id) const {
  auto s = shipdb::ShipmentByID(db, shipment_id);
  if (!s) throw errors::Error(ErrNotFound);
  s->items = shipdb::ShipmentItems(db, shipment_id);
  return std::move(*s);
}

void Service::AttachShipments(database::DBTX& db, DeliveryOrder& d) const {
  d.shipments = shipdb::ShipmentsByDeliveryOrder(db, d.id);
  for (Shipment& s : d.shipments) s.items = shipdb::ShipmentItems(db, s.id);
}

Decimal Service::WriteShipmentLines(database::DBTX& db, int64_t shipment_id, int64_t warehouse_id,
                                    const std::vector<Line>& lines,
                                    inventory::stockrows::Rows& rows,
                                    std::map<int64_t, DOLineLocked>& by_product) const {
  std::vector<ShipmentLedgerLine> moved;
  Decimal total;
  for (const Line& l : lines) {
    if (auto stock = rows.find(l.product_id); stock != rows.end()) {
      const inventory::stockrows::Move taken =
          inventory::stockrows::ShipReserved(stock->second, l.quantity, StockPolicy());
      moved.push_back({l.product_id, taken.before, taken.after, l.quantity});
    }
    // A second line of one product breaks the (shipment, line) key here.
    shipdb::CreateShipmentItem(db, shipment_id, l.do_item_id, l.product_id, l.quantity);
    DOLineLocked& item = by_product.at(l.product_id);
    item.shipped_quantity += l.quantity;
    item.remaining_quantity -= l.quantity;
    shipdb::UpdateDeliveryOrderItemTotals(db, item.id, item.shipped_quantity,
                                          item.delivered_quantity, item.remaining_quantity);
    total += l.quantity;
  }
  inventory::stockrows::Save(db, rows, ErrNotFound);
  if (shipment_ledger_ && !moved.empty()) shipment_ledger_(db, warehouse_id, shipment_id, moved);
  return total;
}

Service::ShipmentRows Service::LockShipmentRows(database::DBTX& tx, int64_t do_id,
                                                const ShipmentInput& in) const {
  ShipmentRows out{.order = LockOrderAndDO(tx, do_id)};
  const DOLocked& d = out.order.delivery_order;
  if (d.status == kStatusCompleted || d.status == kStatusCancelled || d.status == kStatusReady) {
    throw errors::Error(ErrDONotShippable);
  }
  RefuseCancelledOrder(out.order);
  for (DOLineLocked& l : shipdb::LockDeliveryOrderItems(tx, d.id)) {
    out.by_product.emplace(l.product_id, l);
  }
  out.lines = CheckShipmentLines(in, out.by_product);
  if (in.dispatch) {
    // The dispatch step's rows come before any number too: the whole
    // delivery order, read under the lock held, and the sheet that files it.
    out.dispatched = store_->DeliveryOrderByID(tx, d.id);
    if (!out.dispatched) throw errors::Error(ErrNotFound);
    LockDispatchSheet(tx, d.id, *in.dispatch);
  }
  // Every stock row the shipment takes goods from, in one statement.
  if (TakesStock(out.order.order)) {
    std::vector<int64_t> products;
    products.reserve(out.lines.size());
    for (const Line& l : out.lines) products.push_back(l.product_id);
    out.stock = inventory::stockrows::Lock(tx, d.warehouse_id, products);
  }
  return out;
}

void Service::DrawShipmentNumbers(database::DBTX& tx, shipdb::NewShipment& row) const {
  row.shipment_number = DocCode("shp", "SHP", tx);
  row.tracking_number = DocCode("trk", "TRK", tx);
  std::string_view rest = row.shipment_number;
  if (rest.starts_with("SHP-")) rest.remove_prefix(4);
  row.barcode = "BAR-" + std::string(rest);
}

int64_t Service::WriteShipment(const logger::Logger& log, database::DBTX& tx, ShipmentRows& rows,
                               shipdb::NewShipment& row, const ShipmentInput& in,
                               int64_t user_id) const {
  const DOLocked& d = rows.order.delivery_order;
  row.delivery_order_id = d.id;
  const int64_t shipment_id = shipdb::CreateShipment(tx, row);
  const Decimal total =
      WriteShipmentLines(tx, shipment_id, d.warehouse_id, rows.lines, rows.stock, rows.by_product);
  AdvanceDeliveryOrder(log, tx, rows, shipment_id, total, in, user_id);
  return shipment_id;
}

void Service::AdvanceDeliveryOrder(const logger::Logger& log, database::DBTX& tx,
                                   const ShipmentRows& rows, int64_t shipment_id,
                                   const Decimal& total, const ShipmentInput& in,
                                   int64_t user_id) const {
  const DOLocked& d = rows.order.delivery_order;
  const Decimal shipped = d.shipped_quantity + total;
  const Decimal remaining = d.remaining_quantity - total;
  std::string status(remaining.IsZero() ? kStatusReady : kStatusPartiallyFulfilled);
  if (d.status != kStatusInTransit && d.status != status) {
    shipdb::CreateDeliveryStatusHistory(
        tx, {d.id, d.status, status, std::string(kReasonShipmentExecuted),
             std::string(kRefShipment), shipment_id, user_id});
  }
  if (d.status == kStatusInTransit) status = std::string(kStatusInTransit);
  if (in.dispatch) {
    // Onto the vehicle in this transaction: the delivery order is handed
    // over at the status just decided, and a refused dispatch takes the
    // shipment and its stock-out back with it.
    DeliveryOrder handed = *rows.dispatched;
    handed.status = status;
    CreateDispatchLocked(tx, handed, shipment_id, *in.dispatch, user_id);
    status = std::string(kStatusInTransit);
  }
  shipdb::UpdateDeliveryOrderTotals(tx, d.id, shipped, d.delivered_quantity, remaining, status);
  if (status == kStatusInTransit) SyncHeldSalesOrderStatus(log, tx, rows.order, "shipped");
}

Shipment Service::CreateShipment(const logger::Logger& log, int64_t do_id, int64_t user_id,
                                 const ShipmentInput& in) const {
  const shipdb::NewShipment checked = CheckShipmentBody(in, loc_, user_id);
  // Check, lock, draw, write; the shipment is read back once it has committed.
  const int64_t shipment_id = database::Transactions().InTx(
      "shipment", [&] { return store_->Begin(); },
      [&](database::Tx& tx) {
        shipdb::NewShipment row = checked;  // each run draws its own numbers
        ShipmentRows rows = LockShipmentRows(tx, do_id, in);
        DrawShipmentNumbers(tx, row);
        return WriteShipment(log, tx, rows, row, in, user_id);
      });
  return ShipmentWithItems(store_->Pool(), shipment_id);
}

}  // namespace distribution
