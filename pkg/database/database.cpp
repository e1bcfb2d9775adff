#include "pkg/database/database.hpp"

#include "pkg/metrics/metrics.hpp"

#include "pkg/database/commit_note.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "pkg/database/connection.hpp"
#define ERP_DATABASE_SOURCE
#include "pkg/database/nested_acquire.hpp"
#include "pkg/fiber/fiber.hpp"
#include "pkg/trace/trace.hpp"

namespace database {
namespace {

// A round trip on a connection that sat idle past the health-check period
// never waits longer than this.
constexpr auto kHealthPingTimeout = std::chrono::seconds(5);
// Background connects (to keep pool_min_conns open) give up after this long
// unless connect_timeout says otherwise.
constexpr auto kBackgroundConnectTimeout = std::chrono::seconds(10);
// The maintenance loop wakes at least this often when the health check is off.
constexpr auto kFallbackMaintainPeriod = std::chrono::minutes(1);

constexpr std::string_view kCommit = "COMMIT";
constexpr std::string_view kRollback = "ROLLBACK";
constexpr std::string_view kRollbackTag = "ROLLBACK";
constexpr std::string_view kDiscardAll = "DISCARD ALL";
// Unnamed, never kept prepared.
constexpr std::string_view kOptionalSavepoint = "/* plan each call */ SAVEPOINT erp_optional";
constexpr std::string_view kRollbackToOptional = "ROLLBACK TO SAVEPOINT erp_optional";

// The answer of a commit note's statement: whether it wrote its row.
bool NoteWrote(const Result& r) { return r.Rows() == 1 && !r.IsNull(0, 0) && r.Bool(0, 0); }

// A commit that failed on the note's own constraint: another transaction
// holds its row.
void NoteFailure(CommitNote& note, const std::exception& e) noexcept {
  const PgError* pg = AsPgError(e);
  if (pg != nullptr && pg->Code() == kUniqueViolation && pg->Constraint() == note.Constraint()) {
    note.MarkRefused();
  }
}

// A plain query: whatever else it did is undone with its transaction when
// the session dies before the answer, so running it again is safe.
bool IsRead(std::string_view sql) {
  if (sql.starts_with(kSafeToRepeat)) return true;
  if (sql.starts_with(kPlanEachCall)) sql.remove_prefix(kPlanEachCall.size());
  if (sql.starts_with(kPointRead)) sql.remove_prefix(kPointRead.size());
  while (!sql.empty() && (sql.front() == ' ' || sql.front() == '\n' || sql.front() == '\t' ||
                          sql.front() == '\r')) {
    sql.remove_prefix(1);
  }
  constexpr std::string_view kSelect = "SELECT";
  if (sql.size() <= kSelect.size()) return false;
  for (size_t i = 0; i < kSelect.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(sql[i])) != kSelect[i]) return false;
  }
  const char next = sql[kSelect.size()];
  return next == ' ' || next == '\n' || next == '\t' || next == '\r' || next == '(' ||
         next == '*';
}

// An INSERT, UPDATE, DELETE or MERGE (not one marked safe to repeat).
bool ChangesRows(std::string_view sql) {
  if (IsRead(sql)) return false;
  if (sql.starts_with(kPlanEachCall)) sql.remove_prefix(kPlanEachCall.size());
  while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.front()))) sql.remove_prefix(1);
  for (std::string_view verb : {"INSERT", "UPDATE", "DELETE", "MERGE"}) {
    if (sql.size() > verb.size() &&
        std::equal(verb.begin(), verb.end(), sql.begin(), [](char a, char b) {
          return a == std::toupper(static_cast<unsigned char>(b));
        })) {
      return true;
    }
  }
  return false;
}

// Under the checks (see RecordedWritesChecked): a change of rows sent on the pool,
// outside a transaction, while the caller's idempotency record waits for the
// commit of its write, would take effect without the record.
void CheckRecordedWrite(std::string_view sql);
void CheckRecordedWrite(std::span<const Statement> stmts) {
  for (const Statement& st : stmts) CheckRecordedWrite(st.sql);
}

// Past the configured lifetime (none when it is zero).
bool Expired(const Config& cfg, const Connection& conn, Clock::time_point now) {
  return cfg.max_conn_lifetime.count() > 0 && now - conn.created_at() > cfg.max_conn_lifetime;
}

std::string_view BeginSql(const TxOptions& o) {
  static constexpr std::string_view kStatements[4][2] = {
      {"BEGIN", "BEGIN READ ONLY"},
      {"BEGIN ISOLATION LEVEL READ COMMITTED", "BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY"},
      {"BEGIN ISOLATION LEVEL REPEATABLE READ", "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"},
      {"BEGIN ISOLATION LEVEL SERIALIZABLE", "BEGIN ISOLATION LEVEL SERIALIZABLE READ ONLY"},
  };
  return kStatements[static_cast<int>(o.isolation)][o.read_only ? 1 : 0];
}


