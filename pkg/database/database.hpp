#pragma once
// PostgreSQL access: a bounded, health-checked pool, transactions that roll
// back unless committed, and one handle interface (DBTX) that both implement so
// that repositories take "the caller's transaction or the pool".
//
// SQL text is always a constant of the caller; values travel as bound
// parameters ($1, $2, ...).
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "pkg/database/config.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/database/phase.hpp"
#include "pkg/database/result.hpp"
#include "pkg/fiber/fiber.hpp"

namespace metrics {
class Counter;
class Histogram;
}  // namespace metrics

namespace database {

// A statement whose text starts with this comment is planned for its values
// at every call: it is sent unnamed and never kept prepared. For lists with
// optional filters ("$1::text IS NULL OR ..."): after five calls PostgreSQL
// may switch a prepared statement to a generic plan, which cannot drop the
// filters not given and can be far slower than a plan for the actual values.
inline constexpr std::string_view kPlanEachCall = "/* plan each call */ ";

// Marks a write that may run twice with the effect of once (a stamp of the
// current time, say): as a read, it may go out on a connection that was not
// checked for liveness, and runs once more on a fresh one when its session
// proves dead. Any other write waits for a checked connection.
inline constexpr std::string_view kSafeToRepeat = "/* safe to repeat */ ";

// Marks a read of a few rows by key that stays quick whatever the data (a row
// by its id). Run on the pool from a coroutine, such reads of one loop's
// callers share a connection: those of one turn of a busy loop go out in one
// write, the server reads them in one, and their answers come back in one.
// Only for statements that never take long: one read holds up those behind it.
inline constexpr std::string_view kPointRead = "/* point read */ ";

class Connection;
using Clock = std::chrono::steady_clock;

// One statement of a pipeline: constant SQL text (it must outlive the call)
// and its bound values, e.g. Statement(kInsertLine, order_id, product_id, qty).
// A statement that locks rows or draws a number says so (Enters): a Tx moves
// to that phase before it sends the statement, and refuses it out of order.
struct Statement {
  Statement(std::string_view text, std::vector<Param> values = {})
      : sql(text), params(std::move(values)) {}
  template <class... Args>
  requires(sizeof...(Args) > 0 && (Bindable<Args> && ...))
      Statement(std::string_view text, const Args&... args)
      : sql(text), params{ToParam(args)...} {}

  // The same statement, sent in the given phase.
  Statement Enters(Phase p) && {
    phase = p;
    return std::move(*this);
  }

  std::string_view sql;
  std::vector<Param> params;
  Phase phase = Phase::kCheck;  // kCheck: moves no transaction on
};

// What one statement of RunEach came to: its result, or the error Run would
// have thrown for it.
struct Outcome {
  Result result;
  std::exception_ptr error;

  bool Ok() const noexcept { return !error; }
  // The result; throws the statement's error when it failed.
  Result& Get() {
    if (error) std::rethrow_exception(error);
    return result;
  }
};

class DBTX {
 public:
  virtual ~DBTX() = default;

  Result Query(std::string_view sql, const std::vector<Param>& params = {}) {
    return Run(sql, std::span<const Param>(params));
  }
  // Rows affected.
  int64_t Exec(std::string_view sql, const std::vector<Param>& params = {}) {
    return Run(sql, std::span<const Param>(params)).RowsAffected();
  }
  // The first row; throws ErrNoRows when there is none.
  Row QueryRow(std::string_view sql, const std::vector<Param>& params = {}) {
    return FirstRow(Run(sql, std::span<const Param>(params)));
  }

