#include "pkg/redis/redis.hpp"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <thread>

#include "pkg/fiber/fiber.hpp"
#include "pkg/metrics/metrics.hpp"

namespace redis {
namespace {

constexpr std::string_view kScheme = "redis://";
constexpr std::string_view kNoScript = "NOSCRIPT";

[[noreturn]] void Fail(std::string msg) { throw errors::Error(&ErrRedis, "redis: " + msg); }
// A failure to reach the server: the first of an outage is logged.
[[noreturn]] void Lost(std::string msg) {
  Availability().Lost(msg);
  Fail(std::move(msg));
}

Reply Convert(const redisReply* r) {
  switch (r->type) {
    case REDIS_REPLY_STRING:
      return Reply::String(std::string(r->str, r->len));
    case REDIS_REPLY_STATUS:
      return Reply::Status(std::string(r->str, r->len));
    case REDIS_REPLY_ERROR:
      return Reply::Error(std::string(r->str, r->len));
    case REDIS_REPLY_INTEGER:
      return Reply::Integer(r->integer);
    case REDIS_REPLY_ARRAY: {
      std::vector<Reply> elements;
      elements.reserve(r->elements);
      for (size_t i = 0; i < r->elements; ++i) elements.push_back(Convert(r->element[i]));
      return Reply::Array(std::move(elements));
    }
    default:
      return Reply();
  }
}

struct ReplyFree {
  void operator()(void* r) const noexcept { freeReplyObject(r); }
};
using ReplyPtr = std::unique_ptr<void, ReplyFree>;

// An idle connection has nothing to read unless the server closed it.
bool LooksAlive(redisContext* c) {
  if (c->err != 0) return false;
  pollfd p{c->fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

using Clock = std::chrono::steady_clock;

// A write refused because the server is a replica now.
bool IsReadOnlyRefusal(const Reply& reply) {
  return reply.IsError() && reply.Str().starts_with("READONLY");
}

// Commands that change nothing, so that one lost with its connection may be
// sent again.
bool IsRead(const char* name, size_t len) {
  static constexpr std::string_view kReads[] = {"GET",  "MGET",    "EXISTS",    "TTL",
                                                "PTTL", "HGET",    "HGETALL",   "HMGET",
                                                "PING", "SMEMBERS", "SISMEMBER", "STRLEN"};
  const std::string_view cmd(name, len);
  for (std::string_view r : kReads) {
    if (cmd.size() == r.size() &&
        std::equal(cmd.begin(), cmd.end(), r.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == b;
        })) {
      return true;
    }
  }
  return false;
}

void MarkFailed(redisContext* c, const char* why) {
  if (c->err == 0) {
    c->err = REDIS_ERR_IO;
    std::snprintf(c->errstr, sizeof c->errstr, "%s", why);
  }
}

}  // namespace

// A connection and its socket's registration with the loop that last waited
// on it (the socket stays the same for the context's life).
struct Client::Link {
  explicit Link(redisContext* ctx) : c(ctx) {}
  ~Link() {
    watch.Reset();  // before the socket closes: its number may be reused at once
    redisFree(c);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  redisContext* c;
  fiber::Watch watch;
  std::chrono::steady_clock::time_point used{};  // last handed back, or last written when shared
  uint64_t epoch = 0;  // the client's epoch when it was opened
};

namespace {

using Link = Client::Link;

// Commands go out and replies come in on a non-blocking socket whose waits
// suspend a coroutine rather than its thread; the deadline bounds each call.
bool FlushOut(Link& link, Clock::time_point deadline) {
  redisContext* c = link.c;
  link.watch.Sent();
  int done = 0;
  while (done == 0) {
    if (redisBufferWrite(c, &done) != REDIS_OK) return false;
    if (done == 0 && !link.watch.WaitWritable(c->fd, deadline)) {
      MarkFailed(c, "Resource temporarily unavailable");
      return false;
    }
  }
  return true;
}

// The next reply, or nullptr with c->err set.
void* ReadReply(Link& link, Clock::time_point deadline) {
  redisContext* c = link.c;
  for (;;) {
    void* reply = nullptr;
    if (redisGetReplyFromReader(c, &reply) != REDIS_OK) return nullptr;
    if (reply != nullptr) return reply;
    // Read here rather than by the library: the loop then knows the socket
    // is drained, and the next wait needs no re-arming.
    char buf[16 * 1024];
    const ssize_t n = link.watch.ReadSome(c->fd, buf, sizeof buf, deadline);
    if (n > 0) {
      redisReaderFeed(c->reader, buf, static_cast<size_t>(n));  // a reader error shows next
      continue;
    }
    if (n == 0) {
      c->err = REDIS_ERR_EOF;
      std::snprintf(c->errstr, sizeof c->errstr, "%s", "Server closed the connection");
    } else {
      MarkFailed(c, errno == ETIMEDOUT ? "Resource temporarily unavailable" : std::strerror(errno));
    }
    return nullptr;
  }
}

// One command's round trip on the context.
void* RoundTrip(Link& link, int argc, const char** argv, const size_t* lens,
                Clock::time_point deadline) {
  if (redisAppendCommandArgv(link.c, argc, argv, lens) != REDIS_OK) {
    MarkFailed(link.c, "cannot queue command");
    return nullptr;
  }
  if (!FlushOut(link, deadline)) return nullptr;
  return ReadReply(link, deadline);
}

// What the context says went wrong, or that the peer went away.
std::string LostReason(const redisContext* c) {
  return c->errstr[0] != '\0' ? std::string(c->errstr) : std::string("connection lost");
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return std::nullopt;
    const int hi = HexValue(in[i + 1]);
    const int lo = HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

template <class T>
std::optional<T> ParseNumber(std::string_view s) {
  T v{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// hiredis argument arrays for one command. Short commands (every one on the
// request path) take them from the stack: no allocation per command.
class ArgvArrays {
 public:
  template <class Strings>
  explicit ArgvArrays(const Strings& args) : size_(args.size()) {
    if (size_ > kInline) {
      argv_heap_.resize(size_);
      lens_heap_.resize(size_);
      argv_ = argv_heap_.data();
      lens_ = lens_heap_.data();
    }
    size_t i = 0;
    for (const auto& a : args) {
      argv_[i] = a.data();
      lens_[i] = a.size();
      ++i;
    }
  }
  ArgvArrays(const ArgvArrays&) = delete;
  ArgvArrays& operator=(const ArgvArrays&) = delete;

  const char** argv() { return argv_; }
  const size_t* lens() const { return lens_; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kInline = 16;
  const char* argv_inline_[kInline];
  size_t lens_inline_[kInline];
  std::vector<const char*> argv_heap_;
  std::vector<size_t> lens_heap_;
  const char** argv_ = argv_inline_;
  size_t* lens_ = lens_inline_;
  size_t size_;
};

}  // namespace

namespace {

size_t Width(size_t n) {
  size_t w = 1;
  for (; n >= 10; n /= 10) ++w;
  return w;
}

template <class Args>
size_t FramedSize(const Args& cmd) {
  size_t total = 1 + Width(cmd.size()) + 2;
  for (const auto& arg : cmd) total += 1 + Width(arg.size()) + 2 + arg.size() + 2;
  return total;
}

// Writes the framed command at p (FramedSize bytes); returns its end.
template <class Args>
char* FrameAt(char* p, const Args& cmd) {
  auto decimal = [&p](char lead, size_t n) {
    *p++ = lead;
    char* end = p + Width(n);
    for (char* q = end; q != p; n /= 10) *--q = static_cast<char>('0' + n % 10);
    p = end;
    *p++ = '\r';
    *p++ = '\n';
  };
  decimal('*', cmd.size());
  for (const auto& arg : cmd) {
    decimal('$', arg.size());
    if (!arg.empty()) std::memcpy(p, arg.data(), arg.size());
    p += arg.size();
    *p++ = '\r';
    *p++ = '\n';
  }
  return p;
}

// Sized once and written in place: every request of the API frames a few of
// these, and an append per part cost several times the writing.
template <class Args>
void Frame(std::string& out, const Args& cmd) {
  const size_t at = out.size();
  out.resize(at + FramedSize(cmd));
  FrameAt(out.data() + at, cmd);
}

}  // namespace

void AppendCommand(std::string& out, const std::vector<std::string>& cmd) { Frame(out, cmd); }

void AppendCommand(std::string& out, std::span<const std::string_view> cmd) { Frame(out, cmd); }

bool FrameCommand(char*& p, char* end, std::span<const std::string_view> cmd) {
  if (FramedSize(cmd) > static_cast<size_t>(end - p)) return false;
  p = FrameAt(p, cmd);
  return true;
}

Reply Reply::Integer(int64_t v) {
  Reply r;
  r.type_ = ReplyType::kInteger;
  r.integer_ = v;
  return r;
}

Reply Reply::Array(std::vector<Reply> elements) {
  Reply r;
  r.type_ = ReplyType::kArray;
  r.elements_ = std::move(elements);
  return r;
}

namespace {

// Nesting as deep as the client library takes.
constexpr int kMaxReplyDepth = 7;
constexpr int64_t kMaxBulk = int64_t{512} << 20;

// The line at in[pos...] without its CRLF, pos then past it; false when the
// CRLF is not in yet.
bool TakeLine(std::string_view in, size_t& pos, std::string_view& line) {
  const size_t end = in.find("\r\n", pos);
  if (end == std::string_view::npos) return false;
  line = in.substr(pos, end - pos);
  pos = end + 2;
  return true;
}

bool LineInteger(std::string_view line, int64_t& v) {
  if (line.starts_with('+')) line.remove_prefix(1);
  if (line.empty()) return false;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
  return ec == std::errc() && end == line.data() + line.size();
}

Parsed ParseAt(std::string_view in, size_t& pos, Reply* out, int depth) {
  if (pos >= in.size()) return Parsed::kMore;
  const char type = in[pos];
  size_t at = pos + 1;
  std::string_view line;
  if (!TakeLine(in, at, line)) return Parsed::kMore;
  switch (type) {
    case '+':
      *out = Reply::Status(std::string(line));
      break;
    case '-':
      *out = Reply::Error(std::string(line));
      break;
    case ':': {
      int64_t v = 0;
      if (!LineInteger(line, v)) return Parsed::kBad;
      *out = Reply::Integer(v);
      break;
    }
    case '$': {
      int64_t len = 0;
      if (!LineInteger(line, len) || len < -1 || len > kMaxBulk) return Parsed::kBad;
      if (len == -1) {
        *out = Reply();
        break;
      }
      const size_t n = static_cast<size_t>(len);
      if (in.size() - at < n + 2) return Parsed::kMore;
      if (in.substr(at + n, 2) != "\r\n") return Parsed::kBad;
      *out = Reply::String(std::string(in.substr(at, n)));
      at += n + 2;
      break;
    }
    case '*': {
      int64_t count = 0;
      if (!LineInteger(line, count) || count < -1 || depth >= kMaxReplyDepth) {
        return Parsed::kBad;
      }
      if (count == -1) {
        *out = Reply();
        break;
      }
      std::vector<Reply> elements;
      // Each element takes at least three bytes: a count no reply can fill
      // reserves nothing.
      if (static_cast<uint64_t>(count) <= (in.size() - at) / 3) {
        elements.reserve(static_cast<size_t>(count));
      }
      for (int64_t i = 0; i < count; ++i) {
        Reply e;
        if (const Parsed p = ParseAt(in, at, &e, depth + 1); p != Parsed::kReply) return p;
        elements.push_back(std::move(e));
      }
      *out = Reply::Array(std::move(elements));
      break;
    }
    default:
      return Parsed::kBad;
  }
  pos = at;
  return Parsed::kReply;
}

}  // namespace

Parsed ParseReply(std::string_view in, size_t& pos, Reply* out) {
  return ParseAt(in, pos, out, 0);
}

namespace {

// The client never queues: a caller without an idle connection opens one,
// and that time is its wait.
metrics::Histogram& AcquireWait() {
  static metrics::Histogram& h =
      metrics::Default()
          .Histogram("pool_acquire_wait_seconds",
                     "Time a caller waited for a pooled connection (zero when one was free).",
                     {"pool"}, metrics::DurationBuckets())
          .HistogramWith({"redis"});
  return h;
}

}  // namespace

logger::Outage& Availability() {
  static logger::Outage outage("redis");
  return outage;
}

std::optional<Options> ParseURL(std::string_view url) {
  if (!url.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;

  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

  Options o;
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const size_t colon = userinfo.find(':');
    auto user = PercentDecode(userinfo.substr(0, colon));
    if (!user) return std::nullopt;
    o.username = std::move(*user);
    if (colon != std::string_view::npos) {
      auto password = PercentDecode(userinfo.substr(colon + 1));
      if (!password) return std::nullopt;
      o.password = std::move(*password);
    }
  }

  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
      has_port = true;
    }
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    has_port = true;
    if (port.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (!host.empty()) o.host = std::string(host);
  if (has_port) {
    auto p = ParseNumber<int>(port);
    if (!p || *p < 1 || *p > 65535) return std::nullopt;
    o.port = *p;
  }

  if (path.size() > 1) {
    auto db = ParseNumber<int>(path.substr(1));
    if (!db || *db < 0) return std::nullopt;
    o.db = *db;
  }
  return o;
}

// Hands a context back when a call is done with it (or drops it after an error).
class Client::Lease {
 public:
  Lease(Client* client, std::unique_ptr<Link> link) : client_(client), link_(std::move(link)) {}
  ~Lease() { client_->Give(std::move(link_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Link& link() const { return *link_; }
  redisContext* get() const { return link_->c; }

 private:
  Client* client_;
  std::unique_ptr<Link> link_;
};

void Client::Close() {
  closing_.store(true);
  std::vector<std::unique_ptr<Link>> doomed;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    doomed.swap(idle_);
  }
}

std::unique_ptr<Client::Link> Client::Connect(const std::string& host, int port,
                                             Clock::time_point deadline, std::string* why) {
  // Connects on a non-blocking socket whose handshake is waited for like any
  // other wait: a server that does not answer holds a coroutine, not its
  // thread. From here on the socket never blocks: every wait is one of ours.
  // hiredis would look a name up with a blocking getaddrinfo: it is looked
  // up here without the thread, and its addresses are tried in turn.
  std::vector<std::string> addrs;
  if (fiber::IsHostName(host)) {
    addrs = fiber::ResolveHost(host, why);
    if (addrs.empty()) return nullptr;
  } else {
    addrs.push_back(host);
  }
  for (const std::string& addr : addrs) {
    redisContext* ctx = redisConnectNonBlock(addr.c_str(), port);
    if (ctx == nullptr) Fail("cannot allocate context");
    auto attempt = std::make_unique<Link>(ctx);
    if (ctx->err != 0) {
      *why = ctx->errstr;
      continue;
    }
    if (!attempt->watch.WaitWritable(ctx->fd, deadline)) {
      *why = "Connection timed out";
      return nullptr;
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(ctx->fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
    if (so_error != 0) {
      *why = std::generic_category().message(so_error);
      continue;
    }
    return attempt;
  }
  return nullptr;
}

namespace {

// One command on a fresh link; nullopt, with the cause, when no reply came.
std::optional<Reply> Ask(Link& link, std::initializer_list<std::string_view> args,
                         Clock::time_point deadline, std::string* why) {
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (std::string_view a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  ReplyPtr r(RoundTrip(link, static_cast<int>(argv.size()), argv.data(), lens.data(), deadline));
  if (!r) {
    *why = LostReason(link.c);
    return std::nullopt;
  }
  return Convert(static_cast<redisReply*>(r.get()));
}

}  // namespace

std::pair<std::string, int> Client::MasterAddress(Clock::time_point deadline) {
  // As Redis asks of Sentinel clients: each sentinel in turn, briefly; the
  // first that names the master is asked first from then on.
  std::vector<std::pair<std::string, int>> sentinels;
  {
    std::lock_guard lk(master_mu_);
    sentinels = sentinels_;
  }
  std::string why = "no sentinel";
  for (size_t i = 0; i < sentinels.size(); ++i) {
    const auto& [host, port] = sentinels[i];
    const auto until = std::min(deadline, Clock::now() + opts_.sentinel_timeout);
    std::string failure;
    std::unique_ptr<Link> link = Connect(host, port, until, &failure);
    std::optional<Reply> r;
    if (link) {
      r = Ask(*link, {"SENTINEL", "get-master-addr-by-name", opts_.master_name}, until, &failure);
    }
    if (r && r->IsArray() && r->Elements().size() == 2) {
      const std::string& ip = r->Elements()[0].Str();
      const auto master_port = ParseNumber<int>(r->Elements()[1].Str());
      if (!ip.empty() && master_port && *master_port > 0 && *master_port < 65536) {
        if (i > 0) {
          std::lock_guard lk(master_mu_);
          auto it = std::find(sentinels_.begin(), sentinels_.end(), sentinels[i]);
          if (it != sentinels_.end()) std::rotate(sentinels_.begin(), it, it + 1);
        }
        return {ip, *master_port};
      }
      failure = "no master named " + opts_.master_name;
    } else if (r) {
      failure = r->IsError() ? r->Str() : "no master named " + opts_.master_name;
    }
    why = "sentinel " + host + ":" + std::to_string(port) + ": " + failure;
  }
  Lost("no sentinel names master " + opts_.master_name + " (" + why + ")");
}

void Client::NoteMaster(const std::string& host, int port) {
  std::lock_guard lk(master_mu_);
  if (host == master_host_ && port == master_port_) return;
  // A new master: connections to the old one are not handed out again.
  if (!master_host_.empty()) epoch_.fetch_add(1);
  master_host_ = host;
  master_port_ = port;
}

void Client::Switched(Link& link) noexcept {
  if (link.c->err == 0) {
    link.c->err = REDIS_ERR_OTHER;  // never pooled again
    std::snprintf(link.c->errstr, sizeof link.c->errstr, "%s", "server is a replica now");
  }
  epoch_.fetch_add(1);
}

std::unique_ptr<Client::Link> Client::Dial(std::chrono::milliseconds connect_timeout) {
  const auto deadline = Clock::now() + connect_timeout;
  const bool sentinel = !opts_.sentinels.empty();
  const uint64_t epoch = epoch_.load();
  auto [host, port] = sentinel ? MasterAddress(deadline) : std::pair{opts_.host, opts_.port};
  std::string why;
  std::unique_ptr<Link> link = Connect(host, port, deadline, &why);
  if (!link) Lost("dial " + host + ":" + std::to_string(port) + ": " + why);
  // Authenticate and pick the database before the context is shared.
  auto setup = [&](std::initializer_list<std::string_view> args, const char* what) {
    std::optional<Reply> r = Ask(*link, args, Clock::now() + opts_.command_timeout, &why);
    if (!r) Fail(std::string(what) + ": " + why);
    if (r->IsError()) Fail(std::string(what) + ": " + r->Str());
    return *r;
  };
  if (!opts_.password.empty()) {
    if (opts_.username.empty()) {
      setup({"AUTH", opts_.password}, "AUTH");
    } else {
      setup({"AUTH", opts_.username, opts_.password}, "AUTH");
    }
  }
  if (opts_.db != 0) {
    const std::string db = std::to_string(opts_.db);
    setup({"SELECT", db}, "SELECT");
  }
  if (sentinel) {
    // A sentinel may still name a master that has just been turned into a
    // replica: the server's own word decides.
    const Reply role = setup({"ROLE"}, "ROLE");
    if (!role.IsArray() || role.Elements().empty() || role.Elements()[0].Str() != "master") {
      epoch_.fetch_add(1);
      Lost(host + ":" + std::to_string(port) + " named by the sentinels is not the master");
    }
    NoteMaster(host, port);
  }
  link->epoch = sentinel ? epoch_.load() : epoch;
  return link;
}

size_t Client::IdleConns() {
  std::lock_guard lk(mu_);
  return idle_.size();
}

std::unique_ptr<Client::Link> Client::Take(std::chrono::milliseconds connect_timeout,
                                          bool* unchecked) {
  const void* loop = fiber::CurrentLoop();
  if (unchecked != nullptr) *unchecked = false;
  for (;;) {
    std::unique_ptr<Link> link;
    {
      std::lock_guard lk(mu_);
      if (closed_) Fail("client is closed");
      if (idle_.empty()) break;
      const size_t pick =
          fiber::PickForLoop(idle_, loop, [](const Link& l) { return l.watch.Loop(); });
      link = std::move(idle_[pick]);
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    if (link->epoch != epoch_.load()) continue;  // opened to a master since replaced
    if (unchecked != nullptr && link->c->err == 0 && UsedRecently(*link)) {
      *unchecked = true;
      AcquireWait().Observe(0);
      return link;
    }
    if (LooksAlive(link->c)) {
      AcquireWait().Observe(0);
      return link;
    }
  }
  const auto start = Clock::now();
  struct Count {
    Client* client;
    Clock::time_point start;
    ~Count() {
      const auto spent = Clock::now() - start;
      client->dials_.fetch_add(1, std::memory_order_relaxed);
      client->dialing_ns_.fetch_add(std::chrono::nanoseconds(spent).count(), std::memory_order_relaxed);
      AcquireWait().Observe(std::chrono::duration<double>(spent).count());
    }
  } count{this, start};
  return Dial(connect_timeout);
}

bool Client::UsedRecently(const Link& link) const noexcept {
  return Clock::now() - link.used <= opts_.liveness_check_after &&
         link.used.time_since_epoch().count() > suspect_before_.load();
}

void Client::NoteDeadLink() noexcept {
  suspect_before_.store(Clock::now().time_since_epoch().count());
}

void Client::Give(std::unique_ptr<Link> link) noexcept {
  if (!link) return;
  {
    std::lock_guard lk(mu_);
    // A context that saw an I/O or protocol error is out of step: drop it.
    if (link->c->err == 0) Availability().Back();
    if (link->c->err == 0 && !closed_ && idle_.size() < opts_.max_idle &&
        link->epoch == epoch_.load()) {
      link->used = Clock::now();
      idle_.push_back(std::move(link));
      return;
    }
  }
}

Reply Client::Send(const char** argv, const size_t* lens, size_t argc) {
  bool unchecked = false;
  {
    // A write goes out on a checked context: it could not be sent again.
    const bool read = IsRead(argv[0], lens[0]);
    Lease lease(this, Take(opts_.connect_timeout, read ? &unchecked : nullptr));
    redisContext* c = lease.get();
    ReplyPtr r(RoundTrip(lease.link(), static_cast<int>(argc), argv, lens,
                         Clock::now() + opts_.command_timeout));
    if (r) {
      Reply reply = Convert(static_cast<redisReply*>(r.get()));
      RefuseReplica(lease.link(), reply);
      return reply;
    }
    // A context that died while idle: the read goes again on a checked or
    // new one.
    if (!unchecked) Lost(LostReason(c));
    NoteDeadLink();
  }
  Lease lease(this, Take(opts_.connect_timeout));
  ReplyPtr r(RoundTrip(lease.link(), static_cast<int>(argc), argv, lens,
                       Clock::now() + opts_.command_timeout));
  if (!r) Lost(LostReason(lease.get()));
  Reply reply = Convert(static_cast<redisReply*>(r.get()));
  RefuseReplica(lease.link(), reply);
  return reply;
}

void Client::RefuseReplica(Link& link, const Reply& reply) {
  // A write refused by a replica: the master moved (a failover) under this
  // connection. Every pooled one is dropped, and the next opens to the master.
  if (IsReadOnlyRefusal(reply)) {
    Switched(link);
    Lost(reply.Str());
  }
}

Reply Client::Command(std::span<const std::string_view> args) {
  if (args.empty()) Fail("empty command");
  ArgvArrays a(args);
  return Send(a.argv(), a.lens(), a.size());
}

Reply Client::Command(const std::vector<std::string>& args) {
  if (args.empty()) Fail("empty command");
  std::vector<std::string_view> views(args.begin(), args.end());
  return Command(std::span<const std::string_view>(views));
}

std::vector<Reply> Client::Pipeline(const std::vector<std::vector<std::string>>& commands) {
  if (commands.empty()) return {};
  // Framed here in one buffer and queued at once: the library's own framing
  // costs a few allocations per argument.
  std::string wire;
  size_t size = 0;
  for (const auto& cmd : commands) {
    size += 16;
    for (const auto& arg : cmd) size += arg.size() + 16;
  }
  wire.reserve(size);
  for (const auto& cmd : commands) {
    if (cmd.empty()) Fail("empty command in pipeline");
    AppendCommand(wire, cmd);
  }
  return PipelineFramed(wire, commands.size());
}

std::vector<Reply> Client::PipelineFramed(std::string_view wire, size_t count) {
  std::vector<Reply> replies;
  if (count == 0) return replies;
  bool unchecked = false;
  Lease lease(this, Take(opts_.connect_timeout, &unchecked));
  redisContext* c = lease.get();
  // The commands may have been carried out: a dead context fails the call,
  // and the others idle since are checked before use.
  auto lost = [&] {
    if (unchecked) NoteDeadLink();
    Lost(LostReason(c));
  };
  const auto deadline = Clock::now() + opts_.command_timeout;
  // While nothing else waits to go out, the commands go straight to the
  // socket: the library frees and makes again its output buffer on every
  // write, which cost more than the write. What the socket does not take, or
  // a failure (which the flush then reports), goes through the library.
  lease.link().watch.Sent();
  size_t sent = 0;
  if (c->obuf != nullptr && sdslen(c->obuf) == 0) {
    const ssize_t n = ::send(c->fd, wire.data(), wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent = static_cast<size_t>(n);
  }
  if (sent < wire.size()) {
    if (redisAppendFormattedCommand(c, wire.data() + sent, wire.size() - sent) != REDIS_OK) {
      c->err = c->err != 0 ? c->err : REDIS_ERR_OTHER;  // half-written buffer: never reuse
      Fail("cannot queue pipeline command");
    }
    if (!FlushOut(lease.link(), deadline)) lost();
  }
  replies.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    void* raw = ReadReply(lease.link(), deadline);
    if (raw == nullptr) {
      if (c->err == 0) c->err = REDIS_ERR_OTHER;
      lost();
    }
    ReplyPtr r(raw);
    replies.push_back(Convert(static_cast<redisReply*>(raw)));
  }
  for (const Reply& reply : replies) RefuseReplica(lease.link(), reply);
  return replies;
}

// One caller of PipelineShared, on its own stack while it waits.
struct SharedCall {
  explicit SharedCall(size_t count) { replies.reserve(count); }
  std::vector<Reply> replies;
  Clock::time_point deadline;
  bool done = false;
  std::string error;  // why it failed, when it did
  fiber::Parking parking;
};

// A connection that one loop's callers share. Commands are queued in `out`
// and go out together, at most one write's worth awaiting replies at a time
// (those queued meanwhile go once they are in); replies come back in the order of `calls`, whose first
// unanswered caller's deadline bounds the read. Whoever reads (one caller at
// a time) hands each reply to its caller, and on leaving wakes the next
// caller still waiting so that it reads on. Only the loop's thread touches it.
struct Client::SharedConn {
  struct Waiting {
    SharedCall* call;  // nullptr once its caller gave up: its replies are skipped
    size_t left;       // replies still to come
  };
  SharedConn(Client::Shared* owner, std::unique_ptr<Link> l) : shared(owner), link(std::move(l)) {}

  bool Idle() const { return head == calls.size() && !flushing; }
  // Calls whose commands went out and whose replies are not all in.
  size_t InFlight() const { return calls.size() - head - queued; }
  Waiting* FirstWaiting() {
    for (size_t i = head; i < calls.size(); ++i) {
      if (calls[i].call != nullptr) return &calls[i];
    }
    return nullptr;
  }
  void PopFront() { fiber::PopFront(calls, head); }

  Client::Shared* shared;
  std::unique_ptr<Link> link;
  std::string out;  // framed commands not yet sent
  size_t sent = 0;  // of out
  // Replies read and not yet handed out, from in_pos on. Parsed here rather
  // than by the library's reader, which made and freed an object per reply.
  std::string in;
  size_t in_pos = 0;
  std::vector<Waiting> calls;
  size_t head = 0;
  size_t queued = 0;      // the last calls of the list, whose commands wait in `out`
  // Calls the last write carried; a new connection counts as busy.
  size_t last_batch = 2;
  bool flushing = false;  // a caller is about to send, or sending, `out`
  bool reading = false;
  bool broken = false;
  bool retired = false;  // takes no more commands: a reply came too late
};

struct Client::Shared {
  std::shared_ptr<SharedConn> conn;
  bool dialing = false;
};

// Here, where Shared is complete: the member shared_ destroys its entries.
Client::Client(Options options) : opts_(std::move(options)), sentinels_(opts_.sentinels) {}

Client::~Client() { Close(); }

namespace {

using SharedConn = Client::SharedConn;

void Finish(SharedCall* call, SharedCall* self) {
  call->done = true;
  if (call != self) call->parking.Wake();
}

// The connection is lost: every caller waiting on it fails with `why`, the
// loop's next caller opens another, and a caller still blocked on its socket
// is woken by the shutdown.
void Break(SharedConn& conn, SharedCall* self, const std::string& why) {
  if (conn.broken) return;
  conn.broken = true;
  MarkFailed(conn.link->c, why.c_str());
  ::shutdown(conn.link->c->fd, SHUT_RDWR);
  for (size_t i = conn.head; i < conn.calls.size(); ++i) {
    if (SharedCall* call = conn.calls[i].call) {
      call->error = why;
      Finish(call, self);
    }
  }
  conn.calls.clear();
  conn.head = 0;
  conn.queued = 0;
}

// Room kept between turns for queued commands and for replies read ahead.
constexpr size_t kKeptOut = 64 * 1024;

// Sends what is queued, also what other callers add while this one waits for
// the socket to take it.
void Flush(SharedConn& conn, SharedCall* self, std::atomic<int64_t>& writes) {
  const int fd = conn.link->c->fd;
  while (!conn.broken && conn.sent < conn.out.size()) {
    const ssize_t n = ::send(fd, conn.out.data() + conn.sent, conn.out.size() - conn.sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    writes.fetch_add(1, std::memory_order_relaxed);
    if (n > 0) {
      conn.sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Rare (the server stopped reading): a wait of its own, as the
      // connection's registration may be in use by the caller reading.
      if (!fiber::WaitWritable(fd, self->deadline)) {
        Break(conn, self, "Resource temporarily unavailable");
      }
      continue;
    }
    Break(conn, self, n == 0 ? "connection lost" : std::strerror(errno));
  }
  conn.out.clear();
  if (conn.out.capacity() > kKeptOut) std::string().swap(conn.out);  // a rare large batch
  conn.sent = 0;
  conn.last_batch = conn.queued;
  conn.queued = 0;
  conn.flushing = false;
  conn.link->used = Clock::now();
}

// The first waiting caller gave up at its deadline: it fails, its replies
// are skipped when they come, and the connection takes no new commands.
void GiveUpFirst(SharedConn& conn, SharedConn::Waiting& first, SharedCall* self) {
  SharedCall* call = first.call;
  first.call = nullptr;
  call->error = "Resource temporarily unavailable";
  Finish(call, self);
  conn.retired = true;
}

// A reply goes to the first caller still owed one.
void Deliver(SharedConn& conn, Reply&& reply, SharedCall* self) {
  SharedConn::Waiting& w = conn.calls[conn.head];
  if (w.call != nullptr) w.call->replies.push_back(std::move(reply));
  if (--w.left > 0) return;
  SharedCall* call = w.call;
  conn.PopFront();
  if (call != nullptr) Finish(call, self);
}

// Reads replies until the caller's own are in, then hands out those already
// read, and wakes the next waiting caller to read on.
void ReadShared(SharedConn& conn, SharedCall* self, std::atomic<int64_t>& writes) {
  redisContext* c = conn.link->c;
  conn.reading = true;
  char buf[16 * 1024];
  for (bool own_done = false; !conn.broken;) {
    own_done = own_done || self->done;
    if (conn.head == conn.calls.size()) break;
    Reply reply;
    const Parsed parsed = ParseReply(conn.in, conn.in_pos, &reply);
    if (parsed == Parsed::kBad) {
      Break(conn, self, "Protocol error");
      break;
    }
    if (parsed == Parsed::kReply) {
      if (conn.in_pos == conn.in.size()) {
        conn.in.clear();
        conn.in_pos = 0;
        if (conn.in.capacity() > kKeptOut) std::string().swap(conn.in);  // a rare large reply
      }
      Deliver(conn, std::move(reply), self);
      // What was queued while these were out goes now, in one write.
      if (conn.queued > 0 && conn.InFlight() == 0 && !conn.flushing) {
        conn.flushing = true;
        Flush(conn, self, writes);
      }
      continue;
    }
    if (own_done) break;
    const SharedConn::Waiting* first = conn.FirstWaiting();
    if (first == nullptr) break;
    // Others may queue behind while this waits (the list may move), never
    // ahead: the first waiting caller is the same one after.
    const ssize_t n = conn.link->watch.ReadSome(c->fd, buf, sizeof buf, first->call->deadline);
    if (conn.broken) break;
    if (n > 0) {
      // What was handed out goes before more comes in.
      conn.in.erase(0, conn.in_pos);
      conn.in_pos = 0;
      conn.in.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      Break(conn, self, "Server closed the connection");
    } else if (errno == ETIMEDOUT) {
      GiveUpFirst(conn, *conn.FirstWaiting(), self);
    } else {
      Break(conn, self, std::strerror(errno));
    }
  }
  conn.reading = false;
  if (SharedConn::Waiting* next = conn.FirstWaiting(); next != nullptr && !conn.broken) {
    next->call->parking.Wake();
  }
}

}  // namespace

std::vector<Reply> Client::PipelineShared(std::string_view wire, size_t count) {
  if (count == 0) return {};
  const void* loop = fiber::CurrentLoop();
  // More loops than slots: those use their own connections.
  Shared* shared = loop != nullptr ? shared_.For(loop) : nullptr;
  if (shared == nullptr) return PipelineFramed(wire, count);
  if (closing_.load(std::memory_order_relaxed)) {
    if (shared->conn && shared->conn->Idle()) shared->conn.reset();
    Fail("client is closed");
  }
  std::shared_ptr<SharedConn> conn = shared->conn;
  if (conn && (conn->broken || conn->retired)) conn.reset();
  if (conn && conn->Idle() && !UsedRecently(*conn->link) && !LooksAlive(conn->link->c)) {
    conn.reset();  // the server hung up while it sat idle: nothing was sent on it
  }
  if (!conn) {
    shared->conn.reset();
    // While one caller opens the loop's connection the others go their own way.
    if (shared->dialing) return PipelineFramed(wire, count);
    shared->dialing = true;
    std::unique_ptr<Link> link;
    try {
      link = Take(opts_.connect_timeout);
    } catch (...) {
      shared->dialing = false;
      throw;
    }
    shared->dialing = false;
    conn = std::make_shared<SharedConn>(shared, std::move(link));
    conn->link->used = Clock::now();
    shared->conn = conn;
  }
  shared_calls_.fetch_add(1, std::memory_order_relaxed);
  SharedCall me(count);
  me.deadline = Clock::now() + opts_.command_timeout;
  conn->out.append(wire);
  conn->calls.push_back({&me, count});
  ++conn->queued;
  if (!conn->flushing && conn->InFlight() == 0) {
    // The first caller of a turn sends for all: on a busy loop (the last
    // write carried others' commands too) it lets the loop's other ready work
    // run first, which queues its commands behind its own; on a quiet one
    // that pass would cost a system call and gather nothing. While replies
    // are due, commands wait for them: the reader sends them after.
    conn->flushing = true;
    if (conn->last_batch > 1) fiber::Yield();
    Flush(*conn, &me, shared_writes_);
  }
  while (!me.done) {
    if (!conn->reading && !conn->broken) {
      ReadShared(*conn, &me, shared_writes_);
    } else if (!me.done) {
      me.parking.Park();
    }
  }
  if (conn->broken || conn->retired) {
    if (conn->broken) NoteDeadLink();
    if (conn->shared->conn == conn) conn->shared->conn.reset();
  }
  if (!me.error.empty()) Fail(me.error);
  // A write refused by a replica: the master moved under the loop's
  // connection (a Sentinel switch). It takes no more commands and, as for
  // the other calls, every pooled one is dropped.
  for (const Reply& reply : me.replies) {
    if (!IsReadOnlyRefusal(reply)) continue;
    conn->retired = true;
    if (conn->shared->conn == conn) conn->shared->conn.reset();
    RefuseReplica(*conn->link, reply);
  }
  return std::move(me.replies);
}

Reply Client::Eval(std::string_view script, const std::vector<std::string>& keys,
                   const std::vector<std::string>& args) {
  std::string sha;
  {
    std::lock_guard lk(scripts_mu_);
    if (auto it = script_sha_.find(std::string(script)); it != script_sha_.end()) sha = it->second;
  }
  if (sha.empty()) {
    Reply loaded = Command({"SCRIPT", "LOAD", script});
    if (loaded.IsError()) return loaded;  // e.g. a syntax error in the script
    sha = loaded.Str();
    std::lock_guard lk(scripts_mu_);
    script_sha_.emplace(std::string(script), sha);
  }
  const std::string numkeys = std::to_string(keys.size());
  std::vector<std::string_view> argv;
  argv.reserve(3 + keys.size() + args.size());
  argv.push_back("EVALSHA");
  argv.push_back(sha);
  argv.push_back(numkeys);
  argv.insert(argv.end(), keys.begin(), keys.end());
  argv.insert(argv.end(), args.begin(), args.end());
  Reply r = Command(std::span<const std::string_view>(argv));
  if (r.IsError() && std::string_view(r.Str()).starts_with(kNoScript)) {
    // The server lost its script cache (restart, SCRIPT FLUSH): EVAL reloads it.
    argv[0] = "EVAL";
    argv[1] = script;
    r = Command(std::span<const std::string_view>(argv));
  }
  return r;
}

void Client::Ping(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Lease lease(this, Take(std::min(timeout, opts_.connect_timeout)));
  redisContext* c = lease.get();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) Fail("ping: timeout expired");
  const char* argv[] = {"PING"};
  const size_t lens[] = {4};
  ReplyPtr r(RoundTrip(lease.link(), 1, argv, lens, Clock::now() + std::min(left, opts_.command_timeout)));
  if (!r) Lost("ping: " + LostReason(c));
  const auto* reply = static_cast<redisReply*>(r.get());
  if (reply->type == REDIS_REPLY_ERROR) Fail(std::string("ping: ") + reply->str);
}

std::unique_ptr<Client> NewWithSentinels(std::string_view url,
                                         const std::vector<std::string>& sentinels,
                                         std::string master_name, size_t max_idle) {
  std::optional<Options> opts = url.empty() ? std::optional<Options>(Options{}) : ParseURL(url);
  if (!opts || sentinels.empty() || master_name.empty()) return nullptr;
  for (const std::string& s : sentinels) {
    const size_t colon = s.rfind(':');
    const auto port = colon == std::string::npos ? std::nullopt
                                                 : ParseNumber<int>(std::string_view(s).substr(colon + 1));
    if (colon == 0 || !port || *port < 1 || *port > 65535) return nullptr;
    opts->sentinels.emplace_back(s.substr(0, colon), *port);
  }
  opts->master_name = std::move(master_name);
  opts->max_idle = max_idle;
  return std::make_unique<Client>(std::move(*opts));
}

std::unique_ptr<Client> New(std::string_view url, size_t max_idle) {
  if (url.empty()) return nullptr;
  std::optional<Options> opts = ParseURL(url);
  if (!opts) return nullptr;
  opts->max_idle = max_idle;
  return std::make_unique<Client>(std::move(*opts));
}

}  // namespace redis
