#pragma once
// The request duration histogram and the requests in flight, per route
// template: the outermost layer of the global chain, so that every answer
// counts, 404 and 405 included.
#include "pkg/httpserver/http.hpp"

namespace middleware {

// The route label is RouteOf (middleware.hpp), as on the access line.
void RequestMetrics(httpserver::Request& req, httpserver::Response& res, const httpserver::Handler& next);

}  // namespace middleware
