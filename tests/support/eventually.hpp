#pragma once
// Waiting for what another process makes true (a replayed row, a notice).
#include <chrono>
#include <functional>
#include <thread>

namespace testwait {

// Calls `probe` until it returns true or `within` passed; its last answer.
inline bool Eventually(const std::function<bool()>& probe, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (probe()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace testwait
