#pragma once
// What the metrics page shows beside what each package counts itself: the
// pools', gates' and standby's figures read at each scrape, build_info, and
// the listener of /metrics (METRICS_ADDR), apart from the API's port.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/database/standby.hpp"
#include "pkg/httpserver/router.hpp"

namespace database {
class Pool;
}
namespace fiber {
class Gate;
}
namespace redis {
class Client;
}
namespace httpserver {
class Server;
}

namespace app {

// build_info{version,commit} 1.
void ExposeBuildInfo();
// pool_connections{pool,state}, pool_max_connections and
// pool_waiting_acquires of the pool, and its acquire waits and timeouts.
void ExposePool(std::string_view name, const std::shared_ptr<database::Pool>& pool);
// pool_connections{pool="redis",state="idle"}.
void ExposeRedis(const std::shared_ptr<redis::Client>& client);
// gate_queue_depth, gate_waits_total, gate_wait_seconds_total and
// gate_refusals_total under gate="<name>".
void ExposeGate(std::string_view name, const std::shared_ptr<fiber::Gate>& gate);
// db_standby_state{state} (1 for the current state) and db_standby_lag_seconds;
// `status` answers none while there is no standby.
void ExposeStandby(std::function<std::optional<database::StandbyStatus>()> status);

// GET /metrics: the default registry's page, gzipped for a scraper that
// accepts it (Prometheus does): a process that has answered every route in a
// few status classes writes some megabytes of text, which gzip makes about a
// twentieth.
std::shared_ptr<const httpserver::Router> MetricsRouter();

// Whether an Accept-Encoding field value accepts gzip: "gzip" (or "x-gzip",
// or "*" when gzip is not named) with a weight above 0.
bool AcceptsGzip(std::string_view accept_encoding);
// `text` as a gzip member; throws std::runtime_error when zlib fails.
std::string Gzip(std::string_view text);

// The listener of METRICS_ADDR.
class MetricsListener {
 public:
  // `addr` as config::ParseListenAddress reads it; throws errors::Error when
  // it cannot listen there.
  explicit MetricsListener(std::string_view addr);
  ~MetricsListener();
  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;
  void Shutdown(std::chrono::steady_clock::time_point deadline);
  uint16_t Port() const;

 private:
  std::unique_ptr<httpserver::Server> server_;
};

}  // namespace app
