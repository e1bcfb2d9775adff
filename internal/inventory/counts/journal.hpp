#pragma once
// The accounting journal behind a stock count. Inventory declares the port it
// needs of accounting (create a draft journal, then post it) with the journal
// input that accounting takes; the composition root hands the accounting
// service in. Without it no journal is requested.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/inventory/context.hpp"
#include "pkg/decimal/decimal.hpp"

namespace inventory {

struct JournalLineInput {
  std::string account_code;
  std::string department_code;
  decimal::Decimal debit;
  decimal::Decimal credit;
  std::string description;
};

struct JournalInput {
  std::string journal_type;
  std::string entry_date;  // empty: accounting's today
  std::string reference;
  std::string description;
  std::optional<int64_t> store_id;
  std::string source_type;
  std::optional<int64_t> source_id;
  std::vector<JournalLineInput> lines;
};

struct JournalRef {
  int64_t id = 0;
  std::string journal_number;
};

// The two operations of the accounting service that a stock count uses. Each
// runs on accounting's own transactions; the context carries the acting user
// and the store scope (the store binding of the journal follows the scope).
class JournalPort {
 public:
  virtual ~JournalPort() = default;
  virtual JournalRef CreateJournal(const Context& ctx, std::optional<int64_t> created_by,
                                   const JournalInput& in) = 0;
  virtual JournalRef PostJournal(const Context& ctx, int64_t journal_id,
                                 std::optional<int64_t> posted_by) = 0;
};

// The hook finalization calls after its commit: (context, sheet number,
// warehouse, signed adjustment amount, acting user) -> journal number.
using OpnameAdjustmentJournal =
    std::function<std::string(const Context& ctx, const std::string& opname_number,
                              int64_t warehouse_id, const decimal::Decimal& amount,
                              std::optional<int64_t> user_id)>;

// Accounts and department of the adjustment journal (seeded chart of accounts).
inline constexpr std::string_view kInventoryAccount = "110401";
inline constexpr std::string_view kOtherRevenueAccount = "7100.99";
inline constexpr std::string_view kOperatingExpenseAccount = "5000.04";
inline constexpr std::string_view kHeadOfficeDepartment = "KANTOR PUSAT";

// The hook over the accounting service: a posted "general" journal of two
// lines (gain: inventory against other revenue; loss: operating expense
// against inventory) created and posted under a copy of the caller whose role
// is "system". A zero amount requests nothing and answers "".
OpnameAdjustmentJournal PostOpnameAdjustmentJournal(std::shared_ptr<JournalPort> accounting);

}  // namespace inventory
