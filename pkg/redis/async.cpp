/*
 * Sends batches of Redis commands over one connection without blocking the callers, and hands the
 * replies to a continuation. Submit formats a batch, queues it under the mutex and posts Flush to
 * the I/O thread, which alone touches the connection state. Flush sends at once on a ready link
 * and otherwise holds the batch, dialing if the link is down. Replies carry no identifiers, so
 * Read matches them to entries purely by order: bytes and entries must be queued in the same
 * sequence everywhere. Fail ends the connection and fails its entries; the next Flush dials again.
 */
#include "pkg/redis/async.hpp"

#include <hiredis/hiredis.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <deque>
#include <mutex>

namespace redis {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::exception_ptr Failure(std::string msg) {
  return std::make_exception_ptr(errors::Error(&ErrRedis, "redis: " + msg));
}

// Appends one command in the wire form; false for a command hiredis refuses.
bool Format(const std::vector<std::string>& cmd, std::string& out) {
  if (cmd.empty()) return false;
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  argv.reserve(cmd.size());
  lens.reserve(cmd.size());
  for (const auto& a : cmd) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  char* raw = nullptr;
  const int n =
      redisFormatCommandArgv(&raw, static_cast<int>(argv.size()), argv.data(), lens.data());
  if (n < 0 || raw == nullptr) return false;
  out.append(raw, static_cast<size_t>(n));
  redisFreeCommand(raw);
  return true;
}

void Deliver(Client::PipelineDone& done, std::vector<Reply> replies, std::exception_ptr err) {
  if (!done) return;
  try {
    done(std::move(replies), err);
  } catch (...) {
    // A caller's continuation must not end the connection's thread.
  }
}

}  // namespace

struct Client::Async::State {
  explicit State(Options o)
      : opts(std::move(o)),
        work(asio::make_work_guard(ioc)),
        sock(ioc),
        resolver(ioc),
        timer(ioc) {}
  ~State() {
    if (reader != nullptr) redisReaderFree(reader);
  }

  // One batch: replies collect until there are as many as expect says, then done gets them all
  // together. An error reply to a caller's command counts as a reply and is handed over like the
  // others.
  struct Entry {
    size_t expect = 0;
    std::vector<Reply> replies;
    PipelineDone done;
    bool setup = false;  // AUTH or SELECT of a new connection
    Clock::time_point deadline{};
  };
  enum class Link { kDown, kConnecting, kUp };

  const Options opts;
  asio::io_context ioc{1};
  // Keeps run() from returning while the connection is idle; Stop resets it so that the thread can
  // end.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  tcp::socket sock;
  tcp::resolver resolver;
  asio::steady_timer timer;

  // Filled by callers, taken by the I/O thread.
  std::mutex mu;
  std::string pending_bytes;
  std::vector<Entry> pending;
  bool scheduled = false;
  bool stopped = false;

  // The I/O thread's own.
  Link link = Link::kDown;
  size_t setup_left = 0;  // AUTH and SELECT replies still due on a new connection
  Clock::time_point connect_deadline{};
  std::string waiting_bytes;  // queued until the connection is ready
  std::deque<Entry> waiting;
  std::string out;   // queued while a write is under way
  std::string wire;  // the write under way
  bool writing = false;
  std::deque<Entry> inflight;
  redisReader* reader = nullptr;
  std::array<char, 16384> rbuf{};
  bool timer_armed = false;
  // Bumped when a connection ends, so that its late completions do nothing.
  uint64_t epoch = 0;

  std::string Where() const { return opts.host + ":" + std::to_string(opts.port); }

  void Flush() {
    std::string bytes;
    std::vector<Entry> entries;
    bool is_stopped;
    {
      std::lock_guard lk(mu);
      // Bytes, entries and the flag change under one lock, so a batch is either taken here or
      // finds scheduled false and posts its own wake-up.
      bytes.swap(pending_bytes);
      entries.swap(pending);
      scheduled = false;
      is_stopped = stopped;
    }
    if (entries.empty()) return;
    if (is_stopped) {
      for (auto& e : entries) Deliver(e.done, {}, Failure("client is closed"));
      return;
    }
    if (link == Link::kUp && setup_left == 0) {
      out += bytes;
      const auto deadline = Clock::now() + opts.command_timeout;
      for (auto& e : entries) {
        e.deadline = deadline;
        inflight.push_back(std::move(e));
      }
      Write();
      Arm();
      return;
    }
    // The command timeout of these entries starts only when Ready sends them, not while the
    // connection is being set up.
    waiting_bytes += bytes;
    for (auto& e : entries) waiting.push_back(std::move(e));
    if (link == Link::kDown) Connect();
  }

