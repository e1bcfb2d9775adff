#pragma once
// The records of the stock ledger and the stock lists. Their JSON forms come
// from the descriptions (pkg/jsonx/describe.hpp).
#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/inventory/stockrows/stockrows.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace inventory {

using decimal::Decimal;

// The ledger record every change of a stock quantity leaves. quantity is the
// size of the change without sign; out when quantity_after < quantity_before.
struct Movement {
  int64_t id = 0;
  std::string movement_number;
  int64_t product_id = 0;
  int64_t warehouse_id = 0;
  std::string movement_type;
  Decimal quantity;
  Decimal quantity_before;
  Decimal quantity_after;
  std::optional<std::string> reference_type;
  std::optional<int64_t> reference_id;
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
  jsonx::Null deleted_at;  // movements are never deleted
  timeutil::TimePoint created_at{};
  // Filled by the ledger lists only; left out of the JSON when empty.
  std::string product_name;
  std::string product_code;
  std::string warehouse_name;
  std::string direction;  // "in" or "out"
};
BOOST_DESCRIBE_STRUCT(Movement, (),
                      (id, movement_number, product_id, warehouse_id, movement_type, quantity,
                       quantity_before, quantity_after, reference_type, reference_id, notes,
                       created_by, deleted_at, created_at, product_name, product_code,
                       warehouse_name, direction))
constexpr auto JSONRules(const Movement*) {
  return std::array{jsonx::OmitEmpty("product_name"), jsonx::OmitEmpty("product_code"),
                    jsonx::OmitEmpty("warehouse_name"), jsonx::OmitEmpty("direction")};
}
constexpr auto ComputedMembers(const Movement*) {
  return std::array<std::string_view, 2>{"deleted_at", "direction"};
}

// The movement of a stored answer (its JSON form). Throws errors::Error on a
// shape it cannot read.
Movement MovementFromJSON(const boost::json::value& v);

// "SM-" + YYYYMMDD + "-" + the counter padded to at least four digits.
std::string MovementNumber(const date::year_month_day& day, int64_t counter);

// The body of stock-in and stock-out: absent keys read as zero values.
struct StockInput {
  int64_t product_id = 0;
  int64_t warehouse_id = 0;
  Decimal quantity;
  std::optional<std::string> notes;
};
// Its JSON form is also what the replay fingerprint sees: values only, the
// quantity as its exact text without trailing zeros.
BOOST_DESCRIBE_STRUCT(StockInput, (), (product_id, warehouse_id, quantity, notes))
constexpr auto JSONRules(const StockInput*) { return std::array{jsonx::FreeText("notes")}; }

// One signed change for the stock writer.
struct StockChange {
  int64_t product_id = 0;
  int64_t warehouse_id = 0;
  Decimal change;
  std::string movement_type;
  std::optional<std::string> reference_type;
  std::optional<int64_t> reference_id;
  std::optional<std::string> notes;
  // The row must exist and hold the quantity free of reservations, whatever
  // the negative-stock switch says (a transfer's dispatch).
  bool only_available = false;
};

// The locked stock row: the stock-row module's.
using StockRow = stockrows::Row;

// ---- stock list ----

struct StockFilter {
  int64_t page = 1;
  int64_t per_page = 20;
  std::string search;
  int64_t warehouse = 0;  // 0: all outlet warehouses
  bool low_stock = false;
  std::string sort_by;   // a key of the sort table, or empty
  std::string sort_dir;  // "asc" or "desc", or empty
};

struct StockOutletLine {
  int64_t warehouse_id = 0;
  std::string warehouse_name;
  Decimal quantity;
  Decimal reserved_quantity;
};
BOOST_DESCRIBE_STRUCT(StockOutletLine, (),
                      (warehouse_id, warehouse_name, quantity, reserved_quantity))

// The permission behind the cost members of the stock list.
inline constexpr std::string_view kCostPermission = "inventory.cost.view";

struct StockLine {
  int64_t product_id = 0;
  std::string product_code;
  std::string product_name;
  std::string category_name;
  std::string unit_symbol;
  Decimal quantity;
  Decimal min_stock;
  bool is_active = false;
  Decimal reserved_quantity;
  bool is_low_stock = false;
  // Always read; written only with cost visibility.
  Decimal purchase_price;
  Decimal hpp;    // the purchase price again
  Decimal value;  // quantity * purchase price
  std::vector<StockOutletLine> outlets;
};
BOOST_DESCRIBE_STRUCT(StockLine, (),
                      (product_id, product_code, product_name, category_name, unit_symbol, quantity,
                       min_stock, is_active, reserved_quantity, is_low_stock, purchase_price, hpp,
                       value, outlets))
// Filled by the list after the read.
constexpr auto ComputedMembers(const StockLine*) {
  return std::array<std::string_view, 4>{"is_low_stock", "hpp", "value", "outlets"};
}
constexpr auto JSONRules(const StockLine*) {
  return std::array{jsonx::OnlyWith("purchase_price", kCostPermission),
                    jsonx::OnlyWith("hpp", kCostPermission),
                    jsonx::OnlyWith("value", kCostPermission), jsonx::OmitEmpty("outlets")};
}

struct StockSummary {
  int64_t total_products = 0;
  Decimal total_qty;
  std::optional<Decimal> total_value;  // only with cost visibility
  int64_t low_stock = 0;
};
BOOST_DESCRIBE_STRUCT(StockSummary, (), (total_products, total_qty, total_value, low_stock))
constexpr auto JSONRules(const StockSummary*) { return std::array{jsonx::OmitEmpty("total_value")}; }

// The repository's aggregate before the cost rule.
struct StockSummaryValues {
  int64_t total_products = 0;
  Decimal total_qty;
  Decimal total_value;
  int64_t low_stock = 0;
};
BOOST_DESCRIBE_STRUCT(StockSummaryValues, (), (total_products, total_qty, total_value, low_stock))

// ---- movement list ----

struct MovementFilter {
  int64_t page = 1;
  int64_t per_page = 20;
  int64_t product_id = 0;
  int64_t warehouse_id = 0;
  // The caller's outlet warehouses when restricted; none otherwise.
  std::optional<std::vector<int64_t>> warehouse_ids;
  std::string type;
  std::string date_from;  // YYYY-MM-DD or empty
  std::string date_to;
  std::string search;
};

struct MovementSummary {
  Decimal total_in;
  Decimal total_out;
  int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(MovementSummary, (), (total_in, total_out, total))

template <class T>
struct ListResult {
  std::vector<T> items;
  int64_t total = 0;
  // The page and page size used, after the list's bounds.
  int64_t page = 1;
  int64_t per_page = 20;
};

}  // namespace inventory
