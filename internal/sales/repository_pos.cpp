// The statements of the point of sale.
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"

namespace sales {
namespace {

constexpr std::string_view kResetOrderPaid =
    "UPDATE sales_orders SET paid_amount = 0, remaining_amount = total_amount, "
    "updated_at = now() WHERE id = $1";

}  // namespace

void Repository::ResetOrderPaid(database::DBTX& db, int64_t order_id) {
  db.Exec(kResetOrderPaid, order_id);
}

}  // namespace sales
