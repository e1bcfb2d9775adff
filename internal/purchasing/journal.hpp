#pragma once
// Purchasing's two journals and the accounting operations they need. The
// purchasing package declares the port (create and post, on accounting's own
// transaction or on the caller's); the composition root hands in an adapter
// over the accounting service. The context carries the acting user and the
// store scope, by which accounting binds a journal's store.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/inventory/context.hpp"

namespace database {
class DBTX;
}
#include "pkg/decimal/decimal.hpp"

namespace purchasing {

// The request behind an operation: signed-in user, store scope and the
// replay-safe stock request of a goods receipt.
using Context = inventory::Context;

struct JournalLineInput {
  std::string account_code;
  std::string department_code;
  decimal::Decimal debit;
  decimal::Decimal credit;
  std::string description;
};

struct JournalInput {
  std::string journal_type;
  std::string entry_date;  // YYYY-MM-DD; empty: accounting's today
  std::string reference;
  std::string description;
  std::optional<int64_t> store_id;  // none: bound by the caller's store scope
  std::string source_type;
  std::optional<int64_t> source_id;
  std::vector<JournalLineInput> lines;
};

struct JournalRef {
  int64_t id = 0;
  std::string journal_number;
};

class JournalPort {
 public:
  virtual ~JournalPort() = default;
  // Runs and commits on accounting's own transaction.
  virtual JournalRef CreateJournal(const Context& ctx, std::optional<int64_t> created_by,
                                   const JournalInput& in) = 0;
  // On the caller's transaction, which the caller commits or rolls back.
  virtual JournalRef CreateJournalOn(const Context& ctx, database::DBTX& tx,
                                     std::optional<int64_t> created_by,
                                     const JournalInput& in) = 0;
  virtual JournalRef PostJournalOn(const Context& ctx, database::DBTX& tx, int64_t journal_id,
                                   std::optional<int64_t> posted_by) = 0;
};

// What a goods receipt's accrual journal needs; dates as YYYY-MM-DD.
struct GRAccrualInput {
  int64_t gr_id = 0;
  std::string gr_number;
  std::string po_number;
  std::string received_date;
  decimal::Decimal dpp;
  decimal::Decimal tax;
  std::string department;  // "" for the default
};

// Posts the journal of a supplier-debt payment on the payment's own
// transaction: order number, voucher number ("" without one), paying account
// code ("" for the default), amount, acting user. The posted journal's number.
using SupplierPaymentJournal = std::function<std::string(
    const Context& ctx, database::DBTX& tx, std::string_view po_number,
    std::string_view voucher_number, std::string_view account_code,
    const decimal::Decimal& amount, std::optional<int64_t> user_id)>;
// Creates the draft accrual journal of a goods receipt; its number.
using GRAccrualJournal = std::function<std::string(const Context& ctx, const GRAccrualInput& in,
                                                   std::optional<int64_t> user_id)>;

inline constexpr std::string_view kHeadOfficeDepartment = "KANTOR PUSAT";
inline constexpr std::string_view kSupplierDebtAccount = "210102";
inline constexpr std::string_view kStoreCashAccount = "1000.01.01";
inline constexpr std::string_view kPettyCashAccount = "1000.01.02";

// "" and the store's till become the operating petty cash.
std::string PayingAccount(std::string_view code);

// The accrual lines: purchases (DPP) and input tax (only above 0) against
// goods received but not yet invoiced, all in the department.
std::vector<JournalLineInput> GRAccrualLines(std::string_view department,
                                             std::string_view gr_number,
                                             const decimal::Decimal& dpp,
                                             const decimal::Decimal& tax);

// A draft "general" journal of the receipt, created as the acting user.
GRAccrualJournal CreateGRAccrualJournal(std::shared_ptr<JournalPort> accounting);
// A posted cash or bank disbursement, created and posted as the "system"
// copy of the acting user on the payment's transaction, so a refusal of
// either step, or of the payment's commit, leaves neither behind.
SupplierPaymentJournal PostSupplierPaymentJournal(std::shared_ptr<JournalPort> accounting);

}  // namespace purchasing
