#include "pkg/database/retry.hpp"

#include <chrono>
#include <cstdint>
#include <random>

#include "pkg/database/pgerror.hpp"
#include "pkg/fiber/fiber.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/metrics/metrics.hpp"

namespace database {

bool Retryable(const std::exception& e) {
  return HasCode(e, kDeadlockDetected) || HasCode(e, kSerializationFailure);
}

std::string_view RetryReason(const std::exception& e) {
  return HasCode(e, kDeadlockDetected) ? "deadlock" : "serialization_failure";
}

void BeforeRetry(std::string_view what, int attempt, const std::string& cause,
                 std::string_view reason) {
  metrics::Default()
      .Counter("db_transaction_retries_total",
               "Transactions run again after a deadlock or a serialization failure.", {"reason"})
      .CounterWith({reason})
      .Inc();
  logger::Default()->Warn("transaction retried after a lock conflict",
                          {{"what", boost::json::string(what)},
                           {"attempt", attempt},
                           {"cause", boost::json::string(cause)}});
  thread_local std::minstd_rand jitter(std::random_device{}());
  // 5 to 25 ms before the second run, twice that before the third.
  const int64_t ms = (5 + static_cast<int64_t>(jitter() % 21)) * (attempt - 1);
  fiber::Sleep(std::chrono::milliseconds(ms));
}

}  // namespace database
