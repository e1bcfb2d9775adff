#pragma once
// The data access of goods receipts, purchase vouchers and supplier debts,
// with the order rows a receipt or a payment locks and rewrites. Each method
// says which handle it runs on: "caller's" methods take the caller's
// transaction, the others run on the pool. Database errors pass through
// unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/inventory/stockrows/stockrows.hpp"
#include "internal/purchasing/model.hpp"
#include "internal/purchasing/payables_model.hpp"
#include "internal/purchasing/queries.hpp"
#include "pkg/database/database.hpp"

namespace inventory {
class Store;
}

namespace purchasing {

class PayableStore {
 public:
  virtual ~PayableStore() = default;

  // Pool. A read-write transaction at the server's default isolation.
  virtual std::unique_ptr<database::Tx> Begin() = 0;

  // ---- the purchase order ----
  // Caller's. The lines in ascending id, locked until the transaction ends.
  virtual std::vector<POItem> ItemsByOrderForUpdate(database::DBTX& db, int64_t order_id) = 0;
  // Caller's. The order's own columns, locked; ErrNotFound when there is none.
  virtual OrderCore OrderByIDForUpdate(database::DBTX& db, int64_t id) = 0;
  // Caller's. ErrNotFound when there is no order.
  virtual int64_t PurchaseOrderSupplierID(database::DBTX& db, int64_t order_id) = 0;
  // Caller's. ErrNotFound when there is no order.
  virtual void SetOrderStatus(database::DBTX& db, int64_t id, std::string_view status) = 0;
  // Caller's. ErrNotFound when no row changed.
  virtual void UpdateOrder(database::DBTX& db, const OrderParams& p) = 0;
  // Pool. A warehouse with the id, active or not.
  virtual bool WarehouseExists(int64_t id) = 0;

  // ---- goods receipts ----
  // Caller's. Adds to the line's received quantity; ErrNotFound when no row changed.
  virtual void AddReceived(database::DBTX& db, int64_t item_id, const Decimal& quantity) = 0;
  // Caller's.
  virtual GRCreated CreateGR(database::DBTX& db, const GRParams& p) = 0;
  // Caller's. The new line's id.
  virtual int64_t CreateGRItem(database::DBTX& db, const GRItemParams& p) = 0;
  // Caller's. The warehouse's stock gate (shared), then the stock rows of the
  // products, made at zero when missing and locked in one statement
  // (inventory's stock-row module).
  virtual inventory::stockrows::Rows LockReceiptStock(database::DBTX& db, int64_t warehouse_id,
                                                      std::span<const int64_t> product_ids) = 0;
  // Caller's. Books an accepted quantity onto its locked row (in memory) and
  // writes the "stock_in" movement "SM-GR-<receipt>-<line>".
  virtual void ReceiveStock(database::DBTX& db, inventory::stockrows::Rows& rows,
                            int64_t product_id, int64_t warehouse_id, const Decimal& quantity,
                            int64_t gr_id, int64_t gr_item_id,
                            std::optional<int64_t> user_id) = 0;
  // Caller's. Writes the locked rows back.
  virtual void SaveReceiptStock(database::DBTX& db, const inventory::stockrows::Rows& rows) = 0;
  // Caller's. Distinct warehouses of the stores.
  virtual std::vector<int64_t> WarehousesForStores(database::DBTX& db,
                                                   const std::vector<int64_t>& store_ids) = 0;
  // Pool. ErrNotFound when there is no receipt.
  virtual GRRow GRByID(int64_t id) = 0;
  // Pool. Lines in ascending id.
  virtual std::vector<GRItemRow> GRItems(int64_t gr_id) = 0;
  // Pool. Count, then the page, newest first; "" = every status.
  virtual GRPage ListGRs(int64_t page, int64_t per_page, const std::string& status) = 0;