// A caller that holds a connection of a pool and then asks the same pool for
// another can deadlock it: once every connection is held by such callers,
// each waits for one that none gives back. With ERP_DB_REFUSE_NESTED_ACQUIRE=1
// (set by the black-box tests for the servers they start and by the test
// database support for in-process suites, never by the server itself) that
// second acquire throws at once, whether or not the pool is full, so the path
// shows up in any test that walks it. Callers are told apart per coroutine
// (per thread outside one); a test helper that holds a row on purpose while
// it looks at the database takes a NestedAcquireAllowance.
class HeldConnections {
 public:
  static constexpr const char* kNested =
      "database: a second connection asked of the pool while this caller holds one";
  static void Check(const Pool* pool) {
    if (!On()) return;
    const void* self = fiber::Self();
    std::lock_guard lk(Mu());
    if (std::find(Allowed().begin(), Allowed().end(), self) != Allowed().end()) return;
    for (const Hold& h : Holds()) {
      if (h.pool != pool || h.self != self) continue;
      std::fprintf(stderr, "%s\n", kNested);
      throw errors::Text(kNested);
    }
  }
  static std::unique_ptr<Connection> Taken(const Pool* pool, std::unique_ptr<Connection> conn) {
    if (!On()) return conn;
    std::lock_guard lk(Mu());
    Holds().push_back(Hold{pool, fiber::Self(), conn.get()});
    return conn;
  }
  static void Returned(const Connection* conn) noexcept {
    if (!On() || conn == nullptr) return;
    std::lock_guard lk(Mu());
    auto& holds = Holds();
    auto it = std::find_if(holds.begin(), holds.end(), [&](const Hold& h) { return h.conn == conn; });
    if (it != holds.end()) holds.erase(it);
  }
  static void Allow(const void* self) {
    std::lock_guard lk(Mu());
    Allowed().push_back(self);
  }
  static void Disallow(const void* self) noexcept {
    std::lock_guard lk(Mu());
    auto& allowed = Allowed();
    auto it = std::find(allowed.begin(), allowed.end(), self);
    if (it != allowed.end()) allowed.erase(it);
  }

 private:
  struct Hold {
    const Pool* pool;
    const void* self;
    const Connection* conn;
  };
  static bool On() {
    static const bool on = [] {
      const char* v = std::getenv("ERP_DB_REFUSE_NESTED_ACQUIRE");
      return v != nullptr && std::string_view(v) == "1";
    }();
    return on;
  }
  static std::mutex& Mu() {
    static std::mutex mu;
    return mu;
  }
  static std::vector<Hold>& Holds() {
    static auto* holds = new std::vector<Hold>();
    return *holds;
  }
  // Callers inside a NestedAcquireAllowance, once per allowance they hold.
  static std::vector<const void*>& Allowed() {
    static auto* allowed = new std::vector<const void*>();
    return *allowed;
  }
};

}  // namespace

namespace {

void CheckRecordedWrite(std::string_view sql) {
  if (!RecordedWritesChecked() || !ChangesRows(sql) || PendingCommitNote() == nullptr) return;
  // Told, not refused yet: a few routes still write so.
  std::fprintf(stderr, "%s: %.80s\n", kWriteWithoutRecord, std::string(sql).c_str());
}

}  // namespace

bool RecordedWritesChecked() {
  static const bool on = [] {
    const char* v = std::getenv("ERP_DB_CHECK_RECORDED_WRITES");
    if (v != nullptr && *v != '\0') return std::string_view(v) == "1";
#ifdef NDEBUG
    return false;
#else
    return true;
#endif
  }();
  return on;
}

NestedAcquireAllowance::NestedAcquireAllowance() : self_(fiber::Self()) {
  HeldConnections::Allow(self_);
}

NestedAcquireAllowance::~NestedAcquireAllowance() { HeldConnections::Disallow(self_); }

// One caller in the wait queue; what it is handed is set under the pool's lock.
struct Pool::Waiter {
  fiber::Signal signal;
  Grant grant;
  bool queued = true;
};

