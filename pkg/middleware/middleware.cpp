/*
 * Implements the layers that wrap every handler: each gets the request, the response and the next
 * layer, and either calls next or answers by itself. State for one request travels in the request
 * and response, while settings are captured once when Logging, BodyLimit or CORS builds its layer.
 * Order matters: RequestID sets the id that log lines and error bodies use, Logging reads the
 * final status after next returns, and Recovery runs inside Logging so that an exception has
 * become a status by then.
 */
#include "pkg/middleware/middleware.hpp"

#include <execinfo.h>

#include <algorithm>
#include <array>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <cctype>
#include <chrono>
#include <string>
#include <string_view>

#include "pkg/fiber/spawn.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/hangup.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/trace/trace.hpp"

namespace middleware {
namespace {

// Narrows from both ends, so text of white space alone gives an empty string. The casts to
// unsigned char are needed because isspace and tolower are undefined for negative char values.
std::string LowerTrim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  std::string out(s.substr(b, e - b));
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Records at most 64 frames. When backtrace_symbols cannot allocate, it returns null and the
// result is empty.
std::string CurrentStack() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** syms = backtrace_symbols(frames, n);
  std::string out;
  if (syms) {
    for (int i = 0; i < n; ++i) {
      out += syms[i];
      out.push_back('\n');
    }
    // The array and its strings are one malloc block: free the array once and not the entries.
    free(syms);
  }
  return out;
}

// The exception text and the stack go to the log only; the client gets a fixed message with the
// request id to match the two.
void PanicAnswer(httpserver::Request& req, httpserver::Response& res, std::string_view what) {
  req.Log().Error("panic_recovered", {{"panic", boost::json::string(what)},
                                      {"method", boost::json::string(req.method)},
                                      {"path", boost::json::string(req.path)},
                                      {"stack", boost::json::string(PanicStack(CurrentStack()))}});
  // A status already sent stays; the error body follows what was written.
  int status = res.status != 0 ? res.status : 500;
  httpresponse::Error(res, status, req.request_id, httpresponse::kInternalError,
                      httpresponse::kSomethingWentWrong);
}

}  // namespace

// Accepts 1 to 64 ASCII letters, digits, dots, underscores and hyphens. This keeps spaces, quotes
// and line breaks out of a value that RequestID echoes in a header and that is written to logs.
bool IsValidRequestID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
  });
}

namespace {

// 32 hex digits of fresh random bytes into `out`; false when no random bytes came.
bool FillRequestID(char (&out)[32]) { return trace::RandomHex(out); }

}  // namespace

std::string NewRequestID() {
  char id[32];
  if (!FillRequestID(id)) return "unknown";
  // The array has no terminating NUL, so the length must be passed.
  return std::string(id, sizeof id);
}

// A stack of exactly 8192 bytes is kept whole. One of 10,000 keeps bytes 0 to 4095 and 5904 to
// 9999, losing the 1808 between them. One of white space alone becomes empty.
std::string PanicStack(std::string stack) {
  if (stack.size() > 8192) {
    stack = stack.substr(0, 4096) + "\n... (truncated) ...\n" + stack.substr(stack.size() - 4096);
  }
  size_t b = stack.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = stack.find_last_not_of(" \t\r\n");
  return stack.substr(b, e - b + 1);
}

// The view points into the request's own string, so it must not outlive the request or a new id.
std::string_view RequestIDFrom(const httpserver::Request& req) { return req.request_id; }

void RequestID(httpserver::Request& req, httpserver::Response& res, const httpserver::Handler& next) {
  std::string_view given = req.headers.Get("X-Request-Id");
  // Written into the request's own string, which a kept connection reuses.
  char id[32];
  // An empty or malformed id from the caller is replaced, not refused.
  if (IsValidRequestID(given)) {
    req.request_id.assign(given);
  } else if (FillRequestID(id)) {
    req.request_id.assign(id, sizeof id);
  } else {
    req.request_id.assign("unknown");
  }
  // Set before next, so the header is already on the response when an inner layer answers.
  res.headers.Set("X-Request-Id", req.request_id);
  next(req, res);
}

