#pragma once
// The data access of the sales service, and the repository over the pool that
// implements it. The sales service reaches the database only through Store
// and opens its transactions through it.
//
// Conventions for every method:
// - A method that takes `database::DBTX& db` runs on that handle, normally the
//   caller's transaction (a Tx), so its work commits or rolls back with the
//   caller; where a method may also run alone, it takes `database::DBTX* db`
//   and nullptr means the pool.
// - Single-row reads throw ErrNotFound (errors.hpp) when there is no row,
//   unless the method's comment says otherwise.
// - Database errors pass through unchanged (with SQLSTATE and constraint), so
//   the error mapping can recognise the closed-shift guard.
//
// The methods are added by the flows that need them, each in a block of its
// own below (orders and lines; numbers, customers and stock; invoices and
// payments), with the SQL in repository_*.cpp files.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sales/model.hpp"
#include "internal/sales/order_queries.hpp"
#include "internal/sales/stock.hpp"
#include "internal/sales/read_queries.hpp"
#include "internal/sales/returns.hpp"
#include "internal/sales/vouchers.hpp"
#include "pkg/database/database.hpp"

namespace sales {

// The transaction handle Begin returns: Commit, Exec, Query, QueryRow,
// Rollback; it rolls back when destroyed uncommitted. It is also the handle
// every method that takes one runs on.
using Tx = database::Tx;

// ---- invoices and payments (invoices) ----
// An open gateway invoice due for a status check by the sweep.
struct SnapSweepCandidate {
  int64_t invoice_id = 0;
  std::string invoice_number;
  int64_t sales_order_id = 0;
};
BOOST_DESCRIBE_STRUCT(SnapSweepCandidate, (), (invoice_id, invoice_number, sales_order_id))

// ---- storefront checkout, polls and sweep ----
// One row of the stranded report; canonical_ref is filled by the service.
struct StrandedInvoice {
  std::string invoice_number;
  std::string so_number;
  std::string order_status;
  std::string customer;
  Decimal total_amount;
  std::optional<std::string> snap_order_ref;
  std::string canonical_ref;
  TimePoint last_attempt_at{};
  int64_t sales_order_id = 0;
};
BOOST_DESCRIBE_STRUCT(StrandedInvoice, (),
                      (invoice_number, so_number, order_status, customer, total_amount,
                       snap_order_ref, canonical_ref, last_attempt_at, sales_order_id))
constexpr auto JSONRules(const StrandedInvoice*) {
  return std::array{jsonx::WriteOnly("sales_order_id")};
}

class Store {
 public:
  virtual ~Store() = default;

  // A transaction on the pool with the database's default options.
  virtual std::unique_ptr<Tx> Begin() = 0;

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
  // The user's active stores, ascending.
  virtual std::vector<int64_t> ActiveStoresForUser(database::DBTX* db, int64_t user_id) = 0;
  // None for a shift without a store; ErrNotFound when there is no shift.
  virtual std::optional<int64_t> ShiftStoreID(database::DBTX* db, int64_t shift_id) = 0;
  // Gives a shift without a store this one; a shift with a store keeps it.
  virtual void SetShiftStoreID(database::DBTX* db, int64_t shift_id, int64_t store_id) = 0;

  // ---- numbers, customer codes and stock rows (pricing and stock) ----

  // The live customer CUS-000, created (or revived when deleted) when
  // missing; ErrNotFound when that fails, whatever the failure. nullptr: the pool.
  virtual int64_t WalkInCustomerID(database::DBTX* db) = 0;
  // Inserts the buyer's retail customer under the code. When the code is
  // taken: the user's live customer if another request created it meanwhile,
  // else ErrCustomerCodeTaken. nullptr: the pool.
  virtual int64_t CreateCustomerForUser(database::DBTX* db, const std::string& code,
                                        const std::string& name,
                                        const std::optional<std::string>& email,
                                        int64_t user_id) = 0;
  // Inserts the pair at zero unless it has a row.
  virtual void EnsureStockRow(database::DBTX& db, int64_t product_id, int64_t warehouse_id) = 0;
  // The pair's row locked FOR UPDATE; ErrNotFound when there is none.
  virtual StockRow LockStockForUpdate(database::DBTX& db, int64_t product_id,
                                      int64_t warehouse_id) = 0;
  // Writes both quantities and the stamps; ErrNotFound when no row changed.
  virtual void SetStockQuantity(database::DBTX& db, int64_t stock_id, const Decimal& quantity,
                                const Decimal& reserved_quantity) = 0;
  // The warehouse's rows of the products, locked FOR UPDATE in ascending
  // product id by one statement; products without a row are left out.
  virtual std::vector<StockRow> LockStockRows(database::DBTX& db, int64_t warehouse_id,
                                              std::span<const int64_t> product_ids) = 0;
  // SetStockQuantity for many rows in one statement; ErrNotFound when a row
  // did not change.
  virtual void SetStockQuantities(database::DBTX& db, std::span<const StockRow> rows) = 0;
  // ---- order entry ----
  // The customer's payment terms in days, 0 when unset; ErrNotFound for no
  // customer row.
  virtual int32_t CustomerPaymentTerms(database::DBTX& db, int64_t customer_id) = 0;
  // Routes the order to a supervisor for approval and sets its urgency.
  virtual void SetOrderApproval(database::DBTX& db, int64_t order_id,
                                std::optional<int64_t> supervisor_id, bool is_urgent) = 0;
  // ---- invoices and payments (invoices) ----
  // Over finance's tables. Methods taking `database::DBTX* db` run on the pool
  // when it is nullptr. Payment inserts first run the shift pre-check: a
  // payment on an order of a shift that is not open is refused with
  // "invalid order status: cashier shift is closed" (ErrInvalidStatus),
  // whatever the payable kind.

