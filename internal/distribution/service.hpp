#pragma once
// The delivery-order rules over the Store: creation (by hand and from the
// sales confirm cascade), the single read, the lists, and the sync that copies
// a delivery order's progress onto its sales order. Failures are thrown as
// errors::Error (the package's kinds, plain texts, database errors unchanged).
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/distribution/errors.hpp"
#include "internal/distribution/fleet_model.hpp"
#include "internal/distribution/model.hpp"
#include "internal/distribution/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace logger {
class Logger;
}
namespace auth {
class PasswordHasher;
}

namespace distribution {

// The document-number port: the next counter of a key in a bucket, drawn on
// the given handle so that it rolls back with the caller's transaction.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* db)>;

// Files a dispatched delivery order into its driver's collection sheet, on
// the dispatch's transaction: (transaction, driver id, delivery order id,
// delivery order date as YYYY-MM-DD).
using LHPPGrouper = std::function<void(database::DBTX& db, int64_t driver_id,
                                       int64_t delivery_order_id, std::string_view do_date)>;

struct FleetPage {
  std::vector<Vehicle> rows;
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 20;
};

struct Page {
  std::vector<DeliveryOrder> rows;
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 20;
};

class Service {
 public:
  Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock loc);

  // createdBy 0: no acting user, created_by stays null. Returns the single
  // read of the new delivery order after the commit.
  DeliveryOrder CreateDeliveryOrder(const logger::Logger& log, int64_t created_by,
                                    const DOInput& in) const;
  // With its lines and the sales order's current status; ErrNotFound.
  DeliveryOrder GetDeliveryOrder(const logger::Logger& log, int64_t id) const;
  // Without lines; the page and page size as served.
  Page ListDeliveryOrders(const logger::Logger& log, DOFilter f) const;
  // The live customer of a user; ErrNotFound when there is none.
  int64_t CustomerByUserID(int64_t user_id) const;

  // Fills sales_order_status from the sales order; a failed read is logged
  // and leaves it empty. Never throws.
  void HydrateSalesOrderStatus(const logger::Logger& log, DeliveryOrder& d) const;
  // Copies `status` onto the sales order inside the caller's transaction and,
  // for delivered or completed, settles a cash-on-delivery order. A cancelled
  // order is left alone. Failures are logged, never thrown: the caller's
  // transaction then fails at its commit.
  void SyncSalesOrderStatus(const logger::Logger& log, database::DBTX& db, int64_t sales_order_id,
                            std::string_view status, int64_t delivery_order_id) const;

  // "DO-<YYYYMM>-<counter, six digits or more>".
  static std::string Number(date::year_month_day day, int64_t counter);

  // ---- fleet, driver accounts and dispatch (fleet.cpp, dispatch.cpp) ----
  // Without a grouper no collection sheet is touched.
  Service& WithLHPPGrouper(LHPPGrouper grouper);
  // Driver accounts are hashed through it, off the request threads.
  Service& WithPasswordHasher(std::shared_ptr<const auth::PasswordHasher> hasher);

  Vehicle CreateVehicle(const VehicleInput& in) const;
  // ErrNotFound.
  Vehicle GetVehicle(int64_t id) const;
  FleetPage ListFleet(FleetFilter f) const;

  std::vector<DriverOption> ListDrivers() const;
  // An account no password opens, with a generated address.
  DriverOption CreateDriver(std::string_view name) const;

  // Reads the ids unlocked, then locks the sales order, the delivery order
  // and the shipment, runs the dispatch step and puts the delivery order in
  // transit and its sales order at shipped.
  Dispatch CreateDispatch(const logger::Logger& log, int64_t delivery_order_id, int64_t user_id,
                          const DispatchInput& in) const;
  // The dispatch step, on the caller's transaction, which already holds the
  // sales order, the delivery order `d` and the shipment rows. Writes the
  // dispatch, the history row and the shipment's status and files the sheet;
  // the delivery order's own status is the caller's to write.
  Dispatch CreateDispatchLocked(database::DBTX& tx, const DeliveryOrder& d, int64_t shipment_id,
                                const DispatchInfo& info, int64_t user_id) const;

 private:
  std::shared_ptr<Store> store_;
  Seq seq_;
  timeutil::BusinessClock loc_;
  LHPPGrouper lhpp_grouper_;
  std::shared_ptr<const auth::PasswordHasher> hasher_;
};

// Whether a status leaves a delivery order open (it blocks a new one).
bool IsOpenStatus(std::string_view status);

}  // namespace distribution