// Case and outer white space are ignored, so " Errors " gives kErrors and blanks alone give kAll.
// The nullopt lets the caller tell a misspelt setting from an empty one.
std::optional<AccessLines> ParseAccessLines(std::string_view text) {
  const std::string t = LowerTrim(text);
  if (t.empty() || t == "all") return AccessLines::kAll;
  if (t == "errors") return AccessLines::kErrors;
  if (t == "off") return AccessLines::kOff;
  return std::nullopt;
}

namespace {

// The caller's trace context when its traceparent is valid (true); a fresh
// trace (sampled: every request is logged) otherwise.
bool IncomingTrace(const httpserver::Request& req, trace::Context* ctx) {
  if (trace::Parse(req.headers.Get("traceparent"), ctx)) return true;
  ctx->flags = 1;
  // Without random bytes the id becomes all f, because an all-zero trace id is invalid in W3C
  // trace context.
  if (!trace::RandomHex(ctx->trace_id)) ctx->trace_id.fill('f');
  return false;
}

// The caller's tracestate: every tracestate header, one list.
std::string IncomingState(const httpserver::Request& req) {
  constexpr std::string_view kName = "tracestate";
  std::string state;
  bool any = false;
  for (const auto& f : req.headers.Fields()) {
    // The four-iterator form of equal also compares lengths, so a longer name that merely starts
    // with tracestate does not match. Only the header's side is lowered; kName must stay lower
    // case.
    const bool named = std::equal(f.name.begin(), f.name.end(), kName.begin(), kName.end(),
                                  [](char a, char b) {
                                    return std::tolower(static_cast<unsigned char>(a)) == b;
                                  });
    if (!named) continue;
    // Headers "a=1" and "b=2" join as "a=1,b=2". The flag, not an empty state, decides on the
    // comma, so an empty first header still counts as a list part.
    if (any) state += ',';
    state += f.value;
    any = true;
  }
  return any ? trace::ParseState(state) : std::string();
}

void LogSlowRequest(const logger::Logger& root, const httpserver::Request& req,
                    std::string_view route, int status, int64_t us, const trace::Request& tr) {
  std::array<trace::SlowStatement, trace::Request::kSlowest> slowest;
  // Only the first n entries were filled; the rest of the fixed array must not be read.
  const size_t n = tr.Slowest(slowest);
  boost::json::array statements;
  statements.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    statements.push_back(boost::json::object{{"sql", slowest[i].Text()}, {"us", slowest[i].us}});
  }
  // Goes through the root logger, not the request's, so the request id is passed as a field here.
  root.Warn("slow_request", {{"request_id", boost::json::string(req.request_id)},
                             {"method", boost::json::string(req.method)},
                             {"route", boost::json::string(route)},
                             {"status", status},
                             {"duration_us", us},
                             {"trace_id", boost::json::string(tr.context().TraceID())},
                             {"db_statements", tr.Statements()},
                             {"db_us", tr.DatabaseMicros()},
                             {"slowest_statements", std::move(statements)}});
}

}  // namespace

