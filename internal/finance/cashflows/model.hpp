#pragma once
// The cash-flow book's records: the entry, its request bodies, the list
// filter and summary.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"

namespace finance {

// An entry. Every key is always written, null when empty; reads of the table
// fill the twelve book columns only.
struct Cashflow {
  int64_t id = 0;
  std::string transaction_number;
  std::string type;
  std::string category;
  std::string transaction_date;  // YYYY-MM-DD
  decimal::Decimal amount;
  std::optional<std::string> description;
  std::optional<std::string> reference_type;
  std::optional<int64_t> reference_id;
  std::optional<int64_t> reversal_of;
  std::optional<int64_t> created_by;
  std::optional<int64_t> account_id;
  std::optional<int64_t> counterpart_account_id;
  std::optional<std::string> flow_type;
  std::optional<std::string> payment_method;
  std::optional<std::string> attachment_key;
  std::optional<std::string> attachment_filename;
  std::optional<std::string> attachment_content_type;
  std::optional<int64_t> attachment_size;
  std::optional<int64_t> attachment_uploaded_by;
  std::optional<std::string> attachment_uploaded_at;
  std::optional<int64_t> store_id;

  // Generated: both reference fields set.
  bool Generated() const { return reference_type.has_value() && reference_id.has_value(); }
};
BOOST_DESCRIBE_STRUCT(Cashflow, (),
                      (id, transaction_number, type, category, transaction_date, amount,
                       description, reference_type, reference_id, reversal_of, created_by,
                       account_id, counterpart_account_id, flow_type, payment_method,
                       attachment_key, attachment_filename, attachment_content_type,
                       attachment_size, attachment_uploaded_by, attachment_uploaded_at, store_id))

// The twelve book columns as the table reads them.
struct CashflowRow {
  int64_t id = 0;
  std::string transaction_number;
  std::string type;
  std::string category;
  std::string transaction_date;
  decimal::Decimal amount;
  std::optional<std::string> description;
  std::optional<std::string> reference_type;
  std::optional<int64_t> reference_id;
  std::optional<int64_t> created_by;
  std::optional<int64_t> reversal_of;
  std::optional<int64_t> store_id;
};
BOOST_DESCRIBE_STRUCT(CashflowRow, (),
                      (id, transaction_number, type, category, transaction_date, amount,
                       description, reference_type, reference_id, created_by, reversal_of,
                       store_id))

// POST and PUT /cashflows. Null texts read as absent.
struct CashflowInput {
  std::optional<std::string> type;
  std::optional<std::string> category;
  std::optional<std::string> transaction_date;
  std::optional<decimal::Decimal> amount;
  std::optional<std::string> description;
  std::optional<int64_t> account_id;
  std::optional<int64_t> counterpart_account_id;
  std::optional<std::string> flow_type;
  std::optional<std::string> payment_method;
  std::optional<std::string> attachment_key;
  std::optional<std::string> attachment_filename;
  std::optional<std::string> attachment_content_type;
  std::optional<int64_t> attachment_size;
};
BOOST_DESCRIBE_STRUCT(CashflowInput, (),
                      (type, category, transaction_date, amount, description, account_id,
                       counterpart_account_id, flow_type, payment_method, attachment_key,
                       attachment_filename, attachment_content_type, attachment_size))
constexpr auto JSONRules(const CashflowInput*) { return std::array{jsonx::Money("amount")}; }

// POST /cashflows/{id}/reverse
struct CashflowReverseInput {
  std::optional<std::string> reason;
};
BOOST_DESCRIBE_STRUCT(CashflowReverseInput, (), (reason))

struct CashflowFilter {
  int64_t page = 1;
  int64_t per_page = 20;
  std::string type;
  std::string category;
  std::string date_from;
  std::string date_to;
  // nullopt: unscoped, every entry.
  std::optional<std::vector<int64_t>> store_ids;
};

struct CashflowSummary {
  decimal::Decimal income;
  decimal::Decimal expense;
};
BOOST_DESCRIBE_STRUCT(CashflowSummary, (), (income, expense))

struct CashflowPage {
  std::vector<Cashflow> rows;
  int64_t total = 0;
  CashflowSummary summary;
};

// Store scope as the book reads it: nullopt store ids for an unscoped user.
using CashflowStoreIDs = std::optional<std::vector<int64_t>>;

}  // namespace finance
