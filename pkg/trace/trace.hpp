#pragma once
// W3C Trace Context for the request being served, and what its statements
// cost: the trace and span ids the access line, the outbound calls and the
// database sessions carry, and the count, time and slowest of its statements.
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trace {

// A traceparent's fields: "00-<trace id>-<parent id>-<flags>", ids in
// lowercase hex.
struct Context {
  std::array<char, 32> trace_id{};
  std::array<char, 16> span_id{};
  uint8_t flags = 0;

  std::string_view TraceID() const { return {trace_id.data(), trace_id.size()}; }
  std::string_view SpanID() const { return {span_id.data(), span_id.size()}; }
};

// The length of a version-00 traceparent.
inline constexpr size_t kHeaderSize = 55;

// A traceparent header as the W3C format reads it: version 00 exactly, a
// later version at least as long with a "-" after the flags, never version
// ff; ids of lowercase hex and not all zeros. False for anything else, which
// the caller replaces rather than trusts.
bool Parse(std::string_view header, Context* out);
// The header text of version 00.
std::array<char, kHeaderSize> Format(const Context& c);
// A tracestate as W3C lists it (the values of every tracestate header of a
// request, joined by ","): at most 32 members "key=value" of the allowed
// characters, no key twice, blank members ignored. The members as received,
// joined by ",", within 512 bytes (members over 128 bytes dropped first, then
// from the end); empty for a malformed list, which is dropped, never passed on.
std::string ParseState(std::string_view header);
inline constexpr size_t kStateMax = 512;
// Fills `out` with lowercase hex of fresh random bytes, an even count of
// digits at most 64; false only when no random bytes came.
bool RandomHex(std::span<char> out);

// A statement among a request's slowest: its text cut short (statements carry
// their values as bound parameters, never in the text).
struct SlowStatement {
  static constexpr size_t kTextMax = 160;
  std::array<char, kTextMax> text{};
  uint8_t size = 0;
  int64_t us = 0;
  std::string_view Text() const { return {text.data(), size}; }
};

// One request as it is served: made by the access-log middleware, found by
// the database and the HTTP clients through Current().
class Request {
 public:
  static constexpr size_t kSlowest = 5;
  // The prefix of a traced database session's application_name; the name is
  // "<prefix><trace id>-<span id>", within PostgreSQL's 63 bytes.
  static constexpr std::string_view kSessionPrefix = "erp_server/";

  // The request's own span: a fresh span id under the caller's trace (or a
  // fresh trace), the caller's flags (or sampled).
  explicit Request(const Context& ctx);

  const Context& context() const { return ctx_; }
  // The traceparent the server answers with and passes on to its peers: its
  // own span is their parent.
  std::string_view Header() const { return {header_.data(), header_.size()}; }
  // The application_name of a database session serving this request.
  std::string_view SessionName() const { return {session_.data(), session_size_}; }
  // The caller's tracestate (see ParseState), passed on to the peers as is.
  void SetState(std::string state) { state_ = std::move(state); }
  std::string_view State() const { return state_; }

  // One statement (or a pipeline of `count` sent in one round trip, under
  // the first one's text) and its time.
  void NoteStatements(std::string_view sql, std::chrono::nanoseconds took, int64_t count = 1);
  int64_t Statements() const;
  int64_t DatabaseMicros() const;
  // The slowest statements so far, slowest first.
  size_t Slowest(std::array<SlowStatement, kSlowest>& out) const;

 private:
  Context ctx_;
  std::array<char, kHeaderSize> header_{};
  std::array<char, 64> session_{};
  size_t session_size_ = 0;
  std::string state_;
  // Jobs of a request may run on several threads of one loop.
  mutable std::mutex mu_;
  int64_t statements_ = 0;
  int64_t db_ns_ = 0;
  std::array<SlowStatement, kSlowest> slowest_{};
  size_t slow_count_ = 0;
};

// The request the caller serves (its coroutine's, or its thread's), or nullptr.
Request* Current() noexcept;

// Makes `r` the caller's request while alive.
class Scope {
 public:
  explicit Scope(Request* r) noexcept;
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  void* before_;
};

// Notes a statement (or `count` of them sent as one) and its time on the
// caller's request when the scope ends, whether it succeeded or threw; the
// clock is read only inside a request. `sql` must outlive the scope.
class StatementTimer {
 public:
  explicit StatementTimer(std::string_view sql, int64_t count = 1) noexcept
      : req_(Current()), sql_(sql), count_(count) {
    if (req_ != nullptr) start_ = std::chrono::steady_clock::now();
  }
  ~StatementTimer() {
    if (req_ != nullptr) req_->NoteStatements(sql_, std::chrono::steady_clock::now() - start_, count_);
  }
  // Nothing is noted (the statement runs again elsewhere).
  void Cancel() noexcept { req_ = nullptr; }
  StatementTimer(const StatementTimer&) = delete;
  StatementTimer& operator=(const StatementTimer&) = delete;

 private:
  Request* req_;
  std::string_view sql_;
  int64_t count_;
  std::chrono::steady_clock::time_point start_{};
};

// One outgoing call of a request to a peer (rendering engine, routing,
// geocoding, payment gateway): a span of its own, a fresh id whose parent is
// the request's span, under the request's trace and flags, with its
// tracestate. Started where the request is current (a call run by another
// thread takes its span along); inactive outside a request.
class PeerSpan {
 public:
  static PeerSpan Start();
  bool Active() const { return active_; }
  const Context& context() const { return ctx_; }
  std::string_view ParentID() const { return {parent_.data(), parent_.size()}; }
  // The header lines the call sends: "traceparent: ..." and, when the
  // request brought one, "tracestate: ..."; none when inactive.
  std::vector<std::string> HeaderLines() const;
  // Logs the call ("peer_call": the peer's URL without its query, method,
  // status or error, time, and the span's ids), so that it is tied to the
  // request's access line by trace_id and span_id (the call's parent).
  void Finish(std::string_view method, std::string_view url, std::chrono::microseconds took,
              long status, std::string_view error = {}) const;

 private:
  bool active_ = false;
  Context ctx_;
  std::array<char, 16> parent_{};
  std::string state_;
};

}  // namespace trace
