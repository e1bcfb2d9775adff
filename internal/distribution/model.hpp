#pragma once
// Delivery orders: the record and its JSON view, its lines, the request
// bodies of creation and the list filter. Rows are read straight into these
// records; the statements name their columns after the members.
#include <date/date.h>

#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/distribution/shipment_model.hpp"
#include "internal/distribution/fleet_model.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace distribution {

using decimal::Decimal;
using timeutil::TimePoint;

// Statuses. Open: draft, approved, partially_fulfilled, ready, in_transit;
// closed: delivered, completed, cancelled.
inline constexpr std::string_view kStatusDraft = "draft";
inline constexpr std::string_view kStatusApproved = "approved";
inline constexpr std::string_view kStatusPartiallyFulfilled = "partially_fulfilled";
inline constexpr std::string_view kStatusReady = "ready";
inline constexpr std::string_view kStatusInTransit = "in_transit";
inline constexpr std::string_view kStatusDelivered = "delivered";
inline constexpr std::string_view kStatusCompleted = "completed";
inline constexpr std::string_view kStatusCancelled = "cancelled";

inline constexpr std::string_view kPriorityNormal = "normal";

// Number prefixes the shipment lookup recognises a query by: the prefix, six
// digits, a hyphen and six digits make up the whole query.
inline constexpr std::string_view kDONumberPrefix = "DO-";
inline constexpr std::string_view kShipmentNumberPrefix = "SHP-";
inline constexpr std::string_view kTrackingNumberPrefix = "TRK-";

struct DeliveryOrderItem {
  int64_t id = 0;
  int64_t delivery_order_id = 0;
  int64_t product_id = 0;
  Decimal requested_quantity;
  Decimal shipped_quantity;
  Decimal delivered_quantity;
  Decimal remaining_quantity;
  std::string product_code;  // "" for a missing product
  std::string product_name;
  Decimal unit_price;  // priced on reading, never stored
  Decimal subtotal;
};
BOOST_DESCRIBE_STRUCT(DeliveryOrderItem, (),
                      (id, delivery_order_id, product_id, requested_quantity, shipped_quantity,
                       delivered_quantity, remaining_quantity, product_code, product_name,
                       unit_price, subtotal))
constexpr auto JSONRules(const DeliveryOrderItem*) {
  return std::array{jsonx::OmitEmpty("product_code"), jsonx::OmitEmpty("product_name")};
}

