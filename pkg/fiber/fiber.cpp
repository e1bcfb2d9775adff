#include "pkg/fiber/fiber.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>
// forced_unwind comes with the fiber header: the ucontext build (sanitizers)
// defines its own, and the detail header would define it twice there.
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pkg/fiber/spawn.hpp"

#if defined(BOOST_USE_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#if defined(BOOST_USE_UCONTEXT)
// The sanitizer build switches through ucontext (see CMakeLists.txt), whose
// per-thread record of the running context lives in the compiled part of
// Boost.Context; the installed one is built for fcontext, so it is kept here.
namespace boost::context::detail {
fiber_activation_record*& fiber_activation_record::current() noexcept {
  thread_local fiber_activation_record thread_context;
  thread_local fiber_activation_record* running = &thread_context;
  return running;
}
}  // namespace boost::context::detail
#endif

namespace fiber {
namespace {

namespace asio = boost::asio;

// Room for a handler's frames; touched pages only are resident, and a guard
// page below turns an overflow into a crash rather than silent damage.
constexpr size_t kStackSize = 1 << 20;
// At most this many threads do blocking work started from coroutines (outside
// HTTP calls wait on slow peers; each holds a thread meanwhile).
constexpr int kMaxBlockingThreads = 128;

// Stacks kept per thread for the next coroutines: mapping and guarding a
// fresh one costs a few system calls and page faults per request.
constexpr size_t kCachedStacks = 16;

class StackCache {
 public:
  StackCache() { free_.reserve(kCachedStacks); }
  ~StackCache() {
    for (auto& sc : free_) Allocator().deallocate(sc);
  }
  boost::context::stack_context Take() {
    if (free_.empty()) return Allocator().allocate();
    boost::context::stack_context sc = free_.back();
    free_.pop_back();
    return sc;
  }
  void Give(boost::context::stack_context& sc) {
#if defined(BOOST_USE_ASAN)
    // The next coroutine on this stack starts from clean shadow memory.
    ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(sc.sp) - sc.size, sc.size);
#endif
    if (free_.size() < kCachedStacks) {
      free_.push_back(sc);
      return;
    }
    Allocator().deallocate(sc);
  }

 private:
  static boost::context::protected_fixedsize_stack Allocator() {
    return boost::context::protected_fixedsize_stack(kStackSize);
  }
  std::vector<boost::context::stack_context> free_;
};

[[gnu::noinline]] StackCache& ThreadStacks() {
  thread_local StackCache cache;
  return cache;
}

// What asio::spawn allocates coroutine stacks through.
struct CachedStack {
  boost::context::stack_context allocate() { return ThreadStacks().Take(); }
  void deallocate(boost::context::stack_context& sc) noexcept { ThreadStacks().Give(sc); }
};

struct Current {
  asio::yield_context* yield;
  Clock::time_point deadline;
  // The loop it runs on (LoopOf its executor), found once: asking the
  // executor compares type names.
  asio::io_context* loop;
  void* local = nullptr;  // see fiber::Local
};

// Reached through functions the compiler cannot inline: a coroutine may be
// resumed on another thread than the one it was suspended on, and an address
// of a thread-local kept across the suspension would be the old thread's.
thread_local Current* tl_current = nullptr;
[[gnu::noinline]] Current* GetCurrent() noexcept { return tl_current; }
[[gnu::noinline]] void SetCurrent(Current* c) noexcept { tl_current = c; }
// fiber::Local of a thread outside any coroutine.
thread_local void* tl_local = nullptr;
[[gnu::noinline]] void*& ThreadLocalSlot() noexcept { return tl_local; }

// The C++ runtime's per-thread record of exceptions being handled: a
// coroutine suspended inside a catch block or while unwinding takes its part
// along, so that another coroutine's exceptions on the same thread never mix
// with it.
struct EhGlobals {
  void* caught;
  unsigned int uncaught;
};
static_assert(sizeof(EhGlobals) <= 16);

[[gnu::noinline]] EhGlobals* ThreadEh() noexcept {
  return reinterpret_cast<EhGlobals*>(abi::__cxa_get_globals());
}

// Suspends the calling coroutine in `op(yield)`. While it is suspended the
// thread runs other work, which must not see this coroutine as its own.
template <class Op>
void Suspend(Current* me, Op&& op) {
  EhGlobals saved = *ThreadEh();
  *ThreadEh() = EhGlobals{nullptr, 0};
  SetCurrent(nullptr);
  struct Restore {
    Current* me;
    EhGlobals saved;
    ~Restore() {
      SetCurrent(me);
      *ThreadEh() = saved;
    }
  } restore{me, saved};
  op(*me->yield);
}

bool PollFd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    int wait = -1;
    if (deadline != Clock::time_point::max()) {
      const auto now = Clock::now();
      if (now >= deadline) return false;
      wait = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
    }
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, wait);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