httpserver::Middleware Logging(std::shared_ptr<const logger::Logger> base, LoggingOptions opts) {
  return [base = std::move(base), opts = std::move(opts)](httpserver::Request& req,
                                                          httpserver::Response& res,
                                                          const httpserver::Handler& next) {
    auto start = std::chrono::steady_clock::now();
    // Without a base, the default logger is looked up anew for each request. The local shared_ptr
    // keeps it alive until the access line is written.
    const std::shared_ptr<const logger::Logger> root = base ? base : logger::Default();
    // Must come before next: Recovery and the handlers log through req.Log(), which builds on this
    // base.
    req.SetLoggerBase(root);
    trace::Context incoming;
    const bool continued = IncomingTrace(req, &incoming);
    trace::Request tr(incoming);
    // A tracestate goes on only with the traceparent it belongs to.
    if (continued) tr.SetState(IncomingState(req));
    res.headers.Set("traceparent", tr.Header());
    {
      // The scope ends before the log lines are written, so the trace is current only while the
      // inner chain runs. An exception that leaves next, such as a coroutine's unwind, skips
      // everything after this block, the access line included.
      trace::Scope in_request(&tr);
      next(req, res);
    }
    // A body written without a status counts as 200.
    if (res.status == 0 && !res.body.empty()) res.status = 200;
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    const std::string_view route = RouteOf(req);
    // The comparison is strict: with the default of one second, 1,000,000 microseconds is not slow
    // and 1,000,001 is. It stands before the access line filter, so a slow request is reported
    // even with kOff.
    if (opts.slow_after.count() > 0 && us > opts.slow_after.count()) {
      LogSlowRequest(*root, req, route, res.status, us, tr);
    }
    // With kErrors, a 399 is dropped and a 400 written. The callbacks below run only for requests
    // that get a line.
    if (opts.lines == AccessLines::kOff || (opts.lines == AccessLines::kErrors && res.status < 400))
      return;
    const int64_t user = opts.user_id ? opts.user_id(req) : 0;
    // Must stay a named local: the field below holds only a view of it.
    const std::string client = opts.client_ip ? opts.client_ip(req) : std::string();
    const logger::ScalarField user_field =
        user != 0 ? logger::ScalarField("user_id", user) : logger::ScalarField("user_id", nullptr);
    // The same line as the request logger writes (the id right after the
    // root's own fields), without building that logger for it.
    root->WriteScalars(logger::Level::Info, "http_request",
                       {{"request_id", req.request_id},
                        {"method", req.method},
                        {"path", req.path},
                        {"route", route},
                        {"status", static_cast<int64_t>(res.status)},
                        {"duration_us", us},
                        {"bytes", static_cast<int64_t>(res.BytesWritten())},
                        user_field,
                        {"client_ip", opts.client_ip ? std::string_view(client)
                                                     : std::string_view(req.remote_ip)},
                        {"trace_id", tr.context().TraceID()},
                        {"span_id", tr.context().SpanID()},
                        {"db_statements", tr.Statements()},
                        {"db_us", tr.DatabaseMicros()}});
  };
}

namespace {

// A failure after the client hung up: nobody reads an answer, so the request
// ends as a closed connection (499 on its access line), the line telling
// what it ran into; true then.
bool ClientGone(httpserver::Request& req, httpserver::Response& res, std::string_view what) {
  // A request without a probe counts as still connected, so the failure is answered normally.
  const std::function<bool()> probe = httpserver::HangUpProbe(req);
  if (!probe || !probe()) return false;
  req.Log().Warn("client_gone", {{"err", boost::json::string(what)},
                                 {"method", boost::json::string(req.method)},
                                 {"path", boost::json::string(req.path)}});
  // Replaces even a status that a handler had already set, and drops whatever body was written.
  res.status = kClientClosedRequest;
  res.body.clear();
  res.close_connection = true;
  return true;
}

}  // namespace

void Recovery(httpserver::Request& req, httpserver::Response& res, const httpserver::Handler& next) {
  try {
    next(req, res);
  } catch (const std::exception& e) {
    // Asked first: once the client is gone, neither the outage answer nor the panic line with its
    // stack is produced.
    if (ClientGone(req, res, e.what())) return;
    // A dependency's outage that no mapper caught is still an outage.
    if (res.status == 0 && httpresponse::Outage(res, req.request_id, e)) return;
    // Also reached by an outage when a status was already set, since PanicAnswer keeps that
    // status.
    PanicAnswer(req, res, e.what());
  } catch (...) {
    // A coroutine's unwind goes on; it is no failure of the request.
    fiber::RethrowIfUnwinding();
    // Stays after the rethrow, so that a coroutine's unwind is not turned into a 499 or a 500.
    if (ClientGone(req, res, "unknown exception")) return;
    PanicAnswer(req, res, "unknown exception");
  }
}

// The headers are set before next, so they are in place when an inner layer refuses the request,
// as BodyLimit does.
void SecurityHeaders(httpserver::Request& req, httpserver::Response& res,
                     const httpserver::Handler& next) {
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.headers.Set("X-Frame-Options", "DENY");
  res.headers.Set("Referrer-Policy", "no-referrer");
  res.headers.Set("X-XSS-Protection", "1; mode=block");
  res.headers.Set("Permissions-Policy", "camera=(), microphone=(), geolocation=()");
  next(req, res);
}

