/*
 * Asks the routing and geocoding services their questions and turns their JSON answers into the
 * structs of the header. Both clients build a URL, send it through GetJSON, and then check the
 * shape of the body themselves, since the HTTP status decides nothing here. Text, Number and
 * NumberText read single fields, with missing values softened to an empty string or 0 and wrong
 * kinds thrown. Nothing is caught in between, so a failure of the transport, the decoding or the
 * service reaches the caller as one exception. The clients keep only their settings, and a call
 * changes none of them.
 */
#include "internal/geo/geo.hpp"

#include <boost/json.hpp>
#include <charconv>
#include <cstdio>

#include "pkg/errors/errors.hpp"
#include "pkg/httpclient/httpclient.hpp"

namespace geo {
namespace {

namespace json = boost::json;

// "%f": fixed-point with six digits after the point.
std::string Fixed(double v) {
  // Coordinates in range need at most 11 characters, as in "-180.000000"; snprintf would cut a
  // longer number rather than overrun.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

// One GET; the body decoded as JSON whatever the status. A transport failure
// or a body that is not JSON is thrown.
json::value GetJSON(const std::string& url, std::string_view user_agent,
                    std::chrono::milliseconds timeout, const Abandoned& abandoned) {
  httpclient::Request req;
  req.url = url;
  req.headers.emplace_back("User-Agent", std::string(user_agent));
  req.headers.emplace_back("Accept", "application/json");
  req.timeout = timeout;
  // 8 << 20 is 8,388,608 bytes, or 8 MiB.
  req.max_answer_bytes = 8u << 20;
  req.abandoned = abandoned;
  const httpclient::Reply reply = httpclient::RoundTrip(req);
  boost::system::error_code ec;
  json::value body = json::parse(reply.body, ec);
  // The error_code overload of parse reports bad JSON here instead of throwing, so the message can
  // carry the status: an HTML page sent with a 502 reads "decode answer (HTTP 502): ...".
  if (ec) throw errors::Text("decode answer (HTTP " + std::to_string(reply.status) + "): " + ec.message());
  return body;
}

// A number of the answer; anything else is a malformed answer.
double Number(const json::value& v) {
  // Boost.JSON stores 107.5 as a double but 107 as an int64, so a whole number in an answer needs
  // its own branch.
  if (v.is_double()) return v.get_double();
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  // An explicit null counts as 0, the same value the callers use for a missing key.
  if (v.is_null()) return 0;
  throw errors::Text("decode answer: a number was expected");
}

// A missing key and a null both give "", so callers can't tell them apart; a value of another kind
// is thrown with the key's name.
std::string Text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return "";
  if (!v->is_string()) throw errors::Text("decode answer: " + std::string(key) + " is not text");
  return std::string(v->get_string());
}

// A decimal written as text; text that does not read whole gives 0.
double NumberText(const std::string& s) {
  double out = 0;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, out);
  // from_chars stops at the first character it can't use, so "12abc" leaves p before end and gives
  // 0, as does empty text.
  if (ec != std::errc() || p != end) return 0;
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The unsigned type keeps bytes above 127 positive; a negative value shifted below would index
  // outside kHex.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High half first: byte 0xC3 gives 12 and 3, hence "%C3".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

OSRMRouter::OSRMRouter(std::string base_url, std::chrono::milliseconds timeout)
    : base_url_(std::move(base_url)), timeout_(timeout) {}

RouteResult OSRMRouter::Route(const Abandoned& abandoned, Point from, Point to,
                              const std::vector<Point>& via) const {
  std::string points;
  auto add = [&points](Point p) {
    if (!points.empty()) points += ';';
    // Longitude goes first on the wire, the reverse of Point's field order: lat -6.2, lng 106.8
    // becomes "106.800000,-6.200000".
    points += Fixed(p.lng) + "," + Fixed(p.lat);
  };
  add(from);
  for (const Point& p : via) add(p);
  add(to);
  const json::value body =
      GetJSON(base_url_ + "/route/v1/driving/" + points + "?overview=simplified&geometries=geojson",
              kUserAgent, timeout_, abandoned);
  if (!body.is_object()) throw errors::Text("decode answer: not an object");
  const json::object& o = body.get_object();
  const std::string code = Text(o, "code");
  const json::value* routes = o.if_contains("routes");
  // Missing or null routes pass this check on purpose of the next one, which then reports the
  // service's own code instead of a decoding error.
  if (routes != nullptr && !routes->is_null() && !routes->is_array()) {
    throw errors::Text("decode answer: routes is not a list");
  }
  if (code != "Ok" || routes == nullptr || !routes->is_array() || routes->get_array().empty()) {
    throw errors::Text("osrm code=" + code);
  }
  const json::value& first = routes->get_array().front();
  if (!first.is_object()) throw errors::Text("decode answer: a route is not an object");
  const json::object& r = first.get_object();
  RouteResult out;
  out.available = true;
  out.distance_m = r.contains("distance") ? Number(r.at("distance")) : 0;
  out.duration_s = r.contains("duration") ? Number(r.at("duration")) : 0;
  out.source = "osrm";
  // Starts as a present, empty list, so an empty coordinates array stays distinct from no geometry
  // at all, which resets it below.
  out.geometry.emplace();
  const json::value* g = r.if_contains("geometry");
  const json::value* coords =
      g != nullptr && g->is_object() ? g->get_object().if_contains("coordinates") : nullptr;
  if (coords != nullptr && coords->is_array()) {
    for (const json::value& pair : coords->get_array()) {
      if (!pair.is_array()) throw errors::Text("decode answer: a coordinate is not a pair");
      std::vector<double> xy;
      for (const json::value& n : pair.get_array()) xy.push_back(Number(n));
      out.geometry->push_back(std::move(xy));
    }
  } else {
    out.geometry.reset();
  }
  return out;
}

NominatimGeocoder::NominatimGeocoder(std::string base_url, std::string user_agent,
                                     std::chrono::milliseconds timeout)
    : base_url_(std::move(base_url)),
      user_agent_(user_agent.empty() ? std::string(kUserAgent) : std::move(user_agent)),
      timeout_(timeout) {}

std::vector<Hit> NominatimGeocoder::Forward(const Abandoned& abandoned,
                                            std::string_view query) const {
  const json::value body = GetJSON(
      base_url_ + "/search?q=" + QueryEscape(query) + "&format=jsonv2&limit=5&addressdetails=0",
      user_agent_, timeout_, abandoned);
  if (!body.is_array()) throw errors::Text("decode answer: not a list");
  std::vector<Hit> out;
  for (const json::value& item : body.get_array()) {
    if (!item.is_object()) throw errors::Text("decode answer: a hit is not an object");
    const json::object& o = item.get_object();
    Hit h;
    h.label = Text(o, "display_name");
    // The coordinates are read as JSON strings, hence two steps; unreadable text gives 0 and the
    // hit is kept.
    h.lat = NumberText(Text(o, "lat"));
    h.lng = NumberText(Text(o, "lon"));
    const double importance = o.contains("importance") ? Number(o.at("importance")) : 0;
    if (importance != 0) h.importance = importance;
    out.push_back(std::move(h));
  }
  return out;
}

Address NominatimGeocoder::Reverse(const Abandoned& abandoned, Point p) const {
  const json::value body = GetJSON(base_url_ + "/reverse?lat=" + Fixed(p.lat) + "&lon=" +
                                       Fixed(p.lng) + "&format=jsonv2",
                                   user_agent_, timeout_, abandoned);
  if (!body.is_object()) throw errors::Text("decode answer: not an object");
  // An object without display_name gives an empty label, not a failure.
  return Address{Text(body.get_object(), "display_name")};
}

}  // namespace geo
