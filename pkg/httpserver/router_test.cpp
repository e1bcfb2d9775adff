/*
 * Checks how the router matches paths, orders its middleware and takes gate decisions, using plain
 * Request and Response objects without a socket. Small factories build handlers, middleware and
 * gates that leave evidence behind: the handlers echo it into the body, the others append to a
 * trace vector owned by the test. Simple cases go through one Handle call. The inline and gate
 * cases call Prepare themselves, and the gate cases then call DecideAhead and Serve, the same
 * order the server uses around reading a body.
 */
#include "pkg/httpserver/router.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace {

using httpserver::Request;
using httpserver::Response;

// Builds a fresh request for each call, so nothing carries over between them. With `out`, the
// caller gets a copy of the request as routing and the handlers left it.
Response Do(const httpserver::Router& r, std::string method, std::string path, Request* out = nullptr) {
  Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  Response res;
  r.Handle(req, res);
  if (out) *out = req;
  return res;
}

// Each parameter ends in ";", so /invoices/42 yields "one|/api/v1/invoices/{id}|id=42;", while a
// route without parameters ends in a bare "|".
httpserver::Handler Echo(std::string tag) {
  return [tag](Request& req, Response& res) {
    std::string params;
    for (auto& [k, v] : req.path_params) params += k + "=" + v + ";";
    res.Write(tag + "|" + req.route_pattern + "|" + params);
  };
}

// Records before calling `next`, so the trace shows the order of entry. It holds a raw pointer:
// the vector must outlive every request served through it.
httpserver::Middleware Tag(std::string t, std::vector<std::string>* trace) {
  return [t, trace](Request& req, Response& res, const httpserver::Handler& next) {
    trace->push_back(t + ":" + req.route_pattern);
    next(req, res);
  };
}

TEST(Router, MatchingPrecedenceAndParams) {
  httpserver::Router r;
  auto& api = r.Root().Sub("/api/v1");
  api.Get("/invoices/{id}", Echo("one"));
  // The {id} pattern above fits this path too; the literal segment wins although it is registered
  // later.
  api.Get("/invoices/summary", Echo("summary"));
  api.Post("/invoices/{id}/pay", Echo("pay"));
  r.Root().Get("/docs/*", Echo("docs"));
  auto& auth = api.Sub("/auth");
  // The pattern keeps its trailing slash, yet the group's path matches with or without one.
  auth.Get("/", Echo("authroot"));

  EXPECT_EQ(Do(r, "GET", "/api/v1/invoices/42").body, "one|/api/v1/invoices/{id}|id=42;");
  EXPECT_EQ(Do(r, "GET", "/api/v1/invoices/summary").body, "summary|/api/v1/invoices/summary|");
  EXPECT_EQ(Do(r, "POST", "/api/v1/invoices/7/pay").body, "pay|/api/v1/invoices/{id}/pay|id=7;");
  EXPECT_EQ(Do(r, "GET", "/docs/a/b").body, "docs|/docs/*|*=a/b;");
  // A wildcard accepts an empty rest, unlike {id} in the next test.
  EXPECT_EQ(Do(r, "GET", "/docs/").body, "docs|/docs/*|*=;");
  EXPECT_EQ(Do(r, "GET", "/api/v1/auth").body, "authroot|/api/v1/auth/|");
  EXPECT_EQ(Do(r, "GET", "/api/v1/auth/").body, "authroot|/api/v1/auth/|");
}

TEST(Router, NotFoundAndMethodNotAllowedUseTheEnvelope) {
  httpserver::Router r;
  r.Root().Get("/things/{id}", Echo("x"));
  auto nf = Do(r, "GET", "/nothing");
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(boost::json::parse(nf.body).at("error").at("code").as_string(), "NOT_FOUND");
  // An empty segment does not bind {id}, so this is a 404 and not a call with an empty id.
  auto empty_param = Do(r, "GET", "/things/");
  EXPECT_EQ(empty_param.status, 404);
  // The path matches under another method, hence 405 with the permitted method in Allow.
  auto na = Do(r, "DELETE", "/things/1");
  EXPECT_EQ(na.status, 405);
  EXPECT_EQ(na.headers.Get("Allow"), "GET");
  EXPECT_EQ(boost::json::parse(na.body).at("error").at("code").as_string(), "METHOD_NOT_ALLOWED");
}

TEST(Router, MiddlewareOrderAndPatternVisibleToAll) {
  std::vector<std::string> trace;
  httpserver::Router r;
  r.Use(Tag("global", &trace));
  auto& g = r.Root().Sub("/g", {Tag("group", &trace)});
  g.Get("/{id}", Echo("h"), {Tag("route", &trace)});
  Do(r, "GET", "/g/1");
  EXPECT_EQ(trace, (std::vector<std::string>{"global:/g/{id}", "group:/g/{id}", "route:/g/{id}"}));
  trace.clear();
  // Global middleware runs even when no route matches, and then sees an empty pattern.
  Do(r, "GET", "/missing");
  EXPECT_EQ(trace, (std::vector<std::string>{"global:"}));
}

