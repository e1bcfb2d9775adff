#pragma once
// The project's stand-in rendering engine (scripts/render-engine/server.mjs)
// run under node in its test mode on a free loopback port, for tests.
#include <boost/json/value.hpp>
#include <string>
#include <sys/types.h>

namespace renderengine {

class Engine {
 public:
  // Starts node and waits until the port answers; throws when it cannot.
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  int Port() const { return port_; }
  std::string URL() const;
  // Scripts the next answers (a JSON list of {path, status, body, delayMs,
  // drop}) after forgetting earlier ones and the recorded requests.
  void Script(const std::string& next_json);
  // The requests received since the last Script call, oldest first.
  boost::json::value Received() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace renderengine