  // ---- vouchers ----
  // Caller's. The new id.
  virtual int64_t CreateVoucher(database::DBTX& db, const VoucherRow& v) = 0;
  // Pool. ErrNotFound when there is none.
  virtual VoucherRow VoucherByID(int64_t id) = 0;
  // Caller's. Locked; ErrNotFound when there is none.
  virtual VoucherRow VoucherByIDForUpdate(database::DBTX& db, int64_t id) = 0;
  // Caller's. Type, description, date, amount, status and updated_at;
  // ErrNotFound when no row changed.
  virtual void UpdateVoucher(database::DBTX& db, const VoucherRow& v) = 0;
  // Caller's. Only while the voucher is available, updated_at kept;
  // ErrVoucherUnavailable when no row changed.
  virtual void UpdateVoucherStatus(database::DBTX& db, int64_t id, std::string_view status) = 0;
  // Caller's. Whatever the old status, updated_at now; ErrNotFound.
  virtual void UpdateVoucherStatusAny(database::DBTX& db, int64_t id,
                                      std::string_view status) = 0;
  // Caller's. printed_at now and the printer, updated_at kept; ErrNotFound.
  virtual void MarkVoucherPrinted(database::DBTX& db, int64_t id,
                                  std::optional<int64_t> printed_by) = 0;
  // Pool. Count, then the page, newest first; status already mapped ("" = all).
  virtual std::pair<std::vector<VoucherRow>, int64_t> ListVouchers(const VoucherFilter& f) = 0;

  // ---- supplier debts ----
  // Pool. Summary (no status filter), count, then the page.
  virtual DebtPage ListDebts(const DebtFilter& f, const ListOrder& order) = 0;
};

class PayableRepository : public PayableStore {
 public:
  explicit PayableRepository(std::shared_ptr<database::Pool> pool);

  std::unique_ptr<database::Tx> Begin() override;
  std::vector<POItem> ItemsByOrderForUpdate(database::DBTX& db, int64_t order_id) override;
  OrderCore OrderByIDForUpdate(database::DBTX& db, int64_t id) override;
  int64_t PurchaseOrderSupplierID(database::DBTX& db, int64_t order_id) override;
  void SetOrderStatus(database::DBTX& db, int64_t id, std::string_view status) override;
  void UpdateOrder(database::DBTX& db, const OrderParams& p) override;
  bool WarehouseExists(int64_t id) override;

  void AddReceived(database::DBTX& db, int64_t item_id, const Decimal& quantity) override;
  GRCreated CreateGR(database::DBTX& db, const GRParams& p) override;
  int64_t CreateGRItem(database::DBTX& db, const GRItemParams& p) override;
  inventory::stockrows::Rows LockReceiptStock(database::DBTX& db, int64_t warehouse_id,
                                              std::span<const int64_t> product_ids) override;
  void ReceiveStock(database::DBTX& db, inventory::stockrows::Rows& rows, int64_t product_id,
                    int64_t warehouse_id, const Decimal& quantity, int64_t gr_id,
                    int64_t gr_item_id, std::optional<int64_t> user_id) override;
  void SaveReceiptStock(database::DBTX& db, const inventory::stockrows::Rows& rows) override;
  std::vector<int64_t> WarehousesForStores(database::DBTX& db,
                                           const std::vector<int64_t>& store_ids) override;
  GRRow GRByID(int64_t id) override;
  std::vector<GRItemRow> GRItems(int64_t gr_id) override;
  GRPage ListGRs(int64_t page, int64_t per_page, const std::string& status) override;
  int64_t CreateVoucher(database::DBTX& db, const VoucherRow& v) override;
  VoucherRow VoucherByID(int64_t id) override;
  VoucherRow VoucherByIDForUpdate(database::DBTX& db, int64_t id) override;
  void UpdateVoucher(database::DBTX& db, const VoucherRow& v) override;
  void UpdateVoucherStatus(database::DBTX& db, int64_t id, std::string_view status) override;
  void UpdateVoucherStatusAny(database::DBTX& db, int64_t id, std::string_view status) override;
  void MarkVoucherPrinted(database::DBTX& db, int64_t id,
                          std::optional<int64_t> printed_by) override;
  std::pair<std::vector<VoucherRow>, int64_t> ListVouchers(const VoucherFilter& f) override;
  DebtPage ListDebts(const DebtFilter& f, const ListOrder& order) override;

 private:
  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<inventory::Store> stock_;  // the inventory writer's store
};

}  // namespace purchasing
