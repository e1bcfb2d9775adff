/*
 * Moves an advance between the database and the API in separate shapes. Rows keep nullable columns
 * as optionals, answers flatten absent text to empty strings, and input structs hold what a client
 * may send. AdvanceFromRow and AdvanceTxnFromRow make the step from row to answer, and the
 * remaining amount is computed there because no column stores it. Each struct is registered with
 * Boost.Describe, so a member missing from its list is invisible to code that walks the
 * description. The JSONRules overloads leave their pointer unnamed and unused: it only selects the
 * type.
 */
#pragma once
// Records of customer deposits (sales) and supplier advances (purchase): the
// stored rows, the API answers and the request bodies.
#include <boost/describe/class.hpp>
#include <date/date.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace accounting {

// An advances row with the names of its parties (empty when none or unread).
struct AdvanceRow {
  int64_t id = 0;
  std::string advance_number;
  std::string advance_type;
  std::optional<int64_t> customer_id;
  std::optional<int64_t> supplier_id;
  decimal::Decimal amount;
  // Running total, inserted as 0 and rewritten whole by each allocation; refunded_amount works the
  // same way for refunds.
  decimal::Decimal allocated_amount;
  decimal::Decimal refunded_amount;
  // Stored result of AdvanceStatus, saved in the same statement as the totals. The list filter
  // compares this column, so changing a total without it makes the filter wrong.
  std::string status;
  date::year_month_day advance_date{};
  std::optional<std::string> notes;
  // The journal of the receipt only; allocations and refunds keep theirs on their movement rows.
  std::optional<int64_t> journal_entry_id;
  std::optional<int64_t> created_by;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
  std::string customer_name;
  std::string supplier_name;
};
BOOST_DESCRIBE_STRUCT(AdvanceRow, (),
                      (id, advance_number, advance_type, customer_id, supplier_id, amount,
                       allocated_amount, refunded_amount, status, advance_date, notes,
                       journal_entry_id, created_by, created_at, updated_at, customer_name,
                       supplier_name))

struct AdvanceTxnRow {
  int64_t id = 0;
  int64_t advance_id = 0;
  std::string txn_type;
  // Positive for receipts, allocations and refunds alike; txn_type tells which way it moves the
  // balance.
  decimal::Decimal amount;
  // Journal number for a receipt, INV- or PO- plus an id for an allocation, otherwise the advance
  // number.
  std::optional<std::string> reference;
  std::optional<int64_t> invoice_id;
  std::optional<int64_t> purchase_order_id;
  std::optional<int64_t> journal_entry_id;
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
  timeutil::TimePoint created_at{};
};
BOOST_DESCRIBE_STRUCT(AdvanceTxnRow, (),
                      (id, advance_id, txn_type, amount, reference, invoice_id,
                       purchase_order_id, journal_entry_id, notes, created_by, created_at))

struct AdvanceTxn {
  int64_t id = 0;
  std::string txn_type;
  decimal::Decimal amount;
  std::string reference;
  std::optional<int64_t> journal_entry_id;
  std::string notes;
  timeutil::TimePoint created_at{};
};
BOOST_DESCRIBE_STRUCT(AdvanceTxn, (),
                      (id, txn_type, amount, reference, journal_entry_id, notes, created_at))

// allocated/refunded/remainder and date repeat the members before them.
struct Advance {
  int64_t id = 0;
  std::string advance_number;
  std::string advance_type;
  std::optional<int64_t> customer_id;
  std::string customer_name;
  std::optional<int64_t> supplier_id;
  std::string supplier_name;
  decimal::Decimal amount;
  decimal::Decimal allocated_amount;
  decimal::Decimal refunded_amount;
  decimal::Decimal remaining_amount;
  decimal::Decimal allocated;
  decimal::Decimal refunded;
  decimal::Decimal remainder;
  std::string status;
  std::string date;
  std::string advance_date;
  std::string notes;
  // Filled by GetAdvance, while list answers leave it empty.
  std::vector<AdvanceTxn> transactions;
};
BOOST_DESCRIBE_STRUCT(Advance, (),
                      (id, advance_number, advance_type, customer_id, customer_name, supplier_id,
                       supplier_name, amount, allocated_amount, refunded_amount,
                       remaining_amount, allocated, refunded, remainder, status, date,
                       advance_date, notes, transactions))
constexpr auto JSONRules(const Advance*) { return std::array{jsonx::OmitEmpty("transactions")}; }

// A sales advance needs a customer_id above 0, a purchase advance a supplier_id above 0. An empty
// advance_date means today and an empty cash_account_code means the default cash account.
struct AdvanceReceiveInput {
  std::string type;
  std::string advance_date;
  decimal::Decimal amount;
  std::string cash_account_code;
  std::string notes;
  std::optional<int64_t> customer_id;
  std::optional<int64_t> supplier_id;
};
BOOST_DESCRIBE_STRUCT(AdvanceReceiveInput, (),
                      (type, advance_date, amount, cash_account_code, notes, customer_id,
                       supplier_id))
constexpr auto JSONRules(const AdvanceReceiveInput*) {
  // Rules find members by their name as text, so renaming a member means changing it here too.
  return std::array{jsonx::FreeText("notes"), jsonx::Money("amount")};
}

// Both ids may be absent; the movement then refers to the advance's own number.
struct AdvanceAllocateInput {
  decimal::Decimal amount;
  std::optional<int64_t> invoice_id;
  std::optional<int64_t> purchase_order_id;
};
BOOST_DESCRIBE_STRUCT(AdvanceAllocateInput, (), (amount, invoice_id, purchase_order_id))
constexpr auto JSONRules(const AdvanceAllocateInput*) { return std::array{jsonx::Money("amount")}; }

struct AdvanceRefundInput {
  decimal::Decimal amount;
  std::string cash_account_code;
};
BOOST_DESCRIBE_STRUCT(AdvanceRefundInput, (), (amount, cash_account_code))
constexpr auto JSONRules(const AdvanceRefundInput*) { return std::array{jsonx::Money("amount")}; }

// Status words of the advance list filter -> stored statuses.
const std::map<std::string, std::string, std::less<>>& AdvanceStatusAliases();

// From the query string; page and per_page that do not read are 0.
struct AdvanceFilter {
  // The service turns a 0 here into page 1 and a 0 in per_page into 20.
  int64_t page = 0;
  int64_t per_page = 0;
  std::string type;
  // Either an alias such as open or a stored status such as received.
  std::string status;
  std::string search;
};

// The stored status the three amounts give (first matching rule).
std::string AdvanceStatus(const decimal::Decimal& amount, const decimal::Decimal& allocated,
                          const decimal::Decimal& refunded);
// The answer of a row, without transactions.
Advance AdvanceFromRow(const AdvanceRow& row);
AdvanceTxn AdvanceTxnFromRow(const AdvanceTxnRow& row);

}  // namespace accounting
