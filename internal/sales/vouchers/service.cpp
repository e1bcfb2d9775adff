// Sales vouchers: create, status changes, reads, the list and redemption.
#include <string>
#include <utility>

#include "internal/auth/model.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/numbers.hpp"
#include "internal/sales/vouchers/service.hpp"
#include "internal/sales/text.hpp"

namespace sales {

// Applies the voucher rules between the handlers and the store: which input is accepted, which
// status may follow which, and when a voucher can be redeemed. Creating and changing a status each
// open and commit their own transaction, while plain reads and the list run without one.
// Redemption works in two steps inside a transaction the caller owns: LockVoucherForRedemption
// locks and checks the row, then MarkVoucherUsed writes the status. Both must run in the same
// transaction, because the lock is what keeps the check true until the write.
bool VoucherIsExpired(const SalesVoucher& v, const timeutil::BusinessClock& clock) {
  if (!v.expired_at) return false;
  // Both as YYYY-MM-DD compare as text: usable on the expiry day itself.
  return *v.expired_at < timeutil::BusinessClock::FormatDate(clock.Today());
}

}  // namespace sales

namespace sales::vouchers {
namespace {

// The match is exact, so "Used" or "used " with a trailing blank is unknown.
bool KnownStatus(std::string_view s) {
  return s == kVoucherAvailable || s == kVoucherUsed || s == kVoucherExpired;
}

std::string Trim(std::string_view s) { return std::string(TrimSpace(s)); }

// Nothing ever makes a voucher available again, and expired is final.
bool TransitionAllowed(std::string_view from, std::string_view to) {
  // A status never leads to itself, so used -> used is refused just like used -> available;
  // UpdateSalesVoucherStatus tells the two apart afterwards.
  if (from == kVoucherAvailable) return to == kVoucherUsed || to == kVoucherExpired;
  if (from == kVoucherUsed) return to == kVoucherExpired;
  return false;
}

}  // namespace

Service::Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock)
    : store_(std::move(store)), seq_(std::move(seq)), clock_(std::move(clock)) {}

SalesVoucher Service::CreateSalesVoucher(const Context& ctx, const SalesVoucherInput& in) const {
  const std::string number = Trim(in.voucher_number);
  if (in.type != "promotion" && in.type != "member_discount" && in.type != "sales_voucher") {
    throw errors::Text("type must be promotion, member_discount or sales_voucher");
  }
  if (!(in.amount > Decimal())) throw errors::Text("amount must be > 0");
  // A voucher may be created as used or expired straight away; only an empty status defaults to
  // available.
  const std::string status = in.status.empty() ? std::string(kVoucherAvailable) : in.status;
  if (!KnownStatus(status)) throw errors::Text("status must be available, used or expired");

  // The checks above need no database, so refused input never opens a transaction. The duplicate
  // lookup, the number draw and the insert share this one, and a throw on the way skips the
  // commit.
  auto tx = store_->Begin();
  CreateSalesVoucherParams p;
  if (!number.empty()) {
    // Starts as true so that only a not-found lookup clears it; a lookup that returns a row leaves
    // the number refused.
    bool taken = true;
    try {
      store_->GetSalesVoucherByNumber(tx.get(), number);
    } catch (const errors::Error& e) {
      if (!errors::Is(e, ErrNotFound)) throw;
      taken = false;
    }
    if (taken) throw errors::Text("voucher_number already exists");
    p.voucher_number = number;
  } else {
    p.voucher_number = DrawMonthlyNumber(seq_, clock_, kSeqVoucher, kPrefixVoucher, tx.get());
  }
  const std::string date = Trim(in.voucher_date);
  if (date.empty()) {
    p.voucher_date = timeutil::BusinessClock::FormatDate(clock_.Today());
  } else if (timeutil::BusinessClock::ParseDate(date)) {
    p.voucher_date = date;
  }  // else null: the not-null column refuses it
  // Without a signed-in user, or with an id of zero or less, the creator stays null.
  if (ctx.user && ctx.user->id > 0) p.created_by = ctx.user->id;
  p.type = in.type;
  p.description = in.description;
  p.amount = in.amount;
  p.status = status;
  // An unreadable expiry means no expiry.
  if (in.expired_at && timeutil::BusinessClock::ParseDate(*in.expired_at)) {
    p.expired_at = *in.expired_at;
  }
  SalesVoucher v = store_->CreateSalesVoucher(tx.get(), p);
  tx->Commit();
  return v;
}

SalesVoucher Service::GetSalesVoucherByID(int64_t id) const {
  return store_->GetSalesVoucherByID(nullptr, id);
}

SalesVoucher Service::GetSalesVoucherByNumber(std::string_view number) const {
  return store_->GetSalesVoucherByNumber(nullptr, number);
}

SalesVoucher Service::UpdateSalesVoucherStatus(int64_t id, std::string_view status) const {
  if (!KnownStatus(status)) throw errors::Text("status must be available, used or expired");
  auto tx = store_->Begin();
  // The row is locked before its status is judged, so no other transaction can change it between
  // the check and the update.
  const SalesVoucher v = store_->GetSalesVoucherByIDForUpdate(*tx, id);
  if (!TransitionAllowed(v.status, status)) {
    // Asking for expired on an expired voucher gives ErrStatusUnchanged, which the delete handler
    // answers with 204; expired -> used gives ErrStatusTransition.
    throw errors::WithText(v.status == status ? ErrStatusUnchanged : ErrStatusTransition,
                           "invalid status transition: " + v.status + " -> " +
                               std::string(status));
  }
  // Only the move to used looks at the date; a voucher past its expiry can still be set to
  // expired.
  if (status == kVoucherUsed && VoucherIsExpired(v, clock_)) {
    throw errors::Text("cannot use expired voucher");
  }
  store_->UpdateSalesVoucherStatus(tx.get(), id, status);
  tx->Commit();
  // The update returns no row and v still holds the old status, so the voucher is read again after
  // the commit.
  return store_->GetSalesVoucherByID(nullptr, id);
}

std::pair<std::vector<SalesVoucher>, int64_t> Service::ListSalesVouchers(
    const SalesVoucherFilter& f) const {
  // The total ignores paging, so a page past the end returns no rows but still the full count.
  const int64_t total = store_->CountSalesVouchers(nullptr, f);
  return {store_->ListSalesVouchers(nullptr, f), total};
}

SalesVoucher Service::LockVoucherForRedemption(database::DBTX& db, std::string_view code) const {
  const std::string c(code);
  const auto refuse = [&c](const std::string& why) {
    return errors::WithText(ErrVoucherNotUsable,
                            std::string(ErrVoucherNotUsable.text) + ": " + c + " " + why);
  };
  SalesVoucher v;
  try {
    v = store_->GetSalesVoucherByNumberForUpdate(db, code);
  } catch (const errors::Error& e) {
    if (!errors::Is(e, ErrNotFound)) throw;
    // An unknown code is rethrown as ErrVoucherNotUsable, so the caller handles one kind for all
    // three refusals.
    throw refuse("not found");
  }
  // Status is tested before the date, so a used voucher that is also past its expiry is reported
  // as "is used".
  if (v.status != kVoucherAvailable) throw refuse("is " + v.status);
  if (VoucherIsExpired(v, clock_)) throw refuse("expired");
  return v;
}

void Service::MarkVoucherUsed(database::DBTX& db, int64_t voucher_id) const {
  // The current status is not checked again here; this relies on LockVoucherForRedemption having
  // run earlier in the same transaction.
  store_->UpdateSalesVoucherStatus(&db, voucher_id, kVoucherUsed);
}

}  // namespace sales::vouchers
