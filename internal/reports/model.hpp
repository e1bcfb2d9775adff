#pragma once
// What the report features share: the decimal type and the export rows (the
// exports write them, the invoicing report sums the receivable ones). Rows are
// filled straight from their statements; decimals are written as exact
// decimal strings.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/decimal/decimal.hpp"

namespace reports {

using decimal::Decimal;

// ---- exports ----

// The kind of an export: it picks the rows, the CSV header and the file name.
using RowType = std::string_view;
inline constexpr RowType kReceivables = "receivables";
inline constexpr RowType kDebts = "debts";
inline constexpr RowType kCashflow = "cashflow";

// One row of every export. Dates are YYYY-MM-DD texts, due_date "" when none.
struct CSVRow {
  int64_t id = 0;
  std::string number;
  int64_t partner_id = 0;
  std::string partner;
  std::string kind;
  std::string date;
  std::string due_date;
  std::string status;
  Decimal amount;
  Decimal paid_amount;
  Decimal remaining;
  std::string category;
  std::optional<std::string> reference_type;
  std::optional<int64_t> reference_id;
};
BOOST_DESCRIBE_STRUCT(CSVRow, (),
                      (id, number, partner_id, partner, kind, date, due_date, status, amount,
                       paid_amount, remaining, category, reference_type, reference_id))

}  // namespace reports
