/*
 * Builds the guards and the uploads handler that the routes share, then mounts the two upload
 * routes. BuildFoundation runs first, and both mount functions take their pieces from the
 * Foundation it returns. The file route gets a group of its own, while the upload route sits
 * inside the API group, which is handed back for further routes.
 */
#include "cmd/server/foundation_routes.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/middleware/ratelimit.hpp"
#include "pkg/redis/redis.hpp"
#include "pkg/storage/storage.hpp"

namespace app {
namespace {

// One window for every limiter here, so each configured limit reads as requests per minute.
constexpr auto kRateWindow = std::chrono::seconds(60);

// The prefix keeps the limiters' counts apart in the shared Redis, so that ordinary API calls do
// not use up the sign-in allowance.
httpserver::Middleware Limiter(const std::shared_ptr<redis::Client>& rdb,
                               const middleware::ClientIPFunc& ip, std::string prefix,
                               int64_t limit, middleware::RateLimiterOptions opts = {}) {
  middleware::RateLimiter limiter(rdb, std::move(prefix), ip, limit, kRateWindow, std::move(opts));
  return limiter.Handler();
}

}  // namespace

Foundation BuildFoundation(const FoundationInputs& in) {
  const config::Config& cfg = *in.cfg;
  Foundation f;
  f.client_ip = middleware::NewClientIPFunc(cfg.TrustedProxies);
  f.api_limiter = Limiter(in.redis, f.client_ip, "ratelimit:api:", cfg.RateLimitGenericPerMin);
  // Sign-in never goes unlimited: with Redis lost, each process limits alone.
  f.login_limiter = Limiter(in.redis, f.client_ip, "ratelimit:login:", cfg.RateLimitLoginPerMinute,
                            {.local_fallback = true});
  f.tracking_limiter =
      Limiter(in.redis, f.client_ip, "ratelimit:tracking:", cfg.RateLimitTrackingPerMin);
  // The push test is limited per signed-in user, so one account cannot turn
  // the server into a sender of requests on demand.
  if (in.user_id) {
    // The key function stands in for the prefix and client address: user 42 is counted under
    // "ratelimit:push-test:42" from whatever address. Requests with no user yield 0 and share one
    // key, so authentication has to run before this limiter. Without a user_id function the
    // limiter is left empty.
    middleware::RateLimiter push_test(
        in.redis,
        [user_id = in.user_id](const httpserver::Request& req) {
          return "ratelimit:push-test:" + std::to_string(user_id(req));
        },
        cfg.RateLimitPushTestPerMin, kRateWindow, {.name = "push-test"});
    f.push_test_limiter = push_test.Handler();
  }

  // Bounded so that the conversion cannot overflow; a century is plenty.
  const int64_t ttl_hours = std::min<int64_t>(cfg.IdempotencyTTLHours, 24 * 365 * 100);
  middleware::Idempotency guard(
      in.redis, {middleware::WithRequired(true), middleware::WithTTL(std::chrono::hours(ttl_hours)),
                 middleware::WithUserID(in.user_id), middleware::WithStore(in.pool)});
  f.idempotency = guard.Handler();

  f.uploads = uploads::NewHandler(in.store, cfg.UploadDir);
  f.uploads->WithProofAuthorizer(in.proof_authorizer ? in.proof_authorizer
                                                     : uploads::NewProofRule(nullptr));
  if (in.token_authenticator) f.uploads->WithAuthenticator(in.token_authenticator);
  if (in.caller) f.uploads->WithCaller(in.caller);
  return f;
}

void MountFileRoute(httpserver::Group& root, const Foundation& f,
                    httpserver::Middleware optional_auth) {
  std::vector<httpserver::Middleware> mws;
  if (optional_auth) mws.push_back(std::move(optional_auth));
  // The empty path adds nothing to the URL; the group exists so that the optional authentication
  // covers this route and not the rest of root.
  auto& files = root.Sub("", std::move(mws));
  // The closure copies the shared pointer, so the handler stays alive after the Foundation passed
  // in is gone.
  files.Get("/uploads/{key}", [h = f.uploads](httpserver::Request& req, httpserver::Response& res) {
    h->Serve(req, res);
  });
}

httpserver::Group& MountAPIGroup(httpserver::Group& root, const Foundation& f,
                                 httpserver::Middleware auth) {
  auto& api = root.Sub("/api/v1", {f.api_limiter});
  std::vector<httpserver::Middleware> upload_mws;
  if (auth) upload_mws.push_back(std::move(auth));
  // Authentication is attached to this route, not to the group: routes added later to the returned
  // group inherit the API limiter but must bring their own authentication.
  api.Post(
      "/uploads",
      [h = f.uploads](httpserver::Request& req, httpserver::Response& res) { h->Upload(req, res); },
      std::move(upload_mws));
  return api;
}

}  // namespace app
