#include "pkg/fiber/fiber.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "pkg/fiber/spawn.hpp"

namespace {

using namespace std::chrono_literals;

struct SocketPair {
  SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
  ~SocketPair() {
    ::close(fd[0]);
    ::close(fd[1]);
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

}  // namespace
