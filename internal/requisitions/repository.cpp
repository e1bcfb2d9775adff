/*
 * Gives the service its access to the requisition tables by forwarding to the statement functions.
 * The two creating methods run on the handle they are passed, so a requisition and its items can
 * share one transaction. The reads go straight to the pool, and the review opens its own
 * transaction.
 */
#include "internal/requisitions/queries.hpp"
#include "internal/requisitions/store.hpp"
#include "pkg/database/pgerror.hpp"

namespace requisitions {

Repository::Repository(std::shared_ptr<database::Pool> pool)
    : pool_(std::move(pool)) {}

Requisition Repository::CreateRequisition(database::DBTX &db,
                                          const std::string &number,
                                          int64_t store_id,
                                          std::optional<int64_t> warehouse_id,
                                          int64_t requested_by) {
  return CreatePurchaseRequisition(db, number, store_id, warehouse_id,
                                   requested_by);
}

// Must get the same handle as the requisition it belongs to, or that row may not be visible yet.
void Repository::CreateRequisitionItem(database::DBTX &db,
                                       int64_t requisition_id,
                                       int64_t product_id,
                                       const Decimal &quantity,
                                       const std::optional<std::string> &note) {
  CreatePurchaseRequisitionItem(db, requisition_id, product_id, quantity, note);
}

std::vector<ListRow> Repository::ListRequisitions(int64_t limit, int64_t offset,
                                                  const ListFilter &f,
                                                  const ListOrder &order) {
  return ListPurchaseRequisitions(*pool_, limit, offset, f, order);
}

// Runs apart from the list, so a requisition added between the two calls can make the total differ
// from the rows.
int64_t Repository::CountRequisitions(const ListFilter &f) {
  return CountPurchaseRequisitions(*pool_, f);
}

Requisition Repository::RequisitionByID(int64_t id) {
  auto row = GetPurchaseRequisition(*pool_, id);
  // Turns a missing row into an exception, so callers get a filled requisition or none at all.
  if (!row)
    throw errors::Error(database::ErrNoRows);
  return std::move(*row);
}

std::vector<Item> Repository::RequisitionItems(int64_t requisition_id) {
  return ListPurchaseRequisitionItems(*pool_, requisition_id);
}

int64_t Repository::UpdateRequisitionReview(std::string_view status,
                                            std::optional<int64_t> po_id,
                                            std::optional<int64_t> reviewed_by,
                                            const std::string &note,
                                            int64_t id) {
  // In a transaction of its own: the request's idempotency record commits
  // with it.
  return pool_->WithTx([&](database::Tx &tx) {
    // Uses tx and not the pool, since a statement on the pool would run outside this transaction.
    // The row count is handed back through WithTx.
    return UpdatePurchaseRequisitionReview(tx, status, po_id, reviewed_by, note,
                                           id);
  });
}

} // namespace requisitions