httpserver::Middleware BodyLimit(int64_t limit) {
  // Handling zero and negative limits here also keeps the cast to uint64_t below valid; -1 would
  // turn into a huge cap.
  if (limit <= 0) {
    return [](httpserver::Request& req, httpserver::Response& res, const httpserver::Handler& next) {
      next(req, res);
    };
  }
  return [limit](httpserver::Request& req, httpserver::Response& res,
                 const httpserver::Handler& next) {
    // Declared over the cap, or (chunked) cut at it as it was read: either way
    // no handler sees a part of a body, and the rest is never read.
    if (req.body_too_large ||
        (req.content_length && *req.content_length > static_cast<uint64_t>(limit))) {
      // Unread body bytes on a kept connection would be taken for the start of the next request,
      // so the connection has to close.
      res.headers.Set("Connection", "close");
      res.close_connection = true;
      httpserver::PlainError(res, "request body too large", 413);
      return;
    }
    next(req, res);
  };
}

// The list is normalised once, here. Blank entries are skipped, and a single "*" anywhere makes
// every origin match.
httpserver::Middleware CORS(const std::vector<std::string>& origins) {
  std::vector<std::string> allowed;
  bool wildcard = false;
  for (const auto& o : origins) {
    std::string t = LowerTrim(o);
    if (t.empty()) continue;
    if (t == "*") wildcard = true;
    allowed.push_back(std::move(t));
  }
  auto set_common = [](httpserver::Response& res) {
    // Tells caches that the answer depends on the Origin header.
    res.headers.Set("Vary", "Origin");
    res.headers.Set("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    res.headers.Set("Access-Control-Allow-Headers",
                    "Authorization, Content-Type, X-Request-Id, Idempotency-Key");
    res.headers.Set("Access-Control-Max-Age", "86400");
  };
  httpserver::Middleware act = [allowed = std::move(allowed), wildcard, set_common](
                                   httpserver::Request& req, httpserver::Response& res,
                                   const httpserver::Handler& next) {
    // Without an Origin this is no cross-origin request, so even an OPTIONS goes on to the
    // handlers.
    if (!req.headers.Has("Origin")) {
      next(req, res);
      return;
    }
    std::string_view origin = req.headers.Get("Origin");
    bool matched = false;
    if (wildcard) {
      set_common(res);
      // No Allow-Credentials here: browsers reject a credentialed answer whose allowed origin is
      // "*".
      res.headers.Set("Access-Control-Allow-Origin", "*");
      matched = true;
    } else {
      std::string want = LowerTrim(origin);
      if (std::find(allowed.begin(), allowed.end(), want) != allowed.end()) {
        set_common(res);
        // Matching uses the lowered copy, but the origin goes back as it was sent, because
        // browsers compare it exactly.
        res.headers.Set("Access-Control-Allow-Origin", origin);
        res.headers.Set("Access-Control-Allow-Credentials", "true");
        matched = true;
      }
    }
    // An OPTIONS with an Origin ends here: 204 on a match, 403 otherwise. Other methods from an
    // unlisted origin still run, only without the CORS headers, and the browser withholds the
    // answer from the page.
    if (req.method == "OPTIONS") {
      res.status = matched ? 204 : 403;
      return;
    }
    next(req, res);
  };
  // A gate: preflights are answered before any rate limit or authentication
  // is consulted, also when the server takes those decisions ahead of the body.
  // The verdict refers to the one act the gate owns: a copy per request
  // would copy the list of origins with it.
  auto owned = std::make_shared<const httpserver::Middleware>(std::move(act));
  return httpserver::Gate([owned](httpserver::Request& req) -> httpserver::Gate::Verdict {
    // This condition must stay in step with the act, which answers without calling next in exactly
    // this case. The raw pointer is valid as long as the gate holds the shared one, so a verdict
    // must not outlive its gate.
    return {req.method == "OPTIONS" && req.headers.Has("Origin"),
            [a = owned.get()](httpserver::Request& rq, httpserver::Response& rs,
                              const httpserver::Handler& next) { (*a)(rq, rs, next); }};
  });
}

}  // namespace middleware
