/*
 * Builds the depot's journal requests and wraps a JournalPoster into the two hooks that book them.
 * SaleJournal and DepositRefundJournal only compute lines; the hooks swap in the system copy of
 * the user, then hand the request and the caller's transaction to the poster. Debits equal credits
 * in each request, because both sides come from the same Decimal values. Nothing here commits or
 * catches, so a poster's exception reaches the caller.
 */
#include "internal/galon/journal.hpp"

#include <memory>

#include "internal/auth/model.hpp"

namespace galon {
namespace {

JournalLine Line(std::string_view account, const Decimal& debit, const Decimal& credit,
                 std::string description) {
  return JournalLine{std::string(account), std::string(kHeadOffice), debit, credit,
                     std::move(description)};
}

std::string Or(const std::string& s, std::string_view fallback) {
  return s.empty() ? std::string(fallback) : s;
}

}  // namespace

std::optional<int64_t> ActingUserID(const Context& ctx) {
  if (!ctx.user || ctx.user->id == 0) return std::nullopt;
  return ctx.user->id;
}

Context AsSystem(const Context& ctx) {
  if (!ctx.user) return ctx;
  Context out = ctx;
  // The user is shared through ctx, so the role is changed on a copy; writing to the original
  // would change it for its other holders.
  auto copy = std::make_shared<auth::User>(*ctx.user);
  copy->role = "system";
  out.user = std::move(copy);
  return out;
}

std::optional<JournalRequest> SaleJournal(const GalonJournalInput& in) {
  // A sum above 0 means that at least one amount is above 0, so a credit line follows.
  if (in.Revenue + in.DepositAmount <= 0) return std::nullopt;
  const std::string description = "Penjualan depot galon " + in.TransactionNumber;
  const Decimal zero;
  std::vector<JournalLine> credits;
  Decimal total;
  if (in.Revenue > 0) {
    const Decimal revenue = Decimal::FromDouble(in.Revenue);
    // Summed as Decimal after each conversion: 0.1 and 0.2 give exactly 0.3, where adding the
    // doubles first would give 0.30000000000000004 and a debit unlike the credits.
    total = total + revenue;
    credits.push_back(Line(Or(in.RevenueAccount, kRevenueAccount), zero, revenue, description));
  }
  if (in.DepositAmount > 0) {
    const Decimal deposit = Decimal::FromDouble(in.DepositAmount);
    total = total + deposit;
    credits.push_back(Line(Or(in.DepositAccount, kDepositAccount), zero, deposit,
                           "Deposit galon " + in.TransactionNumber));
  }
  JournalRequest req;
  req.journal_type = "cash_receipt";
  req.reference = in.TransactionNumber;
  req.description = description;
  req.store_id = in.StoreID;
  req.source_type = "galon";
  // The debit stands first but needs the finished total, which is why the credits were gathered
  // apart.
  req.lines.push_back(Line(Or(in.CashAcc, kCashAccount), total, zero, description));
  for (auto& l : credits) req.lines.push_back(std::move(l));
  return req;
}

JournalRequest DepositRefundJournal(const std::string& number, const SaleBooking& booked,
                                    std::optional<int64_t> store_id) {
  const std::string description = "Refund deposit galon " + number;
  const Decimal zero;
  JournalRequest req;
  // A general entry: accounting keeps the till's cash out of cash-disbursement journals.
  req.journal_type = "general";
  req.reference = number;
  req.description = description;
  req.store_id = store_id;
  req.source_type = "galon";
  req.lines.push_back(Line(kDepositAccount, booked.deposit, zero, description));
  // The money leaves the account booked at the sale, so a deposit taken by QRIS is not refunded
  // from the till's account.
  req.lines.push_back(Line(booked.cash_account, zero, booked.deposit, description));
  return req;
}

GalonJournalFn PostGalonSaleJournal(JournalPoster poster) {
  return [poster = std::move(poster)](const Context& ctx, database::DBTX& tx,
                                      const GalonJournalInput& in) -> std::string {
    const Context system = AsSystem(ctx);
    std::optional<JournalRequest> req = SaleJournal(in);
    if (!req) return {};
    // The system copy keeps the user's id, so the journal still names the person who acted.
    return poster(system, tx, ActingUserID(system), *req);
  };
}

DepositRefundFn PostDepositRefundJournal(JournalPoster poster) {
  return [poster = std::move(poster)](const Context& ctx, database::DBTX& tx,
                                      const std::string& number, const SaleBooking& booked,
                                      std::optional<int64_t> store_id) -> std::string {
    const Context system = AsSystem(ctx);
    return poster(system, tx, ActingUserID(system),
                  DepositRefundJournal(number, booked, store_id));
  };
}

}  // namespace galon
