#pragma once
// What the order flow reads and answers besides the order itself: the entry
// bodies, the list page, the buyer's list filter and the list's sort.
#include <boost/describe/class.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sales/model.hpp"
#include "internal/sales/ports.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"

namespace sales {

// ---- order reads (queries) ----
// One page of orders: the rows, the count of every matching order, and the
// page and page size the read applied.
struct OrderListPage {
  std::vector<SalesOrder> orders;
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 20;
};

// The buyer's own order list: page, page size and one status (or several
// joined by commas), untrimmed.
struct MyOrdersFilter {
  int64_t page = 0;
  int64_t per_page = 0;
  std::string status;
};

// The list's sort: a column the order list knows (none for any other key,
// which leaves the newest id first) and asc or desc.
struct SOSort {
  std::string column;
  std::string dir;
};
SOSort NormalizeSOSort(std::string_view key, std::string_view dir);

// ---- the order's sales person (order API) ----
// The employee id of a user, on a connection of its own (never the caller's
// transaction); throws when there is none. Order entry records a non-zero id
// as the order's sales person and saves the order without one on failure.
using EmployeeLookup = std::function<int64_t(const Context& ctx, int64_t user_id)>;

// ---- order entry ----
// One line of an order body. The unit price is only checked: the server
// prices every line.
struct SOItemInput {
  int64_t product_id = 0;  // 0: the line is skipped
  std::optional<int64_t> product_unit_id;
  Decimal quantity;
  Decimal unit_price;
  Decimal discount_percent;
};
BOOST_DESCRIBE_STRUCT(SOItemInput, (),
                      (product_id, product_unit_id, quantity, unit_price, discount_percent))
constexpr auto JSONRules(const SOItemInput*) {
  return std::array{jsonx::Scale("quantity", kLineQuantityScale), jsonx::Money("unit_price"),
                    jsonx::Scale("discount_percent", 2)};
}

// The most lines one order may hold: each line is priced and reserved on its
// own, so a much longer order outlasts a client's patience.
inline constexpr size_t kMaxOrderLines = 1000;

// The body of order creation and update. Members that update ignores are
// noted on orders::Service::Update.
struct SOInput {
  int64_t customer_id = 0;
  std::optional<int64_t> warehouse_id;
  std::string order_date;  // YYYY-MM-DD
  std::optional<std::string> order_type;
  Decimal tax_percent;
  Decimal discount_amount;
  Decimal shipping_cost;
  std::optional<std::string> shipping_address;
  std::optional<std::string> notes;
  std::vector<SOItemInput> items;
  std::optional<int64_t> store_id;
  std::optional<std::string> source_type;
  std::optional<std::string> payment_method;
  std::optional<int32_t> payment_terms;
  bool submit_for_approval = false;
  std::optional<int64_t> supervisor_id;
  bool is_urgent = false;
};
BOOST_DESCRIBE_STRUCT(SOInput, (),
                      (customer_id, warehouse_id, order_date, order_type, tax_percent,
                       discount_amount, shipping_cost, shipping_address, notes, items, store_id,
                       source_type, payment_method, payment_terms, submit_for_approval,
                       supervisor_id, is_urgent))
constexpr auto JSONRules(const SOInput*) {
  return std::array{jsonx::FreeText("notes"), jsonx::FreeText("shipping_address"),
                    jsonx::Money("discount_amount"), jsonx::Money("shipping_cost")};
}

// The body of the notes update.
struct SONotesInput {
  std::optional<std::string> notes;
};
BOOST_DESCRIBE_STRUCT(SONotesInput, (), (notes))
constexpr auto JSONRules(const SONotesInput*) { return std::array{jsonx::FreeText("notes")}; }

}  // namespace sales
