#pragma once
// Shipments: one consignment loaded against a delivery order, its lines and
// the request body that creates one.
#include <date/date.h>

#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/distribution/fleet_model.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace distribution {

// Shipment statuses. Nothing writes failed or cancelled; both are accepted
// by the table, and a cancelled shipment is skipped by delivery completion.
inline constexpr std::string_view kShipmentPending = "pending";
inline constexpr std::string_view kShipmentInTransit = "in_transit";
inline constexpr std::string_view kShipmentDelivered = "delivered";
inline constexpr std::string_view kShipmentCancelled = "cancelled";

struct ShipmentItem {
  int64_t id = 0;
  int64_t shipment_id = 0;
  int64_t delivery_order_item_id = 0;
  int64_t product_id = 0;
  decimal::Decimal shipped_quantity;
  decimal::Decimal delivered_quantity;
  std::string product_code;  // "" for a missing product
  std::string product_name;
};
BOOST_DESCRIBE_STRUCT(ShipmentItem, (),
                      (id, shipment_id, delivery_order_item_id, product_id, shipped_quantity,
                       delivered_quantity, product_code, product_name))
constexpr auto JSONRules(const ShipmentItem*) {
  return std::array{jsonx::OmitEmpty("product_code"), jsonx::OmitEmpty("product_name")};
}

// Tracking number and barcode read "" where the column is null.
struct Shipment {
  int64_t id = 0;
  std::string shipment_number;
  std::string tracking_number;
  std::string barcode;
  int64_t delivery_order_id = 0;
  std::string status;
  date::year_month_day ship_date{};
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
  std::vector<ShipmentItem> items;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(Shipment, (),
                      (id, shipment_number, tracking_number, barcode, delivery_order_id, status,
                       ship_date, notes, created_by, items, created_at, updated_at))
constexpr auto JSONRules(const Shipment*) { return std::array{jsonx::OmitEmpty("items")}; }
constexpr auto ComputedMembers(const Shipment*) {
  return std::array<std::string_view, 1>{"items"};
}

// ---- the body ----

struct ShipmentItemInput {
  int64_t product_id = 0;
  decimal::Decimal shipped_quantity;
};
BOOST_DESCRIBE_STRUCT(ShipmentItemInput, (), (product_id, shipped_quantity))
// The lines' column keeps two places.
constexpr auto JSONRules(const ShipmentItemInput*) {
  return std::array{jsonx::Scale("shipped_quantity", 2)};
}

// ship_date "" or absent: today in the business zone. With `dispatch` the
// shipment goes onto its vehicle in the same transaction; null is absent.
struct ShipmentInput {
  std::string ship_date;
  std::optional<std::string> notes;
  std::vector<ShipmentItemInput> items;
  std::optional<DispatchInfo> dispatch;
};
BOOST_DESCRIBE_STRUCT(ShipmentInput, (), (ship_date, notes, items, dispatch))
constexpr auto JSONRules(const ShipmentInput*) { return std::array{jsonx::FreeText("notes")}; }

// The delivery-order columns the writes read, from the locked row.
struct DOLocked {
  int64_t id = 0;
  int64_t sales_order_id = 0;
  int64_t warehouse_id = 0;
  std::string status;
  decimal::Decimal requested_quantity;
  decimal::Decimal shipped_quantity;
  decimal::Decimal delivered_quantity;
  decimal::Decimal remaining_quantity;
};
BOOST_DESCRIBE_STRUCT(DOLocked, (),
                      (id, sales_order_id, warehouse_id, status, requested_quantity,
                       shipped_quantity, delivered_quantity, remaining_quantity))

// A line of a shipment request once checked: product, delivery-order line, quantity.
struct ShipLine {
  int64_t product_id = 0;
  int64_t do_item_id = 0;
  decimal::Decimal quantity;
};

struct DOLineLocked {
  int64_t id = 0;
  int64_t product_id = 0;
  decimal::Decimal requested_quantity;
  decimal::Decimal shipped_quantity;
  decimal::Decimal delivered_quantity;
  decimal::Decimal remaining_quantity;
};
BOOST_DESCRIBE_STRUCT(DOLineLocked, (),
                      (id, product_id, requested_quantity, shipped_quantity, delivered_quantity,
                       remaining_quantity))

}  // namespace distribution
