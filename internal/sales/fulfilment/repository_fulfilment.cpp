// The statements of delivery completion: distribution's records of a
// delivered order, and its invoices.
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"

namespace sales {
namespace {

// Closes what distribution and billing still hold open for one sales order, using fixed statements
// whose sole parameter is the order id. CompleteOrderDeliveries runs four of them in a set order,
// because the history rows are built from the statuses that a later statement overwrites.
// PayOrderInvoices is separate, so a delivery can be completed without marking its invoices paid.
constexpr std::string_view kHistoryForOpenDeliveryOrders =
    "INSERT INTO delivery_status_history (delivery_order_id, from_status, to_status, reason, "
    "reference_type, reference_id, created_at) "
    "SELECT id, status, 'completed', 'pesanan diterima (konfirmasi penerima)', 'sales_order', "
    "$1::bigint, now() FROM delivery_orders "
    "WHERE sales_order_id = $1::bigint AND status NOT IN ('completed', 'cancelled') ORDER BY id";

constexpr std::string_view kDeliverOpenShipments =
    "UPDATE shipments SET status = 'delivered', updated_at = now() "
    "WHERE delivery_order_id IN (SELECT id FROM delivery_orders WHERE sales_order_id = $1::bigint) "
    "AND status NOT IN ('delivered', 'cancelled')";

// Quantities come from the request, not from earlier progress: 10 requested and 4 shipped ends as
// 10 shipped, 10 delivered, 0 remaining.
constexpr std::string_view kCompleteOpenDeliveryOrders =
    "UPDATE delivery_orders SET status = 'completed', shipped_quantity = requested_quantity, "
    "delivered_quantity = requested_quantity, remaining_quantity = 0, updated_at = now() "
    "WHERE sales_order_id = $1::bigint AND status NOT IN ('completed', 'cancelled')";

// The items of closed delivery orders too: the goods reached the buyer.
constexpr std::string_view kFillDeliveryOrderItems =
    "UPDATE delivery_order_items SET shipped_quantity = requested_quantity, "
    "delivered_quantity = requested_quantity, remaining_quantity = 0 "
    "WHERE delivery_order_id IN (SELECT id FROM delivery_orders WHERE sales_order_id = $1::bigint)";

// An invoice of 150 with 50 paid ends with 150 paid and 0 remaining.
constexpr std::string_view kPayOrderInvoices =
    "UPDATE invoices SET status = 'paid', paid_amount = total_amount, remaining_amount = 0, "
    "updated_at = now() WHERE sales_order_id = $1::bigint AND status NOT IN ('paid', 'cancelled')";

}  // namespace

void Repository::CompleteOrderDeliveries(database::DBTX& db, int64_t order_id) {
  // The history insert must stay ahead of the completion: afterwards no row would pass its status
  // filter and the old status would be lost. These are separate statements, so they succeed or
  // fail together only if db is a transaction.
  for (std::string_view sql : {kHistoryForOpenDeliveryOrders, kDeliverOpenShipments,
                               kCompleteOpenDeliveryOrders, kFillDeliveryOrderItems}) {
    db.Exec(sql, order_id);
  }
}

void Repository::PayOrderInvoices(database::DBTX& db, int64_t order_id) {
  db.Exec(kPayOrderInvoices, order_id);
}

}  // namespace sales
