#include "pkg/database/retry.hpp"

#include <chrono>
#include <cstdint>
#include <random>

#include "pkg/database/pgerror.hpp"
#include "pkg/fiber/fiber.hpp"
#include "pkg/logger/logger.hpp"

namespace database {

bool Retryable(const std::exception& e) {
  return HasCode(e, kDeadlockDetected) || HasCode(e, kSerializationFailure);
}

void BeforeRetry(std::string_view what, int attempt, const std::string& cause) {
  logger::Default()->Warn("transaction_retried",
                          {{"what", boost::json::string(what)},
                           {"attempt", attempt},
                           {"cause", boost::json::string(cause)}});
  thread_local std::minstd_rand jitter(std::random_device{}());
  // 5 to 25 ms before the second run, twice that before the third.
  const int64_t ms = (5 + static_cast<int64_t>(jitter() % 21)) * (attempt - 1);
  fiber::Sleep(std::chrono::milliseconds(ms));
}

}  // namespace database
