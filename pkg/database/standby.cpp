/*
 * Decides, again and again, whether a standby server is fit to serve reads, and switches the read
 * pool to or from it. Start makes the first check on the caller's thread and then starts a thread
 * that repeats it every period until the watch is destroyed. A check compares the primary's write
 * position with what the standby has replayed, turns the gap into a time, and hands the verdict to
 * Settle, which the read pool's error callback also calls. mu_ guards the status, the stop flag
 * and the lag clock, and is not held during queries or callbacks.
 */
#include "pkg/database/standby.hpp"

#include <charconv>

#include "pkg/database/database.hpp"
#include "pkg/logger/caught.hpp"

namespace database {
namespace {

constexpr std::string_view kPrimaryPosition = "SELECT pg_current_wal_lsn()::text";
// A server with no replay position gives NULL, sent here as ''; ParseLSN refuses that, and the
// standby counts as unavailable.
constexpr std::string_view kStandbyPosition =
    "SELECT pg_is_in_recovery(), COALESCE(pg_last_wal_replay_lsn()::text, '')";

// The probe's own session: one connection, opened with a short time-out.
Config ProbeConfig(const Config& standby, std::chrono::milliseconds timeout) {
  Config c = standby;
  c.max_conns = 1;
  c.min_conns = 0;
  c.acquire_timeout = timeout;
  bool has_timeout = false;
  for (const auto& [k, v] : c.conn_params) has_timeout = has_timeout || k == "connect_timeout";
  if (!has_timeout) {
    // libpq takes whole seconds and reads 0 as no limit, so 400 ms becomes 1, not 0; 2500 ms
    // becomes 2.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    c.conn_params.emplace_back("connect_timeout", std::to_string(secs < 1 ? 1 : secs));
    c.connect_timeout = timeout;
  }
  return c;
}

}  // namespace

// Two hexadecimal halves of 32 bits each: "16/B374D848" gives 0x16B374D848, so positions compare
// as plain integers.
std::optional<uint64_t> ParseLSN(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 >= text.size()) return std::nullopt;
  uint64_t hi = 0, lo = 0;
  const char* b = text.data();
  const char* e = text.data() + text.size();
  auto r1 = std::from_chars(b, b + slash, hi, 16);
  auto r2 = std::from_chars(b + slash + 1, e, lo, 16);
  // from_chars stops at the first character it cannot use, so the end pointers catch trailing text
  // such as the second slash in "1/2/3".
  if (r1.ec != std::errc() || r1.ptr != b + slash || r2.ec != std::errc() || r2.ptr != e ||
      hi > 0xFFFFFFFFu || lo > 0xFFFFFFFFu) {
    return std::nullopt;
  }
  return (hi << 32) | lo;
}

// The lag is the age of the oldest primary position not yet replayed. With replay stuck at 90,
// primary 100 at 0 s and 200 at 5 s give a lag of 5 s; once 100 is replayed, the age counts from
// the 200 sample. An idle primary adds no samples, so a standby that has caught up stays at 0.
std::chrono::milliseconds LagClock::Note(std::chrono::steady_clock::time_point at,
                                         uint64_t primary, uint64_t replayed) {
  // Only new positions are kept; the front is the oldest not yet replayed.
  if (unreplayed_.empty() || unreplayed_.back().second < primary) {
    // Bounded: past the cap the newest sample moves forward instead, which
    // leaves the front, and with it the lag, as it is.
    if (unreplayed_.size() >= 4096) unreplayed_.pop_back();
    unreplayed_.emplace_back(at, primary);
  }
  while (!unreplayed_.empty() && unreplayed_.front().second <= replayed) unreplayed_.pop_front();
  if (unreplayed_.empty()) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(at - unreplayed_.front().first);
}

std::string_view StateName(StandbyState s) {
  switch (s) {
    case StandbyState::kStarting: return "starting";
    case StandbyState::kStreaming: return "streaming";
    case StandbyState::kLagging: return "lagging";
    case StandbyState::kUnavailable: return "unavailable";
  }
  return "unavailable";
}

