// Dispatch of a shipment to a vehicle and a driver, and the filing of its
// delivery order into the driver's collection sheet on the same transaction.
#include <chrono>
#include <string>

#include "internal/distribution/service.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/timeutil/rfc3339.hpp"

namespace distribution {
namespace {

constexpr std::string_view kDispatchStatus = "dispatched";
constexpr std::string_view kReasonDispatchAssigned = "dispatch assigned";
constexpr std::string_view kReferenceDispatch = "dispatch";

bool ValidDispatchPriority(std::string_view p) {
  return p == "urgent" || p == "high" || p == kPriorityNormal || p == "low";
}

std::string UTCSeconds(timeutil::TimePoint tp) {
  return date::format("%FT%TZ", std::chrono::floor<std::chrono::seconds>(tp));
}

}  // namespace

void Service::LockDispatchSheet(database::DBTX& tx, int64_t delivery_order_id,
                                const DispatchInfo& info) const {
  if (lhpp_grouper_.lock && info.driver_id && *info.driver_id > 0) {
    lhpp_grouper_.lock(tx, delivery_order_id);
  }
}

Dispatch Service::CreateDispatchLocked(database::DBTX& tx, const DeliveryOrder& d,
                                       int64_t shipment_id, const DispatchInfo& info,
                                       int64_t user_id) const {
  if (d.status == kStatusCancelled || d.status == kStatusCompleted) {
    throw errors::Error(ErrDONotDispatchable);
  }
  if (info.fleet_id == 0) throw errors::Error(ErrFleetRequired);
  const std::string priority = info.priority.empty() ? d.priority : info.priority;
  if (!ValidDispatchPriority(priority)) throw errors::Error(ErrPriorityInvalid);
  // The latest dispatch decides, even when an earlier one has a higher place.
  int32_t queue_order = info.queue_order;
  if (queue_order == 0) {
    const auto latest = store_->LatestDispatch(tx, d.id);
    queue_order = latest ? latest->queue_order + 1 : 1;
  }

  Dispatch out;
  out.delivery_order_id = d.id;
  out.shipment_id = shipment_id;
  out.fleet_id = info.fleet_id;
  out.priority = priority;
  out.queue_order = queue_order;
  // Driver 0 is how clients say "no driver": stored and answered as none,
  // where the row's reference would otherwise refuse it.
  if (info.driver_id && *info.driver_id != 0) out.driver_id = info.driver_id;
  if (!info.scheduled_for.empty()) out.scheduled_for = info.scheduled_for;
  out.status = std::string(kDispatchStatus);
  out.dispatched_at = UTCSeconds(loc_.Now());
  if (user_id >= 1) out.dispatcher_id = user_id;
  // A planned time in any other form is stored as null; the answer still
  // shows it as sent. One of a year no request may carry is refused, as the
  // database refuses year 0000, and the step's transaction rolls back.
  std::optional<std::string> stored_schedule;
  if (out.scheduled_for) {
    const timeutil::RequestTime at = timeutil::ReadRFC3339(*out.scheduled_for);
    if (at.read == timeutil::TimeRead::kOutOfRange) {
      throw errors::Text(std::string(timeutil::kInvalidDate));
    }
    if (at) stored_schedule = out.scheduled_for;
  }
  const CreatedRow row = store_->CreateDispatch(tx, out, stored_schedule);
  out.id = row.id;
  out.created_at = row.created_at;
  out.updated_at = row.updated_at;

  store_->CreateDeliveryStatusHistory(tx, d.id, d.status, kStatusInTransit,
                                      kReasonDispatchAssigned, kReferenceDispatch, out.id,
                                      user_id);
  store_->SetShipmentStatus(tx, shipment_id, kShipmentInTransit);
  // Last write of the step: the sheet rows come after every row above in
  // the lock order.
  if (lhpp_grouper_.file && info.driver_id && *info.driver_id > 0) {
    lhpp_grouper_.file(tx, *info.driver_id, d.id,
                       timeutil::BusinessClock::FormatDate(d.do_date));
  }
  return out;
}

Dispatch Service::CreateDispatch(const logger::Logger& log, int64_t delivery_order_id,
                                 int64_t user_id, const DispatchInput& in) const {
  if (in.fleet_id == 0) throw errors::Error(ErrFleetRequired);
  std::unique_ptr<database::Tx> tx = store_->Begin();
  const LockedOrder locked = LockOrderAndDO(*tx, delivery_order_id);
  // The whole row for the step, read under the lock just taken.
  const auto d = store_->DeliveryOrderByID(*tx, delivery_order_id);
  if (!d) throw errors::Error(ErrNotFound);

  const auto shipment = store_->ShipmentForDispatchLocked(*tx, in.shipment_id);
  if (!shipment) throw errors::Error(ErrNotFound);
  if (shipment->delivery_order_id != d->id) throw errors::Error(ErrShipmentNotOfDO);
  if (shipment->status == kStatusDelivered || shipment->status == kStatusCancelled) {
    throw errors::Error(ErrShipmentClosed);
  }
  LockDispatchSheet(*tx, d->id, in);
  // The delivery order's own refusals first, then its sale's.
  if (d->status != kStatusCancelled && d->status != kStatusCompleted) {
    RefuseCancelledOrder(locked);
  }

  Dispatch out = CreateDispatchLocked(*tx, *d, shipment->id, in, user_id);
  store_->SetDeliveryOrderStatus(*tx, d->id, kStatusInTransit);
  SyncHeldSalesOrderStatus(log, *tx, locked, "shipped");
  tx->Commit();
  return out;
}

}  // namespace distribution
