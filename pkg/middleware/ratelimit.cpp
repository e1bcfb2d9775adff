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

void RateLimiter::operator()(httpserver::Request& req, httpserver::Response& res,
                             const httpserver::Handler& next) const {
  if (!rdb_ || limit_ <= 0) {
    next(req, res);
    return;
  }
  bool allowed = false;
  try {
    auto now = opts_.now ? opts_.now() : std::chrono::system_clock::now();
    allowed = redis::Allow(rdb_.get(), key_(req), limit_, window_, now);
  } catch (const std::exception&) {
    // Redis trouble must not take the API down with it unless asked to.
    if (opts_.fail_closed) {
      httpresponse::Error(res, 503, req.request_id, httpresponse::kInternalError,
                          "Rate limiter unavailable, try again");
      return;
    }
    next(req, res);
    return;
  }
  if (!allowed) {
    httpresponse::Error(res, 429, req.request_id, httpresponse::kRateLimited, "Too many requests");
    return;
  }
  next(req, res);
}

httpserver::Middleware RateLimiter::Handler() const {
  auto self = std::make_shared<const RateLimiter>(*this);
  return [self](httpserver::Request& req, httpserver::Response& res,
                const httpserver::Handler& next) { (*self)(req, res, next); };
}

}  // namespace middleware
