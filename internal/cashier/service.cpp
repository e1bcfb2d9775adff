/*
 * Applies the shift rules on top of store_, which does the reading and writing. Open,
 * DrawerEntryFor and Close check their arguments first, then lock in a transaction, test the state
 * under that lock, write and commit; the plain reads go to the pool through a null handle. Close
 * and BuildSummary both reckon with ExpectedCash, so the figure enforced at closing and the one
 * displayed follow one formula. Close returns through SummaryOf once its own transaction is
 * committed.
 */
#include "internal/cashier/service.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "internal/auth/model.hpp"
#include "pkg/paging/paging.hpp"

namespace cashier {
namespace {

// Gives an empty string when s is all whitespace, which is how Close catches a blank override
// reason.
std::string Trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// With no signed-in user this is 0. Open turns down a cashier_id of 0 before comparing, so a
// missing user cannot pass as the cashier.
int64_t CallerID(const Context& ctx) { return ctx.user ? ctx.user->id : 0; }

bool IsOpen(const CashierShift& s) { return s.status == kStatusOpen; }

}  // namespace

Shift FromRow(const CashierShift& r) {
  Shift s;
  s.id = r.id;
  s.shift_number = r.shift_number;
  s.cashier_id = r.cashier_id;
  s.status = r.status;
  s.opened_at = r.opened_at;
  s.opening_cash = r.opening_cash;
  s.closed_at = r.closed_at;
  s.actual_cash = r.actual_cash;
  s.variance = r.variance;
  s.notes = r.notes;
  s.register_id = r.register_id;
  s.store_id = r.store_id;
  s.created_at = r.created_at;
  s.updated_at = r.updated_at;
  return s;
}

Decimal ExpectedCash(const Decimal& opening_cash, const DrawerTotals& drawer,
                     const Decimal& cash_sales, const Decimal& voided_cash) {
  // A cancelled order drops out of cash_sales while its refund stays in cash_out, so voided_cash
  // puts the original payment back. Opening 100000 with one cash sale of 40000 cancelled and
  // refunded: 100000 + 0 - 40000 + 0 + 40000 = 100000.
  return opening_cash + drawer.cash_in - drawer.cash_out + cash_sales + voided_cash;
}

Service::Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock)
    : store_(std::move(store)), seq_(std::move(seq)), clock_(std::move(clock)) {}

std::string Service::ShiftCode(database::DBTX& db) const {
  const date::year_month_day today = clock_.Today();
  int64_t counter = 0;
  try {
    // The bucket is the first day of the month, so all shifts of a month share one counter and a
    // new month begins another.
    counter = seq_("shf", timeutil::BusinessClock::MonthStart(today), &db);
  } catch (const std::exception& e) {
    throw errors::Wrap("shift number sequence", e);
  }
  char buf[48];
  // Counter 42 in March 2025 gives SHF-202503-000042. Six digits is a minimum width: 1234567 is
  // printed whole, and buf has room for the longest 64-bit value.
  std::snprintf(buf, sizeof buf, "SHF-%04d%02u-%06lld", static_cast<int>(today.year()),
                static_cast<unsigned>(today.month()), static_cast<long long>(counter));
  return buf;
}

Shift Service::Open(const Context& ctx, int64_t cashier_id, const Decimal& opening_cash,
                    std::optional<int64_t> register_id, std::optional<int64_t> store_id,
                    const std::optional<std::string>& notes) const {
  if (cashier_id == 0) throw errors::Text("cashier_id is required");
  if (!CanOverride(ctx) && cashier_id != CallerID(ctx)) {
    throw errors::Error(ErrOperationNotPermitted);
  }
  CheckMoney(opening_cash, "opening_cash", false);

  // The store is settled in order: the argument, a caller scope of exactly one store, then the
  // cashier's sole active store. A scope of none or several decides nothing and falls through to
  // the lookup.
  std::optional<int64_t> store = store_id;
  if (!store && ctx.store_ids && ctx.store_ids->size() == 1) store = ctx.store_ids->front();
  if (!store) {
    const std::vector<int64_t> stores = store_->ActiveStoresForUser(nullptr, cashier_id);
    if (stores.size() > 1) {
      throw errors::Text("store_id is required: kasir terdaftar di lebih dari satu toko aktif");
    }
    if (stores.empty()) throw errors::Error(ErrOperationNotPermitted);
    store = stores.front();
  }
  if (!store_->IsStoreActive(nullptr, *store)) {
    throw errors::Text("store is inactive or not found");
  }
  // The cashier's membership counts here, not the caller's, even when an administrator opens the
  // shift for someone else.
  if (!store_->IsUserInActiveStore(nullptr, cashier_id, *store)) {
    throw errors::Error(ErrOperationNotPermitted);
  }

  std::unique_ptr<Tx> tx = store_->Begin();
  // The lookup reports absence by throwing, so true stands until ErrNotFound clears it; other
  // errors go on to the caller instead of passing for "no open shift".
  bool has_open = true;
  try {
    store_->GetOpenShiftByCashierForUpdate(tx.get(), cashier_id);
  } catch (const errors::Error& e) {
    if (!errors::Is(e, ErrNotFound)) throw;
    has_open = false;
  }
  if (has_open) throw errors::Error(ErrShiftAlreadyOpen);
  CreateShiftParams p;
  p.shift_number = ShiftCode(*tx);
  p.cashier_id = cashier_id;
  p.opening_cash = opening_cash;
  p.notes = notes;
  p.store_id = store;
  CashierShift row = store_->CreateShift(tx.get(), p);
  // The insert takes no register, so a second write binds it. That write sets both columns, hence
  // store is passed again.
  if (register_id) row = store_->SetShiftBinding(tx.get(), row.id, register_id, store);
  tx->Commit();
  return FromRow(row);
}

