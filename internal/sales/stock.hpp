#pragma once
// Stock rows as sales sees them, and the stock-row statements. Each statement
// runs on the handle it is given (a transaction, normally), so distribution's
// shipment stock-out can lock and write the same rows the same way.
#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>

#include "pkg/decimal/decimal.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
}

namespace sales {

// One product's row of `stocks` in one warehouse. Available is quantity -
// reserved_quantity.
struct StockRow {
  int64_t id = 0;
  int64_t product_id = 0;
  int64_t warehouse_id = 0;
  decimal::Decimal quantity;
  decimal::Decimal reserved_quantity;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(StockRow, (),
                      (id, product_id, warehouse_id, quantity, reserved_quantity, created_at,
                       updated_at))

// On hand before and after a deduction or restock, for the caller's movement.
struct StockMove {
  decimal::Decimal before;
  decimal::Decimal after;
};

// The row, locked FOR UPDATE until the transaction ends; none when there is no row.
std::optional<StockRow> GetSalesStockRowForUpdate(database::DBTX& db, int64_t product_id,
                                                  int64_t warehouse_id);
// Inserts the pair at zero; a row that exists (or is being inserted by another
// transaction, once that one commits) is left alone.
void EnsureSalesStockRow(database::DBTX& db, int64_t product_id, int64_t warehouse_id);
// Writes both quantities and stamps last_updated_at and updated_at. Rows changed.
int64_t UpdateSalesStockRow(database::DBTX& db, int64_t id, const decimal::Decimal& quantity,
                            const decimal::Decimal& reserved_quantity);

}  // namespace sales
