#include "pkg/database/listener.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>

#include "pkg/database/pgerror.hpp"
#include "pkg/errors/errors.hpp"

namespace database {
namespace listen {

constexpr auto kDefaultConnectTimeout = std::chrono::seconds(10);
// A statement on the listener that takes longer is taken for a lost server.
constexpr auto kStatementDeadline = std::chrono::seconds(30);
constexpr auto kSlice = std::chrono::milliseconds(100);
constexpr auto kStopGrace = std::chrono::milliseconds(1000);

void NoNotice(void*, const char*) {}

std::string Trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

[[noreturn]] void Lost(PGconn* c, const char* fallback) {
  std::string msg = c != nullptr ? Trimmed(PQerrorMessage(c)) : std::string();
  if (msg.empty()) msg = fallback;
  throw errors::Error(&ErrConnection, std::move(msg));
}

// Waits up to `d` for the socket to be ready for `events`; false on time out
// or stop.
bool Ready(int fd, short events, std::chrono::milliseconds d, const std::atomic<bool>* stop) {
  if (fd < 0) return false;
  const auto until = Clock::now() + d;
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    const auto now = Clock::now();
    if (now >= until) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min(left, kSlice).count()) + 1);
    if (n > 0) return true;
  }
}

bool Readable(int fd, std::chrono::milliseconds d, const std::atomic<bool>* stop) {
  return Ready(fd, POLLIN, d, stop);
}

}  // namespace listen

using listen::kDefaultConnectTimeout;
using listen::kStatementDeadline;
using listen::kStopGrace;
using listen::Lost;
using listen::Readable;

Listener::Listener(const Config& cfg, std::string_view application_name,
                   const std::vector<std::string>& channels, const std::atomic<bool>* stop)
    : stop_(stop) {
  std::vector<std::pair<std::string, std::string>> params;
  for (const auto& [k, v] : cfg.conn_params) {
    if (k != "application_name") params.emplace_back(k, v);
  }
  params.emplace_back("application_name", std::string(application_name));
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [k, v] : params) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  const auto timeout = cfg.connect_timeout.count() > 0
                           ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                 cfg.connect_timeout)
                           : std::chrono::duration_cast<std::chrono::milliseconds>(
                                 kDefaultConnectTimeout);
  const auto deadline = Clock::now() + timeout;
  conn_ = PQconnectStartParams(keys.data(), values.data(), 0);
  if (conn_ == nullptr) throw errors::Error(&ErrConnection, "out of memory");
  try {
    if (PQstatus(conn_) == CONNECTION_BAD) Lost(conn_, "cannot start connection");
    // Without blocking, so that a stop or the deadline ends a connect to a
    // server that does not answer.
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    while (st != PGRES_POLLING_OK) {
      if (st == PGRES_POLLING_FAILED) Lost(conn_, "connection failed");
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      const short events = st == PGRES_POLLING_READING ? POLLIN : POLLOUT;
      if (left.count() <= 0 || !listen::Ready(PQsocket(conn_), events, left, stop_)) {
        if (stop_ != nullptr && stop_->load()) {
          throw errors::Error(&ErrConnection, "connect stopped");
        }
        throw errors::Error(&ErrConnection, "connection to server failed: timeout expired");
      }
      st = PQconnectPoll(conn_);
    }
    PQsetNoticeProcessor(conn_, listen::NoNotice, nullptr);
    for (const std::string& channel : channels) {
      // A channel name is an identifier: quoted by libpq, never spliced as given.
      char* quoted = PQescapeIdentifier(conn_, channel.c_str(), channel.size());
      if (quoted == nullptr) Lost(conn_, "cannot quote channel");
      const std::string sql = "LISTEN " + std::string(quoted);
      PQfreemem(quoted);
      ExecScript(sql);
    }
  } catch (...) {
    PQfinish(conn_);
    conn_ = nullptr;
    throw;
  }
}

Listener::~Listener() {
  if (conn_ != nullptr) PQfinish(conn_);
}

int Listener::BackendPID() const { return PQbackendPID(conn_); }

std::vector<Notice> Listener::Drain() {
  std::vector<Notice> out;
  while (PGnotify* n = PQnotifies(conn_)) {
    out.push_back({n->relname != nullptr ? n->relname : "", n->extra != nullptr ? n->extra : ""});
    PQfreemem(n);
  }
  return out;
}

std::vector<Notice> Listener::Wait(std::chrono::milliseconds timeout,
                                   const std::atomic<bool>* stop) {
  if (PQconsumeInput(conn_) == 0 || PQstatus(conn_) != CONNECTION_OK) {
    Lost(conn_, "connection lost");
  }
  std::vector<Notice> out = Drain();
  if (!out.empty()) return out;
  if (!Readable(PQsocket(conn_), timeout, stop)) return out;
  if (PQconsumeInput(conn_) == 0 || PQstatus(conn_) != CONNECTION_OK) {
    Lost(conn_, "connection lost");
  }
  return Drain();
}

Result Listener::Check(void* raw) {
  auto* res = static_cast<PGresult*>(raw);
  if (res == nullptr) Lost(conn_, "no answer from server");
  const ExecStatusType st = PQresultStatus(res);
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY) {
    return Result(res);
  }
  Result owned(res);
  std::string msg = listen::Trimmed(PQresultErrorMessage(res));
  if (PQstatus(conn_) != CONNECTION_OK) Lost(conn_, "connection lost");
  // The session goes on after a refused statement.
  throw errors::Text(msg.empty() ? "statement failed" : msg);
}

Result Listener::Run(std::string_view sql, std::span<const Param> params) {
  const std::string text(sql);
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& p : params) values.push_back(p.value ? p.value->c_str() : nullptr);
  if (PQsendQueryParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr,
                        values.data(), nullptr, nullptr, 0) == 0) {
    Lost(conn_, "cannot send statement");
  }
  return Collect();
}

Result Listener::Collect() {
  // Read until the statement's last result, each wait bounded, so that a
  // server that stops answering loses the connection instead of the thread.
  PGresult* kept = nullptr;
  for (;;) {
    while (PQisBusy(conn_) != 0) {
      // A stop cuts only a statement that has kept the session a while: one
      // about to answer (a reload as the process stops) still completes.
      const int fd = PQsocket(conn_);
      if (!Readable(fd, kStopGrace, nullptr) &&
          !Readable(fd,
                    std::chrono::duration_cast<std::chrono::milliseconds>(kStatementDeadline -
                                                                          kStopGrace),
                    stop_)) {
        // The statement is still in flight: the session is of no further use.
        if (kept != nullptr) PQclear(kept);
        throw errors::Error(&ErrConnection, stop_ != nullptr && stop_->load()
                                                ? "statement stopped on the listening connection"
                                                : "statement timed out on the listening connection");
      }
      if (PQconsumeInput(conn_) == 0) {
        if (kept != nullptr) PQclear(kept);
        Lost(conn_, "connection lost");
      }
    }
    PGresult* r = PQgetResult(conn_);
    if (r == nullptr) break;
    // The first failure wins; without one, the last statement's result.
    const auto failed = [](PGresult* x) {
      const ExecStatusType st = PQresultStatus(x);
      return st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY;
    };
    if (kept != nullptr && failed(kept)) {
      PQclear(r);
    } else {
      if (kept != nullptr) PQclear(kept);
      kept = r;
    }
  }
  return Check(kept);
}

void Listener::ExecScript(std::string_view sql) {
  const std::string text(sql);
  if (PQsendQuery(conn_, text.c_str()) == 0) Lost(conn_, "cannot send statement");
  Collect();
}

}  // namespace database