// Gives a connection back to the pool when a statement is done with it.
class Pool::Lease {
 public:
  Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
  ~Lease() { pool_->Put(std::move(conn_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Connection* operator->() const { return conn_.get(); }
  Connection& operator*() const { return *conn_; }

 private:
  Pool* pool_;
  std::unique_ptr<Connection> conn_;
};

std::vector<Result> DBTX::RunPipeline(std::span<const Statement> stmts) {
  std::vector<Result> out;
  out.reserve(stmts.size());
  for (const Statement& s : stmts) out.push_back(Run(s.sql, s.params));
  return out;
}

std::vector<Outcome> DBTX::RunEach(std::span<const Statement> stmts) {
  std::vector<Outcome> out(stmts.size());
  for (size_t i = 0; i < stmts.size(); ++i) {
    try {
      out[i].result = Run(stmts[i].sql, stmts[i].params);
    } catch (const errors::Error& e) {
      if (Unreachable(e)) throw;
      out[i].error = std::current_exception();
    }
  }
  return out;
}

Row DBTX::FirstRow(Result res) {
  if (res.Rows() == 0) throw errors::Error(ErrNoRows);
  return Row(std::move(res), 0);
}

// ---------------------------------------------------------------------------
// Pool

namespace {

// An idle connection for a caller on `loop` (see fiber::PickForLoop); under
// the pool's lock.
std::unique_ptr<Connection> TakeIdle(std::vector<std::unique_ptr<Connection>>& idle,
                                     const void* loop) {
  const size_t pick = fiber::PickForLoop(idle, loop, [](const Connection& c) { return c.Loop(); });
  std::unique_ptr<Connection> conn = std::move(idle[pick]);
  idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(pick));
  return conn;
}

// pool_max_conns=1 alone must work although the default minimum is 2, so the
// minimum is capped by the maximum rather than rejected.
Config Normalised(Config cfg) {
  if (cfg.max_conns < 1) throw errors::Text("pool_max_conns must be at least 1");
  cfg.min_conns = std::clamp(cfg.min_conns, 0, cfg.max_conns);
  cfg.max_opening = std::clamp(cfg.max_opening, 1, cfg.max_conns);
  return cfg;
}

}  // namespace

void Pool::Close() {
  std::vector<std::unique_ptr<Connection>> doomed;
  std::thread maintainer;
  {
    std::lock_guard lk(mu_);
    closed_.store(true);
    doomed.swap(idle_);
    total_ -= static_cast<int32_t>(doomed.size());
    counters_.closed_conns += static_cast<int64_t>(doomed.size());
    maintainer = std::move(maintainer_);
    WakeAllLocked();
  }
  maintain_cv_.notify_all();
  if (maintainer.joinable()) maintainer.join();
  doomed.clear();
}

PoolStats Pool::Stats() const {
  std::lock_guard lk(mu_);
  PoolStats s = counters_;
  s.total_conns = total_;
  s.idle_conns = static_cast<int32_t>(idle_.size());
  s.in_use_conns = total_ - s.idle_conns;
  s.shared_reads = shared_reads_.load(std::memory_order_relaxed);
  s.shared_writes = shared_writes_.load(std::memory_order_relaxed);
  s.waiting = static_cast<int32_t>(waiters_.size());
  s.opening = opening_now_.load();
  s.waiting_to_open = static_cast<int32_t>(opening_.GetStats().waiting);
  s.refused_opens = refused_opens_.load(std::memory_order_relaxed);
  return s;
}

void Pool::SetMetricsName(std::string_view name) {
  // The registry's locks are taken outside the pool's: a scrape takes them
  // first and then the pool's, to read its figures.
  auto& registry = metrics::Default();
  metrics::Histogram* wait =
      &registry
           .Histogram("pool_acquire_wait_seconds",
                      "Time a caller waited for a pooled connection (zero when one was free).",
                      {"pool"}, metrics::DurationBuckets())
           .HistogramWith({name});
  metrics::Counter* timeouts =
      &registry
           .Counter("pool_acquire_timeouts_total",
                    "Callers whose deadline passed before a pooled connection was free.", {"pool"})
           .CounterWith({name});
  std::lock_guard lk(mu_);
  acquire_wait_ = wait;
  acquire_timeouts_ = timeouts;
}

bool Pool::Fresh(Connection& conn, Clock::time_point now, Clock::time_point deadline,
                 bool* unchecked) {
  if (Expired(cfg_, conn, now) || !OfCurrentServer(conn)) return false;
  const auto idle = now - conn.last_used();
  const bool ping =
      cfg_.health_check_period.count() > 0 && idle > cfg_.health_check_period;
  if (unchecked != nullptr && !ping && idle <= cfg_.liveness_check_after &&
      conn.last_used().time_since_epoch().count() > suspect_before_.load()) {
    *unchecked = true;
    return true;
  }
  if (!conn.LooksAlive()) return false;
  if (ping) {
    try {
      conn.Ping(std::min(deadline, now + kHealthPingTimeout));
    } catch (const std::exception&) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Acquire and release

Clock::time_point Pool::AcquireDeadline() const {
  // The acquire time-out, or sooner the deadline of the request the caller serves.
  return std::min(Clock::now() + cfg_.acquire_timeout, fiber::Deadline());
}

std::unique_ptr<Connection> Pool::Take(Clock::time_point deadline, bool* unchecked) {
  HeldConnections::Check(this);
  if (unchecked != nullptr) *unchecked = false;
  Grant g = Claim(deadline);
  while (g.conn) {
    if (Fresh(*g.conn, Clock::now(), deadline, unchecked)) {
      g.conn->SetAnswerTimeout(AnswerTimeout());
      return Named(std::move(g.conn));
    }
    g = Reclaim(std::move(g.conn));
  }
  std::unique_ptr<Connection> conn = OpenInSlot(deadline);
  conn->SetAnswerTimeout(AnswerTimeout());
  return Named(std::move(conn));
}

std::unique_ptr<Connection> Pool::Named(std::unique_ptr<Connection> conn) {
  // The request's trace names the session, so that the server's own log
  // ties its statements to the request; its first statement sets it.
  const trace::Request* r = cfg_.trace_sessions ? trace::Current() : nullptr;
  conn->WantSessionName(r != nullptr ? r->SessionName() : std::string_view());
  return HeldConnections::Taken(this, std::move(conn));
}

void Pool::NoteDeadSession() noexcept {
  suspect_before_.store(Clock::now().time_since_epoch().count());
}

void Pool::Put(std::unique_ptr<Connection> conn) noexcept {
  if (!conn) return;
  HeldConnections::Returned(conn.get());
  const auto now = Clock::now();
  if (Expired(cfg_, *conn, now) || !conn->Reusable() || !OfCurrentServer(*conn)) {
    Discard(std::move(conn));
    return;
  }
  conn->Touch(now);
  Availability().Back();
  std::unique_lock lk(mu_);
  if (closed_.load()) {
    lk.unlock();
    Discard(std::move(conn));
    return;
  }
  HandOverLocked(std::move(conn));
}

void Pool::Discard(std::unique_ptr<Connection> conn) noexcept {
  if (!conn) return;
  HeldConnections::Returned(conn.get());
  const bool timed_out = conn->TimedOut();
  conn.reset();  // closes the socket outside the lock
  std::lock_guard lk(mu_);
  ++counters_.closed_conns;
  FreeSlotLocked();
  // A server that left one statement unanswered has most likely stopped:
  // the idle sessions to it would each hold their next caller as long. Closed
  // under the lock (a rare event), so that idle_ keeps its capacity: Put
  // never allocates.
  if (timed_out && !idle_.empty()) {
    const size_t n = idle_.size();
    idle_.clear();
    counters_.closed_conns += static_cast<int64_t>(n);
    for (size_t i = 0; i < n; ++i) FreeSlotLocked();
  }
}

// An idle connection when nobody waits before the caller, else a free slot,
// else a turn in the queue.
Pool::Grant Pool::Claim(Clock::time_point deadline) {
  const void* loop = fiber::CurrentLoop();
  std::unique_lock lk(mu_);
  ++counters_.acquires;
  if (closed_.load()) throw errors::Error(ErrPoolClosed);
  if (waiters_.empty()) {
    if (!idle_.empty() || total_ < cfg_.max_conns) {
      if (acquire_wait_ != nullptr) acquire_wait_->Observe(0);
    }
    if (!idle_.empty()) return Grant{TakeIdle(idle_, loop)};
    if (total_ < cfg_.max_conns) {
      ++total_;
      return Grant{nullptr, true};
    }
  }
  ++counters_.waited_acquires;
  return WaitTurn(lk, deadline);
}

// Drops a connection found unfit before use; the caller keeps its turn: the
// next idle connection, or the dropped one's slot.
Pool::Grant Pool::Reclaim(std::unique_ptr<Connection> stale) {
  stale.reset();
  std::lock_guard lk(mu_);
  ++counters_.closed_conns;
  if (closed_.load()) {
    FreeSlotLocked();
    throw errors::Error(ErrPoolClosed);
  }
  if (idle_.empty()) return Grant{nullptr, true};
  FreeSlotLocked();
  return Grant{TakeIdle(idle_, fiber::CurrentLoop())};
}



void Pool::EnterOpening(std::optional<fiber::GatePass>& place, Clock::time_point deadline) {
  place.emplace(opening_, Clock::now());  // a free place, or none
  if (*place) return;
  // The server did not take the last one: a caller more would only add a
  // connect it gives up on, so the answer is the outage's, now.
  if (open_failed_.load()) {
    refused_opens_.fetch_add(1, std::memory_order_relaxed);
    throw errors::Error(&ErrConnection,
                        "the database did not take the last connection; others are being tried");
  }
  place.emplace(opening_, deadline);
  if (!*place) throw errors::Error(closed_.load() ? ErrPoolClosed : ErrPoolTimeout);
}

namespace {

struct Counted {
  explicit Counted(std::atomic<int32_t>& n) : n_(n) { n_.fetch_add(1); }
  ~Counted() { n_.fetch_sub(1); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  std::atomic<int32_t>& n_;
};

}  // namespace

// Opens a connection in a slot already counted; a failure frees the slot.
std::unique_ptr<Connection> Pool::OpenInSlot(Clock::time_point deadline) {
  std::unique_ptr<Connection> conn;
  const auto start = Clock::now();
  try {
    std::optional<fiber::GatePass> place;
    EnterOpening(place, deadline);
    const Counted opening(opening_now_);
    try {
      conn = OpenCurrent(deadline);
    } catch (const errors::Error& e) {
      // A caller out of time proves nothing about the server.
      if (errors::Is(e, ErrConnection) && Clock::now() < deadline) open_failed_.store(true);
      throw;
    }
  } catch (...) {
    const auto spent = Clock::now() - start;
    std::lock_guard lk(mu_);
    counters_.opening_ns += std::chrono::nanoseconds(spent).count();
    FreeSlotLocked();
    throw;
  }
  open_failed_.store(false);
  Availability().Back();
  const auto spent = Clock::now() - start;
  std::lock_guard lk(mu_);
  counters_.opening_ns += std::chrono::nanoseconds(spent).count();
  ++counters_.opened_conns;
  StartMaintenanceLocked();
  return conn;
}

bool Pool::OfCurrentServer(const Connection& conn) const noexcept {
  return conn.generation == generation_.load();
}

std::unique_ptr<Connection> Pool::OpenCurrent(Clock::time_point deadline) {
  const uint64_t generation = generation_.load();
  const bool standby = use_standby_.load() && standby_;
  std::unique_ptr<Connection> conn;
  if (standby) {
    try {
      conn = Connection::Open(*standby_, deadline, &closed_);
    } catch (const std::exception& e) {
      // A standby that does not answer sends the reads back to the primary
      // now, not after the next check; a caller out of time proves nothing.
      if (Clock::now() >= deadline || closed_.load()) throw;
      if (standby_lost_) standby_lost_(e);
      UseStandby(false);
      conn = Connection::Open(cfg_, deadline, &closed_);
      conn->generation = generation_.load();
      return conn;
    }
  } else {
    conn = Connection::Open(cfg_, deadline, &closed_);
  }
  conn->generation = generation;
  return conn;
}

void Pool::SetStandby(Config standby, std::function<void(const std::exception&)> lost) {
  Config c = cfg_;
  c.conn_params = std::move(standby.conn_params);
  if (standby.connect_timeout.count() > 0) c.connect_timeout = standby.connect_timeout;
  standby_ = std::make_unique<const Config>(std::move(c));
  standby_lost_ = std::move(lost);
}

void Pool::UseStandby(bool on) {
  if (!standby_) return;
  std::vector<std::unique_ptr<Connection>> doomed;
  {
    std::lock_guard lk(mu_);
    if (use_standby_.load() == on) return;
    use_standby_.store(on);
    generation_.fetch_add(1);
    doomed.swap(idle_);
    idle_.reserve(static_cast<size_t>(cfg_.max_conns));
    counters_.closed_conns += static_cast<int64_t>(doomed.size());
    for (size_t i = 0; i < doomed.size(); ++i) FreeSlotLocked();
  }
  doomed.clear();  // closes the sockets outside the lock
}

Pool::Grant Pool::WaitTurn(std::unique_lock<std::mutex>& lk, Clock::time_point deadline) {
  Waiter me;
  waiters_.push_back(&me);
  lk.unlock();
  const auto start = Clock::now();
  me.signal.Wait(deadline);
  const auto waited = Clock::now() - start;
  lk.lock();
  counters_.queued_ns += std::chrono::nanoseconds(waited).count();
  if (acquire_wait_ != nullptr) acquire_wait_->Observe(std::chrono::duration<double>(waited).count());
  if (me.queued) {
    // The deadline passed first.
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &me));
    if (!closed_.load()) {
      ++counters_.timeouts;
      if (acquire_timeouts_ != nullptr) acquire_timeouts_->Inc();
    }
    throw errors::Error(closed_.load() ? ErrPoolClosed : ErrPoolTimeout);
  }
  if (!me.grant.conn && !me.grant.slot) throw errors::Error(ErrPoolClosed);
  return std::move(me.grant);
}

void Pool::HandOverLocked(std::unique_ptr<Connection> conn) noexcept {
  if (waiters_.empty()) {
    idle_.push_back(std::move(conn));  // capacity reserved: never allocates
    return;
  }
  Waiter* w = waiters_.front();
  waiters_.pop_front();
  w->queued = false;
  w->grant.conn = std::move(conn);
  w->signal.Notify();
}

void Pool::FreeSlotLocked() noexcept {
  if (waiters_.empty()) {
    --total_;
    return;
  }
  Waiter* w = waiters_.front();
  waiters_.pop_front();
  w->queued = false;
  w->grant.slot = true;
  w->signal.Notify();
}

// Those woken with nothing find the pool closed.
void Pool::WakeAllLocked() noexcept {
  for (Waiter* w : waiters_) {
    w->queued = false;
    w->signal.Notify();
  }
  waiters_.clear();
}

void Pool::StartMaintenanceLocked() {
  // Started on the first successful connect, so that a pool whose server is
  // unreachable has no background work to wait for when it is closed.
  if (maintainer_.joinable() || closed_.load()) return;
  maintainer_ = std::thread([this] { Maintain(); });
}

void Pool::Maintain() {
  std::unique_lock lk(mu_);
  while (!closed_.load()) {
    // Retire idle connections past their lifetime or idle time (keeping
    // pool_min_conns), and those the server has closed.
    const auto now = Clock::now();
    std::vector<std::unique_ptr<Connection>> doomed;
    for (auto it = idle_.begin(); it != idle_.end();) {
      Connection& c = **it;
      const bool expired = Expired(cfg_, c, now);
      const bool idle_long = cfg_.max_conn_idle_time.count() > 0 &&
                             now - c.last_used() > cfg_.max_conn_idle_time &&
                             total_ - static_cast<int32_t>(doomed.size()) > cfg_.min_conns;
      if (expired || idle_long || !c.LooksAlive()) {
        doomed.push_back(std::move(*it));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
    if (!doomed.empty()) {
      counters_.closed_conns += static_cast<int64_t>(doomed.size());
      for (size_t i = 0; i < doomed.size(); ++i) FreeSlotLocked();
      lk.unlock();
      doomed.clear();
      lk.lock();
    }

    // Keep pool_min_conns open.
    while (!closed_.load() && total_ < cfg_.min_conns) {
      ++total_;
      lk.unlock();
      std::unique_ptr<Connection> conn;
      try {
        conn = OpenCurrent(Clock::now() + kBackgroundConnectTimeout);
      } catch (...) {
      }
      lk.lock();
      if (!conn) {
        FreeSlotLocked();
        break;  // try again next round
      }
      ++counters_.opened_conns;
      if (closed_.load()) {
        --total_;
        ++counters_.closed_conns;
        lk.unlock();
        conn.reset();
        lk.lock();
        break;
      }
      HandOverLocked(std::move(conn));
    }

    const auto period =
        cfg_.health_check_period.count() > 0
            ? cfg_.health_check_period
            : std::chrono::duration_cast<std::chrono::milliseconds>(kFallbackMaintainPeriod);
    maintain_cv_.wait_for(lk, period, [this] { return closed_.load(); });
  }
}

template <class F>
auto Pool::OnConnection(bool repeatable, F&& send) -> std::invoke_result_t<F&, Connection&> {
  bool unchecked = false;
  {
    Lease conn(this, Take(AcquireDeadline(), repeatable ? &unchecked : nullptr));
    try {
      return send(*conn);
    } catch (...) {
      // A session that died while idle: sent again on a checked or new
      // connection. One that did not answer in time may still run it.
      if (!unchecked || !conn->Broken() || conn->TimedOut()) throw;
      NoteDeadSession();
    }
  }
  Lease conn(this, Take(AcquireDeadline()));
  return send(*conn);
}

namespace {

bool AllRead(std::span<const Statement> stmts) {
  return std::all_of(stmts.begin(), stmts.end(), [](const Statement& s) { return IsRead(s.sql); });
}

}  // namespace

Result Pool::Run(std::string_view sql, std::span<const Param> params) {
  if (sql.starts_with(kPointRead)) {
    if (const void* loop = fiber::CurrentLoop()) return RunShared(loop, sql, params);
  }
  CheckRecordedWrite(sql);
  // A write is run on a checked connection: it could not be sent again
  // (unless marked safe to repeat).
  return OnConnection(IsRead(sql), [&](Connection& c) { return c.Run(sql, params); });
}

std::vector<Result> Pool::RunPipeline(std::span<const Statement> stmts) {
  CheckRecordedWrite(stmts);
  return OnConnection(AllRead(stmts), [&](Connection& c) { return c.RunPipeline(stmts); });
}

std::vector<Outcome> Pool::RunEach(std::span<const Statement> stmts) {
  CheckRecordedWrite(stmts);
  return OnConnection(AllRead(stmts), [&](Connection& c) { return c.RunEach(stmts); });
}

// ---------------------------------------------------------------------------
// Point reads on a loop's shared connection

// One caller, on its own stack while it waits.
struct Pool::SharedRead {
  std::string_view sql;
  std::span<const Param> params;
  Connection::Queued queued;
  Connection::SharedAnswer answer;
  bool done = false;
  fiber::Parking parking;
};

// A pooled connection that one loop's callers share while any of them waits;
// back to the pool when the last is answered. Its reads go out in batches,
// each ended by a sync, and answers come in the order of `reads`. Whoever
// reads (one caller at a time) hands each answer to its caller and, on
// leaving, wakes the next caller still waiting so that it reads on. Only the
// loop's thread touches it.
struct Pool::SharedLink {
  SharedLink(Pool* p, SharedLoop* l, std::unique_ptr<Connection> c)
      : pool(p), loop(l), conn(std::move(c)) {}
  ~SharedLink() {
    if (!broken && conn->LeaveShared()) {
      pool->Put(std::move(conn));
    } else {
      pool->Discard(std::move(conn));
    }
  }
  SharedLink(const SharedLink&) = delete;
  SharedLink& operator=(const SharedLink&) = delete;

  bool Idle() const { return head == reads.size() && syncs_due == 0 && !flushing && !reading; }
  // Reads sent and not yet answered.
  size_t Sent() const { return reads.size() - head - queued; }
  // Something is due from the server.
  bool Due() const { return Sent() > 0 || syncs_due > 0; }
  SharedRead* First() const { return head < reads.size() ? reads[head] : nullptr; }
  void PopFront() { fiber::PopFront(reads, head); }

  Pool* pool;
  SharedLoop* loop;
  std::unique_ptr<Connection> conn;
  std::vector<SharedRead*> reads;  // unanswered, first sent first
  size_t head = 0;
  size_t queued = 0;     // the last reads, not yet in a batch
  int syncs_due = 0;     // batches sent whose sync is not in
  bool flushing = false; // a caller is about to send, or sending, a batch
  bool reading = false;
  bool broken = false;
};

struct Pool::SharedLoop {
  std::shared_ptr<SharedLink> link;
  size_t last_batch = 2;  // reads the last batch carried; a fresh start counts as busy
  bool taking = false;    // a caller is taking the link's connection
  std::vector<fiber::Parking*> waiting;  // callers waiting for it meanwhile
};

// Here, where SharedLoop is complete: the member shared_ destroys its entries.
Pool::Pool(Config config)
    : cfg_(Normalised(std::move(config))), opening_(cfg_.max_opening) {
  // Put must not allocate: it runs in destructors.
  idle_.reserve(static_cast<size_t>(cfg_.max_conns));
  counters_.max_conns = cfg_.max_conns;
}

Pool::~Pool() { Close(); }

// The session is lost: every caller waiting on the link runs its read again
// on a connection of its own, the loop's next caller takes another, and a
// caller still waiting for the socket is woken by the shutdown.
void Pool::BreakShared(SharedLink& link, SharedRead* self, std::exception_ptr why) noexcept {
  if (link.broken) return;
  link.broken = true;
  link.conn->MarkBroken();
  link.conn->Shutdown();
  for (size_t i = link.head; i < link.reads.size(); ++i) {
    SharedRead* read = link.reads[i];
    if (why) {
      read->answer.error = why;
    } else {
      read->answer.again = true;
    }
    read->done = true;
    if (read != self) read->parking.Wake();
  }
  link.reads.clear();
  link.head = 0;
  link.queued = 0;
  link.syncs_due = 0;
}

// Hands the queued reads to the connection and sends them as a batch ended
// by a sync; those queued while it waits for the socket form the next batch,
// sent in turn, as no caller of theirs sends. A read goes to the connection
// only with its batch's sync: one whose batch a failure aborts is then always
// answered, and the session is back in step once the sync is in.
void Pool::FlushShared(SharedLink& link) {
  while (!link.broken && link.queued > 0) {
    const size_t batch = link.queued;
    bool sent = true;
    try {
      for (size_t i = link.reads.size() - batch; i < link.reads.size(); ++i) {
        link.reads[i]->queued = link.conn->QueueShared(link.reads[i]->sql, link.reads[i]->params);
      }
    } catch (...) {
      sent = false;  // the session is lost: nothing else throws here
    }
    if (!sent || !link.conn->SendShared()) {
      // Reads of a server that stopped answering are not run again: the
      // next connection would most likely wait as long.
      BreakShared(link, nullptr, link.conn->TimedOut() ? link.conn->TimeoutError() : nullptr);
      break;
    }
    ++link.syncs_due;
    link.queued -= batch;
    link.loop->last_batch = batch;
    shared_writes_.fetch_add(1, std::memory_order_relaxed);
  }
  link.flushing = false;
  // The callers of those reads may all wait with nobody reading.
  if (SharedRead* first = link.First(); first != nullptr && !link.reading && !link.broken) {
    first->parking.Wake();
  }
}

// Reads answers until the caller's own is in, then hands out those already
// read; the last caller waiting reads on to the batch's end. Then wakes the
// next waiting caller to read on.
void Pool::ReadShared(SharedLink& link, SharedRead* self) {
  link.reading = true;
  while (!link.broken && link.Due()) {
    // The next answer is the first sent read's, or else a sync.
    SharedRead* first = link.Sent() > 0 ? link.First() : nullptr;
    const bool wait = !self->done || first == nullptr;
    const auto got = link.conn->NextShared(wait, first != nullptr ? first->sql : std::string_view(),
                                           first != nullptr ? &first->queued : nullptr,
                                           first != nullptr ? &first->answer : nullptr);
    if (got == Connection::Answer::kNone) break;
    if (got == Connection::Answer::kLost) {
      BreakShared(link, self, link.conn->TimedOut() ? link.conn->TimeoutError() : nullptr);
      break;
    }
    if (got == Connection::Answer::kDone) {
      link.PopFront();
      first->done = true;
      if (first != self) first->parking.Wake();
    } else if (got == Connection::Answer::kSync) {
      --link.syncs_due;
    }
  }
  link.reading = false;
  if (SharedRead* next = link.First(); next != nullptr && !link.broken) next->parking.Wake();
}

Result Pool::RunShared(const void* loop, std::string_view sql, std::span<const Param> params) {
  // On a connection of its own: the link is lost or being taken, or its
  // answer must be had afresh.
  auto alone = [&] {
    return OnConnection(true, [&](Connection& c) { return c.Run(sql, params); });
  };
  SharedLoop* shared = shared_.For(loop);
  // Too many values is the statement's own error, thrown alone.
  if (shared == nullptr || params.size() > Connection::kMaxParams) return alone();
  HeldConnections::Check(this);
  if (closed_.load()) throw errors::Error(ErrPoolClosed);
  std::shared_ptr<SharedLink> link;
  for (;;) {
    link = shared->link;
    if (link && !link->broken) break;
    link.reset();
    shared->link.reset();
    if (shared->taking) {
      // Another caller is taking the link's connection: this one waits for
      // it rather than take a connection of its own.
      fiber::Parking turn;
      shared->waiting.push_back(&turn);
      turn.Park();
      continue;
    }
    shared->taking = true;
    std::unique_ptr<Connection> conn;
    // One used lately is taken unchecked: a session found dead has its
    // reads run again.
    bool unchecked = false;
    auto wake_waiting = [&] {
      shared->taking = false;
      for (fiber::Parking* w : std::exchange(shared->waiting, {})) w->Wake();
    };
    try {
      conn = Take(AcquireDeadline(), &unchecked);
    } catch (...) {
      wake_waiting();  // they try in turn
      throw;
    }
    // Held by the loop, not by this caller.
    HeldConnections::Returned(conn.get());
    // Callers of many requests share it: it carries no request's name.
    conn->WantSessionName({});
    bool named = true;
    try {
      conn->SyncSessionName();
    } catch (...) {
      named = false;
    }
    if (!named || !conn->EnterShared()) {
      Discard(std::move(conn));
      wake_waiting();
      return alone();
    }
    link = std::make_shared<SharedLink>(this, shared, std::move(conn));
    shared->link = link;
    wake_waiting();
    break;
  }
  trace::StatementTimer timer(sql);
  SharedRead me;
  me.sql = sql;
  me.params = params;
  shared_reads_.fetch_add(1, std::memory_order_relaxed);
  link->reads.push_back(&me);
  ++link->queued;
  if (!link->flushing) {
    // The first caller of a turn sends for all: on a busy loop (the last
    // batch carried others' reads too, or one is still out) it lets the
    // loop's other ready work run first, which queues its reads behind its
    // own; on a quiet one that pass would gather nothing. Batches go out
    // while others are still answered, so that the server always has the
    // next one at hand.
    link->flushing = true;
    if (shared->last_batch > 1 || link->syncs_due > 0) fiber::Yield();
    FlushShared(*link);
  }
  while (!me.done) {
    if (!link->reading && !link->broken && link->Due()) {
      ReadShared(*link, &me);
    } else if (!me.done) {
      me.parking.Park();
    }
  }
  const bool lost = link->broken;
  if ((lost || link->Idle()) && shared->link == link) shared->link.reset();
  link.reset();  // the last caller gives the connection back
  if (me.answer.again) {
    timer.Cancel();
    // A session found dead may mean a restart: those idle since are checked.
    if (lost) NoteDeadSession();
    return alone();
  }
  if (me.answer.error) std::rethrow_exception(me.answer.error);
  return std::move(me.answer.result);
}

void Pool::ExecScript(std::string_view sql) {
  Lease conn(this, Take(AcquireDeadline()));
  conn->Exec(sql);
}

void Pool::Ping(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  Lease conn(this, Take(deadline));
  conn->Ping(deadline);
}

std::unique_ptr<Tx> Pool::Begin(TxOptions options) {
  for (bool retried = false;; retried = true) {
    bool unchecked = false;
    std::unique_ptr<Connection> conn = Take(AcquireDeadline(), retried ? nullptr : &unchecked);
    try {
      conn->Exec(BeginSql(options));
    } catch (...) {
      // BEGIN changes nothing: on a session that died while idle it runs
      // again on a checked or new connection.
      const bool dead = unchecked && conn->Broken() && !conn->TimedOut();
      Put(std::move(conn));
      if (!dead) throw;
      NoteDeadSession();
      continue;
    }
    return std::unique_ptr<Tx>(new Tx(this, std::move(conn)));
  }
}

Conn Pool::Acquire() { return Conn(this, Take(AcquireDeadline())); }

// ---------------------------------------------------------------------------
// Tx

Tx::Tx(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}

Tx::~Tx() { Rollback(); }

void Tx::Enter(Phase p) {
  if (p == Phase::kLock && phase_ >= Phase::kDraw) {
    // The block cannot commit after this: the caller's order is wrong.
    failed_ = true;
    throw errors::Error(ErrLockAfterDraw);
  }
  phase_ = std::max(phase_, p);
}

void Tx::EnterPhases(std::span<const Statement> stmts) {
  for (const Statement& s : stmts) Enter(s.phase);
}

Result Tx::Run(std::string_view sql, std::span<const Param> params) {
  if (!conn_) throw errors::Error(ErrTxDone);
  try {
    return conn_->Run(sql, params);
  } catch (...) {
    failed_ = true;
    throw;
  }
}

std::vector<Result> Tx::RunPipeline(std::span<const Statement> stmts) {
  if (!conn_) throw errors::Error(ErrTxDone);
  EnterPhases(stmts);
  try {
    return conn_->RunPipeline(stmts);
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void Tx::ExecScript(std::string_view sql) {
  if (!conn_) throw errors::Error(ErrTxDone);
  try {
    conn_->Exec(sql);
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void Tx::Commit() { CommitPipeline({}); }

void Tx::RefuseIfFailed() {
  if (!conn_) throw errors::Error(ErrTxDone);
  if (failed_ || conn_->InFailedTransaction()) {
    failed_ = true;
    Rollback();
    throw errors::Error(ErrTxRollback);
  }
}

void Tx::EndAfterError() noexcept {
  if (conn_->InFailedTransaction()) {
    Rollback();
  } else {
    Release();
  }
}

void Tx::Finish(const Result& commit) {
  Release();
  if (commit.CommandTag() == kRollbackTag) {
    failed_ = true;
    throw errors::Error(ErrTxRollback);
  }
}

std::vector<Result> Tx::CommitPipeline(std::span<const Statement> stmts) {
  RefuseIfFailed();
  EnterPhases(stmts);
  // The caller's commit note rides last, in the same round trip.
  CommitNote* note = PendingCommitNote();
  std::vector<Statement> with_note;
  if (note != nullptr) {
    with_note.assign(stmts.begin(), stmts.end());
    with_note.emplace_back(note->Sql(), note->Params());
    stmts = with_note;
  }
  std::vector<Result> results;
  try {
    if (stmts.empty()) {
      results.push_back(conn_->Exec(kCommit));
    } else {
      results = conn_->RunPipeline(stmts, kCommit);
    }
  } catch (const std::exception& e) {
    // A failed statement has aborted the block and COMMIT was skipped: roll
    // back. A failed COMMIT (a deferred constraint, a serialization failure)
    // has ended the block already. The connection goes back if still sound.
    failed_ = true;
    if (note != nullptr) NoteFailure(*note, e);
    EndAfterError();
    throw;
  }
  const Result commit = std::move(results.back());
  results.pop_back();
  bool noted = false;
  if (note != nullptr) {
    noted = NoteWrote(results.back());
    results.pop_back();
  }
  Finish(commit);
  if (noted) note->MarkWritten();
  return results;
}

std::vector<Result> Tx::CommitPipelineKeeping(std::span<const Statement> stmts,
                                              size_t optional_from, bool* kept) {
  *kept = true;
  if (optional_from >= stmts.size()) return CommitPipeline(stmts);
  RefuseIfFailed();
  EnterPhases(stmts);
  const auto tail = stmts.begin() + static_cast<std::ptrdiff_t>(optional_from);
  std::vector<Statement> all(stmts.begin(), tail);
  // The caller's commit note goes with the statements that must commit.
  CommitNote* note = PendingCommitNote();
  if (note != nullptr) {
    all.emplace_back(note->Sql(), note->Params());
    ++optional_from;
  }
  all.emplace_back(kOptionalSavepoint);
  all.insert(all.end(), tail, stmts.end());
  std::vector<Result> results;
  size_t failed_at = all.size();
  try {
    results = conn_->RunPipeline(all, kCommit, &failed_at);
  } catch (const std::exception& e) {
    failed_ = true;
    const bool in_tail = failed_at > optional_from && failed_at < all.size() &&
                         !conn_->Broken() && conn_->InFailedTransaction();
    if (!in_tail) {
      if (note != nullptr) NoteFailure(*note, e);
      EndAfterError();
      throw;
    }
  }
  if (failed_) {
    // Only the optional statements failed: undo them, commit the rest. The
    // note ran before the savepoint; asked again it tells whether its row is
    // this transaction's.
    Result commit;
    bool noted = false;
    try {
      conn_->Exec(kRollbackToOptional);
      if (note != nullptr) noted = NoteWrote(conn_->Run(note->Sql(), note->Params()));
      commit = conn_->Exec(kCommit);
    } catch (...) {
      EndAfterError();
      throw;
    }
    failed_ = false;
    Finish(commit);
    if (noted) note->MarkWritten();
    *kept = false;
    return {};
  }
  const bool noted = note != nullptr && NoteWrote(results[optional_from - 1]);
  const Result commit = std::move(results.back());
  results.pop_back();
  Finish(commit);
  if (noted) note->MarkWritten();
  results.erase(results.begin() + static_cast<std::ptrdiff_t>(optional_from));
  if (note != nullptr) results.erase(results.begin() + static_cast<std::ptrdiff_t>(optional_from - 1));
  return results;
}

void Tx::Rollback() noexcept {
  if (!conn_) return;
  try {
    conn_->Exec(kRollback);
  } catch (...) {
    conn_->MarkBroken();
  }
  Release();
}

void Tx::Release() noexcept { pool_->Put(std::move(conn_)); }

// ---------------------------------------------------------------------------
// Conn

Conn::Conn(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}

Conn::Conn(Conn&& other) noexcept : pool_(other.pool_), conn_(std::move(other.conn_)) {}

Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = other.pool_;
    conn_ = std::move(other.conn_);
  }
  return *this;
}

Conn::~Conn() { Release(); }

Result Conn::Run(std::string_view sql, std::span<const Param> params) {
  if (!conn_) throw errors::Error(ErrConnReleased);
  return conn_->Run(sql, params);
}

std::vector<Result> Conn::RunPipeline(std::span<const Statement> stmts) {
  if (!conn_) throw errors::Error(ErrConnReleased);
  return conn_->RunPipeline(stmts);
}

std::vector<Outcome> Conn::RunEach(std::span<const Statement> stmts) {
  if (!conn_) throw errors::Error(ErrConnReleased);
  return conn_->RunEach(stmts);
}

void Conn::ExecScript(std::string_view sql) {
  if (!conn_) throw errors::Error(ErrConnReleased);
  conn_->Exec(sql);
}

void Conn::Release() noexcept {
  if (!conn_) return;
  // Session state (advisory locks, settings, temporary tables) must not leak
  // to the next user; a session still inside a transaction is simply closed.
  if (conn_->Reusable()) {
    try {
      conn_->Exec(kDiscardAll);
      conn_->ForgetStatements();
    } catch (...) {
      conn_->MarkBroken();
    }
  }
  pool_->Put(std::move(conn_));
}

// ---------------------------------------------------------------------------

std::unique_ptr<Pool> Open(std::string_view conn_string, const OpenOptions& options) {
  if (conn_string.empty()) throw errors::Text("database: DATABASE_URL is empty");
  Config cfg;
  try {
    cfg = ParseConfig(conn_string);
  } catch (const std::exception& e) {
    throw errors::Wrap("database: parse config", e);
  }
  cfg.trace_sessions = options.trace_sessions;
  const bool named = std::any_of(cfg.conn_params.begin(), cfg.conn_params.end(),
                                 [](const auto& kv) { return kv.first == "application_name"; });
  if (!named && !options.application_name.empty()) {
    cfg.conn_params.emplace_back("application_name", std::string(options.application_name));
  }
  std::unique_ptr<Pool> pool;
  try {
    pool = std::make_unique<Pool>(std::move(cfg));
  } catch (const std::exception& e) {
    throw errors::Wrap("database: create pool", e);
  }
  return pool;
}

std::unique_ptr<Pool> New(std::string_view conn_string, std::chrono::milliseconds ping_timeout) {
  std::unique_ptr<Pool> pool = Open(conn_string);
  try {
    pool->Ping(ping_timeout);
  } catch (const std::exception& e) {
    pool->Close();
    throw errors::Wrap("database: ping", e);
  }
  return pool;
}

}  // namespace database