  // The same with values converted through ToParam: db.Query(kSql, id, name).
  template <class... Args>
  requires(sizeof...(Args) > 0 && (Bindable<Args> && ...)) Result
      Query(std::string_view sql, const Args&... args) {
    std::array<Param, sizeof...(Args)> params{ToParam(args)...};
    return Run(sql, params);
  }
  template <class... Args>
  requires(sizeof...(Args) > 0 && (Bindable<Args> && ...)) int64_t
      Exec(std::string_view sql, const Args&... args) {
    std::array<Param, sizeof...(Args)> params{ToParam(args)...};
    return Run(sql, params).RowsAffected();
  }
  template <class... Args>
  requires(sizeof...(Args) > 0 && (Bindable<Args> && ...)) Row
      QueryRow(std::string_view sql, const Args&... args) {
    std::array<Param, sizeof...(Args)> params{ToParam(args)...};
    return FirstRow(Run(sql, params));
  }

  // Runs one statement; what every helper above goes through.
  virtual Result Run(std::string_view sql, std::span<const Param> params) = 0;
  // Runs the statements in order and returns their results in order. The
  // first failure is thrown as Run would throw it and the statements after
  // it do not take effect. Here they run one by one; a Tx, Conn or Pool sends
  // them all in one round trip (outside a transaction block those form one
  // implicit transaction, so a failure undoes the earlier ones too).
  virtual std::vector<Result> RunPipeline(std::span<const Statement> stmts);
  // Runs the statements in order, each on its own: one that fails leaves the
  // others' effects in place, and every statement's outcome comes back in
  // order. Here they run one by one; a Conn or Pool sends them in one round
  // trip, each its own implicit transaction outside a transaction block. A
  // lost connection or pool is thrown (as are those of the one-by-one form).
  virtual std::vector<Outcome> RunEach(std::span<const Statement> stmts);
  // Runs a multi-statement script (no parameters) over the simple protocol on
  // one connection, e.g. a migration.
  virtual void ExecScript(std::string_view sql) = 0;
  // Moves the transaction this handle is to phase p (see phase.hpp); throws
  // ErrLockAfterDraw for a lock once a number is drawn. The pool and a held
  // connection have no phases: a statement on them is its own transaction.
  virtual void Enter(Phase p) { (void)p; }

 private:
  static Row FirstRow(Result res);
};

// Called by a helper before it locks rows, and before it draws a number.
inline void EnterLock(DBTX& db) { db.Enter(Phase::kLock); }
inline void EnterDraw(DBTX& db) { db.Enter(Phase::kDraw); }

struct PoolStats {
  int32_t max_conns = 0;
  int32_t total_conns = 0;  // open or being opened
  int32_t idle_conns = 0;
  int32_t in_use_conns = 0;
  int64_t acquires = 0;
  int64_t waited_acquires = 0;  // acquires that had to wait for a free connection
  int64_t opened_conns = 0;
  int64_t closed_conns = 0;
  // Steady-clock time callers spent queued for a connection, and opening one.
  int64_t queued_ns = 0;
  int64_t opening_ns = 0;
  // Point reads run on a loop's shared connection, and the writes that sent them.
  int64_t shared_reads = 0;
  int64_t shared_writes = 0;
  // Callers waiting for a connection now, and those whose deadline came first.
  int32_t waiting = 0;
  int64_t timeouts = 0;
  // Connections being opened now, callers waiting to open one, and those
  // refused at once because the last open failed and max_opening others
  // were being opened.
  int32_t opening = 0;
  int32_t waiting_to_open = 0;
  int64_t refused_opens = 0;
};

enum class Isolation { kDefault, kReadCommitted, kRepeatableRead, kSerializable };

struct TxOptions {
  Isolation isolation = Isolation::kDefault;
  bool read_only = false;
};

class Pool;

// Whether the test suites' checks of recorded writes are on for this process
// (ERP_DB_CHECK_RECORDED_WRITES=1, the default of a debug build): a write that
// an idempotency record cannot follow is told on stderr.
bool RecordedWritesChecked();

// A transaction on one connection. The destructor rolls back unless Commit
// succeeded. After a failed statement the server ignores everything until the
// end of the block; Commit then rolls back and throws ErrTxRollback.
class Tx : public DBTX {
 public:
  ~Tx() override;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  Result Run(std::string_view sql, std::span<const Param> params) override;
  std::vector<Result> RunPipeline(std::span<const Statement> stmts) override;
  void ExecScript(std::string_view sql) override;
  void Enter(Phase p) override;
  Phase CurrentPhase() const noexcept { return phase_; }
  void Commit();
  // Sends the statements and COMMIT in one round trip and returns the
  // statements' results. When one fails, the transaction is rolled back and
  // its error thrown; otherwise as Commit. The Tx is done either way.
  std::vector<Result> CommitPipeline(std::span<const Statement> stmts);
  // As CommitPipeline, still in one round trip, but the statements from
  // `optional_from` on may fail alone: when one of them does, their work is
  // undone and the statements before them commit all the same (two round
  // trips more), with *kept false and no results returned. A failure before
  // them, or of the commit, is thrown as CommitPipeline throws it.
  std::vector<Result> CommitPipelineKeeping(std::span<const Statement> stmts,
                                            size_t optional_from, bool* kept);
  // Idempotent; never throws.
  void Rollback() noexcept;
  bool Failed() const noexcept { return failed_; }

