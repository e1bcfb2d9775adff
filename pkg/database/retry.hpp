#pragma once
// The transaction runner: it begins, runs the body, commits, and runs the
// whole transaction again when PostgreSQL ended it as one member of a lock
// cycle (40P01) or as a serialization failure (40001), which did nothing:
// every statement of it was rolled back. The few writes that may still meet
// another in a cycle whatever order they keep (the two warehouses of one
// transfer, a row read and then locked by a trigger) so give the client the
// answer of one run instead of a 500.
//
// A body returns what the caller needs from inside the transaction (ids, the
// rows it wrote); reading back and any work after the commit happen once the
// runner has returned, so that a retry never repeats them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "pkg/database/database.hpp"

namespace database {

// Runs in all, the first included.
inline constexpr int kTxAttempts = 3;

// Whether e, or an error in its chain, is a deadlock or a serialization failure.
bool Retryable(const std::exception& e);
// "deadlock" or "serialization_failure": the metrics' reason of a retry.
std::string_view RetryReason(const std::exception& e);

// A wait of the retry was cut short (its sleep answered false): the caller
// gave up, and the last run's error no longer matters.
inline const errors::Kind ErrRetryStopped{"database: transaction retry stopped"};

// How a runner retries. Every member left empty takes the house default.
struct RetryPolicy {
  int attempts = kTxAttempts;
  // The random source of the jitter (default: a per-thread generator).
  std::function<uint32_t()> random;
  // The wait before run n (2 .. attempts), given one draw of the random
  // source (default: 5 to 25 ms, times n - 1).
  std::function<std::chrono::milliseconds(int run, uint32_t random)> backoff;
  // The clock that waits (default: fiber::Sleep); false stops the retry.
  std::function<bool(std::chrono::milliseconds)> sleep;
  // Told before each wait (default: a warning in the log with what and the cause).
  std::function<void(std::string_view what, int run, const std::string& cause)> on_retry;
};

class TxRunner {
 public:
  explicit TxRunner(RetryPolicy policy = {});
  TxRunner(const TxRunner&) = delete;
  TxRunner& operator=(const TxRunner&) = delete;

  // Begins a transaction on the pool, runs body(tx), commits, and returns what
  // the body returned; an exception rolls back and, when retryable, runs it
  // all again.
  template <class F>
  auto Run(Pool& pool, std::string_view what, F&& body, TxOptions options = {})
      -> std::invoke_result_t<F&, Tx&> {
    return InTx(what, [&] { return pool.Begin(options); }, body);
  }
  // The same with the transaction begun by begin() (a store's own Begin).
  template <class B, class F>
  auto InTx(std::string_view what, B&& begin, F&& body) -> std::invoke_result_t<F&, Tx&> {
    return Retry(what, [&] { return CommitAfter(*begin(), body); });
  }
  // Runs run() (which begins, writes and commits its own transaction, and has
  // no effect outside it) and retries it as Run does. The last error, or any
  // other, is thrown unchanged; ErrRetryStopped when a wait was cut short.
  // The wait happens outside the handler: a coroutine must not switch away
  // while an exception is in flight.
  template <class F>
  auto Retry(std::string_view what, F&& run) -> std::invoke_result_t<F&> {
    for (int n = 1;; ++n) {
      std::string cause;
      std::string_view reason;
      try {
        return run();
      } catch (const std::exception& e) {
        if (n >= policy_.attempts || !Retryable(e)) throw;
        cause = e.what();
        reason = RetryReason(e);
      }
      Pause(what, n + 1, cause, reason);
    }
  }

  // The retries this runner has made (runs after the first), for tests and metrics.
  int64_t Retries() const noexcept { return retries_.load(std::memory_order_relaxed); }

 private:
  // Counts (by reason, for the metrics too) and tells the retry, then waits before run n.
  void Pause(std::string_view what, int n, const std::string& cause, std::string_view reason);

  RetryPolicy policy_;
  std::atomic<int64_t> retries_{0};
};

// The process's runner, with the house defaults.
TxRunner& Transactions();

// Transactions().Retry(what, run): the form of the writes that begin and
// commit their own transaction.
template <class F>
auto RetryingTx(std::string_view what, F&& run) -> std::invoke_result_t<F&> {
  return Transactions().Retry(what, run);
}

}  // namespace database
