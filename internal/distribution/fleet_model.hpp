#pragma once
// Vehicles, driver accounts and dispatches: the records and their JSON views,
// the request bodies and the fleet list's filter.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace distribution {

// ---- fleet ----

struct Vehicle {
  int64_t id = 0;
  std::string plate_number;
  std::string vehicle_name;
  std::optional<std::string> vehicle_type;
  std::optional<decimal::Decimal> capacity_weight;
  std::optional<decimal::Decimal> capacity_volume;
  bool is_active = true;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(Vehicle, (),
                      (id, plate_number, vehicle_name, vehicle_type, capacity_weight,
                       capacity_volume, is_active, created_at, updated_at))

// Capacities are kept as sent: the answer of the create shows them before the
// column rounds them.
struct VehicleInput {
  std::string plate_number;
  std::string vehicle_name;
  std::optional<std::string> vehicle_type;
  std::optional<decimal::Decimal> capacity_weight;
  std::optional<decimal::Decimal> capacity_volume;
  std::optional<bool> is_active;
};
BOOST_DESCRIBE_STRUCT(VehicleInput, (),
                      (plate_number, vehicle_name, vehicle_type, capacity_weight,
                       capacity_volume, is_active))
constexpr auto JSONRules(const VehicleInput*) {
  return std::array{jsonx::FreeText("plate_number"), jsonx::FreeText("vehicle_name"),
                    jsonx::FreeText("vehicle_type")};
}

struct FleetFilter {
  int64_t page = 1;
  int64_t per_page = 20;
  std::optional<bool> active;  // none: every vehicle
};

// ---- driver accounts ----

struct DriverOption {
  int64_t id = 0;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(DriverOption, (), (id, name))

struct DriverInput {
  std::string name;
};
BOOST_DESCRIBE_STRUCT(DriverInput, (), (name))
constexpr auto JSONRules(const DriverInput*) { return std::array{jsonx::FreeText("name")}; }

// ---- dispatches ----

// The times are RFC 3339 texts; read from the table they are UTC with whole
// seconds ("2026-04-02T03:04:05Z").
struct Dispatch {
  int64_t id = 0;
  int64_t delivery_order_id = 0;
  int64_t shipment_id = 0;
  int64_t fleet_id = 0;
  std::string priority;
  int32_t queue_order = 0;
  std::optional<int64_t> driver_id;
  std::optional<std::string> scheduled_for;
  std::string status;
  std::optional<std::string> dispatched_at;
  std::optional<int64_t> dispatcher_id;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(Dispatch, (),
                      (id, delivery_order_id, shipment_id, fleet_id, priority, queue_order,
                       driver_id, scheduled_for, status, dispatched_at, dispatcher_id,
                       created_at, updated_at))

// The dispatch of a shipment; the inline form of a new shipment carries the
// same fields but the shipment. queue_order 0: the next after the latest.
struct DispatchInfo {
  int64_t fleet_id = 0;
  std::optional<int64_t> driver_id;
  std::string priority;
  int32_t queue_order = 0;
  std::string scheduled_for;
};
BOOST_DESCRIBE_STRUCT(DispatchInfo, (),
                      (fleet_id, driver_id, priority, queue_order, scheduled_for))
constexpr auto JSONRules(const DispatchInfo*) {
  return std::array{jsonx::FreeText("scheduled_for")};
}

struct DispatchInput : DispatchInfo {
  int64_t shipment_id = 0;
};
BOOST_DESCRIBE_STRUCT(DispatchInput, (DispatchInfo), (shipment_id))

// What the dispatch needs of a locked shipment.
struct ShipmentForDispatch {
  int64_t id = 0;
  int64_t delivery_order_id = 0;
  std::string status;
};
BOOST_DESCRIBE_STRUCT(ShipmentForDispatch, (), (id, delivery_order_id, status))

}  // namespace distribution
