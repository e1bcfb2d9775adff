#pragma once
// Waiting without holding a thread. Code running in a coroutine on an event
// loop (the server runs every request that may wait so) suspends it while a
// socket is not ready, a signal has not come or a job runs on another thread;
// the loop's thread serves other requests meanwhile. The same calls made on
// any other thread simply block it, so callers never need to know which.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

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

// One pointer of the caller's own (the request it serves, say): the running
// coroutine's, or the thread's outside one. Null in a new coroutine; the jobs
// of RunAll and Offload see their caller's while they run. SetLocal returns
// the value it replaces.
void* Local() noexcept;
void* SetLocal(void* value) noexcept;

// The event loop the calling coroutine runs on; nullptr outside one.
const void* CurrentLoop() noexcept;

// Which of a pool's idle connections (most recently used last; not empty) to
// hand a caller on `loop`: the last one registered with that loop, else the
// last one. Moving a connection to another loop registers its socket afresh.
template <class Idle, class LoopOfItem>
size_t PickForLoop(const Idle& idle, const void* loop, LoopOfItem loop_of) {
  for (size_t i = idle.size(); loop != nullptr && i-- > 0;) {
    if (loop_of(*idle[i]) == loop) return i;
  }
  return idle.size() - 1;
}

// State that the coroutines of one loop share without locks (a connection
// they share, say), one T per loop: made on the loop's first use, found
// without a lock after, and used only by the loop's thread. None (nullptr)
// for a loop run by several threads, or beyond Slots loops: those callers go
// their own way.
template <class T, size_t Slots = 16>
class PerLoop {
 public:
  PerLoop() = default;
  PerLoop(const PerLoop&) = delete;
  PerLoop& operator=(const PerLoop&) = delete;

  // The state of `loop` (CurrentLoop() of the caller), or nullptr.
  T* For(const void* loop) {
    const std::thread::id me = std::this_thread::get_id();
    for (auto& slot : slots_) {
      Entry* e = slot.load(std::memory_order_acquire);
      if (e == nullptr) break;
      if (e->loop == loop) return e->thread == me ? &e->value : nullptr;
    }
    std::lock_guard lk(mu_);
    for (auto& slot : slots_) {
      Entry* e = slot.load(std::memory_order_acquire);
      if (e != nullptr) {
        if (e->loop == loop) return e->thread == me ? &e->value : nullptr;
        continue;
      }
      owned_.push_back(std::make_unique<Entry>(loop, me));
      slot.store(owned_.back().get(), std::memory_order_release);
      return &owned_.back()->value;
    }
    return nullptr;
  }

 private:
  struct Entry {
    Entry(const void* l, std::thread::id t) : loop(l), thread(t) {}
    const void* loop;
    std::thread::id thread;
    T value;
  };
  std::array<std::atomic<Entry*>, Slots> slots_{};
  std::mutex mu_;
  std::vector<std::unique_ptr<Entry>> owned_;
};

// Takes the first entry off a list read from the front at `head` (the callers
// of a shared connection in the order of their answers). The part read is
// dropped once it outweighs the rest: under steady load the list never runs
// empty.
template <class List>
void PopFront(List& list, size_t& head) {
  ++head;
  if (head == list.size()) {
    list.clear();
    head = 0;
  } else if (head >= 64 && head * 2 >= list.size()) {
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(head));
    head = 0;
  }
}

// Waits until the socket is readable (or writable); false once the deadline
// passed first. Not for a socket the calling coroutine's loop already watches
// (an asio socket of that loop): a loop watches a descriptor once.
bool WaitReadable(int fd, Clock::time_point deadline);
bool WaitWritable(int fd, Clock::time_point deadline);

// A socket kept registered with the event loop between waits, for sockets
// waited on again and again (a pooled database or Redis connection): one
// registration instead of one per wait, and a deadline timer armed only when
// an earlier one is needed. Used by one caller at a time, which may be a
// coroutine on any loop: the registration moves to the loop of the coroutine
// that waits. The owner calls Reset before the socket closes or is replaced,
// so that a new socket given the same number is never taken for the old one.
// A socket closed before that (a client library dropping a lost connection)
// is still safe: the loop watches a duplicate descriptor of the watch's own,
// so a late Reset never touches a socket that got the number since.
class Watch {
 public:
  Watch() = default;
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // As fiber::WaitReadable and WaitWritable, for the socket `fd`.
  bool WaitReadable(int fd, Clock::time_point deadline);
  bool WaitWritable(int fd, Clock::time_point deadline);
  // A request is about to go out on the socket: until this caller next
  // suspends, nothing of its answer can have been reported, so the first read
  // wait after it needs no check of the socket first.
  void Sent() noexcept { fresh_ = true; }
  // Reads what the socket `fd` has, waiting for it first when it has nothing:
  // the bytes read, 0 at the end of the stream, -1 with errno set on failure
  // (ETIMEDOUT once the deadline passed first). For a caller that reads its
  // socket only through here: the loop then knows when all there was has
  // been read, and the next read waits without re-arming the registration.
  ssize_t ReadSome(int fd, void* buf, size_t size, Clock::time_point deadline);
  // Stops watching (never closes the socket). Idempotent.
  void Reset() noexcept;
  // The loop the socket is registered with (nullptr when none): a pool hands
  // a caller a connection registered with the caller's loop when it can.
  const void* Loop() const noexcept;

