#pragma once
// Waiting without holding a thread. Code running in a coroutine on an event
// loop (the server runs every request that may wait so) suspends it while a
// socket is not ready, a signal has not come or a job runs on another thread;
// the loop's thread serves other requests meanwhile. The same calls made on
// any other thread simply block it, so callers never need to know which.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace fiber {

using Clock = std::chrono::steady_clock;

// Whether the caller runs in a coroutine (its waits suspend the coroutine).
bool InCoroutine() noexcept;

// The deadline of the request the calling coroutine serves; time_point::max()
// outside a coroutine or for a request without one.
Clock::time_point Deadline() noexcept;

// Who is calling: the running coroutine, or the thread outside one. Stable
// while the coroutine lives, also when it is resumed on another thread.
const void* Self() noexcept;

// Waits until the socket is readable (or writable); false once the deadline
// passed first.
bool WaitReadable(int fd, Clock::time_point deadline);
bool WaitWritable(int fd, Clock::time_point deadline);

// Sleeps (a coroutine is suspended, any other caller blocks).
void Sleep(std::chrono::milliseconds d);

// A one-shot wake-up that any thread may give, once or more.
class Signal {
 public:
  Signal();
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  // Waits until Notify was called (true) or the deadline passed (false). One
  // waiter at a time.
  bool Wait(Clock::time_point deadline = Clock::time_point::max());
  void Notify();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A lock that may be held across waits: a coroutine that finds it taken is
// suspended, not its thread (a std::mutex would block the thread, and with it
// the coroutine holding the lock when both run on one thread). Handed over in
// order of arrival. Meets Lockable, for std::lock_guard and std::unique_lock.
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();
  bool try_lock();
  void unlock();

 private:
  std::mutex mu_;
  bool held_ = false;
  std::deque<Signal*> waiting_;
};

// Hands `job` to `post` (which runs it on some other thread) and waits for it;
// what the job throws is rethrown here.
void Offload(const std::function<void(std::function<void()>)>& post,
             const std::function<void()>& job);

// Work that blocks its thread (an outside HTTP call, a file write): in a
// coroutine it runs on a shared pool of threads kept for such work, elsewhere
// right on the caller's thread.
void Blocking(const std::function<void()>& job);

}  // namespace fiber
