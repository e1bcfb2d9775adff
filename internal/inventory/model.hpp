#pragma once
// The records of the stock ledger and the stock lists, with their JSON forms.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"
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
  timeutil::TimePoint created_at{};
  // Filled by the ledger lists only; left out of the JSON when empty.
  std::string product_name;
  std::string product_code;
  std::string warehouse_name;
  std::string direction;  // "in" or "out"
};

// Keys in the ledger's order; deleted_at is always null.
boost::json::object MovementJSON(const Movement& m);
// The inverse, for stored answers. Throws errors::Error on a shape it cannot read.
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
// The record as the replay fingerprint sees it: values only, the quantity as
// its exact text without trailing zeros.
boost::json::value StockInputJSON(const StockInput& in);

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

// The locked stock row.
struct StockRow {
  int64_t id = 0;
  int64_t product_id = 0;
  int64_t warehouse_id = 0;
  Decimal quantity;
  Decimal reserved_quantity;
};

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
  Decimal purchase_price;  // always read; written only with cost visibility
  bool show_cost = false;
  std::vector<StockOutletLine> outlets;
};
boost::json::object StockLineJSON(const StockLine& l);

struct StockSummary {
  int64_t total_products = 0;
  Decimal total_qty;
  std::optional<Decimal> total_value;  // only with cost visibility
  int64_t low_stock = 0;
};
boost::json::object StockSummaryJSON(const StockSummary& s);

// The repository's aggregate before the cost rule.
struct StockSummaryValues {
  int64_t total_products = 0;
  Decimal total_qty;
  Decimal total_value;
  int64_t low_stock = 0;
};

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
boost::json::object MovementSummaryJSON(const MovementSummary& s);

template <class T>
struct ListResult {
  std::vector<T> items;
  int64_t total = 0;
  // The page and page size used, after the list's bounds.
  int64_t page = 1;
  int64_t per_page = 20;
};

}  // namespace inventory
