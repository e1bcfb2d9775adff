#pragma once
// The distribution service's data access. Every method runs on the handle it
// is given: the caller's transaction, or the pool for a read of its own.
// Database errors pass through unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/distribution/fleet_model.hpp"
#include "internal/distribution/model.hpp"
#include "internal/sales/cod.hpp"
#include "pkg/database/database.hpp"

namespace sales {
class Repository;
}

namespace distribution {

// What the status sync reads of a sales order.
struct SalesOrderForSync {
  std::string status;
  std::optional<std::string> notes;
  Decimal total_amount;
};

class Store {
 public:
  virtual ~Store() = default;

  virtual std::unique_ptr<database::Tx> Begin(database::TxOptions options = {}) = 0;
  // The pool, for reads outside a transaction.
  virtual database::DBTX& Pool() = 0;

  // ---- the sales order as distribution sees it ----
  // None for a missing order; `lock` takes the order row until the
  // transaction ends.
  virtual std::optional<OrderForDelivery> SalesOrderForDelivery(database::DBTX& db,
                                                                     int64_t order_id,
                                                                     bool lock) = 0;
  // The products of the order's lines, in line order.
  virtual std::vector<int64_t> SalesOrderProducts(database::DBTX& db, int64_t order_id) = 0;
  // None for a missing order; `lock` takes the order row until the
  // transaction ends.
  virtual std::optional<SalesOrderForSync> SalesOrderToSync(database::DBTX& db, int64_t order_id,
                                                            bool lock) = 0;
  virtual void SetSalesOrderStatus(database::DBTX& db, int64_t order_id,
                                   std::string_view status) = 0;
  // A cash-on-delivery order paid in full, and its invoices that are neither
  // paid nor cancelled paid by one cash payment each of what they still owe.
  virtual void SettleCashOnDelivery(database::DBTX& db, int64_t order_id,
                                    const Decimal& total_amount,
                                    const sales::CODReceipt& receipt) = 0;
  // The delivery order's number; empty when there is no such row.
  virtual std::string DeliveryOrderNumber(database::DBTX& db, int64_t id) = 0;
  // The live customer of a user; ErrNotFound when there is none.
  virtual int64_t CustomerByUserID(int64_t user_id) = 0;

  // ---- delivery orders ----
  virtual bool HasOpenDeliveryOrder(database::DBTX& db, int64_t sales_order_id) = 0;
  // The order locked until tx ends, then its products and whether it has an
  // open delivery order (nothing more for a missing order). Here one read
  // after the other; the repository sends them in one round trip.
  virtual DeliveryChecks LockOrderForDelivery(database::DBTX& tx, int64_t order_id) {
    DeliveryChecks out;
    out.order = SalesOrderForDelivery(tx, order_id, true);
    if (!out.order) return out;
    out.products = SalesOrderProducts(tx, order_id);
    out.open_delivery_order = HasOpenDeliveryOrder(tx, order_id);
    return out;
  }
  // The header's own columns (the joined texts are not written) and its
  // lines, nothing shipped yet, in one statement; the lines take their ids in
  // the order given. The statement goes with the commit of tx, in one round
  // trip; tx is done afterwards, whether it committed or not.
  virtual CreatedRow CommitDeliveryOrder(database::Tx& tx, const DeliveryOrder& h,
                                         const std::vector<DOItemInput>& items) = 0;
  // The same insert as one statement that first draws the number from the
  // "do" counter of `month` (do_number of h is not used); none here.
  virtual std::optional<database::Statement> NumberedDeliveryOrderStatement(
      const DeliveryOrder& /*h*/, const std::vector<DOItemInput>& /*items*/,
      date::year_month_day /*month*/) {
    return std::nullopt;
  }
  // None when no delivery order has the id.
  virtual std::optional<DeliveryOrder> DeliveryOrderByID(database::DBTX& db, int64_t id) = 0;
  // By line id, priced.
  virtual std::vector<DeliveryOrderItem> DeliveryOrderItems(database::DBTX& db, int64_t id) = 0;
  // None for a missing delivery order.
  virtual std::optional<DeliveryPrintFacts> PrintFacts(database::DBTX& db, int64_t id) = 0;
  virtual std::vector<DeliveryPrintLine> PrintLines(database::DBTX& db, int64_t id) = 0;
  // One page in the filter's order, with the joined sales-order status.
  virtual std::vector<DeliveryOrderRow> ListDeliveryOrders(database::DBTX& db,
                                                           const DOFilter& f) = 0;
  virtual int64_t CountDeliveryOrders(database::DBTX& db, const DOFilter& f) = 0;

