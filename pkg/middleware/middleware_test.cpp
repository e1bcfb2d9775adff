/*
 * Drives requests straight through an httpserver::Router, with no socket, and checks the answers
 * and the JSON log lines they leave. Chain installs the full middleware stack, while Logged
 * installs only request ids and the access log; both write to a MemorySink that the tests parse
 * back. A request passes the middlewares in the order of the Use calls, reaches a small handler
 * and returns through them, so an outer layer sees what an inner one made of a failure. Tests that
 * need a body, a declared length or a hang-up probe build the Request themselves, because the Do
 * helpers take none of these.
 */
#include "pkg/middleware/middleware.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/hangup.hpp"
#include "pkg/httpserver/router.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/trace/trace.hpp"

namespace {

using httpserver::Request;
using httpserver::Response;

// The full stack over one router, with its own sink, so the lines of one Chain never mix with
// those of another. The sink is declared before the constructor body runs and is shared with the
// logger, which lets a test read it after the request.
struct Chain {
  std::shared_ptr<logger::MemorySink> sink = std::make_shared<logger::MemorySink>();
  httpserver::Router router;

  // The order of the Use calls is under test. Logging sits outside Recovery, so the access line
  // shows the 500 a throw was turned into. SecurityHeaders and BodyLimit come before CORS, so a
  // 413 has the security headers but no CORS ones. The default limit is 10 * 1024 * 1024 =
  // 10485760 bytes.
  explicit Chain(int64_t limit = 10485760, std::vector<std::string> origins = {"http://localhost:3000"}) {
    auto log = std::make_shared<logger::Logger>(logger::Level::Info, sink);
    router.Use(middleware::RequestID);
    router.Use(middleware::Logging(log));
    router.Use(middleware::Recovery);
    router.Use(middleware::SecurityHeaders);
    router.Use(middleware::BodyLimit(limit));
    router.Use(middleware::CORS(origins));
    auto& r = router.Root();
    r.Get("/ok", [](Request& req, Response& res) {
      httpresponse::OK(res, 200, req.request_id, "fine");
    });
    r.Get("/panic", [](Request&, Response&) { throw std::runtime_error("kaboom"); });
    // An int is not a std::exception, so there is no what() to read; this covers the path that has
    // to report an unknown cause.
    r.Get("/odd", [](Request&, Response&) { throw 42; });
    // Neither writes a body nor sets a status, which leaves the response as it was constructed.
    r.Get("/silent", [](Request&, Response&) {});
    r.Get("/bytes", [](Request&, Response& res) { res.Write("abc"); });
    // The validator lambda accepts whatever JSON it is given, so a 200 here depends only on the
    // body getting through and being decoded.
    r.Post("/echo", [](Request& req, Response& res) {
      bool ok = httpresponse::DecodeJSON(req, res, [](const boost::json::value&) {});
      if (ok) httpresponse::OK(res, 200, req.request_id, nullptr);
    });
  }

  // Request and Response are fresh for each call, and the response is returned by value, so a test
  // may make several calls and compare their results.
  Response Do(std::string method, std::string path,
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request req;
    req.method = std::move(method);
    req.path = std::move(path);
    for (auto& [k, v] : headers) req.headers.Add(k, v);
    Response res;
    router.Handle(req, res);
    return res;
  }

  // Searches from the newest line backwards, so after several requests it gives the latest one's
  // line. Without a match it records a failure and returns an empty object; a following at() on
  // that object throws, which ends the test there.
  boost::json::object LastLine(std::string_view msg) {
    auto lines = sink->Lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      auto o = boost::json::parse(*it).as_object();
      if (o.at("msg").as_string() == msg) return o;
    }
    ADD_FAILURE() << "no line " << msg;
    return {};
  }
};

