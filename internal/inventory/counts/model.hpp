#pragma once
// Stock counts (opname): a counting sheet per warehouse with one line per
// product, and its inputs. Their JSON forms come from the descriptions.
#include <boost/describe/class.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"

namespace inventory {

inline constexpr std::string_view kOpnameInProgress = "in_progress";
inline constexpr std::string_view kOpnameCompleted = "completed";

struct OpnameItem {
  int64_t id = 0;
  int64_t stock_opname_id = 0;
  int64_t product_id = 0;
  decimal::Decimal system_quantity;
  std::optional<decimal::Decimal> physical_quantity;
  // Difference() as the answers show it; set by ShowDifference.
  std::optional<decimal::Decimal> difference;
  std::optional<std::string> notes;
  std::string product_code;
  std::string product_name;
  std::string unit_symbol;

  // Count minus snapshot; none while the line is not counted.
  std::optional<decimal::Decimal> Difference() const;
  void ShowDifference() { difference = Difference(); }
};
BOOST_DESCRIBE_STRUCT(OpnameItem, (),
                      (id, stock_opname_id, product_id, system_quantity, physical_quantity,
                       difference, notes, product_code, product_name, unit_symbol))
constexpr auto JSONRules(const OpnameItem*) {
  return std::array{jsonx::OmitEmpty("product_code"), jsonx::OmitEmpty("product_name"),
                    jsonx::OmitEmpty("unit_symbol")};
}
constexpr auto ComputedMembers(const OpnameItem*) {
  return std::array<std::string_view, 1>{"difference"};
}

struct Opname {
  int64_t id = 0;
  std::string opname_number;
  int64_t warehouse_id = 0;
  std::string opname_date;  // YYYY-MM-DD
  std::string status;
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
  std::optional<int64_t> approved_by;
  jsonx::Null deleted_at;               // sheets are never deleted
  std::vector<OpnameItem> items;        // detail and finalization answers only
  std::string warehouse_name;           // list rows only
  std::optional<int64_t> item_count;    // list rows only, and only when not zero
};
BOOST_DESCRIBE_STRUCT(Opname, (),
                      (id, opname_number, warehouse_id, opname_date, status, notes, created_by,
                       approved_by, deleted_at, items, warehouse_name, item_count))
constexpr auto JSONRules(const Opname*) {
  return std::array{jsonx::OmitEmpty("items"), jsonx::OmitEmpty("warehouse_name"),
                    jsonx::OmitEmpty("item_count")};
}
// The sheet's own columns; the rest is filled after the read.
constexpr auto ComputedMembers(const Opname*) {
  return std::array<std::string_view, 4>{"deleted_at", "items", "warehouse_name", "item_count"};
}

struct OpnameInput {
  int64_t warehouse_id = 0;
  std::string opname_date;  // empty: today
  std::optional<std::string> notes;
};
BOOST_DESCRIBE_STRUCT(OpnameInput, (), (warehouse_id, opname_date, notes))
constexpr auto JSONRules(const OpnameInput*) { return std::array{jsonx::FreeText("notes")}; }

struct OpnameItemInput {
  int64_t product_id = 0;
  std::optional<decimal::Decimal> physical_quantity;
  std::optional<std::string> notes;
};

// A count entry of the request bodies: matched by line id first, then by
// product. Type errors name the entry's index ("items.0.physical_quantity"),
// and a decimal that is no number is a type error of its member.
struct OpnameFinalizeEntry {
  int64_t stock_opname_item_id = 0;
  int64_t product_id = 0;
  std::optional<decimal::Decimal> physical_quantity;
  std::optional<std::string> notes;

  OpnameItemInput Input() const { return {product_id, physical_quantity, notes}; }
};
BOOST_DESCRIBE_STRUCT(OpnameFinalizeEntry, (),
                      (stock_opname_item_id, product_id, physical_quantity, notes))
constexpr auto JSONRules(const OpnameFinalizeEntry*) {
  return std::array{jsonx::NamedDecimal("physical_quantity"), jsonx::FreeText("notes")};
}
struct OpnameEntries {
  std::vector<OpnameFinalizeEntry> items;
};
BOOST_DESCRIBE_STRUCT(OpnameEntries, (), (items))
constexpr auto JSONRules(const OpnameEntries*) { return std::array{jsonx::IndexedPaths("items")}; }

struct OpnameFilter {
  int64_t page = 1;
  int64_t per_page = 20;
  std::string status;
  int64_t warehouse_id = 0;
};

// "OPN-" + YYYYMMDD + "-" + the counter padded to at least four digits.
std::string OpnameNumber(const std::string& yyyymmdd, int64_t counter);

}  // namespace inventory
