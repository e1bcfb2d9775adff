#pragma once
// The access and money rules shared by the service and the till's ports.
#include <string_view>

#include "internal/cashier/model.hpp"

namespace cashier {

// A scoped caller may touch only a shift bound to a store of its scope;
// ErrNotFound otherwise.
void CheckScope(const Context& ctx, const CashierShift& shift);
// The signed-in user is the shift's cashier; ErrOperationNotPermitted
// otherwise. With allow_override, the roles admin and owner pass as well.
void RequireCashier(const Context& ctx, const CashierShift& shift, bool allow_override);
// The role text is exactly admin or owner (not a permission).
bool CanOverride(const Context& ctx);
// Refuses money below 0 (or at most 0 when positive is asked) and with more
// than two decimal places, with the member's name in the text; never rounds.
void CheckMoney(const Decimal& amount, std::string_view name, bool positive);

}  // namespace cashier