  void Connect() {
    link = Link::kConnecting;
    connect_deadline = Clock::now() + opts.connect_timeout;
    Arm();
    const uint64_t ep = epoch;
    resolver.async_resolve(
        opts.host, std::to_string(opts.port),
        [this, ep](const boost::system::error_code& ec, tcp::resolver::results_type results) {
          if (ep != epoch) return;
          if (ec) return Fail("dial " + Where() + ": " + ec.message());
          auto connected = [this, ep](const boost::system::error_code& cec, const tcp::endpoint&) {
            if (ep != epoch) return;
            if (cec) return Fail("dial " + Where() + ": " + cec.message());
            Connected();
          };
          asio::async_connect(sock, results, connected);
        });
  }

  void Connected() {
    boost::system::error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    // A fresh reader drops a half-parsed reply or a parse error left from the previous connection.
    if (reader != nullptr) redisReaderFree(reader);
    reader = redisReaderCreate();
    if (reader == nullptr) return Fail("cannot allocate reader");
    link = Link::kUp;
    // Authenticate and pick the database ahead of everything queued.
    const auto deadline = Clock::now() + opts.command_timeout;
    // inflight is empty before the first call, because batches go to waiting until setup is over.
    // Its size afterwards is thus the number of setup replies due: 2 with a password and a nonzero
    // db, 0 with neither.
    auto setup = [&](std::vector<std::string> cmd) {
      Format(cmd, out);
      Entry e;
      e.expect = 1;
      e.setup = true;
      e.deadline = deadline;
      inflight.push_back(std::move(e));
    };
    if (!opts.password.empty()) {
      if (opts.username.empty()) {
        setup({"AUTH", opts.password});
      } else {
        setup({"AUTH", opts.username, opts.password});
      }
    }
    if (opts.db != 0) setup({"SELECT", std::to_string(opts.db)});
    // The callers' commands wait for the answers: had AUTH or SELECT failed,
    // they would run unauthenticated or in the wrong database.
    setup_left = inflight.size();
    Read();
    if (setup_left == 0) {
      Ready();
    } else {
      Write();
      Arm();
    }
  }

  // Called directly when there is no setup, or on the last setup reply. Bytes and entries move
  // over in the order they were queued, which keeps replies matched.
  void Ready() {
    out += waiting_bytes;
    waiting_bytes.clear();
    const auto deadline = Clock::now() + opts.command_timeout;
    for (auto& e : waiting) {
      e.deadline = deadline;
      inflight.push_back(std::move(e));
    }
    waiting.clear();
    Write();
    Arm();
  }

  // One write at a time, as overlapping async_write calls could interleave their bytes. asio reads
  // from wire until completion, so commands arriving meanwhile collect in out and leave together
  // in the next write.
  void Write() {
    if (writing || out.empty() || link != Link::kUp) return;
    writing = true;
    wire.swap(out);
    out.clear();
    const uint64_t ep = epoch;
    asio::async_write(sock, asio::buffer(wire),
                      [this, ep](const boost::system::error_code& ec, size_t) {
                        if (ep != epoch) return;
                        writing = false;
                        wire.clear();
                        if (ec) return Fail(ec.message());
                        Write();
                      });
  }

  void Read() {
    const uint64_t ep = epoch;
    sock.async_read_some(asio::buffer(rbuf), [this, ep](const boost::system::error_code& ec,
                                                        size_t n) {
      if (ep != epoch) return;
      if (ec) return Fail(ec == asio::error::eof ? std::string("connection lost") : ec.message());
      if (redisReaderFeed(reader, rbuf.data(), n) != REDIS_OK) return Fail("protocol error");
      // One read may carry several replies or only part of one; a null reply means the reader
      // needs more bytes.
      for (;;) {
        void* raw = nullptr;
        if (redisReaderGetReply(reader, &raw) != REDIS_OK) return Fail("protocol error");
        if (raw == nullptr) break;
        Reply r = ConvertReply(raw);
        freeReplyObject(raw);
        if (inflight.empty()) return Fail("reply without a command");
        Entry& e = inflight.front();
        if (e.setup) {
          // Ends the whole connection, so the commands held in waiting get this error instead of
          // running.
          if (r.IsError()) return Fail("AUTH or SELECT: " + r.Str());
          inflight.pop_front();
          if (--setup_left == 0) Ready();
          continue;
        }
        e.replies.push_back(std::move(r));
        // With expect 3, two replies only collect; the third takes the entry off the queue before
        // its continuation runs.
        if (e.replies.size() == e.expect) {
          Entry done = std::move(e);
          inflight.pop_front();
          Deliver(done.done, std::move(done.replies), nullptr);
        }
      }
      Read();
    });
  }