 private:
  friend class Pool;
  Tx(Pool* pool, std::unique_ptr<Connection> conn);
  void Release() noexcept;
  // A block that failed already is rolled back and refused before a commit.
  void RefuseIfFailed();
  // The phases of the statements about to be sent, in order.
  void EnterPhases(std::span<const Statement> stmts);
  // After an error: a block the error aborted is rolled back; one it ended
  // already (a failed COMMIT) gives its connection back if still sound.
  void EndAfterError() noexcept;
  // The connection goes back; a COMMIT that rolled back is an error.
  void Finish(const Result& commit);

  Pool* pool_;
  std::unique_ptr<Connection> conn_;
  bool failed_ = false;
  Phase phase_ = Phase::kCheck;
};

// Runs fn(tx) and commits, returning what fn returned; an exception from fn
// passes on and the Tx rolls back when it goes.
template <class F>
auto CommitAfter(Tx& tx, F& fn) -> std::invoke_result_t<F&, Tx&> {
  using R = std::invoke_result_t<F&, Tx&>;
  if constexpr (std::is_void_v<R>) {
    fn(tx);
    tx.Commit();
  } else {
    R result = fn(tx);
    tx.Commit();
    return result;
  }
}

// A connection held for the caller's exclusive use (session-level advisory
// locks, SET, several statements on one session). On release the session is
// reset with DISCARD ALL; a session left inside a transaction is closed.
class Conn : public DBTX {
 public:
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&& other) noexcept;
  ~Conn() override;

  Result Run(std::string_view sql, std::span<const Param> params) override;
  std::vector<Result> RunPipeline(std::span<const Statement> stmts) override;
  std::vector<Outcome> RunEach(std::span<const Statement> stmts) override;
  void ExecScript(std::string_view sql) override;
  // Gives the connection back early; later statements throw ErrTxDone.
  void Release() noexcept;

 private:
  friend class Pool;
  Conn(Pool* pool, std::unique_ptr<Connection> conn);

  Pool* pool_;
  std::unique_ptr<Connection> conn_;
};

// Thread-safe and bounded. Must outlive every Tx and Conn taken from it.
class Pool : public DBTX {
 public:
  explicit Pool(Config config);
  ~Pool() override;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Result Run(std::string_view sql, std::span<const Param> params) override;
  // One connection, one round trip; reads only go out on a connection taken
  // without a liveness check, and run once more on a fresh one when its
  // session proves dead, as Run does.
  std::vector<Result> RunPipeline(std::span<const Statement> stmts) override;
  // One connection, one round trip; as RunPipeline, the statements go out on
  // a connection taken without a liveness check only when all are reads (or
  // safe to repeat), and then run once more on a fresh one when its session
  // proves dead.
  std::vector<Outcome> RunEach(std::span<const Statement> stmts) override;
  void ExecScript(std::string_view sql) override;

