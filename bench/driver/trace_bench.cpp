// What tracing and the access line cost per request, printed: the global
// chain's request id and access log over a trivial route (no line, a line,
// a caller's traceparent), and with a database (BENCH_DATABASE_URL) one
// statement per request on a session named after each request's trace or not.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "pkg/database/database.hpp"
#include "pkg/httpserver/router.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/middleware/middleware.hpp"
#include "pkg/trace/trace.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Formats each line and drops it: the cost of writing stdout is the sink's.
class NullSink : public logger::Sink {
 public:
  // Uses the view only for its length, so no line is copied or kept and the sink adds next to
  // nothing to the figures.
  void Write(std::string_view line) override { bytes += line.size(); }
  size_t bytes = 0;
};

// Returns the mean wall time of one pass, which covers recycling and refilling the objects as well
// as Handle. One Request and one Response serve all n passes and are built before the clock
// starts. n must be above zero, since it is the divisor.
double NsPerRequest(httpserver::Router& router, const char* traceparent, int n) {
  httpserver::Request req;
  httpserver::Response res;
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    // Recycling comes before the fields are filled, on each pass, so that every request enters the
    // router in the same state.
    req.Recycle();
    res.Recycle();
    req.method = "GET";
    req.path = "/items/7";
    req.remote_ip = "127.0.0.1";
    if (traceparent != nullptr) req.headers.Set("traceparent", traceparent);
    router.Handle(req, res);
  }
  // The division is done in double, so fractions survive: 90 ms over 200000 requests gives 450 ns.
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / n;
}

// Both variants start with RequestID, so two chains differ by the logging middleware alone. With
// logging false, lines has no effect.
std::unique_ptr<httpserver::Router> Chain(bool logging, middleware::AccessLines lines) {
  auto router = std::make_unique<httpserver::Router>();
  router->Use(middleware::RequestID);
  if (logging) {
    auto log = std::make_shared<logger::Logger>(logger::Level::Info, std::make_shared<NullSink>());
    router->Use(middleware::Logging(log, {.lines = lines}));
  }
  router->Root().Get("/items/{id}", [](httpserver::Request&, httpserver::Response& res) {
    res.Write("{}");
  });
  return router;
}

double UsPerDatabaseRequest(database::Pool& pool, int n) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    trace::Context ctx;
    // A fresh trace id on each pass gives a session named after the trace a new name each time,
    // which is the cost to be measured.
    ctx.flags = 1;
    trace::RandomHex(ctx.trace_id);
    trace::Request r(ctx);
    // Declared after the request it points to, so it is destroyed first and never holds a dangling
    // pointer.
    trace::Scope scope(&r);
    pool.QueryRow("SELECT $1::bigint", int64_t{i});
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

}  // namespace

int main() {
  constexpr int kRounds = 5;
  constexpr int kRequests = 200000;
  const char* caller = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";
  auto bare = Chain(false, middleware::AccessLines::kAll);
  auto quiet = Chain(true, middleware::AccessLines::kOff);
  auto full = Chain(true, middleware::AccessLines::kAll);
  std::printf("access log and trace context, ns per request (%d requests, %d alternating rounds)\n",
              kRequests, kRounds);
  std::printf("%-6s %12s %14s %12s %18s\n", "round", "request id", "+trace no line", "+line",
              "+line, traceparent");
  // The variants run back to back within a round, so a slow drift of the machine touches all
  // columns alike. Rounds are printed singly, not averaged, to show their spread.
  for (int round = 1; round <= kRounds; ++round) {
    const double a = NsPerRequest(*bare, nullptr, kRequests);
    const double b = NsPerRequest(*quiet, nullptr, kRequests);
    const double c = NsPerRequest(*full, nullptr, kRequests);
    const double d = NsPerRequest(*full, caller, kRequests);
    std::printf("%-6d %12.0f %14.0f %12.0f %18.0f\n", round, a, b, c, d);
  }

  const char* url = std::getenv("BENCH_DATABASE_URL");
  // Unset and empty both mean no database; the run still ends with status 0.
  if (url == nullptr || *url == '\0') {
    std::printf("BENCH_DATABASE_URL not set: no database figures\n");
    return 0;
  }
  constexpr int kQueries = 5000;
  // The two pools differ in trace_sessions alone, so the gap between the columns comes from naming
  // the session.
  auto named = database::Open(url, {.application_name = "erp_bench", .trace_sessions = true});
  auto plain = database::Open(url, {.application_name = "erp_bench", .trace_sessions = false});
  // Unreported warm-up on each pool, to keep first-use costs out of round 1.
  UsPerDatabaseRequest(*named, 500);
  UsPerDatabaseRequest(*plain, 500);
  std::printf("\none statement per request, us per request (%d requests, %d alternating rounds)\n",
              kQueries, kRounds);
  std::printf("%-6s %16s %16s\n", "round", "session named", "not named");
  for (int round = 1; round <= kRounds; ++round) {
    const double on = UsPerDatabaseRequest(*named, kQueries);
    const double off = UsPerDatabaseRequest(*plain, kQueries);
    std::printf("%-6d %16.1f %16.1f\n", round, on, off);
  }
  named->Close();
  plain->Close();
  return 0;
}
