// The till's two ports of the sales service. Both run only on the caller's
// transaction, which holds the shift row locked, so a sale or refund and a
// close of the same shift take turns, and one that waited sees the shift
// closed: a sale locks it here, a refund (written after its document's number
// is drawn, when no row may be locked any more) finds it locked by the
// caller's lock phase.
#include "internal/auth/model.hpp"
#include "internal/cashier/access.hpp"
#include "internal/cashier/store.hpp"

namespace cashier {

int64_t Repository::LockOpenShift(const Context& ctx, database::DBTX* db, int64_t shift_id) {
  // Without the caller's transaction the lock would end at once.
  if (db == nullptr) throw errors::Error(ErrOperationNotPermitted);
  const CashierShift shift = GetShiftByIDForUpdate(db, shift_id);
  if (!shift.store_id) throw errors::Text("shift is not bound to a store");
  if (!IsStoreActive(db, *shift.store_id)) {
    throw errors::Text("shift store is inactive or not found");
  }
  CheckScope(ctx, shift);
  // Only the shift's own cashier sells on it.
  RequireCashier(ctx, shift, false);
  if (shift.status != kStatusOpen) throw errors::Error(ErrShiftNotOpen);
  return *shift.store_id;
}

void Repository::RecordCashRefund(const Context& ctx, database::DBTX* db, int64_t shift_id,
                                  const Decimal& amount, const std::string& note) {
  if (db == nullptr) throw errors::Error(ErrOperationNotPermitted);
  if (amount <= Decimal()) throw errors::Text("refund amount must be positive");
  if (amount.Round(2) != amount) {
    throw errors::Text("refund amount must have at most 2 decimal places");
  }
  // Locked already by the caller, before its number draw.
  const CashierShift shift = GetShiftByID(db, shift_id);
  CheckScope(ctx, shift);
  RequireCashier(ctx, shift, true);
  if (shift.status != kStatusOpen) throw errors::Error(ErrShiftNotOpen);
  CreateDrawerEntryParams p;
  p.shift_id = shift_id;
  p.type = kCashOut;
  p.amount = amount;
  p.notes = note;
  p.created_by = ctx.user->id;
  CreateDrawerEntry(db, p);
}

}  // namespace cashier