// Also requires a request id, so it holds only for answers that went through RequestID as well as
// SecurityHeaders. The checks are EXPECTs, so one missing header does not hide the others.
void ExpectSecurityHeaders(const Response& res) {
  EXPECT_EQ(res.headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res.headers.Get("X-Frame-Options"), "DENY");
  EXPECT_EQ(res.headers.Get("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(res.headers.Get("X-XSS-Protection"), "1; mode=block");
  EXPECT_EQ(res.headers.Get("Permissions-Policy"), "camera=(), microphone=(), geolocation=()");
  EXPECT_FALSE(res.headers.Get("X-Request-Id").empty());
}

// The accepted id mixes letters, digits, a hyphen, an underscore and a dot. The refused ones are
// 65 characters long, empty, or contain a space, a colon or non-ASCII bytes.
TEST(RequestID, ValidIsEchoedInvalidIsReplaced) {
  Chain c;
  auto res = c.Do("GET", "/ok", {{"X-Request-Id", "order-42_A.b"}});
  EXPECT_EQ(res.headers.Get("X-Request-Id"), "order-42_A.b");
  // The handler passes req.request_id to the body, so this shows that handlers see the same id
  // that the header carries.
  EXPECT_NE(res.body.find("order-42_A.b"), std::string::npos);
  for (std::string bad : {std::string(65, 'a'), std::string(""), std::string("a b"),
                          std::string("a:b"), std::string("caf\xc3\xa9")}) {
    auto r = c.Do("GET", "/ok", {{"X-Request-Id", bad}});
    auto id = std::string(r.headers.Get("X-Request-Id"));
    EXPECT_EQ(id.size(), 32u) << bad;
    // Finding no character outside the set means that the whole id is lowercase hex, so a rejected
    // value cannot survive in part.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

// New ids come from batches of random bytes: across several batches they
// stay well-formed and never repeat.
TEST(RequestID, NewIDsAreValidAndDistinctAcrossBatches) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = middleware::NewRequestID();
    // ASSERT stops at the first bad id instead of reporting up to a thousand failures. The set's
    // insert gives false as its second value when the id was seen before.
    ASSERT_EQ(id.size(), 32u);
    ASSERT_TRUE(middleware::IsValidRequestID(id)) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated: " << id;
  }
}

// The handler writes "abc" without setting a status, so the line must show 200 and 3 bytes.
TEST(Logging, StatusBytesAndRequestID) {
  Chain c;
  c.Do("GET", "/bytes", {{"X-Request-Id", "r1"}});
  auto line = c.LastLine("http_request");
  EXPECT_EQ(line.at("status").as_int64(), 200);
  EXPECT_EQ(line.at("bytes").as_int64(), 3);
  EXPECT_EQ(line.at("request_id").as_string(), "r1");
  EXPECT_EQ(line.at("path").as_string(), "/bytes");
  c.Do("GET", "/silent");
  // A handler that wrote nothing is logged with status 0 rather than an assumed 200. LastLine
  // skips the /bytes line because it searches from the end.
  EXPECT_EQ(c.LastLine("http_request").at("status").as_int64(), 0);
}

// The access line is written without the request logger, which is made only
// when a handler asks for it: both carry the root's fields, then the id.
TEST(Logging, AccessLineAndRequestLoggerShareTheirFieldOrder) {
  auto sink = std::make_shared<logger::MemorySink>();
  auto root = std::make_shared<const logger::Logger>(
      logger::Logger(logger::Level::Info, sink).WithText("service", "erp"));
  httpserver::Router router;
  router.Use(middleware::RequestID);
  router.Use(middleware::Logging(root));
  router.Root().Get("/noted", [](Request& req, Response& res) {
    req.Log().Info("noted", {{"n", 1}});
    res.Write("ok");
  });
  router.Root().Get("/quiet", [](Request&, Response& res) { res.Write("ok"); });
  // Two requests leave three lines: /noted gives the handler's own line and then its access line,
  // and /quiet gives an access line only. The handler's line comes first because the access line
  // is written once the handler has returned.
  for (const char* path : {"/noted", "/quiet"}) {
    Request req;
    req.method = "GET";
    req.path = path;
    req.headers.Add("X-Request-Id", "r9");
    Response res;
    router.Handle(req, res);
  }
  const auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 3u);
  // Cuts off whatever stands before the level, so the comparison rests on the fields from there
  // on. If a line had no level, find would give npos and substr would throw.
  auto after_level = [](const std::string& line) { return line.substr(line.find(",\"level\"")); };
  // The handler's line is compared to its closing brace, so an extra or reordered field fails the
  // test; its own field n comes after the inherited ones.
  EXPECT_EQ(after_level(lines[0]), ",\"level\":\"INFO\",\"msg\":\"noted\",\"service\":\"erp\","
                                   "\"request_id\":\"r9\",\"n\":1}");
  const std::string access =
      ",\"level\":\"INFO\",\"msg\":\"http_request\",\"service\":\"erp\",\"request_id\":\"r9\","
      "\"method\":\"GET\",\"path\":";
  // Access lines are compared only up to the path key, since the path differs between the two
  // requests and fields such as the duration change from run to run.
  EXPECT_EQ(after_level(lines[1]).substr(0, access.size()), access) << lines[1];
  EXPECT_EQ(after_level(lines[2]).substr(0, access.size()), access) << lines[2];
}

// A chain with only the access log, for its options.
struct Logged {
  std::shared_ptr<logger::MemorySink> sink = std::make_shared<logger::MemorySink>();
  httpserver::Router router;

  explicit Logged(middleware::LoggingOptions opts = {}, logger::Level level = logger::Level::Info) {
    router.Use(middleware::RequestID);
    router.Use(middleware::Logging(std::make_shared<logger::Logger>(level, sink), std::move(opts)));
    // The handler reads trace::Current() without a null check, so it relies on a trace being
    // current while it runs. The noted times are plain numbers and nothing waits for them: 700 +
    // 300 must show up as 2 statements and 1000 microseconds.
    router.Root().Get("/items/{id}", [](Request&, Response& res) {
      // Two statements as the database layer notes them: texts only, values bound.
      trace::Current()->NoteStatements("SELECT * FROM items WHERE id = $1",
                                       std::chrono::microseconds(700));
      trace::Current()->NoteStatements("UPDATE items SET seen = now() WHERE id = $1",
                                       std::chrono::microseconds(300));
      res.Write("{}");
    });
    router.Root().Get("/slow", [](Request&, Response& res) {
      // The quick statement is noted before the slow one on purpose, so a list that merely kept
      // the order of arrival would fail the slowest-first check.
      trace::Current()->NoteStatements("SELECT count(*) FROM items WHERE name = $1",
                                       std::chrono::microseconds(5));
      trace::Current()->NoteStatements("SELECT pg_sleep($1)", std::chrono::milliseconds(2));
      // The sleep makes the request itself last at least 2 ms; the times noted above do not
      // lengthen it.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      res.Write("{}");
    });
    router.Root().Get("/fails", [](Request&, Response& res) { res.WriteHeader(503); });
    // Answers with the trace state as the handler sees it, so a test can read it from the body.
    router.Root().Get("/state", [](Request&, Response& res) { res.Write(trace::Current()->State()); });
  }

  // The fixed peer address is what the access line falls back to when no client_ip option is
  // given.
  Response Do(std::string path, std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request req;
    req.method = "GET";
    req.path = std::move(path);
    req.remote_ip = "10.1.2.3";
    for (auto& [k, v] : headers) req.headers.Add(k, v);
    Response res;
    router.Handle(req, res);
    return res;
  }

  // Returns the matching lines oldest first, so index 0 is the first request's. An empty result is
  // not a failure here, because some tests expect no lines; at(0) on it throws.
  std::vector<boost::json::object> Lines(std::string_view msg) const {
    std::vector<boost::json::object> out;
    for (const std::string& l : sink->Lines()) {
      auto o = boost::json::parse(l).as_object();
      if (o.at("msg").as_string() == msg) out.push_back(std::move(o));
    }
    return out;
  }
};

// The caller's trace is kept under a span of the server's own, which the
// answer carries; an invalid traceparent is replaced, a missing one made.
TEST(Logging, TraceContextInAndOut) {
  const std::string trace = "4bf92f3577b34da6a3ce929d0e0e4736";
  const std::string parent = "00f067aa0ba902b7";
  struct Case {
    std::string name;
    std::optional<std::string> header;
    bool kept;
  };
  // Each refused header breaks one rule of the traceparent format: lowercase hex, a trace id that
  // is not all zeros, a version other than ff, or the layout as a whole. The upper case one has
  // the same digits as the valid id, so it also fails if the id is lowercased and kept.
  const Case cases[] = {
      {"valid", "00-" + trace + "-" + parent + "-01", true},
      {"valid, not sampled", "00-" + trace + "-" + parent + "-00", true},
      {"absent", std::nullopt, false},
      {"upper case", "00-" + std::string("4BF92F3577B34DA6A3CE929D0E0E4736") + "-" + parent + "-01",
       false},
      {"zero trace id", "00-" + std::string(32, '0') + "-" + parent + "-01", false},
      {"version ff", "ff-" + trace + "-" + parent + "-01", false},
      {"garbage", "hello", false},
  };
  for (const Case& c : cases) {
    Logged l;
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.header) headers.emplace_back("traceparent", *c.header);
    Response res = l.Do("/items/7", headers);
    trace::Context out;
    ASSERT_TRUE(trace::Parse(res.headers.Get("traceparent"), &out)) << c.name;
    // The answer has to name the server's own span, so the caller's span id must not come back
    // even when the trace is kept.
    EXPECT_NE(out.SpanID(), parent) << c.name;
    EXPECT_EQ(out.TraceID() == trace, c.kept) << c.name;
    if (c.kept) {
      // Offset 53 is where the flags start: 2 characters of version, 32 of trace id and 16 of span
      // id, plus three hyphens. The two valid cases end in 01 and 00, so the caller's sampling
      // choice must survive unchanged.
      EXPECT_EQ(std::string(res.headers.Get("traceparent")).substr(53), c.header->substr(53));
    }
    const auto line = l.Lines("http_request").at(0);
    // The log and the answer's header must name the same trace and span, or a caller could not
    // find the line from the header.
    EXPECT_EQ(line.at("trace_id").as_string(), out.TraceID()) << c.name;
    EXPECT_EQ(line.at("span_id").as_string(), out.SpanID()) << c.name;
  }
}

