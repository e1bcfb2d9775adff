#pragma once
// The global middleware chain every request passes, outermost first:
// RequestID, Logging, Recovery, SecurityHeaders, BodyLimit, CORS.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/httpserver/http.hpp"

namespace logger {
class Logger;
}

namespace middleware {

void RequestID(httpserver::Request& req, httpserver::Response& res, const httpserver::Handler& next);
// Builds the request logger from `base` (the process logger) and writes "http_request".
httpserver::Middleware Logging(std::shared_ptr<const logger::Logger> base);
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
