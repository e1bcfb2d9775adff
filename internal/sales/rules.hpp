#pragma once
// Order rules more than one flow applies: the store scope. The stock rules
// are inventory's stock-row module's (stock.hpp).
#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/sales/ports.hpp"
#include "internal/sales/stock.hpp"

namespace sales {


// A storefront buyer held to its own orders: role buyer, customer or
// b2b_client without platform or storefront-administrator access.
bool IsBuyerCaller(std::string_view role, std::string_view application_access);

// ErrNotFound when the store is set and outside the caller's store scope.
void CheckStoreScope(const Context& ctx, std::optional<int64_t> store_id);

}  // namespace sales
