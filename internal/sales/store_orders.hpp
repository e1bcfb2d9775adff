#pragma once
// The data access of sales orders: headers, lines, statuses, the customers,
// products, stores and warehouses an order names, entry, approval, the reads
// of the order pages and fulfilment.
// The conventions of every method are those of store.hpp.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/storequeries.hpp"
#include "internal/sales/model.hpp"
#include "internal/sales/order_queries.hpp"
#include "internal/sales/read_queries.hpp"
#include "pkg/database/database.hpp"

namespace sales {

class OrderStore {
 public:
  virtual ~OrderStore() = default;

  // ---- orders, lines, statuses, customers, stores (storage) ----
  // -- orders --
  // Inserts the header; its id and both time stamps.
  virtual CreatedOrder CreateOrder(database::DBTX& db, const CreateSalesOrderParams& p) = 0;
  // Rewrites the header's twenty columns; ErrNotFound when no row changed.
  virtual void UpdateOrder(database::DBTX& db, const UpdateSalesOrderParams& p) = 0;
  // Deletes the order with its lines; ErrNotFound when nothing was deleted.
  virtual void DeleteOrder(database::DBTX& db, int64_t id) = 0;
  // The detail row on the pool; ErrNotFound when there is no order.
  virtual GetSalesOrderByIDRow OrderByID(int64_t id) = 0;
  // The same, locking the order row alone until the caller's transaction ends.
  virtual GetSalesOrderByIDRow OrderByIDForUpdate(database::DBTX& db, int64_t id) = 0;
  // None for an order without a shift; database::ErrNoRows for a missing order.
  virtual std::optional<int64_t> OrderShiftID(database::DBTX* db, int64_t id) = 0;
  // Locks the row of the order's cashier shift, whatever its status, until
  // the caller's transaction ends; nothing for an order without a shift.
  virtual void LockOrderShift(database::DBTX& db, int64_t order_id) = 0;
  // Sets the status; a missing order is no error.
  virtual void SetOrderStatus(database::DBTX& db, int64_t id, std::string_view status) = 0;
  // Replaces the notes (none clears them); ErrNotFound when no row changed.
  virtual void UpdateOrderNotes(database::DBTX& db, int64_t id,
                                const std::optional<std::string>& notes) = 0;
  // Links the order to a cashier shift; the changed-row count is not looked
  // at. The closed-shift guard refuses a shift that is not open.
  virtual void SetSalesOrderShift(database::DBTX* db, int64_t order_id, int64_t shift_id) = 0;
  // Count, then page, on the pool; the two may disagree under concurrent writes.
  virtual OrderPage ListOrders(const SOFilter& f) = 0;
  // The list's summary block; no scope or an empty one counts every order.
  virtual sales::SalesOrdersSummary SalesOrdersSummary(
      const std::optional<std::vector<int64_t>>& allowed_store_ids) = 0;
  // The customer's storefront orders by stage.
  virtual OrdersSummary MyOrdersSummary(int64_t customer_id) = 0;

  // -- lines --
  // Inserts a line; its id.
  virtual int64_t CreateItem(database::DBTX& db, const CreateSalesOrderItemParams& p) = 0;
  // Inserts the lines of one order in one statement, in their order.
  virtual void CreateItems(database::DBTX& db, int64_t order_id,
                           const std::vector<CreateSalesOrderItemParams>& lines) = 0;
  // The order's lines by line id on the pool; empty for none.
  // On the caller's transaction when one is passed: a caller that holds a
  // connection never waits on the pool for a second one.
  virtual std::vector<ListSalesOrderItemsRow> ItemsByOrder(int64_t order_id,
                                                           database::DBTX* db = nullptr) = 0;
  virtual void DeleteItems(database::DBTX& db, int64_t order_id) = 0;
  // Line id to quantity returned, lines with nothing returned left out.
  virtual std::map<int64_t, Decimal> ReturnedQtyByOrder(int64_t order_id) = 0;

  // -- customers and products (a deletion stamp hides the row; inactive ones count) --
  virtual bool CustomerExists(database::DBTX* db, int64_t id) = 0;
  virtual bool ProductExists(database::DBTX* db, int64_t id) = 0;
  // The live products among `ids`, each with whether it has a stock row in
  // the warehouse; one statement. Products that are missing or deleted are
  // left out.
  virtual std::map<int64_t, bool> ProductsStocked(database::DBTX* db,
                                                  std::span<const int64_t> ids,
                                                  int64_t warehouse_id) = 0;
  // ErrNotFound for a missing or deleted product.
  virtual Decimal ProductSellingPrice(database::DBTX* db, int64_t product_id) = 0;
  // The user's live customer; exactly ErrNotFound, and nothing else, when
  // there is none: the callers read it as "the user has no customer".
  virtual int64_t CustomerByUserID(database::DBTX* db, int64_t user_id) = 0;
  // None when the customer is missing, deleted or has no sales person.
  virtual std::optional<int64_t> CustomerAssignedSalesID(database::DBTX* db,
                                                         int64_t customer_id) = 0;

