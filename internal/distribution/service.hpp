#pragma once
// The delivery-order rules over the Store: creation (by hand and from the
// sales confirm cascade), the single read, the lists, and the sync that copies
// a delivery order's progress onto its sales order. Failures are thrown as
// errors::Error (the package's kinds, plain texts, database errors unchanged).
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/distribution/errors.hpp"
#include "internal/distribution/fleet_model.hpp"
#include "internal/distribution/model.hpp"
#include "internal/distribution/shipment_store.hpp"
#include "internal/distribution/store.hpp"
#include "internal/inventory/stockrows/stockrows.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace logger {
class Logger;
}
namespace multipart {
struct File;
}
namespace auth {
class PasswordHasher;
}

namespace distribution {

// The document-number port: the next counter of a key in a bucket, drawn on
// the given handle so that it rolls back with the caller's transaction.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* db)>;

// One stock_out line of a shipment: the product, on hand before and after
// (the row is locked and changed), and the quantity moved.
struct ShipmentLedgerLine {
  int64_t product_id = 0;
  Decimal quantity_before, quantity_after, quantity;
};
// The shipment stock ledger: the stock_out movements of every line of the
// shipment (in ascending product id, one draw of their counter), written on
// the given handle so that they commit or roll back with the shipment. A
// throw aborts the shipment.
using ShipmentLedger =
    std::function<void(database::DBTX& db, int64_t warehouse_id, int64_t shipment_id,
                       const std::vector<ShipmentLedgerLine>& lines)>;
// Stores a proof-of-delivery file and returns its "/uploads/" address; a
// refused file is thrown.
using PODSaver = std::function<std::string(const multipart::File& file)>;
// The collection sheets as the dispatch step files into them.
struct LHPPGrouper {
  // Locks the sheet that files the delivery order, if any, on a transaction
  // that holds the delivery order's row: the step takes it with its other
  // rows, before the numbers its transaction draws.
  std::function<void(database::DBTX& db, int64_t delivery_order_id)> lock;
  // Files a dispatched delivery order into its driver's collection sheet, on
  // the dispatch's transaction: (transaction, driver id, delivery order id,
  // delivery order date as YYYY-MM-DD).
  std::function<void(database::DBTX& db, int64_t driver_id, int64_t delivery_order_id,
                     std::string_view do_date)>
      file;
};

struct FleetPage {
  std::vector<Vehicle> rows;
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 20;
};

struct Page {
  std::vector<DeliveryOrder> rows;
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 20;
};

class Service {
 public:
  Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock loc);

  // createdBy 0: no acting user, created_by stays null. Returns the single
  // read of the new delivery order after the commit.
  DeliveryOrder CreateDeliveryOrder(const logger::Logger& log, int64_t created_by,
                                    const DOInput& in) const;
  // The same without reading the new order back: its id.
  int64_t CreateDeliveryOrderID(int64_t created_by, const DOInput& in) const;
  // The delivery order of a sales order that its own transaction is writing
  // (so there is no row to lock or check yet), as one statement for that
  // transaction's commit: it draws the month's number and writes the header
  // and lines as CreateDeliveryOrderID would. None for an input that would
  // be refused, or a store that cannot give the statement.
  std::optional<database::Statement> DeliveryOrderForNewSale(int64_t created_by,
                                                             const DOInput& in,
                                                             int64_t customer_id) const;
  // With its lines and the sales order's current status; ErrNotFound.
  DeliveryOrder GetDeliveryOrder(const logger::Logger& log, int64_t id) const;
  // The delivery order with what its print states beside it; ErrNotFound.
  DeliveryOrderPrint PrintDeliveryOrder(const logger::Logger& log, int64_t id) const;
  // Without lines; the page and page size as served.
  Page ListDeliveryOrders(const logger::Logger& log, DOFilter f) const;
  // The live customer of a user; ErrNotFound when there is none.
  int64_t CustomerByUserID(int64_t user_id) const;