// What a socket wait and its deadline timer share: the timer's handler may
// run after the wait is over.
struct FdWait {
  FdWait(const asio::any_io_executor& ex, int fd) : sd(ex, fd), timer(ex) {}
  ~FdWait() {
    // The socket belongs to its owner: stop watching it, never close it.
    if (sd.is_open()) sd.release();
  }
  asio::posix::stream_descriptor sd;
  asio::steady_timer timer;
  bool timed_out = false;
};

bool WaitFd(int fd, bool write, Clock::time_point deadline) {
  if (fd < 0) return false;
  Current* me = GetCurrent();
  if (me == nullptr) return PollFd(fd, write ? POLLOUT : POLLIN, deadline);
  if (Clock::now() >= deadline) return false;
  auto w = std::make_shared<FdWait>(me->yield->get_executor(), fd);
  if (deadline != Clock::time_point::max()) {
    w->timer.expires_at(deadline);
    w->timer.async_wait([w](const boost::system::error_code& ec) {
      if (ec) return;
      w->timed_out = true;
      boost::system::error_code ignored;
      if (w->sd.is_open()) w->sd.cancel(ignored);
    });
  }
  boost::system::error_code ec;
  Suspend(me, [&](asio::yield_context& y) {
    w->sd.async_wait(write ? asio::posix::descriptor_base::wait_write
                           : asio::posix::descriptor_base::wait_read,
                     y[ec]);
  });
  // Stop watching now: the timer's handler may keep this record alive a
  // while, and the socket's next wait registers it afresh.
  w->timer.cancel();
  w->sd.release();
  if (w->timed_out) return false;
  // An error on the socket is for the caller's next read or write to report.
  return true;
}

// Ready right now (or failed, which the caller's next read or write reports).
bool ReadyNow(int fd, bool write) {
  pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  return ::poll(&p, 1, 0) > 0;
}

// The event loop a coroutine runs on (its executor is the loop's own or a
// strand of it); nullptr for any other kind of executor.
asio::io_context* LoopOf(const asio::any_io_executor& ex) {
  using Plain = asio::io_context::executor_type;
  if (const auto* p = ex.target<Plain>()) return &p->context();
  if (const auto* s = ex.target<asio::strand<Plain>>()) return &s->get_inner_executor().context();
  return nullptr;
}

// The read wait being queued on this thread: its readiness check at queueing
// is skipped (the caller knows the socket has nothing unreported).
thread_local const void* tl_queueing = nullptr;

// A read wait on a registered socket. Asio's own wait re-arms the epoll
// registration (one epoll_ctl per wait); this one joins the read queue of the
// edge-triggered registration as a read would, and completes on the next
// readiness the loop reports.
template <class Handler>
class EdgeWaitOp : public asio::detail::reactor_op {
 public:
  explicit EdgeWaitOp(Handler&& h)
      : reactor_op(boost::system::error_code(), &Perform, &Complete), handler_(std::move(h)) {}

 private:
  static status Perform(reactor_op* base) { return tl_queueing == base ? not_done : done; }
  static void Complete(void* owner, asio::detail::operation* base,
                       const boost::system::error_code&, std::size_t) {
    auto* op = static_cast<EdgeWaitOp*>(base);
    Handler h(std::move(op->handler_));
    const boost::system::error_code ec = op->ec_;
    delete op;
    if (owner == nullptr) return;  // the loop shuts down
    const auto ex = h.get_executor();
    asio::dispatch(ex, asio::detail::bind_handler(std::move(h), ec));
  }
  Handler handler_;
};

}  // namespace

