#pragma once
// Purchase-order records: the answer every order operation gives, its lines,
// the request bodies of create and update, the list filter, and the rows the
// statements return.
#include <date/date.h>

#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace purchasing {

using decimal::Decimal;
using timeutil::TimePoint;

inline constexpr std::string_view kStatusDraft = "draft";
inline constexpr std::string_view kStatusApproved = "approved";
inline constexpr std::string_view kStatusReceived = "received";
inline constexpr std::string_view kStatusCancelled = "cancelled";

// One order line as answered; the product texts are left out when empty.
struct POItem {
  int64_t id = 0;
  int64_t purchase_order_id = 0;
  int64_t product_id = 0;
  Decimal quantity;
  Decimal received_quantity;
  Decimal unit_price;
  Decimal discount;
  Decimal subtotal;
  std::string product_code;
  std::string product_name;
  std::string unit_symbol;
};
BOOST_DESCRIBE_STRUCT(POItem, (),
                      (id, purchase_order_id, product_id, quantity, received_quantity, unit_price,
                       discount, subtotal, product_code, product_name, unit_symbol))
constexpr auto JSONRules(const POItem*) {
  return std::array{jsonx::OmitEmpty("product_code"), jsonx::OmitEmpty("product_name"),
                    jsonx::OmitEmpty("unit_symbol")};
}

// The answer of every purchase-order operation. The approver's and the last
// printer's ids are stored but only their names are answered.
struct PurchaseOrder {
  int64_t id = 0;
  std::string po_number;
  int64_t supplier_id = 0;
  int64_t warehouse_id = 0;
  std::optional<int64_t> created_by;
  date::year_month_day order_date{};
  std::optional<date::year_month_day> expected_date;
  std::optional<date::year_month_day> due_date;
  std::string status;
  Decimal subtotal;
  Decimal tax_amount;
  Decimal discount_amount;
  Decimal total_amount;
  Decimal paid_amount;
  Decimal remaining_amount;
  std::optional<std::string> notes;
  std::vector<POItem> items;
  std::string supplier_name;
  std::string warehouse_name;
  std::optional<std::string> supplier_address;
  std::optional<std::string> supplier_phone;
  std::optional<std::string> supplier_email;
  std::string created_by_name;
  std::string approved_by_name;
  std::optional<TimePoint> approved_at;
  TimePoint created_at{};
  TimePoint updated_at{};
  int32_t print_count = 0;
  std::optional<TimePoint> printed_at;
  std::string printed_by_name;
};
BOOST_DESCRIBE_STRUCT(PurchaseOrder, (),
                      (id, po_number, supplier_id, warehouse_id, created_by, order_date,
                       expected_date, due_date, status, subtotal, tax_amount, discount_amount,
                       total_amount, paid_amount, remaining_amount, notes, items, supplier_name,
                       warehouse_name, supplier_address, supplier_phone, supplier_email,
                       created_by_name, approved_by_name, approved_at, created_at, updated_at,
                       print_count, printed_at, printed_by_name))
constexpr auto JSONRules(const PurchaseOrder*) {
  return std::array{jsonx::OmitEmpty("items"),           jsonx::OmitEmpty("supplier_name"),
                    jsonx::OmitEmpty("warehouse_name"),  jsonx::OmitEmpty("supplier_address"),
                    jsonx::OmitEmpty("supplier_phone"),  jsonx::OmitEmpty("supplier_email"),
                    jsonx::OmitEmpty("created_by_name"), jsonx::OmitEmpty("approved_by_name"),
                    jsonx::OmitEmpty("approved_at"),     jsonx::OmitEmpty("printed_at"),
                    jsonx::OmitEmpty("printed_by_name")};
}

// One line of a create or update body. Absent decimals count as 0.
struct POItemInput {
  int64_t product_id = 0;
  Decimal quantity;
  Decimal unit_price;
  Decimal discount;
};
BOOST_DESCRIBE_STRUCT(POItemInput, (), (product_id, quantity, unit_price, discount))
constexpr auto JSONRules(const POItemInput*) {
  return std::array{jsonx::Scale("quantity", 4), jsonx::Money("unit_price"),
                    jsonx::Money("discount")};
}

