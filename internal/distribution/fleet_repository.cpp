// The statements of vehicles, driver accounts, dispatches and the delivery
// order and shipment writes that a dispatch makes.
#include <string>

#include "internal/distribution/errors.hpp"
#include "internal/distribution/shipment_store.hpp"
#include "internal/distribution/store.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/paging/paging.hpp"

namespace distribution {
namespace {

// The database assigns the id and both times, and RETURNING hands them back so that the service
// can complete its answer without a second read.
constexpr std::string_view kCreateFleet =
    "INSERT INTO fleet (plate_number, vehicle_name, vehicle_type, capacity_weight, "
    "capacity_volume, is_active) VALUES ($1, $2, $3, $4, $5, $6) "
    "RETURNING id, created_at, updated_at";

// A macro, because adjacent string literals join at compile time and a constexpr view cannot be
// joined that way. The blank at the end keeps the last column apart from the FROM that follows.
// Keep the columns in step with the fields described for Vehicle.
#define FLEET_COLUMNS                                                                     \
  "id, plate_number, vehicle_name, vehicle_type, capacity_weight, capacity_volume, "      \
  "is_active, created_at, updated_at "

constexpr std::string_view kGetFleetByID = "SELECT " FLEET_COLUMNS "FROM fleet WHERE id = $1";

// A null $1 makes the first condition true and lets every vehicle through; false keeps only the
// inactive ones. The cast gives the parameter a type where it is only tested for null. Ordering by
// the id keeps rows from moving between pages.
constexpr std::string_view kListFleet =
    "SELECT " FLEET_COLUMNS "FROM fleet WHERE ($1::boolean IS NULL OR is_active = $1::boolean) "
    "ORDER BY id LIMIT $2 OFFSET $3";

// Must keep the same condition as kListFleet, or the total would no longer fit the pages.
constexpr std::string_view kCountFleet =
    "SELECT count(*) FROM fleet WHERE ($1::boolean IS NULL OR is_active = $1::boolean)";

#undef FLEET_COLUMNS

// Selects the same application_access that kCreateDriverUser writes, so a new driver shows up here
// once its transaction commits.
constexpr std::string_view kListActiveUsersForDriverPicker =
    "SELECT id, name FROM users WHERE is_active AND application_access = 'driver' "
    "ORDER BY name";

// Role, access and the active flag are fixed here, so a caller chooses only name, email and
// password hash.
constexpr std::string_view kCreateDriverUser =
    "INSERT INTO users (name, email, password, role, application_access, is_active) "
    "VALUES ($1, $2, $3, 'employee', 'driver', true) RETURNING id, name";

constexpr std::string_view kSetDeliveryOrderStatus =
    "UPDATE delivery_orders SET status = $2, updated_at = now() WHERE id = $1";

// FOR UPDATE holds the row until the transaction ends, so the status the service checks cannot
// change before the dispatch sets it to in transit.
constexpr std::string_view kGetShipmentForDispatch =
    "SELECT id, delivery_order_id, status FROM shipments WHERE id = $1 FOR UPDATE";

// The two times as RFC 3339 in UTC with whole seconds.
#define DISPATCH_COLUMNS                                                                      \
  "id, delivery_order_id, shipment_id, fleet_id, priority, queue_order, driver_id, "          \
  "to_char(scheduled_for AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS scheduled_for, " \
  "status, "                                                                                  \
  "to_char(dispatched_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS dispatched_at, " \
  "dispatcher_id, created_at, updated_at "

// Latest means the highest id, not the highest place. With dispatch 4 at place 5 and dispatch 7 at
// place 2, this returns dispatch 7, and the next default place is 3.
constexpr std::string_view kGetLatestDispatchByDeliveryOrder =
    "SELECT " DISPATCH_COLUMNS "FROM dispatches WHERE delivery_order_id = $1 "
    "ORDER BY id DESC LIMIT 1";

// Sorted by place, with the id settling ties, since a client may send a queue_order that is
// already taken.
constexpr std::string_view kListDispatchesByDeliveryOrder =
    "SELECT " DISPATCH_COLUMNS "FROM dispatches WHERE delivery_order_id = $1 "
    "ORDER BY queue_order, id";

#undef DISPATCH_COLUMNS

// Both times arrive as text and are cast here; a null stays null through the cast. The
// placeholders follow the argument order in Repository::CreateDispatch, so change the two
// together.
constexpr std::string_view kCreateDispatch =
    "INSERT INTO dispatches (delivery_order_id, shipment_id, fleet_id, priority, queue_order, "
    "driver_id, scheduled_for, status, dispatched_at, dispatcher_id) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7::timestamptz, $8, $9::timestamptz, $10) "
    "RETURNING id, created_at, updated_at";

// The same limits as in the service, so a page it has already normalised should pass unchanged,
// while a direct caller is still bounded.
constexpr paging::Rules kFleetPaging{.default_per_page = 20, .max_per_page = 100};


}  // namespace

CreatedRow Repository::CreateFleet(database::DBTX& db, const Vehicle& v) {
  return database::Scan<CreatedRow>(db.QueryRow(kCreateFleet, v.plate_number, v.vehicle_name,
                                                v.vehicle_type, v.capacity_weight,
                                                v.capacity_volume, v.is_active));
}

// No row gives an empty optional and not an error; the service turns that into ErrNotFound.
std::optional<Vehicle> Repository::FleetByID(database::DBTX& db, int64_t id) {
  return database::ScanFirst<Vehicle>(db.Query(kGetFleetByID, id));
}

std::vector<Vehicle> Repository::ListFleet(database::DBTX& db, const FleetFilter& f) {
  const paging::Page p = paging::Normalize(f.page, f.per_page, kFleetPaging);
  return database::ScanAll<Vehicle>(db.Query(kListFleet, f.active, p.per_page, p.Offset()));
}

// Only the active filter counts here; page and per_page have no effect on the total.
int64_t Repository::CountFleet(database::DBTX& db, const FleetFilter& f) {
  return db.QueryRow(kCountFleet, f.active).Int64(0);
}

std::vector<DriverOption> Repository::ListActiveUsersForDriverPicker(database::DBTX& db) {
  return database::ScanAll<DriverOption>(db.Query(kListActiveUsersForDriverPicker));
}

// Expects a finished hash: the value goes into the password column as given.
DriverOption Repository::CreateDriverUser(database::DBTX& db, const std::string& name,
                                          const std::string& email,
                                          const std::string& password_hash) {
  return database::Scan<DriverOption>(db.QueryRow(kCreateDriverUser, name, email, password_hash));
}

// An update that touches no row throws, so the caller leaves before its commit and the earlier
// writes of the transaction are not kept.
void Repository::SetDeliveryOrderStatus(database::DBTX& db, int64_t id, std::string_view status) {
  if (db.Exec(kSetDeliveryOrderStatus, id, status) == 0) throw errors::Error(ErrNotFound);
}

// The record is filled by position, and several neighbours are strings, so a swapped pair would
// still compile. The dispatch step passes its new row's id as reference_id, which is why the
// dispatch is inserted before its history.
int64_t Repository::CreateDeliveryStatusHistory(database::DBTX& db, int64_t delivery_order_id,
                                                std::string_view from, std::string_view to,
                                                std::string_view reason,
                                                std::string_view reference_type,
                                                int64_t reference_id, int64_t changed_by) {
  return shipdb::CreateDeliveryStatusHistory(
      db, {delivery_order_id, std::string(from), std::string(to), std::string(reason),
           std::string(reference_type), reference_id, changed_by});
}

// Needs an open transaction, as the lock would otherwise end with the statement. CreateDispatch
// takes it after the order locks and before the collection sheet; taking them in another order
// elsewhere could deadlock.
std::optional<ShipmentForDispatch> Repository::ShipmentForDispatchLocked(database::DBTX& db,
                                                                         int64_t id) {
  database::EnterLock(db);
  return database::ScanFirst<ShipmentForDispatch>(db.Query(kGetShipmentForDispatch, id));
}

void Repository::SetShipmentStatus(database::DBTX& db, int64_t id, std::string_view status) {
  shipdb::SetShipmentStatus(db, id, status);
}

// Empty when the order has no dispatch yet, in which case the default place is 1.
std::optional<Dispatch> Repository::LatestDispatch(database::DBTX& db,
                                                   int64_t delivery_order_id) {
  return database::ScanFirst<Dispatch>(
      db.Query(kGetLatestDispatchByDeliveryOrder, delivery_order_id));
}

// The planned time is stored from the separate argument, and d.scheduled_for is not read. Sent
// "tomorrow", the row gets null while the answer built from d still shows "tomorrow".
CreatedRow Repository::CreateDispatch(database::DBTX& db, const Dispatch& d,
                                      const std::optional<std::string>& scheduled_for) {
  return database::Scan<CreatedRow>(db.QueryRow(
      kCreateDispatch, d.delivery_order_id, d.shipment_id, d.fleet_id, d.priority, d.queue_order,
      d.driver_id, scheduled_for, d.status, d.dispatched_at, d.dispatcher_id));
}

std::vector<Dispatch> Repository::DispatchesByDeliveryOrder(database::DBTX& db,
                                                            int64_t delivery_order_id) {
  return database::ScanAll<Dispatch>(db.Query(kListDispatchesByDeliveryOrder, delivery_order_id));
}

}  // namespace distribution
