#pragma once
// The data access of walk-in and storefront customers and of the stock rows
// an order reserves or takes.
// The conventions of every method are those of store.hpp.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/sales/model.hpp"
#include "internal/sales/stock.hpp"
#include "pkg/database/database.hpp"

namespace sales {

class StockStore {
 public:
  virtual ~StockStore() = default;

  // ---- numbers, customer codes and stock rows (pricing and stock) ----

  // The live customer CUS-000, created (or revived when deleted) when
  // missing; ErrNotFound when that fails, whatever the failure. nullptr: the pool.
  virtual int64_t WalkInCustomerID(database::DBTX* db) = 0;
  // Inserts the buyer's retail customer under the code. When the code is
  // taken: the user's live customer if another request created it meanwhile,
  // else ErrCustomerCodeTaken. nullptr: the pool.
  virtual int64_t CreateCustomerForUser(database::DBTX* db, const std::string& code,
                                        const std::string& name,
                                        const std::optional<std::string>& email,
                                        int64_t user_id) = 0;
  // Inserts the pair at zero unless it has a row.
  virtual void EnsureStockRow(database::DBTX& db, int64_t product_id, int64_t warehouse_id) = 0;
  // The pair's row locked FOR UPDATE; ErrNotFound when there is none.
  virtual StockRow LockStockForUpdate(database::DBTX& db, int64_t product_id,
                                      int64_t warehouse_id) = 0;
  // Writes both quantities and the stamps; ErrNotFound when no row changed.
  virtual void SetStockQuantity(database::DBTX& db, int64_t stock_id, const Decimal& quantity,
                                const Decimal& reserved_quantity) = 0;
  // The warehouse's rows of the products, locked FOR UPDATE in ascending
  // product id by one statement; products without a row are left out.
  virtual std::vector<StockRow> LockStockRows(database::DBTX& db, int64_t warehouse_id,
                                              std::span<const int64_t> product_ids) = 0;
  // SetStockQuantity for many rows in one statement; ErrNotFound when a row
  // did not change.
  virtual void SetStockQuantities(database::DBTX& db, std::span<const StockRow> rows) = 0;
};

}  // namespace sales
