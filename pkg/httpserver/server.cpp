#include "pkg/httpserver/server.hpp"

#include <malloc.h>
#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "pkg/errors/errors.hpp"
#include "pkg/fiber/spawn.hpp"
#include "pkg/httpserver/answerhead.hpp"
#include "pkg/httpserver/framing.hpp"
#include "pkg/httpserver/hangup.hpp"
#include "pkg/httpserver/headerparse.hpp"
#include "pkg/httpserver/stream.hpp"
#include "pkg/httpserver/workerpool.hpp"
#include "pkg/logger/logger.hpp"

namespace httpserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
// A connection's socket and stream carry their loop's own executor type: the
// type-erased one went through a function table at every step of every read.
using LoopExecutor = asio::io_context::executor_type;
using Socket = tcp::socket::rebind_executor<LoopExecutor>::other;
using Stream = beast::basic_stream<tcp, LoopExecutor>;

// A body from this size on is worth giving its memory back to the system for.
constexpr size_t kLargeBody = 1 << 20;
// Freed memory goes back to the system once no large body came for this long.
constexpr auto kTrimQuiet = std::chrono::milliseconds(250);
// A produced body goes out in chunks of about this size.
constexpr size_t kStreamChunk = 64 << 10;
// How much a refused client may keep sending before the hang-up, beyond a
// body it declared within the limit; how long it may pause between reads and
// how long in all (a bound like other servers' lingering close).
constexpr size_t kLingerBytes = 256 << 10;
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr auto kLingerAll = std::chrono::seconds(30);
constexpr size_t kDiscardChunk = 16 << 10;
// Room for one read of a request body.
constexpr size_t kBodyReadRoom = 64 << 10;
// How often each loop's timer fires (see Shard).
constexpr auto kTick = std::chrono::seconds(1);

const std::string& HTTPDate() {
  thread_local std::time_t cached_at = 0;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached.assign(buf, n);
    cached_at = now;
  }
  return cached;
}

// Decodes percent escapes of the path into `out`; a malformed escape keeps
// the raw text.
void DecodePath(std::string_view raw, std::string& out) {
  if (raw.find('%') == std::string_view::npos) {
    out.assign(raw);
    return;
  }
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      int h = hex(raw[i + 1]), l = hex(raw[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(raw[i]);
  }
}

// An exception out of a handler would end the loop's thread and, with it, the
// process; the connection it came from is gone with its handler, the others go on.
void RunLoop(asio::io_context& ioc) {
  while (!ioc.stopped()) {
    try {
      ioc.run();
    } catch (const std::exception& e) {
      logger::Default()->Error("io_thread_exception", {{"err", boost::json::string(e.what())}});
    } catch (...) {
      logger::Default()->Error("io_thread_exception", {{"err", "unknown exception"}});
    }
  }
}

}  // namespace

class Server::Impl {
 public:
  class Session;

