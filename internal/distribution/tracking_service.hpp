#pragma once
// Tracking events and the reads built on them: recording an event (a log
// only: no shipment or delivery-order status changes), the summary of one
// shipment, the lookup by a typed or scanned number, the latest position
// through a short-lived cache, and the distribution map. Everything runs on
// the pool without a transaction; failures are thrown as errors::Error.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "internal/distribution/tracking_store.hpp"

namespace cache {
class Cache;
}

namespace distribution {

class Tracking {
 public:
  explicit Tracking(std::shared_ptr<TrackingStore> store);

  // The latest-position cache; none reads the database every time.
  Tracking& WithLocationCache(std::shared_ptr<cache::Cache> cache,
                              std::chrono::milliseconds lifetime = std::chrono::seconds(60));
  Tracking& WithLocationProvider(std::shared_ptr<const LocationProvider> provider);

  // actor 0: created_by stays null. The answer carries the values as given.
  TrackingEvent RecordTrackingEvent(int64_t shipment_id, int64_t actor,
                                    const TrackingEventInput& in) const;
  TrackingSummary GetShipmentTracking(int64_t shipment_id) const;
  LookupResult LookupShipment(std::string_view query, const Viewer& viewer) const;
  TrackingEvent LatestShipmentLocation(int64_t shipment_id, const Viewer& viewer) const;
  MapFeed Map() const;

  // "loc:shipment:<id>".
  static std::string CacheKey(int64_t shipment_id);

 private:
  TrackingSummary Summary(Shipment shipment) const;

  std::shared_ptr<TrackingStore> store_;
  std::shared_ptr<cache::Cache> cache_;
  std::chrono::milliseconds lifetime_{std::chrono::seconds(60)};
  std::shared_ptr<const LocationProvider> provider_;
};

// A cached event's JSON text; none when it does not read as one.
std::optional<TrackingEvent> DecodeTrackingEvent(std::string_view text);

}  // namespace distribution