// The socket type of a registration: its reactor record is reachable, so a
// read wait can be queued without touching the kernel (see SuspendOn).
class RegSocket : public boost::asio::generic::stream_protocol::socket {
 public:
  using boost::asio::generic::stream_protocol::socket::basic_stream_socket;
  auto& Impl() noexcept { return impl_.get_implementation(); }
};

// Defined below: the registrations of one loop.
class WatchRegistry;

// A Watch's registration with one loop's reactor. The registration is edge
// triggered: readiness already reported once (data an earlier read left
// behind) is not reported again, so every wait first checks the socket.
//
// What is registered is a duplicate of the owner's descriptor, open as long as
// the registration: a client library may close its socket itself (libpq does
// when the server goes away) before the owner resets the watch, and the
// number may then go to another socket watched on the same loop. Removing the
// registration by a number this record owns can never touch that socket.
struct Watch::Reg {
  Reg(asio::io_context& ioc, int fd) : loop(&ioc), fd(fd), own(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
    if (own < 0) {
      throw boost::system::system_error(errno, boost::system::system_category(), "watch: dup");
    }
    try {
      // As a socket: a read that takes all there is tells the loop so, and
      // the next read then waits for news without re-arming the registration.
      int domain = 0;
      socklen_t len = sizeof domain;
      if (::getsockopt(own, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) {
        throw boost::system::system_error(errno, boost::system::system_category(), "watch");
      }
      sd.emplace(ioc);
      sd->assign(asio::generic::stream_protocol(domain, SOCK_STREAM), own);
      reactor = &asio::use_service<asio::detail::reactor>(ioc);
    } catch (...) {
      ::close(own);
      throw;
    }
  }
  ~Reg() {
    Release();
    ::close(own);
  }
  Reg(const Reg&) = delete;
  Reg& operator=(const Reg&) = delete;
  // Takes the descriptor off the loop (never closing it).
  void Release() noexcept {
    // The error-code form: the throwing one would end the process from a
    // destructor. The duplicate is closed by its owner either way.
    boost::system::error_code ignored;
    if (sd && sd->is_open()) sd->release(ignored);
    sd.reset();
  }
  const void* loop;
  int fd;   // the owner's number, as the owner passes it
  int own;  // the duplicate registered with the loop
  std::optional<RegSocket> sd;
  asio::detail::reactor* reactor = nullptr;
  // Which wait is under way: an expiry left over from an earlier wait (it
  // raced the socket) must not end a later one. Loop thread only.
  uint64_t wait_no = 0;
  // The deadline of the wait under way, and whether it passed first: under
  // the registry's lock.
  Clock::time_point deadline{};
  bool timed_out = false;
  // The loop's registry, until the loop shuts down (nullptr after).
  WatchRegistry* registry = nullptr;
};

// Ends the socket waits of every loop that outlast their deadlines, from one
// thread of its own that sleeps until the earliest deadline under way, and
// at most a second when none is near. A kernel timer per wait was set afresh
// at nearly every wait (its deadline mostly the loop's earliest); this clock
// is woken only by a wait that ends sooner than the one it sleeps for.
class DeadlineClock {
 public:
  static DeadlineClock& Get() {
    static DeadlineClock* clock = new DeadlineClock();  // lives as long as the process
    return *clock;
  }
  void Add(WatchRegistry* r);
  void Remove(WatchRegistry* r);
  // A wait until `deadline` began.
  void Started(Clock::time_point deadline) {
    if (deadline.time_since_epoch().count() >= wake_at_.load(std::memory_order_relaxed)) return;
    {
      std::lock_guard lk(mu_);
      nudged_ = true;
    }
    cv_.notify_one();
  }

 private:
  static constexpr auto kTick = std::chrono::seconds(1);
  DeadlineClock() {
    std::thread([this] {
      // Started from whichever thread first waits: not to be taken for it.
      pthread_setname_np(pthread_self(), "erp-deadlines");
      Run();
    }).detach();
  }
  void Run();
  std::mutex mu_;
  std::condition_variable cv_;
  bool nudged_ = false;
  std::vector<WatchRegistry*> registries_;
  std::atomic<Clock::rep> wake_at_{0};
};

// The registrations made on one loop: a loop that shuts down while pooled
// connections outlive it (the pool is closed after the server) drops them
// first, before its reactor goes.
class WatchRegistry : public asio::execution_context::service {
 public:
  using key_type = WatchRegistry;
  static inline asio::execution_context::id id;
  explicit WatchRegistry(asio::execution_context& ctx)
      : service(ctx), ioc_(static_cast<asio::io_context&>(ctx)) {
    DeadlineClock::Get().Add(this);
  }

