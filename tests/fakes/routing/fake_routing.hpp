#pragma once
// A fake routing service of the OSRM protocol on 127.0.0.1: GET
// /route/v1/driving/{lon,lat;...} answers one route through the given points,
// or as scripted. Every request is recorded with its raw path and query.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/plainhttp/plainhttp.hpp"

namespace fakerouting {

enum class Mode {
  kOk,        // code "Ok", one route: distance 1234.5, duration 321.5, the points as geometry
  kCode,      // code "NoRoute" with no routes
  kNoRoutes,  // code "Ok" with an empty list
  kGarbage,   // a body that is not JSON
  kOkAt500,   // the kOk body with HTTP 500
  kSlow,      // the kOk body after the delay
  kReset,     // the connection is reset
};

class Server {
 public:
  Server();
  uint16_t Port() const { return peer_->Port(); }
  std::string BaseURL() const { return peer_->BaseURL(); }
  void SetMode(Mode mode, std::chrono::milliseconds delay = std::chrono::seconds(30));
  std::vector<plainhttp::Recorded> Requests() const { return peer_->Requests(); }
  void ClearRequests() { peer_->ClearRequests(); }

 private:
  plainhttp::Reply Answer(const plainhttp::Recorded& r);

  std::mutex mu_;
  Mode mode_ = Mode::kOk;
  std::chrono::milliseconds delay_{0};
  std::unique_ptr<plainhttp::Server> peer_;
};

}  // namespace fakerouting
