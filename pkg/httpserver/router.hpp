#pragma once
// Method + pattern router with groups, path parameters ("{id}"), a trailing "*"
// and per-group and per-route middleware. The matched pattern is set on the
// request before any middleware runs, so every layer can read it.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pkg/httpserver/http.hpp"

namespace httpserver {

struct RouteOptions {
  // Handlers that only compute (no database, Redis or outside calls) may run on
  // the I/O thread; everything else goes to the worker pool.
  bool inline_handler = false;
};

class Router;

class Group {
 public:
  // Adds middleware for every route registered on this group afterwards.
  Group& Use(Middleware mw);
  Group& Handle(std::string_view method, std::string_view pattern, Handler h,
                std::vector<Middleware> route_mws = {}, RouteOptions opts = {});
  Group& Get(std::string_view p, Handler h, std::vector<Middleware> m = {}, RouteOptions o = {}) {
    return Handle("GET", p, std::move(h), std::move(m), o);
  }
  Group& Post(std::string_view p, Handler h, std::vector<Middleware> m = {}, RouteOptions o = {}) {
    return Handle("POST", p, std::move(h), std::move(m), o);
  }
  Group& Put(std::string_view p, Handler h, std::vector<Middleware> m = {}, RouteOptions o = {}) {
    return Handle("PUT", p, std::move(h), std::move(m), o);
  }
  Group& Patch(std::string_view p, Handler h, std::vector<Middleware> m = {}, RouteOptions o = {}) {
    return Handle("PATCH", p, std::move(h), std::move(m), o);
  }
  Group& Delete(std::string_view p, Handler h, std::vector<Middleware> m = {}, RouteOptions o = {}) {
    return Handle("DELETE", p, std::move(h), std::move(m), o);
  }
  // A sub-group under a further prefix that inherits this group's middleware.
  Group& Sub(std::string_view prefix, std::vector<Middleware> mws = {});

  const std::string& Prefix() const { return prefix_; }

 private:
  friend class Router;
  Group(Router* router, std::string prefix, std::vector<Middleware> mws)
      : router_(router), prefix_(std::move(prefix)), mws_(std::move(mws)) {}
  Router* router_;
  std::string prefix_;
  std::vector<Middleware> mws_;
  std::vector<std::unique_ptr<Group>> children_;
};

class Router {
 public:
  Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Global middleware, wrapped around every request including 404 and 405 answers.
  void Use(Middleware mw);
  Group& Root() { return *root_; }

  // Matches the route, storing pattern and parameters on the request; returns
  // whether the request must run on the worker pool.
  bool Prepare(Request& req) const;
  // Runs the global chain and the matched route (or the 404/405 answer), then
  // the answer's after_answer work. Prepare must have been called on the request.
  void Serve(Request& req, Response& res) const;
  // Serve without the after_answer work, which the caller runs once the
  // answer is written (the server does).
  void ServeAnswerFirst(Request& req, Response& res) const;
  // Takes, on the header section alone, the decisions of the gates on the
  // request's way (the global ones, then the route's, in chain order), stopping
  // at the first refusal; returns whether one refused. The middlewares between
  // gates are taken to pass the request on; one that may answer before the
  // body is needed should be a gate itself. Prepare must have run; Serve then
  // acts on the decisions.
  bool DecideAhead(Request& req) const;
  // Whether Prepare found a route for the method and path.
  bool Routed(const Request& req) const;
  // Whether DecideAhead has anything to decide for the prepared request.
  bool HasGates(const Request& req) const;

  // Prepare + Serve; convenient for tests.
  void Handle(Request& req, Response& res) const;

  struct RouteInfo {
    std::string method;
    std::string pattern;
    // The groups' and the route's own middleware, in chain order, so that a
    // route table can tell which routes carry a given one (target<T>()).
    std::vector<Middleware> middleware;
  };
  // Every registered method and pattern, in registration order.
  const std::vector<RouteInfo>& Routes() const { return listing_; }

 private:
  friend class Group;
  struct Route {
    std::string pattern;
    Handler chain;  // route and group middleware around the handler
    bool inline_handler = false;
    std::vector<Gate> gates;  // the gates among that middleware, in order
  };
  // Looked up by a view of the request's segment, without making a string.
  struct SegmentHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  struct Node {
    // Hashed: a node such as the API's root has dozens of children, which an
    // ordered map compared one by one on every request.
    std::unordered_map<std::string, std::unique_ptr<Node>, SegmentHash, std::equal_to<>> statics;
    std::unique_ptr<Node> param;
    std::string param_name;
    std::unique_ptr<Node> wildcard;  // trailing "*"
    std::map<std::string, std::shared_ptr<Route>, std::less<>> methods;
  };
  struct Match {
    const Node* node = nullptr;
    // The request's own list: a kept request reuses its storage.
    std::vector<std::pair<std::string, std::string>>& params;
  };

  void Add(std::string_view method, const std::string& path, const std::string& pattern, Handler chain,
           bool inline_handler, const std::vector<Gate>& gates,
           const std::vector<Middleware>& middleware);
  bool MatchNode(const Node* node, const std::vector<std::string_view>& segs, size_t i, Match& m) const;
  void Dispatch(Request& req, Response& res) const;
  void Rebuild();

  std::unique_ptr<Node> tree_;
  std::unique_ptr<Group> root_;
  std::vector<Middleware> global_;
  std::vector<Gate> global_gates_;
  Handler global_chain_;
  std::vector<RouteInfo> listing_;
};

// Composes middleware around a handler, first element outermost.
Handler Chain(const std::vector<Middleware>& mws, Handler h);
// The gates among the middleware, in order.
std::vector<Gate> GatesOf(const std::vector<Middleware>& mws);

}  // namespace httpserver
