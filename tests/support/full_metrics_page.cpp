/*
 * Reads the OpenAPI YAML line by line, relying on its indentation instead of a parser, and puts
 * observations into the request histogram for each operation it finds. A path line sets the route
 * that the method lines after it use.
 */
#include "tests/support/full_metrics_page.hpp"

#include <array>
#include <cctype>
#include <fstream>
#include <string_view>

namespace fullpage {

int FillRequestHistogram(metrics::Registry& registry, const std::string& openapi_path) {
  std::ifstream in(openapi_path);
  if (!in) return 0;
  metrics::Family& duration =
      registry.Histogram("http_server_request_duration_seconds", "Time to answer.",
                         {"route", "method", "status_class"}, metrics::DurationBuckets());
  static constexpr std::array<std::string_view, 5> kMethods{"get", "post", "put", "patch", "delete"};
  std::string line, path;
  int routes = 0;
  while (std::getline(in, line)) {
    // "  /path:" opens a path item, "    get:" one of its operations.
    if (line.size() > 3 && line.rfind("  /", 0) == 0 && line.back() == ':') {
      // For "  /path:", 8 characters long, this takes 5 from index 2 and gives "/path".
      path = line.substr(2, line.size() - 3);
      continue;
    }
    // Lines nested deeper have a space at index 4. The size test keeps the length passed to substr
    // below at one or more.
    if (path.empty() || line.rfind("    ", 0) != 0 || line.size() < 6 || line[4] == ' ') continue;
    const std::string_view key = std::string_view(line).substr(4, line.size() - 5);
    if (line.back() != ':') continue;
    for (std::string_view m : kMethods) {
      if (key != m) continue;
      std::string method(m);
      for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (const char* cls : {"2xx", "4xx"}) duration.HistogramWith({path, method, cls}).Observe(0.0123);
      // Counts operations, not paths: a path with get and post adds two.
      ++routes;
    }
  }
  return routes;
}

}  // namespace fullpage
