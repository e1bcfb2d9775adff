#include "pkg/middleware/ratelimit.hpp"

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

httpserver::Gate::Verdict RateLimiter::Decide(httpserver::Request& req) const {
  const httpserver::Middleware pass = [](httpserver::Request& rq, httpserver::Response& rs,
                                         const httpserver::Handler& next) { next(rq, rs); };
  if (!rdb_ || limit_ <= 0) return {false, pass};
  bool allowed = false;
  try {
    auto now = opts_.now ? opts_.now() : std::chrono::system_clock::now();
    allowed = redis::Allow(rdb_.get(), prefix_, key_(req), limit_, window_, now);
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
