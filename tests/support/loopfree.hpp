#pragma once
// Whether a wait holds a coroutine or the event loop's whole thread.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>

#include "pkg/fiber/spawn.hpp"

namespace loopfree {

// Runs `slow` as a coroutine on a one-thread loop beside a second coroutine
// that only sleeps a moment. True when the second one finished while `slow`
// still waited: `slow` never held the thread. `slow` must not throw.
inline bool LoopStaysFree(const std::function<void()>& slow) {
  boost::asio::io_context ioc(1);
  bool slow_done = false;
  bool other_first = false;
  fiber::Spawn(ioc.get_executor(), [&] {
    slow();
    slow_done = true;
  });
  fiber::Spawn(ioc.get_executor(), [&] {
    fiber::Sleep(std::chrono::milliseconds(5));
    other_first = !slow_done;
  });
  ioc.run();
  return slow_done && other_first;
}

}  // namespace loopfree
