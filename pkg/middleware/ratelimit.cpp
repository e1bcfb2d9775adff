/*
 * Limits requests per key and window, counting in Redis and, if so configured, in process memory
 * while Redis fails. Decide does the counting and returns a verdict: whether the request is
 * refused, and the action that answers it or passes it on. The call operator runs that action at
 * once, while Handler wraps Decide in a Gate. Refusals and uncounted passes go to metrics series
 * that the constructors look up beforehand.
 */
#include "pkg/middleware/ratelimit.hpp"

#include <atomic>
#include <boost/json/string.hpp>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/metrics/metrics.hpp"
#include "pkg/redis/ratelimit.hpp"

namespace middleware {

// Counts for the current window only, under one mutex; the outage flag is atomic and needs no
// lock.
class LocalWindows {
 public:
  // Counts one request under `key` in the window holding `now`; nullopt when
  // the table is full (a flood of distinct keys: refused, never let through).
  std::optional<bool> Allow(const std::string& key, int64_t limit,
                            std::chrono::milliseconds window,
                            std::chrono::system_clock::time_point now) {
    // Numbers the windows from the epoch: at 125000 ms with a 60000 ms window this is 2, which
    // began at 120000. A window of zero or less would divide by zero, so it becomes the single
    // window 0, whose counts never reset.
    const int64_t w = window.count() > 0
                          ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                now.time_since_epoch())
                                    .count() /
                                window.count()
                          : 0;
    std::lock_guard lock(mu_);
    // A new window drops the whole table, which also frees room for new keys.
    if (w != window_) {
      counts_.clear();
      window_ = w;
    }
    auto it = counts_.find(key);
    if (it == counts_.end()) {
      // Only new keys are turned away at 65536 entries; those already in the table go on being
      // counted.
      if (counts_.size() >= kMaxKeys) return std::nullopt;
      it = counts_.emplace(key, 0).first;
    }
    // Counts first and compares after: with a limit of 3, requests one to three pass and the
    // fourth is refused. Refused requests add to the count too.
    return ++it->second <= limit;
  }
  // True for the first fall-back of an outage, to be logged.
  bool Fell() { return !falling_.exchange(true); }
  // Runs after each successful Redis call, so it reads the flag first and writes only when an
  // outage has just ended.
  void Recovered() {
    if (falling_.load(std::memory_order_relaxed)) falling_.store(false);
  }

 private:
  static constexpr size_t kMaxKeys = 1 << 16;
  std::mutex mu_;
  int64_t window_ = -1;
  std::unordered_map<std::string, int64_t> counts_;
  std::atomic<bool> falling_{false};
};

RateLimiter::RateLimiter(std::shared_ptr<redis::Client> rdb, KeyFunc key, int64_t limit,
                         std::chrono::milliseconds window, RateLimiterOptions opts)
    : rdb_(std::move(rdb)),
      key_(std::move(key)),
      limit_(limit),
      window_(window),
      opts_(std::move(opts)) {
  if (opts_.local_fallback) local_ = std::make_shared<LocalWindows>();
  NameSeries();
}

RateLimiter::RateLimiter(std::shared_ptr<redis::Client> rdb, std::string prefix, KeyFunc key,
                         int64_t limit, std::chrono::milliseconds window, RateLimiterOptions opts)
    : RateLimiter(std::move(rdb), std::move(key), limit, window, std::move(opts)) {
  prefix_ = std::move(prefix);
  // The delegated constructor named the series while prefix_ was still empty, so they must be
  // looked up again now.
  NameSeries();
}

// Keeps raw pointers to the counters, so the registry must outlive the limiter and not move them.
void RateLimiter::NameSeries() {
  std::string name = opts_.name;
  if (name.empty()) {
    std::string_view p = prefix_;
    if (p.starts_with("ratelimit:")) p.remove_prefix(10);
    if (p.ends_with(':')) p.remove_suffix(1);
    name = p.empty() ? "unnamed" : std::string(p);
  }
  auto& registry = metrics::Default();
  auto& refusals = registry.Counter("ratelimit_refusals_total",
                                    "Requests a rate limiter refused: over the limit (429) or, "
                                    "failing closed, for want of Redis (503).",
                                    {"limiter", "reason"});
  over_limit_ = &refusals.CounterWith({name, "limit"});
  unavailable_ = &refusals.CounterWith({name, "unavailable"});
  fail_opens_ = &registry
                     .Counter("ratelimit_fail_opens_total",
                              "Requests a rate limiter let through uncounted because Redis failed.",
                              {"limiter"})
                     .CounterWith({name});
}

httpserver::Gate::Verdict RateLimiter::Decide(httpserver::Request& req) const {
  const httpserver::Middleware pass = [](httpserver::Request& rq, httpserver::Response& rs,
                                         const httpserver::Handler& next) { next(rq, rs); };
  // Passes without calling the key function or touching a counter.
  if (!rdb_ || limit_ <= 0) return {false, pass};
  bool allowed = false;
  // Read once, so that Redis and the local fallback place the request in the same window.
  const auto now = opts_.now ? opts_.now() : std::chrono::system_clock::now();
  try {
    allowed = redis::Allow(rdb_.get(), prefix_, key_(req), limit_, window_, now);
    if (local_) local_->Recovered();
  } catch (const std::exception& e) {
    if (local_) {
      if (local_->Fell()) {
        req.Log().Warn("ratelimit_local", {{"limiter", boost::json::string(prefix_)},
                                           {"err", boost::json::string(e.what())}});
      }
      // The local count takes precedence over fail_closed, which is consulted only without a
      // fallback. No value means a full table, answered with 503 because the key's count is
      // unknown.
      const std::optional<bool> local = local_->Allow(prefix_ + key_(req), limit_, window_, now);
      if (local && *local) return {false, pass};
      if (!local) {
        unavailable_->Inc();
        return Unavailable();
      }
      over_limit_->Inc();
      return TooMany();
    }
    // Redis trouble must not take the API down with it unless asked to.
    if (opts_.fail_closed) {
      unavailable_->Inc();
      return Unavailable();
    }
    fail_opens_->Inc();
    return {false, pass};
  }
  if (!allowed) {
    over_limit_->Inc();
    return TooMany();
  }
  return {false, pass};
}

httpserver::Gate::Verdict RateLimiter::TooMany() {
  return {true, [](httpserver::Request& rq, httpserver::Response& rs, const httpserver::Handler&) {
            httpresponse::Error(rs, 429, rq.request_id, httpresponse::kRateLimited,
                                "Too many requests");
          }};
}

httpserver::Gate::Verdict RateLimiter::Unavailable() {
  return {true, [](httpserver::Request& rq, httpserver::Response& rs, const httpserver::Handler&) {
            httpresponse::Error(rs, 503, rq.request_id, httpresponse::kInternalError,
                                "Rate limiter unavailable, try again");
            rs.headers.Set("Retry-After", std::to_string(httpresponse::kOutageRetryAfterSeconds));
          }};
}

void RateLimiter::operator()(httpserver::Request& req, httpserver::Response& res,
                             const httpserver::Handler& next) const {
  Decide(req).act(req, res, next);
}

// The Gate holds a copy of the limiter, so it may outlive the original. Copies share the local
// counts and the metrics series.
httpserver::Middleware RateLimiter::Handler() const {
  auto self = std::make_shared<const RateLimiter>(*this);
  return httpserver::Gate([self](httpserver::Request& req) { return self->Decide(req); });
}

}  // namespace middleware
