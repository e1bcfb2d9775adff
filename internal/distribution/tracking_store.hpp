#pragma once
// Data access of tracking and the map, on the pool: every read and the one
// insert run without a transaction. Database errors pass through unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/distribution/store.hpp"
#include "internal/distribution/tracking_model.hpp"

namespace distribution {

struct CreatedEvent {
  int64_t id = 0;
  timeutil::TimePoint created_at{};
};
BOOST_DESCRIBE_STRUCT(CreatedEvent, (), (id, created_at))

class TrackingStore {
 public:
  virtual ~TrackingStore() = default;

  // Each of the four: none gives ErrNotFound.
  virtual Shipment ShipmentByID(int64_t id) = 0;
  virtual Shipment ShipmentByShipmentNumber(const std::string& number) = 0;
  virtual Shipment ShipmentByTrackingNumber(const std::string& number) = 0;
  virtual Shipment ShipmentByBarcode(const std::string& barcode) = 0;
  // By shipment id; possibly none.
  virtual std::vector<Shipment> ShipmentsByDeliveryOrderNumber(
      const std::string& do_number) = 0;

  // Newest first (event time, then id).
  virtual std::vector<TrackingEvent> ShipmentTrackingEvents(int64_t shipment_id) = 0;
  // ErrNotFound when the shipment has no events.
  virtual TrackingEvent ShipmentLatestEvent(int64_t shipment_id) = 0;
  // ErrNotFound when this shipment has no event with the reference.
  virtual TrackingEvent ShipmentTrackingEventByProviderRef(int64_t shipment_id,
                                                           const std::string& ref) = 0;
  // The twelve given columns; id and created_at of the event as stored.
  virtual CreatedEvent CreateShipmentTrackingEvent(const TrackingEvent& e) = 0;

  // ErrNotFound for each when there is none.
  virtual int64_t CustomerByUserID(int64_t user_id) = 0;
  virtual int64_t ShipmentCustomerID(int64_t shipment_id) = 0;

  // The map's four reads.
  virtual std::vector<MapPlace> ListWarehouseLocations() = 0;
  virtual std::vector<MapPlace> ListStoreLocations() = 0;
  virtual std::vector<ActiveLocation> ActiveShipmentLocations() = 0;
  virtual std::vector<FleetPosition> FleetLatestLocations() = 0;
};

class TrackingRepository final : public TrackingStore {
 public:
  explicit TrackingRepository(std::shared_ptr<database::Pool> pool);

  Shipment ShipmentByID(int64_t id) override;
  Shipment ShipmentByShipmentNumber(const std::string& number) override;
  Shipment ShipmentByTrackingNumber(const std::string& number) override;
  Shipment ShipmentByBarcode(const std::string& barcode) override;
  std::vector<Shipment> ShipmentsByDeliveryOrderNumber(
      const std::string& do_number) override;
  std::vector<TrackingEvent> ShipmentTrackingEvents(int64_t shipment_id) override;
  TrackingEvent ShipmentLatestEvent(int64_t shipment_id) override;
  TrackingEvent ShipmentTrackingEventByProviderRef(int64_t shipment_id,
                                                   const std::string& ref) override;
  CreatedEvent CreateShipmentTrackingEvent(const TrackingEvent& e) override;
  int64_t CustomerByUserID(int64_t user_id) override;
  int64_t ShipmentCustomerID(int64_t shipment_id) override;
  std::vector<MapPlace> ListWarehouseLocations() override;
  std::vector<MapPlace> ListStoreLocations() override;
  std::vector<ActiveLocation> ActiveShipmentLocations() override;
  std::vector<FleetPosition> FleetLatestLocations() override;

 private:
  std::shared_ptr<database::Pool> pool_;
  Repository delivery_;  // the buyer's customer, as the delivery orders read it
};

}  // namespace distribution
