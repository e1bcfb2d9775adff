/*
 * Runs the purchase order queries for the service layer. Methods that take a DBTX work on the
 * caller's connection, so several writes can share the transaction that Begin hands out; the
 * others go straight to the pool. A pool read therefore belongs after the commit if it has to see
 * those writes. Some empty results become ErrNotFound here, while other counts go back to the
 * caller to judge.
 */
#include "internal/purchasing/errors.hpp"
#include "internal/purchasing/orders/store.hpp"
#include "internal/sales/order_queries.hpp"
#include "pkg/paging/paging.hpp"

namespace purchasing {

OrderRepository::OrderRepository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

void OrderRepository::ApproveOrder(database::DBTX& db, int64_t id,
                                   std::optional<int64_t> approver) {
  // The query's result is a count, and zero means no order was approved under this id.
  if (ApprovePurchaseOrder(db, id, approver) == 0) throw errors::Error(ErrNotFound);
}

std::unique_ptr<Tx> OrderRepository::Begin() { return pool_->Begin(); }

void OrderRepository::CreateItem(database::DBTX& db, const ItemParams& p) {
  CreatePurchaseOrderItem(db, p);
}

int64_t OrderRepository::CreateOrder(database::DBTX& db, const OrderParams& p) {
  return CreatePurchaseOrder(db, p);
}

void OrderRepository::DeleteItems(database::DBTX& db, int64_t order_id) {
  DeletePurchaseOrderItems(db, order_id);
}

void OrderRepository::DeleteOrder(database::DBTX& db, int64_t id) {
  if (DeletePurchaseOrder(db, id) == 0) throw errors::Error(ErrNotFound);
}

std::vector<POItem> OrderRepository::ItemsByOrder(int64_t order_id) {
  return ListPurchaseOrderItems(*pool_, order_id);
}

ListPage OrderRepository::ListOrders(const POFilter& f, const ListOrder& order) {
  ListPage page;
  // The total uses the same filter as the rows but takes no page or sort, so it covers every match
  // and not just this page.
  page.total = CountPurchaseOrders(*pool_, f);
  page.rows = ListPurchaseOrders(*pool_, f, order, f.per_page, paging::Offset(f.page, f.per_page));
  return page;
}

OrderRow OrderRepository::OrderByID(int64_t id) {
  auto row = GetPurchaseOrderByID(*pool_, id);
  // An empty result has to be caught here because the next line dereferences it.
  if (!row) throw errors::Error(ErrNotFound);
  return std::move(*row);
}

OrderCore OrderRepository::OrderByIDForUpdate(database::DBTX& db, int64_t id) {
  return LockPurchaseOrder(db, id);
}

bool OrderRepository::ProductExists(int64_t id) {
  return sales::CountProductsActive(*pool_, id) > 0;
}

void OrderRepository::SetOrderStatus(database::DBTX& db, int64_t id, std::string_view status) {
  MovePurchaseOrder(db, id, status);
}

// Returns the count without throwing on zero: the service needs it to tell a refused reprint from
// a missing order.
int64_t OrderRepository::StampPrint(std::optional<int64_t> printed_by, int64_t id,
                                    bool allow_reprint) {
  return PurchaseOrdersStampPrint(*pool_, printed_by, id, allow_reprint);
}

bool OrderRepository::SupplierExists(int64_t id) { return CountSuppliersActive(*pool_, id) > 0; }

void OrderRepository::UpdateOrder(database::DBTX& db, const OrderParams& p) {
  RewritePurchaseOrder(db, p);
}

bool OrderRepository::WarehouseExists(int64_t id) {
  return CountWarehousesActive(*pool_, id) > 0;
}

}  // namespace purchasing
