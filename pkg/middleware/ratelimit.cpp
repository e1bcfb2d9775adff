#include "pkg/middleware/ratelimit.hpp"

#include <atomic>
#include <boost/json/string.hpp>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/redis/ratelimit.hpp"

namespace middleware {

class LocalWindows {
 public:
  // Counts one request under `key` in the window holding `now`; nullopt when
  // the table is full (a flood of distinct keys: refused, never let through).
  std::optional<bool> Allow(const std::string& key, int64_t limit,
                            std::chrono::milliseconds window,
                            std::chrono::system_clock::time_point now) {
    const int64_t w = window.count() > 0
                          ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                now.time_since_epoch())
                                    .count() /
                                window.count()
                          : 0;
    std::lock_guard lock(mu_);
    if (w != window_) {
      counts_.clear();
      window_ = w;
    }
    auto it = counts_.find(key);
    if (it == counts_.end()) {
      if (counts_.size() >= kMaxKeys) return std::nullopt;
      it = counts_.emplace(key, 0).first;
    }
    return ++it->second <= limit;
  }
  // True for the first fall-back of an outage, to be logged.
  bool Fell() { return !falling_.exchange(true); }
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
}

RateLimiter::RateLimiter(std::shared_ptr<redis::Client> rdb, std::string prefix, KeyFunc key,
                         int64_t limit, std::chrono::milliseconds window, RateLimiterOptions opts)
    : RateLimiter(std::move(rdb), std::move(key), limit, window, std::move(opts)) {
  prefix_ = std::move(prefix);
}

httpserver::Gate::Verdict RateLimiter::Decide(httpserver::Request& req) const {
  const httpserver::Middleware pass = [](httpserver::Request& rq, httpserver::Response& rs,
                                         const httpserver::Handler& next) { next(rq, rs); };
  if (!rdb_ || limit_ <= 0) return {false, pass};
  bool allowed = false;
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
      const std::optional<bool> local = local_->Allow(prefix_ + key_(req), limit_, window_, now);
      if (local && *local) return {false, pass};
      if (!local) return Unavailable();
      return TooMany();
    }
    // Redis trouble must not take the API down with it unless asked to.
    if (opts_.fail_closed) {
      return Unavailable();
    }
    return {false, pass};
  }
  if (!allowed) return TooMany();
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

httpserver::Middleware RateLimiter::Handler() const {
  auto self = std::make_shared<const RateLimiter>(*this);
  return httpserver::Gate([self](httpserver::Request& req) { return self->Decide(req); });
}

}  // namespace middleware
