#include "pkg/middleware/ratelimit.hpp"

#include <cstring>

#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/redis/ratelimit.hpp"

namespace middleware {

RateLimiter::RateLimiter(std::shared_ptr<redis::Client> rdb, KeyFunc key, int64_t limit,
                         std::chrono::milliseconds window, RateLimiterOptions opts)
    : rdb_(std::move(rdb)),
      key_(std::move(key)),
      limit_(limit),
      window_(window),
      opts_(std::move(opts)) {}

RateLimiter::RateLimiter(std::shared_ptr<redis::Client> rdb, std::string prefix, KeyFunc key,
                         int64_t limit, std::chrono::milliseconds window, RateLimiterOptions opts)
    : RateLimiter(std::move(rdb), std::move(key), limit, window, std::move(opts)) {
  prefix_ = std::move(prefix);
}

namespace {

// Every request of the API is counted: the prefix and the key are put
// together on the stack unless they are long.
bool AllowKeyed(redis::Client* rdb, std::string_view prefix, std::string_view key, int64_t limit,
                std::chrono::milliseconds window, std::chrono::system_clock::time_point now) {
  char joined[128];
  if (prefix.size() + key.size() <= sizeof joined) {
    std::memcpy(joined, prefix.data(), prefix.size());
    std::memcpy(joined + prefix.size(), key.data(), key.size());
    return redis::Allow(rdb, std::string_view(joined, prefix.size() + key.size()), limit, window,
                        now);
  }
  std::string long_key(prefix);
  long_key += key;
  return redis::Allow(rdb, long_key, limit, window, now);
}

}  // namespace

httpserver::Gate::Verdict RateLimiter::Decide(httpserver::Request& req) const {
  const httpserver::Middleware pass = [](httpserver::Request& rq, httpserver::Response& rs,
                                         const httpserver::Handler& next) { next(rq, rs); };
  if (!rdb_ || limit_ <= 0) return {false, pass};
  bool allowed = false;
  try {
    auto now = opts_.now ? opts_.now() : std::chrono::system_clock::now();
    allowed = AllowKeyed(rdb_.get(), prefix_, key_(req), limit_, window_, now);
  } catch (const std::exception&) {
    // Redis trouble must not take the API down with it unless asked to.
    if (opts_.fail_closed) {
      return {true, [](httpserver::Request& rq, httpserver::Response& rs, const httpserver::Handler&) {
                httpresponse::Error(rs, 503, rq.request_id, httpresponse::kInternalError,
                                    "Rate limiter unavailable, try again");
              }};
    }
    return {false, pass};
  }
  if (!allowed) {
    return {true, [](httpserver::Request& rq, httpserver::Response& rs, const httpserver::Handler&) {
              httpresponse::Error(rs, 429, rq.request_id, httpresponse::kRateLimited,
                                  "Too many requests");
            }};
  }
  return {false, pass};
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