std::shared_ptr<StandbyWatch> StandbyWatch::Start(std::shared_ptr<Pool> primary,
                                                  std::shared_ptr<Pool> reads,
                                                  const Config& standby, StandbyOptions options,
                                                  Changed changed) {
  auto w = std::make_shared<StandbyWatch>(std::move(primary), reads, standby, options,
                                          std::move(changed));
  // The watch owns the read pool, so a strong pointer kept in the pool's callback would tie the
  // two together for good.
  std::weak_ptr<StandbyWatch> weak = w;
  reads->SetStandby(standby, [weak](const std::exception& e) {
    if (auto watch = weak.lock()) watch->Settle(StandbyState::kUnavailable, {}, e.what());
  });
  w->Check();
  // A raw pointer is enough because the destructor joins the thread; a shared one would keep the
  // watch alive and the destructor from running.
  w->thread_ = std::thread([raw = w.get()] { raw->Loop(); });
  return w;
}

StandbyWatch::StandbyWatch(std::shared_ptr<Pool> primary, std::shared_ptr<Pool> reads,
                           const Config& standby, StandbyOptions options, Changed changed)
    : primary_(std::move(primary)),
      reads_(std::move(reads)),
      probe_(std::make_unique<Pool>(ProbeConfig(standby, options.probe_timeout))),
      opt_(options),
      changed_(std::move(changed)) {}

StandbyWatch::~StandbyWatch() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // The thread may be in the middle of a check, so it has to end before the probe pool is closed.
  if (thread_.joinable()) thread_.join();
  probe_->Close();
}

StandbyStatus StandbyWatch::Status() const {
  std::lock_guard lk(mu_);
  return status_;
}

void StandbyWatch::Loop() {
  std::unique_lock lk(mu_);
  while (!stop_) {
    cv_.wait_for(lk, opt_.period, [this] { return stop_; });
    if (stop_) break;
    // Check and Settle lock mu_ themselves, and Status must not wait for the queries.
    lk.unlock();
    Check();
    lk.lock();
  }
}

void StandbyWatch::Check() {
  std::optional<uint64_t> primary;
  const auto at = std::chrono::steady_clock::now();
  try {
    primary = ParseLSN(primary_->QueryRow(kPrimaryPosition).String(0));
  } catch (const std::exception& e) {
    // The primary's own trouble shows elsewhere; the lag is then unknown
    // and the standby judged by its answer alone. An outage is logged once
    // when it begins (database_unavailable), not at every check.
    if (!Unreachable(e)) logger::WarnCaught("standby_primary_position_unread", e);
  }
  bool recovering = false;
  std::optional<uint64_t> replayed;
  try {
    probe_->Ping(opt_.probe_timeout);
    Row r = probe_->QueryRow(kStandbyPosition);
    recovering = r.Bool(0);
    replayed = ParseLSN(r.String(1));
  } catch (const std::exception& e) {
    Settle(StandbyState::kUnavailable, {}, e.what());
    return;
  }
  // A server that is not in recovery takes writes of its own and no longer just follows the
  // primary.
  if (!recovering || !replayed) {
    Settle(StandbyState::kUnavailable, {}, "not a standby in recovery");
    return;
  }
  std::chrono::milliseconds lag{0};
  {
    std::lock_guard lk(mu_);
    // Without a primary position the lag stays 0, so a standby that answers is still used.
    if (primary) lag = lag_clock_.Note(at, *primary, *replayed);
  }
  if (lag > opt_.max_lag) {
    Settle(StandbyState::kLagging, lag, "replay lags past the bound");
    return;
  }
  Settle(StandbyState::kStreaming, lag, "streaming");
}

void StandbyWatch::Settle(StandbyState state, std::chrono::milliseconds lag, std::string_view why) {
  const bool use = state == StandbyState::kStreaming;
  StandbyStatus now;
  bool report = false;
  {
    std::lock_guard lk(mu_);
    // Starting counts as in use, so that a standby down from the start is
    // reported once too.
    const bool was = status_.in_use || status_.state == StandbyState::kStarting;
    status_.state = state;
    status_.lag = lag;
    status_.in_use = use;
    // A report is due when use changes: starting to unavailable reports, starting to streaming
    // does not, nor does lagging to unavailable.
    report = was != use;
    now = status_;
  }
  reads_->UseStandby(use);
  // Called after mu_ is released, so the callback may ask for Status. The text in why may belong
  // to an exception and lasts only for this call.
  if (report && changed_) changed_(use, now, why);
}

}  // namespace database