// The caller's tracestate goes on with a valid traceparent only, its
// headers joined as one list; a malformed one is dropped.
TEST(Logging, TraceStateGoesWithItsTraceparent) {
  const std::string valid = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string state;
  };
  // The second case adds the header under two spellings and expects both values in arrival order,
  // joined by a comma with no space. The malformed one has a capital letter in its key. In the
  // last two the state itself is well formed, but it is lost with the trace it belonged to.
  const Case cases[] = {
      {"one header", {{"traceparent", valid}, {"tracestate", "congo=t61rcWkgMzE"}}, "congo=t61rcWkgMzE"},
      {"two headers, any case",
       {{"traceparent", valid}, {"tracestate", "congo=t61"}, {"TraceState", "rojo=00f0"}},
       "congo=t61,rojo=00f0"},
      {"malformed", {{"traceparent", valid}, {"tracestate", "Congo=t61"}}, ""},
      {"invalid traceparent", {{"traceparent", "hello"}, {"tracestate", "congo=t61"}}, ""},
      {"no traceparent", {{"tracestate", "congo=t61"}}, ""},
  };
  for (const Case& c : cases) {
    Logged l;
    EXPECT_EQ(l.Do("/state", c.headers).body, c.state) << c.name;
  }
}

// The user_id function gives 31 for one path and 0 for the rest, and 0 must be written as null,
// not as a user numbered 0.
TEST(Logging, AccessLineTellsTheRequest) {
  Logged l({.client_ip = [](const Request&) { return std::string("203.0.113.9"); },
            .user_id = [](const Request& req) { return req.path == "/items/7" ? int64_t{31} : 0; }});
  l.Do("/items/7");
  l.Do("/nowhere/at/all");
  const auto lines = l.Lines("http_request");
  ASSERT_EQ(lines.size(), 2u);
  const auto& item = lines[0];
  EXPECT_EQ(item.at("path").as_string(), "/items/7");
  // The route is the registered pattern and the path is what was asked for, so requests for
  // different items can be grouped by route.
  EXPECT_EQ(item.at("route").as_string(), "/items/{id}");
  EXPECT_EQ(item.at("status").as_int64(), 200);
  EXPECT_GE(item.at("duration_us").as_int64(), 0);
  EXPECT_FALSE(item.contains("duration_ms")) << "one duration, in microseconds";
  EXPECT_EQ(item.at("user_id").as_int64(), 31);
  EXPECT_EQ(item.at("client_ip").as_string(), "203.0.113.9");
  EXPECT_EQ(item.at("db_statements").as_int64(), 2);
  EXPECT_EQ(item.at("db_us").as_int64(), 1000);
  const auto& lost = lines[1];
  // A path that matches no route still gets an access line, with a fixed route name in place of
  // the unknown path.
  EXPECT_EQ(lost.at("route").as_string(), httpserver::kUnmatchedRoute);
  EXPECT_EQ(lost.at("status").as_int64(), 404);
  EXPECT_TRUE(lost.at("user_id").is_null());
  EXPECT_EQ(lost.at("db_statements").as_int64(), 0);
  // Without a client address function the peer's address is written.
  Logged plain;
  plain.Do("/items/7");
  EXPECT_EQ(plain.Lines("http_request").at(0).at("client_ip").as_string(), "10.1.2.3");
}

