#pragma once
// The data access of walk-in and storefront customers. The stock rows an
// order reserves or takes are inventory's stock-row module's (stock.hpp).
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

  // ---- numbers and customer codes ----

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
};

}  // namespace sales