  // Fills sales_order_status from the sales order; a failed read is logged
  // and leaves it empty. Never throws.
  void HydrateSalesOrderStatus(const logger::Logger& log, DeliveryOrder& d) const;
  // Copies `status` onto the sales order inside the caller's transaction and,
  // for delivered or completed, settles a cash-on-delivery order with a cash
  // payment of what its invoices still owe. A cancelled order is left alone.
  // A failed status write is logged, not thrown: the caller's transaction
  // then fails at its commit. A failed settlement is logged and thrown. The
  // order row is locked here, so no number may be drawn on `db` before.
  void SyncSalesOrderStatus(const logger::Logger& log, database::DBTX& db, int64_t sales_order_id,
                            std::string_view status, int64_t delivery_order_id) const;

  // "DO-<YYYYMM>-<counter, six digits or more>".
  static std::string Number(date::year_month_day day, int64_t counter);

  // ---- shipments and delivery (shipment_service.cpp, delivery_service.cpp) ----
  Service& WithShipmentLedger(ShipmentLedger ledger);
  Service& WithAllowNegativeStock(bool allow);
  Service& WithPODSaver(PODSaver saver);

  // The stored shipment with its lines, read after the commit.
  Shipment CreateShipment(const logger::Logger& log, int64_t delivery_order_id, int64_t user_id,
                          const ShipmentInput& in) const;
  Shipment DeliverShipment(const logger::Logger& log, int64_t shipment_id, int64_t user_id) const;
  // Completes the whole delivery order; file may be null. Returns the single read.
  DeliveryOrder DeliverDeliveryOrder(const logger::Logger& log, int64_t delivery_order_id,
                                     int64_t user_id, const multipart::File* file,
                                     const std::string& recipient_name) const;
  // Saves the file (when given) and writes the proof columns on the handle.
  void SetDeliveryOrderPOD(database::DBTX& db, int64_t delivery_order_id,
                           const multipart::File* file, const std::string& recipient_name) const;
  Shipment ShipmentWithItems(database::DBTX& db, int64_t shipment_id) const;
  // ---- fleet, driver accounts and dispatch (fleet.cpp, dispatch.cpp) ----
  // Without a grouper no collection sheet is touched.
  Service& WithLHPPGrouper(LHPPGrouper grouper);
  // Driver accounts are hashed through it, off the request threads.
  Service& WithPasswordHasher(std::shared_ptr<const auth::PasswordHasher> hasher);

  Vehicle CreateVehicle(const VehicleInput& in) const;
  // ErrNotFound.
  Vehicle GetVehicle(int64_t id) const;
  FleetPage ListFleet(FleetFilter f) const;

  std::vector<DriverOption> ListDrivers() const;
  // An account no password opens, with a generated address.
  DriverOption CreateDriver(std::string_view name) const;

  // Reads the ids unlocked, then locks the sales order, the delivery order
  // and the shipment, runs the dispatch step and puts the delivery order in
  // transit and its sales order at shipped.
  Dispatch CreateDispatch(const logger::Logger& log, int64_t delivery_order_id, int64_t user_id,
                          const DispatchInput& in) const;
  // The dispatch step, on the caller's transaction, which already holds the
  // sales order, the delivery order `d`, the shipment rows and the sheet
  // (LockDispatchSheet). Writes the dispatch, the history row and the
  // shipment's status and files the sheet; the delivery order's own status
  // is the caller's to write.
  Dispatch CreateDispatchLocked(database::DBTX& tx, const DeliveryOrder& d, int64_t shipment_id,
                                const DispatchInfo& info, int64_t user_id) const;

