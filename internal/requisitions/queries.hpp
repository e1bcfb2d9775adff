#pragma once
// The requisition statements, each one statement on the handle it is given:
// the pool, or the caller's transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/requisitions/model.hpp"

namespace database {
class DBTX;
}

namespace requisitions {

// Status pending; the stored row.
Requisition CreatePurchaseRequisition(database::DBTX &db,
                                      const std::string &number,
                                      int64_t store_id,
                                      std::optional<int64_t> warehouse_id,
                                      int64_t requested_by);
void CreatePurchaseRequisitionItem(database::DBTX &db, int64_t requisition_id,
                                   int64_t product_id, const Decimal &quantity,
                                   const std::optional<std::string> &note);
// With store, warehouse and requester names and the order's number.
std::optional<Requisition> GetPurchaseRequisition(database::DBTX &db,
                                                  int64_t id);
// In item id order.
std::vector<Item> ListPurchaseRequisitionItems(database::DBTX &db,
                                               int64_t requisition_id);
// The order's sort key must be one of the list's keys to take effect; any
// other leaves newest first.
std::vector<ListRow> ListPurchaseRequisitions(database::DBTX &db, int64_t limit,
                                              int64_t offset,
                                              const ListFilter &f,
                                              const ListOrder &order);
int64_t CountPurchaseRequisitions(database::DBTX &db, const ListFilter &f);
// Only while pending; rows changed.
int64_t UpdatePurchaseRequisitionReview(database::DBTX &db,
                                        std::string_view status,
                                        std::optional<int64_t> po_id,
                                        std::optional<int64_t> reviewed_by,
                                        const std::string &note, int64_t id);

} // namespace requisitions