// The joined row: the sales order, its sales person and the customer are
// outer joins, so their texts are "" (or none) when the row is missing.
struct DeliveryOrder {
  int64_t id = 0;
  std::string do_number;
  int64_t sales_order_id = 0;
  int64_t customer_id = 0;
  int64_t warehouse_id = 0;
  date::year_month_day do_date{};
  std::string priority;
  std::string status;
  Decimal requested_quantity;
  Decimal shipped_quantity;
  Decimal delivered_quantity;
  Decimal remaining_quantity;
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
  std::string customer_name;
  std::string so_number;
  std::string sales_order_status;  // filled on reading; "" leaves the key out
  std::optional<std::string> shipping_address;
  std::optional<std::string> sales_name;
  std::string recipient_name;  // the customer's contact person, else its name
  // Newest history row into delivered or completed.
  std::optional<TimePoint> delivered_at;
  std::optional<std::string> proof_photo_url;
  std::optional<std::string> pod_recipient_name;
  std::vector<DeliveryOrderItem> items;  // the single read only
  std::vector<Shipment> shipments;       // the single read only, with their lines
  std::vector<Dispatch> dispatches;      // the single read only
  TimePoint created_at{};
  TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(DeliveryOrder, (),
                      (id, do_number, sales_order_id, customer_id, warehouse_id, do_date,
                       priority, status, requested_quantity, shipped_quantity,
                       delivered_quantity, remaining_quantity, notes, created_by, customer_name,
                       so_number, sales_order_status, shipping_address, sales_name,
                       recipient_name, delivered_at, proof_photo_url, pod_recipient_name, items,
                       shipments, dispatches, created_at, updated_at))
constexpr auto JSONRules(const DeliveryOrder*) {
  return std::array{jsonx::OmitEmpty("customer_name"),      jsonx::OmitEmpty("so_number"),
                    jsonx::OmitEmpty("sales_order_status"), jsonx::OmitEmpty("recipient_name"),
                    jsonx::OmitEmpty("proof_photo_url"),    jsonx::OmitEmpty("pod_recipient_name"),
                    jsonx::OmitEmpty("items"),              jsonx::OmitEmpty("shipments"),
                    jsonx::OmitEmpty("dispatches")};
}
// Filled after the row is read.
constexpr auto ComputedMembers(const DeliveryOrder*) {
  return std::array<std::string_view, 4>{"sales_order_status", "items", "shipments",
                                         "dispatches"};
}

// What a printed delivery order states beside its row: the order's own
// warehouse, where and to whom it goes, and its driver ("" when none is known).
struct DeliveryPrintFacts {
  std::string warehouse_name;
  std::string shipping_address;  // the order's, else the customer's stored address
  std::string recipient_phone;
  std::string driver_name;
};
BOOST_DESCRIBE_STRUCT(DeliveryPrintFacts, (),
                      (warehouse_name, shipping_address, recipient_phone, driver_name))

// A printed line's unit and amount: the order line's subtotal (after its
// discounts) for the quantity this delivery carries.
struct DeliveryPrintLine {
  int64_t id = 0;
  std::string unit;
  Decimal amount;
};
BOOST_DESCRIBE_STRUCT(DeliveryPrintLine, (), (id, unit, amount))

struct DeliveryOrderPrint {
  DeliveryOrder order;
  DeliveryPrintFacts facts;
  std::vector<DeliveryPrintLine> lines;
};

// A list row: the record and the joined sales order's status, none when the
// order could not be joined.
struct DeliveryOrderRow : DeliveryOrder {
  std::optional<std::string> joined_so_status;
};
BOOST_DESCRIBE_STRUCT(DeliveryOrderRow, (DeliveryOrder), (joined_so_status))

// The sales order as distribution sees it.
struct OrderForDelivery {
  int64_t id = 0;
  std::string so_number;
  int64_t customer_id = 0;
  std::optional<int64_t> warehouse_id;
  std::string order_date;
  std::string status;
  std::string order_type;
};

// What a new delivery order is checked against: the order (none when
// missing), the products of its lines in line order, and whether it has an
// open delivery order.
struct DeliveryChecks {
  std::optional<OrderForDelivery> order;
  std::vector<int64_t> products;
  bool open_delivery_order = false;
};
BOOST_DESCRIBE_STRUCT(DeliveryChecks, (), (order, products, open_delivery_order))

// ---- bodies ----

struct DOItemInput {
  int64_t product_id = 0;
  Decimal requested_quantity;
};
BOOST_DESCRIBE_STRUCT(DOItemInput, (), (product_id, requested_quantity))

// warehouse_id 0 or absent: the sales order's warehouse; priority "" or
// absent: normal.
struct DOInput {
  int64_t sales_order_id = 0;
  int64_t warehouse_id = 0;
  std::string priority;
  std::optional<std::string> notes;
  std::vector<DOItemInput> items;
};
BOOST_DESCRIBE_STRUCT(DOInput, (), (sales_order_id, warehouse_id, priority, notes, items))
constexpr auto JSONRules(const DOInput*) { return std::array{jsonx::FreeText("notes")}; }

// ---- the list ----

struct DOFilter {
  int64_t page = 1;
  int64_t per_page = 20;
  std::string search;  // part of the number, ignoring case; % and _ act as wildcards
  std::string status;
  int64_t sales_order_id = 0;  // 0 or less: any
  int64_t customer_id = 0;     // 0 or less: any
  std::string sort_by;         // do_number, do_date, status or customer_name; else newest first
  std::string sort_dir;        // "desc" descends; anything else ascends
};

// ---- writes ----

struct CreatedRow {
  int64_t id = 0;
  TimePoint created_at{};
  TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(CreatedRow, (), (id, created_at, updated_at))

}  // namespace distribution
