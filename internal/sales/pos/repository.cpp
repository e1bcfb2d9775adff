// The statements of the point of sale.
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"

namespace sales {
namespace {

constexpr std::string_view kReverseOrderPaid =
    "UPDATE sales_orders SET paid_amount = paid_amount - $2::numeric, "
    "remaining_amount = total_amount - (paid_amount - $2::numeric), updated_at = now() "
    "WHERE id = $1";

constexpr std::string_view kReverseInvoicePaid =
    "UPDATE invoices SET paid_amount = paid_amount - $2::numeric, updated_at = now() "
    "WHERE id = $1";

// Only the shift row is locked: the order row is the caller's already.
constexpr std::string_view kLockOrderShift =
    "SELECT cs.id FROM sales_orders so JOIN cashier_shifts cs ON cs.id = so.shift_id "
    "WHERE so.id = $1 FOR UPDATE OF cs";

}  // namespace

void Repository::LockOrderShift(database::DBTX& db, int64_t order_id) {
  database::EnterLock(db);
  db.Query(kLockOrderShift, order_id);
}

void Repository::ReverseSalePayment(database::DBTX& db, int64_t order_id, int64_t invoice_id,
                                    const Decimal& amount) {
  db.Exec(kReverseOrderPaid, order_id, amount);
  db.Exec(kReverseInvoicePaid, invoice_id, amount);
}

}  // namespace sales
