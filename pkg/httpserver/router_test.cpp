#include "pkg/httpserver/router.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace {

using httpserver::Request;
using httpserver::Response;

Response Do(const httpserver::Router& r, std::string method, std::string path, Request* out = nullptr) {
  Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  Response res;
  r.Handle(req, res);
  if (out) *out = req;
  return res;
}

httpserver::Handler Echo(std::string tag) {
  return [tag](Request& req, Response& res) {
    std::string params;
    for (auto& [k, v] : req.path_params) params += k + "=" + v + ";";
    res.Write(tag + "|" + req.route_pattern + "|" + params);
  };
}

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
  api.Get("/invoices/summary", Echo("summary"));
  api.Post("/invoices/{id}/pay", Echo("pay"));
  r.Root().Get("/docs/*", Echo("docs"));
  auto& auth = api.Sub("/auth");
  auth.Get("/", Echo("authroot"));

  EXPECT_EQ(Do(r, "GET", "/api/v1/invoices/42").body, "one|/api/v1/invoices/{id}|id=42;");
  EXPECT_EQ(Do(r, "GET", "/api/v1/invoices/summary").body, "summary|/api/v1/invoices/summary|");
  EXPECT_EQ(Do(r, "POST", "/api/v1/invoices/7/pay").body, "pay|/api/v1/invoices/{id}/pay|id=7;");
  EXPECT_EQ(Do(r, "GET", "/docs/a/b").body, "docs|/docs/*|*=a/b;");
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
  auto empty_param = Do(r, "GET", "/things/");
  EXPECT_EQ(empty_param.status, 404);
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
  EXPECT_FALSE(r.Prepare(a));
  EXPECT_TRUE(r.Prepare(b));
  EXPECT_FALSE(r.Prepare(c));
}

}  // namespace
