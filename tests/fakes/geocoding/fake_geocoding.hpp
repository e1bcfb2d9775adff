#pragma once
// A fake geocoding service of the Nominatim protocol on 127.0.0.1: GET
// /search answers the scripted hits, GET /reverse the scripted name or an
// error object; every request is recorded with its raw query, so a space
// shows as sent ("+").
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/plainhttp/plainhttp.hpp"

namespace fakegeocoding {

struct Hit {
  std::string display_name;
  std::string lat;  // sent as text, as the service does
  std::string lon;
  double importance = 0;
};

enum class Mode {
  kOk,       // the hits, or the reverse name (an error object when the name is empty)
  kGarbage,  // a body that is not JSON
  kSlow,     // the kOk answer after the delay
};

class Server {
 public:
  Server();
  std::string BaseURL() const { return peer_->BaseURL(); }
  void SetHits(std::vector<Hit> hits);
  void SetReverseName(std::string name);
  void SetMode(Mode mode, std::chrono::milliseconds delay = std::chrono::seconds(30));
  std::vector<plainhttp::Recorded> Requests() const { return peer_->Requests(); }

 private:
  plainhttp::Reply Answer(const plainhttp::Recorded& r);

  std::mutex mu_;
  std::vector<Hit> hits_;
  std::string reverse_name_ = "Jalan Merdeka 1, Bandung";
  Mode mode_ = Mode::kOk;
  std::chrono::milliseconds delay_{0};
  std::unique_ptr<plainhttp::Server> peer_;
};

}  // namespace fakegeocoding
