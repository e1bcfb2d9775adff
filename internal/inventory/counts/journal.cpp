/*
 * Turns the signed value of a stock count into one balanced two-line journal on the accounting
 * port. The returned hook chooses the accounts by the sign of the amount, creates the journal and
 * then posts it by the id that creation answered. Both calls run under the "system" role, while
 * the user id passed beside the context still names the person who acted. An exception from either
 * call passes through to the hook's caller.
 */
#include "internal/inventory/counts/journal.hpp"

#include "internal/auth/model.hpp"

namespace inventory {
namespace {

constexpr std::string_view kJournalType = "general";
constexpr std::string_view kSourceType = "stock_opname";
constexpr std::string_view kDescriptionPrefix = "Penyesuaian stok opname ";

JournalLineInput Line(std::string_view account, const decimal::Decimal& debit,
                      const decimal::Decimal& credit, const std::string& description) {
  JournalLineInput l;
  l.account_code = std::string(account);
  l.department_code = std::string(kHeadOfficeDepartment);
  l.debit = debit;
  l.credit = credit;
  l.description = description;
  return l;
}

// Journals for other subsystems are written by the system actor; the store
// scope stays as the request had it.
Context AsSystem(const Context& ctx) {
  if (!ctx.user) return ctx;
  Context out = ctx;
  // The copied context still shares its user by pointer, so the role is set on a new User and the
  // caller's own keeps its role.
  auto copy = std::make_shared<auth::User>(*ctx.user);
  copy->role = "system";
  out.user = std::move(copy);
  return out;
}

}  // namespace

OpnameAdjustmentJournal PostOpnameAdjustmentJournal(std::shared_ptr<JournalPort> accounting) {
  return [accounting = std::move(accounting)](const Context& ctx, const std::string& number,
                                              int64_t /*warehouse_id*/,
                                              const decimal::Decimal& amount,
                                              std::optional<int64_t> user_id) -> std::string {
    if (amount.IsZero()) return "";
    const std::string description = std::string(kDescriptionPrefix) + number;
    const Context system_ctx = AsSystem(ctx);
    const decimal::Decimal abs = amount.Abs();
    const decimal::Decimal zero;
    JournalInput in;
    in.journal_type = std::string(kJournalType);
    in.reference = number;
    in.description = description;
    in.source_type = std::string(kSourceType);
    // Lines carry the absolute amount, so the sign only picks the sides: -300 debits expense 300
    // and credits inventory 300.
    if (amount.IsNegative()) {
      in.lines.push_back(Line(kOperatingExpenseAccount, abs, zero, description));
      in.lines.push_back(Line(kInventoryAccount, zero, abs, description));
    } else {
      in.lines.push_back(Line(kInventoryAccount, abs, zero, description));
      in.lines.push_back(Line(kOtherRevenueAccount, zero, abs, description));
    }
    JournalRef created = accounting->CreateJournal(system_ctx, user_id, in);
    accounting->PostJournal(system_ctx, created.id, user_id);
    return created.journal_number;
  };
}

}  // namespace inventory