// Above the threshold a warning names the request's slowest statements, by
// their text alone; at or below it (or with no threshold) there is none.
TEST(Logging, SlowRequestLine) {
  // The handler sleeps for 2 ms against a threshold of 1 ms, so the request is over it however
  // fast the machine is.
  Logged slow({.slow_after = std::chrono::milliseconds(1)});
  slow.Do("/slow", {{"X-Request-Id", "slow-1"}});
  const auto lines = slow.Lines("slow_request");
  ASSERT_EQ(lines.size(), 1u);
  const auto& s = lines[0];
  EXPECT_EQ(s.at("level").as_string(), "WARN");
  EXPECT_EQ(s.at("request_id").as_string(), "slow-1");
  EXPECT_EQ(s.at("route").as_string(), "/slow");
  EXPECT_GE(s.at("duration_us").as_int64(), 2000);
  EXPECT_EQ(s.at("db_statements").as_int64(), 2);
  // The warning and the access line of one request share a trace id, which ties the two together
  // in the log.
  EXPECT_EQ(s.at("trace_id").as_string(), slow.Lines("http_request").at(0).at("trace_id").as_string());
  const auto& stmts = s.at("slowest_statements").as_array();
  ASSERT_EQ(stmts.size(), 2u);
  // The statements come back sorted by time, longest first: noted as 5 and then 2000 microseconds,
  // listed as 2000 and then 5.
  EXPECT_EQ(stmts[0].at("sql").as_string(), "SELECT pg_sleep($1)");
  EXPECT_EQ(stmts[0].at("us").as_int64(), 2000);
  EXPECT_EQ(stmts[1].at("sql").as_string(), "SELECT count(*) FROM items WHERE name = $1");
  EXPECT_EQ(stmts[1].at("us").as_int64(), 5);

  // Zero stands for no threshold, not for one that every request exceeds; an hour is one that this
  // request cannot reach. Both are given in microseconds because a braced list needs a single
  // type.
  for (auto after : {std::chrono::microseconds(0), std::chrono::microseconds(std::chrono::hours(1))}) {
    Logged quiet({.slow_after = after});
    quiet.Do("/slow");
    EXPECT_TRUE(quiet.Lines("slow_request").empty()) << after.count();
  }
}

