/*
 * Stateless checks and arithmetic for the sales flows: buyer callers, store scope and proportional
 * shares of an amount.
 */
#include "internal/sales/rules.hpp"

#include "internal/auth/model.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/returns.hpp"
#include "internal/sales/store.hpp"
#include "pkg/errors/errors.hpp"

namespace sales {

bool IsBuyerCaller(std::string_view role, std::string_view application_access) {
  const bool buyer_role = role == auth::kRoleBuyer || role == "customer" || role == "b2b_client";
  return buyer_role && application_access != auth::kAppPlatform &&
         application_access != auth::kAppEcommerceAdmin;
}

void CheckStoreScope(const Context& ctx, std::optional<int64_t> store_id) {
  // No store, or a caller without a scope list, passes; an empty list refuses every store.
  if (!store_id || !ctx.store_ids) return;
  const auto& ids = *ctx.store_ids;
  if (std::find(ids.begin(), ids.end(), *store_id) == ids.end()) throw errors::New(ErrNotFound);
}

Decimal ProRata(const Decimal& amount, const Decimal& part, const Decimal& whole,
                int32_t places) {
  // Multiplying first leaves rounding to the end: 100 * 1 / 3 at 2 places is 33.33. whole must not
  // be zero.
  return (amount * part).Div(whole).Round(places);
}

}  // namespace sales