  // Inserts the invoice; its new id.
  virtual int64_t CreateInvoice(database::DBTX& db, const CreateInvoiceParams& p) = 0;
  // Inserts a payment (shift pre-check first); its new id.
  virtual int64_t CreatePayment(database::DBTX* db, const CreatePaymentParams& p) = 0;
  // The same with the gateway columns; an empty transaction id or status is
  // stored as null. A transaction already booked fails with the unique
  // violation (SQLSTATE 23505) of payments_gateway_txn_unique_idx.
  virtual int64_t CreateGatewayPayment(database::DBTX* db, const CreatePaymentParams& p,
                                       const std::string& gateway,
                                       const std::string& gateway_txn_id,
                                       const std::string& gateway_status) = 0;
  // The order's unpaid or partial invoice, lowest id, locked FOR UPDATE.
  virtual Invoice OpenInvoiceForOrder(database::DBTX* db, int64_t order_id) = 0;
  // The order's invoice in any status, lowest id, locked FOR UPDATE.
  virtual Invoice InvoiceForOrder(database::DBTX* db, int64_t order_id) = 0;
  // The invoice by id, locked FOR UPDATE; its order must be locked first.
  virtual Invoice InvoiceByIDForUpdate(database::DBTX& db, int64_t invoice_id) = 0;
  // Whether any invoice names the order.
  virtual bool InvoiceExistsForSO(database::DBTX& db, int64_t order_id) = 0;
  // Marks an unpaid or partial invoice paid with that amount; rows changed (0 or 1).
  virtual int64_t MarkInvoicePaid(database::DBTX* db, int64_t invoice_id,
                                  const Decimal& paid_amount) = 0;
  // Adds a payment to the order: paid capped at the total, remaining floored
  // at 0, a draft or confirmed order settled in full becomes invoiced.
  virtual void SettleOrderPayment(database::DBTX* db, int64_t order_id, const Decimal& amount) = 0;
  virtual void SetInvoiceSnapRef(database::DBTX* db, int64_t invoice_id,
                                 const std::string& snap_order_ref) = 0;
  // Transaction id and expiry only when given; otherwise they keep their values.
  virtual void SetInvoiceGatewayRef(database::DBTX* db, int64_t invoice_id,
                                    const std::string& snap_order_ref,
                                    const std::optional<std::string>& transaction_id,
                                    const std::optional<TimePoint>& expires_at) = 0;
  // Stamps the sweep's last probe; updated_at stays.
  virtual void SetInvoiceSnapChecked(database::DBTX* db, int64_t invoice_id) = 0;
  // On the pool: open gateway invoices of live storefront orders changed in
  // the last 12 hours and not probed in the last 10 minutes, oldest change
  // first; a limit outside 1..500 means 500.
  virtual std::vector<SnapSweepCandidate> ListSnapSweepCandidates(int32_t limit) = 0;
  // The invoice stored under the reference or under the reference, "-" and a
  // suffix (a LIKE pattern), lowest id, unlocked; its snap_order_ref is the
  // reference given.
  virtual Invoice InvoiceBySnapRef(database::DBTX* db, const std::string& reference) = 0;
  // Cancels every invoice of the order that is not paid, remaining 0.
  virtual void CancelOrderInvoices(database::DBTX* db, int64_t order_id) = 0;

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
  // ---- sales returns and received-goods proof ----
  // Inserts the header; the row as written, so_number and customer_name "".
  virtual Return CreateSalesReturn(database::DBTX* db, const CreateSalesReturnParams& p) = 0;
  // Inserts a line; the row as written (condition and restocked at their
  // defaults), product name and code and unit symbol "".
  virtual ReturnItem CreateSalesReturnItem(database::DBTX* db,
                                           const CreateSalesReturnItemParams& p) = 0;
  // Stores a line's condition and restocked flag; the row.
  virtual ReturnItem SetSalesReturnItemCondition(database::DBTX* db, int64_t item_id,
                                                 std::string_view condition, bool restocked) = 0;
  // The quantity returned so far of one order line; 0 for none.
  virtual Decimal SumReturnedQtyByOrderItem(database::DBTX* db, int64_t order_item_id) = 0;
  // What the order's returns refunded so far; 0 for none.
  virtual Decimal RefundedByOrder(database::DBTX& db, int64_t order_id) = 0;
  // The header with the order's number and the customer's name.
  virtual Return GetSalesReturnByID(database::DBTX* db, int64_t id) = 0;
  // The lines by id, with the product's name and code and the order line's
  // unit symbol.
  virtual std::vector<ReturnItem> ListSalesReturnItems(database::DBTX* db, int64_t return_id) = 0;
  // Headers under the filter, newest id first; the filter's page and size
  // are not read.
  virtual std::vector<Return> ListSalesReturns(database::DBTX* db, const ReturnFilter& f,
                                               int64_t limit, int64_t offset) = 0;
  virtual int64_t CountSalesReturns(database::DBTX* db, const ReturnFilter& f) = 0;
  // Sets the order's proof URL and updated_at; a missing order is no error.
  virtual void SetReceivedProofURL(database::DBTX* db, int64_t order_id,
                                   const std::string& url) = 0;

