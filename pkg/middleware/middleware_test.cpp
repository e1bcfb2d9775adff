#include "pkg/middleware/middleware.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <set>

#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/router.hpp"
#include "pkg/logger/logger.hpp"

namespace {

using httpserver::Request;
using httpserver::Response;

struct Chain {
  std::shared_ptr<logger::MemorySink> sink = std::make_shared<logger::MemorySink>();
  httpserver::Router router;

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
    r.Get("/silent", [](Request&, Response&) {});
    r.Get("/bytes", [](Request&, Response& res) { res.Write("abc"); });
    r.Post("/echo", [](Request& req, Response& res) {
      bool ok = httpresponse::DecodeJSON(req, res, [](const boost::json::value&) {});
      if (ok) httpresponse::OK(res, 200, req.request_id, nullptr);
    });
  }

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

void ExpectSecurityHeaders(const Response& res) {
  EXPECT_EQ(res.headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res.headers.Get("X-Frame-Options"), "DENY");
  EXPECT_EQ(res.headers.Get("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(res.headers.Get("X-XSS-Protection"), "1; mode=block");
  EXPECT_EQ(res.headers.Get("Permissions-Policy"), "camera=(), microphone=(), geolocation=()");
  EXPECT_FALSE(res.headers.Get("X-Request-Id").empty());
}

TEST(RequestID, ValidIsEchoedInvalidIsReplaced) {
  Chain c;
  auto res = c.Do("GET", "/ok", {{"X-Request-Id", "order-42_A.b"}});
  EXPECT_EQ(res.headers.Get("X-Request-Id"), "order-42_A.b");
  EXPECT_NE(res.body.find("order-42_A.b"), std::string::npos);
  for (std::string bad : {std::string(65, 'a'), std::string(""), std::string("a b"),
                          std::string("a:b"), std::string("caf\xc3\xa9")}) {
    auto r = c.Do("GET", "/ok", {{"X-Request-Id", bad}});
    auto id = std::string(r.headers.Get("X-Request-Id"));
    EXPECT_EQ(id.size(), 32u) << bad;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

// New ids come from batches of random bytes: across several batches they
// stay well-formed and never repeat.
TEST(RequestID, NewIDsAreValidAndDistinctAcrossBatches) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = middleware::NewRequestID();
    ASSERT_EQ(id.size(), 32u);
    ASSERT_TRUE(middleware::IsValidRequestID(id)) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated: " << id;
  }
}

TEST(Logging, StatusBytesAndRequestID) {
  Chain c;
  c.Do("GET", "/bytes", {{"X-Request-Id", "r1"}});
  auto line = c.LastLine("http_request");
  EXPECT_EQ(line.at("status").as_int64(), 200);
  EXPECT_EQ(line.at("bytes").as_int64(), 3);
  EXPECT_EQ(line.at("request_id").as_string(), "r1");
  EXPECT_EQ(line.at("path").as_string(), "/bytes");
  c.Do("GET", "/silent");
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
  auto after_level = [](const std::string& line) { return line.substr(line.find(",\"level\"")); };
  EXPECT_EQ(after_level(lines[0]), ",\"level\":\"INFO\",\"msg\":\"noted\",\"service\":\"erp\","
                                   "\"request_id\":\"r9\",\"n\":1}");
  const std::string access =
      ",\"level\":\"INFO\",\"msg\":\"http_request\",\"service\":\"erp\",\"request_id\":\"r9\","
      "\"method\":\"GET\",\"path\":";
  EXPECT_EQ(after_level(lines[1]).substr(0, access.size()), access) << lines[1];
  EXPECT_EQ(after_level(lines[2]).substr(0, access.size()), access) << lines[2];
}

TEST(Recovery, PanicBecomes500AndIsLogged) {
  Chain c;
  auto res = c.Do("GET", "/panic", {{"X-Request-Id", "p1"}});
  EXPECT_EQ(res.status, 500);
  auto body = boost::json::parse(res.body);
  EXPECT_EQ(body.at("error").at("code").as_string(), "INTERNAL_ERROR");
  EXPECT_EQ(body.at("error").at("message").as_string(), "Something went wrong");
  ExpectSecurityHeaders(res);
  auto panic = c.LastLine("panic_recovered");
  EXPECT_EQ(panic.at("panic").as_string(), "kaboom");
  EXPECT_EQ(panic.at("request_id").as_string(), "p1");
  EXPECT_TRUE(panic.contains("stack"));
  EXPECT_EQ(c.LastLine("http_request").at("status").as_int64(), 500);
}

TEST(PanicStack, LongStacksKeepBothEnds) {
  std::string s = "  " + std::string(5000, 'a') + std::string(5000, 'b') + "\n";
  auto out = middleware::PanicStack(s);
  EXPECT_EQ(out.size(), 4096u * 2 + std::string("\n... (truncated) ...\n").size() - 3);
  EXPECT_EQ(out.substr(0, 3), "aaa");
  EXPECT_EQ(out.substr(out.size() - 3), "bbb");
}

TEST(BodyLimit, DeclaredLengthOverLimitIsRefusedAsPlainText) {
  Chain c;
  Request req;
  req.method = "POST";
  req.path = "/echo";
  req.content_length = 10485761;
  req.headers.Add("Origin", "http://localhost:3000");
  Response res;
  c.router.Handle(req, res);
  EXPECT_EQ(res.status, 413);
  EXPECT_EQ(res.body, "request body too large\n");
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.headers.Get("Connection"), "close");
  EXPECT_FALSE(res.headers.Has("Access-Control-Allow-Origin"));
  ExpectSecurityHeaders(res);
}

TEST(BodyLimit, ZeroOrBelowTurnsItOff) {
  for (int64_t limit : {0, -1}) {
    Chain c(limit);
    Request req;
    req.method = "POST";
    req.path = "/echo";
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
    SCOPED_TRACE(k.method + " " + k.origin);
    EXPECT_EQ(res.status, k.status);
    EXPECT_EQ(res.headers.Get("Access-Control-Allow-Origin"), k.allow_origin);
    EXPECT_EQ(res.headers.Has("Access-Control-Allow-Credentials"), k.credentials);
    if (!k.allow_origin.empty()) {
      EXPECT_EQ(res.headers.Get("Vary"), "Origin");
      EXPECT_EQ(res.headers.Get("Access-Control-Max-Age"), "86400");
    }
    if (k.method == "OPTIONS" && !k.origin.empty()) {
      EXPECT_TRUE(res.body.empty());
    }
    ExpectSecurityHeaders(res);
  }
}

}  // namespace
