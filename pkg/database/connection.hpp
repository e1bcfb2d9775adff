#pragma once
// One libpq connection with its cache of prepared statements. Internal to the
// pool: a connection is used by one thread at a time.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pkg/database/config.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/database/result.hpp"
#include "pkg/fiber/fiber.hpp"

extern "C" {
typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;
}

namespace database {

struct Statement;
struct Outcome;
using Clock = std::chrono::steady_clock;

class Connection {
 public:
  // Connects without blocking past the deadline (a coroutine waits for the
  // handshake without its thread); `stop`, when given, aborts the
  // attempt as soon as it turns true. Throws ErrConnection.
  static std::unique_ptr<Connection> Open(const Config& cfg, Clock::time_point deadline,
                                          const std::atomic<bool>* stop = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The most bound values a statement can carry (the protocol's bound).
  static constexpr size_t kMaxParams = 65535;

  // One parameterised statement through the prepared-statement cache.
  Result Run(std::string_view sql, std::span<const Param> params);
  // The statements, then `last` when given (no parameters, never prepared),
  // in one pipeline with one sync: one round trip. The results come in
  // order, `last`'s at the end; the first failure is thrown once every
  // answer is read, the connection then back out of pipeline mode.
  // On a failure, *failed_at (when given) is the index of the statement
  // whose error is thrown (stmts.size() for `last`).
  std::vector<Result> RunPipeline(std::span<const Statement> stmts, std::string_view last = {},
                                  size_t* failed_at = nullptr);
  // The statements in one pipeline with a sync after each: one round trip,
  // and outside a transaction block each statement is its own implicit
  // transaction, which commits or fails alone. Every statement's result or
  // error comes back in order; a statement whose cached plan went stale is
  // prepared and run once more. Only a lost session throws.
  std::vector<Outcome> RunEach(std::span<const Statement> stmts);
  // Point reads that the coroutines of one loop share (see kPointRead): the
  // connection stays in pipeline mode while it carries them, in batches that
  // each end with a sync.
  struct Queued {
    uint64_t shape = 0;    // of its results
    bool prepare = false;  // a prepare of its text went ahead of it
    bool cached = false;   // ran a statement from the cache
    int answers = 0;       // results taken so far
  };
  // A shared read's answer: its result or error, or `again` when it must run
  // once more on a connection of its own (its cached plan went stale, or an
  // earlier statement's failure aborted it).
  struct SharedAnswer {
    Result result;
    std::exception_ptr error;
    bool again = false;
  };
  // What NextShared took: nothing yet, a part of the first statement's
  // answer, its whole answer, the end of a batch (a sync), or the session is lost.
  enum class Answer { kNone, kPart, kDone, kSync, kLost };
  // False when the connection cannot switch (the session is lost).
  bool EnterShared();
  // Back out of pipeline mode; false when answers are still due.
  bool LeaveShared();
  // Queues the statement in the connection's buffer without sending it.
  // Throws ErrConnection when the session is lost.
  Queued QueueShared(std::string_view sql, std::span<const Param> params);
  // Ends a batch with a sync and sends it, also what is queued while it
  // waits for the socket (a wait of its own: the registration may be in use
  // by a reader). The statements of a batch form one implicit transaction,
  // and a failure aborts those after it. False when the session is lost.
  bool SendShared();
  // Takes the next answer. Unless it is a sync, it belongs to `q` (the first
  // statement sent and not yet answered, of text `sql`; nullptr when none
  // waits) and goes to *out. Waits for it unless `wait` is false (then kNone
  // when nothing is in yet).
  Answer NextShared(bool wait, std::string_view sql, Queued* q, SharedAnswer* out);

  // Statements without parameters over the simple protocol (several allowed;
  // the result is the last one's).
  Result Exec(std::string_view sql);
  // A round trip that gives up at the deadline (the connection is then broken).
  void Ping(Clock::time_point deadline);
  // Cheap check without a round trip: notices a server that closed the socket.
  bool LooksAlive();
  // Open, not broken, and outside any transaction block.
  bool Reusable() const;
  bool InFailedTransaction() const;
  // Forgets the prepared statements and the session's name (after DISCARD ALL).
  void ForgetStatements();
  // The application_name the session is to carry from its next statement on
  // (a request's trace, say; empty: the one it opened with). Set by the
  // statement calls below when the session is outside a transaction block,
  // with a round trip of its own only when it changes.
  void WantSessionName(std::string_view name);
  // Sets it now (when outside a transaction block). Throws ErrConnection.
  void SyncSessionName();
  void MarkBroken() noexcept { broken_ = true; }
  // Ends the socket for both directions (it stays open until closed), so that
  // whoever waits on it wakes.
  void Shutdown() noexcept;
  // The session was lost (not a statement's own failure).
  // A 25006 refusal because the host itself is read-only now.
  bool OnReadOnlyHost(const PgError& err) const noexcept;
  bool Broken() const noexcept { return broken_; }
  // How long a statement's answer may take before the session is given up
  // (zero: no bound). A stopped server keeps its sockets open and the kernel
  // acknowledges what is sent, so only the client can tell that it hangs.
  void SetAnswerTimeout(std::chrono::milliseconds t) noexcept { answer_timeout_ = t; }
  // The session was given up because an answer did not come in time: it may
  // still be alive, so nothing sent on it can be known to have run or not.
  bool TimedOut() const noexcept { return timed_out_; }
  // The error a caller of a statement given up so gets.
  std::exception_ptr TimeoutError() const;
  // The loop its socket is registered with (see fiber::Watch).
  const void* Loop() const noexcept { return watch_.Loop(); }

  Clock::time_point created_at() const noexcept { return created_at_; }
  Clock::time_point last_used() const noexcept { return last_used_; }
  void Touch(Clock::time_point now) noexcept { last_used_ = now; }
  // Which server of its pool it was opened to (see Pool::UseStandby).
  uint64_t generation = 0;

 private:
  explicit Connection(PGconn* conn);
  // Sends what libpq holds and waits for the answer to the statement sent
  // (suspending a coroutine); nullptr when the connection failed, or the
  // deadline passed (then *timed_out is set).
  PGresult* Collect(Clock::time_point deadline, bool* timed_out);
  // The same within the answer timeout: a late answer gives the session up.
  PGresult* Collect();
  // When an answer asked for now must be in.
  Clock::time_point AnswerDeadline() const noexcept;
  // Gives the session up for an answer that did not come in time.
  void GiveUp() noexcept;
  PGresult* ExecParams(const std::string& text, int count, const char* const* values);
  PGresult* ExecPrepared(const std::string& name, int count, const char* const* values);
  // Sends what libpq holds; while the socket takes no more, reads what the
  // server sent meanwhile so that it never waits on its own output. False
  // when the connection failed.
  bool FlushPipeline(Clock::time_point deadline);
  // A failed statement of RunEach.
  struct Failure {
    std::exception_ptr error;
    bool stale = false;  // its cached plan went stale (the entry is gone)
  };
  // RunPipeline, or with `failures` given, RunEach: a sync after each
  // statement and every failure kept in failures[statement] (`last` unused);
  // then only a lost session throws.
  std::vector<Result> Pipeline(std::span<const Statement> stmts, std::string_view last,
                               std::vector<Failure>* failures, size_t* failed_at);
  Result RunStatement(std::string_view sql, std::span<const Param> params);
  // Run with the session's name set in the same round trip.
  Result RunNamed(std::string_view sql, std::span<const Param> params);
  // Turns a libpq result into a Result (of `shape`, see Result::Shape) or
  // the matching exception.
  Result Check(PGresult* res, uint64_t shape = 0);
  [[noreturn]] void ThrowConnectionError(const char* fallback);

  struct Hash {
    using is_transparent = void;
    // Statements run a thousand bytes and more, and differ at their ends
    // (columns, filters, order, limits): the length and both ends tell them
    // apart for a fraction of hashing every byte on every run.
    size_t operator()(std::string_view s) const noexcept {
      constexpr size_t kEnd = 128;
      const std::hash<std::string_view> hash;
      if (s.size() <= 2 * kEnd) return hash(s);
      const size_t head = hash(s.substr(0, kEnd));
      const size_t tail = hash(s.substr(s.size() - kEnd));
      return head ^ (tail + 0x9e3779b97f4a7c15ULL + (head << 6) + (head >> 2)) ^ s.size();
    }
  };
  struct Eq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };

  // A statement prepared on this session.
  struct Prepared {
    std::string name;
    uint64_t shape = 0;  // its results' Result::Shape
  };
  using Statements = std::unordered_map<std::string, Prepared, Hash, Eq>;

  // The cached statement of this text, or nullptr.
  Statements::value_type* FindStatement(std::string_view sql);
  void EraseStatement(Statements::iterator it);
  // Drops the cached statement of this text, if any.
  void ForgetStatement(std::string_view sql);
  // A name and shape for a statement about to be prepared.
  Prepared NewPrepared();

  // The halves of Pipeline. What went out, one entry per command; each gets
  // exactly one result.
  struct Sent {
    size_t stmt = 0;
    // A prepare: its SQL text and statement name, cached once it succeeded.
    const Statements::value_type* prepare = nullptr;
    bool cached = false;  // ran a statement from the cache
    uint64_t shape = 0;   // of the statement run
  };
  // The first failed answer of a pipeline, owned until it is thrown.
  struct FailedFree {
    void operator()(PGresult* r) const noexcept;
  };
  using FailedAnswer = std::unique_ptr<PGresult, FailedFree>;
  // Sends each statement (prepared first when new and the cache has room,
  // into `preparing`), then `last`, then the syncs.
  std::vector<Sent> SendPipeline(std::span<const Statement> stmts, std::string_view last,
                                 bool sync_each, Statements& preparing);
  // Reads every answer up to the last of `syncs` syncs, also after a
  // failure, so that the session is back in step. Results go to `out`,
  // failures to `failures` (RunEach) or the first to `first_error`. True
  // when the session was lost on the way.
  bool ReadPipeline(std::span<const Statement> stmts, std::span<const Sent> sent, size_t syncs,
                    Clock::time_point deadline, std::vector<Failure>* failures,
                    size_t* failed_at, std::vector<Result>& out, FailedAnswer& first_error);

  PGconn* conn_;
  // The socket's registration with the loop that last waited on it; the
  // socket stays the same from the handshake to PQfinish.
  fiber::Watch watch_;
  bool broken_ = false;
  bool timed_out_ = false;
  std::chrono::milliseconds answer_timeout_{0};
  uint64_t next_stmt_ = 0;
  Statements stmts_;  // by SQL text
  bool shared_after_null_ = false;  // NextShared's last result was a command's end
  // The entries last found, by the address of the caller's text: statement
  // texts are constants, so the same address comes back on every run and a
  // comparison of the text replaces hashing it. Cleared whenever an entry of
  // stmts_ goes.
  struct Recent {
    const char* text = nullptr;
    size_t size = 0;
    Statements::value_type* entry = nullptr;
  };
  static constexpr size_t kRecent = 16;
  std::array<Recent, kRecent> recent_{};
  Clock::time_point created_at_;
  Clock::time_point last_used_;
  std::string want_name_;
  std::string have_name_;  // what the server holds; "?" when not known
};

}  // namespace database
