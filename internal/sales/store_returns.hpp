#pragma once
// The data access of sales returns and of the received-goods proof.
// The conventions of every method are those of store.hpp.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sales/model.hpp"
#include "internal/sales/returns.hpp"
#include "pkg/database/database.hpp"

namespace sales {

class ReturnStore {
 public:
  virtual ~ReturnStore() = default;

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
};

}  // namespace sales
