/*
 * Answers two geocoding endpoints from values set beforehand. The HTTP peer calls Answer for a
 * request; it builds the body from the scripted hits or name, then the mode decides how that goes
 * out. Setters and Answer share mu_, so a change applies from the next answer on.
 */
#include "tests/fakes/geocoding/fake_geocoding.hpp"

#include <boost/json.hpp>

namespace fakegeocoding {

// The callback captures this; peer_ is the last member, so the mutex and scripted values exist
// before it can run.
Server::Server()
    : peer_(std::make_unique<plainhttp::Server>(
          [this](const plainhttp::Recorded& r) { return Answer(r); })) {}

void Server::SetHits(std::vector<Hit> hits) {
  std::lock_guard lock(mu_);
  hits_ = std::move(hits);
}

void Server::SetReverseName(std::string name) {
  std::lock_guard lock(mu_);
  reverse_name_ = std::move(name);
}

void Server::SetMode(Mode mode, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  mode_ = mode;
  delay_ = delay;
}

plainhttp::Reply Server::Answer(const plainhttp::Recorded& r) {
  std::lock_guard lock(mu_);
  std::string body;
  if (r.method == "GET" && r.path == "/search") {
    boost::json::array list;
    for (const Hit& h : hits_) {
      list.push_back(boost::json::object{{"place_id", 1},
                                         {"display_name", h.display_name},
                                         {"lat", h.lat},
                                         {"lon", h.lon},
                                         {"importance", h.importance}});
    }
    body = boost::json::serialize(list);
  } else if (r.method == "GET" && r.path == "/reverse") {
    body = reverse_name_.empty()
               ? R"({"error":"Unable to geocode"})"
               : boost::json::serialize(boost::json::object{{"display_name", reverse_name_}});
  } else {
    return {404, R"({"error":"not found"})"};
  }
  // Unknown endpoints have returned 404 by now, so the mode does not alter them.
  switch (mode_) {
    case Mode::kOk: return {200, body};
    case Mode::kGarbage: return {200, "not json at all"};
    case Mode::kSlow: return {200, body, delay_};
  }
  return {200, body};
}

}  // namespace fakegeocoding
