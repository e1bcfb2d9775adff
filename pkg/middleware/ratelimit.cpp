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

httpserver::Gate::Verdict RateLimiter::VerdictOf(bool allowed, bool failed, bool fail_closed) {
  if (failed) {
    // Redis trouble must not take the API down with it unless asked to.
    if (fail_closed) {
      return {true, [](httpserver::Request& rq, httpserver::Response& rs, const httpserver::Handler&) {
                httpresponse::Error(rs, 503, rq.request_id, httpresponse::kInternalError,
                                    "Rate limiter unavailable, try again");
              }};
    }
    allowed = true;
  }
  if (!allowed) {
    return {true, [](httpserver::Request& rq, httpserver::Response& rs, const httpserver::Handler&) {
              httpresponse::Error(rs, 429, rq.request_id, httpresponse::kRateLimited,
                                  "Too many requests");
            }};
  }
  return {false, [](httpserver::Request& rq, httpserver::Response& rs,
                    const httpserver::Handler& next) { next(rq, rs); }};
}

httpserver::Gate::Verdict RateLimiter::Decide(httpserver::Request& req) const {
  if (!rdb_ || limit_ <= 0) return VerdictOf(true, false, false);
  try {
    auto now = opts_.now ? opts_.now() : std::chrono::system_clock::now();
    return VerdictOf(redis::Allow(rdb_.get(), key_(req), limit_, window_, now), false, false);
  } catch (const std::exception&) {
    return VerdictOf(false, true, opts_.fail_closed);
  }
}

void RateLimiter::Start(httpserver::Request& req, httpserver::Gate::Done done) const {
  if (!rdb_ || limit_ <= 0) return done(VerdictOf(true, false, false));
  std::string key;
  std::chrono::system_clock::time_point now;
  try {
    now = opts_.now ? opts_.now() : std::chrono::system_clock::now();
    key = key_(req);
  } catch (const std::exception&) {
    return done(VerdictOf(false, true, opts_.fail_closed));
  }
  redis::AllowAsync(rdb_.get(), key, limit_, window_, now,
                    [fail_closed = opts_.fail_closed, done = std::move(done)](
                        bool allowed, std::exception_ptr err) {
                      done(VerdictOf(allowed, err != nullptr, fail_closed));
                    });
}

void RateLimiter::operator()(httpserver::Request& req, httpserver::Response& res,
                             const httpserver::Handler& next) const {
  Decide(req).act(req, res, next);
}

httpserver::Middleware RateLimiter::Handler() const {
  auto self = std::make_shared<const RateLimiter>(*this);
  return httpserver::Gate([self](httpserver::Request& req) { return self->Decide(req); },
                          [self](httpserver::Request& req, httpserver::Gate::Done done) {
                            self->Start(req, std::move(done));
                          });
}

}  // namespace middleware
