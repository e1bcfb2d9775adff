/*
 * Builds the two HTTP probe handlers. The liveness one consults no dependency and answers 200 with
 * the environment name it was built with. The readiness one pings the database and Redis on each
 * request, folds both results and the optional schema check into one verdict, and answers 200 or
 * 503 with a body that names each state. Both put their JSON together by hand and send it through
 * WriteJSON.
 */
#include "internal/health/health.hpp"

#include <chrono>

#include "pkg/database/database.hpp"
#include "pkg/redis/redis.hpp"

namespace health {
namespace {

constexpr auto kProbeTimeout = std::chrono::seconds(2);

// Plain JSON with keys in alphabetical order and no character set, as probes expect.
void WriteJSON(httpserver::Response& res, int status, std::string body) {
  res.headers.Set("Content-Type", "application/json");
  res.status = status;
  res.body = std::move(body);
  res.body.push_back('\n');
}

// Puts a backslash before quotes and backslashes but drops control characters instead of escaping
// them: a, newline, b comes out as "ab".
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

httpserver::Handler Liveness(std::string env) {
  return [env = std::move(env)](httpserver::Request&, httpserver::Response& res) {
    res.headers.Set("X-Environment", env);
    WriteJSON(res, 200, "{\"env\":" + Quote(env) + ",\"status\":\"ok\"}");
  };
}

httpserver::Handler Readiness(Dependencies deps) {
  return [deps = std::move(deps)](httpserver::Request&, httpserver::Response& res) {
    bool db_ok = false, redis_ok = false;
    // A null pointer reads as unavailable, the same as a Ping that throws, because the flag is set
    // only after Ping returns.
    if (deps.DB) {
      try {
        deps.DB->Ping(kProbeTimeout);
        db_ok = true;
      } catch (const std::exception&) {
      }
    }
    if (deps.Redis) {
      try {
        deps.Redis->Ping(kProbeTimeout);
        redis_ok = true;
      } catch (const std::exception&) {
      }
    }
    // A database without what the routes read would fail them at the first
    // request: not ready, and the answer says why.
    const bool schema_ok = !db_ok || !deps.SchemaComplete || deps.SchemaComplete();
    // With the database up, Redis down and RedisRequired false this is still true: 200, with redis
    // shown as unavailable.
    const bool ok = db_ok && (redis_ok || !deps.RedisRequired) && schema_ok;
    const std::string replica = deps.ReportsReplica ? deps.ReportsReplica() : "";
    std::string body = std::string("{\"database\":\"") + (db_ok ? "connected" : "unavailable") +
                       "\",\"redis\":\"" + (redis_ok ? "connected" : "unavailable") + "\"";
    if (!replica.empty()) body += ",\"reports_replica\":" + Quote(replica);
    // Absent while the database is down: schema_ok is then true without the check having been
    // called.
    if (!schema_ok) body += ",\"schema\":\"incomplete\"";
    body += std::string(",\"status\":\"") + (ok ? "ok" : "degraded") + "\"}";
    WriteJSON(res, ok ? 200 : 503, std::move(body));
  };
}

}  // namespace health
