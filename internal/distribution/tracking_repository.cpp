/*
 * Runs the SQL behind tracking and turns the rows into the records the service works with. Reads
 * of one shipment or one event throw ErrNotFound when no row comes back, while list reads return
 * an empty vector. The service builds on both: it catches ErrNotFound to tell a new provider
 * reference from a known one, and it takes the first listed event as the newest, so the sort
 * orders in the SQL are part of the contract. The one write runs in a transaction.
 */
#include <date/date.h>

#include "internal/auth/storequeries.hpp"
#include "internal/distribution/errors.hpp"
#include "internal/distribution/tracking_store.hpp"
#include "internal/warehouses/queries.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/jsonx/jsonx.hpp"

namespace distribution {
namespace {

// Adjacent string literals join into one statement, so the list has to end in a space before the
// WHERE or JOIN that follows, and those parts must use the alias s set here. COALESCE turns a
// missing tracking number or barcode into empty text.
#define SHIPMENT_COLUMNS_FROM                                                                      \
  "s.id, s.shipment_number, COALESCE(s.tracking_number, '') AS tracking_number, "            \
  "COALESCE(s.barcode, '') AS barcode, s.delivery_order_id, s.status, s.ship_date, s.notes, " \
  "s.created_by, s.created_at, s.updated_at FROM shipments s "

// The positions are read as the double nearest to the stored decimal.
#define EVENT_COLUMNS                                                                           \
  "id, shipment_id, event_time, status, source, latitude::float8 AS latitude, "                 \
  "longitude::float8 AS longitude, accuracy_m::float8 AS accuracy_m, speed_mps::float8 AS "     \
  "speed_mps, heading_deg::float8 AS heading_deg, note, provider_ref, created_by, created_at " \
  "FROM shipment_tracking_events "

constexpr std::string_view kGetShipmentByID = "SELECT " SHIPMENT_COLUMNS_FROM "WHERE s.id = $1";
constexpr std::string_view kGetShipmentByShipmentNumber =
    "SELECT " SHIPMENT_COLUMNS_FROM "WHERE s.shipment_number = $1";
constexpr std::string_view kGetShipmentByTrackingNumber =
    "SELECT " SHIPMENT_COLUMNS_FROM "WHERE s.tracking_number = $1";
constexpr std::string_view kGetShipmentByBarcode = "SELECT " SHIPMENT_COLUMNS_FROM "WHERE s.barcode = $1";
// One delivery order can have several shipments, so this may give many rows; ordering by id keeps
// their sequence the same from call to call.
constexpr std::string_view kListShipmentsByDeliveryOrderNumber =
    "SELECT " SHIPMENT_COLUMNS_FROM
    "JOIN delivery_orders d ON d.id = s.delivery_order_id WHERE d.do_number = $1 ORDER BY s.id";

// Events with the same event_time come with the higher id first: events 5 and 6, both at 10:00,
// are listed as 6, 5. kShipmentLatestEvent sorts the same way, so its row is the first row of this
// list. Change the two together, along with the LATERAL subqueries below.
constexpr std::string_view kListShipmentTrackingEvents =
    "SELECT " EVENT_COLUMNS "WHERE shipment_id = $1 ORDER BY event_time DESC, id DESC";
constexpr std::string_view kShipmentLatestEvent =
    "SELECT " EVENT_COLUMNS "WHERE shipment_id = $1 ORDER BY event_time DESC, id DESC LIMIT 1";
// The reference is matched within one shipment, so the same provider_ref on another shipment is
// not taken for a repeat.
constexpr std::string_view kGetShipmentTrackingEventByProviderRef =
    "SELECT " EVENT_COLUMNS "WHERE shipment_id = $1 AND provider_ref = $2";

// A number goes in as the text of its shortest decimal form; the column's
// scale rounds it.
constexpr std::string_view kCreateShipmentTrackingEvent =
    "INSERT INTO shipment_tracking_events (shipment_id, event_time, status, source, latitude, "
    "longitude, accuracy_m, speed_mps, heading_deg, note, provider_ref, created_by) "
    "VALUES ($1, $2::timestamptz, $3, $4, $5::numeric, $6::numeric, $7::numeric, $8::numeric, "
    "$9::numeric, $10, $11, $12) RETURNING id, created_at";

// The inner joins give no row for an unknown shipment, while an order whose customer_id is NULL
// still gives one. ShipmentCustomerID treats both as not found.
constexpr std::string_view kShipmentCustomerID =
    "SELECT so.customer_id FROM shipments s "
    "JOIN delivery_orders d ON d.id = s.delivery_order_id "
    "JOIN sales_orders so ON so.id = d.sales_order_id WHERE s.id = $1";

// Pending and in-transit shipments with the position of their newest event
// (event time, then id); none without events.
constexpr std::string_view kActiveShipmentLocations =
    "SELECT s.id AS shipment_id, s.shipment_number, d.do_number, s.status, s.ship_date, "
    "e.latitude::float8 AS latitude, e.longitude::float8 AS longitude, e.event_time AS last_fix_at "
    "FROM shipments s JOIN delivery_orders d ON d.id = s.delivery_order_id "
    "LEFT JOIN LATERAL (SELECT latitude, longitude, event_time FROM shipment_tracking_events "
    "WHERE shipment_id = s.id ORDER BY event_time DESC, id DESC LIMIT 1) e ON true "
    "WHERE s.status IN ('pending', 'in_transit') ORDER BY s.id";

// One row per vehicle with a dispatch of an in-transit shipment: the newest
// event over those shipments, where a shipment without any event sorts first
// (nulls first in a descending order) and so leaves the vehicle without a
// position. Each shipment contributes only its own newest event, which keeps
// the per-vehicle pick the same as over all events.
constexpr std::string_view kFleetLatestLocations =
    "SELECT DISTINCT ON (f.id) f.id AS fleet_id, f.plate_number, f.vehicle_name, dp.priority, "
    "e.latitude::float8 AS latitude, e.longitude::float8 AS longitude, e.event_time AS last_fix_at "
    "FROM dispatches dp JOIN shipments s ON s.id = dp.shipment_id AND s.status = 'in_transit' "
    "JOIN fleet f ON f.id = dp.fleet_id "
    "LEFT JOIN LATERAL (SELECT id, latitude, longitude, event_time FROM shipment_tracking_events "
    "WHERE shipment_id = s.id ORDER BY event_time DESC, id DESC LIMIT 1) e ON true "
    "ORDER BY f.id, e.event_time DESC, e.id DESC, dp.id DESC";

#undef SHIPMENT_COLUMNS_FROM
#undef EVENT_COLUMNS

// Throwing on an empty result lets callers use the shipment without a check, and lets the service
// call ShipmentByID just to prove that a shipment exists.
Shipment OneShipment(database::Result res) {
  auto s = database::ScanFirst<Shipment>(res);
  if (!s) throw errors::Error(ErrNotFound);
  return std::move(*s);
}
// The service catches this ErrNotFound when it looks up a provider reference, and goes on to
// insert. A different error here would make first-time events fail.
TrackingEvent OneEvent(database::Result res) {
  auto e = database::ScanFirst<TrackingEvent>(res);
  if (!e) throw errors::Error(ErrNotFound);
  return std::move(*e);
}

// An absent value stays absent and is stored as NULL; a measured 0 is a value and is sent as text.
std::optional<std::string> NumberText(const std::optional<double>& v) {
  if (!v) return std::nullopt;
  return jsonx::ShortestNumberText(*v);
}

// Both coordinates or neither.
void SetPosition(MapPlace& p, const std::optional<decimal::Decimal>& lat,
                 const std::optional<decimal::Decimal>& lng) {
  // With a latitude but no longitude the place keeps both fields empty, so a reader never has to
  // deal with half a position.
  if (!lat || !lng) return;
  p.latitude = lat->ToDouble();
  p.longitude = lng->ToDouble();
}

}  // namespace

// Members are initialised in the order of their declaration, so pool_ has to be declared ahead of
// delivery_: the move may leave the parameter empty, and a copy taken after it would hold no pool.
TrackingRepository::TrackingRepository(std::shared_ptr<database::Pool> pool)
    : pool_(pool), delivery_(std::move(pool)) {}

Shipment TrackingRepository::ShipmentByID(int64_t id) {
  return OneShipment(pool_->Query(kGetShipmentByID, id));
}
Shipment TrackingRepository::ShipmentByShipmentNumber(const std::string& number) {
  return OneShipment(pool_->Query(kGetShipmentByShipmentNumber, number));
}
Shipment TrackingRepository::ShipmentByTrackingNumber(const std::string& number) {
  return OneShipment(pool_->Query(kGetShipmentByTrackingNumber, number));
}
Shipment TrackingRepository::ShipmentByBarcode(const std::string& barcode) {
  return OneShipment(pool_->Query(kGetShipmentByBarcode, barcode));
}
// An unknown number gives an empty vector, not ErrNotFound, unlike the single reads above. The
// lookup in the service turns the empty list into the error.
std::vector<Shipment> TrackingRepository::ShipmentsByDeliveryOrderNumber(
    const std::string& do_number) {
  return database::ScanAll<Shipment>(
      pool_->Query(kListShipmentsByDeliveryOrderNumber, do_number));
}

// An unknown shipment gives the same empty list as one without events, so the service loads the
// shipment first to tell them apart.
std::vector<TrackingEvent> TrackingRepository::ShipmentTrackingEvents(int64_t shipment_id) {
  return database::ScanAll<TrackingEvent>(pool_->Query(kListShipmentTrackingEvents, shipment_id));
}
TrackingEvent TrackingRepository::ShipmentLatestEvent(int64_t shipment_id) {
  return OneEvent(pool_->Query(kShipmentLatestEvent, shipment_id));
}
TrackingEvent TrackingRepository::ShipmentTrackingEventByProviderRef(int64_t shipment_id,
                                                                     const std::string& ref) {
  return OneEvent(pool_->Query(kGetShipmentTrackingEventByProviderRef, shipment_id, ref));
}

CreatedEvent TrackingRepository::CreateShipmentTrackingEvent(const TrackingEvent& e) {
  // PostgreSQL keeps timestamps to the microsecond, so finer digits are cut here rather than left
  // to its rounding: 08:30:00.1234567 goes in as 08:30:00.123456Z. The Z marks the text as UTC,
  // whatever the time zone of the session.
  const std::string at =
      date::format("%FT%TZ", date::floor<std::chrono::microseconds>(e.event_time));
  // In a transaction of its own: the request's idempotency record commits with it.
  return pool_->WithTx([&](database::Tx& tx) {
    // The arguments fill $1 to $12 by position, so their order must follow the column list of the
    // INSERT. A swap of two numbers, such as speed and heading, would still run and store the
    // wrong values.
    return database::Scan<CreatedEvent>(tx.QueryRow(
        kCreateShipmentTrackingEvent, e.shipment_id, at, e.status, e.source,
        NumberText(e.latitude), NumberText(e.longitude), NumberText(e.accuracy_m),
        NumberText(e.speed_mps), NumberText(e.heading_deg), e.note, e.provider_ref,
        e.created_by));
  });
}

int64_t TrackingRepository::CustomerByUserID(int64_t user_id) {
  return delivery_.CustomerByUserID(user_id);
}

int64_t TrackingRepository::ShipmentCustomerID(int64_t shipment_id) {
  // The row count is tested first, so that the NULL test does not read a row that is not there.
  database::Result res = pool_->Query(kShipmentCustomerID, shipment_id);
  // A shipment of an order without a customer is no buyer's.
  if (res.Rows() == 0 || res.IsNull(0, 0)) throw errors::Error(ErrNotFound);
  return res.Int64(0, 0);
}

std::vector<MapPlace> TrackingRepository::ListWarehouseLocations() {
  std::vector<MapPlace> out;
  for (const warehouses::Location& w : warehouses::ListWarehouseLocations(*pool_)) {
    // The fields are filled by position, and several neighbours share a type, so reordering
    // MapPlace could swap values without a compile error. The coordinates start empty and
    // SetPosition fills them. A missing address or city becomes empty text, which the JSON rules
    // leave out.
    MapPlace p{w.id, w.code, w.name, w.address.value_or(""), w.city.value_or(""), w.is_active,
               std::nullopt, std::nullopt, w.coordinate_precision};
    SetPosition(p, w.latitude, w.longitude);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<MapPlace> TrackingRepository::ListStoreLocations() {
  std::vector<MapPlace> out;
  for (const auth::ListStoreLocationsRow& s : auth::ListStoreLocations(*pool_)) {
    // This query's rows are used without address or city, so both are empty here and drop out of
    // the JSON.
    MapPlace p{s.id, s.code, s.name, "", "", s.is_active, std::nullopt, std::nullopt,
               s.coordinate_precision};
    SetPosition(p, s.latitude, s.longitude);
    out.push_back(std::move(p));
  }
  return out;
}

// A shipment without events still appears, with no position and no last_fix_at. If its newest
// event has no coordinates, last_fix_at is set but the position is empty.
std::vector<ActiveLocation> TrackingRepository::ActiveShipmentLocations() {
  return database::ScanAll<ActiveLocation>(pool_->Query(kActiveShipmentLocations));
}

// DISTINCT ON keeps the first row per vehicle. Where two dispatches of one vehicle tie on the
// event, as when both carry the same shipment, the higher dispatch id wins and supplies the
// priority.
std::vector<FleetPosition> TrackingRepository::FleetLatestLocations() {
  return database::ScanAll<FleetPosition>(pool_->Query(kFleetLatestLocations));
}

}  // namespace distribution
