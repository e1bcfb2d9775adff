#pragma once
// Sales returns: the records a return is stored and answered as, the request
// bodies, and the list filter. A return is written once, with status
// completed, and never changed afterwards.
#include <boost/describe/class.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace sales {

inline constexpr std::string_view kRefundCash = "cash";
inline constexpr std::string_view kRefundTransfer = "transfer";
inline constexpr std::string_view kRefundStoreCredit = "store_credit";
inline constexpr std::string_view kReturnCompleted = "completed";
inline constexpr std::string_view kConditionGood = "good";
inline constexpr std::string_view kConditionDamaged = "damaged";

// One returned order line. The product's name and code come only with the
// reads; unit_symbol is "" where the order line has none.
struct ReturnItem {
  int64_t id = 0;
  int64_t sales_return_id = 0;
  int64_t sales_order_item_id = 0;
  int64_t product_id = 0;
  decimal::Decimal quantity, unit_price, refund_amount;
  std::optional<std::string> reason;
  std::string condition;
  bool restocked = false;
  std::string product_name;
  std::string product_code;
  std::string unit_symbol;
};
BOOST_DESCRIBE_STRUCT(ReturnItem, (),
                      (id, sales_return_id, sales_order_item_id, product_id, quantity, unit_price,
                       refund_amount, reason, condition, restocked, product_name, product_code,
                       unit_symbol))
constexpr auto JSONRules(const ReturnItem*) {
  return std::array{jsonx::OmitEmpty("product_name"), jsonx::OmitEmpty("product_code")};
}

// A return with the order's number and the customer's name (both "" in the
// create answer) and its lines (left out of lists).
struct Return {
  int64_t id = 0;
  std::string return_number;
  int64_t sales_order_id = 0;
  int64_t customer_id = 0;
  std::optional<int64_t> warehouse_id;
  std::string return_date;  // YYYY-MM-DD
  decimal::Decimal refund_amount;
  std::string refund_method;
  std::string status;
  std::optional<std::string> reason;
  std::optional<int64_t> created_by;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
  std::string so_number;
  std::string customer_name;
  std::vector<ReturnItem> items;
};
BOOST_DESCRIBE_STRUCT(Return, (),
                      (id, return_number, sales_order_id, customer_id, warehouse_id, return_date,
                       refund_amount, refund_method, status, reason, created_by, created_at,
                       updated_at, so_number, customer_name, items))
constexpr auto JSONRules(const Return*) { return std::array{jsonx::OmitEmpty("items")}; }
constexpr auto ComputedMembers(const Return*) { return std::array<std::string_view, 1>{"items"}; }

// A line of the create body: quantity in the order line's unit; any
// condition but exactly "damaged" counts as good.
struct ReturnItemInput {
  int64_t sales_order_item_id = 0;
  decimal::Decimal quantity;
  std::optional<std::string> reason;
  std::string condition;
};
BOOST_DESCRIBE_STRUCT(ReturnItemInput, (), (sales_order_item_id, quantity, reason, condition))
constexpr auto JSONRules(const ReturnItemInput*) { return std::array{jsonx::FreeText("reason")}; }

// The create body. created_by is read and ignored: the creator is always the
// signed-in user.
struct ReturnInput {
  int64_t sales_order_id = 0;
  std::optional<int64_t> store_id;
  std::string refund_method;
  std::optional<std::string> reason;
  std::optional<int64_t> created_by;
  std::vector<ReturnItemInput> items;
};
BOOST_DESCRIBE_STRUCT(ReturnInput, (),
                      (sales_order_id, store_id, refund_method, reason, created_by, items))
constexpr auto JSONRules(const ReturnInput*) { return std::array{jsonx::FreeText("reason")}; }

// The list filter; ids of 0 or less filter nothing. With allowed stores, a
// return passes when its order has no store or one of them.
struct ReturnFilter {
  int64_t page = 0;
  int64_t per_page = 0;
  int64_t sales_order_id = 0;
  int64_t customer_id = 0;
  int64_t store_id = 0;
  std::optional<std::vector<int64_t>> allowed_store_ids;
};

// One page of returns (without lines) and the count of every match.
struct ReturnPage {
  std::vector<Return> returns;
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 20;
};

// The share `part` / `whole` of an amount: the quotient carried to 16
// places, then rounded to `places`, halves away from zero.
decimal::Decimal ProRata(const decimal::Decimal& amount, const decimal::Decimal& part,
                         const decimal::Decimal& whole, int32_t places);

// The header insert.
struct CreateSalesReturnParams {
  std::string return_number;
  int64_t sales_order_id = 0;
  int64_t customer_id = 0;
  std::optional<int64_t> warehouse_id;
  std::string return_date;  // YYYY-MM-DD
  decimal::Decimal refund_amount;
  std::string refund_method;
  std::string status;
  std::optional<std::string> reason;
  std::optional<int64_t> created_by;
};

// The line insert; condition and restocked start at their defaults.
struct CreateSalesReturnItemParams {
  int64_t sales_return_id = 0;
  int64_t sales_order_item_id = 0;
  int64_t product_id = 0;
  decimal::Decimal quantity, unit_price, refund_amount;
  std::optional<std::string> reason;
};

}  // namespace sales