  // -- stores, warehouses and the store of a shift --
  // The lowest active warehouse id; 1 when none is active.
  virtual int64_t FirstActiveWarehouse(database::DBTX* db) = 0;
  // The lowest active store with its warehouse; found is false when none is.
  virtual FirstStore FirstActiveStore(database::DBTX* db) = 0;
  // ErrInvalidCheckout ("invalid checkout: choose an active warehouse") for a
  // missing or inactive warehouse.
  virtual void ValidateCheckoutWarehouse(database::DBTX* db, int64_t warehouse_id) = 0;
  // The warehouse of an active store; ErrNotFound for a missing or inactive one.
  virtual int64_t WarehouseForStore(database::DBTX* db, int64_t store_id) = 0;
  virtual bool IsStoreActive(database::DBTX* db, int64_t store_id) = 0;
  virtual bool IsUserInActiveStore(database::DBTX* db, int64_t user_id, int64_t store_id) = 0;
  // IsStoreActive, IsUserInActiveStore and the warehouse of WarehouseForStore
  // (none for no active store) in one round trip on the pool; none where that
  // cannot be done (this default) or failed: the caller then reads them one
  // by one, and meets the failure there.
  virtual std::optional<auth::StoreChecks> TillStoreChecks(int64_t /*user_id*/,
                                                           int64_t /*store_id*/) {
    return std::nullopt;
  }
  // The user's active stores, ascending.
  virtual std::vector<int64_t> ActiveStoresForUser(database::DBTX* db, int64_t user_id) = 0;
  // None for a shift without a store; ErrNotFound when there is no shift.
  virtual std::optional<int64_t> ShiftStoreID(database::DBTX* db, int64_t shift_id) = 0;
  // Gives a shift without a store this one; a shift with a store keeps it.
  virtual void SetShiftStoreID(database::DBTX* db, int64_t shift_id, int64_t store_id) = 0;

  // ---- order entry ----
  // The customer's payment terms in days, 0 when unset; ErrNotFound for no
  // customer row.
  virtual int32_t CustomerPaymentTerms(database::DBTX& db, int64_t customer_id) = 0;
  // Routes the order to a supervisor for approval and sets its urgency.
  virtual void SetOrderApproval(database::DBTX& db, int64_t order_id,
                                std::optional<int64_t> supervisor_id, bool is_urgent) = 0;
  // ---- order reads: approvers, supervisors, the invoice shown (queries) ----
  // Active users of the approver roles by name; role_label left empty.
  virtual std::vector<SupervisorOption> ListSupervisors() = 0;
  // Order id to supervisor for the orders whose supervisor is an existing
  // user; reads nothing for no ids.
  virtual std::map<int64_t, OrderSupervisor> SupervisorsByOrders(
      const std::vector<int64_t>& order_ids) = 0;
  // The invoice an order shows (lowest id, any status), on the pool without
  // a lock; ErrNotFound when the order has none.
  virtual Invoice OrderInvoiceForRead(int64_t order_id) = 0;
  // OrderByID, ItemsByOrder, SupervisorsByOrders of the one order and
  // OrderInvoiceForRead in one round trip on the pool; none where that cannot
  // be done (this default) or failed: the caller then reads them one by one,
  // and meets the failure there.
  virtual std::optional<OrderDetailReads> OrderDetail(int64_t /*order_id*/) {
    return std::nullopt;
  }
  // ---- approval and cancellation ----
  // Stamps the approver and the approval time (the database's now()).
  virtual void StampApprover(database::DBTX& db, int64_t order_id, int64_t user_id) = 0;
  // What the order took off hand in the warehouse when it was placed: per
  // product, the sum of its stock-out movements referring to the order. An
  // order that only reserved its stock has none.
  virtual std::map<int64_t, Decimal> StockTakenByOrder(database::DBTX& db, int64_t order_id,
                                                       int64_t warehouse_id) = 0;
  // Whether goods of the order are on a shipment that is not cancelled: they
  // left the warehouse. Every shipment writer holds the order row first, so
  // the answer stands while the caller holds it.
  virtual bool HasGoodsShipped(database::DBTX& db, int64_t order_id) = 0;
  // ---- fulfilment ----
  // Closes the order's distribution records on delivery, in this order: one
  // history row per open delivery order, open shipments delivered, open
  // delivery orders completed, every item of every delivery order filled.
  virtual void CompleteOrderDeliveries(database::DBTX& db, int64_t order_id) = 0;
  // Every invoice of the order that is neither paid nor cancelled: paid in
  // full, remaining 0.
  virtual void PayOrderInvoices(database::DBTX& db, int64_t order_id) = 0;
};

}  // namespace sales
