/*
 * Builds the journals for goods receipts and supplier payments and hands them to accounting
 * through JournalPort. Each factory returns a function that holds the port. The receipt journal is
 * only created, under the caller's own role; the payment journal is created and then posted on the
 * caller's transaction under the system role. Errors from the port are not caught here, so they
 * reach the caller.
 */
#include "internal/purchasing/journal.hpp"

#include "internal/auth/model.hpp"

namespace purchasing {
namespace {

constexpr std::string_view kAccrualExpenseAccount = "500.03";
constexpr std::string_view kInputTaxAccount = "110701";
constexpr std::string_view kUninvoicedAccount = "211.03";

JournalLineInput Line(std::string_view account, std::string_view department,
                      const decimal::Decimal& debit, const decimal::Decimal& credit,
                      std::string description) {
  JournalLineInput l;
  l.account_code = std::string(account);
  l.department_code = std::string(department);
  l.debit = debit;
  l.credit = credit;
  l.description = std::move(description);
  return l;
}

// Journals written for a payment are the system actor's; the store scope
// stays as the request had it.
Context AsSystem(const Context& ctx) {
  if (!ctx.user) return ctx;
  Context out = ctx;
  // The role is changed on a copy because the user object is shared with the request; the id and
  // the other fields stay the same.
  auto copy = std::make_shared<auth::User>(*ctx.user);
  copy->role = "system";
  out.user = std::move(copy);
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string PayingAccount(std::string_view code) {
  if (code.empty() || code == kStoreCashAccount) return std::string(kPettyCashAccount);
  return std::string(code);
}

std::vector<JournalLineInput> GRAccrualLines(std::string_view department,
                                             std::string_view gr_number,
                                             const decimal::Decimal& dpp,
                                             const decimal::Decimal& tax) {
  const decimal::Decimal zero;
  const std::string number(gr_number);
  std::vector<JournalLineInput> lines;
  lines.push_back(Line(kAccrualExpenseAccount, department, dpp, zero,
                       "PEMBELIAN " + number + " (DPP)"));
  // Without tax the journal has two lines, since a zero tax line would carry no amount.
  if (tax.IsPositive()) {
    lines.push_back(Line(kInputTaxAccount, department, tax, zero, "PPN MASUKAN " + number));
  }
  // One credit takes up both debits: dpp 1000 and tax 110 give a credit of 1110.
  lines.push_back(
      Line(kUninvoicedAccount, department, zero, dpp + tax, "TOTAL PEMBELIAN " + number));
  return lines;
}

GRAccrualJournal CreateGRAccrualJournal(std::shared_ptr<JournalPort> accounting) {
  // The captured shared pointer keeps the port alive for as long as the returned function exists.
  return [accounting = std::move(accounting)](const Context& ctx, const GRAccrualInput& a,
                                              std::optional<int64_t> user_id) -> std::string {
    const std::string department =
        a.department.empty() ? std::string(kHeadOfficeDepartment) : a.department;
    JournalInput in;
    in.journal_type = "general";
    in.entry_date = a.received_date;
    in.reference = a.gr_number;
    in.description = "Penerimaan " + a.gr_number + " dari " + a.po_number;
    in.source_type = "goods_receipt";
    in.source_id = a.gr_id;
    in.lines = GRAccrualLines(department, a.gr_number, a.dpp, a.tax);
    // The acting user's own role: the journal-type rules apply to them.
    return accounting->CreateJournal(ctx, user_id, in).journal_number;
  };
}

SupplierPaymentJournal PostSupplierPaymentJournal(std::shared_ptr<JournalPort> accounting) {
  return [accounting = std::move(accounting)](
             const Context& ctx, database::DBTX& tx, std::string_view po_number,
             std::string_view voucher_number, std::string_view account_code,
             const decimal::Decimal& amount, std::optional<int64_t> user_id) -> std::string {
    std::string description = "Pembayaran hutang PO " + std::string(po_number);
    if (!voucher_number.empty()) description += " (Voucher " + std::string(voucher_number) + ")";
    const Context system_ctx = AsSystem(ctx);
    const std::string account = PayingAccount(account_code);
    // Tested on the resolved account, so an empty code counts as petty cash 1000.01.02 and gives a
    // cash journal. Only the prefix matters: 1000.03.01 is a bank account, 1000.02 is not.
    const bool bank = StartsWith(account, "1000.03") || StartsWith(account, "1100") ||
                      StartsWith(account, "1110");
    const decimal::Decimal zero;
    // The entry date stays empty, which accounting reads as today, and the store stays unset, so
    // the store scope kept in system_ctx binds it.
    JournalInput in;
    in.journal_type = bank ? "bank_disbursement" : "cash_disbursement";
    in.description = description;
    in.lines.push_back(
        Line(kSupplierDebtAccount, kHeadOfficeDepartment, amount, zero, description));
    in.lines.push_back(Line(account, kHeadOfficeDepartment, zero, amount, description));
    // Posting needs the id that creation returns, and both calls must use the same tx so that they
    // commit or roll back together with the payment.
    const JournalRef created = accounting->CreateJournalOn(system_ctx, tx, user_id, in);
    accounting->PostJournalOn(system_ctx, tx, created.id, user_id);
    return created.journal_number;
  };
}

}  // namespace purchasing
