#include "pkg/fiber/fiber.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pkg/fiber/spawn.hpp"

namespace {

using namespace std::chrono_literals;

struct SocketPair {
  SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
  ~SocketPair() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  int fd[2];
};

// Many coroutines wait on one thread at once: none of them holds it.
TEST(Fiber, WaitsSuspendTheCoroutineNotTheThread) {
  boost::asio::io_context ioc(1);
  constexpr int kWaiters = 50;
  std::vector<std::unique_ptr<SocketPair>> pairs;
  for (int i = 0; i < kWaiters; ++i) pairs.push_back(std::make_unique<SocketPair>());
  std::atomic<int> ready{0};
  std::atomic<int> timed_out{0};
  std::atomic<int> in_coroutine{0};
  for (int i = 0; i < kWaiters; ++i) {
    fiber::Spawn(ioc.get_executor(), [&, i] {
      if (fiber::InCoroutine()) ++in_coroutine;
      if (fiber::WaitReadable(pairs[static_cast<size_t>(i)]->fd[0],
                              fiber::Clock::now() + 5s)) {
        ++ready;
      }
      // Nothing more comes: the deadline ends this wait.
      char c;
      EXPECT_EQ(::read(pairs[static_cast<size_t>(i)]->fd[0], &c, 1), 1);
      if (!fiber::WaitReadable(pairs[static_cast<size_t>(i)]->fd[0],
                               fiber::Clock::now() + 50ms)) {
        ++timed_out;
      }
    });
  }
  std::thread writer([&] {
    std::this_thread::sleep_for(20ms);
    for (auto& p : pairs) EXPECT_EQ(::write(p->fd[1], "x", 1), 1);
  });
  const auto start = fiber::Clock::now();
  ioc.run();
  writer.join();
  EXPECT_EQ(in_coroutine.load(), kWaiters);
  EXPECT_EQ(ready.load(), kWaiters);
  EXPECT_EQ(timed_out.load(), kWaiters);
  // One thread served all of them: the waits overlapped.
  EXPECT_LT(fiber::Clock::now() - start, 3s);
  EXPECT_FALSE(fiber::InCoroutine());
}

// Two long runs on one loop take turns at each yield; outside a coroutine a
// yield returns at once.
TEST(Fiber, AYieldLetsTheLoopsOtherWorkRunFirst) {
  boost::asio::io_context ioc(1);
  std::vector<int> order;
  for (int who : {1, 2}) {
    fiber::Spawn(ioc.get_executor(), [&order, who] {
      for (int step = 0; step < 3; ++step) {
        order.push_back(who);
        fiber::Yield();
      }
    });
  }
  ioc.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2, 1, 2}));
  fiber::Yield();
  EXPECT_FALSE(fiber::InCoroutine());
}

// A coroutine parked until another of its loop wakes it; a wake that came
// first makes the next park return at once.
TEST(Fiber, AParkedCoroutineRunsAgainWhenWoken) {
  boost::asio::io_context ioc(1);
  fiber::Parking parked, early;
  std::vector<std::string> order;
  fiber::Spawn(ioc.get_executor(), [&] {
    order.push_back("park");
    parked.Park();
    order.push_back("woken");
    early.Park();
    order.push_back("early");
  });
  fiber::Spawn(ioc.get_executor(), [&] {
    order.push_back("wake");
    early.Wake();
    parked.Wake();
    order.push_back("waker done");
  });
  ioc.run();
  EXPECT_EQ(order, (std::vector<std::string>{"park", "wake", "waker done", "woken", "early"}));
}

TEST(Fiber, SignalWakesACoroutineFromAnotherThreadOrTimesOut) {
  boost::asio::io_context ioc(1);
  fiber::Signal woken, never;
  bool got = false, missed = true;
  fiber::Spawn(ioc.get_executor(), [&] {
    got = woken.Wait(fiber::Clock::now() + 10s);
    missed = never.Wait(fiber::Clock::now() + 30ms);
  });
  std::thread notifier([&] {
    std::this_thread::sleep_for(20ms);
    woken.Notify();
  });
  ioc.run();
  notifier.join();
  EXPECT_TRUE(got);
  EXPECT_FALSE(missed);
  // Outside a coroutine the same calls block the thread.
  fiber::Signal early;
  early.Notify();
  EXPECT_TRUE(early.Wait(fiber::Clock::now()));
}