  // A round trip that fails (ErrConnection) rather than outlast the timeout,
  // also when the server stops answering.
  void Ping(std::chrono::milliseconds timeout);

  std::unique_ptr<Tx> Begin(TxOptions options = {});
  Conn Acquire();

  // Exposes the pool's acquire waits (a histogram, zero for a free
  // connection) and timeouts under the metrics label `name` ("main",
  // "report"). Set once, before use.
  void SetMetricsName(std::string_view name);

  // Begins, runs fn(tx), commits; an exception from fn rolls back and passes on.
  template <class F>
  auto WithTx(F&& fn, TxOptions options = {}) -> std::invoke_result_t<F&, Tx&> {
    return CommitAfter(*Begin(options), fn);
  }

  // A hot standby of the same database that the pool may read from instead
  // (standby.conn_params; the rest of the pool's own settings stay). Set once,
  // before use. `lost` is called when a connection to it cannot be opened;
  // the pool then opens on its own server at once.
  void SetStandby(Config standby, std::function<void(const std::exception&)> lost = {});
  // Whether new connections go to the standby. Switching closes the idle
  // connections to the other server, and those in use when they come back,
  // so none of them is handed out again.
  void UseStandby(bool on);
  bool UsingStandby() const noexcept { return use_standby_.load(); }

  // How long a statement's answer may take (zero, the start: no bound). A
  // later answer gives its session up (closed, never pooled again) and fails
  // the statement with ErrConnection, whose outcome is then unknown: a
  // stopped server keeps its sockets open, and only this bound ends the wait.
  // Applies to the connections handed out after the call.
  void SetAnswerTimeout(std::chrono::milliseconds timeout) noexcept {
    answer_timeout_ms_.store(timeout.count());
  }
  std::chrono::milliseconds AnswerTimeout() const noexcept {
    return std::chrono::milliseconds(answer_timeout_ms_.load());
  }

  // Closes idle connections at once and the others when they come back;
  // further use throws ErrPoolClosed. Idempotent.
  void Close();
  PoolStats Stats() const;
  const Config& config() const noexcept { return cfg_; }

 private:
  friend class Tx;
  friend class Conn;
  class Lease;
  struct Waiter;
  // What a caller gets to use: an open connection, or a slot (counted in
  // total_) to open one in.
  struct Grant {
    std::unique_ptr<Connection> conn;
    bool slot = false;
  };

  // Acquire and release: a connection leaves the pool through Take and comes
  // back through Put, or through Discard when it is not fit for reuse.
  // With `unchecked` given, a connection used within liveness_check_after
  // (and not suspect) is handed out without a check, and *unchecked tells so:
  // the caller then reports a session found dead in its first use
  // (NoteDeadSession) and may retry once where that is safe.
  std::unique_ptr<Connection> Take(Clock::time_point deadline, bool* unchecked = nullptr);
  // Marks a connection leaving the pool as held, named for the caller's request.
  std::unique_ptr<Connection> Named(std::unique_ptr<Connection> conn);
  // send(connection) on a leased connection. When `repeatable` (reads, or
  // writes safe to repeat) that may be one used lately and not checked; if
  // its session proves dead, send runs once more on a checked or new one.
  template <class F>
  auto OnConnection(bool repeatable, F&& send) -> std::invoke_result_t<F&, Connection&>;
  void Put(std::unique_ptr<Connection> conn) noexcept;
  void Discard(std::unique_ptr<Connection> conn) noexcept;
  Clock::time_point AcquireDeadline() const;