Shift Service::GetCurrentByCashier(const Context& ctx, int64_t cashier_id) const {
  CashierShift row = store_->GetOpenShiftByCashier(nullptr, cashier_id);
  CheckScope(ctx, row);
  return FromRow(row);
}

Shift Service::Get(const Context& ctx, int64_t id) const {
  CashierShift row = store_->GetShiftByID(nullptr, id);
  CheckScope(ctx, row);
  return FromRow(row);
}

Page Service::List(const Context& ctx, int64_t page, int64_t per_page, int64_t cashier_id,
                   const std::string& status) const {
  ListFilter f;
  f.limit = per_page >= 1 && per_page <= 100 ? per_page : 20;
  // Worked out from the limit settled above, not from per_page: a request for 500 rows is paged in
  // twenties.
  f.offset = page < 1 ? 0 : paging::Offset(page, f.limit);
  f.cashier_id = cashier_id;
  f.status = status;
  f.store_ids = ctx.store_ids;

  Page out;
  out.page = page < 1 ? 1 : page;
  out.per_page = f.limit;
  out.total = store_->CountShifts(nullptr, f);
  std::vector<ListCashierShiftsRow> rows = store_->ListShifts(nullptr, f);
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& r : rows) ids.push_back(r.id);
  // One call covers the whole page. Shifts without entries are absent from the map and keep the
  // default totals of Shift.
  const std::map<int64_t, DrawerTotals> totals = store_->SumDrawerByShifts(nullptr, ids);
  out.shifts.reserve(rows.size());
  for (const auto& r : rows) {
    Shift s = FromRow(r);
    s.cashier_name = r.cashier_name;
    if (auto it = totals.find(r.id); it != totals.end()) {
      s.cash_in = it->second.cash_in;
      s.cash_out = it->second.cash_out;
    }
    out.shifts.push_back(std::move(s));
  }
  return out;
}

DrawerEntry Service::DrawerEntryFor(const Context& ctx, int64_t shift_id, std::string_view type,
                                    const Decimal& amount,
                                    const std::optional<std::string>& notes) const {
  // The amount must be above zero because type carries the direction: a cash_out of 20000 is
  // entered as 20000, and ExpectedCash does the subtracting.
  CheckMoney(amount, "amount", true);
  std::unique_ptr<Tx> tx = store_->Begin();
  // The lock keeps Close from summing the drawer between the status test and the insert, which
  // would leave this entry out of the closing figures.
  const CashierShift shift = store_->GetShiftByIDForUpdate(tx.get(), shift_id);
  CheckScope(ctx, shift);
  RequireCashier(ctx, shift, false);
  if (!IsOpen(shift)) throw errors::Error(ErrShiftNotOpen);
  CreateDrawerEntryParams p;
  p.shift_id = shift_id;
  p.type = std::string(type);
  p.amount = amount;
  p.notes = notes;
  p.created_by = CallerID(ctx);
  DrawerEntry entry = store_->CreateDrawerEntry(tx.get(), p);
  tx->Commit();
  return entry;
}