  // One timer for the oldest deadline; armed only when none is, so that a
  // busy connection does not reset it on every reply.
  void Arm() {
    if (timer_armed) return;
    Clock::time_point at;
    if (link == Link::kConnecting) {
      at = connect_deadline;
    } else if (!inflight.empty()) {
      // Entries join at the back with the same timeout added, so the front one is due first.
      at = inflight.front().deadline;
    } else {
      return;
    }
    timer_armed = true;
    timer.expires_at(at);
    // Waking does not mean that something is due. With a 5 s timeout, a command sent at 0 arms for
    // 5; if it is answered and another is sent at 3, waking at 5 finds the deadline 8 and arms
    // again.
    timer.async_wait([this](const boost::system::error_code&) {
      timer_armed = false;
      const auto now = Clock::now();
      if (link == Link::kConnecting && now >= connect_deadline) {
        return Fail("dial " + Where() + ": i/o timeout");
      }
      if (link == Link::kUp && !inflight.empty() && now >= inflight.front().deadline) {
        return Fail("i/o timeout");
      }
      Arm();
    });
  }

  // Ends the connection; every caller still waiting gets the failure.
  void Fail(std::string msg) {
    ++epoch;
    link = Link::kDown;
    setup_left = 0;
    boost::system::error_code ignored;
    sock.close(ignored);
    resolver.cancel();
    writing = false;
    wire.clear();
    out.clear();
    waiting_bytes.clear();
    std::deque<Entry> doomed;
    // Emptied before any continuation runs, so that these see the state already reset. Nothing is
    // resent, since a command in flight may have run on the server. Batches still in pending are
    // left to their own Flush.
    doomed.swap(inflight);
    for (auto& e : waiting) doomed.push_back(std::move(e));
    waiting.clear();
    const std::exception_ptr err = Failure(std::move(msg));
    for (auto& e : doomed) {
      if (!e.setup) Deliver(e.done, {}, err);
    }
  }
};

Client::Async::Async(Options opts) : st_(std::make_shared<State>(std::move(opts))) {
  State* s = st_.get();
  thread_ = std::thread([s] {
    for (;;) {
      try {
        // Returns once Stop has released the work guard and the remaining handlers are done. After
        // an exception escapes a handler, run() may be entered again without a restart.
        s->ioc.run();
        return;
      } catch (...) {
        // Handlers catch their own failures; keep serving whatever escaped.
      }
    }
  });
}

Client::Async::~Async() { Stop(); }

void Client::Async::Submit(const std::vector<std::vector<std::string>>& commands,
                           PipelineDone done) {
  // Collected locally, so a refused command leaves nothing of its batch in the queue.
  std::string bytes;
  for (const auto& cmd : commands) {
    if (!Format(cmd, bytes)) {
      Deliver(done, {}, Failure("empty command in pipeline"));
      return;
    }
  }
  // No reply would ever complete an empty batch, so it succeeds at once, on the caller's thread.
  if (commands.empty()) {
    Deliver(done, {}, nullptr);
    return;
  }
  State* s = st_.get();
  bool post = false;
  {
    std::lock_guard lk(s->mu);
    if (!s->stopped) {
      s->pending_bytes += bytes;
      State::Entry e;
      e.expect = commands.size();
      e.done = std::move(done);
      s->pending.push_back(std::move(e));
      // One wake-up for every batch: callers that find it scheduled only queue.
      post = !s->scheduled;
      s->scheduled = true;
      // Marks the batch as queued; a done still set below means the client was stopped. That call
      // is made without the lock, since a continuation may submit again and take mu.
      done = nullptr;
    }
  }
  if (done) {
    Deliver(done, {}, Failure("client is closed"));
    return;
  }
  if (post) asio::post(s->ioc, [s] { s->Flush(); });
}

void Client::Async::Stop() {
  State* s = st_.get();
  {
    std::lock_guard lk(s->mu);
    if (s->stopped) {
      if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
      return;
    }
    s->stopped = true;
  }
  // Posted because the connection belongs to the I/O thread. stopped is already set, so Flush
  // fails what is pending instead of dialing; with the timer cancelled and the guard released,
  // run() then runs out of work.
  asio::post(s->ioc, [s] {
    s->Fail("client is closed");
    s->Flush();
    s->timer.cancel();
    s->work.reset();
  });
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

}  // namespace redis