  // An event loop and its one thread. A handler that waits (for the
  // database, Redis, another thread's work) runs as a coroutine on it and
  // suspends while it waits, so the loop serves others meanwhile.
  //
  // The loop's timer ticks once a second while it runs: the connections'
  // deadlines (read, write, idle) lie further ahead, so setting one never
  // sets the kernel's timer, which a deadline set per request otherwise did
  // whenever it was the loop's earliest.
  struct Shard {
    Shard() : ioc(1), tick(ioc) {}
    void Tick() {
      tick.expires_after(kTick);
      tick.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) Tick();
      });
    }
    asio::io_context ioc;
    asio::steady_timer tick;
  };

  Impl(ServerOptions opts, std::shared_ptr<const Router> router)
      : opts_(std::move(opts)), router_(router.get()) {
    routers_.push_back(std::move(router));
    const int n = std::max(1, opts_.io_threads);
    for (int i = 0; i < n; ++i) shards_.push_back(std::make_unique<Shard>());
    acceptor_.emplace(asio::make_strand(shards_[0]->ioc));
  }

  ~Impl() {
    StopThreads();
  }

  void Listen() {
    beast::error_code ec;
    auto fail = [&](std::string_view op) {
      throw errors::Text("listen tcp " + ListenAddr(opts_.host, opts_.port) + ": " +
                         std::string(op) + ": " + ec.message());
    };
    tcp::endpoint ep;
    if (!opts_.host.empty()) {
      // One address only: no fallback to every interface.
      ep = tcp::endpoint(asio::ip::make_address(opts_.host, ec), opts_.port);
      if (ec) fail("address");
      acceptor_->open(ep.protocol(), ec);
      if (ec) fail("socket");
    } else {
      ep = tcp::endpoint(asio::ip::address_v6::any(), opts_.port);
      acceptor_->open(ep.protocol(), ec);
      if (!ec) {
        acceptor_->set_option(asio::ip::v6_only(false), ec);
      }
      if (ec) {
        // No IPv6 on this host: listen on every IPv4 interface instead.
        ec.clear();
        if (acceptor_->is_open()) acceptor_->close(ec);
        ep = tcp::endpoint(asio::ip::address_v4::any(), opts_.port);
        acceptor_->open(ep.protocol(), ec);
        if (ec) fail("socket");
      }
    }
    acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
    acceptor_->bind(ep, ec);
    if (ec) fail("bind");
    acceptor_->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) fail("listen");
    port_ = acceptor_->local_endpoint().port();
  }

  void Start() {
    trimmer_ = std::make_unique<WorkerPool>(1);
    for (auto& sh : shards_) guards_.emplace_back(asio::make_work_guard(sh->ioc));
    for (auto& sh : shards_) asio::post(sh->ioc, [s = sh.get()] { s->Tick(); });
    asio::dispatch(acceptor_->get_executor(), [this] { DoAccept(); });
    for (auto& sh : shards_) {
      threads_.emplace_back([s = sh.get()] {
        // Named, so that a profile or /proc tells the loops from the helpers.
        pthread_setname_np(pthread_self(), "erp-loop");
        RunLoop(s->ioc);
      });
    }
  }

  bool Shutdown(std::chrono::steady_clock::time_point deadline) {
    shutting_down_.store(true);
    asio::post(acceptor_->get_executor(), [this] {
      beast::error_code ec;
      acceptor_->close(ec);
    });
    CloseIdle();
    bool clean;
    {
      std::unique_lock lock(mu_);
      // Idle connections may race with the flag; sweep them again while waiting.
      while (!sessions_.empty()) {
        if (cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                        std::chrono::milliseconds(100))) ==
            std::cv_status::timeout) {
          if (std::chrono::steady_clock::now() >= deadline) break;
          lock.unlock();
          CloseIdle();
          lock.lock();
        }
      }
      clean = sessions_.empty();
    }
    if (clean) {
      StopThreads();
    } else {
      // Requests still run: leave their threads; the process is about to exit.
      if (trimmer_) trimmer_->Stop(false);
      for (auto& sh : shards_) sh->ioc.stop();
      for (auto& t : threads_) {
        if (t.joinable()) t.detach();
      }
      threads_.clear();
    }
    return clean;
  }

  uint16_t Port() const { return port_; }

  // A large body was answered: once no other is in memory and none came in
  // for a moment (the loops are idle of them), give freed memory back to the
  // system. Waiting lets the handler's own copies go first.
  void LargeRequestStarted() { large_in_flight_.fetch_add(1); }
  void LargeRequestDone() {
    large_in_flight_.fetch_sub(1);
    last_large_done_.store(Ticks());
    if (trimming_.exchange(true)) return;
    trimmer_->Post([this] { TrimLoop(); });
  }
  static int64_t Ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
  void TrimLoop() {
    const int64_t quiet =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(kTrimQuiet).count();
    for (;;) {
      std::this_thread::sleep_for(kTrimQuiet);
      if (large_in_flight_.load() > 0 || Ticks() - last_large_done_.load() < quiet) continue;
      const int64_t started = Ticks();
      malloc_trim(0);
      trimming_.store(false);
      // One done during the trim found it running and left it to this loop.
      if (last_large_done_.load() < started || trimming_.exchange(true)) return;
    }
  }

  void Register(Session* s, std::weak_ptr<Session> w) {
    std::lock_guard lock(mu_);
    sessions_.emplace(s, std::move(w));
  }
  void Unregister(Session* s) {
    {
      std::lock_guard lock(mu_);
      sessions_.erase(s);
    }
    cv_.notify_all();
  }

  const ServerOptions& Options() const { return opts_; }
  // The router new requests take; each request keeps the one it was prepared on.
  const Router* CurrentRouter() const { return router_.load(std::memory_order_acquire); }
  void SetRouter(std::shared_ptr<const Router> router) {
    const Router* next = router.get();
    {
      // Every router stays alive as long as the server: requests in flight
      // may still run on one replaced.
      std::lock_guard lock(routers_mu_);
      routers_.push_back(std::move(router));
    }
    router_.store(next, std::memory_order_release);
  }
  bool ShuttingDown() const { return shutting_down_.load(); }

 private:
  void DoAccept();
  void CloseIdle();

  void StopThreads() {
    for (auto& g : guards_) g.reset();
    guards_.clear();
    if (trimmer_) trimmer_->Stop(true);
    for (auto& sh : shards_) sh->ioc.stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

  ServerOptions opts_;
  std::atomic<const Router*> router_;
  std::mutex routers_mu_;
  std::vector<std::shared_ptr<const Router>> routers_;
  std::vector<std::unique_ptr<Shard>> shards_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::optional<tcp::acceptor> acceptor_;
  std::vector<std::thread> threads_;
  // Runs the memory trims after large bodies.
  std::unique_ptr<WorkerPool> trimmer_;
  std::atomic<bool> shutting_down_{false};
  std::atomic<int> large_in_flight_{0};
  std::atomic<int64_t> last_large_done_{0};
  std::atomic<bool> trimming_{false};
  size_t next_shard_ = 0;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
};