  // A wait of `r` with a deadline begins, and ends (on the loop's thread).
  void StartWait(const std::shared_ptr<Watch::Reg>& r, Clock::time_point deadline) {
    {
      std::lock_guard lk(mu_);
      r->deadline = deadline;
      r->timed_out = false;
      waiting_.push_back(Waiting{r, r->wait_no});
    }
    DeadlineClock::Get().Started(deadline);
  }
  // True when the deadline ended the wait.
  bool EndWait(Watch::Reg* r) {
    std::lock_guard lk(mu_);
    RemoveLocked(r);
    return r->timed_out;
  }
  // Ends the waits past their deadline (on the clock's thread); returns the
  // earliest deadline still ahead.
  Clock::time_point Expire(Clock::time_point now) {
    std::lock_guard lk(mu_);
    auto next = Clock::time_point::max();
    for (size_t i = 0; i < waiting_.size();) {
      Watch::Reg& r = *waiting_[i].reg;
      if (r.deadline > now) {
        next = std::min(next, r.deadline);
        ++i;
        continue;
      }
      r.timed_out = true;
      // The descriptor belongs to the loop's thread: the cancel runs there.
      asio::post(ioc_, [reg = std::move(waiting_[i].reg), no = waiting_[i].wait_no] {
        boost::system::error_code ignored;
        if (reg->wait_no == no && reg->sd && reg->sd->is_open()) reg->sd->cancel(ignored);
      });
      waiting_[i] = std::move(waiting_.back());
      waiting_.pop_back();
    }
    return next;
  }

  void Add(Watch::Reg* r) {
    std::lock_guard lk(mu_);
    regs_.insert(r);
    r->registry = this;
  }
  // Stops watching the socket of `r`, from any thread (no wait is pending).
  static void Drop(Watch::Reg* r) noexcept {
    WatchRegistry* reg = r->registry;
    if (reg == nullptr) return;
    std::lock_guard lk(reg->mu_);
    if (r->registry == nullptr) return;
    r->Release();
    reg->RemoveLocked(r);
    reg->regs_.erase(r);
    r->registry = nullptr;
  }