// The body of create and update. created_by is never read from the body: the
// create handler fills it with the signed-in user.
struct POInput {
  std::optional<int64_t> created_by;
  int64_t supplier_id = 0;
  int64_t warehouse_id = 0;
  std::string order_date;
  std::optional<std::string> expected_date;
  std::optional<std::string> due_date;
  Decimal tax_percent;
  Decimal discount_amount;
  std::optional<std::string> notes;
  std::vector<POItemInput> items;
};
// created_by stays out of the description so that no body can set it.
BOOST_DESCRIBE_STRUCT(POInput, (),
                      (supplier_id, warehouse_id, order_date, expected_date, due_date, tax_percent,
                       discount_amount, notes, items))
constexpr auto JSONRules(const POInput*) {
  return std::array{jsonx::FreeText("notes"), jsonx::Money("discount_amount")};
}

// The list filter, built from query parameters.
struct POFilter {
  int64_t page = 1;
  int64_t per_page = 20;
  std::string search;       // part of a number or a supplier's name; "" = all
  std::string status;       // exact status; "" = all
  int64_t supplier_id = 0;  // 0 or less = all
  std::string sort_by;      // as sent
  std::string sort_dir;     // as sent
};

// ---- rows ----

// The order's own columns, as the locked read returns them.
struct OrderCore {
  int64_t id = 0;
  std::string po_number;
  int64_t supplier_id = 0;
  int64_t warehouse_id = 0;
  std::optional<int64_t> created_by;
  date::year_month_day order_date{};
  std::optional<date::year_month_day> expected_date;
  std::optional<date::year_month_day> due_date;
  std::string status;
  Decimal subtotal;
  Decimal tax_amount;
  Decimal discount_amount;
  Decimal total_amount;
  Decimal paid_amount;
  Decimal remaining_amount;
  std::optional<std::string> notes;
  TimePoint created_at{};
  TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(OrderCore, (),
                      (id, po_number, supplier_id, warehouse_id, created_by, order_date,
                       expected_date, due_date, status, subtotal, tax_amount, discount_amount,
                       total_amount, paid_amount, remaining_amount, notes, created_at, updated_at))

// The detail row: the order with its supplier, warehouse and user names, each
// joined outer, so a missing row leaves its fields null.
struct OrderRow : OrderCore {
  int32_t print_count = 0;
  std::optional<TimePoint> printed_at;
  std::optional<int64_t> approved_by;
  std::optional<TimePoint> approved_at;
  std::optional<int64_t> printed_by;
  std::optional<std::string> printed_by_name;
  std::optional<std::string> supplier_name;
  std::optional<std::string> supplier_address;
  std::optional<std::string> supplier_phone;
  std::optional<std::string> supplier_email;
  std::optional<std::string> warehouse_name;
  std::optional<std::string> created_by_name;
  std::optional<std::string> approved_by_name;
};
BOOST_DESCRIBE_STRUCT(OrderRow, (OrderCore),
                      (print_count, printed_at, approved_by, approved_at, printed_by,
                       printed_by_name, supplier_name, supplier_address, supplier_phone,
                       supplier_email, warehouse_name, created_by_name, approved_by_name))

// A list row: the order with its print stamp and the two joined names.
struct ListRow : OrderCore {
  int32_t print_count = 0;
  std::optional<TimePoint> printed_at;
  std::optional<std::string> supplier_name;
  std::optional<std::string> warehouse_name;
};
BOOST_DESCRIBE_STRUCT(ListRow, (OrderCore),
                      (print_count, printed_at, supplier_name, warehouse_name))

// ---- statement parameters ----

struct OrderParams {
  int64_t id = 0;         // update only
  std::string po_number;  // create only
  int64_t supplier_id = 0;
  int64_t warehouse_id = 0;
  std::optional<int64_t> created_by;  // create only
  std::string order_date;             // YYYY-MM-DD
  std::optional<std::string> expected_date;
  std::optional<std::string> due_date;
  std::string status;  // create only
  Decimal subtotal;
  Decimal tax_amount;
  Decimal discount_amount;
  Decimal total_amount;
  Decimal paid_amount;
  Decimal remaining_amount;
  std::optional<std::string> notes;
};

struct ItemParams {
  int64_t purchase_order_id = 0;
  int64_t product_id = 0;
  Decimal quantity;
  Decimal unit_price;
  Decimal discount;
  Decimal subtotal;
};

// ---- converters ----

// The detail row with its lines in line-id order.
PurchaseOrder OrderFromRow(const OrderRow& row, std::vector<POItem> items);
// The order's own columns; names, approval and print fields stay empty.
PurchaseOrder OrderFromLockedRow(const OrderCore& row);
// A list row: no lines, no supplier contact, no user names; the print time
// in whole seconds.
PurchaseOrder OrderFromListRow(const ListRow& row);

}  // namespace purchasing
