#pragma once
// The storefront cart's records: the rows of its two tables, the priced view
// every read answers, and what its checkout hands to the order placer and
// answers.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace cart {

using decimal::Decimal;
using timeutil::TimePoint;

inline const errors::Kind ErrCartNotFound{"cart not found",
                                          {404, httpresponse::kNotFound, "cart not found"}};
inline const errors::Kind ErrCartItemNotFound{"cart item not found",
                                              {404, httpresponse::kNotFound, "cart item not found"}};
// An unknown or retired SKU; not the pricing rules' error of the same text.
inline const errors::Kind ErrProductNotFound{"product not found",
                                             {404, httpresponse::kNotFound, "product not found"}};
inline const errors::Kind ErrInvalidQuantity{"quantity must be greater than 0",
                                             {400, httpresponse::kValidationError}};
inline const errors::Kind ErrCartEmpty{"cart is empty",
                                       {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrKeyReused{"checkout key was already used for a different request",
                                       {409, httpresponse::kBusinessRuleViolation}};

// ---- rows ----

struct Cart {
  int64_t id = 0;
  int64_t user_id = 0;
  TimePoint created_at{};
  TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(Cart, (), (id, user_id, created_at, updated_at))

struct CartItem {
  int64_t id = 0;
  int64_t cart_id = 0;
  int64_t product_id = 0;
  Decimal quantity;
  TimePoint created_at{};
  TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(CartItem, (), (id, cart_id, product_id, quantity, created_at, updated_at))

// A line joined with its product (retired products included).
struct CartItemRow {
  int64_t id = 0;
  int64_t cart_id = 0;
  int64_t product_id = 0;
  Decimal quantity;
  TimePoint created_at{};
  TimePoint updated_at{};
  int64_t product_id_2 = 0;
  std::string code;
  std::string name;
  Decimal selling_price;
  std::optional<std::string> image;
};
BOOST_DESCRIBE_STRUCT(CartItemRow, (),
                      (id, cart_id, product_id, quantity, created_at, updated_at, product_id_2,
                       code, name, selling_price, image))

// ---- the view ----

struct ProductInfo {
  int64_t id = 0;
  std::string code;
  std::string name;
  Decimal selling_price;
  std::string image;  // "" without an image
};
BOOST_DESCRIBE_STRUCT(ProductInfo, (), (id, code, name, selling_price, image))

struct ItemView {
  int64_t id = 0;
  int64_t cart_id = 0;
  int64_t product_id = 0;
  Decimal quantity;
  ProductInfo product;
  std::optional<Decimal> membership_discount;  // only on a priced line
  std::optional<Decimal> subtotal;
};
BOOST_DESCRIBE_STRUCT(ItemView, (),
                      (id, cart_id, product_id, quantity, product, membership_discount, subtotal))
constexpr auto JSONRules(const ItemView*) {
  return std::array{jsonx::OmitEmpty("membership_discount"), jsonx::OmitEmpty("subtotal")};
}

struct CartSummary {
  Decimal subtotal;             // catalogue price × quantity, unrounded
  Decimal membership_discount;  // sum of the lines' discounts
  Decimal total;                // sum of the priced subtotals
};
BOOST_DESCRIBE_STRUCT(CartSummary, (), (subtotal, membership_discount, total))

struct CartView {
  int64_t id = 0;
  int64_t user_id = 0;
  std::vector<ItemView> items;
  std::optional<CartSummary> summary;  // none when the cart is not priced
  TimePoint created_at{};
  TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(CartView, (), (id, user_id, items, summary, created_at, updated_at))
constexpr auto JSONRules(const CartView*) { return std::array{jsonx::OmitEmpty("summary")}; }

// ---- pricing and checkout ----

// One cart line as the line pricer and the order placer receive it.
struct PlacedItem {
  int64_t product_id = 0;
  Decimal quantity;
};

// A priced line as the line pricer returns it.
struct PricedCartLine {
  int64_t product_id = 0;
  Decimal membership_discount;
  Decimal subtotal;
};

// The checkout body; the key comes from the Idempotency-Key header only.
struct CheckoutInput {
  int64_t warehouse_id = 0;
  std::string payment_method;
  std::optional<std::string> shipping_address;
  std::optional<std::string> notes;
  std::optional<std::string> voucher_code;
  std::string idempotency_key;
};

struct PlacedOrderItem {
  int64_t id = 0;
  int64_t product_id = 0;
  Decimal quantity;
  Decimal unit_price;
  Decimal membership_discount;
  Decimal subtotal;
};
BOOST_DESCRIBE_STRUCT(PlacedOrderItem, (),
                      (id, product_id, quantity, unit_price, membership_discount, subtotal))

// The checkout's answer, and the receipt's stored response.
struct PlacedOrder {
  int64_t id = 0;
  std::string so_number;
  int64_t customer_id = 0;
  std::string status;
  std::string order_type;
  Decimal subtotal;
  Decimal tax_amount;
  Decimal discount_amount;
  Decimal shipping_cost;
  Decimal total_amount;
  Decimal paid_amount;
  Decimal remaining_amount;
  std::optional<std::string> notes;
  std::vector<PlacedOrderItem> items;
};
BOOST_DESCRIBE_STRUCT(PlacedOrder, (),
                      (id, so_number, customer_id, status, order_type, subtotal, tax_amount,
                       discount_amount, shipping_cost, total_amount, paid_amount, remaining_amount,
                       notes, items))
constexpr auto JSONRules(const PlacedOrder*) {
  return std::array{jsonx::OmitEmpty("notes"), jsonx::OmitEmpty("items")};
}

// The checkout's success answer: {"sales_order": ...}.
struct CheckoutAnswer {
  PlacedOrder sales_order;
};
BOOST_DESCRIBE_STRUCT(CheckoutAnswer, (), (sales_order))

// Lower-case hex SHA-256 of the input's compact JSON without its key: the
// five members in a fixed order, absent texts as null.
std::string Fingerprint(const CheckoutInput& in);

}  // namespace cart