TEST(Fiber, BlockingWorkRunsElsewhereAndPassesItsFailureOn) {
  boost::asio::io_context ioc(1);
  std::thread::id loop_thread, job_thread;
  bool rethrown = false;
  fiber::Spawn(ioc.get_executor(), [&] {
    loop_thread = std::this_thread::get_id();
    fiber::Blocking([&] { job_thread = std::this_thread::get_id(); });
    try {
      fiber::Blocking([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      rethrown = std::string(e.what()) == "boom";
    }
  });
  ioc.run();
  EXPECT_NE(loop_thread, job_thread);
  EXPECT_TRUE(rethrown);
  EXPECT_EQ(fiber::Deadline(), fiber::Clock::time_point::max());
}

// Coroutines on one thread take turns on a lock held across a wait; with a
// std::mutex the second would block the thread and the first never resume.
TEST(Fiber, AMutexHeldAcrossAWaitSuspendsTheOthers) {
  boost::asio::io_context ioc(1);
  fiber::Mutex mu;
  int inside = 0, most = 0, done = 0;
  for (int i = 0; i < 5; ++i) {
    fiber::Spawn(ioc.get_executor(), [&] {
      std::lock_guard lock(mu);
      most = std::max(most, ++inside);
      fiber::Sleep(std::chrono::milliseconds(5));
      --inside;
      ++done;
    });
  }
  ioc.run();
  EXPECT_EQ(done, 5);
  EXPECT_EQ(most, 1);
}

// Runs fn as a coroutine on a loop of its own and waits for it.
void OnLoop(boost::asio::io_context& ioc, std::function<void()> fn) {
  ioc.restart();
  fiber::Spawn(boost::asio::make_strand(ioc), std::move(fn));
  ioc.run();
}

// A watched socket is waited on again and again from coroutines on several
// loops: what an earlier read left behind is still seen (the registration is
// edge triggered), a passed deadline ends a wait without spoiling the next
// one, and the registration follows the coroutine to another loop.
TEST(FiberWatch, WaitsAgainAcrossReadsDeadlinesAndLoops) {
  boost::asio::io_context a(1), b(1);
  SocketPair p;
  fiber::Watch watch;
  std::vector<std::string> seen;
  auto step = [&](const char* what, bool expect_ready, std::chrono::milliseconds within) {
    const auto start = fiber::Clock::now();
    const bool ready = watch.WaitReadable(p.fd[0], start + within);
    EXPECT_EQ(ready, expect_ready) << what;
    EXPECT_LT(fiber::Clock::now() - start, within + 1s) << what;
    seen.push_back(what);
  };
  std::thread writer([&] {
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(::write(p.fd[1], "ab", 2), 2);
  });
  OnLoop(a, [&] {
    step("first data", true, 5s);
    char c;
    EXPECT_EQ(::read(p.fd[0], &c, 1), 1);
    // One byte is left: already reported once, it must be seen again.
    step("left over", true, 5s);
    EXPECT_EQ(::read(p.fd[0], &c, 1), 1);
    step("nothing more", false, 50ms);
  });
  writer.join();
  OnLoop(b, [&] {
    std::thread later([&] {
      std::this_thread::sleep_for(30ms);
      EXPECT_EQ(::write(p.fd[1], "c", 1), 1);
    });
    step("on another loop", true, 5s);
    later.join();
    char c;
    EXPECT_EQ(::read(p.fd[0], &c, 1), 1);
  });
  OnLoop(a, [&] { step("back on the first", false, 30ms); });
  EXPECT_EQ(seen.size(), 5u);
}

// A wait after Sent() queues without checking the socket first, and ReadSome
// waits only once it has read all there was: an answer must wake either,
// whether it came before the wait began or while it waited.
TEST(FiberWatch, AnAnswerWakesTheWaitWhetherItCameBeforeOrDuringIt) {
  boost::asio::io_context a(1);
  SocketPair p;
  fiber::Watch watch;
  auto write_later = [&](const char* bytes) {
    return std::thread([&p, bytes] {
      std::this_thread::sleep_for(20ms);
      EXPECT_EQ(::write(p.fd[1], bytes, 1), 1);
    });
  };
  OnLoop(a, [&] {
    char c;
    for (int round = 0; round < 3; ++round) {
      watch.Sent();
      EXPECT_EQ(::write(p.fd[1], "x", 1), 1);
      EXPECT_TRUE(watch.WaitReadable(p.fd[0], fiber::Clock::now() + 5s)) << round;
      EXPECT_EQ(::read(p.fd[0], &c, 1), 1);
      watch.Sent();
      std::thread later = write_later("y");
      EXPECT_TRUE(watch.WaitReadable(p.fd[0], fiber::Clock::now() + 5s)) << round;
      later.join();
      EXPECT_EQ(::read(p.fd[0], &c, 1), 1);
    }
    char buf[8];
    EXPECT_EQ(::write(p.fd[1], "ab", 2), 2);
    EXPECT_EQ(watch.ReadSome(p.fd[0], buf, sizeof buf, fiber::Clock::now() + 5s), 2);
    std::thread later = write_later("c");
    EXPECT_EQ(watch.ReadSome(p.fd[0], buf, sizeof buf, fiber::Clock::now() + 5s), 1);
    later.join();
    EXPECT_EQ(watch.ReadSome(p.fd[0], buf, sizeof buf, fiber::Clock::now() + 30ms), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // A plain wait after ReadSome still sees data already there.
    EXPECT_EQ(::write(p.fd[1], "d", 1), 1);
    EXPECT_TRUE(watch.WaitReadable(p.fd[0], fiber::Clock::now() + 5s));
  });
}

// The owner of a socket resets its watch before the socket closes; the next
// socket often gets the same number and must be watched afresh, not through
// the closed one's registration (the kernel dropped it with the socket, so
// a wait on it would never end).
TEST(FiberWatch, ASocketReplacedUnderTheSameNumberIsWatchedAfresh) {
  boost::asio::io_context ioc(1);
  fiber::Watch watch;
  auto old = std::make_unique<SocketPair>();
  const int number = old->fd[0];
  OnLoop(ioc, [&] {
    EXPECT_EQ(::write(old->fd[1], "x", 1), 1);
    EXPECT_TRUE(watch.WaitReadable(old->fd[0], fiber::Clock::now() + 5s));
  });
  watch.Reset();
  old.reset();
  SocketPair fresh;
  ASSERT_EQ(fresh.fd[0], number);
  bool ready = false;
  std::thread writer([&] {
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(::write(fresh.fd[1], "y", 1), 1);
  });
  const auto start = fiber::Clock::now();
  OnLoop(ioc, [&] { ready = watch.WaitReadable(fresh.fd[0], fiber::Clock::now() + 3s); });
  writer.join();
  EXPECT_TRUE(ready);
  EXPECT_LT(fiber::Clock::now() - start, 2s);
}

// A client library may close its socket itself (libpq does when the server
// goes away) before the owner resets the watch; meanwhile the number can go
// to another socket watched on the same loop. Resetting the first watch then
// must leave the other socket's registration alone.
TEST(FiberWatch, ASocketClosedBeneathItsWatchLeavesTheNumbersNextOwnerWatched) {
  boost::asio::io_context ioc(1);
  fiber::Watch first, second;
  // Each wait finds nothing yet, so the socket is registered and waited on.
  auto wait_for_late_byte = [&](fiber::Watch& watch, SocketPair& p) {
    bool ready = false;
    std::thread writer([&] {
      std::this_thread::sleep_for(30ms);
      EXPECT_EQ(::write(p.fd[1], "y", 1), 1);
    });
    OnLoop(ioc, [&] {
      char c;
      ready = watch.WaitReadable(p.fd[0], fiber::Clock::now() + 3s) && ::read(p.fd[0], &c, 1) == 1;
    });
    writer.join();
    return ready;
  };
  SocketPair dropped;
  const int number = dropped.fd[0];
  EXPECT_TRUE(wait_for_late_byte(first, dropped));
  ::close(dropped.fd[0]);  // behind the watch's back
  dropped.fd[0] = -1;
  SocketPair next;
  ASSERT_EQ(next.fd[0], number);
  EXPECT_TRUE(wait_for_late_byte(second, next));
  first.Reset();
  EXPECT_TRUE(wait_for_late_byte(second, next));
}

// Pooled connections outlive the server's loops: a loop that goes first
// drops their registrations, and they are reset or reused later safely.
TEST(FiberWatch, OutlivesTheLoopItLastWaitedOn) {
  SocketPair p;
  fiber::Watch watch;
  {
    boost::asio::io_context gone(1);
    OnLoop(gone, [&] { EXPECT_FALSE(watch.WaitReadable(p.fd[0], fiber::Clock::now() + 20ms)); });
  }
  boost::asio::io_context next(1);
  EXPECT_EQ(::write(p.fd[1], "z", 1), 1);
  bool ready = false;
  OnLoop(next, [&] {
    char c;
    ready = watch.WaitReadable(p.fd[0], fiber::Clock::now() + 5s) && ::read(p.fd[0], &c, 1) == 1;
    EXPECT_FALSE(watch.WaitReadable(p.fd[0], fiber::Clock::now() + 20ms));
  });
  EXPECT_TRUE(ready);
  {
    boost::asio::io_context gone(1);
    OnLoop(gone, [&] { EXPECT_FALSE(watch.WaitReadable(p.fd[0], fiber::Clock::now() + 20ms)); });
  }
  watch.Reset();
  // The socket is still open: watching never closes it.
  EXPECT_EQ(::write(p.fd[1], "w", 1), 1);
  char c;
  EXPECT_EQ(::read(p.fd[0], &c, 1), 1);
}

// A burst of heavy jobs through a gate of two: never more than two run, the
// others wait without holding their loop (a ticker on the same loops keeps
// going), in order, and one whose deadline passes while waiting gives up.
TEST(FiberGate, BoundsABurstWhoseWaitersKeepTheirLoopsFree) {
  boost::asio::io_context a(1), b(1);
  boost::asio::io_context* loops[2] = {&a, &b};
  fiber::Gate gate(2);
  std::atomic<int> inside{0}, most{0}, done{0}, gave_up{0}, ticks{0};
  constexpr int kJobs = 24;
  for (int i = 0; i < kJobs; ++i) {
    fiber::Spawn(boost::asio::make_strand(*loops[i % 2]), [&, i] {
      // The last one cannot get in before its deadline: 22 jobs of 20 ms
      // are ahead of it, two at a time.
      const auto deadline =
          i == kJobs - 1 ? fiber::Clock::now() + 50ms : fiber::Clock::time_point::max();
      if (!gate.Enter(deadline)) {
        ++gave_up;
        return;
      }
      const int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      fiber::Blocking([] { std::this_thread::sleep_for(20ms); });
      --inside;
      gate.Leave();
      ++done;
    });
  }
  for (auto* loop : loops) {
    fiber::Spawn(boost::asio::make_strand(*loop), [&] {
      while (done.load() + gave_up.load() < kJobs) {
        fiber::Sleep(5ms);
        ++ticks;
      }
    });
  }
  std::thread other([&] { b.run(); });
  a.run();
  other.join();
  EXPECT_EQ(most.load(), 2);
  EXPECT_EQ(done.load(), kJobs - 1);
  EXPECT_EQ(gave_up.load(), 1);
  // About 230 ms passed; the loops ticked all along.
  EXPECT_GT(ticks.load(), 20);
  EXPECT_TRUE(gate.TryEnter());
  EXPECT_TRUE(gate.TryEnter());
  EXPECT_FALSE(gate.TryEnter());
}

// Jobs run side by side, no more than asked at once: each waits until all of
// its batch have started, which one after another they never would. The
// caller's deadline goes with them, all have finished when the call returns,
// and the first failure in the jobs' order is the one rethrown.
TEST(FiberRunAll, RunsJobsSideBySideAndWaitsForAllOfThem) {
  struct Case {
    size_t jobs;
    size_t at_once;
    int batch;  // jobs that must be in at the same time
  };
  for (const Case c : {Case{5, 0, 5}, Case{6, 2, 2}, Case{3, 8, 3}}) {
    SCOPED_TRACE(testing::Message() << c.jobs << " jobs, " << c.at_once << " at once");
    boost::asio::io_context ioc(1);
    std::atomic<int> inside{0}, most{0}, met{0}, finished{0};
    std::vector<bool> ran(c.jobs, false);
    bool returned_after_all = false;
    std::string failure;
    const auto deadline = fiber::Clock::now() + 10s;
    fiber::Spawn(
        ioc.get_executor(),
        [&] {
          std::vector<std::function<void()>> jobs;
          for (size_t i = 0; i < c.jobs; ++i) {
            jobs.emplace_back([&, i] {
              EXPECT_EQ(fiber::Deadline(), deadline);
              const int now = ++inside;
              int seen = most.load();
              while (now > seen && !most.compare_exchange_weak(seen, now)) {
              }
              // Wait (without the thread) until a whole batch is in.
              while (most.load() < c.batch && fiber::Clock::now() < deadline) fiber::Sleep(1ms);
              if (most.load() >= c.batch) ++met;
              fiber::Sleep(2ms);
              --inside;
              ran[i] = true;
              ++finished;
              if (i == 1) throw std::runtime_error("job 1");
              if (i == 2) throw std::runtime_error("job 2");
            });
          }
          try {
            fiber::RunAll(std::move(jobs), c.at_once);
          } catch (const std::runtime_error& e) {
            failure = e.what();
          }
          returned_after_all = finished.load() == static_cast<int>(c.jobs);
        },
        deadline);
    ioc.run();
    EXPECT_EQ(most.load(), c.batch);
    EXPECT_EQ(met.load(), static_cast<int>(c.jobs));
    EXPECT_TRUE(returned_after_all);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), true), static_cast<long>(c.jobs));
    EXPECT_EQ(failure, "job 1");
  }
}

// Outside a coroutine the jobs run in order on the caller's thread; a failure
// stops none of the others and the first one is rethrown after the last job.
TEST(FiberRunAll, OutsideACoroutineRunsJobsInOrder) {
  std::vector<int> order;
  std::vector<std::function<void()>> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.emplace_back([&, i] {
      order.push_back(i);
      if (i >= 1) throw std::runtime_error("job " + std::to_string(i));
    });
  }
  try {
    fiber::RunAll(std::move(jobs), 0);
    ADD_FAILURE() << "no failure rethrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 1");
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  fiber::RunAll({});
}

}  // namespace
