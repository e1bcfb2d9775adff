#pragma once
// Making a race deterministic: a test holds a row in its own transaction,
// sends the request under test, and waits here until that request's
// statement waits for the row.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "pkg/database/database.hpp"

namespace database {
class NestedAcquireAllowance;
}
namespace logger {
class Logger;
class MemorySink;
}  // namespace logger

namespace testdb {

// While alive, the calling thread may hold a pooled connection (a row held
// on purpose) and ask the same pool for another, which the test suites
// otherwise refuse (ERP_DB_REFUSE_NESTED_ACQUIRE).
class NestedAcquire {
 public:
  NestedAcquire();
  ~NestedAcquire();
  NestedAcquire(const NestedAcquire&) = delete;
  NestedAcquire& operator=(const NestedAcquire&) = delete;

 private:
  std::unique_ptr<database::NestedAcquireAllowance> allowance_;
};

// The test's own second session, opened on purpose while this thread holds
// a connection of the same pool (a row held, a transaction left open to look
// beside it): the allowance covers `open` alone, so the calls under test that
// follow on this thread are refused a nested acquire again. `open` returns
// the session (a Tx, a Conn) or reads once and gives its connection back.
template <class F>
decltype(auto) SecondSession(F&& open) {
  const NestedAcquire allowance;
  return std::forward<F>(open)();
}

// Runs the call under test on a thread of its own, as another request would,
// while this thread keeps what it holds: the call takes its own connections
// and, like any caller, is refused a nested acquire. What it throws is thrown
// here.
template <class F>
auto OnItsOwnThread(F&& call) {
  using R = std::invoke_result_t<F&>;
  std::exception_ptr failed;
  if constexpr (std::is_void_v<R>) {
    std::thread t([&] {
      try {
        call();
      } catch (...) {
        failed = std::current_exception();
      }
    });
    t.join();
    if (failed) std::rethrow_exception(failed);
  } else {
    std::optional<R> out;
    std::thread t([&] {
      try {
        out.emplace(call());
      } catch (...) {
        failed = std::current_exception();
      }
    });
    t.join();
    if (failed) std::rethrow_exception(failed);
    return std::move(*out);
  }
}

// While alive, the process's default logger writes to memory, where every
// transaction PostgreSQL ended as one half of a deadlock (or a serialization
// failure) and database::RetryingTx ran again leaves its line: a race meant
// to pass without a cycle checks that Retries() is empty.
class RetryWatch {
 public:
  RetryWatch();
  ~RetryWatch();  // the previous default logger back
  RetryWatch(const RetryWatch&) = delete;
  RetryWatch& operator=(const RetryWatch&) = delete;
  // The retry lines logged so far.
  std::vector<std::string> Retries() const;

 private:
  std::shared_ptr<logger::MemorySink> sink_;
  std::shared_ptr<const logger::Logger> previous_;
};

// Which sessions WaitForLockWaiters waits for.
struct LockWaiters {
  int64_t sessions = 1;
  // Exactly `sessions` rather than at least: a session that waits only for a
  // moment (a tuple lock, say) does not end the wait early.
  bool exactly = false;
  // When set, only sessions whose statement starts with it count.
  std::string_view statement_prefix = {};
  std::chrono::milliseconds within = std::chrono::seconds(30);
};

// Waits until the wanted sessions of the pool's database wait for a lock.
// Past `within` it fails the running test, with the count last seen, and
// returns false. It reads pg_stat_activity, which a transaction would read
// only once, hence a pool.
bool WaitForLockWaiters(database::Pool& pool, const LockWaiters& want);

// At least one session waits for a lock.
inline bool SomeoneWaitsForALock(database::Pool& pool) { return WaitForLockWaiters(pool, {}); }

// Whether another transaction holds the row `id` of `table` (a FOR UPDATE
// NOWAIT of a transaction of its own, rolled back, is refused).
bool RowLocked(database::Pool& pool, std::string_view table, int64_t id);

// The request runs on a thread of its own while `holder` keeps its rows;
// once the request waits for a lock, `meanwhile` runs (it may change the held
// rows through `holder`, or look at what the request already holds) and the
// holder commits. `waited` tells whether the request was seen waiting.
template <class R>
R WhileHeld(database::Pool& pool, database::Tx& holder, const std::function<R()>& request,
            const std::function<void()>& meanwhile, bool& waited) {
  R out{};
  std::thread client([&] { out = request(); });
  // This thread holds `holder` throughout; `meanwhile` is the test's own look
  // at the pool beside it (the request runs on its own thread).
  waited = SomeoneWaitsForALock(pool);
  try {
    if (waited) SecondSession(meanwhile);
    holder.Commit();
  } catch (...) {
    holder.Rollback();
    client.join();
    throw;
  }
  client.join();
  return out;
}

// A till sale locks its stock rows and then draws its counters. A request
// that shares a stock row with one meets it in one of two orders: the till
// holds the row when the request starts, and draws while the request waits
// for it; or the till has drawn already, holding no row of the request's,
// and the request waits for a counter with its own rows locked.
struct TillSale {
  bool counter_first = false;
  int64_t stock_row = 0;  // the stocks row both change
  std::function<void(database::Tx& till)> draw;  // the till's draw, on its transaction
};

// Runs `request` (which must not throw) on a thread of its own against such a
// till, on a transaction of the pool's own that commits once the request
// waits. Fails the running test when the request was not seen waiting, when
// it waits for a counter without its stock row held, or when either side was
// ended as a deadlock and run again.
void RaceATillSale(database::Pool& pool, const TillSale& till,
                   const std::function<void()>& request);

// RaceATillSale in both orders for a request that draws the counter `till`
// draws (and returns that number): it must succeed, and be numbered after
// the till, each time.
void RaceForTheNextNumber(database::Pool& pool, int64_t stock_row,
                          const std::function<std::string(database::Tx& till)>& till,
                          const std::function<std::string()>& request);

}  // namespace testdb
