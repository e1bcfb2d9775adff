// The cost of a full metrics page (every route of the API document answered
// in 2xx and 4xx): its size as text and gzipped, and the median time to write
// it and to gzip it, over BENCH_REPEAT (50) scrapes. Printed, never judged.
//   bench_metrics_page [docs/openapi.yaml]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/server/metrics_wiring.hpp"
#include "pkg/metrics/metrics.hpp"
#include "tests/support/full_metrics_page.hpp"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string openapi = argc > 1 ? argv[1] : "docs/openapi.yaml";
  const char* repeat_env = std::getenv("BENCH_REPEAT");
  const int repeat = std::max(1, repeat_env ? std::atoi(repeat_env) : 50);
  metrics::Registry registry;
  const int routes = fullpage::FillRequestHistogram(registry, openapi);
  if (routes == 0) {
    std::fprintf(stderr, "bench_metrics_page: no route read from %s\n", openapi.c_str());
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  std::vector<double> write_ms, gzip_ms;
  std::string page, wire;
  for (int i = 0; i < repeat; ++i) {
    const auto t0 = Clock::now();
    page = registry.Write();
    const auto t1 = Clock::now();
    wire = app::Gzip(page);
    const auto t2 = Clock::now();
    write_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    gzip_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  std::printf(
      "full metrics page: %d routes x 2 status classes: %zu bytes of text, %zu gzipped; "
      "median write %.2f ms, gzip %.2f ms over %d scrapes (aim <= 20 ms, <= 1 MB on the wire)\n",
      routes, page.size(), wire.size(), Median(write_ms), Median(gzip_ms), repeat);
  return 0;
}
