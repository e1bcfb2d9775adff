#pragma once
// Stock rows as sales sees them, and the stock-row statements. Each statement
// runs on the handle it is given (a transaction, normally), so distribution's
// shipment stock-out can lock and write the same rows the same way.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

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

// The rows a write will change in one warehouse, by product id.
using StockRows = std::map<int64_t, StockRow>;
// Every row of the products in the warehouse, locked in ascending product id
// by one statement, before the write draws any number; a product without a
// row gets one at zero first (it goes away if the caller rolls back), and a
// product that does not exist has no row in the answer (the caller's own
// check refuses it).
StockRows LockSalesStockRows(database::DBTX& db, int64_t warehouse_id,
                             std::vector<int64_t> product_ids);
// Writes the rows' quantities back in one statement; ErrNotFound when a row
// did not change.
void SaveSalesStockRows(database::DBTX& db, std::span<const StockRow> rows);
void SaveSalesStockRows(database::DBTX& db, const StockRows& rows);

}  // namespace sales
