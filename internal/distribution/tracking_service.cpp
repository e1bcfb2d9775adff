/*
 * Checks and records tracking events, and builds the answers for a shipment's summary, a search by
 * number, the latest event and the map. A new event passes the input checks, then a search for an
 * earlier event with its provider reference, then the insert, which can still meet a twin and
 * answer with that one. Summaries prefer a live position and fall back on the newest recorded
 * event. For a buyer, the lookup and the latest event compare the shipment's customer with the
 * buyer's own before answering. The store is required; cache and provider are optional and are set
 * through the With methods.
 */
#include "internal/distribution/tracking_service.hpp"

#include <array>
#include <boost/json.hpp>

#include "internal/distribution/errors.hpp"
#include "internal/distribution/model.hpp"
#include "pkg/cache/cache.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/jsonx/describe.hpp"
#include "pkg/timeutil/rfc3339.hpp"
#include "pkg/logger/caught.hpp"

namespace distribution {
namespace {

// Matched exactly, including case: "Pending" is refused.
constexpr std::array<std::string_view, 5> kStatuses = {"pending", "in_transit", "delivered",
                                                       "failed", "cancelled"};
constexpr std::array<std::string_view, 3> kSources = {"driver_mobile", "third_party", "manual"};
constexpr auto kFutureSlack = std::chrono::minutes(5);

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& list, std::string_view v) {
  for (std::string_view s : list) {
    if (s == v) return true;
  }
  return false;
}

// An event without a position is valid, one with a single coordinate is not. The limits themselves
// are allowed, so latitude 90 with longitude -180 passes.
bool ValidPosition(const TrackingEventInput& in) {
  if (!in.latitude && !in.longitude) return true;
  if (!in.latitude || !in.longitude) return false;
  return *in.latitude >= -90 && *in.latitude <= 90 && *in.longitude >= -180 &&
         *in.longitude <= 180;
}

// The clock is read once, so the default and the limit rest on the same instant. At 12:00:00 an
// event time of 12:05:00 is accepted and 12:05:01 throws. Text that does not parse throws the same
// error as a time too far ahead; past times have no limit.
timeutil::TimePoint EventTime(const TrackingEventInput& in) {
  const auto now = std::chrono::system_clock::now();
  if (!in.event_time || in.event_time->empty()) return now;
  const auto at = timeutil::ParseRFC3339(*in.event_time);
  if (!at || *at > now + kFutureSlack) throw errors::Error(ErrEventTimeFuture);
  return *at;
}

// `prefix`, six digits (0 to 9), a hyphen and six digits, the whole text.
bool NumberShaped(std::string_view q, std::string_view prefix) {
  // 13 is six digits, a hyphen and six digits. After the prefix, "000012-000345" passes: index 6
  // is the hyphen, and 0 to 5 and 7 to 12 are digits. The size test comes first, so a longer text
  // that merely starts like a number is turned away.
  if (q.size() != prefix.size() + 13 || !q.starts_with(prefix)) return false;
  const std::string_view rest = q.substr(prefix.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    const bool ok = i == 6 ? rest[i] == '-' : rest[i] >= '0' && rest[i] <= '9';
    if (!ok) return false;
  }
  return true;
}

// The three number shapes, tested in this order. Anything else is searched as
// a barcode.
std::string_view MatchedBy(std::string_view q) {
  // The returned names are both the branch keys of LookupShipment and the matched_by value in its
  // answer, so renaming one means changing both places. The prefix is matched with its case, so a
  // number typed in another case is searched as a barcode.
  if (NumberShaped(q, kDONumberPrefix)) return "do_number";
  if (NumberShaped(q, kShipmentNumberPrefix)) return "shipment_number";
  if (NumberShaped(q, kTrackingNumberPrefix)) return "tracking_number";
  return "barcode";
}

std::string Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto a = s.find_first_not_of(kSpace);
  // Text of nothing but spaces has no first character to start from and gives "". Otherwise both
  // ends count: in "  AB " the first is 2 and the last is 3, so 3 - 2 + 1 = 2 characters are kept.
  if (a == std::string_view::npos) return "";
  return std::string(s.substr(a, s.find_last_not_of(kSpace) - a + 1));
}

// Boost.JSON reads 12 as an integer and 12.5 as a double, so a whole number needs the integer
// branches or a cached event holding one would be rejected. A missing key and null both mean no
// value; another type throws, which DecodeTrackingEvent turns into no result.
std::optional<double> OptNumber(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_double()) return v->get_double();
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  throw std::runtime_error("not a number");
}
std::optional<std::string> OptText(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return std::string(v->as_string());
}
timeutil::TimePoint Time(const boost::json::object& o, std::string_view key) {
  auto t = timeutil::ParseRFC3339(o.at(key).as_string());
  if (!t) throw std::runtime_error("not a time");
  return *t;
}

}  // namespace