// ACCESS_LOG decides the access lines whatever the logger's level, which
// still governs everything else.
TEST(Logging, AccessLogSettingApartFromTheLevel) {
  struct Case {
    middleware::AccessLines lines;
    logger::Level level;
    size_t written;  // of /items/7 (200) and /fails (503)
  };
  // The kAll rows expect both lines even at level Error, where an ordinary info line would be
  // dropped. With kErrors the 200 goes and the 503 stays.
  const Case cases[] = {
      {middleware::AccessLines::kAll, logger::Level::Info, 2},
      {middleware::AccessLines::kAll, logger::Level::Warn, 2},
      {middleware::AccessLines::kAll, logger::Level::Error, 2},
      {middleware::AccessLines::kErrors, logger::Level::Info, 1},
      {middleware::AccessLines::kErrors, logger::Level::Warn, 1},
      {middleware::AccessLines::kOff, logger::Level::Info, 0},
  };
  for (const Case& c : cases) {
    Logged l({.lines = c.lines, .slow_after = std::chrono::milliseconds(1)}, c.level);
    l.Do("/items/7");
    l.Do("/fails");
    // Read before the /slow request below, whose own access line would otherwise be counted too.
    const auto lines = l.Lines("http_request");
    ASSERT_EQ(lines.size(), c.written) << static_cast<int>(c.lines) << " " << static_cast<int>(c.level);
    if (c.written == 1) {
      EXPECT_EQ(lines[0].at("status").as_int64(), 503);
    }
    // The slow request's warning follows the level, not the access log.
    l.Do("/slow");
    const auto slow = l.Lines("slow_request");
    // Counts by route because the threshold is only 1 ms: on a busy machine /items/7 or /fails may
    // exceed it and leave a warning of its own.
    const auto of_slow = std::count_if(slow.begin(), slow.end(), [](const boost::json::object& o) {
      return o.at("route").as_string() == "/slow";
    });
    // Relies on the levels being ordered by severity: Info and Warn let the warning through, Error
    // does not. The kOff row runs at Info, so it expects the warning although it expects no access
    // lines.
    EXPECT_EQ(of_slow, c.level <= logger::Level::Warn ? 1 : 0);
  }
}

