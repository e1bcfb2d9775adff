/*
 * Decides who may see or operate a cashier shift and whether an amount is acceptable, reporting
 * each refusal by throwing.
 */
#include "internal/cashier/access.hpp"

#include <algorithm>
#include <string>

#include "internal/auth/model.hpp"

namespace cashier {

void CheckScope(const Context& ctx, const CashierShift& shift) {
  // No store list means no restriction, while an empty list matches no shift. A shift outside the
  // list, or without a store, is reported as not found, so its existence is not revealed.
  if (!ctx.store_ids) return;
  const auto& ids = *ctx.store_ids;
  if (!shift.store_id || std::find(ids.begin(), ids.end(), *shift.store_id) == ids.end()) {
    throw errors::Error(ErrNotFound);
  }
}

bool CanOverride(const Context& ctx) {
  return ctx.user && (ctx.user->role == auth::kRoleAdmin || ctx.user->role == auth::kRoleOwner);
}

void RequireCashier(const Context& ctx, const CashierShift& shift, bool allow_override) {
  if (!ctx.user) throw errors::Error(ErrOperationNotPermitted);
  if (ctx.user->id == shift.cashier_id) return;
  if (allow_override && CanOverride(ctx)) return;
  throw errors::Error(ErrOperationNotPermitted);
}

void CheckMoney(const Decimal& amount, std::string_view name, bool positive) {
  const std::string n(name);
  if (positive && amount <= Decimal()) throw errors::Text(n + " must be > 0");
  if (!positive && amount < Decimal()) throw errors::Text(n + " must be >= 0");
  // Rounding must change nothing: 1.50 passes, 1.505 does not.
  if (amount.Round(2) != amount) {
    throw errors::Text(n + " must have at most 2 decimal places");
  }
}

}  // namespace cashier