 private:
  struct Waiting {
    std::shared_ptr<Watch::Reg> reg;
    uint64_t wait_no;
  };
  void shutdown() override {
    // First: the clock posts to this loop no more.
    DeadlineClock::Get().Remove(this);
    std::lock_guard lk(mu_);
    for (Watch::Reg* r : regs_) {
      r->Release();
      r->registry = nullptr;
    }
    regs_.clear();
    waiting_.clear();
  }
  void RemoveLocked(Watch::Reg* r) {
    for (size_t i = 0; i < waiting_.size(); ++i) {
      if (waiting_[i].reg.get() != r) continue;
      waiting_[i] = std::move(waiting_.back());
      waiting_.pop_back();
      return;
    }
  }
  asio::io_context& ioc_;
  std::mutex mu_;
  std::unordered_set<Watch::Reg*> regs_;
  std::vector<Waiting> waiting_;  // waits with a deadline under way
};

void DeadlineClock::Add(WatchRegistry* r) {
  std::lock_guard lk(mu_);
  registries_.push_back(r);
}

void DeadlineClock::Remove(WatchRegistry* r) {
  std::lock_guard lk(mu_);
  registries_.erase(std::find(registries_.begin(), registries_.end(), r));
}

void DeadlineClock::Run() {
  std::unique_lock lk(mu_);
  for (;;) {
    // A wait that starts while the waits are looked over nudges the clock
    // (it may come after its loop was looked at): the wake-up time is
    // unknown until the end. Cleared after the look, a nudge from it was lost
    // and its wait ran up to a tick past its deadline.
    nudged_ = false;
    wake_at_.store(Clock::time_point::max().time_since_epoch().count(), std::memory_order_relaxed);
    const auto now = Clock::now();
    auto next = now + kTick;
    for (WatchRegistry* r : registries_) next = std::min(next, r->Expire(now));
    wake_at_.store(next.time_since_epoch().count(), std::memory_order_relaxed);
    cv_.wait_until(lk, next, [this] { return nudged_; });
  }
}

namespace {

// Threads for blocking work, started as the work needs them (up to a bound,
// past which jobs queue); they live as long as the process.
class BlockingPool {
 public:
  static BlockingPool& Get() {
    static BlockingPool* pool = new BlockingPool();
    return *pool;
  }
  void Post(std::function<void()> job) {
    bool start = false;
    {
      std::lock_guard lk(mu_);
      jobs_.push_back(std::move(job));
      if (idle_ < static_cast<int>(jobs_.size()) && threads_ < kMaxBlockingThreads) {
        ++threads_;
        ++idle_;
        start = true;
      }
    }
    if (start) {
      std::thread([this] {
        // Started from a loop's thread: named apart from the loops.
        pthread_setname_np(pthread_self(), "erp-blocking");
        Loop();
      }).detach();
    }
    cv_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [this] { return !jobs_.empty(); });
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      --idle_;
      lk.unlock();
      job();
      job = nullptr;
      lk.lock();
      ++idle_;
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  int threads_ = 0;
  int idle_ = 0;
};

}  // namespace

bool InCoroutine() noexcept { return GetCurrent() != nullptr; }

const void* CurrentLoop() noexcept {
  Current* me = GetCurrent();
  return me != nullptr ? me->loop : nullptr;
}

Clock::time_point Deadline() noexcept {
  Current* me = GetCurrent();
  return me != nullptr ? me->deadline : Clock::time_point::max();
}

const void* Self() noexcept {
  thread_local const char outside = 0;
  Current* me = GetCurrent();
  return me != nullptr ? static_cast<const void*>(me) : &outside;
}

void* Local() noexcept {
  Current* me = GetCurrent();
  return me != nullptr ? me->local : ThreadLocalSlot();
}

void* SetLocal(void* value) noexcept {
  Current* me = GetCurrent();
  void*& slot = me != nullptr ? me->local : ThreadLocalSlot();
  return std::exchange(slot, value);
}

bool WaitReadable(int fd, Clock::time_point deadline) { return WaitFd(fd, false, deadline); }
bool WaitWritable(int fd, Clock::time_point deadline) { return WaitFd(fd, true, deadline); }

Watch::~Watch() { Reset(); }

void Watch::Reset() noexcept {
  if (!reg_) return;
  WatchRegistry::Drop(reg_.get());
  reg_.reset();
}

const void* Watch::Loop() const noexcept {
  return reg_ && reg_->registry != nullptr ? reg_->loop : nullptr;
}

bool Watch::WaitReadable(int fd, Clock::time_point deadline) { return Wait(fd, false, deadline); }
bool Watch::WaitWritable(int fd, Clock::time_point deadline) { return Wait(fd, true, deadline); }

namespace {

// Suspends the calling coroutine until the registered socket is ready or the
// deadline passed (false). A read wait queues behind the registration without
// a system call: the caller has checked the socket, or knows that what it
// waits for has not arrived yet, so its arrival is an edge the loop reports.
// A loop runs on one thread, so no report can slip between that check and
// the queueing.
bool SuspendOn(Current* me, const std::shared_ptr<Watch::Reg>& reg, bool write,
               Clock::time_point deadline) {
  Watch::Reg& r = *reg;
  WatchRegistry* registry = r.registry;
  ++r.wait_no;
  const bool timed = deadline != Clock::time_point::max();
  if (timed) registry->StartWait(reg, deadline);
  boost::system::error_code ec;
  Suspend(me, [&](asio::yield_context& y) {
    if (write) {
      r.sd->async_wait(asio::socket_base::wait_write, y[ec]);
      return;
    }
    asio::yield_context token = y[ec];
    asio::async_initiate<asio::yield_context, void(boost::system::error_code)>(
        [&r](auto handler) {
          using Op = EdgeWaitOp<std::decay_t<decltype(handler)>>;
          auto* op = new Op(std::move(handler));
          auto& impl = r.sd->Impl();
          tl_queueing = op;
          r.reactor->start_op(asio::detail::reactor::read_op, impl.socket_, impl.reactor_data_, op,
                              false, true);
          tl_queueing = nullptr;
        },
        token);
  });
  // A cancel already posted (its deadline raced the socket) finds its wait
  // over, also once the watch moved on.
  ++r.wait_no;
  return !(timed && registry->EndWait(&r));
}

}  // namespace

bool Watch::Wait(int fd, bool write, Clock::time_point deadline) {
  if (fd < 0) return false;
  Current* me = GetCurrent();
  if (me == nullptr) return PollFd(fd, write ? POLLOUT : POLLIN, deadline);
  // Readiness already reported once is not reported again: check first,
  // unless this waits for the start of an answer not yet seen.
  const bool fresh = std::exchange(fresh_, false) && !write;
  if (!fresh && ReadyNow(fd, write)) return true;
  if (Clock::now() >= deadline) return false;
  asio::io_context* ioc = me->loop;
  // No descriptor to spare (EMFILE): this one wait registers the socket itself.
  if (ioc == nullptr || !Register(*ioc, fd)) return WaitFd(fd, write, deadline);
  return SuspendOn(me, reg_, write, deadline);
}

bool Watch::Register(asio::io_context& ioc, int fd) {
  if (reg_ && reg_->loop == &ioc && reg_->fd == fd && reg_->registry != nullptr) return true;
  Reset();
  std::shared_ptr<Reg> reg;
  try {
    reg = std::make_shared<Reg>(ioc, fd);
  } catch (const boost::system::system_error&) {
    return false;
  }
  // After the descriptor, so that the loop drops it before its reactor goes.
  asio::use_service<WatchRegistry>(ioc).Add(reg.get());
  reg_ = std::move(reg);
  return true;
}

ssize_t Watch::ReadSome(int fd, void* buf, size_t size, Clock::time_point deadline) {
  Current* me = GetCurrent();
  asio::io_context* ioc = me != nullptr ? me->loop : nullptr;
  fresh_ = false;
  if (fd < 0 || ioc == nullptr || !Register(*ioc, fd)) {
    for (;;) {
      if (!WaitFd(fd, false, deadline)) {
        errno = ETIMEDOUT;
        return -1;
      }
      const ssize_t n = ::read(fd, buf, size);
      if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return n;
    }
  }
  for (;;) {
    // A reply often is there already: taken without suspending.
    const ssize_t n = ::recv(fd, buf, size, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // All there was is read: what comes next is an edge the loop reports.
    if (Clock::now() >= deadline || !SuspendOn(me, reg_, false, deadline)) {
      errno = ETIMEDOUT;
      return -1;
    }
  }
}

void Sleep(std::chrono::milliseconds d) {
  Current* me = GetCurrent();
  if (me == nullptr) {
    std::this_thread::sleep_for(d);
    return;
  }
  asio::steady_timer timer(me->yield->get_executor(), d);
  boost::system::error_code ec;
  Suspend(me, [&](asio::yield_context& y) { timer.async_wait(y[ec]); });
}

void Yield() {
  Current* me = GetCurrent();
  if (me == nullptr) return;
  Suspend(me, [&](asio::yield_context& y) { asio::post(y.get_executor(), y); });
}

struct Signal::State {
  std::mutex mu;
  bool fired = false;
  std::condition_variable cv;
  // Set while a coroutine waits: Notify cancels it on the waiter's executor.
  std::optional<asio::steady_timer> timer;
};

Signal::Signal() : state_(std::make_shared<State>()) {}
Signal::~Signal() = default;

bool Signal::Wait(Clock::time_point deadline) {
  State& s = *state_;
  Current* me = GetCurrent();
  if (me == nullptr) {
    std::unique_lock lk(s.mu);
    if (deadline == Clock::time_point::max()) {
      s.cv.wait(lk, [&] { return s.fired; });
    } else {
      s.cv.wait_until(lk, deadline, [&] { return s.fired; });
    }
    return s.fired;
  }
  {
    std::lock_guard lk(s.mu);
    if (s.fired) return true;
    if (!s.timer) s.timer.emplace(me->yield->get_executor());
    s.timer->expires_at(deadline);
  }
  // A Notify from now on posts its cancel to this coroutine's executor, where
  // it runs only after the wait below has started.
  boost::system::error_code ec;
  Suspend(me, [&](asio::yield_context& y) { s.timer->async_wait(y[ec]); });
  std::lock_guard lk(s.mu);
  // The timer goes with the wait: the last holder of the signal may be
  // another thread, after this coroutine's loop is gone.
  s.timer.reset();
  return s.fired;
}

void Signal::Notify() {
  std::lock_guard lk(state_->mu);
  if (state_->fired) return;
  state_->fired = true;
  state_->cv.notify_all();
  if (state_->timer) {
    asio::post(state_->timer->get_executor(), [s = state_] {
      std::lock_guard lk(s->mu);
      if (s->timer) s->timer->cancel();
    });
  }
}

namespace {
using ParkHandler = asio::async_result<asio::yield_context, void()>::handler_type;
}  // namespace

Parking::~Parking() {
  if (parked_) std::launder(reinterpret_cast<ParkHandler*>(handler_))->~ParkHandler();
}

void Parking::Park() {
  static_assert(sizeof(ParkHandler) <= sizeof handler_ && alignof(ParkHandler) <= 16);
  if (std::exchange(woken_, false)) return;
  Current* me = GetCurrent();
  Suspend(me, [this](asio::yield_context& y) {
    asio::async_initiate<asio::yield_context, void()>(
        [this](ParkHandler h) {
          new (handler_) ParkHandler(std::move(h));
          parked_ = true;
        },
        y);
  });
}

void Parking::Wake() {
  if (!parked_) {
    woken_ = true;
    return;
  }
  parked_ = false;
  auto* stored = std::launder(reinterpret_cast<ParkHandler*>(handler_));
  ParkHandler h(std::move(*stored));
  stored->~ParkHandler();
  const auto ex = h.get_executor();
  asio::post(ex, std::move(h));
}

struct Gate::Waiter {
  Signal signal;
  bool let_in = false;
};

Gate::Gate(int holders) : free_(holders) {}

bool Gate::Enter(Clock::time_point deadline) {
  std::unique_lock lk(mu_);
  if (free_ > 0 && waiting_.empty()) {
    --free_;
    return true;
  }
  Waiter me;
  waiting_.push_back(&me);
  ++stats_.waited;
  lk.unlock();
  const auto start = Clock::now();
  me.signal.Wait(deadline);
  const auto waited = Clock::now() - start;
  lk.lock();
  stats_.wait_ns += std::chrono::nanoseconds(waited).count();
  // Let in just as the deadline passed: the place is taken all the same.
  if (me.let_in) return true;
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &me));
  ++stats_.refused;
  return false;
}