class Server::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl* server, Socket socket) : server_(server), stream_(std::move(socket)) {
    // Bounds what one line of a chunked body's framing, or its trailer, may hold.
    buffer_.max_size(kReadBufferLimit);
  }
  ~Session() { server_->Unregister(this); }

  void Run() {
    server_->Register(this, weak_from_this());
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
  }

  // Runs on the session's executor; a worker arming the next read holds the
  // same lock, so the socket is never closed under it.
  void CloseIfIdle() {
    std::lock_guard lock(arm_mu_);
    if (idle_) {
      beast::error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
      stream_.socket().close(ec);
    }
  }

  asio::any_io_executor Executor() { return stream_.get_executor(); }

 private:
  void ReadHeader() {
    if (server_->ShuttingDown()) {
      Close();
      return;
    }
    idle_ = true;
    parser_.emplace();
    BoundParser(*parser_, EffectiveHeaderLimit(server_->Options().header_limit), chunk_bounds_);
    stream_.expires_after(first_ ? server_->Options().header_timeout
                                 : server_->Options().idle_timeout);
    header_bytes_ = 0;
    ReadHeaderSome();
  }

  // The parser takes a header section's complete lines as they come and
  // applies its limit to what is left unparsed only: the section as a whole
  // is counted here, or short fields would pile up without end.
  void ReadHeaderSome() {
    parser_->eager(false);
    bhttp::async_read_some(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t n) {
          self->Guarded([&] {
            self->header_bytes_ += n;
            if (!ec && self->header_bytes_ >
                           EffectiveHeaderLimit(self->server_->Options().header_limit)) {
              ec = bhttp::error::header_limit;
            }
            if (!ec && !self->parser_->is_header_done()) {
              self->ReadHeaderSome();
              return;
            }
            self->OnHeader(ec);
          });
        });
  }

  struct Job {
    Request req;
    Response res;
    bool blocking = false;
    // The router the request was prepared on.
    const Router* router = nullptr;
    // Refused on the header section: the body was never read.
    bool body_unread = false;
    // Counted among the large bodies in memory.
    bool large = false;
  };

  // An answer as it goes on the wire: the header section, then the body.
  struct Wire {
    std::string head;
    std::string body;
    size_t sent = 0;
    // What is left to send.
    std::array<asio::const_buffer, 2> Rest() const {
      const size_t h = std::min(sent, head.size());
      const size_t b = sent - h;
      return {asio::const_buffer(head.data() + h, head.size() - h),
              asio::const_buffer(body.data() + b, body.size() - b)};
    }
    bool Done() const { return sent == head.size() + body.size(); }
  };

  void OnHeader(beast::error_code ec) {
    idle_ = false;
    first_ = false;
    if (ec) {
      if (ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted ||
          ec == beast::error::timeout || ec == asio::error::eof ||
          ec == asio::error::connection_reset) {
        Close();
        return;
      }
      if (ec == bhttp::error::header_limit) {
        Refuse(431, "431 Request Header Fields Too Large", ec);
        return;
      }
      // Malformed request: answer like any HTTP/1.1 server and hang up.
      Refuse(400, "400 Bad Request", ec);
      return;
    }
    received_at_ = std::chrono::steady_clock::now();
    auto job = StartJob();
    const Framing framing = DecideFraming(version_, job->req.headers.Fields());
    if (framing.refuse) {
      // What follows on the wire could be read as a request of its own.
      Refuse(framing.refuse, framing.refuse == 501 ? "501 Not Implemented" : "400 Bad Request",
             framing.why);
      return;
    }
    auto declared = parser_->content_length();
    int64_t limit = server_->Options().body_limit;
    if (declared && limit > 0 && *declared > static_cast<uint64_t>(limit)) {
      // Refused before reading; the middleware answers 413 and the connection closes.
      Run(job);
      return;
    }
    if (parser_->is_done()) {
      Run(job);
      return;
    }
    // A body that came whole with the header costs nothing more to parse;
    // for any other the gates decide first.
    const bool buffered = declared && buffer_.size() >= *declared;
    if (!buffered && !job->router->Routed(job->req)) {
      // 404 and 405 do not depend on the body: answer without reading it.
      job->body_unread = true;
      Run(job);
      return;
    }
    if (buffered || !job->router->HasGates(job->req)) {
      ContinueBody(job);
      return;
    }
    DecideAhead(job);
  }

  // Takes the gates' decisions on the header section (on a worker when the
  // route blocks); a refusal is answered at once, without reading the body.
  void DecideAhead(const std::shared_ptr<Job>& job) {
    stream_.expires_never();
    auto decide = [self = shared_from_this(), job] {
      if (job->router->DecideAhead(job->req)) {
        job->body_unread = true;
        self->Serve(*job);
        // Straight on when already on the connection's loop (run inline).
        asio::dispatch(self->stream_.get_executor(), [self, job] { self->Write(job); });
        return;
      }
      asio::dispatch(self->stream_.get_executor(), [self, job] { self->Guarded([&] {
        self->ContinueBody(job);
      }); });
    };
    if (!job->blocking) {
      decide();
      return;
    }
    fiber::Spawn(stream_.get_executor(), std::move(decide), Deadline(*job));
  }

  void ContinueBody(const std::shared_ptr<Job>& job) {
    auto& h = parser_->get();
    if (beast::iequals(h[bhttp::field::expect], "100-continue")) {
      auto cont = std::make_shared<std::string>();
      WriteStatusLine(h.version(), 100, *cont);
      *cont += "\r\n";
      WriteOwn(std::move(cont), [self = shared_from_this(), job] {
        self->Guarded([&] { self->ReadBody(job); });
      });
      return;
    }
    ReadBody(job);
  }

  void ReadBody(const std::shared_ptr<Job>& job) {
    if (server_->Options().body_limit > 0) {
      parser_->body_limit(static_cast<uint64_t>(server_->Options().body_limit));
    }
    // Reads take what room the buffer has left (at least 512 bytes): give a
    // body room for large reads, and take it back once the body is in.
    const auto left = parser_->content_length_remaining();
    if (!left || *left > kBodyReadRoom / 4) buffer_.reserve(kBodyReadRoom);
    stream_.expires_after(server_->Options().read_timeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this(), job](beast::error_code ec, size_t) {
                        if (ec && ec != bhttp::error::body_limit) {
                          // A malformed body is answered; a lost client is not.
                          if (BodyErrorStatus(ec) == 400) {
                            self->Guarded([&] { self->Refuse(400, "400 Bad Request", ec); });
                          } else {
                            self->Close();
                          }
                          return;
                        }
                        self->Guarded([&] { self->BodyIn(job, ec == bhttp::error::body_limit); });
                      });
  }

  void BodyIn(const std::shared_ptr<Job>& job, bool body_too_large) {
    if (buffer_.capacity() >= kBodyReadRoom) buffer_.shrink_to_fit();
    Request& req = job->req;
    req.body_too_large = body_too_large;
    // A body cut off at the cap never reaches a handler whole.
    if (!body_too_large) req.body = std::move(parser_->get().body());
    if (body_too_large) keep_alive_ = false;
    if (req.body.size() >= kLargeBody) {
      job->large = true;
      server_->LargeRequestStarted();
    }
    Run(job);
  }

  // The last answered request's job when nothing holds it any more (it was
  // emptied as it was answered), else a new one: its storage serves the next
  // request of the connection.
  std::shared_ptr<Job> TakeJob() {
    if (spare_ && spare_.use_count() == 1) {
      // Pairs with the release of the last other owner.
      std::atomic_thread_fence(std::memory_order_acquire);
      return std::move(spare_);
    }
    spare_.reset();
    return std::make_shared<Job>();
  }

  // Empties an answered job for reuse (see TakeJob); the answer's buffers go
  // back to it. Runs before the next read is armed.
  void Retire(const std::shared_ptr<Job>& job, Wire& wire) {
    job->res.body = std::move(wire.body);
    job->req.Recycle();
    job->res.Recycle();
    job->blocking = false;
    job->body_unread = false;
    job->large = false;
    wire.head.clear();
    wire.sent = 0;
    spare_ = job;
  }

  // The request as far as the header section tells it, routed.
  std::shared_ptr<Job> StartJob() {
    stream_.expires_never();
    auto& msg = parser_->get();
    auto job = TakeJob();
    Request& req = job->req;
    // Assigned into the storage the connection's last request left (Recycle).
    req.method.assign(msg.method_string());
    req.target.assign(msg.target());
    std::string_view target = req.target;
    auto q = target.find('?');
    std::string_view raw_path = target.substr(0, q);
    // Absolute-form targets carry scheme and host; keep only the path.
    if (raw_path.rfind("http://", 0) == 0 || raw_path.rfind("https://", 0) == 0) {
      auto p = raw_path.find('/', raw_path.find("//") + 2);
      raw_path = p == std::string_view::npos ? std::string_view("/") : raw_path.substr(p);
    }
    DecodePath(raw_path, req.path);
    if (q != std::string_view::npos) req.raw_query.assign(target.substr(q + 1));
    for (const auto& f : msg) {
      req.headers.Add(std::string_view(f.name_string()), std::string_view(f.value()));
    }
    if (auto cl = parser_->content_length()) req.content_length = *cl;
    req.received_at = received_at_;
    if (!peer_known_) {
      // Once per connection: the peer does not change, and asking the kernel
      // is a system call on every request otherwise.
      beast::error_code ec;
      auto ep = stream_.socket().remote_endpoint(ec);
      if (!ec) {
        auto addr = ep.address();
        if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
          addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
        }
        peer_ip_ = addr.to_string();
        peer_port_ = ep.port();
        peer_known_ = true;
      }
    }
    req.remote_ip = peer_ip_;
    req.remote_port = peer_port_;
    keep_alive_ = msg.keep_alive();
    version_ = msg.version();
    head_ = msg.method() == bhttp::verb::head;
    if (declared_too_large(req)) keep_alive_ = false;
    job->router = server_->CurrentRouter();
    job->blocking = job->router->Prepare(req);
    return job;
  }

  void Run(const std::shared_ptr<Job>& job) {
    stream_.expires_never();
    // Nothing reads the socket while the handler runs, so a hang-up shows as
    // the peer's end of stream or an error on it.
    if (!probe_) {
      // One per connection: its socket does not change.
      probe_ = std::make_shared<std::function<bool()>>([fd = stream_.socket().native_handle()] {
        pollfd p{fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
      });
    }
    SetHangUpProbe(job->req, probe_);
    if (!job->blocking) {
      Serve(*job);
      Write(job);
      return;
    }
    // A coroutine on this connection's loop: it suspends while the handler
    // waits, and the same thread answers and arms the next read.
    fiber::Spawn(
        stream_.get_executor(),
        [self = shared_from_this(), job] {
          self->Serve(*job);
          self->Guarded([&] { self->Write(job); });
        },
        Deadline(*job));
  }

  std::chrono::steady_clock::time_point Deadline(const Job& job) const {
    return job.req.received_at + server_->Options().request_timeout;
  }

  bool declared_too_large(const Request& req) const {
    int64_t limit = server_->Options().body_limit;
    return limit > 0 && req.content_length && *req.content_length > static_cast<uint64_t>(limit);
  }

  void Serve(Job& job) {
    try {
      job.router->ServeAnswerFirst(job.req, job.res);
    } catch (...) {
      fiber::RethrowIfUnwinding();
      // The recovery middleware answers handler failures; this only guards the frame.
      job.res = Response{};
      job.res.status = 500;
    }
  }

  // Runs a step of this connection; a failure closes it and is logged, never
  // more: the I/O thread goes on serving the others.
  template <class F>
  void Guarded(F&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      LogFailure(e.what());
      Close();
    } catch (...) {
      fiber::RethrowIfUnwinding();
      LogFailure("unknown exception");
      Close();
    }
  }


  void BuildAnswer(Job& job, Wire& wire) {
    Response& res = job.res;
    if (res.close_connection || server_->ShuttingDown() || job.body_unread) keep_alive_ = false;
    if (!head_) wire.body = std::move(res.body);
    WriteAnswerHead({.version = version_,
                     .status = static_cast<unsigned>(res.status == 0 ? 200 : res.status),
                     .fields = &res.headers,
                     .with_length = !head_,
                     .body_size = wire.body.size(),
                     .keep_alive = keep_alive_,
                     .date = HTTPDate()},
                    wire.head);
  }

  // What follows a written answer: hang up, or wait for the next request.
  // A worker may call it: shutdown sweeps idle connections from the loop's
  // thread under the same lock.
  void AfterWrite(bool unread) {
    std::lock_guard lock(arm_mu_);
    if (unread) {
      LingerClose();
      return;
    }
    if (!keep_alive_) {
      Close();
      return;
    }
    ReadHeader();
  }

  // Writes the answer straight away while the socket takes it (the usual
  // case), on whichever thread ran the handler; only what the socket cannot
  // take at once waits on the event loop.
  void Write(const std::shared_ptr<Job>& job) {
    if (!head_ && job->res.body.empty()) {
      if (BodyProducer produce = TakeBodyStream(job->req)) {
        WriteStream(*job, produce);
        return;
      }
    }
    auto wire = TakeWire();
    BuildAnswer(*job, *wire);
    const bool unread = job->body_unread;
    const bool large = job->large;
    auto& sock = stream_.socket();
    beast::error_code ec;
    if (!sock.non_blocking()) sock.non_blocking(true, ec);
    while (!ec && !wire->Done()) wire->sent += sock.write_some(wire->Rest(), ec);
    if (ec != asio::error::would_block) {
      if (large) server_->LargeRequestDone();
      if (ec) {
        ThenAfterAnswer(*job, [](Session& s) { s.Close(); });
        return;
      }
      auto after = TakeAfterAnswer(*job);
      Retire(job, *wire);
      wire_ = std::move(wire);
      ThenAfterAnswer(std::move(after), [unread](Session& s) { s.AfterWrite(unread); });
      return;
    }
    stream_.expires_after(server_->Options().write_timeout);
    asio::async_write(stream_, wire->Rest(),
                      [self = shared_from_this(), wire, unread, large,
                       job = std::shared_ptr<Job>(job)](beast::error_code wec, size_t) mutable {
                        if (large) self->server_->LargeRequestDone();
                        if (wec) {
                          auto after = self->TakeAfterAnswer(*job);
                          job.reset();
                          self->ThenAfterAnswer(std::move(after), [](Session& s) { s.Close(); });
                          return;
                        }
                        auto after = self->TakeAfterAnswer(*job);
                        self->Retire(job, *wire);
                        self->wire_ = wire;
                        job.reset();
                        self->ThenAfterAnswer(std::move(after),
                                              [unread](Session& s) { s.AfterWrite(unread); });
                      });
  }

  // The answer's deferred work, with the deadline of its request.
  struct AfterAnswerWork {
    std::function<void()> work;
    fiber::Clock::time_point deadline;
  };
  AfterAnswerWork TakeAfterAnswer(Job& job) {
    return {std::exchange(job.res.after_answer, nullptr), Deadline(job)};
  }
  template <class Then>
  void ThenAfterAnswer(Job& job, Then then) {
    ThenAfterAnswer(TakeAfterAnswer(job), std::move(then));
  }

  // Runs the answer's deferred work and then `then` (arm the next read, or
  // hang up): straight on in the coroutine that served the request, else in
  // a coroutine of its own on this connection's loop, as the work may wait.
  template <class Then>
  void ThenAfterAnswer(AfterAnswerWork after, Then then) {
    if (!after.work) {
      Guarded([&] { then(*this); });
      return;
    }
    if (fiber::InCoroutine()) {
      httpserver::RunAfterAnswer(after.work);
      Guarded([&] { then(*this); });
      return;
    }
    fiber::Spawn(
        stream_.get_executor(),
        [self = shared_from_this(), work = std::move(after.work), then]() mutable {
          httpserver::RunAfterAnswer(work);
          self->Guarded([&] { then(*self); });
        },
        after.deadline);
  }

  // The last answer's wire when nothing holds it any more, else a new one.
  std::shared_ptr<Wire> TakeWire() {
    if (wire_ && wire_.use_count() == 1) {
      std::atomic_thread_fence(std::memory_order_acquire);
      return std::move(wire_);
    }
    wire_.reset();
    return std::make_shared<Wire>();
  }

  // Sends all of `bytes` on the thread running the handler, waiting for the
  // socket at most the write time-out at a time; false when the client is
  // gone or does not read.
  bool SendNow(std::string_view bytes) {
    auto& sock = stream_.socket();
    beast::error_code ec;
    if (!sock.non_blocking()) sock.non_blocking(true, ec);
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
        server_->Options().write_timeout);
    while (!bytes.empty()) {
      const size_t n = sock.write_some(asio::const_buffer(bytes.data(), bytes.size()), ec);
      bytes.remove_prefix(n);
      if (!ec) continue;
      if (ec != asio::error::would_block) return false;
      // The next write reports a socket in error.
      if (!WaitWritable(sock, std::chrono::steady_clock::now() + timeout)) return false;
    }
    return true;
  }

  // Waits until the socket takes more. A coroutine waits through the socket's
  // own registration with its loop: registering the descriptor with that loop
  // a second time fails (the loop already watches it).
  // A coroutine of another loop (a lane that sends a long answer on threads
  // of its own) waits through its own loop, so that the connection's loop
  // does none of that answer's work.
  static bool WaitWritable(Socket& sock, std::chrono::steady_clock::time_point deadline) {
    if (!fiber::InCoroutine() || fiber::CurrentLoop() != &sock.get_executor().context()) {
      return fiber::WaitWritable(sock.native_handle(), deadline);
    }
    auto ready = std::make_shared<fiber::Signal>();
    sock.async_wait(tcp::socket::wait_write, [ready](beast::error_code) { ready->Notify(); });
    if (ready->Wait(deadline)) return true;
    // Runs on the socket's loop, like the wait it cancels.
    beast::error_code ignored;
    sock.cancel(ignored);
    return false;
  }

  // A produced body, sent as it comes in chunks of about kStreamChunk bytes
  // (HTTP/1.0: raw, ending with the connection). Runs on the handler's thread.
  void WriteStream(Job& job, BodyProducer& produce) {
    Response& res = job.res;
    const bool chunked = version_ >= 11;
    if (res.close_connection || server_->ShuttingDown() || job.body_unread || !chunked) {
      keep_alive_ = false;
    }
    res.headers.Del("Content-Length");
    if (chunked) res.headers.Set("Transfer-Encoding", "chunked");
    std::string head;
    WriteAnswerHead({.version = version_,
                     .status = static_cast<unsigned>(res.status == 0 ? 200 : res.status),
                     .fields = &res.headers,
                     .with_length = false,
                     .body_size = 0,
                     .keep_alive = keep_alive_,
                     .date = HTTPDate()},
                    head);
    bool ok = SendNow(head);
    std::string pending;
    auto flush = [&] {
      if (pending.empty()) return true;
      if (chunked) {
        char size[20];
        const int n = std::snprintf(size, sizeof size, "%zx\r\n", pending.size());
        pending.insert(0, size, static_cast<size_t>(n));
        pending += "\r\n";
      }
      const bool sent = SendNow(pending);
      pending.clear();
      // A long answer whose client keeps up never waits, so it gives its loop
      // to the other requests there between chunks.
      if (sent) fiber::Yield();
      return sent;
    };
    const BodyWriter write = [&](std::string_view bytes) {
      if (!ok) return false;
      pending.append(bytes);
      if (pending.size() >= kStreamChunk) ok = flush();
      return ok;
    };
    if (ok) {
      try {
        produce(write);
      } catch (const std::exception& e) {
        LogFailure(e.what());
        ok = false;
      } catch (...) {
        fiber::RethrowIfUnwinding();
        LogFailure("unknown exception");
        ok = false;
      }
    }
    produce = nullptr;  // whatever the producer holds goes now
    if (ok) ok = flush() && (!chunked || SendNow("0\r\n\r\n"));
    if (job.large) server_->LargeRequestDone();
    if (!ok) {
      ThenAfterAnswer(job, [](Session& s) { s.Close(); });
      return;
    }
    ThenAfterAnswer(job, [unread = job.body_unread](Session& s) { s.AfterWrite(unread); });
  }

  // One access-log line for a request refused before it could be parsed, so
  // it counts with the other client errors.
  void LogRefusal(unsigned status, std::string_view why) {
    logger::Default()->Info(
        "http_request",
        {{"method", boost::json::string(parser_ ? std::string(parser_->get().method_string()) : "")},
         {"path", ""},
         {"route", boost::json::string(kUnmatchedRoute)},
         {"status", static_cast<int64_t>(status)},
         {"duration_us", static_cast<int64_t>(0)},
         {"bytes", static_cast<int64_t>(0)},
         {"err", boost::json::string(why)}});
  }

  void LogFailure(std::string_view what) {
    logger::Default()->Error("connection_failed", {{"err", boost::json::string(what)}});
  }

  void Refuse(unsigned status, std::string_view text, beast::error_code ec) {
    Refuse(status, text, ec.message());
  }
  void Refuse(unsigned status, std::string_view text, std::string_view why) {
    LogRefusal(status, why);
    WriteRaw(status, text);
  }

  void WriteRaw(unsigned status, std::string_view text) {
    auto out = std::make_shared<std::string>();
    WriteStatusLine(11, status, *out);
    *out += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: ";
    *out += std::to_string(text.size());
    *out += "\r\n\r\n";
    *out += text;
    // The rest of the request may still be on its way.
    WriteOwn(std::move(out), [self = shared_from_this()] { self->LingerClose(); });
  }

  // Sends an answer the server words itself (refusals, 100 Continue), then
  // goes on with `then`; a failed write closes the connection. One write path
  // for these rare answers, apart from the handlers' answers.
  void WriteOwn(std::shared_ptr<const std::string> bytes, std::function<void()> then) {
    stream_.expires_after(server_->Options().write_timeout);
    asio::async_write(stream_, asio::buffer(*bytes),
                      [self = shared_from_this(), bytes, then = std::move(then)](
                          beast::error_code ec, size_t) {
                        if (ec) {
                          self->Close();
                          return;
                        }
                        then();
                      });
  }

  // Hangs up while the client may still be sending: stop writing, then discard
  // what arrives for a moment, so that closing with unread data does not reset
  // the connection before the client has read the answer.
  void LingerClose() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) {
      Close();
      return;
    }
    // A body declared within the limit (a large upload refused before it was
    // read) is let in whole and thrown away, so that the client, which
    // usually reads only after sending, gets to read the answer.
    linger_left_ = kLingerBytes;
    const int64_t limit = server_->Options().body_limit;
    if (parser_ && parser_->is_header_done() && limit > 0) {
      if (auto declared = parser_->content_length();
          declared && *declared <= static_cast<uint64_t>(limit)) {
        linger_left_ = std::max<size_t>(linger_left_, static_cast<size_t>(*declared));
      }
    }
    linger_until_ = std::chrono::steady_clock::now() + kLingerAll;
    if (!discard_) discard_ = std::make_unique<char[]>(kDiscardChunk);
    Discard();
  }

  void Discard() {
    const auto left = linger_until_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      Close();
      return;
    }
    stream_.expires_after(std::min<std::chrono::steady_clock::duration>(kLingerTime, left));
    stream_.async_read_some(asio::buffer(discard_.get(), kDiscardChunk),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec || n >= self->linger_left_) {
                                self->Close();
                                return;
                              }
                              self->linger_left_ -= n;
                              self->Discard();
                            });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  Impl* server_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  // The parser's chunk header callback; outlives each parser.
  ChunkBounds chunk_bounds_;
  // Bytes of the header section parsed so far.
  size_t header_bytes_ = 0;
  std::chrono::steady_clock::time_point received_at_{};
  bool first_ = true;
  std::mutex arm_mu_;
  std::atomic<bool> idle_{false};
  bool peer_known_ = false;
  std::string peer_ip_;
  uint16_t peer_port_ = 0;
  bool keep_alive_ = true;
  bool head_ = false;
  unsigned version_ = 11;
  size_t linger_left_ = 0;
  std::chrono::steady_clock::time_point linger_until_{};
  std::unique_ptr<char[]> discard_;
  // Kept from one request of the connection to the next (TakeJob, TakeWire).
  std::shared_ptr<Job> spare_;
  std::shared_ptr<Wire> wire_;
  std::shared_ptr<std::function<bool()>> probe_;
};

