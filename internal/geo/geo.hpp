#pragma once
// Road routes and addresses from outside services: a routing client speaking
// the OSRM protocol and a geocoding client speaking the Nominatim protocol,
// behind the ports the /geo handlers use. Each call makes one outgoing request
// and never retries; a failure is thrown for the handler to log and hide.
#include <array>
#include <boost/describe/class.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/jsonx/rules.hpp"

namespace geo {

// Asked while an outgoing call runs: true ends it (the incoming request was
// abandoned). Empty: never.
using Abandoned = std::function<bool()>;

inline constexpr std::string_view kUserAgent = "lumbira-erp";

struct Point {
  double lat = 0;
  double lng = 0;
};
BOOST_DESCRIBE_STRUCT(Point, (), (lat, lng))

struct RouteResult {
  bool available = false;
  double distance_m = 0;
  double duration_s = 0;
  std::string source;
  // [longitude, latitude] pairs.
  std::optional<std::vector<std::vector<double>>> geometry;
};
BOOST_DESCRIBE_STRUCT(RouteResult, (), (available, distance_m, duration_s, source, geometry))

struct Hit {
  std::string label;
  double lat = 0;
  double lng = 0;
  std::optional<double> importance;  // none for 0, which leaves the key out
};
BOOST_DESCRIBE_STRUCT(Hit, (), (label, lat, lng, importance))
constexpr auto JSONRules(const Hit*) { return std::array{jsonx::OmitEmpty("importance")}; }

struct Address {
  std::string label;
};
BOOST_DESCRIBE_STRUCT(Address, (), (label))

class Router {
 public:
  virtual ~Router() = default;
  virtual RouteResult Route(const Abandoned& abandoned, Point from, Point to,
                            const std::vector<Point>& via) const = 0;
};

class Geocoder {
 public:
  virtual ~Geocoder() = default;
  virtual std::vector<Hit> Forward(const Abandoned& abandoned, std::string_view query) const = 0;
  virtual std::string Name() const = 0;
  virtual Address Reverse(const Abandoned& abandoned, Point p) const = 0;
};

class OSRMRouter final : public Router {
 public:
  // base_url without a trailing "/".
  explicit OSRMRouter(std::string base_url,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  RouteResult Route(const Abandoned& abandoned, Point from, Point to,
                    const std::vector<Point>& via) const override;

 private:
  std::string base_url_;
  std::chrono::milliseconds timeout_;
};

class NominatimGeocoder final : public Geocoder {
 public:
  // base_url without a trailing "/"; an empty user agent sends kUserAgent.
  explicit NominatimGeocoder(std::string base_url, std::string user_agent = std::string(kUserAgent),
                             std::chrono::milliseconds timeout = std::chrono::seconds(8));
  std::vector<Hit> Forward(const Abandoned& abandoned, std::string_view query) const override;
  std::string Name() const override { return "nominatim"; }
  Address Reverse(const Abandoned& abandoned, Point p) const override;

 private:
  std::string base_url_;
  std::string user_agent_;
  std::chrono::milliseconds timeout_;
};

// A URL query component: letters, digits and "-_.~" kept, a space as "+",
// every other byte as %XX.
std::string QueryEscape(std::string_view text);

}  // namespace geo
