#pragma once
// Starts a local Quireleaf rendering engine when a start script is configured
// and nothing answers on its fixed loopback port.
#include "pkg/logger/logger.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace reportproxy {

struct EngineOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 5489;
  // Absolute path of the start script; empty turns the starter off. Nothing
  // is searched for: a script found by chance would run with our privileges.
  std::string script;
  std::chrono::milliseconds first_probe_timeout{500};
  int ready_polls = 25;
  std::chrono::milliseconds poll_interval{200};
  std::chrono::milliseconds poll_timeout{200};
};

// Never fails; the result is never empty. When a child was started, the result
// kills it (SIGKILL) and reaps it; otherwise it does nothing. The logger is
// copied, so the pointer need not outlive the call; nullptr means the default.
// script is the configured start script (QUIRELEAF_AUTOSTART_SCRIPT).
std::function<void()> EnsureLocalEngine(const std::string& script, const logger::Logger* log);
std::function<void()> EnsureLocalEngineWith(const EngineOptions& options,
                                            const logger::Logger* log);

// Whether GET <base_url>/health answers 2xx within the timeout; false for an
// empty URL. Blocks the calling thread: for start-up only.
bool EngineAnswers(const std::string& base_url, std::chrono::milliseconds timeout);

}  // namespace reportproxy
