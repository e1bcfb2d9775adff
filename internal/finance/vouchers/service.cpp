// The payment-voucher rules: creation with its lines and number in one
// transaction, the two transitions under the voucher's row lock, and the reads.
#include "internal/finance/vouchers/service.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "internal/finance/errors.hpp"
#include "internal/finance/vouchers/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/seq/seq.hpp"

namespace finance {
namespace {

// Applies the rules for creating, posting, voiding and reading payment vouchers. Creation checks
// the input, then draws a number, inserts the header, inserts the lines and writes their sum, all
// in one transaction. Posting and voiding share one helper that locks the row before it compares
// the status. Reads go straight to the pool without a transaction.
constexpr std::array<std::string_view, 6> kVoucherMethods = {"cash",   "transfer", "giro",
                                                             "cheque", "qris",     "kartu"};

bool ValidMethod(std::string_view method) {
  return std::find(kVoucherMethods.begin(), kVoucherMethods.end(), method) != kVoucherMethods.end();
}

// The status is compared only after the row lock is held, so of two simultaneous calls the second
// sees what the first committed and gets the refusal. A throw leaves before Commit, so nothing is
// written.
PaymentVoucherStatus Transition(database::Pool& pool, int64_t id, std::string_view from,
                                std::string_view to, std::optional<int64_t> approver,
                                const errors::Kind& refusal) {
  auto tx = pool.Begin();
  VoucherQueries q(*tx);
  std::optional<PaymentVoucher> v = q.GetPaymentVoucherForUpdate(id);
  if (!v) throw errors::New(ErrNotFound);
  if (v->status != from) throw errors::New(refusal);
  q.ExecSetPVStatus(id, to, approver);
  tx->Commit();
  return {id, std::string(to)};
}

}  // namespace

std::string VoucherNumber(date::year_month_day voucher_date, int64_t counter) {
  char buf[64];
  // The width of four is a minimum: 26 August 2026 with counter 1 gives VPC-202608-0001, and
  // counter 12345 gives VPC-202608-12345.
  std::snprintf(buf, sizeof buf, "VPC-%04d%02u-%04lld", static_cast<int>(voucher_date.year()),
                static_cast<unsigned>(voucher_date.month()), static_cast<long long>(counter));
  return buf;
}

// Page 3 of 3 gives limit 3 and offset 6. Page 2 of 3000000000 gives limit 2147483647 and no
// offset, because 3000000000 exceeds the 32-bit maximum.
VoucherWindow VoucherListWindow(int64_t page, int64_t per_page) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  VoucherWindow w;
  w.limit = static_cast<int32_t>(std::min(per_page, kMax));
  // Both are at least 1, so the product is checked in 128 bits.
  const __int128 offset = static_cast<__int128>(page - 1) * per_page;
  if (offset <= kMax) w.offset = static_cast<int32_t>(offset);
  return w;
}

VoucherService::VoucherService(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

CreatedPaymentVoucher VoucherService::CreateVoucher(const PaymentVoucherInput& in,
                                                   std::optional<int64_t> user_id) const {
  if (in.payee.empty() || in.voucher_date.empty()) throw errors::New(ErrVoucherHeaderRequired);
  if (!ValidMethod(in.payment_method)) throw errors::New(ErrInvalidPaymentMethod);
  if (in.lines.empty() || in.account_id <= 0) throw errors::New(ErrVoucherLinesRequired);
  const std::optional<date::year_month_day> day =
      timeutil::BusinessClock::ParseDate(in.voucher_date);
  if (!day) throw errors::New(ErrVoucherDate);

  // Everything below, the drawn counter included, rolls back on any failure.
  auto tx = pool_->Begin();
  VoucherQueries q(*tx);
  // The counter goes by the voucher date's month and not by today's, so a late entry for August
  // still takes an August number.
  const int64_t counter = seq::Next(*tx, "vpc", seq::MonthStart(*day));
  VoucherQueries::NewVoucher nv;
  nv.voucher_number = VoucherNumber(*day, counter);
  nv.voucher_date = in.voucher_date;
  nv.account_id = in.account_id;
  nv.payee = in.payee;
  nv.payment_method = in.payment_method;
  nv.reference = in.reference;
  nv.description = in.description;
  nv.created_by = user_id;
  // The header goes in first because the lines need its id; its total is only a placeholder until
  // the update below.
  const PaymentVoucher voucher = q.CreatePaymentVoucher(nv);

  // The total is the sum of the lines as stored (each rounded to two places
  // by its column), so it always equals what the lines show.
  decimal::Decimal total;
  for (const PVLineInput& line : in.lines) {
    if (line.account_id < 1 || !line.amount.IsPositive()) throw errors::New(ErrVoucherLine);
    // Adding the returned amount matters when rounding bites: three lines of 0.005 are stored as
    // 0.01 each and total 0.03, not 0.015.
    total += q.CreatePaymentVoucherLine(voucher.id, line).amount;
  }
  q.ExecUpdateVoucherTotal(voucher.id, total);
  tx->Commit();
  return {voucher.id, voucher.voucher_number, total.StringFixed(2), voucher.status};
}

PaymentVoucherStatus VoucherService::PostVoucher(int64_t id, std::optional<int64_t> user_id) const {
  return Transition(*pool_, id, "draft", "posted", user_id, ErrVoucherNotDraft);
}

// Passing no approver keeps the one recorded at posting.
PaymentVoucherStatus VoucherService::VoidVoucher(int64_t id) const {
  return Transition(*pool_, id, "posted", "voided", std::nullopt, ErrVoucherNotPosted);
}

PaymentVoucherDetail VoucherService::ReadVoucher(int64_t id) const {
  VoucherQueries q(*pool_);
  std::optional<PaymentVoucher> v = q.GetPaymentVoucher(id);
  if (!v) throw errors::New(ErrNotFound);
  PaymentVoucherDetail out;
  // The reads share no transaction, but lines are written only before creation commits, so a
  // voucher that is found has its full set.
  out.lines = q.ListPaymentVoucherLines(id);
  out.voucher = std::move(*v);
  return out;
}

PaymentVoucherPage VoucherService::ListVouchers(int64_t page, int64_t per_page,
                                                const std::string& status) const {
  VoucherQueries q(*pool_);
  const std::optional<std::string> filter =
      status.empty() ? std::nullopt : std::optional<std::string>(status);
  const VoucherWindow w = VoucherListWindow(page, per_page);
  PaymentVoucherPage out;
  out.page = page;
  out.per_page = per_page;
  // Without an offset the row query is skipped, yet the count still runs, so a page far past the
  // end reports the true total.
  if (w.offset) {
    auto rows = q.ListPaymentVouchers(filter, w.limit, *w.offset);
    if (!rows.empty()) out.items = std::move(rows);
  }
  out.total = q.CountPaymentVouchers(filter);
  return out;
}

}  // namespace finance