// Reads back the text that LatestShipmentLocation puts in the cache. Missing required keys, wrong
// types and broken JSON throw inside and come out as no value, which the caller treats as a cache
// miss. A field added to TrackingEvent has to be read here too, or cached answers would lack it.
std::optional<TrackingEvent> DecodeTrackingEvent(std::string_view text) {
  try {
    const boost::json::object o = boost::json::parse(text).as_object();
    TrackingEvent e;
    e.id = o.at("id").to_number<int64_t>();
    e.shipment_id = o.at("shipment_id").to_number<int64_t>();
    e.event_time = Time(o, "event_time");
    e.status = std::string(o.at("status").as_string());
    e.source = std::string(o.at("source").as_string());
    e.latitude = OptNumber(o, "latitude");
    e.longitude = OptNumber(o, "longitude");
    e.accuracy_m = OptNumber(o, "accuracy_m");
    e.speed_mps = OptNumber(o, "speed_mps");
    e.heading_deg = OptNumber(o, "heading_deg");
    e.note = OptText(o, "note");
    e.provider_ref = OptText(o, "provider_ref");
    if (const auto* v = o.if_contains("created_by"); v && !v->is_null()) {
      e.created_by = v->to_number<int64_t>();
    }
    e.created_at = Time(o, "created_at");
    return e;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Tracking::Tracking(std::shared_ptr<TrackingStore> store) : store_(std::move(store)) {}

// Changes the object itself and returns it for chaining, so it belongs to the set-up, before the
// service is shared as const. A null cache means the latest event is read from the store each
// time.
Tracking& Tracking::WithLocationCache(std::shared_ptr<cache::Cache> cache,
                                      std::chrono::milliseconds lifetime) {
  cache_ = std::move(cache);
  lifetime_ = lifetime;
  return *this;
}

Tracking& Tracking::WithLocationProvider(std::shared_ptr<const LocationProvider> provider) {
  provider_ = std::move(provider);
  return *this;
}

// Shipment 42 gives "loc:shipment:42". The key names no viewer, so the entry is shared between
// viewers and the buyer check has to come before the cache is read.
std::string Tracking::CacheKey(int64_t shipment_id) {
  return "loc:shipment:" + std::to_string(shipment_id);
}

TrackingEvent Tracking::RecordTrackingEvent(int64_t shipment_id, int64_t actor,
                                            const TrackingEventInput& in) const {
  // These checks come before the first store call, so bad input is refused even when its
  // provider_ref is already known.
  if (!OneOf(kStatuses, in.status)) throw errors::Error(ErrTrackingStatusInvalid);
  if (!OneOf(kSources, in.source)) throw errors::Error(ErrTrackingSourceInvalid);
  if (!ValidPosition(in)) throw errors::Error(ErrPositionInvalid);
  if (in.accuracy_m && *in.accuracy_m < 0) throw errors::Error(ErrAccuracyInvalid);
  const timeutil::TimePoint at = EventTime(in);
  // A pushed event seen before is answered as it was stored.
  if (in.provider_ref && !in.provider_ref->empty()) {
    try {
      // Makes a repeated push harmless: the stored event is returned even if the new input
      // differs, and nothing is written. ErrNotFound means the reference is new; other errors go
      // up, since inserting after a failed read could not rely on that.
      return store_->ShipmentTrackingEventByProviderRef(shipment_id, *in.provider_ref);
    } catch (const errors::Error& e) {
      if (!errors::Is(e, ErrNotFound)) throw;
    }
  }
  // Called for its ErrNotFound: an unknown shipment stops here instead of failing at the insert.
  store_->ShipmentByID(shipment_id);
  TrackingEvent ev;
  ev.shipment_id = shipment_id;
  ev.event_time = at;
  ev.status = in.status;
  ev.source = in.source;
  ev.latitude = in.latitude;
  ev.longitude = in.longitude;
  ev.accuracy_m = in.accuracy_m;
  ev.speed_mps = in.speed_mps;
  ev.heading_deg = in.heading_deg;
  ev.note = in.note;
  ev.provider_ref = in.provider_ref;
  // Id 0 stands for no known user, so created_by stays empty rather than naming user 0.
  if (actor > 0) ev.created_by = actor;
  try {
    // The id and created_at come from the database; the other fields are answered as they were
    // built above.
    const CreatedEvent created = store_->CreateShipmentTrackingEvent(ev);
    ev.id = created.id;
    ev.created_at = created.created_at;
  } catch (const std::exception& e) {
    // A twin posted at the same moment won the unique reference: answer it.
    if (!in.provider_ref || !database::HasCode(e, database::kUniqueViolation)) throw;
    try {
      // Two requests with the same new reference can both find nothing in the first search. One
      // insert succeeds, the other breaks the unique rule, and this read returns the winner's
      // event to the loser.
      return store_->ShipmentTrackingEventByProviderRef(shipment_id, *in.provider_ref);
    } catch (const errors::Error& lookup) {
      if (!errors::Is(lookup, ErrNotFound)) throw;
    }
    // The inner handler has ended, so this rethrows the insert's own error, not the failed lookup.
    // It is reached when the violation was not about this shipment's reference.
    throw;
  }
  return ev;
}

TrackingSummary Tracking::Summary(Shipment shipment) const {
  TrackingSummary out;
  // Read before the move below, after which the parameter's fields should not be relied on.
  out.history = store_->ShipmentTrackingEvents(shipment.id);
  out.shipment = std::move(shipment);
  if (provider_ && provider_->Active()) {
    // A provider that fails or knows nothing leaves the recorded events to speak.
    try {
      if (auto live = provider_->Latest(out.shipment.id)) {
        // Name() runs while the new value is being built, so if it throws, real_time still says
        // unavailable and the recorded event is used.
        out.real_time = {true, provider_->Name()};
        out.latest = TrackingPoint{live->latitude,    live->longitude, live->accuracy_m,
                                   live->observed_at, live->source,    true};
        return out;
      }
    } catch (const std::exception& e) {
      logger::WarnCaught("tracking_provider_failed", e);
    }
  }
  // The list is newest first, and just its first event counts. With a position at 10:00 and an
  // event without one at 11:00, latest stays empty instead of showing the older place.
  if (!out.history.empty()) {
    const TrackingEvent& newest = out.history.front();
    if (newest.latitude && newest.longitude) {
      out.latest = TrackingPoint{*newest.latitude,   *newest.longitude, newest.accuracy_m.value_or(0),
                                 newest.event_time, newest.source,     false};
    }
  }
  return out;
}

TrackingSummary Tracking::GetShipmentTracking(int64_t shipment_id) const {
  return Summary(store_->ShipmentByID(shipment_id));
}

LookupResult Tracking::LookupShipment(std::string_view query, const Viewer& viewer) const {
  LookupResult out;
  out.query = Trim(query);
  if (out.query.empty()) throw errors::Error(ErrQueryRequired);
  out.matched_by = MatchedBy(out.query);
  std::vector<Shipment> found;
  if (out.matched_by == "do_number") {
    // A delivery order number may bring several shipments or none. The other branches bring
    // exactly one or throw ErrNotFound themselves.
    found = store_->ShipmentsByDeliveryOrderNumber(out.query);
  } else if (out.matched_by == "shipment_number") {
    found.push_back(store_->ShipmentByShipmentNumber(out.query));
  } else if (out.matched_by == "tracking_number") {
    found.push_back(store_->ShipmentByTrackingNumber(out.query));
  } else {
    found.push_back(store_->ShipmentByBarcode(out.query));
  }
  if (viewer.buyer) {
    // A buyer sees only its own shipments; a read that fails fails the
    // lookup rather than hiding or showing one.
    const int64_t customer = store_->CustomerByUserID(viewer.user_id);
    std::erase_if(found, [&](const Shipment& s) {
      try {
        return store_->ShipmentCustomerID(s.id) != customer;
      } catch (const errors::Error& e) {
        if (errors::Is(e, ErrNotFound)) return true;  // no buyer's shipment
        throw;
      }
    });
  }
  // Covers a delivery order number without shipments and a buyer whose matches were all removed.
  // Both give the same error as an unknown number, so a buyer does not learn that the shipment
  // exists.
  if (found.empty()) throw errors::Error(ErrNotFound);
  for (const Shipment& s : found) {
    // Each shipment is read again by its id, so one deleted since the search makes the lookup
    // throw ErrNotFound.
    out.shipments.push_back(Summary(store_->ShipmentByID(s.id)));
  }
  return out;
}

TrackingEvent Tracking::LatestShipmentLocation(int64_t shipment_id, const Viewer& viewer) const {
  store_->ShipmentByID(shipment_id);
  // Before the cache, so that an entry never reaches another buyer.
  if (viewer.buyer) {
    // Not found when either side is absent; a failed read is thrown as what it is.
    if (store_->CustomerByUserID(viewer.user_id) != store_->ShipmentCustomerID(shipment_id)) {
      throw errors::Error(ErrNotFound);
    }
  }
  const std::string key = CacheKey(shipment_id);
  if (cache_) {
    const cache::Lookup hit = cache_->Get(key);
    if (hit.found) {
      // An entry that does not decode is passed over, and the write below replaces it with a fresh
      // one.
      if (auto e = DecodeTrackingEvent(hit.value)) return *e;
    }
  }
  // A shipment without events throws ErrNotFound here, before the cache write, so its absence is
  // not cached and a first event shows at the next read.
  TrackingEvent newest = store_->ShipmentLatestEvent(shipment_id);
  if (cache_) {
    try {
      std::string text;
      jsonx::WriteRecord(newest, text);
      (void)cache_->Set(key, text, lifetime_);
    } catch (const std::exception& e) {
      // The answer stands; the next read goes to the database again.
      logger::WarnCaught("tracking_cache_write_failed", e);
    }
  }
  return newest;
}

// Four separate reads, so the lists may reflect slightly different moments. If one throws, there
// is no partial map.
MapFeed Tracking::Map() const {
  MapFeed out;
  out.warehouses = store_->ListWarehouseLocations();
  out.stores = store_->ListStoreLocations();
  out.shipments = store_->ActiveShipmentLocations();
  out.fleets = store_->FleetLatestLocations();
  return out;
}

}  // namespace distribution
