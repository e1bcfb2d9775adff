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
//   the handlers' guard can recognise the closed-shift guard (ShiftRefusal).
//
// The methods are declared by feature, one port each (store_orders.hpp,
// store_stock.hpp, store_invoices.hpp, store_returns.hpp, store_vouchers.hpp);
// Store gathers them with the transaction, and Repository implements them all,
// with the SQL in repository_*.cpp files.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sales/store_invoices.hpp"
#include "internal/sales/store_orders.hpp"
#include "internal/sales/store_returns.hpp"
#include "internal/sales/store_stock.hpp"
#include "internal/sales/store_vouchers.hpp"
#include "pkg/database/database.hpp"

namespace sales {

// The transaction handle Begin returns: Commit, Exec, Query, QueryRow,
// Rollback; it rolls back when destroyed uncommitted. It is also the handle
// every method that takes one runs on.
using Tx = database::Tx;

class Store : public OrderStore,
              public StockStore,
              public InvoiceStore,
              public ReturnStore,
              public VoucherStore {
 public:
  ~Store() override = default;

  // A transaction on the pool with the database's default options.
  virtual std::unique_ptr<Tx> Begin() = 0;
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
  std::optional<auth::StoreChecks> TillStoreChecks(int64_t user_id, int64_t store_id) override;
  std::vector<int64_t> ActiveStoresForUser(database::DBTX* db, int64_t user_id) override;
  std::optional<int64_t> ShiftStoreID(database::DBTX* db, int64_t shift_id) override;
  void SetShiftStoreID(database::DBTX* db, int64_t shift_id, int64_t store_id) override;

  // ---- numbers, customer codes and stock rows (pricing and stock) ----
  int64_t WalkInCustomerID(database::DBTX* db) override;
  int64_t CreateCustomerForUser(database::DBTX* db, const std::string& code,
                                const std::string& name, const std::optional<std::string>& email,
                                int64_t user_id) override;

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
  std::optional<OrderDetailReads> OrderDetail(int64_t order_id) override;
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