TEST(Router, InlineRoutesAreMarked) {
  httpserver::Router r;
  r.Root().Get("/fast", Echo("f"), {}, {.inline_handler = true});
  r.Root().Get("/slow", Echo("s"));
  Request a, b, c;
  a.method = b.method = c.method = "GET";
  a.path = "/fast";
  b.path = "/slow";
  c.path = "/none";
  // Prepare returns true when the handler may block; an inline route and an unmatched path both
  // give false.
  EXPECT_FALSE(r.Prepare(a));
  EXPECT_TRUE(r.Prepare(b));
  EXPECT_FALSE(r.Prepare(c));
}

// A gate that notes its decisions and acts in the trace; it refuses when the
// request carries the header "X-Refuse" with its name.
httpserver::Gate TraceGate(std::string name, std::vector<std::string>* trace) {
  return httpserver::Gate([name, trace](Request& req) -> httpserver::Gate::Verdict {
    trace->push_back("decide " + name);
    if (req.headers.Get("X-Refuse") == name) {
      // Never calls next, which ends the chain here: later gates and the handler do not run.
      return {true, [name, trace](Request&, Response& res, const httpserver::Handler&) {
                trace->push_back("refuse " + name);
                res.WriteHeader(429);
              }};
    }
    return {false, [name, trace](Request& rq, Response& rs, const httpserver::Handler& next) {
              trace->push_back("pass " + name);
              next(rq, rs);
            }};
  });
}

TEST(Router, GatesDecideAheadInChainOrderAndActInPlace) {
  std::vector<std::string> trace;
  httpserver::Router r;
  r.Use(Tag("outer", &trace));
  r.Use(TraceGate("global", &trace));
  auto& g = r.Root().Sub("/g", {TraceGate("group", &trace), Tag("between", &trace)});
  g.Post("/x", [&](Request&, Response& res) {
    trace.push_back("handler");
    res.Write("ok");
  }, {TraceGate("route", &trace)});

  struct Case {
    std::string name;
    std::string refuse;
    bool refused;
    std::vector<std::string> ahead;
    std::vector<std::string> served;
  };
  // `ahead` is the trace after DecideAhead, `served` the trace of Serve alone. "between" shows up
  // only in the latter, as ordinary middleware does not run ahead.
  const std::vector<Case> cases = {
      {"all pass", "", false,
       {"decide global", "decide group", "decide route"},
       {"outer:/g/x", "pass global", "pass group", "between:/g/x", "pass route", "handler"}},
      {"group refuses; the route's gate is never asked", "group", true,
       {"decide global", "decide group"},
       {"outer:/g/x", "pass global", "refuse group"}},
      {"global refuses first", "global", true, {"decide global"},
       {"outer:/g/x", "refuse global"}},
  };
  for (const auto& c : cases) {
    trace.clear();
    Request req;
    req.method = "POST";
    req.path = "/g/x";
    if (!c.refuse.empty()) req.headers.Set("X-Refuse", c.refuse);
    Response res;
    // Matches the route first; HasGates, DecideAhead and Serve work on what it leaves in the
    // request.
    r.Prepare(req);
    EXPECT_TRUE(r.HasGates(req)) << c.name;
    EXPECT_EQ(r.DecideAhead(req), c.refused) << c.name;
    EXPECT_EQ(trace, c.ahead) << c.name;
    trace.clear();
    r.Serve(req, res);
    // Decided once: serving acts on the decisions already taken.
    EXPECT_EQ(trace, c.served) << c.name;
    EXPECT_EQ(res.status, c.refused ? 429 : 200) << c.name;
  }

  // Without a decision ahead, each gate decides in its place.
  trace.clear();
  Response res;
  Do(r, "POST", "/g/x");
  EXPECT_EQ(trace, (std::vector<std::string>{"outer:/g/x", "decide global", "pass global",
                                             "decide group", "pass group", "between:/g/x",
                                             "decide route", "pass route", "handler"}));
}

TEST(Router, AGateThatThrowsAheadThrowsInItsPlace) {
  httpserver::Router r;
  bool caught = false;
  // Wraps the gate's place in the chain, so it can catch the exception only if that is raised
  // during Serve.
  r.Use([&](Request& req, Response& res, const httpserver::Handler& next) {
    try {
      next(req, res);
    } catch (const std::runtime_error&) {
      caught = true;
    }
  });
  r.Root().Post("/x", [](Request&, Response& res) { res.Write("ok"); },
                {httpserver::Gate([](Request&) -> httpserver::Gate::Verdict {
                  throw std::runtime_error("redis down");
                })});
  Request req;
  req.method = "POST";
  req.path = "/x";
  r.Prepare(req);
  // A throwing gate counts as a refusal here: the call returns true instead of throwing, and the
  // exception surfaces in Serve.
  EXPECT_TRUE(r.DecideAhead(req));
  Response res;
  r.Serve(req, res);
  EXPECT_TRUE(caught);
}

}  // namespace