  // ---- storefront checkout, polls and sweep ----
  // In a read-only transaction rolled back after: open gateway invoices of
  // live storefront orders changed before the cutoff, oldest change first,
  // ties by invoice id, at most `limit`.
  virtual std::vector<StrandedInvoice> ListStrandedSnapInvoices(TimePoint cutoff,
                                                                int32_t limit) = 0;
  // ---- sales vouchers ----
  // nullptr: the pool. Reads find the exact number; ErrNotFound for no row,
  // and for a status update that changes none.
  virtual SalesVoucher CreateSalesVoucher(database::DBTX* db,
                                          const CreateSalesVoucherParams& p) = 0;
  virtual SalesVoucher GetSalesVoucherByID(database::DBTX* db, int64_t id) = 0;
  virtual SalesVoucher GetSalesVoucherByNumber(database::DBTX* db, std::string_view number) = 0;
  // The two locking reads hold the row until the caller's transaction ends.
  virtual SalesVoucher GetSalesVoucherByIDForUpdate(database::DBTX& db, int64_t id) = 0;
  virtual SalesVoucher GetSalesVoucherByNumberForUpdate(database::DBTX& db,
                                                        std::string_view number) = 0;
  // Sets the status and updated_at.
  virtual void UpdateSalesVoucherStatus(database::DBTX* db, int64_t id,
                                        std::string_view status) = 0;
  // Newest first, one page.
  virtual std::vector<SalesVoucher> ListSalesVouchers(database::DBTX* db,
                                                      const SalesVoucherFilter& f) = 0;
  virtual int64_t CountSalesVouchers(database::DBTX* db, const SalesVoucherFilter& f) = 0;

  // ---- point of sale ----
  // The void's reversal of `amount`: taken off the paid amount of the order
  // and of the invoice, so each keeps what returns refunded before; the
  // order's remaining is its total less what stays paid.
  virtual void ReverseSalePayment(database::DBTX& db, int64_t order_id, int64_t invoice_id,
                                  const Decimal& amount) = 0;
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  std::unique_ptr<Tx> Begin() override;

  // ---- orders, lines, statuses, customers, stores (storage) ----
  // -- orders --
  CreatedOrder CreateOrder(database::DBTX& db, const CreateSalesOrderParams& p) override;
  void UpdateOrder(database::DBTX& db, const UpdateSalesOrderParams& p) override;
  void DeleteOrder(database::DBTX& db, int64_t id) override;
  GetSalesOrderByIDRow OrderByID(int64_t id) override;
  GetSalesOrderByIDRow OrderByIDForUpdate(database::DBTX& db, int64_t id) override;
  std::optional<int64_t> OrderShiftID(database::DBTX* db, int64_t id) override;
  void LockOrderShift(database::DBTX& db, int64_t order_id) override;
  void SetOrderStatus(database::DBTX& db, int64_t id, std::string_view status) override;
  void UpdateOrderNotes(database::DBTX& db, int64_t id,
                        const std::optional<std::string>& notes) override;
  void SetSalesOrderShift(database::DBTX* db, int64_t order_id, int64_t shift_id) override;
  OrderPage ListOrders(const SOFilter& f) override;
  sales::SalesOrdersSummary SalesOrdersSummary(
      const std::optional<std::vector<int64_t>>& allowed_store_ids) override;
  OrdersSummary MyOrdersSummary(int64_t customer_id) override;

