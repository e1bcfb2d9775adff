/*
 * Thin layer between the purchasing rules and the SQL statements. Methods that take a DBTX run
 * inside the caller's transaction, so several of them commit or roll back together; the others run
 * on the shared pool and stand alone. Where an order must exist, an empty result or a count of
 * zero changed rows is turned into ErrNotFound, so callers need not test for it.
 */
#include "internal/inventory/ledger/repository.hpp"
#include "internal/purchasing/errors.hpp"
#include "internal/purchasing/store.hpp"
#include "internal/sales/order_queries.hpp"
#include "pkg/paging/paging.hpp"

namespace purchasing {

// pool_ takes a copy because the argument is moved from in the second initialiser. Members
// initialise in declaration order, so pool_ has to stay declared ahead of stock_.
Repository::Repository(std::shared_ptr<database::Pool> pool)
    : pool_(pool), stock_(std::make_shared<inventory::Repository>(std::move(pool))) {}

void Repository::ApproveOrder(database::DBTX& db, int64_t id, std::optional<int64_t> approver) {
  // Zero rows also covers an order that exists but is no longer a draft, so ErrNotFound here does
  // not prove that the id is unknown.
  if (ApprovePurchaseOrder(db, id, approver) == 0) throw errors::Error(ErrNotFound);
}

std::unique_ptr<Tx> Repository::Begin() { return pool_->Begin(); }

void Repository::CreateItem(database::DBTX& db, const ItemParams& p) {
  CreatePurchaseOrderItem(db, p);
}

int64_t Repository::CreateOrder(database::DBTX& db, const OrderParams& p) {
  return CreatePurchaseOrder(db, p);
}

void Repository::DeleteItems(database::DBTX& db, int64_t order_id) {
  // The number of deleted lines is not reported; an order without lines is no error.
  DeletePurchaseOrderItems(db, order_id);
}

void Repository::DeleteOrder(database::DBTX& db, int64_t id) {
  // An order still referenced elsewhere does not arrive here as zero rows: the statement itself
  // throws.
  if (DeletePurchaseOrder(db, id) == 0) throw errors::Error(ErrNotFound);
}

std::vector<POItem> Repository::ItemsByOrder(int64_t order_id) {
  return ListPurchaseOrderItems(*pool_, order_id);
}

std::vector<POItem> Repository::ItemsByOrderForUpdate(database::DBTX& db, int64_t order_id) {
  return ListPurchaseOrderItemsForUpdate(db, order_id);
}

ListPage Repository::ListOrders(const POFilter& f, const ListOrder& order) {
  ListPage page;
  // The total counts the whole filter, the rows only the requested page.
  page.total = CountPurchaseOrders(*pool_, f);
  page.rows = ListPurchaseOrders(*pool_, f, order, f.per_page, paging::Offset(f.page, f.per_page));
  return page;
}

OrderRow Repository::OrderByID(int64_t id) {
  auto row = GetPurchaseOrderByID(*pool_, id);
  if (!row) throw errors::Error(ErrNotFound);
  // The local is the optional, not the row inside it, so a plain return of *row would copy.
  return std::move(*row);
}

OrderCore Repository::OrderByIDForUpdate(database::DBTX& db, int64_t id) {
  auto row = GetPurchaseOrderByIDForUpdate(db, id);
  if (!row) throw errors::Error(ErrNotFound);
  return std::move(*row);
}

bool Repository::ProductExists(int64_t id) { return sales::CountProductsActive(*pool_, id) > 0; }

int64_t Repository::PurchaseOrderSupplierID(database::DBTX& db, int64_t order_id) {
  auto id = GetPurchaseOrderSupplierID(db, order_id);
  if (!id) throw errors::Error(ErrNotFound);
  return *id;
}

void Repository::SetOrderStatus(database::DBTX& db, int64_t id, std::string_view status) {
  if (SetPurchaseOrderStatus(db, id, status) == 0) throw errors::Error(ErrNotFound);
}

int64_t Repository::StampPrint(std::optional<int64_t> printed_by, int64_t id, bool allow_reprint) {
  // Zero is handed back instead of thrown, because it can mean an unknown id or a refused reprint,
  // and the caller has to tell them apart.
  return PurchaseOrdersStampPrint(*pool_, printed_by, id, allow_reprint);
}

bool Repository::SupplierExists(int64_t id) { return CountSuppliersActive(*pool_, id) > 0; }

void Repository::UpdateOrder(database::DBTX& db, const OrderParams& p) {
  if (UpdatePurchaseOrder(db, p) == 0) throw errors::Error(ErrNotFound);
}

bool Repository::WarehouseExists(int64_t id) { return CountWarehousesActive(*pool_, id) > 0; }

}  // namespace purchasing
