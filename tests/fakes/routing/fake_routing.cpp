/*
 * Answers route requests with a canned OSRM reply whose geometry is built from the request's own
 * points. The plainhttp server hands each request to Answer, which turns away other methods and
 * paths with 404 and then picks the reply by the current mode. SetMode may be called while
 * requests are being served, so mode and delay are shared under mu_.
 */
#include "tests/fakes/routing/fake_routing.hpp"

#include <boost/json.hpp>
#include <string_view>

namespace fakerouting {

// The handler captures this. peer_ is the last member declared, so the mutex, mode and delay exist
// before it and are destroyed after it.
Server::Server()
    : peer_(std::make_unique<plainhttp::Server>(
          [this](const plainhttp::Recorded& r) { return Answer(r); })) {}

void Server::SetMode(Mode mode, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  mode_ = mode;
  delay_ = delay;
}

plainhttp::Reply Server::Answer(const plainhttp::Recorded& r) {
  constexpr std::string_view kPrefix = "/route/v1/driving/";
  if (r.method != "GET" || r.path.rfind(kPrefix, 0) != 0) return {404, R"({"code":"InvalidUrl"})"};
  Mode mode;
  std::chrono::milliseconds delay;
  {
    // Both values are copied together, so a reply never mixes the mode of one SetMode call with
    // the delay of another.
    std::lock_guard lock(mu_);
    mode = mode_;
    delay = delay_;
  }
  // The geometry repeats the points asked for, as [lon, lat] pairs.
  boost::json::array coords;
  std::string_view points = std::string_view(r.path).substr(kPrefix.size());
  // "13.4,52.5;13.5,52.6?steps=true" gives [13.4,52.5] and [13.5,52.6]: stod stops at the first
  // character that is not part of the number, so a query after the last point is ignored. It
  // throws when no number is there.
  while (!points.empty()) {
    const auto semi = points.find(';');
    const std::string_view p = points.substr(0, semi);
    const auto comma = p.find(',');
    coords.push_back(boost::json::array{std::stod(std::string(p.substr(0, comma))),
                                        std::stod(std::string(p.substr(comma + 1)))});
    points = semi == std::string_view::npos ? std::string_view() : points.substr(semi + 1);
  }
  boost::json::object route{{"distance", 1234.5},
                            {"duration", 321.5},
                            {"geometry", {{"type", "LineString"}, {"coordinates", coords}}}};
  const std::string ok = boost::json::serialize(
      boost::json::object{{"code", "Ok"}, {"routes", boost::json::array{route}}});
  switch (mode) {
    case Mode::kOk: return {200, ok};
    case Mode::kCode: return {400, R"({"code":"NoRoute","message":"secret detail"})"};
    case Mode::kNoRoutes: return {200, R"({"code":"Ok","routes":[]})"};
    case Mode::kGarbage: return {200, "<html>secret detail</html>"};
    case Mode::kOkAt500: return {500, ok};
    case Mode::kSlow: return {200, ok, delay};
    case Mode::kReset: return {200, "", {}, true};
  }
  return {200, ok};
}

}  // namespace fakerouting
