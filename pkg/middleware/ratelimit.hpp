#pragma once
// Fixed-window rate limiting per key (usually per client address) in Redis.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pkg/httpserver/http.hpp"

namespace redis {
class Client;
}
namespace metrics {
class Counter;
}

namespace middleware {

struct RateLimiterOptions {
  // Refuse requests with 503 when Redis fails instead of letting them through.
  bool fail_closed = false;
  // The clock that picks the window; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> now;
  // When the Redis client fails, count in this process instead (the same
  // limit and window, per process rather than shared), and say so once per
  // outage in the log as "ratelimit_local" with the limiter's name.
  bool local_fallback = false;
  // The metrics' limiter label; empty: the key prefix without "ratelimit:"
  // and its last ':' ("login" for "ratelimit:login:").
  std::string name;
};

// Counts of a limiter kept in the process, for while Redis is away.
class LocalWindows;

class RateLimiter {
 public:
  using KeyFunc = std::function<std::string(const httpserver::Request&)>;

  // Without a client, or with a limit of 0 or less, the limiter lets everything pass.
  RateLimiter(std::shared_ptr<redis::Client> rdb, KeyFunc key, int64_t limit,
              std::chrono::milliseconds window, RateLimiterOptions opts = {});
  // Keyed by `prefix` followed by what `key` gives (e.g. the client address).
  RateLimiter(std::shared_ptr<redis::Client> rdb, std::string prefix, KeyFunc key, int64_t limit,
              std::chrono::milliseconds window, RateLimiterOptions opts = {});

  void operator()(httpserver::Request& req, httpserver::Response& res,
                  const httpserver::Handler& next) const;
  // The limiter as a middleware value for groups and routes: a Gate, so a
  // refused request is answered before its body is read.
  httpserver::Middleware Handler() const;
  // Counts the request and says whether it may pass.
  httpserver::Gate::Verdict Decide(httpserver::Request& req) const;

 private:
  static httpserver::Gate::Verdict TooMany();
  // 503 with Retry-After.
  static httpserver::Gate::Verdict Unavailable();

  std::shared_ptr<redis::Client> rdb_;
  std::string prefix_;
  KeyFunc key_;
  int64_t limit_;
  std::chrono::milliseconds window_;
  RateLimiterOptions opts_;
  std::shared_ptr<LocalWindows> local_;  // with local_fallback only
  // This limiter's series: refused over the limit, refused for want of
  // Redis, and let through unlimited for want of Redis.
  metrics::Counter* over_limit_ = nullptr;
  metrics::Counter* unavailable_ = nullptr;
  metrics::Counter* fail_opens_ = nullptr;
  void NameSeries();
};

}  // namespace middleware