TEST(Logging, ParseAccessLines) {
  using middleware::AccessLines;
  // Case and surrounding spaces are ignored, and an empty text means all lines. An unknown word
  // gives nullopt instead of a default, so the caller can tell a typing error from an unset value.
  const std::pair<std::string, std::optional<AccessLines>> cases[] = {
      {"", AccessLines::kAll},         {"all", AccessLines::kAll},
      {" ALL ", AccessLines::kAll},    {"errors", AccessLines::kErrors},
      {"Off", AccessLines::kOff},      {"on", std::nullopt},
      {"warn", std::nullopt},          {"false", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(middleware::ParseAccessLines(text), want) << text;
}

TEST(Recovery, PanicBecomes500AndIsLogged) {
  Chain c;
  auto res = c.Do("GET", "/panic", {{"X-Request-Id", "p1"}});
  EXPECT_EQ(res.status, 500);
  auto body = boost::json::parse(res.body);
  EXPECT_EQ(body.at("error").at("code").as_string(), "INTERNAL_ERROR");
  // The client gets a fixed message; the exception's text is looked for in the log line below.
  EXPECT_EQ(body.at("error").at("message").as_string(), "Something went wrong");
  ExpectSecurityHeaders(res);
  auto panic = c.LastLine("panic_recovered");
  EXPECT_EQ(panic.at("panic").as_string(), "kaboom");
  EXPECT_EQ(panic.at("request_id").as_string(), "p1");
  EXPECT_TRUE(panic.contains("stack"));
  EXPECT_EQ(c.LastLine("http_request").at("status").as_int64(), 500);
}

// A failure after the client hung up is a closed connection: 499 on the
// access line, a "client_gone" warning with the cause, no panic and no error
// body; while the client is there it is the 500 it always was.
TEST(Recovery, AFailureAfterTheClientHungUpIsAClosedConnection) {
  struct Case {
    const char* path;
    bool gone;
    int status;
    const char* line;
    const char* cause;
  };
  const Case cases[] = {
      {"/panic", true, middleware::kClientClosedRequest, "client_gone", "kaboom"},
      {"/odd", true, middleware::kClientClosedRequest, "client_gone", "unknown exception"},
      {"/panic", false, 500, "panic_recovered", "kaboom"},
      {"/odd", false, 500, "panic_recovered", "unknown exception"},
  };
  // A new Chain for each case keeps the sink to a single request, which the search for unwanted
  // lines at the end depends on.
  for (const Case& c : cases) {
    Chain chain;
    Request req;
    req.method = "GET";
    req.path = c.path;
    // The probe stands in for the connection: it tells the middlewares whether the client has
    // gone, without a real socket.
    httpserver::SetHangUpProbe(req, [gone = c.gone] { return gone; });
    Response res;
    chain.router.Handle(req, res);
    EXPECT_EQ(res.status, c.status) << c.path << " " << c.gone;
    // Closing the connection and leaving the body empty go together with the hang-up, so both are
    // compared with the same flag.
    EXPECT_EQ(res.close_connection, c.gone) << c.path;
    EXPECT_EQ(res.body.empty(), c.gone) << c.path;
    const auto line = chain.LastLine(c.line);
    // The cause is under "err" in the warning and under "panic" in the panic line.
    EXPECT_EQ(line.at(c.gone ? "err" : "panic").as_string(), c.cause) << c.path;
    EXPECT_EQ(chain.LastLine("http_request").at("status").as_int64(), c.status) << c.path;
    for (const std::string& l : chain.sink->Lines()) {
      EXPECT_EQ(l.find(c.gone ? "panic_recovered" : "client_gone"), std::string::npos) << l;
    }
  }
}

TEST(PanicStack, LongStacksKeepBothEnds) {
  std::string s = "  " + std::string(5000, 'a') + std::string(5000, 'b') + "\n";
  auto out = middleware::PanicStack(s);
  // The input is 10003 characters, three of them outer whitespace. The expected size shows that
  // the ends are cut first and trimmed after: 4096 * 2 plus the 21 characters of the marker, less
  // 3, is 8210. Trimming first would give 8213.
  EXPECT_EQ(out.size(), 4096u * 2 + std::string("\n... (truncated) ...\n").size() - 3);
  EXPECT_EQ(out.substr(0, 3), "aaa");
  EXPECT_EQ(out.substr(out.size() - 3), "bbb");
}

TEST(BodyLimit, BodyOverLimitIsRefusedAsPlainText) {
  struct Case {
    std::string name;
    std::optional<uint64_t> declared;
    bool cut_at_the_limit;
  };
  // 10485761 is one byte over the default limit. A chunked request declares no length, so there
  // the flag set while reading is the only sign that the body was too long.
  const std::vector<Case> cases = {
      {"declared length over the limit", 10485761, false},
      {"chunked, cut at the limit as it was read", std::nullopt, true},
  };
  for (const auto& tc : cases) {
    Chain c;
    Request req;
    req.method = "POST";
    req.path = "/echo";
    req.content_length = tc.declared;
    req.body_too_large = tc.cut_at_the_limit;
    // An allowed origin is sent so that the missing CORS header below means something: the refusal
    // happens before CORS runs.
    req.headers.Add("Origin", "http://localhost:3000");
    Response res;
    c.router.Handle(req, res);
    EXPECT_EQ(res.status, 413) << tc.name;
    EXPECT_EQ(res.body, "request body too large\n") << tc.name;
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8") << tc.name;
    EXPECT_EQ(res.headers.Get("Connection"), "close") << tc.name;
    EXPECT_TRUE(res.close_connection) << tc.name;
    EXPECT_FALSE(res.headers.Has("Access-Control-Allow-Origin")) << tc.name;
    ExpectSecurityHeaders(res);
  }
}

TEST(BodyLimit, ZeroOrBelowTurnsItOff) {
  for (int64_t limit : {0, -1}) {
    Chain c(limit);
    Request req;
    req.method = "POST";
    req.path = "/echo";
    // The declared length is nearly twice the default limit, while the body is two bytes of valid
    // JSON, which /echo needs in order to answer 200.
    req.content_length = 20000000;
    req.body = "{}";
    Response res;
    c.router.Handle(req, res);
    EXPECT_EQ(res.status, 200) << limit;
  }
}

TEST(CORS, Table) {
  struct Case {
    std::vector<std::string> origins;
    std::string method;
    std::string origin;  // empty: no header
    int status;          // expected status (200 for GET passes)
    std::string allow_origin;
    bool credentials;
  };
  // Origins match without regard to case, and the answer repeats the request's spelling, not the
  // configured one. A "*" is answered as "*" and without credentials. A refused origin gets 403 on
  // OPTIONS, but its GET still runs and merely lacks the headers. OPTIONS without an Origin is no
  // preflight, so it reaches the router, which has only a GET for /ok and answers 405.
  std::vector<Case> cases = {
      {{"HTTP://LocalHost:3000"}, "OPTIONS", "http://localhost:3000", 204, "http://localhost:3000", true},
      {{"http://localhost:3000"}, "GET", "http://LOCALHOST:3000", 200, "http://LOCALHOST:3000", true},
      {{"http://localhost:3000"}, "OPTIONS", "http://evil.test", 403, "", false},
      {{"http://localhost:3000"}, "GET", "http://evil.test", 200, "", false},
      {{"*"}, "OPTIONS", "http://any.test", 204, "*", false},
      {{"*"}, "GET", "http://any.test", 200, "*", false},
      {{}, "OPTIONS", "http://localhost:3000", 403, "", false},
      {{"http://localhost:3000"}, "OPTIONS", "", 405, "", false},
  };
  for (const auto& k : cases) {
    Chain c(10, k.origins);
    std::vector<std::pair<std::string, std::string>> h;
    if (!k.origin.empty()) h.emplace_back("Origin", k.origin);
    auto res = c.Do(k.method, "/ok", h);
    // Names the case in each failure below, including those inside ExpectSecurityHeaders, whose
    // own line numbers would not tell which row was running.
    SCOPED_TRACE(k.method + " " + k.origin);
    EXPECT_EQ(res.status, k.status);
    EXPECT_EQ(res.headers.Get("Access-Control-Allow-Origin"), k.allow_origin);
    EXPECT_EQ(res.headers.Has("Access-Control-Allow-Credentials"), k.credentials);
    // Vary is expected for "*" too, and the maximum age of 86400 seconds, one day, on a GET as
    // well as on a preflight.
    if (!k.allow_origin.empty()) {
      EXPECT_EQ(res.headers.Get("Vary"), "Origin");
      EXPECT_EQ(res.headers.Get("Access-Control-Max-Age"), "86400");
    }
    // Covers the 204 and the 403 alike: neither preflight answer has a body.
    if (k.method == "OPTIONS" && !k.origin.empty()) {
      EXPECT_TRUE(res.body.empty());
    }
    ExpectSecurityHeaders(res);
  }
}

}  // namespace
