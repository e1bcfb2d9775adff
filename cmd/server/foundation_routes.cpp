#include "cmd/server/foundation_routes.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "cmd/server/background.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/middleware/ratelimit.hpp"
#include "pkg/redis/redis.hpp"
#include "pkg/storage/storage.hpp"

namespace app {
namespace {

constexpr auto kRateWindow = std::chrono::seconds(60);

httpserver::Middleware Limiter(const std::shared_ptr<redis::Client>& rdb,
                               const middleware::ClientIPFunc& ip, std::string prefix,
                               int64_t limit) {
  middleware::RateLimiter limiter(rdb, std::move(prefix), ip, limit, kRateWindow);
  return limiter.Handler();
}

// A batch small enough to hold its locks briefly; batches follow until the
// backlog is gone.
constexpr int64_t kCleanupBatch = 1000;
constexpr auto kCleanupEvery = std::chrono::minutes(10);
constexpr auto kCleanupFirst = std::chrono::seconds(30);

}  // namespace

void StartIdempotencyCleanup(BackgroundTasks& tasks, std::shared_ptr<database::Pool> pool,
                             const config::Config& cfg, std::shared_ptr<const logger::Logger> log) {
  // As the guard's lifetime: 24 hours unless set.
  const int64_t ttl_hours = cfg.IdempotencyTTLHours > 0
                                ? std::min<int64_t>(cfg.IdempotencyTTLHours, 24 * 365 * 100)
                                : 24;
  tasks.Start([pool = std::move(pool), log = std::move(log),
               age = std::chrono::seconds(ttl_hours * 3600)](std::stop_token stop) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kCleanupFirst);
    while (SleepUnlessStopped(wait, stop)) {
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(kCleanupEvery);
      try {
        int64_t deleted = 0;
        do {
          deleted = middleware::DeleteExpiredIdemRecords(*pool, age, kCleanupBatch);
        } while (deleted == kCleanupBatch && !stop.stop_requested());
      } catch (const std::exception& e) {
        if (log) log->Warn("idempotency_cleanup", {{"err", boost::json::string(e.what())}});
      }
    }
  });
}

Foundation BuildFoundation(const FoundationInputs& in) {
  const config::Config& cfg = *in.cfg;
  Foundation f;
  f.client_ip = middleware::NewClientIPFunc(cfg.TrustedProxies);
  f.api_limiter = Limiter(in.redis, f.client_ip, "ratelimit:api:", cfg.RateLimitGenericPerMin);
  f.login_limiter = Limiter(in.redis, f.client_ip, "ratelimit:login:", cfg.RateLimitLoginPerMinute);
  f.tracking_limiter =
      Limiter(in.redis, f.client_ip, "ratelimit:tracking:", cfg.RateLimitTrackingPerMin);
  // The push test is limited per signed-in user, so one account cannot turn
  // the server into a sender of requests on demand.
  if (in.user_id) {
    middleware::RateLimiter push_test(
        in.redis,
        [user_id = in.user_id](const httpserver::Request& req) {
          return "ratelimit:push-test:" + std::to_string(user_id(req));
        },
        cfg.RateLimitPushTestPerMin, kRateWindow);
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
  auto& files = root.Sub("", std::move(mws));
  files.Get("/uploads/{key}", [h = f.uploads](httpserver::Request& req, httpserver::Response& res) {
    h->Serve(req, res);
  });
}

httpserver::Group& MountAPIGroup(httpserver::Group& root, const Foundation& f,
                                 httpserver::Middleware auth) {
  auto& api = root.Sub("/api/v1", {f.api_limiter});
  std::vector<httpserver::Middleware> upload_mws;
  if (auth) upload_mws.push_back(std::move(auth));
  api.Post(
      "/uploads",
      [h = f.uploads](httpserver::Request& req, httpserver::Response& res) { h->Upload(req, res); },
      std::move(upload_mws));
  return api;
}

}  // namespace app