  // -- lines --
  int64_t CreateItem(database::DBTX& db, const CreateSalesOrderItemParams& p) override;
  void CreateItems(database::DBTX& db, int64_t order_id,
                   const std::vector<CreateSalesOrderItemParams>& lines) override;
  std::vector<ListSalesOrderItemsRow> ItemsByOrder(int64_t order_id,
                                                   database::DBTX* db = nullptr) override;
  void DeleteItems(database::DBTX& db, int64_t order_id) override;
  std::map<int64_t, Decimal> ReturnedQtyByOrder(int64_t order_id) override;

  // -- customers and products (a deletion stamp hides the row; inactive ones count) --
  bool CustomerExists(database::DBTX* db, int64_t id) override;
  bool ProductExists(database::DBTX* db, int64_t id) override;
  std::map<int64_t, bool> ProductsStocked(database::DBTX* db, std::span<const int64_t> ids,
                                          int64_t warehouse_id) override;
  Decimal ProductSellingPrice(database::DBTX* db, int64_t product_id) override;
  int64_t CustomerByUserID(database::DBTX* db, int64_t user_id) override;
  std::optional<int64_t> CustomerAssignedSalesID(database::DBTX* db,
                                                 int64_t customer_id) override;

  // -- stores, warehouses and the store of a shift --
  int64_t FirstActiveWarehouse(database::DBTX* db) override;
  FirstStore FirstActiveStore(database::DBTX* db) override;
  void ValidateCheckoutWarehouse(database::DBTX* db, int64_t warehouse_id) override;
  int64_t WarehouseForStore(database::DBTX* db, int64_t store_id) override;
  bool IsStoreActive(database::DBTX* db, int64_t store_id) override;
  bool IsUserInActiveStore(database::DBTX* db, int64_t user_id, int64_t store_id) override;
  std::vector<int64_t> ActiveStoresForUser(database::DBTX* db, int64_t user_id) override;
  std::optional<int64_t> ShiftStoreID(database::DBTX* db, int64_t shift_id) override;
  void SetShiftStoreID(database::DBTX* db, int64_t shift_id, int64_t store_id) override;

  // ---- numbers, customer codes and stock rows (pricing and stock) ----
  int64_t WalkInCustomerID(database::DBTX* db) override;
  int64_t CreateCustomerForUser(database::DBTX* db, const std::string& code,
                                const std::string& name, const std::optional<std::string>& email,
                                int64_t user_id) override;
  void EnsureStockRow(database::DBTX& db, int64_t product_id, int64_t warehouse_id) override;
  StockRow LockStockForUpdate(database::DBTX& db, int64_t product_id,
                              int64_t warehouse_id) override;
  void SetStockQuantity(database::DBTX& db, int64_t stock_id, const Decimal& quantity,
                        const Decimal& reserved_quantity) override;
  std::vector<StockRow> LockStockRows(database::DBTX& db, int64_t warehouse_id,
                                      std::span<const int64_t> product_ids) override;
  void SetStockQuantities(database::DBTX& db, std::span<const StockRow> rows) override;

  // ---- order entry ----
  int32_t CustomerPaymentTerms(database::DBTX& db, int64_t customer_id) override;
  void SetOrderApproval(database::DBTX& db, int64_t order_id, std::optional<int64_t> supervisor_id,
                        bool is_urgent) override;

