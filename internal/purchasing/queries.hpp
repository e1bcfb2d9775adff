#pragma once
// The purchasing statements. Each runs one statement on the handle it is
// given: the pool, or the caller's transaction so that it commits or rolls
// back with the caller's work. The order rows are the orders flow's; the
// receipts and payments lock and rewrite them too.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/purchasing/model.hpp"

namespace database {
class DBTX;
}

namespace purchasing {

// Live suppliers (deleted_at null) with the id; is_active is not consulted.
int64_t CountSuppliersActive(database::DBTX& db, int64_t supplier_id);
// Warehouses with the id, active or not.
int64_t CountWarehousesActive(database::DBTX& db, int64_t warehouse_id);
// The order's supplier; nullopt when there is no such order.
std::optional<int64_t> GetPurchaseOrderSupplierID(database::DBTX& db, int64_t order_id);

// The new order's id.
int64_t CreatePurchaseOrder(database::DBTX& db, const OrderParams& p);
// Rewrites supplier, warehouse, the three dates, the six amounts and notes;
// rows changed.
int64_t UpdatePurchaseOrder(database::DBTX& db, const OrderParams& p);
// Draft to approved; rows changed (0 when the order is not a draft).
int64_t ApprovePurchaseOrder(database::DBTX& db, int64_t id, std::optional<int64_t> approver);
int64_t SetPurchaseOrderStatus(database::DBTX& db, int64_t id, std::string_view status);
// Rows deleted; SQLSTATE 23503 while a voucher, receipt or requisition names it.
int64_t DeletePurchaseOrder(database::DBTX& db, int64_t id);
void CreatePurchaseOrderItem(database::DBTX& db, const ItemParams& p);
void DeletePurchaseOrderItems(database::DBTX& db, int64_t order_id);

std::optional<OrderRow> GetPurchaseOrderByID(database::DBTX& db, int64_t id);
// Locks the order row until the caller's transaction ends.
std::optional<OrderCore> GetPurchaseOrderByIDForUpdate(database::DBTX& db, int64_t id);
// Lines in ascending id with product code, name and unit symbol.
std::vector<POItem> ListPurchaseOrderItems(database::DBTX& db, int64_t order_id);
// The same, locking the lines (not the products) until the transaction ends.
std::vector<POItem> ListPurchaseOrderItemsForUpdate(database::DBTX& db, int64_t order_id);

// The list's sort key and direction, already checked against their lists.
struct ListOrder {
  std::optional<std::string> sort_by;
  std::optional<std::string> sort_dir;
};
int64_t CountPurchaseOrders(database::DBTX& db, const POFilter& f);
std::vector<ListRow> ListPurchaseOrders(database::DBTX& db, const POFilter& f,
                                        const ListOrder& order, int64_t limit, int64_t offset);

// Stamps a print when the order was never printed or reprint is allowed;
// rows changed.
int64_t PurchaseOrdersStampPrint(database::DBTX& db, std::optional<int64_t> printed_by, int64_t id,
                                 bool allow_reprint);

// The order rows that receipts and payments change too, on the caller's
// transaction; ErrNotFound when there is no order (no row changed).
OrderCore LockPurchaseOrder(database::DBTX& db, int64_t id);
void RewritePurchaseOrder(database::DBTX& db, const OrderParams& p);
void MovePurchaseOrder(database::DBTX& db, int64_t id, std::string_view status);

}  // namespace purchasing