// Runs on the acceptor's strand.
void Server::Impl::DoAccept() {
  Shard* shard = shards_[next_shard_].get();
  next_shard_ = (next_shard_ + 1) % shards_.size();
  // A connection runs on its loop's own executor: the loop has one thread,
  // which already keeps its steps in order, and a strand per connection
  // cost a lock and a queue on every completion.
  acceptor_->async_accept(shard->ioc.get_executor(),
                          [this](beast::error_code ec, Socket socket) {
                            if (ec) {
                              if (ec == asio::error::operation_aborted || !acceptor_->is_open())
                                return;
                            } else {
                              beast::error_code ignored;
                              socket.set_option(tcp::no_delay(true), ignored);
                              std::make_shared<Session>(this, std::move(socket))->Run();
                            }
                            if (!shutting_down_.load()) DoAccept();
                          });
}

void Server::Impl::CloseIdle() {
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mu_);
    for (auto& [_, w] : sessions_) {
      if (auto s = w.lock()) live.push_back(std::move(s));
    }
  }
  for (auto& s : live) {
    asio::post(s->Executor(), [s] { s->CloseIfIdle(); });
  }
}

Server::Server(ServerOptions opts, std::shared_ptr<const Router> router)
    : impl_(std::make_unique<Impl>(std::move(opts), std::move(router))) {}
