#pragma once
// A pool that reads from a streaming hot standby while the standby answers
// and keeps up, and from its own server otherwise.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "pkg/database/config.hpp"

namespace database {

class Pool;

// A WAL position ("16/B374D848") as a number; nullopt when malformed.
std::optional<uint64_t> ParseLSN(std::string_view text);

// How far a standby is behind, from samples of the primary's WAL position:
// the age of the oldest position the standby has not replayed yet.
class LagClock {
 public:
  // The primary stood at `primary` at `at` (read before the standby's
  // `replayed`); returns the lag.
  std::chrono::milliseconds Note(std::chrono::steady_clock::time_point at, uint64_t primary,
                                 uint64_t replayed);

 private:
  std::deque<std::pair<std::chrono::steady_clock::time_point, uint64_t>> unreplayed_;
};

enum class StandbyState { kStarting, kStreaming, kLagging, kUnavailable };
std::string_view StateName(StandbyState s);

struct StandbyStatus {
  StandbyState state = StandbyState::kStarting;
  std::chrono::milliseconds lag{0};  // when it answered
  bool in_use = false;
};

struct StandbyOptions {
  // Past this lag the reads go back to the primary until it catches up.
  std::chrono::milliseconds max_lag = std::chrono::seconds(30);
  // Between two checks.
  std::chrono::milliseconds period = std::chrono::seconds(1);
  // A check's round trips give up after this.
  std::chrono::milliseconds probe_timeout = std::chrono::seconds(2);
};

// Checks the standby every period (and at once on construction): it must
// answer, be in recovery and lag no more than max_lag. While it does, `reads`
// opens its connections there; otherwise on its own server. `changed` is
// called once per change of use, with the state and why (an outage is one
// call, however long it lasts).
class StandbyWatch : public std::enable_shared_from_this<StandbyWatch> {
 public:
  using Changed = std::function<void(bool in_use, const StandbyStatus& now, std::string_view why)>;
  // Sets `standby` as the standby of `reads` (a pool of its own: its idle
  // connections are dropped at each switch), checks once and starts watching.
  static std::shared_ptr<StandbyWatch> Start(std::shared_ptr<Pool> primary,
                                             std::shared_ptr<Pool> reads, const Config& standby,
                                             StandbyOptions options, Changed changed);
  StandbyWatch(std::shared_ptr<Pool> primary, std::shared_ptr<Pool> reads, const Config& standby,
               StandbyOptions options, Changed changed);
  ~StandbyWatch();
  StandbyWatch(const StandbyWatch&) = delete;
  StandbyWatch& operator=(const StandbyWatch&) = delete;

  StandbyStatus Status() const;

 private:
  void Loop();
  void Check();
  // Records the outcome; switches the pool and reports a change of use.
  void Settle(StandbyState state, std::chrono::milliseconds lag, std::string_view why);

  std::shared_ptr<Pool> primary_;
  std::shared_ptr<Pool> reads_;
  std::unique_ptr<Pool> probe_;
  StandbyOptions opt_;
  Changed changed_;
  LagClock lag_clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  StandbyStatus status_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace database
