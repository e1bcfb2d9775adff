#include "pkg/middleware/metrics.hpp"

#include "pkg/middleware/middleware.hpp"

#include <array>
#include <chrono>

#include "pkg/metrics/metrics.hpp"

namespace middleware {

namespace {

// The methods a route may have; any other is counted as "_OTHER", so a client
// cannot add series by inventing verbs.
std::string_view MethodLabel(std::string_view method) {
  static constexpr std::array<std::string_view, 9> kKnown{"GET",     "HEAD",    "POST",  "PUT",  "PATCH",
                                                          "DELETE",  "OPTIONS", "TRACE", "CONNECT"};
  for (std::string_view m : kKnown) {
    if (m == method) return m;
  }
  return "_OTHER";
}

struct Instruments {
  metrics::Family& duration = metrics::Default().Histogram(
      "http_server_request_duration_seconds",
      "Time from a request's header to its answer, by route template, method and status class.",
      {"route", "method", "status_class"}, metrics::DurationBuckets());
  metrics::Gauge& in_flight =
      metrics::Default()
          .Gauge("http_server_active_requests", "Requests being answered now.")
          .GaugeWith({});
};

Instruments& Get() {
  static Instruments instruments;
  return instruments;
}

class InFlight {
 public:
  explicit InFlight(metrics::Gauge& g) : g_(g) { g_.Add(1); }
  ~InFlight() { g_.Add(-1); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  metrics::Gauge& g_;
};

}  // namespace

void RequestMetrics(httpserver::Request& req, httpserver::Response& res, const httpserver::Handler& next) {
  Instruments& m = Get();
  const auto start = req.received_at == std::chrono::steady_clock::time_point{}
                         ? std::chrono::steady_clock::now()
                         : req.received_at;
  // Counted on the way out whatever happens inside: a failure that escapes
  // still answered something (the server's 500).
  struct Observe {
    Instruments& m;
    const httpserver::Request& req;
    const httpserver::Response& res;
    std::chrono::steady_clock::time_point start;
    bool failed = true;
    ~Observe() {
      const int status = failed ? 500 : (res.status == 0 ? 200 : res.status);
      const std::string_view route = RouteOf(req);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      try {
        m.duration.HistogramWith({route, MethodLabel(req.method), metrics::StatusClass(status)})
            .Observe(seconds);
      } catch (...) {
        // Only a failed allocation of a first series lands here: the request
        // is answered all the same, one observation short.
      }
    }
  } observe{m, req, res, start};
  InFlight in_flight(m.in_flight);
  next(req, res);
  observe.failed = false;
}

}  // namespace middleware