  // The steps of Take.
  Grant Claim(Clock::time_point deadline);
  Grant Reclaim(std::unique_ptr<Connection> stale);
  std::unique_ptr<Connection> OpenInSlot(Clock::time_point deadline);
  // A place among the connections being opened (opening_): at once, or after
  // the others while the last open succeeded; refused at once while it failed.
  void EnterOpening(std::optional<fiber::GatePass>& place, Clock::time_point deadline);
  // A new connection to the server in use (the standby, else the pool's own).
  std::unique_ptr<Connection> OpenCurrent(Clock::time_point deadline);
  // Opened to the server now in use.
  bool OfCurrentServer(const Connection& conn) const noexcept;
  bool Fresh(Connection& conn, Clock::time_point now, Clock::time_point deadline,
             bool* unchecked);
  // A session handed out unchecked was found dead: the server may have ended
  // them all (a restart), so every connection idle since is checked before use.
  void NoteDeadSession() noexcept;

  // The wait queue, used under mu_. Callers wait in order of arrival and are
  // handed a connection or a free slot directly, so a newcomer never takes
  // the turn of one already waiting; a coroutine waits without its thread.
  Grant WaitTurn(std::unique_lock<std::mutex>& lk, Clock::time_point deadline);
  void HandOverLocked(std::unique_ptr<Connection> conn) noexcept;
  void FreeSlotLocked() noexcept;
  void WakeAllLocked() noexcept;

  void StartMaintenanceLocked();
  void Maintain();

  // Point reads (kPointRead) of the coroutines of one loop, on the
  // connection they share while any of them waits.
  struct SharedRead;
  struct SharedLink;
  struct SharedLoop;
  Result RunShared(const void* loop, std::string_view sql, std::span<const Param> params);
  void ReadShared(SharedLink& link, SharedRead* self);
  void FlushShared(SharedLink& link);
  // `why`, when given, fails the link's reads instead of running them again.
  static void BreakShared(SharedLink& link, SharedRead* self,
                          std::exception_ptr why = nullptr) noexcept;

  const Config cfg_;
  mutable std::mutex mu_;
  std::condition_variable maintain_cv_;
  std::vector<std::unique_ptr<Connection>> idle_;  // most recently used at the back
  std::deque<Waiter*> waiters_;                    // first come at the front
  int32_t total_ = 0;
  std::atomic<bool> closed_{false};
  // Connections last used before this (steady clock ticks) are checked.
  std::atomic<Clock::rep> suspect_before_{0};
  std::thread maintainer_;
  PoolStats counters_;
  metrics::Histogram* acquire_wait_ = nullptr;
  metrics::Counter* acquire_timeouts_ = nullptr;
  fiber::PerLoop<SharedLoop> shared_;
  std::atomic<int64_t> shared_reads_{0};
  std::atomic<int64_t> shared_writes_{0};
  // The standby, when set; generation_ counts the switches between servers.
  std::unique_ptr<const Config> standby_;
  std::function<void(const std::exception&)> standby_lost_;
  std::atomic<bool> use_standby_{false};
  std::atomic<uint64_t> generation_{0};
  std::atomic<int64_t> answer_timeout_ms_{0};
  fiber::Gate opening_;
  std::atomic<int32_t> opening_now_{0};
  // The last connection opened failed to reach the server.
  std::atomic<bool> open_failed_{false};
  std::atomic<int64_t> refused_opens_{0};
};

// A pool for DATABASE_URL that connects on first use: errors read
// "database: DATABASE_URL is empty", "database: parse config: <cause>" and
// "database: create pool: <cause>".
struct OpenOptions {
  // The sessions' application_name unless the string names one.
  std::string_view application_name;
  bool trace_sessions = true;  // see Config::trace_sessions
};
std::unique_ptr<Pool> Open(std::string_view conn_string, const OpenOptions& options = {});

// Opens a pool from DATABASE_URL and pings it. Errors read
// "database: DATABASE_URL is empty", "database: parse config: <cause>",
// "database: create pool: <cause>" and "database: ping: <cause>"; a pool whose
// first ping fails within ping_timeout is closed before the error is thrown.
std::unique_ptr<Pool> New(std::string_view conn_string,
                          std::chrono::milliseconds ping_timeout = std::chrono::seconds(5));

}  // namespace database
