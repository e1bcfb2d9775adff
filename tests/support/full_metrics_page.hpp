#pragma once
// The request histogram a long-running process may come to hold: every route
// of the API document answered in 2xx and 4xx. For the page's size check and
// its benchmark.
#include <string>

#include "pkg/metrics/metrics.hpp"

namespace fullpage {

// Adds one observation for each route and method of `openapi_path` in each of
// the two status classes to `registry`'s request histogram; the number of
// routes read (0 when the file cannot be read).
int FillRequestHistogram(metrics::Registry& registry, const std::string& openapi_path);

}  // namespace fullpage
