/*
 * Ties the repository to the shared pool its transactions start on.
 */
#include "internal/sales/store.hpp"

#include <utility>

namespace sales {

// Needs a non-null pool, since Begin dereferences it.
Repository::Repository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

std::unique_ptr<Tx> Repository::Begin() { return pool_->Begin(); }

}  // namespace sales
