/*
 * Publishes the state of pools, gates, the standby and the build through the default metrics
 * registry, and serves that registry as a page over HTTP. The Expose functions mostly register
 * readers instead of pushing values: a reader looks at its object when it is called, through a
 * weak pointer where the object is shared. MetricsRouter writes the page for each request and
 * gzips it if the Accept-Encoding header allows, and MetricsListener runs that router on a server
 * of its own.
 */
#include "cmd/server/metrics_wiring.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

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

// NaN stands for "no value now"; the readers below return it where a 0 would pass for a real
// measurement.
const double kGone = std::nan("");

// Reads `f` of the object while it lives; the series leaves the page after.
template <class T, class F>
std::function<double()> WhileAlive(const std::shared_ptr<T>& object, F f) {
  // The weak pointer keeps a registered series from prolonging the object's life. lock() then owns
  // the object for the length of one read, so it cannot be destroyed while f runs.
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
  // The same family, help text and labels as in ExposePool, so Redis shows up as one more value of
  // the pool label, here with its idle count alone.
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
  // The gate keeps the running totals itself; this counter and the two after it read them and are
  // never incremented here.
  registry.Counter("gate_waits_total", "Requests that had to wait in line for a place.", {"gate"})
      .SetFunc({name}, WhileAlive(gate, [](fiber::Gate& g) {
                 return static_cast<double>(g.GetStats().waited);
               }));
  registry.Counter("gate_wait_seconds_total", "Time spent in line for a place.", {"gate"})
      .SetFunc({name}, WhileAlive(gate, [](fiber::Gate& g) {
                 // Kept in nanoseconds, shown in seconds: 2500000000 reads as 2.5.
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
    // One reader per state, each asking status() for itself. While the standby streams, the
    // "streaming" reader gives 1 and the other three 0; without a status all four give NaN, so no
    // state is claimed.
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
        // An unavailable standby has no lag to show, though its state series still reads 1.
        if (!now || now->state == database::StandbyState::kUnavailable) return kGone;
        // A count of 1500 is shown as 1.5.
        return static_cast<double>(now->lag.count()) / 1000.0;
      });
}

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The weight of one coding of the list ("gzip;q=0.5"): 1 without a q, 0
// for a malformed one.
double Weight(std::string_view params) {
  while (!params.empty()) {
    const size_t semi = params.find(';');
    const std::string_view p = Trim(params.substr(0, semi));
    // Advances before the checks below, so that a skipped parameter still moves the loop on; after
    // the last one params is empty and the loop ends.
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    // Parameters other than q are passed over, and the first q found decides the weight.
    if (p.size() < 2 || !httpserver::EqualFold(p.substr(0, 2), "q=")) continue;
    const std::string_view v = p.substr(2);
    // Five characters hold a digit, a point and three decimals, as in 0.125. A weight of "2" fails
    // on its first digit and counts as 0, which refuses the coding.
    if (v.empty() || v.size() > 5 || (v[0] != '0' && v[0] != '1')) return 0;
    if (v.size() == 1) return v[0] - '0';
    if (v[1] != '.') return 0;
    for (char c : v.substr(2)) {
      if (c < '0' || c > '9') return 0;
    }
    // Only a 0 or 1, a point and digits get this far, so stod has a number to parse and does not
    // throw.
    return std::stod(std::string(v));
  }
  return 1;
}

}  // namespace

bool AcceptsGzip(std::string_view accept_encoding) {
  // Kept apart and optional, so that a coding named with weight 0 differs from one not named at
  // all.
  std::optional<double> gzip, any;
  while (!accept_encoding.empty()) {
    const size_t comma = accept_encoding.find(',');
    const std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding =
        comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const size_t semi = item.find(';');
    const std::string_view name = Trim(item.substr(0, semi));
    const double w = Weight(semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1));
    if (httpserver::EqualFold(name, "gzip") || httpserver::EqualFold(name, "x-gzip")) {
      // Both spellings share one weight, the larger: "gzip;q=0, x-gzip" gives max(0, 1) = 1 and is
      // accepted.
      gzip = std::max(gzip.value_or(0), w);
    } else if (name == "*") {
      any = w;
    }
  }
  // A named gzip overrides the wildcard wherever it stands: "gzip;q=0.000, *" leaves gzip at 0 and
  // any at 1, and the answer is false. With neither present, as for an empty header, it is false
  // too.
  return gzip ? *gzip > 0 : any.value_or(0) > 0;
}

std::string Gzip(std::string_view text) {
  z_stream z{};
  // 15 window bits plus 16: a gzip header and trailer; level 1, as the page
  // is repetitive enough that a faster level loses little.
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip: deflateInit2 failed");
  }
  // deflateBound needs the initialised stream, as the bound depends on its settings. A buffer of
  // that size lets the single Z_FINISH call below take the whole text, with no loop to grow the
  // output.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const size_t written = out.size() - z.avail_out;
  // Frees zlib's state before the result is checked, so the throw below does not leak it.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: deflate did not finish");
  // Cuts the buffer from its upper bound to the bytes really written; the rest is zero padding,
  // not part of the gzip member.
  out.resize(written);
  return out;
}

std::shared_ptr<const httpserver::Router> MetricsRouter() {
  auto router = std::make_shared<httpserver::Router>();
  router->Root().Get(
      "/metrics",
      [](httpserver::Request& req, httpserver::Response& res) {
        res.headers.Set("Content-Type", metrics::kContentType);
        res.headers.Set("Cache-Control", "no-store");
        // Set on the plain answer as well, since the form of the body depends on that request
        // header either way.
        res.headers.Set("Vary", "Accept-Encoding");
        res.status = 200;
        // Written afresh for each request, and compressed only after the whole text is there.
        std::string page = metrics::Default().Write();
        if (AcceptsGzip(req.headers.Get("Accept-Encoding"))) {
          res.headers.Set("Content-Encoding", "gzip");
          res.body = Gzip(page);
        } else {
          res.body = std::move(page);
        }
      },
      {}, {.inline_handler = true});
  return router;
}

MetricsListener::MetricsListener(std::string_view addr) {
  const std::optional<config::ListenAddress> at = config::ParseListenAddress(addr);
  // Text that does not parse and a host that is no listen address fail alike, before a server is
  // created.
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
  // Listen comes before Start, and both run in the constructor: an exception from either reaches
  // the creator, and no half-started listener is left to use.
  server_->Listen();
  server_->Start();
}

// Defaulted here, where httpserver::Server is a complete type, as unique_ptr needs to delete it.
MetricsListener::~MetricsListener() = default;

void MetricsListener::Shutdown(std::chrono::steady_clock::time_point deadline) {
  server_->Shutdown(deadline);
}

uint16_t MetricsListener::Port() const { return server_->Port(); }

}  // namespace app