Server::~Server() = default;
void Server::SetRouter(std::shared_ptr<const Router> router) {
  impl_->SetRouter(std::move(router));
}
void Server::Listen() { impl_->Listen(); }
void Server::Start() { impl_->Start(); }
bool Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  return impl_->Shutdown(deadline);
}
uint16_t Server::Port() const { return impl_->Port(); }

bool IsListenHost(std::string_view host) {
  if (host.empty()) return true;
  beast::error_code ec;
  asio::ip::make_address(std::string(host), ec);
  return !ec;
}

std::string ListenAddr(std::string_view host, int64_t port) {
  const std::string p = ":" + std::to_string(port);
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]" + p;
  return std::string(host) + p;
}

namespace {
const char kHangUpKey = 0;
}

std::function<bool()> HangUpProbe(const Request& req) {
  const auto* probe = req.Value<std::function<bool()>>(&kHangUpKey);
  return probe ? *probe : std::function<bool()>();
}

void SetHangUpProbe(Request& req, std::function<bool()> probe) {
  req.SetValue(&kHangUpKey, std::make_shared<std::function<bool()>>(std::move(probe)));
}

void SetHangUpProbe(Request& req, std::shared_ptr<std::function<bool()>> probe) {
  req.SetValue(&kHangUpKey, std::move(probe));
}

}  // namespace httpserver
