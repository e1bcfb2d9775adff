#pragma once
// Tracking: the events recorded against a shipment, the summary and lookup
// built from them, the live-location port, and the records of the
// distribution map. Positions travel as plain numbers, unlike money.
#include <date/date.h>

#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/distribution/shipment_model.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace distribution {

struct TrackingEvent {
  int64_t id = 0;
  int64_t shipment_id = 0;
  timeutil::TimePoint event_time{};
  std::string status;
  std::string source;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> accuracy_m;
  std::optional<double> speed_mps;
  std::optional<double> heading_deg;
  std::optional<std::string> note;
  std::optional<std::string> provider_ref;
  std::optional<int64_t> created_by;
  timeutil::TimePoint created_at{};
};
BOOST_DESCRIBE_STRUCT(TrackingEvent, (),
                      (id, shipment_id, event_time, status, source, latitude, longitude,
                       accuracy_m, speed_mps, heading_deg, note, provider_ref, created_by,
                       created_at))

// event_time: RFC 3339; absent or "" means now.
struct TrackingEventInput {
  std::optional<std::string> event_time;
  std::string status;
  std::string source;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> accuracy_m;
  std::optional<double> speed_mps;
  std::optional<double> heading_deg;
  std::optional<std::string> note;
  std::optional<std::string> provider_ref;
};
BOOST_DESCRIBE_STRUCT(TrackingEventInput, (),
                      (event_time, status, source, latitude, longitude, accuracy_m, speed_mps,
                       heading_deg, note, provider_ref))
constexpr auto JSONRules(const TrackingEventInput*) {
  return std::array{jsonx::FreeText("note"), jsonx::FreeText("provider_ref")};
}

struct TrackingPoint {
  double latitude = 0;
  double longitude = 0;
  double accuracy_m = 0;  // 0 when the event has none
  timeutil::TimePoint event_time{};
  std::string source;
  bool is_live = false;
};
BOOST_DESCRIBE_STRUCT(TrackingPoint, (),
                      (latitude, longitude, accuracy_m, event_time, source, is_live))

struct RealTimeInfo {
  bool available = false;
  std::optional<std::string> provider;
};
BOOST_DESCRIBE_STRUCT(RealTimeInfo, (), (available, provider))

struct TrackingSummary {
  Shipment shipment;
  std::optional<TrackingPoint> latest;
  std::vector<TrackingEvent> history;  // newest first
  RealTimeInfo real_time;
};
BOOST_DESCRIBE_STRUCT(TrackingSummary, (), (shipment, latest, history, real_time))

struct LookupResult {
  std::string query;
  std::string matched_by;  // do_number, shipment_number, tracking_number or barcode
  std::vector<TrackingSummary> shipments;
};
BOOST_DESCRIBE_STRUCT(LookupResult, (), (query, matched_by, shipments))

// A position from a live-location provider.
struct LiveLocation {
  double latitude = 0;
  double longitude = 0;
  double accuracy_m = 0;
  timeutil::TimePoint observed_at{};
  std::string source;
};

// Live positions from outside the event log. None is wired; whoever adds one
// answers Latest with none when it knows nothing.
class LocationProvider {
 public:
  virtual ~LocationProvider() = default;
  virtual bool Active() const = 0;
  virtual std::optional<LiveLocation> Latest(int64_t shipment_id) const = 0;
  virtual std::string Name() const = 0;
};

// Who asks: a buyer sees only the shipments of their own customer.
struct Viewer {
  int64_t user_id = 0;
  bool buyer = false;
};

// ---- the distribution map ----

struct MapPlace {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::string address;  // left out when empty
  std::string city;     // left out when empty
  bool is_active = false;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<std::string> coordinate_precision;
};
BOOST_DESCRIBE_STRUCT(MapPlace, (),
                      (id, code, name, address, city, is_active, latitude, longitude,
                       coordinate_precision))
constexpr auto JSONRules(const MapPlace*) {
  return std::array{jsonx::OmitEmpty("address"), jsonx::OmitEmpty("city")};
}

struct FleetPosition {
  int64_t fleet_id = 0;
  std::string plate_number;
  std::string vehicle_name;
  std::string priority;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<timeutil::TimePoint> last_fix_at;
};
BOOST_DESCRIBE_STRUCT(FleetPosition, (),
                      (fleet_id, plate_number, vehicle_name, priority, latitude, longitude,
                       last_fix_at))

struct ActiveLocation {
  int64_t shipment_id = 0;
  std::string shipment_number;
  std::string do_number;
  std::string status;
  date::year_month_day ship_date{};
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<timeutil::TimePoint> last_fix_at;
};
BOOST_DESCRIBE_STRUCT(ActiveLocation, (),
                      (shipment_id, shipment_number, do_number, status, ship_date, latitude,
                       longitude, last_fix_at))

struct MapFeed {
  std::vector<MapPlace> warehouses;
  std::vector<MapPlace> stores;
  std::vector<FleetPosition> fleets;
  std::vector<ActiveLocation> shipments;
};
BOOST_DESCRIBE_STRUCT(MapFeed, (), (warehouses, stores, fleets, shipments))

}  // namespace distribution
