/*
 * Decides which database errors deserve another run and does the work between two runs of a
 * transaction. The constructor fills each empty policy hook with a default, so Pause can call them
 * unchecked. Pause counts the retry, reports it and waits; a refused wait becomes an exception
 * that ends the caller's retry loop.
 */
#include "pkg/database/retry.hpp"

#include <random>

#include "pkg/database/pgerror.hpp"
#include "pkg/fiber/fiber.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/metrics/metrics.hpp"

namespace database {

bool Retryable(const std::exception& e) {
  return HasCode(e, kDeadlockDetected) || HasCode(e, kSerializationFailure);
}

TxRunner::TxRunner(RetryPolicy policy) : policy_(std::move(policy)) {
  if (!policy_.random) {
    policy_.random = [] {
      // One generator per thread, so threads sharing a runner need no lock here.
      thread_local std::minstd_rand jitter(std::random_device{}());
      return static_cast<uint32_t>(jitter());
    };
  }
  if (!policy_.backoff) {
    // 5 to 25 ms before the second run, twice that before the third, so that
    // the two members of a cycle do not meet again at once.
    policy_.backoff = [](int n, uint32_t random) {
      // random % 21 lies in 0 to 20: a draw of 30 gives 5 + 9 = 14 ms before run 2 and 28 ms
      // before run 3.
      return std::chrono::milliseconds((5 + static_cast<int64_t>(random % 21)) * (n - 1));
    };
  }
  if (!policy_.sleep) {
    policy_.sleep = [](std::chrono::milliseconds d) {
      fiber::Sleep(d);
      return true;
    };
  }
  if (!policy_.on_retry) {
    policy_.on_retry = [](std::string_view what, int n, const std::string& cause) {
      logger::Default()->Warn("transaction_retried",
                              {{"what", boost::json::string(what)},
                               {"attempt", n},
                               {"cause", boost::json::string(cause)}});
    };
  }
}

// Meant for errors Retryable has accepted; anything but a deadlock is named a serialization
// failure.
std::string_view RetryReason(const std::exception& e) {
  return HasCode(e, kDeadlockDetected) ? "deadlock" : "serialization_failure";
}

void TxRunner::Pause(std::string_view what, int n, const std::string& cause,
                     std::string_view reason) {
  retries_.fetch_add(1, std::memory_order_relaxed);
  metrics::Default()
      .Counter("db_transaction_retries_total",
               "Transactions run again after a deadlock or a serialization failure.", {"reason"})
      .CounterWith({reason})
      .Inc();
  // Reported before the wait, so a retry that is then stopped has still been counted and logged.
  policy_.on_retry(what, n, cause);
  if (!policy_.sleep(policy_.backoff(n, policy_.random()))) throw errors::Error(ErrRetryStopped);
}

TxRunner& Transactions() {
  static TxRunner runner;
  return runner;
}

}  // namespace database