  // ---- invoices and payments (invoices) ----
  int64_t CreateInvoice(database::DBTX& db, const CreateInvoiceParams& p) override;
  int64_t CreatePayment(database::DBTX* db, const CreatePaymentParams& p) override;
  int64_t CreateGatewayPayment(database::DBTX* db, const CreatePaymentParams& p,
                               const std::string& gateway, const std::string& gateway_txn_id,
                               const std::string& gateway_status) override;
  Invoice OpenInvoiceForOrder(database::DBTX* db, int64_t order_id) override;
  Invoice InvoiceForOrder(database::DBTX* db, int64_t order_id) override;
  Invoice InvoiceByIDForUpdate(database::DBTX& db, int64_t invoice_id) override;
  bool InvoiceExistsForSO(database::DBTX& db, int64_t order_id) override;
  int64_t MarkInvoicePaid(database::DBTX* db, int64_t invoice_id,
                          const Decimal& paid_amount) override;
  void SettleOrderPayment(database::DBTX* db, int64_t order_id, const Decimal& amount) override;
  void SetInvoiceSnapRef(database::DBTX* db, int64_t invoice_id,
                         const std::string& snap_order_ref) override;
  void SetInvoiceGatewayRef(database::DBTX* db, int64_t invoice_id,
                            const std::string& snap_order_ref,
                            const std::optional<std::string>& transaction_id,
                            const std::optional<TimePoint>& expires_at) override;
  void SetInvoiceSnapChecked(database::DBTX* db, int64_t invoice_id) override;
  std::vector<SnapSweepCandidate> ListSnapSweepCandidates(int32_t limit) override;
  Invoice InvoiceBySnapRef(database::DBTX* db, const std::string& reference) override;
  void CancelOrderInvoices(database::DBTX* db, int64_t order_id) override;

  // ---- order reads: approvers, supervisors, the invoice shown (queries) ----
  std::vector<SupervisorOption> ListSupervisors() override;
  std::map<int64_t, OrderSupervisor> SupervisorsByOrders(
      const std::vector<int64_t>& order_ids) override;
  Invoice OrderInvoiceForRead(int64_t order_id) override;
  // ---- approval and cancellation ----
  void StampApprover(database::DBTX& db, int64_t order_id, int64_t user_id) override;
  std::map<int64_t, Decimal> StockTakenByOrder(database::DBTX& db, int64_t order_id,
                                               int64_t warehouse_id) override;
  bool HasGoodsShipped(database::DBTX& db, int64_t order_id) override;
  // ---- fulfilment ----
  void CompleteOrderDeliveries(database::DBTX& db, int64_t order_id) override;
  void PayOrderInvoices(database::DBTX& db, int64_t order_id) override;
  // ---- sales returns and received-goods proof ----
  Return CreateSalesReturn(database::DBTX* db, const CreateSalesReturnParams& p) override;
  ReturnItem CreateSalesReturnItem(database::DBTX* db,
                                   const CreateSalesReturnItemParams& p) override;
  ReturnItem SetSalesReturnItemCondition(database::DBTX* db, int64_t item_id,
                                         std::string_view condition, bool restocked) override;
  Decimal SumReturnedQtyByOrderItem(database::DBTX* db, int64_t order_item_id) override;
  Decimal RefundedByOrder(database::DBTX& db, int64_t order_id) override;
  Return GetSalesReturnByID(database::DBTX* db, int64_t id) override;
  std::vector<ReturnItem> ListSalesReturnItems(database::DBTX* db, int64_t return_id) override;
  std::vector<Return> ListSalesReturns(database::DBTX* db, const ReturnFilter& f, int64_t limit,
                                       int64_t offset) override;
  int64_t CountSalesReturns(database::DBTX* db, const ReturnFilter& f) override;
  void SetReceivedProofURL(database::DBTX* db, int64_t order_id, const std::string& url) override;

  // ---- storefront checkout, polls and sweep ----
  std::vector<StrandedInvoice> ListStrandedSnapInvoices(TimePoint cutoff, int32_t limit) override;
  // ---- sales vouchers ----
  SalesVoucher CreateSalesVoucher(database::DBTX* db, const CreateSalesVoucherParams& p) override;
  SalesVoucher GetSalesVoucherByID(database::DBTX* db, int64_t id) override;
  SalesVoucher GetSalesVoucherByNumber(database::DBTX* db, std::string_view number) override;
  SalesVoucher GetSalesVoucherByIDForUpdate(database::DBTX& db, int64_t id) override;
  SalesVoucher GetSalesVoucherByNumberForUpdate(database::DBTX& db,
                                                std::string_view number) override;
  void UpdateSalesVoucherStatus(database::DBTX* db, int64_t id, std::string_view status) override;
  std::vector<SalesVoucher> ListSalesVouchers(database::DBTX* db,
                                              const SalesVoucherFilter& f) override;
  int64_t CountSalesVouchers(database::DBTX* db, const SalesVoucherFilter& f) override;

  // ---- point of sale ----
  void ReverseSalePayment(database::DBTX& db, int64_t order_id, int64_t invoice_id,
                          const Decimal& amount) override;

 private:
  // storage: the given handle, or the pool for nullptr.
  database::DBTX& OnOrPool(database::DBTX* db);

  std::shared_ptr<database::Pool> pool_;
};

}  // namespace sales
