// The statements of order approval and cancellation.
#include <boost/describe/class.hpp>

#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace sales {
namespace {

// Runs three fixed statements on the handle the caller passes, so they see and share whatever
// transaction it has open. Approval writes the approver and time; the two reads give the stock an
// order took from one warehouse and whether it has a live shipment.
constexpr std::string_view kStampApprover =
    "UPDATE sales_orders SET approved_by = $1, approved_at = now() WHERE id = $2";

// The stock the order's placement took off hand, as its own movements show.
constexpr std::string_view kStockTakenByOrder =
    "SELECT product_id, sum(quantity) AS quantity FROM stock_movements "
    "WHERE reference_type = 'sales_order' AND reference_id = $1 AND warehouse_id = $2 "
    "AND movement_type = 'stock_out' GROUP BY product_id";

// Shipments are reached through their delivery orders; one cancelled shipment beside an active one
// still gives true.
constexpr std::string_view kHasGoodsShipped =
    "SELECT EXISTS (SELECT 1 FROM shipments s JOIN delivery_orders d ON d.id = "
    "s.delivery_order_id WHERE d.sales_order_id = $1 AND s.status <> 'cancelled')";

struct TakenRow {
  int64_t product_id = 0;
  Decimal quantity;
};
BOOST_DESCRIBE_STRUCT(TakenRow, (), (product_id, quantity))

}  // namespace

void Repository::StampApprover(database::DBTX& db, int64_t order_id, int64_t user_id) {
  // Both ids are int64_t, so swapping them would compile: $1 is the user, $2 the order.
  db.Exec(kStampApprover, user_id, order_id);
}

std::map<int64_t, Decimal> Repository::StockTakenByOrder(database::DBTX& db, int64_t order_id,
                                                         int64_t warehouse_id) {
  std::map<int64_t, Decimal> taken;
  for (const TakenRow& r :
       database::ScanAll<TakenRow>(db.Query(kStockTakenByOrder, order_id, warehouse_id))) {
    // Grouping gives one row per product, so nothing is overwritten: movements of 3 and 2 arrive
    // as 5.
    taken[r.product_id] = r.quantity;
  }
  return taken;
}

bool Repository::HasGoodsShipped(database::DBTX& db, int64_t order_id) {
  return db.QueryRow(kHasGoodsShipped, order_id).Bool(0);
}

}  // namespace sales
