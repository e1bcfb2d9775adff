#include "cmd/server/metrics_wiring.hpp"

#include <array>
#include <cmath>

#include "pkg/buildinfo/buildinfo.hpp"
#include "pkg/config/config.hpp"
#include "pkg/database/database.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/fiber/fiber.hpp"
#include "pkg/httpserver/server.hpp"
#include "pkg/metrics/metrics.hpp"
#include "pkg/redis/redis.hpp"

namespace app {

namespace {

const double kGone = std::nan("");

// Reads `f` of the object while it lives; the series leaves the page after.
template <class T, class F>
std::function<double()> WhileAlive(const std::shared_ptr<T>& object, F f) {
  return [weak = std::weak_ptr<T>(object), f]() -> double {
    const std::shared_ptr<T> o = weak.lock();
    return o ? f(*o) : kGone;
  };
}

}  // namespace

void ExposeBuildInfo() {
  metrics::Default()
      .Gauge("build_info", "The running binary's version and commit (always 1).",
             {"version", "commit"})
      .GaugeWith({buildinfo::Version(), buildinfo::Commit()})
      .Set(1);
}

void ExposePool(std::string_view name, const std::shared_ptr<database::Pool>& pool) {
  auto& registry = metrics::Default();
  pool->SetMetricsName(name);
  auto& conns = registry.Gauge("pool_connections", "Pooled connections by state.", {"pool", "state"});
  conns.SetFunc({name, "idle"}, WhileAlive(pool, [](database::Pool& p) {
                  return static_cast<double>(p.Stats().idle_conns);
                }));
  conns.SetFunc({name, "in_use"}, WhileAlive(pool, [](database::Pool& p) {
                  return static_cast<double>(p.Stats().in_use_conns);
                }));
  registry.Gauge("pool_max_connections", "The bound of the pool.", {"pool"})
      .SetFunc({name}, WhileAlive(pool, [](database::Pool& p) {
                 return static_cast<double>(p.config().max_conns);
               }));
  registry.Gauge("pool_waiting_acquires", "Callers waiting for a pooled connection now.", {"pool"})
      .SetFunc({name}, WhileAlive(pool, [](database::Pool& p) {
                 return static_cast<double>(p.Stats().waiting);
               }));
}

void ExposeRedis(const std::shared_ptr<redis::Client>& client) {
  metrics::Default()
      .Gauge("pool_connections", "Pooled connections by state.", {"pool", "state"})
      .SetFunc({"redis", "idle"}, WhileAlive(client, [](redis::Client& c) {
                 return static_cast<double>(c.IdleConns());
               }));
}

void ExposeGate(std::string_view name, const std::shared_ptr<fiber::Gate>& gate) {
  auto& registry = metrics::Default();
  registry.Gauge("gate_queue_depth", "Requests in line for a place now.", {"gate"})
      .SetFunc({name}, WhileAlive(gate, [](fiber::Gate& g) {
                 return static_cast<double>(g.GetStats().waiting);
               }));
  registry.Counter("gate_waits_total", "Requests that had to wait in line for a place.", {"gate"})
      .SetFunc({name}, WhileAlive(gate, [](fiber::Gate& g) {
                 return static_cast<double>(g.GetStats().waited);
               }));
  registry.Counter("gate_wait_seconds_total", "Time spent in line for a place.", {"gate"})
      .SetFunc({name}, WhileAlive(gate, [](fiber::Gate& g) {
                 return static_cast<double>(g.GetStats().wait_ns) / 1e9;
               }));
  registry
      .Counter("gate_refusals_total",
               "Requests refused (503) because their deadline came before a place.", {"gate"})
      .SetFunc({name}, WhileAlive(gate, [](fiber::Gate& g) {
                 return static_cast<double>(g.GetStats().refused);
               }));
}

void ExposeStandby(std::function<std::optional<database::StandbyStatus>()> status) {
  auto& registry = metrics::Default();
  auto& state = registry.Gauge("db_standby_state",
                               "The report lane's standby: 1 for its current state.", {"state"});
  for (auto s : {database::StandbyState::kStarting, database::StandbyState::kStreaming,
                 database::StandbyState::kLagging, database::StandbyState::kUnavailable}) {
    state.SetFunc({database::StateName(s)}, [status, s] {
      const std::optional<database::StandbyStatus> now = status();
      if (!now) return kGone;
      return now->state == s ? 1.0 : 0.0;
    });
  }
  registry
      .Gauge("db_standby_lag_seconds",
             "How far the report lane's standby is behind the primary, when it answers.")
      .SetFunc({}, [status] {
        const std::optional<database::StandbyStatus> now = status();
        if (!now || now->state == database::StandbyState::kUnavailable) return kGone;
        return static_cast<double>(now->lag.count()) / 1000.0;
      });
}

std::shared_ptr<const httpserver::Router> MetricsRouter() {
  auto router = std::make_shared<httpserver::Router>();
  router->Root().Get(
      "/metrics",
      [](httpserver::Request&, httpserver::Response& res) {
        res.headers.Set("Content-Type", metrics::kContentType);
        res.headers.Set("Cache-Control", "no-store");
        res.status = 200;
        res.body = metrics::Default().Write();
      },
      {}, {.inline_handler = true});
  return router;
}

MetricsListener::MetricsListener(std::string_view addr) {
  const std::optional<config::ListenAddress> at = config::ParseListenAddress(addr);
  if (!at || !httpserver::IsListenHost(at->host)) {
    throw errors::Text("METRICS_ADDR \"" + std::string(addr) +
                       "\" is not host:port with an IP address (e.g. 127.0.0.1:9464)");
  }
  httpserver::ServerOptions opts;
  opts.host = at->host;
  opts.port = at->port;
  opts.io_threads = 1;
  opts.body_limit = 1024;
  server_ = std::make_unique<httpserver::Server>(opts, MetricsRouter());
  server_->Listen();
  server_->Start();
}

MetricsListener::~MetricsListener() = default;

void MetricsListener::Shutdown(std::chrono::steady_clock::time_point deadline) {
  server_->Shutdown(deadline);
}

uint16_t MetricsListener::Port() const { return server_->Port(); }

}  // namespace app