Gate::Stats Gate::GetStats() const {
  std::lock_guard lk(mu_);
  Stats s = stats_;
  s.waiting = static_cast<int64_t>(waiting_.size());
  return s;
}

bool Gate::TryEnter() {
  std::lock_guard lk(mu_);
  if (free_ == 0 || !waiting_.empty()) return false;
  --free_;
  return true;
}

void Gate::Leave() {
  std::lock_guard lk(mu_);
  if (waiting_.empty()) {
    ++free_;
    return;
  }
  // The place passes straight to the first in line.
  Waiter* next = waiting_.front();
  waiting_.pop_front();
  next->let_in = true;
  next->signal.Notify();
}

void RethrowIfUnwinding() {
  try {
    throw;
  } catch (const boost::context::detail::forced_unwind&) {
    throw;
  } catch (...) {
    // Not an unwind: the caller's catch goes on handling it.
  }
}

namespace {

// Told to the caller of RunAll or Offload whose job's coroutine was unwound
// before the job finished.
class JobUnwound : public std::runtime_error {
 public:
  JobUnwound() : std::runtime_error("fiber: the job's coroutine was ended before the job finished") {}
};

// What a job throws, kept for its caller on another coroutine: a forced
// unwind belongs to the job's own coroutine and goes on unwinding it, its
// caller told the job did not finish.
std::exception_ptr Kept() {
  try {
    throw;
  } catch (const boost::context::detail::forced_unwind&) {
    return std::make_exception_ptr(JobUnwound());
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace

void Offload(const std::function<void(std::function<void()>)>& post,
             const std::function<void()>& job) {
  auto done = std::make_shared<Signal>();
  std::exception_ptr err;
  post([&job, &err, done, local = Local()] {
    void* const before = SetLocal(local);
    try {
      job();
    } catch (...) {
      err = Kept();
      SetLocal(before);
      done->Notify();  // the last touch of the waiter's frame
      RethrowIfUnwinding();
      return;
    }
    SetLocal(before);
    done->Notify();  // the last touch of the waiter's frame
  });
  done->Wait();
  if (err) std::rethrow_exception(err);
}

void RunAll(std::vector<std::function<void()>> jobs, size_t at_once) {
  // What the caller and its workers share; each worker keeps it alive until
  // its last touch, the wake-up of the caller.
  struct Run {
    std::vector<std::function<void()>> jobs;
    std::vector<std::exception_ptr> errors;
    std::atomic<size_t> next{0};
    std::atomic<size_t> working{0};
    Signal done;
    void Work() {
      for (size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1)) {
        try {
          jobs[i]();
        } catch (...) {
          errors[i] = Kept();  // rethrown to RunAll's caller
          RethrowIfUnwinding();
        }
      }
    }
  };
  auto run = std::make_shared<Run>();
  run->jobs = std::move(jobs);
  run->errors.resize(run->jobs.size());
  const size_t n = run->jobs.size();
  const size_t workers = at_once == 0 ? n : std::min(n, at_once);
  Current* me = GetCurrent();
  if (me == nullptr || workers <= 1) {
    run->Work();
  } else {
    run->working = workers;
    // Started from the loop, not from here: a coroutine spawned right away
    // would run inside this one's frame until it first waits.
    const asio::any_io_executor ex = me->yield->get_executor();
    const Clock::time_point deadline = me->deadline;
    void* const local = me->local;
    for (size_t w = 0; w < workers; ++w) {
      asio::post(ex, [ex, run, deadline, local] {
        Spawn(
            ex,
            [run, local] {
              SetLocal(local);
              const auto leave = [&run] {
                if (run->working.fetch_sub(1) == 1) run->done.Notify();
              };
              try {
                run->Work();
              } catch (...) {
                // Unwound (Work keeps every other failure): the caller is woken all the same.
                leave();
                throw;
              }
              leave();
            },
            deadline);
      });
    }
    run->done.Wait();
  }
  for (const std::exception_ptr& e : run->errors) {
    if (e) std::rethrow_exception(e);
  }
}

void Blocking(const std::function<void()>& job) {
  if (!InCoroutine()) {
    job();
    return;
  }
  Offload([](std::function<void()> j) { BlockingPool::Get().Post(std::move(j)); }, job);
}

bool IsHostName(std::string_view host) {
  if (host.empty() || host.front() == '/' || host.front() == '@') return false;
  const std::string text(host);
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buf) != 1 && inet_pton(AF_INET6, text.c_str(), buf) != 1;
}

std::vector<std::string> ResolveHost(const std::string& name, std::string* error) {
  std::vector<std::string> out;
  int rc = 0;
  Blocking([&] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) return;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
      char text[INET6_ADDRSTRLEN] = {};
      const void* raw =
          a->ai_family == AF_INET
              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr)
              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
      if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
          inet_ntop(a->ai_family, raw, text, sizeof text) == nullptr) {
        continue;
      }
      if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    ::freeaddrinfo(list);
  });
  if (out.empty() && error != nullptr) {
    *error = rc != 0 ? ::gai_strerror(rc) : "no address";
  }
  return out;
}

void Spawn(const asio::any_io_executor& ex, std::function<void()> fn,
           Clock::time_point deadline) {
  asio::spawn(
      ex, std::allocator_arg, CachedStack(),
      [fn = std::move(fn), deadline](asio::yield_context yield) {
        Current cur{&yield, deadline, LoopOf(yield.get_executor()), nullptr};
        SetCurrent(&cur);
        try {
          fn();
        } catch (...) {
          SetCurrent(nullptr);
          // An unwound coroutine must finish unwinding; anything else ends here.
          RethrowIfUnwinding();
        }
        SetCurrent(nullptr);
      },
      [](std::exception_ptr) {});
}

}  // namespace fiber
