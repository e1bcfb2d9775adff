#pragma once
// Stock counts (opname): a counting sheet per warehouse with one line per
// product, its inputs and JSON views.
#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"

namespace inventory {

inline constexpr std::string_view kOpnameInProgress = "in_progress";
inline constexpr std::string_view kOpnameCompleted = "completed";

struct OpnameItem {
  int64_t id = 0;
  int64_t stock_opname_id = 0;
  int64_t product_id = 0;
  decimal::Decimal system_quantity;
  std::optional<decimal::Decimal> physical_quantity;
  std::optional<std::string> notes;
  std::string product_code;
  std::string product_name;
  std::string unit_symbol;

  // Count minus snapshot; none while the line is not counted.
  std::optional<decimal::Decimal> Difference() const;
};

struct Opname {
  int64_t id = 0;
  std::string opname_number;
  int64_t warehouse_id = 0;
  std::string opname_date;  // YYYY-MM-DD
  std::string status;
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
  std::optional<int64_t> approved_by;
  std::vector<OpnameItem> items;  // detail and finalization answers only
  std::string warehouse_name;     // list rows only
  int64_t item_count = 0;         // list rows only
};

// Keys in the view's order; items, warehouse_name and item_count are left out
// when empty, deleted_at is always null.
boost::json::object OpnameJSON(const Opname& o);
boost::json::object OpnameItemJSON(const OpnameItem& i);

struct OpnameInput {
  int64_t warehouse_id = 0;
  std::string opname_date;  // empty: today
  std::optional<std::string> notes;
};

struct OpnameItemInput {
  int64_t product_id = 0;
  std::optional<decimal::Decimal> physical_quantity;
  std::optional<std::string> notes;
};

// A count entry of the finalization request: matched by line id first, then
// by product.
struct OpnameFinalizeEntry {
  int64_t stock_opname_item_id = 0;
  OpnameItemInput input;
};

struct OpnameFilter {
  int64_t page = 1;
  int64_t per_page = 20;
  std::string status;
  int64_t warehouse_id = 0;
};

// "OPN-" + YYYYMMDD + "-" + the counter padded to at least four digits.
std::string OpnameNumber(const std::string& yyyymmdd, int64_t counter);

}  // namespace inventory
