#pragma once
// Stock rows as sales sees them: the rows, their rules and their statements
// are inventory's stock-row module; sales only names them.
#include "internal/inventory/stockrows/stockrows.hpp"

namespace sales {

namespace stockrows = inventory::stockrows;

// One product's row of `stocks` in one warehouse. Available is quantity -
// reserved_quantity.
using StockRow = stockrows::Row;
// On hand before and after a deduction or restock, for the caller's movement.
using StockMove = stockrows::Move;
// The rows a write will change in one warehouse, by product id.
using StockRows = stockrows::Rows;

}  // namespace sales