  struct Reg;

 private:
  bool Wait(int fd, bool write, Clock::time_point deadline);
  // Registers `fd` with the loop unless it is already; false when it cannot be.
  bool Register(boost::asio::io_context& ioc, int fd);
  std::shared_ptr<Reg> reg_;
  bool fresh_ = false;
};

// Sleeps (a coroutine is suspended, any other caller blocks).
void Sleep(std::chrono::milliseconds d);

// Lets the other work of a coroutine's loop run first (the coroutine goes to
// the back of its loop's queue): for long work that may not wait on anything.
// Any other caller returns at once.
void Yield();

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

// A pause of a coroutine that other code on the same loop's thread ends, for
// work the coroutines of one loop share without locks: no lock and no timer,
// and the wake-up is one handler posted to the loop. Never across threads.
class Parking {
 public:
  Parking() = default;
  ~Parking();
  Parking(const Parking&) = delete;
  Parking& operator=(const Parking&) = delete;
  // Suspends the calling coroutine until Wake; returns at once when Wake came
  // since the last Park. Coroutines only.
  void Park();
  // Ends the pause: the coroutine runs again once the caller suspends or
  // returns to its loop.
  void Wake();

 private:
  alignas(16) unsigned char handler_[32];  // the suspended coroutine's resumption
  bool parked_ = false;
  bool woken_ = false;
};

// At most a set number of holders at once, for work that must not run
// unbounded in parallel (each holds much memory): the others wait in order of
// arrival, a coroutine without its thread, until their deadline.
class Gate {
 public:
  explicit Gate(int holders);
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  // True once in; false when the deadline passed first.
  bool Enter(Clock::time_point deadline = Clock::time_point::max());
  bool TryEnter();
  void Leave();

  struct Stats {
    int64_t waiting = 0;   // in line now
    int64_t waited = 0;    // entries that had to wait, let in or not
    int64_t refused = 0;   // of those, the ones whose deadline came first
    int64_t wait_ns = 0;   // steady-clock time spent in line
  };
  Stats GetStats() const;

 private:
  struct Waiter;
  mutable std::mutex mu_;
  int free_;
  std::deque<Waiter*> waiting_;
  Stats stats_;
};

// A place in a gate for a scope: taken on construction (until the deadline),
// given back by Leave or on leaving the scope.
class GatePass {
 public:
  GatePass(Gate& gate, Clock::time_point deadline = Clock::time_point::max())
      : gate_(&gate), in_(gate.Enter(deadline)) {}
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;
  // A place that cannot be given back (a failed lock or wake-up) would leave
  // the gate short for good: ending the process is the honest outcome.
  ~GatePass() { Leave(); }  // NOLINT(bugprone-exception-escape)
  // False when the deadline passed before a place was free.
  explicit operator bool() const { return in_; }
  void Leave() {
    if (in_) gate_->Leave();
    in_ = false;
  }

 private:
  Gate* gate_;
  bool in_;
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
  void lock() { gate_.Enter(); }
  bool try_lock() { return gate_.TryEnter(); }
  void unlock() { gate_.Leave(); }

 private:
  Gate gate_{1};
};

// Runs independent jobs at the same time, at most `at_once` of them (0: all),
// and returns once every one has finished; then the first failure in the
// jobs' order is rethrown. In a coroutine each runs in a coroutine of its own
// on the caller's loop with the caller's deadline, so jobs that wait (a
// database read each) cost about the slowest one instead of their sum;
// elsewhere they run one after another. The caller waits for all of them even
// past its deadline: no job outlives the call. Jobs taking pooled connections
// must not be started by a caller that holds one of the same pool.
void RunAll(std::vector<std::function<void()>> jobs, size_t at_once = 0);

// Hands `job` to `post` (which runs it on some other thread) and waits for it;
// what the job throws is rethrown here.
void Offload(const std::function<void(std::function<void()>)>& post,
             const std::function<void()>& job);

// Work that blocks its thread (an outside HTTP call, a file write): in a
// coroutine it runs on a shared pool of threads kept for such work, elsewhere
// right on the caller's thread.
void Blocking(const std::function<void()>& job);

// Whether `host` is a name to look up: not an IP address, not a socket path.
bool IsHostName(std::string_view host);

// The addresses of a host name in the resolver's order (numeric texts),
// looked up without holding a loop's thread (getaddrinfo blocks); empty with
// *error set when the name does not resolve.
std::vector<std::string> ResolveHost(const std::string& name, std::string* error);

}  // namespace fiber