 private:
  struct LockedOrder {
    std::optional<OrderForDelivery> order;  // none when the sales order cannot be read
    DOLocked delivery_order;
  };
  // Reads the delivery order's sales order unlocked, then locks the sales
  // order and the delivery order in that order and checks the pair again.
  // Without a sales order only the delivery order is locked. Every write on
  // one delivery order starts here.
  LockedOrder LockOrderAndDO(database::DBTX& tx, int64_t delivery_order_id) const;
  // ErrSalesOrderCancelled when the locked sales order is cancelled.
  static void RefuseCancelledOrder(const LockedOrder& locked);
  // SyncSalesOrderStatus for a step that holds the order row since
  // LockOrderAndDO: the row is read again, not locked again, so the sync
  // may follow the step's numbers.
  void SyncHeldSalesOrderStatus(const logger::Logger& log, database::DBTX& tx,
                                const LockedOrder& held, std::string_view status) const;
  void SyncSalesOrder(const logger::Logger& log, database::DBTX& db, int64_t sales_order_id,
                      std::string_view status, int64_t delivery_order_id, bool held) const;
  // Locks the collection sheet a dispatch to a driver would change; the
  // transaction holds the delivery order.
  void LockDispatchSheet(database::DBTX& tx, int64_t delivery_order_id,
                         const DispatchInfo& info) const;

  // A shipment's rows, locked and checked again: the phases of CreateShipment
  // (the body checked, the rows locked, the numbers drawn, then the writes).
  struct ShipmentRows {
    LockedOrder order;
    std::map<int64_t, DOLineLocked> by_product;
    std::vector<ShipLine> lines;  // the request's, checked, by product
    inventory::stockrows::Rows stock;  // none for an order that took its stock when placed
    std::optional<DeliveryOrder> dispatched;  // the whole row, for a request with a dispatch
  };
  // Locks the sales order, the delivery order and its lines, checks the
  // request against them, locks the collection sheet of a dispatch, then the
  // stock rows the lines take from: every row the shipment changes, before
  // its first number.
  ShipmentRows LockShipmentRows(database::DBTX& tx, int64_t delivery_order_id,
                                const ShipmentInput& in) const;
  // The shipment and tracking numbers, and the barcode of the first.
  void DrawShipmentNumbers(database::DBTX& tx, shipdb::NewShipment& row) const;
  // The shipment, its lines and stock-out, then AdvanceDeliveryOrder. The id.
  int64_t WriteShipment(const logger::Logger& log, database::DBTX& tx, ShipmentRows& rows,
                        shipdb::NewShipment& row, const ShipmentInput& in, int64_t user_id) const;
  // The delivery order's progress by the `total` shipped: its history, the
  // dispatch when the request has one, its totals and status, and the sales
  // order's status once it is in transit.
  void AdvanceDeliveryOrder(const logger::Logger& log, database::DBTX& tx,
                            const ShipmentRows& rows, int64_t shipment_id, const Decimal& total,
                            const ShipmentInput& in, int64_t user_id) const;
  // "<prefix>-<YYYYMM>-<monthly counter of key>", drawn on the handle.
  std::string DocCode(std::string_view key, std::string_view prefix, database::DBTX& db) const;
  // The shipment's lines on their locked rows: the stock taken (where `rows`
  // has the product's row), the lines and the delivery order's line totals,
  // then the rows written back and the movements under one draw. The total
  // shipped.
  Decimal WriteShipmentLines(database::DBTX& db, int64_t shipment_id, int64_t warehouse_id,
                             const std::vector<ShipLine>& lines,
                             inventory::stockrows::Rows& rows,
                             std::map<int64_t, DOLineLocked>& by_product) const;
  // The stock rules' policy under the switch of distribution: a short row
  // is ErrInsufficientStock.
  inventory::stockrows::Policy StockPolicy() const;
  // The single read's shipments with their lines.
  void AttachShipments(database::DBTX& db, DeliveryOrder& d) const;

  std::shared_ptr<Store> store_;
  Seq seq_;
  timeutil::BusinessClock loc_;
  ShipmentLedger shipment_ledger_;
  bool allow_negative_stock_ = true;
  PODSaver pod_saver_;
  LHPPGrouper lhpp_grouper_;
  std::shared_ptr<const auth::PasswordHasher> hasher_;
};

// Whether a status leaves a delivery order open (it blocks a new one).
bool IsOpenStatus(std::string_view status);

}  // namespace distribution
