#pragma once
// A write transaction that PostgreSQL ended as one member of a lock cycle
// (40P01) or as a serialization failure (40001) did nothing: every statement
// of it was rolled back. The few writes that may still meet another in a
// cycle whatever order they keep (the two warehouses of one transfer, a row
// read and then locked by a trigger) run again whole, with their own
// statements, a bounded number of times, so that the client gets the answer
// of one run instead of a 500.
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

namespace database {

// Runs in all, the first included.
inline constexpr int kTxAttempts = 3;

// Whether e, or an error in its chain, is a deadlock or a serialization failure.
bool Retryable(const std::exception& e);

// "deadlock" or "serialization_failure": the metrics' reason of a retry.
std::string_view RetryReason(const std::exception& e);

// Logs the retry (warn, with what and the cause), counts it by reason, and
// waits a few jittered milliseconds, longer for a later attempt, so that the
// two members of a cycle do not meet again at once.
void BeforeRetry(std::string_view what, int attempt, const std::string& cause,
                 std::string_view reason);

// Runs body() (which begins, writes and commits its own transaction, and has
// no effect outside it) and returns what it returns; when it throws a
// retryable error, runs it again, up to kTxAttempts runs in all. The last
// error, or any other, is thrown unchanged. The wait happens outside the
// handler: a coroutine must not switch away while an exception is in flight.
template <class F>
auto RetryingTx(std::string_view what, F&& body) -> std::invoke_result_t<F&> {
  for (int attempt = 1;; ++attempt) {
    std::string cause;
    std::string_view reason;
    try {
      return body();
    } catch (const std::exception& e) {
      if (attempt >= kTxAttempts || !Retryable(e)) throw;
      cause = e.what();
      reason = RetryReason(e);
    }
    BeforeRetry(what, attempt + 1, cause, reason);
  }
}

}  // namespace database