Summary Service::BuildSummary(const Context& ctx, database::DBTX& db, int64_t shift_id) const {
  // db has to be a transaction, or the lock would not last through the sums below and they could
  // straddle a drawer entry or a closing.
  const CashierShift r = store_->GetShiftByIDForUpdate(&db, shift_id);
  CheckScope(ctx, r);
  const DrawerTotals drawer = store_->SumDrawerByShift(&db, shift_id);
  const Decimal cash_sales = store_->SumCashSalesByShift(&db, shift_id);
  const Decimal non_cash_sales = store_->SumNonCashSalesByShift(&db, shift_id);
  const int64_t orders = store_->CountOrdersByShift(&db, shift_id);
  const Decimal voided_cash = store_->SumVoidedCashByShift(&db, shift_id);

  Summary s;
  s.id = r.id;
  s.shift_number = r.shift_number;
  s.cashier_id = r.cashier_id;
  s.status = r.status;
  s.opened_at = r.opened_at;
  s.opening_cash = r.opening_cash;
  s.closed_at = r.closed_at;
  s.actual_cash = r.actual_cash;
  s.variance = r.variance;
  s.notes = r.notes;
  s.register_id = r.register_id;
  s.store_id = r.store_id;
  s.created_at = r.created_at;
  s.updated_at = r.updated_at;
  s.cash_in = drawer.cash_in;
  s.cash_out = drawer.cash_out;
  s.cash_sales = cash_sales;
  s.non_cash_sales = non_cash_sales;
  s.sales_total = cash_sales + non_cash_sales;
  s.payment_breakdown = {cash_sales, non_cash_sales};
  s.transaction_count = orders;
  s.sales_count = orders;
  // Reckoned afresh on each call, while difference repeats the variance that Close stored on the
  // row.
  s.expected_cash = ExpectedCash(r.opening_cash, drawer, cash_sales, voided_cash);
  s.difference = r.variance;
  s.closure_audit = store_->ListClosureAudit(&db, shift_id);
  s.entries = store_->ListDrawerEntries(&db, shift_id);
  return s;
}

Summary Service::SummaryOf(const Context& ctx, int64_t shift_id) const {
  std::unique_ptr<Tx> tx = store_->Begin();
  Summary s = BuildSummary(ctx, *tx, shift_id);
  tx->Rollback();
  return s;
}

Summary Service::Close(const Context& ctx, int64_t shift_id, const Decimal& actual_cash,
                       const std::optional<std::string>& notes, bool override_difference,
                       const std::string& override_reason) const {
  CheckMoney(actual_cash, "actual_cash", false);
  {
    // This transaction must end before SummaryOf runs, since that locks the same row in a
    // transaction of its own and would wait on this one.
    std::unique_ptr<Tx> tx = store_->Begin();
    const CashierShift shift = store_->GetShiftByIDForUpdate(tx.get(), shift_id);
    CheckScope(ctx, shift);
    RequireCashier(ctx, shift, true);
    if (!IsOpen(shift)) throw errors::Error(ErrShiftNotOpen);

    const DrawerTotals drawer = store_->SumDrawerByShift(tx.get(), shift_id);
    const Decimal cash_sales = store_->SumCashSalesByShift(tx.get(), shift_id);
    const Decimal voided_cash = store_->SumVoidedCashByShift(tx.get(), shift_id);
    const Decimal expected = ExpectedCash(shift.opening_cash, drawer, cash_sales, voided_cash);
    // Negative means cash is short: 465000 counted against 470000 expected is -5000. There is no
    // tolerance; 0.01 already needs the override.
    const Decimal difference = actual_cash - expected;

    if (difference != Decimal() && !override_difference) {
      throw errors::Error(ErrCashDifference);
    }
    const std::string reason = Trim(override_reason);
    // Checked even when the count matches, so setting the flag needs the role and a reason in
    // either case.
    if (override_difference) {
      if (!CanOverride(ctx)) throw errors::Error(ErrOperationNotPermitted);
      if (reason.empty()) throw errors::Text("override_reason is required");
    }
    if (!ctx.user) throw errors::Error(ErrOperationNotPermitted);

    ClosureAudit audit;
    audit.expected_cash = expected;
    audit.actual_cash = actual_cash;
    audit.difference = difference;
    audit.actor_id = ctx.user->id;
    audit.reason = reason;
    audit.override_flag = override_difference;
    // The audit and the closing share one transaction, so neither is kept without the other.
    store_->RecordClosureAudit(tx.get(), shift_id, audit);
    store_->CloseShift(tx.get(), {shift_id, actual_cash, difference, notes.value_or("")});
    tx->Commit();
  }
  return SummaryOf(ctx, shift_id);
}

}  // namespace cashier
