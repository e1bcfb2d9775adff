// The two statements of order entry that no other flow shares: the
// customer's payment terms and the approval routing of a new order.
#include "internal/sales/errors.hpp"
#include "internal/sales/store.hpp"

namespace sales {
namespace {

constexpr std::string_view kCustomerPaymentTerms =
    "SELECT COALESCE(payment_terms, 0) FROM customers WHERE id = $1";

constexpr std::string_view kSetOrderApproval =
    "UPDATE sales_orders SET supervisor_id = $1, is_urgent = $2 WHERE id = $3";

}  // namespace

int32_t Repository::CustomerPaymentTerms(database::DBTX &db, int64_t customer_id) {
  auto res = db.Query(kCustomerPaymentTerms, customer_id);
  if (res.Rows() == 0) throw errors::Error(ErrNotFound);
  return res.Int32(0, 0);
}

void Repository::SetOrderApproval(database::DBTX &db, int64_t order_id,
                                  std::optional<int64_t> supervisor_id, bool is_urgent) {
  db.Exec(kSetOrderApproval, supervisor_id, is_urgent, order_id);
}

}  // namespace sales
