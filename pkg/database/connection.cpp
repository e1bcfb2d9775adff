#include "pkg/database/connection.hpp"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "pkg/database/database.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/fiber/fiber.hpp"
#include "pkg/trace/trace.hpp"

namespace database {
namespace {

// Statements beyond this many per connection run unprepared, so that a caller
// generating SQL text (DDL in tests, say) cannot grow the cache without bound.
constexpr size_t kMaxStatements = 1024;
// With a stop flag the wait is cut in slices so that closing the pool is quick.
constexpr auto kStopSlice = std::chrono::milliseconds(100);
constexpr std::string_view kStalePlan = "cached plan must not change result type";
// While a pipeline cannot be sent on, the wait for the socket to take more is
// cut in slices, so that the server's answers are read meanwhile.
constexpr auto kFlushSlice = std::chrono::milliseconds(10);

void NoNotice(void*, const char*) {}

// Numbers the prepared statements of every session of the process, so that
// no two ever share a Result::Shape.
uint64_t NewShape() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::string Trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() &&
         (s.back() == '\n' || s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

std::string Field(const PGresult* res, int code) {
  const char* v = PQresultErrorField(res, code);
  return v != nullptr ? std::string(v) : std::string();
}

PgError ToPgError(const PGresult* res) {
  PgErrorFields f;
  f.severity = Field(res, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (f.severity.empty()) f.severity = Field(res, PG_DIAG_SEVERITY);
  f.code = Field(res, PG_DIAG_SQLSTATE);
  f.message = Field(res, PG_DIAG_MESSAGE_PRIMARY);
  f.detail = Field(res, PG_DIAG_MESSAGE_DETAIL);
  f.hint = Field(res, PG_DIAG_MESSAGE_HINT);
  f.schema = Field(res, PG_DIAG_SCHEMA_NAME);
  f.table = Field(res, PG_DIAG_TABLE_NAME);
  f.column = Field(res, PG_DIAG_COLUMN_NAME);
  f.constraint = Field(res, PG_DIAG_CONSTRAINT_NAME);
  return PgError(std::move(f));
}

// Waits until the socket is ready for `events` (suspending a coroutine rather
// than its thread); false once the deadline passed or the stop flag turned true.
bool WaitSocket(int fd, short events, Clock::time_point deadline, const std::atomic<bool>* stop,
                fiber::Watch* watch = nullptr) {
  if (fd < 0) return false;
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    auto until = deadline;
    if (stop != nullptr) until = std::min(until, now + kStopSlice);
    bool ready;
    if (watch != nullptr) {
      ready = (events & POLLOUT) != 0 ? watch->WaitWritable(fd, until)
                                      : watch->WaitReadable(fd, until);
    } else {
      ready = (events & POLLOUT) != 0 ? fiber::WaitWritable(fd, until)
                                      : fiber::WaitReadable(fd, until);
    }
    if (ready) return true;
  }
}

// A cached statement the server no longer knows, or whose result type a
// schema change altered.
constexpr std::string_view kSetSessionName =
    "SELECT pg_catalog.set_config('application_name', $1, false)";

bool StalePlan(const PGresult* res) {
  const char* code = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  return code != nullptr &&
         (code == kInvalidSqlStatementName ||
          (code == kFeatureNotSupported &&
           std::string_view(Field(res, PG_DIAG_MESSAGE_PRIMARY)).starts_with(kStalePlan)));
}

// The bound values as libpq takes them: each one's text, nullptr for NULL.
class ParamValues {
 public:
  explicit ParamValues(std::span<const Param> params) : count_(params.size()) {
    if (count_ > Connection::kMaxParams) throw errors::Text("database: too many parameters");
    if (count_ > kInline) {
      heap_ = std::make_unique<const char*[]>(count_);
      values_ = heap_.get();
    }
    for (size_t i = 0; i < count_; ++i) {
      values_[i] = params[i].value ? params[i].value->c_str() : nullptr;
    }
  }
  ParamValues(const ParamValues&) = delete;
  ParamValues& operator=(const ParamValues&) = delete;
  int Count() const noexcept { return static_cast<int>(count_); }
  const char* const* Values() const noexcept { return values_; }


 private:
  static constexpr size_t kInline = 16;
  size_t count_;
  const char* inline_[kInline];
  std::unique_ptr<const char*[]> heap_;
  const char** values_ = inline_;
};

struct ResultFree {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using OwnedResult = std::unique_ptr<PGresult, ResultFree>;

struct ConnCloser {
  void operator()(PGconn* c) const noexcept { PQfinish(c); }
};

[[noreturn]] void ThrowConnect(PGconn* c, const char* fallback) {
  std::string msg = c != nullptr ? Trimmed(PQerrorMessage(c)) : std::string();
  if (msg.empty()) msg = fallback;
  throw errors::Error(&ErrConnection, std::move(msg));
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

std::string JoinList(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out;
}

const std::string* Option(const Config& cfg, std::string_view key) {
  for (const auto& [k, v] : cfg.conn_params) {
    if (k == key) return &v;
  }
  return nullptr;
}

// libpq looks a host name up with a blocking getaddrinfo inside the connect,
// which would hold the loop's thread for as long as the resolver takes. Names
// are looked up here instead, without the thread, and libpq gets every
// address as hostaddr with the name kept as host (for TLS, Kerberos and its
// messages). Numeric hosts, socket paths and a given hostaddr stay as they are.
struct HostList {
  std::string host, hostaddr, port;
};

std::optional<HostList> ResolvedHosts(const Config& cfg) {
  const std::string* host = Option(cfg, "host");
  if (host == nullptr || Option(cfg, "hostaddr") != nullptr) return std::nullopt;
  const std::vector<std::string> hosts = SplitList(*host);
  if (std::none_of(hosts.begin(), hosts.end(), fiber::IsHostName)) return std::nullopt;
  const std::string* port = Option(cfg, "port");
  const std::vector<std::string> ports = port != nullptr ? SplitList(*port) : std::vector<std::string>();
  // A count that does not match is libpq's to report.
  if (ports.size() > 1 && ports.size() != hosts.size()) return std::nullopt;
  std::vector<std::string> names, addrs, entry_ports;
  std::string failure;
  for (size_t i = 0; i < hosts.size(); ++i) {
    const std::string p = ports.empty() ? std::string() : ports[ports.size() == 1 ? 0 : i];
    if (!fiber::IsHostName(hosts[i])) {
      names.push_back(hosts[i]);
      addrs.emplace_back();
      entry_ports.push_back(p);
      continue;
    }
    std::string why;
    for (auto& a : fiber::ResolveHost(hosts[i], &why)) {
      names.push_back(hosts[i]);
      addrs.push_back(std::move(a));
      entry_ports.push_back(p);
    }
    if (!why.empty() && failure.empty()) {
      failure = "could not translate host name \"" + hosts[i] + "\" to address: " + why;
    }
  }
  if (names.empty()) throw errors::Error(&ErrConnection, failure);
  HostList out{JoinList(names), JoinList(addrs), std::string()};
  if (!ports.empty()) out.port = JoinList(entry_ports);
  return out;
}

}  // namespace

namespace {

// One connection attempt with these libpq options (null-terminated arrays).
std::unique_ptr<PGconn, ConnCloser> Attempt(const char* const* keys, const char* const* values,
                                            Clock::time_point deadline,
                                            const std::atomic<bool>* stop) {
  std::unique_ptr<PGconn, ConnCloser> conn(PQconnectStartParams(keys, values, 0));
  if (!conn) throw errors::Error(&ErrConnection, "out of memory");
  if (PQstatus(conn.get()) == CONNECTION_BAD) ThrowConnect(conn.get(), "cannot start connection");
  // Non-blocking connect, so that a server that accepts but never answers
  // cannot hold the caller past its deadline.
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  while (st != PGRES_POLLING_OK) {
    if (st == PGRES_POLLING_FAILED) ThrowConnect(conn.get(), "connection failed");
    const short events = st == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    if (!WaitSocket(PQsocket(conn.get()), events, deadline, stop)) {
      if (stop != nullptr && stop->load()) throw errors::Error(ErrPoolClosed);
      throw errors::Error(&ErrConnection, "connection to server failed: timeout expired");
    }
    st = PQconnectPoll(conn.get());
  }
  return conn;
}

// The hosts of a multi-host URL one by one, as libpq would try them, each
// within connect_timeout: libpq bounds each host by it only in its blocking
// connect, and a frozen first host would otherwise take the whole deadline
// from the next (the primary a failover has just moved there).
std::unique_ptr<PGconn, ConnCloser> AttemptEach(const Config& cfg,
                                                const std::optional<HostList>& resolved,
                                                Clock::time_point deadline,
                                                const std::atomic<bool>* stop) {
  const std::string* host_opt = Option(cfg, "host");
  const std::string* port_opt = Option(cfg, "port");
  const std::vector<std::string> hosts =
      SplitList(resolved ? resolved->host : host_opt != nullptr ? *host_opt : std::string());
  const std::vector<std::string> addrs =
      resolved ? SplitList(resolved->hostaddr) : std::vector<std::string>();
  const std::string ports_text = resolved ? resolved->port : port_opt != nullptr ? *port_opt : "";
  const std::vector<std::string> ports =
      ports_text.empty() ? std::vector<std::string>() : SplitList(ports_text);
  std::optional<errors::Error> last;
  for (size_t i = 0; i < hosts.size(); ++i) {
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : cfg.conn_params) {
      if (k == "host" || k == "port" || k == "hostaddr") continue;
      keys.push_back(k.c_str());
      values.push_back(v.c_str());
    }
    keys.push_back("host");
    values.push_back(hosts[i].c_str());
    if (i < addrs.size() && !addrs[i].empty()) {
      keys.push_back("hostaddr");
      values.push_back(addrs[i].c_str());
    }
    if (!ports.empty()) {
      keys.push_back("port");
      values.push_back(ports[ports.size() == 1 ? 0 : i].c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    try {
      return Attempt(keys.data(), values.data(),
                     std::min(deadline, Clock::now() + cfg.connect_timeout), stop);
    } catch (const errors::Error& e) {
      if (errors::Is(e, ErrPoolClosed) || Clock::now() >= deadline) throw;
      last = e;
    }
  }
  if (last) throw *last;
  throw errors::Error(&ErrConnection, "no host to connect to");
}

}  // namespace

std::unique_ptr<Connection> Connection::Open(const Config& cfg, Clock::time_point deadline,
                                             const std::atomic<bool>* stop) {
  try {
    const std::optional<HostList> resolved = ResolvedHosts(cfg);
    const std::string* host = Option(cfg, "host");
    const size_t hosts =
        resolved ? SplitList(resolved->host).size() : host != nullptr ? SplitList(*host).size() : 1;
    std::unique_ptr<PGconn, ConnCloser> conn;
    if (hosts > 1 && cfg.connect_timeout.count() > 0 && Option(cfg, "hostaddr") == nullptr) {
      conn = AttemptEach(cfg, resolved, deadline, stop);
    } else {
      std::vector<const char*> keys;
      std::vector<const char*> values;
      keys.reserve(cfg.conn_params.size() + 2);
      values.reserve(cfg.conn_params.size() + 2);
      for (const auto& [k, v] : cfg.conn_params) {
        keys.push_back(k.c_str());
        if (resolved && k == "host") {
          values.push_back(resolved->host.c_str());
        } else if (resolved && k == "port") {
          values.push_back(resolved->port.c_str());
        } else {
          values.push_back(v.c_str());
        }
      }
      if (resolved) {
        keys.push_back("hostaddr");
        values.push_back(resolved->hostaddr.c_str());
      }
      keys.push_back(nullptr);
      values.push_back(nullptr);
      if (cfg.connect_timeout.count() > 0)
        deadline = std::min(deadline, Clock::now() + cfg.connect_timeout);
      conn = Attempt(keys.data(), values.data(), deadline, stop);
    }
    PQsetNoticeProcessor(conn.get(), NoNotice, nullptr);
    // Statements are sent and their answers awaited on the socket, so that a
    // coroutine waiting for one leaves its thread to others.
    if (PQsetnonblocking(conn.get(), 1) != 0)
      ThrowConnect(conn.get(), "cannot set non-blocking mode");
    return std::unique_ptr<Connection>(new Connection(conn.release()));
  } catch (const errors::Error& e) {
    // Every host failed: the database cannot be reached.
    if (errors::Is(e, ErrConnection)) Availability().Lost(e.what());
    throw;
  }
}

bool Connection::OnReadOnlyHost(const PgError& err) const noexcept {
  if (err.Code() != kReadOnlyTransaction) return false;
  // Reported by the server on every change (PostgreSQL 14 on): a standby, or
  // a primary told to refuse writes. A transaction begun read-only on a
  // writable host is the caller's own mistake.
  const char* standby = PQparameterStatus(conn_, "in_hot_standby");
  const char* read_only = PQparameterStatus(conn_, "default_transaction_read_only");
  return (standby != nullptr && std::strcmp(standby, "on") == 0) ||
         (read_only != nullptr && std::strcmp(read_only, "on") == 0);
}

Connection::Connection(PGconn* conn)
    : conn_(conn), created_at_(Clock::now()), last_used_(created_at_) {}

Connection::~Connection() {
  watch_.Reset();  // before the socket closes: its number may be reused at once
  PQfinish(conn_);
}

namespace {

std::string TimeoutText(std::chrono::milliseconds t) {
  const auto ms = t.count();
  return "no answer from server within " +
         (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

}  // namespace

Clock::time_point Connection::AnswerDeadline() const noexcept {
  if (answer_timeout_.count() <= 0) return Clock::time_point::max();
  return Clock::now() + answer_timeout_;
}

void Connection::GiveUp() noexcept {
  broken_ = true;
  timed_out_ = true;
  Availability().Lost(TimeoutText(answer_timeout_));
}

std::exception_ptr Connection::TimeoutError() const {
  return std::make_exception_ptr(errors::Error(&ErrConnection, TimeoutText(answer_timeout_)));
}

void Connection::ThrowConnectionError(const char* fallback) {
  broken_ = true;
  if (timed_out_) std::rethrow_exception(TimeoutError());
  std::string msg = Trimmed(PQerrorMessage(conn_));
  Availability().Lost(msg.empty() ? fallback : msg);
  ThrowConnect(conn_, fallback);
}

Result Connection::Check(PGresult* res, uint64_t shape) {
  if (res == nullptr) ThrowConnectionError("no answer from server");
  switch (PQresultStatus(res)) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
      return Result(res, shape);
    case PGRES_COPY_IN:
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH:
      PQclear(res);
      broken_ = true;  // the protocol is now in COPY mode, which this layer does not speak
      throw errors::Text("database: COPY is not supported");
    default:
      break;
  }
  Result owned(res);
  const bool has_code = PQresultErrorField(res, PG_DIAG_SQLSTATE) != nullptr;
  const std::string severity = Field(res, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (has_code && PQstatus(conn_) == CONNECTION_OK && severity != "FATAL" && severity != "PANIC") {
    PgError err = ToPgError(res);
    if (!OnReadOnlyHost(err)) throw err;
    // The host turned standby under the session (a switch of primaries): the
    // session is dropped, not pooled again, and the failure is an outage.
    broken_ = true;
    Availability().Lost(err.what());
    throw errors::Error(&ErrConnection, "session on a read-only host", err.Clone());
  }
  // The session is gone (or libpq itself failed): report libpq's text and keep
  // the server's error, if any, as the cause.
  broken_ = true;
  std::string msg = Trimmed(PQerrorMessage(conn_));
  if (msg.empty()) msg = Trimmed(PQresultErrorMessage(res));
  if (msg.empty()) msg = "connection failed";
  Availability().Lost(msg);
  if (has_code) throw errors::Error(&ErrConnection, std::move(msg), ToPgError(res).Clone());
  throw errors::Error(&ErrConnection, std::move(msg));
}

PGresult* Connection::Collect() {
  bool late = false;
  PGresult* res = Collect(AnswerDeadline(), &late);
  if (late) GiveUp();
  return res;
}

PGresult* Connection::Collect(Clock::time_point deadline, bool* timed_out) {
  const int fd = PQsocket(conn_);
  watch_.Sent();
  for (;;) {
    const int f = PQflush(conn_);
    if (f == 0) break;
    if (f < 0) return nullptr;
    if (!WaitSocket(fd, POLLOUT, deadline, nullptr, &watch_)) {
      if (timed_out != nullptr) *timed_out = true;
      return nullptr;
    }
  }
  // As PQexec: the last result, but the first failure wins; COPY ends it.
  PGresult* kept = nullptr;
  for (;;) {
    while (PQisBusy(conn_) != 0) {
      if (!WaitSocket(fd, POLLIN, deadline, nullptr, &watch_)) {
        if (timed_out != nullptr) *timed_out = true;
        PQclear(kept);
        return nullptr;
      }
      if (PQconsumeInput(conn_) == 0) {
        PQclear(kept);
        return nullptr;
      }
    }
    PGresult* r = PQgetResult(conn_);
    if (r == nullptr) break;
    const ExecStatusType st = PQresultStatus(r);
    if (kept != nullptr && PQresultStatus(kept) == PGRES_FATAL_ERROR) {
      PQclear(r);
    } else {
      PQclear(kept);
      kept = r;
    }
    if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) break;
    if (PQstatus(conn_) == CONNECTION_BAD) break;
  }
  return kept;
}

PGresult* Connection::ExecParams(const std::string& text, int count, const char* const* values) {
  if (PQsendQueryParams(conn_, text.c_str(), count, nullptr, values, nullptr, nullptr, 0) == 0)
    return nullptr;
  return Collect();
}

PGresult* Connection::ExecPrepared(const std::string& name, int count, const char* const* values) {
  if (PQsendQueryPrepared(conn_, name.c_str(), count, values, nullptr, nullptr, 0) == 0)
    return nullptr;
  return Collect();
}

Connection::Statements::value_type* Connection::FindStatement(std::string_view sql) {
  Recent& r = recent_[(reinterpret_cast<uintptr_t>(sql.data()) >> 3) % kRecent];
  // The same address may hold other text by now: the text decides.
  if (r.text == sql.data() && r.size == sql.size() && r.entry->first == sql) return r.entry;
  auto it = stmts_.find(sql);
  if (it == stmts_.end()) return nullptr;
  r = Recent{sql.data(), sql.size(), &*it};
  return &*it;
}

void Connection::EraseStatement(Statements::iterator it) {
  recent_.fill(Recent{});
  stmts_.erase(it);
}

void Connection::ForgetStatement(std::string_view sql) {
  if (auto it = stmts_.find(sql); it != stmts_.end()) EraseStatement(it);
}

Connection::Prepared Connection::NewPrepared() {
  return Prepared{"erp_" + std::to_string(++next_stmt_), NewShape()};
}

Result Connection::Run(std::string_view sql, std::span<const Param> params) {
  if (broken_) ThrowConnectionError("connection is broken");
  trace::StatementTimer timer(sql);
  if (want_name_ != have_name_) {
    if (!want_name_.empty() && params.size() <= kMaxParams &&
        PQtransactionStatus(conn_) == PQTRANS_IDLE) {
      return RunNamed(sql, params);
    }
    SyncSessionName();
  }
  return RunStatement(sql, params);
}

Result Connection::RunNamed(std::string_view sql, std::span<const Param> params) {
  // The name goes out in the statement's own round trip. Both form one
  // implicit transaction: when the statement fails the name is undone too,
  // and the name is unknown until set again.
  const Statement both[] = {Statement(kSetSessionName, want_name_),
                            Statement(sql, std::vector<Param>(params.begin(), params.end()))};
  const bool cached = FindStatement(sql) != nullptr;
  have_name_ = "?";
  try {
    std::vector<Result> out = Pipeline(both, {}, nullptr, nullptr);
    have_name_ = want_name_;
    return std::move(out[1]);
  } catch (...) {
    // A cached plan gone stale (the pipeline forgot it) is prepared and run
    // again, as RunStatement does; any other failure is the answer.
    if (broken_ || !cached || FindStatement(sql) != nullptr ||
        PQtransactionStatus(conn_) != PQTRANS_IDLE) {
      throw;
    }
  }
  SyncSessionName();
  return RunStatement(sql, params);
}

Result Connection::RunStatement(std::string_view sql, std::span<const Param> params) {
  const ParamValues bound(params);
  const int count = bound.Count();
  const char* const* values = bound.Values();

  if (sql.starts_with(kPlanEachCall)) {
    std::string text(sql);
    return Check(ExecParams(text, count, values));
  }
  if (Statements::value_type* found = FindStatement(sql)) {
    const Prepared& stmt = found->second;
    PGresult* res = ExecPrepared(stmt.name, count, values);
    // A schema change can invalidate a cached statement; outside a transaction
    // block the failed statement changed nothing, so prepare it again once.
    if (StalePlan(res)) {
      EraseStatement(stmts_.find(sql));
      if (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE) {
        PQclear(res);
        return RunStatement(sql, params);
      }
      return Check(res);
    }
    return Check(res, stmt.shape);
  }

  std::string text(sql);
  if (stmts_.size() < kMaxStatements) {
    Prepared fresh = NewPrepared();
    PGresult* prep = PQsendPrepare(conn_, fresh.name.c_str(), text.c_str(), count, nullptr) != 0
                         ? Collect()
                         : nullptr;
    if (prep != nullptr && PQresultStatus(prep) == PGRES_COMMAND_OK) {
      PQclear(prep);
      auto [pos, inserted] = stmts_.emplace(std::move(text), std::move(fresh));
      return Check(ExecPrepared(pos->second.name, count, values), pos->second.shape);
    }
    // Could not prepare. Inside a transaction block that failure has aborted
    // the block, so it is the answer; otherwise run the statement one-shot.
    if (prep == nullptr || PQstatus(conn_) != CONNECTION_OK ||
        PQtransactionStatus(conn_) != PQTRANS_IDLE) {
      return Check(prep);
    }
    PQclear(prep);
  }
  return Check(ExecParams(text, count, values));
}

bool Connection::FlushPipeline(Clock::time_point deadline) {
  const int fd = PQsocket(conn_);
  for (;;) {
    const int f = PQflush(conn_);
    if (f == 0) return true;
    if (f < 0) return false;
    // The server may be waiting for its answers to be read before it reads
    // on: take them in whenever the socket has some.
    pollfd p{fd, POLLIN, 0};
    const bool readable = ::poll(&p, 1, 0) > 0;
    if (readable ||
        !WaitSocket(fd, POLLOUT, std::min(deadline, Clock::now() + kFlushSlice), nullptr,
                    &watch_)) {
      if (Clock::now() >= deadline) {
        GiveUp();
        return false;
      }
      if (PQconsumeInput(conn_) == 0) return false;
    }
  }
}

std::vector<Result> Connection::RunPipeline(std::span<const Statement> stmts,
                                            std::string_view last, size_t* failed_at) {
  if (want_name_ != have_name_ && (!stmts.empty() || !last.empty())) SyncSessionName();
  trace::StatementTimer timer(stmts.empty() ? last : stmts.front().sql,
                              static_cast<int64_t>(stmts.size() + (last.empty() ? 0 : 1)));
  return Pipeline(stmts, last, nullptr, failed_at);
}

std::vector<Outcome> Connection::RunEach(std::span<const Statement> stmts) {
  if (want_name_ != have_name_ && !stmts.empty()) SyncSessionName();
  trace::StatementTimer timer(stmts.empty() ? std::string_view() : stmts.front().sql,
                              static_cast<int64_t>(stmts.size()));
  std::vector<Failure> failures(stmts.size());
  std::vector<Result> results = Pipeline(stmts, {}, &failures, nullptr);
  std::vector<Outcome> out(stmts.size());
  for (size_t i = 0; i < stmts.size(); ++i) {
    // A stale plan failed alone in its own transaction and changed nothing:
    // as Run, prepare it again once (it then runs after the others).
    if (failures[i].stale && Reusable()) {
      try {
        out[i].result = Run(stmts[i].sql, stmts[i].params);
      } catch (...) {
        if (broken_) throw;
        out[i].error = std::current_exception();
      }
      continue;
    }
    out[i].result = std::move(results[i]);
    out[i].error = std::move(failures[i].error);
  }
  return out;
}

void Connection::FailedFree::operator()(PGresult* r) const noexcept { PQclear(r); }

std::vector<Result> Connection::Pipeline(std::span<const Statement> stmts, std::string_view last,
                                         std::vector<Failure>* failures, size_t* failed_at) {
  if (broken_) ThrowConnectionError("connection is broken");
  const bool sync_each = failures != nullptr;
  if (sync_each) last = {};
  if (stmts.empty() && last.empty()) return {};
  for (const Statement& s : stmts) {
    if (s.params.size() > kMaxParams)
      throw errors::Text("database: too many parameters");
  }
  Statements preparing;
  const std::vector<Sent> sent = SendPipeline(stmts, last, sync_each, preparing);
  const size_t syncs = sync_each ? stmts.size() : 1;
  watch_.Sent();
  const Clock::time_point deadline = AnswerDeadline();
  if (!FlushPipeline(deadline)) ThrowConnectionError("connection lost");

  std::vector<Result> out(stmts.size() + (last.empty() ? 0 : 1));
  FailedAnswer first_error;
  const bool lost =
      ReadPipeline(stmts, sent, syncs, deadline, failures, failed_at, out, first_error);
  if (lost || PQexitPipelineMode(conn_) == 0) {
    broken_ = true;
    if (!first_error || timed_out_) ThrowConnectionError("connection lost");
  }
  if (first_error) Check(first_error.release());
  return out;
}

std::vector<Connection::Sent> Connection::SendPipeline(std::span<const Statement> stmts,
                                                       std::string_view last, bool sync_each,
                                                       Statements& preparing) {
  std::vector<Sent> sent;
  sent.reserve(stmts.size() + 1);
  if (PQenterPipelineMode(conn_) == 0) ThrowConnectionError("cannot enter pipeline mode");
  for (size_t i = 0; i < stmts.size(); ++i) {
    const Statement& s = stmts[i];
    const ParamValues bound(s.params);
    const int count = bound.Count();
    const char* const* values = bound.Values();
    const std::string* name = nullptr;
    bool cached = false;
    uint64_t shape = 0;
    if (!s.sql.starts_with(kPlanEachCall)) {
      if (Statements::value_type* found = FindStatement(s.sql)) {
        name = &found->second.name;
        shape = found->second.shape;
        cached = true;
      } else if (auto p = preparing.find(s.sql); p != preparing.end()) {
        name = &p->second.name;
        shape = p->second.shape;
      } else if (stmts_.size() + preparing.size() < kMaxStatements) {
        auto fresh = preparing.emplace(std::string(s.sql), NewPrepared()).first;
        if (PQsendPrepare(conn_, fresh->second.name.c_str(), fresh->first.c_str(), count,
                          nullptr) == 0)
          ThrowConnectionError("cannot send statement");
        sent.push_back(Sent{i, &*fresh});
        name = &fresh->second.name;
        shape = fresh->second.shape;
      }
    }
    const int ok =
        name != nullptr
            ? PQsendQueryPrepared(conn_, name->c_str(), count, values, nullptr, nullptr, 0)
            : PQsendQueryParams(conn_, std::string(s.sql).c_str(), count, nullptr, values, nullptr,
                                nullptr, 0);
    if (ok == 0) ThrowConnectionError("cannot send statement");
    sent.push_back(Sent{i, nullptr, cached, shape});
    if (sync_each && PQpipelineSync(conn_) == 0) ThrowConnectionError("cannot send statement");
  }
  if (!last.empty()) {
    if (PQsendQueryParams(conn_, std::string(last).c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                          0) == 0)
      ThrowConnectionError("cannot send statement");
    sent.push_back(Sent{stmts.size()});
  }
  if (!sync_each && PQpipelineSync(conn_) == 0) ThrowConnectionError("cannot send statement");
  return sent;
}

bool Connection::ReadPipeline(std::span<const Statement> stmts, std::span<const Sent> sent,
                              size_t syncs, Clock::time_point deadline,
                              std::vector<Failure>* failures, size_t* failed_at,
                              std::vector<Result>& out, FailedAnswer& first_error) {
  const bool sync_each = failures != nullptr;
  size_t next = 0;
  size_t synced = 0;
  bool lost = false;
  bool after_null = false;
  const int fd = PQsocket(conn_);
  while (!lost) {
    while (!lost && PQisBusy(conn_) != 0) {
      if (!WaitSocket(fd, POLLIN, deadline, nullptr, &watch_)) {
        if (Clock::now() >= deadline) GiveUp();
        lost = true;
        break;
      }
      lost = PQconsumeInput(conn_) == 0;
    }
    if (lost) break;
    OwnedResult r(PQgetResult(conn_));
    if (!r) {
      // Each command's results end with one; two in a row: nothing is coming.
      lost = after_null || PQstatus(conn_) != CONNECTION_OK;
      after_null = true;
      continue;
    }
    after_null = false;
    const ExecStatusType st = PQresultStatus(r.get());
    if (st == PGRES_PIPELINE_SYNC) {
      if (++synced == syncs) break;
      continue;
    }
    if (next >= sent.size()) {
      lost = true;  // an answer to nothing sent
      break;
    }
    const Sent& cmd = sent[next++];
    if (st == PGRES_PIPELINE_ABORTED) continue;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY) {
      if (cmd.prepare != nullptr) {
        stmts_.emplace(cmd.prepare->first, cmd.prepare->second);
      } else {
        out[cmd.stmt] = Result(r.release(), cmd.shape);
      }
      continue;
    }
    const bool stale = cmd.cached && StalePlan(r.get());
    if (stale) {
      // Prepared again next time. No retry now: the pipeline may belong to a
      // transaction block, which this failure has aborted.
      ForgetStatement(stmts[cmd.stmt].sql);
    }
    const std::string severity = Field(r.get(), PG_DIAG_SEVERITY_NONLOCALIZED);
    // A session the server ended, or an answer outside the protocol spoken
    // here (COPY), leaves nothing more to read.
    lost = st != PGRES_FATAL_ERROR || PQstatus(conn_) != CONNECTION_OK || severity == "FATAL" ||
           severity == "PANIC";
    if (sync_each && !lost) {
      Failure& f = (*failures)[cmd.stmt];
      try {
        Check(r.release());
      } catch (...) {
        f.error = std::current_exception();
      }
      f.stale = stale;
      continue;
    }
    if (!first_error) {
      first_error.reset(r.release());
      if (failed_at != nullptr) *failed_at = cmd.stmt;
    }
  }
  return lost;
}

void Connection::Shutdown() noexcept {
  const int fd = PQsocket(conn_);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool Connection::EnterShared() {
  shared_after_null_ = false;
  return !broken_ && PQenterPipelineMode(conn_) != 0;
}

bool Connection::LeaveShared() { return !broken_ && PQexitPipelineMode(conn_) != 0; }

Connection::Queued Connection::QueueShared(std::string_view sql, std::span<const Param> params) {
  if (broken_) ThrowConnectionError("connection is broken");
  const ParamValues bound(params);
  Queued q;
  const std::string* name = nullptr;
  if (!sql.starts_with(kPlanEachCall)) {
    if (Statements::value_type* found = FindStatement(sql)) {
      name = &found->second.name;
      q.shape = found->second.shape;
      q.cached = true;
    } else if (stmts_.size() < kMaxStatements) {
      // Cached at once, so that reads of the same text queued behind it use
      // it; a prepare that fails takes the entry out again.
      auto pos = stmts_.emplace(std::string(sql), NewPrepared()).first;
      if (PQsendPrepare(conn_, pos->second.name.c_str(), pos->first.c_str(), bound.Count(),
                        nullptr) == 0)
        ThrowConnectionError("cannot send statement");
      name = &pos->second.name;
      q.shape = pos->second.shape;
      q.prepare = true;
    }
  }
  const int ok = name != nullptr ? PQsendQueryPrepared(conn_, name->c_str(), bound.Count(),
                                                       bound.Values(), nullptr, nullptr, 0)
                                 : PQsendQueryParams(conn_, std::string(sql).c_str(),
                                                     bound.Count(), nullptr, bound.Values(),
                                                     nullptr, nullptr, 0);
  if (ok == 0) ThrowConnectionError("cannot send statement");
  return q;
}

bool Connection::SendShared() {
  if (broken_) return false;
  if (PQpipelineSync(conn_) == 0) {
    broken_ = true;
    return false;
  }
  const int fd = PQsocket(conn_);
  const Clock::time_point deadline = AnswerDeadline();
  for (;;) {
    const int f = PQflush(conn_);
    if (f == 0) return true;
    // The server reads on once its answers are taken in: PQflush reads them
    // when the socket takes no more.
    if (f < 0 || !fiber::WaitWritable(fd, std::min(deadline, Clock::now() + kFlushSlice))) {
      if (f >= 0 && Clock::now() >= deadline) {
        GiveUp();
        return false;
      }
      if (f < 0 || PQconsumeInput(conn_) == 0) {
        broken_ = true;
        return false;
      }
    }
  }
}

Connection::Answer Connection::NextShared(bool wait, std::string_view sql, Queued* q,
                                          SharedAnswer* out) {
  if (broken_) return Answer::kLost;
  const int fd = PQsocket(conn_);
  OwnedResult r;
  for (;;) {
    while (PQisBusy(conn_) != 0) {
      if (!wait) return Answer::kNone;
      const Clock::time_point deadline = AnswerDeadline();
      if (!WaitSocket(fd, POLLIN, deadline, nullptr, &watch_)) {
        if (Clock::now() >= deadline) GiveUp();
        broken_ = true;
        return Answer::kLost;
      }
      if (PQconsumeInput(conn_) == 0) {
        broken_ = true;
        return Answer::kLost;
      }
    }
    r.reset(PQgetResult(conn_));
    if (r) break;
    // Each command's results end with one; two in a row: nothing is coming.
    if (shared_after_null_ || PQstatus(conn_) != CONNECTION_OK) {
      broken_ = true;
      return Answer::kLost;
    }
    shared_after_null_ = true;
  }
  shared_after_null_ = false;
  const ExecStatusType st = PQresultStatus(r.get());
  if (st == PGRES_PIPELINE_SYNC) return Answer::kSync;
  if (q == nullptr) {
    broken_ = true;  // an answer to nothing sent
    return Answer::kLost;
  }
  const bool prepare = q->prepare && q->answers == 0;
  ++q->answers;
  if (st == PGRES_PIPELINE_ABORTED) {
    if (prepare) {
      // Never prepared: an earlier statement's failure aborted it.
      ForgetStatement(sql);
      return Answer::kPart;
    }
    if (!out->error) out->again = true;
    return Answer::kDone;
  }
  const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY;
  if (ok && prepare) return Answer::kPart;
  if (ok) {
    out->result = Result(r.release(), q->shape);
    return Answer::kDone;
  }
  // A failed prepare leaves no statement; a stale one is prepared afresh
  // when it runs again.
  const bool stale = !prepare && q->cached && StalePlan(r.get());
  if (prepare || stale) ForgetStatement(sql);
  if (stale) {
    out->again = true;
    return Answer::kDone;
  }
  try {
    Check(r.release());
  } catch (...) {
    out->error = std::current_exception();
  }
  if (broken_) return Answer::kLost;
  return prepare ? Answer::kPart : Answer::kDone;
}

Result Connection::Exec(std::string_view sql) {
  if (broken_) ThrowConnectionError("connection is broken");
  if (want_name_ != have_name_) SyncSessionName();
  trace::StatementTimer timer(sql);
  std::string text(sql);
  return Check(PQsendQuery(conn_, text.c_str()) != 0 ? Collect() : nullptr);
}

void Connection::Ping(Clock::time_point deadline) {
  if (PQsendQuery(conn_, "") == 0) ThrowConnectionError("cannot send ping");
  bool timed_out = false;
  PGresult* res = Collect(deadline, &timed_out);
  if (timed_out) {
    broken_ = true;  // the answer may still come: the session is in an unknown state
    Availability().Lost("ping: timeout expired");
    throw errors::Error(&ErrConnection, "ping: timeout expired");
  }
  if (res == nullptr) ThrowConnectionError("connection lost");
  const ExecStatusType st = PQresultStatus(res);
  if (st != PGRES_EMPTY_QUERY && st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    Check(res);
  } else {
    PQclear(res);
  }
  if (PQstatus(conn_) != CONNECTION_OK) ThrowConnectionError("connection lost");
}

bool Connection::LooksAlive() {
  if (broken_ || PQstatus(conn_) != CONNECTION_OK) return false;
  // An idle session has nothing to read unless the server said goodbye (an
  // error notice, then end of file) or sent a parameter change.
  for (int i = 0; i < 4; ++i) {
    pollfd p{PQsocket(conn_), POLLIN, 0};
    const int rc = ::poll(&p, 1, 0);
    if (rc == 0) return true;
    if (rc < 0) return errno == EINTR;
    if (PQconsumeInput(conn_) == 0 || PQstatus(conn_) != CONNECTION_OK) {
      broken_ = true;
      return false;
    }
    while (PGnotify* note = PQnotifies(conn_)) PQfreemem(note);
  }
  return true;
}

bool Connection::Reusable() const {
  return !broken_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

bool Connection::InFailedTransaction() const {
  return PQtransactionStatus(conn_) == PQTRANS_INERROR;
}

void Connection::ForgetStatements() {
  recent_.fill(Recent{});
  stmts_.clear();
  have_name_.clear();
}

void Connection::WantSessionName(std::string_view name) {
  if (name != want_name_) want_name_.assign(name);
}

void Connection::SyncSessionName() {
  if (broken_ || want_name_ == have_name_ || PQtransactionStatus(conn_) != PQTRANS_IDLE) return;
  trace::StatementTimer timer("SET application_name");
  // Set to "?" first: a failure leaves the session's name unknown.
  have_name_ = "?";
  if (want_name_.empty()) {
    Check(PQsendQuery(conn_, "RESET application_name") != 0 ? Collect() : nullptr);
  } else {
    const char* values[] = {want_name_.c_str()};
    Check(ExecParams(std::string(kSetSessionName), 1, values));
  }
  have_name_ = want_name_;
}

}  // namespace database
