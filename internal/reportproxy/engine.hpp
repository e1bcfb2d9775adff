#pragma once
// Starts a local Quireleaf rendering engine next to the server when nothing
// answers on its fixed loopback port.
#include "pkg/logger/logger.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace reportproxy {

struct EngineOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 5489;
  // Start script places, relative to the working directory, tried in order.
  std::vector<std::string> candidates = {
      "quireleaf/server.mjs",
      "./quireleaf/server.mjs",
      "../quireleaf/server.mjs",
      "../../lumbira-quireleaf/server.mjs",
  };
  std::chrono::milliseconds first_probe_timeout{500};
  int ready_polls = 25;
  std::chrono::milliseconds poll_interval{200};
  std::chrono::milliseconds poll_timeout{200};
};

// Never fails; the result is never empty. When a child was started, the result
// kills it (SIGKILL) and reaps it; otherwise it does nothing. The logger is
// copied, so the pointer need not outlive the call; nullptr means the default.
std::function<void()> EnsureLocalEngine(const logger::Logger* log);
std::function<void()> EnsureLocalEngineWith(const EngineOptions& options,
                                            const logger::Logger* log);

}  // namespace reportproxy
