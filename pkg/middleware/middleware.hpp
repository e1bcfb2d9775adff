#pragma once
// The global middleware chain every request passes, outermost first:
// RequestID, Logging, Recovery, SecurityHeaders, BodyLimit, CORS.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/httpserver/http.hpp"

namespace logger {
class Logger;
}

namespace middleware {

void RequestID(httpserver::Request& req, httpserver::Response& res, const httpserver::Handler& next);

// Which requests get an access line (ACCESS_LOG), whatever LOG_LEVEL says.
enum class AccessLines { kAll, kErrors, kOff };
// The ACCESS_LOG text: "all" (or empty), "errors" (statuses 400 and up) or
// "off", any case; nullopt for anything else.
std::optional<AccessLines> ParseAccessLines(std::string_view text);

// The route a request is counted and logged under: its matched template, or
// httpserver::kUnmatchedRoute. One answer for the access line and the request
// histogram.
inline std::string_view RouteOf(const httpserver::Request& req) {
  return req.route_pattern.empty() ? httpserver::kUnmatchedRoute
                                   : std::string_view(req.route_pattern);
}

struct LoggingOptions {
  AccessLines lines = AccessLines::kAll;
  // A request that takes longer also gets a "slow_request" warning with its
  // slowest statements; zero: never.
  std::chrono::microseconds slow_after = std::chrono::seconds(1);
  // The client address (after the trusted proxies); the peer when unset.
  std::function<std::string(const httpserver::Request&)> client_ip;
  // The signed-in user's id once the chain has run, 0 when none; unset: none.
  std::function<int64_t(const httpserver::Request&)> user_id;
};

// Reads or makes the request's W3C trace context (an invalid traceparent is
// replaced, never carried on), answers with it, makes it the context of the
// database and HTTP clients while the chain runs, builds the request logger
// from `base` (the process logger) and writes "http_request".
httpserver::Middleware Logging(std::shared_ptr<const logger::Logger> base,
                               LoggingOptions options = {});
// The status of a request whose client hung up before it failed ("client
// closed request"): no answer is read.
inline constexpr int kClientClosedRequest = 499;
// Answers what the handlers let through: an outage as 503, anything else as
// 500 with a "panic_recovered" line; a failure after the client hung up is a
// closed connection ("client_gone", 499), and a coroutine's unwind goes on.
void Recovery(httpserver::Request& req, httpserver::Response& res, const httpserver::Handler& next);
void SecurityHeaders(httpserver::Request& req, httpserver::Response& res,
                     const httpserver::Handler& next);
// A limit of 0 or below passes requests through unchanged.
httpserver::Middleware BodyLimit(int64_t limit);
httpserver::Middleware CORS(const std::vector<std::string>& origins);

// The request id of the request, or empty.
std::string_view RequestIDFrom(const httpserver::Request& req);

bool IsValidRequestID(std::string_view id);
std::string NewRequestID();
// First and last 4096 bytes of an over-long stack, trimmed.
std::string PanicStack(std::string stack);

}  // namespace middleware
