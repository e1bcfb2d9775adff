/*
 * Stages lock conflicts between a till's transaction and a request, and checks how the request
 * behaves. RaceForTheNextNumber runs RaceATillSale once for each lock order; that one opens the
 * till's transaction, takes its first lock and hands the request and the till's next step to
 * WhileHeld. WaitForLockWaiters polls the database's session list, and RowLocked tries a row
 * without waiting. Both hold a NestedAcquire while they use the pool.
 */
#include "tests/support/locks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/database/nested_acquire.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/logger/logger.hpp"

namespace testdb {

NestedAcquire::NestedAcquire() : allowance_(std::make_unique<database::NestedAcquireAllowance>()) {}

NestedAcquire::~NestedAcquire() = default;

// The previous logger is read before the body replaces it, and the destructor puts it back, so
// watches that overlap must end in reverse order.
RetryWatch::RetryWatch()
    : sink_(std::make_shared<logger::MemorySink>()), previous_(logger::Default()) {
  logger::SetDefault(std::make_shared<logger::Logger>(logger::Level::Info, sink_));
}

RetryWatch::~RetryWatch() { logger::SetDefault(previous_); }

std::vector<std::string> RetryWatch::Retries() const {
  std::vector<std::string> out;
  for (const std::string& l : sink_->Lines()) {
    if (l.find("retried") != std::string::npos) out.push_back(l);
  }
  return out;
}

bool WaitForLockWaiters(database::Pool& pool, const LockWaiters& want) {
  // The caller usually holds the row the sessions wait for.
  const NestedAcquire holding;
  const auto give_up = std::chrono::steady_clock::now() + want.within;
  const auto enough = [&](int64_t n) {
    return want.exactly ? n == want.sessions : n >= want.sessions;
  };
  for (;;) {
    // An empty prefix counts each session of this database that waits for a lock; coalesce keeps
    // those whose query is null.
    const int64_t seen =
        pool.QueryRow("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                      "AND wait_event_type = 'Lock' AND starts_with(coalesce(query, ''), $1)",
                      std::string(want.statement_prefix))
            .Int64(0);
    if (enough(seen)) return true;
    // The count comes before this test, so even a wait of zero looks once.
    if (std::chrono::steady_clock::now() >= give_up) {
      ADD_FAILURE() << "after " << want.within.count() << " ms " << seen
                    << " session(s) of the database wait for a lock; wanted "
                    << (want.exactly ? "exactly " : "at least ") << want.sessions
                    << (want.statement_prefix.empty()
                            ? std::string()
                            : " running \"" + std::string(want.statement_prefix) + "...\"");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool RowLocked(database::Pool& pool, std::string_view table, int64_t id) {
  const NestedAcquire holding;
  std::unique_ptr<database::Tx> probe = pool.Begin();
  try {
    // NOWAIT raises 55P03 instead of queueing when another transaction holds a conflicting lock;
    // other errors go on to the caller. The table name is joined into the SQL because an
    // identifier cannot be a bind parameter.
    probe->Exec("SELECT 1 FROM " + std::string(table) + " WHERE id = $1 FOR UPDATE NOWAIT", id);
  } catch (const database::PgError& e) {
    if (e.Code() == "55P03") return true;  // lock_not_available
    throw;
  }
  return false;
}

void RaceATillSale(database::Pool& pool, const TillSale& till,
                   const std::function<void()>& request) {
  const RetryWatch retries;
  std::unique_ptr<database::Tx> holder = SecondSession([&] { return pool.Begin(); });
  // The till takes its first lock before the request starts. When that is the stock row, it draws
  // its number in the second callback below, where a request that had taken the counter before the
  // row would deadlock with it.
  if (till.counter_first) {
    till.draw(*holder);
  } else {
    holder->Exec("SELECT id FROM stocks WHERE id = $1 FOR UPDATE", till.stock_row);
  }
  bool waited = false;
  WhileHeld<bool>(
      pool, *holder,
      [&] {
        request();
        return true;
      },
      [&] {
        if (till.counter_first) {
          EXPECT_TRUE(RowLocked(pool, "stocks", till.stock_row))
              << "the request waits for the counter without its stock row";
        } else {
          till.draw(*holder);
        }
      },
      waited);
  EXPECT_TRUE(waited) << "the request never waited for the till";
  EXPECT_EQ(retries.Retries(), std::vector<std::string>{});
}

void RaceForTheNextNumber(database::Pool& pool, int64_t stock_row,
                          const std::function<std::string(database::Tx& till)>& till,
                          const std::function<std::string()>& request) {
  for (const bool counter_first : {false, true}) {
    SCOPED_TRACE(counter_first ? "the counter held" : "the row held");
    std::string till_number;
    std::string number;
    std::string failed;
    RaceATillSale(pool, {counter_first, stock_row, [&](database::Tx& t) { till_number = till(t); }},
                  [&] {
                    try {
                      number = request();
                    } catch (const std::exception& e) {
                      // The failure is kept as text, so the checks in RaceATillSale still run
                      // before it is reported below.
                      failed = e.what();
                    }
                  });
    EXPECT_EQ(failed, "");
    ASSERT_FALSE(till_number.empty());
    // The till drew first, so its number must be the lower one. This compares strings, so the
    // numbers need a fixed width: "009" sorts before "010", but "9" does not sort before "10".
    EXPECT_LT(till_number, number);
  }
}

}  // namespace testdb
