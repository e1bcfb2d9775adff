/*
 * Answers the two /geo endpoints by reading the query, asking the router or geocoder port, and
 * writing the result as JSON. Each method first settles whether it can ask at all, then makes a
 * single port call inside a try block. An exception from that call is logged and turned into a 200
 * with available false, so callers must look at that field and not at the status. The handler
 * holds only its two ports, and both methods are const.
 */
#include "internal/geo/handler.hpp"

#include <boost/describe/class.hpp>
#include <charconv>
#include <optional>

#include "internal/auth/middleware.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpserver/hangup.hpp"
#include "pkg/logger/logger.hpp"

namespace geo {
namespace {

using httpserver::Request;
using httpserver::Response;

// The answer without a result. The member names described below become the JSON keys, so renaming
// one changes what clients receive.
struct Unavailable {
  bool available = false;
  std::string reason;
};
BOOST_DESCRIBE_STRUCT(Unavailable, (), (available, reason))

struct Hits {
  // Defaults to true because this type is sent only after Forward returned; an empty results list
  // is still a success.
  bool available = true;
  std::vector<Hit> results;
};
BOOST_DESCRIBE_STRUCT(Hits, (), (available, results))

struct Reversed {
  bool available = true;
  Address address;
};
BOOST_DESCRIBE_STRUCT(Reversed, (), (available, address))

constexpr std::string_view kRoutingNotConfigured = "routing provider not configured";
// Clients receive these reasons word for word, and the tests compare them exactly.
constexpr std::string_view kGeocoderNotConfigured =
    "geocoder not configured (self-host Nominatim or wire a provider)";
constexpr std::string_view kProviderUnavailable = "provider unavailable";

// Text that reads whole as a number, like strconv.ParseFloat.
std::optional<double> ParseNumber(const std::string& s) {
  double out = 0;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, out);
  // The whole text must be used up: "6.2km" stops at "k" and gives none, as does empty text from
  // an absent parameter.
  if (s.empty() || ec != std::errc() || p != end) return std::nullopt;
  return out;
}

// "<prefix>_lat" and "<prefix>_lng", both readable and within range.
std::optional<Point> PointFromQuery(const Request& req, const std::string& prefix) {
  auto lat = ParseNumber(req.Query(prefix + "_lat"));
  auto lng = ParseNumber(req.Query(prefix + "_lng"));
  // The limits themselves pass: latitude 90 and longitude -180 are accepted, 91 and 180.5 are not.
  if (!lat || !lng || *lat < -90 || *lat > 90 || *lng < -180 || *lng > 180) return std::nullopt;
  return Point{*lat, *lng};
}

void NotAvailable(const Request& req, Response& res, std::string_view reason) {
  httpresponse::OK(res, 200, req.request_id, Unavailable{false, std::string(reason)});
}

// The failure goes to the log only; the client sees the fixed reason.
void ProviderFailed(const Request& req, Response& res, const std::exception& e) {
  req.Log().Error("geo_provider_error", {{"err", e.what()}});
  NotAvailable(req, res, kProviderUnavailable);
}

Abandoned AbandonedOf(const Request& req) { return httpserver::HangUpProbe(req); }

}  // namespace

Handler::Handler(std::shared_ptr<const Router> router, std::shared_ptr<const Geocoder> geocoder)
    : router_(std::move(router)), geocoder_(std::move(geocoder)) {}

void Handler::Route(Request& req, Response& res) const {
  const auto from = PointFromQuery(req, "from");
  const auto to = PointFromQuery(req, "to");
  // A bad or missing end point gets the same answer as a missing router, so the reason doesn't
  // tell the two apart.
  if (!from || !to || !router_) return NotAvailable(req, res, kRoutingNotConfigured);
  std::vector<Point> via;
  // Reads via1 to via5 in number order; an unusable one is skipped, and the later ones still
  // count.
  for (int i = 1; i <= 5; ++i) {
    if (auto p = PointFromQuery(req, "via" + std::to_string(i))) via.push_back(*p);
  }
  RouteResult result;
  try {
    // Only the port call sits in the try block, so an error while writing the answer is not logged
    // as a provider failure.
    result = router_->Route(AbandonedOf(req), *from, *to, via);
  } catch (const std::exception& e) {
    return ProviderFailed(req, res, e);
  }
  httpresponse::OK(res, 200, req.request_id, result);
}

void Handler::Geocode(Request& req, Response& res) const {
  if (!geocoder_) return NotAvailable(req, res, kGeocoderNotConfigured);
  std::string q = req.Query("q");
  const auto first = q.find_first_not_of(" \t\r\n\v\f");
  // For "  Bandung " the first kept index is 2 and the last is 8, so 8 - 2 + 1 = 7 characters
  // remain. All-blank text must be caught first, as substr would throw on npos.
  q = first == std::string::npos ? "" : q.substr(first, q.find_last_not_of(" \t\r\n\v\f") - first + 1);
  if (!q.empty()) {
    Hits hits;
    try {
      hits.results = geocoder_->Forward(AbandonedOf(req), q);
    } catch (const std::exception& e) {
      return ProviderFailed(req, res, e);
    }
    return httpresponse::OK(res, 200, req.request_id, hits);
  }
  // Reached only with a blank q, so text wins when both are given.
  if (const auto p = PointFromQuery(req, "point")) {
    Reversed out;
    try {
      out.address = geocoder_->Reverse(AbandonedOf(req), *p);
    } catch (const std::exception& e) {
      return ProviderFailed(req, res, e);
    }
    return httpresponse::OK(res, 200, req.request_id, out);
  }
  httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                      "provide ?q= for forward geocoding or ?point_lat=&point_lng= for reverse");
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  auto& g = api.Sub("/geo", {d.auth});
  // The lambdas copy this shared pointer, which keeps the handler alive for as long as the routes
  // exist, beyond the life of d.
  auto h = d.handler;
  g.Get("/route", [h](Request& q, Response& r) { h->Route(q, r); },
        {auth::RequirePermission("distribution.tracking.lookup")});
  g.Get("/geocode", [h](Request& q, Response& r) { h->Geocode(q, r); },
        {auth::RequirePermission("distribution.tracking.lookup")});
}

}  // namespace geo
