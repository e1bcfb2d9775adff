#pragma once
// Order rules more than one flow applies: the store scope, and the stock-row
// lock and restock on the caller's transaction.
#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/sales/ports.hpp"
#include "internal/sales/stock.hpp"

namespace sales {

class Store;

// A storefront buyer held to its own orders: role buyer, customer or
// b2b_client without platform or storefront-administrator access.
bool IsBuyerCaller(std::string_view role, std::string_view application_access);

// ErrNotFound when the store is set and outside the caller's store scope.
void CheckStoreScope(const Context& ctx, std::optional<int64_t> store_id);

// The stock row of the pair, locked; a missing row is created at zero first
// (and goes away if the caller rolls back).
StockRow LockStockRow(Store& store, database::DBTX& db, int64_t product_id,
                      int64_t warehouse_id);
// Puts the quantity (base units) back on hand; never refuses.
StockMove RestockStockRow(Store& store, database::DBTX& db, int64_t product_id,
                          int64_t warehouse_id, const Decimal& quantity);

// Puts the quantity back on hand in the locked row; never refuses.
StockMove RestockRow(StockRow& row, const Decimal& quantity);
// Takes the quantity off the row's reservation, floored at zero.
void ReleaseRow(StockRow& row, const Decimal& quantity);

}  // namespace sales