  // ---- fleet, driver accounts and dispatches (fleet_repository.cpp) ----
  virtual CreatedRow CreateFleet(database::DBTX& db, const Vehicle& v) = 0;
  // None when no vehicle has the id.
  virtual std::optional<Vehicle> FleetByID(database::DBTX& db, int64_t id) = 0;
  // One page by id; a page size outside 1 to 100 counts as 20.
  virtual std::vector<Vehicle> ListFleet(database::DBTX& db, const FleetFilter& f) = 0;
  virtual int64_t CountFleet(database::DBTX& db, const FleetFilter& f) = 0;
  // Active users with application access 'driver', by name.
  virtual std::vector<DriverOption> ListActiveUsersForDriverPicker(database::DBTX& db) = 0;
  virtual DriverOption CreateDriverUser(database::DBTX& db, const std::string& name,
                                        const std::string& email,
                                        const std::string& password_hash) = 0;
  virtual void SetDeliveryOrderStatus(database::DBTX& db, int64_t id,
                                      std::string_view status) = 0;
  // reference_id and changed_by of 0 or less are stored as null.
  virtual int64_t CreateDeliveryStatusHistory(database::DBTX& db, int64_t delivery_order_id,
                                              std::string_view from, std::string_view to,
                                              std::string_view reason,
                                              std::string_view reference_type,
                                              int64_t reference_id, int64_t changed_by) = 0;
  // The shipment row locked; none when unknown.
  virtual std::optional<ShipmentForDispatch> ShipmentForDispatchLocked(database::DBTX& db,
                                                                       int64_t id) = 0;
  virtual void SetShipmentStatus(database::DBTX& db, int64_t id, std::string_view status) = 0;
  // The delivery order's dispatch with the highest id.
  virtual std::optional<Dispatch> LatestDispatch(database::DBTX& db, int64_t delivery_order_id) = 0;
  // scheduled_for and dispatched_at are stored as given (already checked).
  virtual CreatedRow CreateDispatch(database::DBTX& db, const Dispatch& d,
                                    const std::optional<std::string>& scheduled_for) = 0;
  // By queue order, then id.
  virtual std::vector<Dispatch> DispatchesByDeliveryOrder(database::DBTX& db,
                                                          int64_t delivery_order_id) = 0;
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);
  ~Repository() override;

  std::unique_ptr<database::Tx> Begin(database::TxOptions options = {}) override;
  database::DBTX& Pool() override;

  std::optional<OrderForDelivery> SalesOrderForDelivery(database::DBTX& db,
                                                                           int64_t order_id,
                                                                           bool lock) override;
  std::vector<int64_t> SalesOrderProducts(database::DBTX& db, int64_t order_id) override;
  std::optional<SalesOrderForSync> SalesOrderToSync(database::DBTX& db, int64_t order_id,
                                                    bool lock) override;
  void SetSalesOrderStatus(database::DBTX& db, int64_t order_id,
                           std::string_view status) override;
  void SettleCashOnDelivery(database::DBTX& db, int64_t order_id, const Decimal& total_amount,
                            const sales::CODReceipt& receipt) override;
  std::string DeliveryOrderNumber(database::DBTX& db, int64_t id) override;
  int64_t CustomerByUserID(int64_t user_id) override;

  bool HasOpenDeliveryOrder(database::DBTX& db, int64_t sales_order_id) override;
  DeliveryChecks LockOrderForDelivery(database::DBTX& tx, int64_t order_id) override;
  CreatedRow CommitDeliveryOrder(database::Tx& tx, const DeliveryOrder& h,
                                 const std::vector<DOItemInput>& items) override;
  std::optional<database::Statement> NumberedDeliveryOrderStatement(
      const DeliveryOrder& h, const std::vector<DOItemInput>& items,
      date::year_month_day month) override;
  std::optional<DeliveryOrder> DeliveryOrderByID(database::DBTX& db, int64_t id) override;
  std::vector<DeliveryOrderItem> DeliveryOrderItems(database::DBTX& db, int64_t id) override;
  std::optional<DeliveryPrintFacts> PrintFacts(database::DBTX& db, int64_t id) override;
  std::vector<DeliveryPrintLine> PrintLines(database::DBTX& db, int64_t id) override;
  std::vector<DeliveryOrderRow> ListDeliveryOrders(database::DBTX& db,
                                                   const DOFilter& f) override;
  int64_t CountDeliveryOrders(database::DBTX& db, const DOFilter& f) override;

  CreatedRow CreateFleet(database::DBTX& db, const Vehicle& v) override;
  std::optional<Vehicle> FleetByID(database::DBTX& db, int64_t id) override;
  std::vector<Vehicle> ListFleet(database::DBTX& db, const FleetFilter& f) override;
  int64_t CountFleet(database::DBTX& db, const FleetFilter& f) override;
  std::vector<DriverOption> ListActiveUsersForDriverPicker(database::DBTX& db) override;
  DriverOption CreateDriverUser(database::DBTX& db, const std::string& name,
                                const std::string& email,
                                const std::string& password_hash) override;
  void SetDeliveryOrderStatus(database::DBTX& db, int64_t id, std::string_view status) override;
  int64_t CreateDeliveryStatusHistory(database::DBTX& db, int64_t delivery_order_id,
                                      std::string_view from, std::string_view to,
                                      std::string_view reason, std::string_view reference_type,
                                      int64_t reference_id, int64_t changed_by) override;
  std::optional<ShipmentForDispatch> ShipmentForDispatchLocked(database::DBTX& db,
                                                               int64_t id) override;
  void SetShipmentStatus(database::DBTX& db, int64_t id, std::string_view status) override;
  std::optional<Dispatch> LatestDispatch(database::DBTX& db, int64_t delivery_order_id) override;
  CreatedRow CreateDispatch(database::DBTX& db, const Dispatch& d,
                            const std::optional<std::string>& scheduled_for) override;
  std::vector<Dispatch> DispatchesByDeliveryOrder(database::DBTX& db,
                                                  int64_t delivery_order_id) override;

 private:
  std::shared_ptr<database::Pool> pool_;
  // The sales statements the sync shares with the sales delivery step.
  std::unique_ptr<sales::Repository> sales_;
};

}  // namespace distribution
