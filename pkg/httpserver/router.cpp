/*
 * Keeps routes in a tree of path segments and runs each matched request through prebuilt handler
 * chains. Registering a route folds the group and route middleware around its handler and hangs
 * the result on a tree node by method. For a request, Prepare walks the tree and leaves either the
 * route or the allowed methods on the request. DecideAhead may then take the gates' decisions, and
 * the global chain finally ends in Dispatch, which acts on what Prepare left. The tree is read
 * without locking, so registration has to finish before other threads serve requests.
 */
#include "pkg/httpserver/router.hpp"

#include "pkg/httpresponse/httpresponse.hpp"

namespace httpserver {
namespace {

// Private key for the matched route, kept between Prepare and Serve.
const char kRouteKey = 0;
// The allowed methods, stored when the path matched but the method did not. As with the route, the
// address is the key, not the value.
const char kAllowKey = 0;

// Drops one leading slash and splits at every other, keeping empty segments: "/a//b/" gives "a",
// "", "b", "", while "" and "/" both give one empty segment. It must cut exactly as SplitPath
// does, or registered routes stop matching.
std::vector<std::string> SplitPattern(std::string_view path) {
  std::vector<std::string> segs;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') i = 1;
  while (true) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) {
      segs.emplace_back(path.substr(i));
      break;
    }
    segs.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return segs;
}

// The same split as views into the path: matching a request allocates no segment.
void SplitPath(std::string_view path, std::vector<std::string_view>& segs) {
  size_t i = 0;
  if (!path.empty() && path[0] == '/') i = 1;
  while (true) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) {
      segs.push_back(path.substr(i));
      break;
    }
    segs.push_back(path.substr(i, j - i));
    i = j + 1;
  }
}

// Puts a single slash at the seam: "/api/" with "/users" gives "/api/users", and "/api" with an
// empty pattern gives "/api/".
std::string JoinPath(std::string_view prefix, std::string_view pattern) {
  std::string out(prefix);
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (pattern.empty() || pattern[0] != '/') out.push_back('/');
  out.append(pattern);
  return out;
}

}  // namespace

Handler Chain(const std::vector<Middleware>& mws, Handler h) {
  // Wrapped from last to first: for {A, B} the handler goes into B, and that into A, so A runs
  // first. The chain holds copies, so later changes to `mws` do not reach it.
  for (auto it = mws.rbegin(); it != mws.rend(); ++it) {
    h = [mw = *it, next = std::move(h)](Request& req, Response& res) { mw(req, res, next); };
  }
  return h;
}

std::vector<Gate> GatesOf(const std::vector<Middleware>& mws) {
  std::vector<Gate> gates;
  for (const auto& mw : mws) {
    // Finds a gate only when the function holds it directly, not inside another callable. The copy
    // shares its decision function with the one in the chain, and that pointer is the key under
    // which the verdict is kept, so a verdict taken through this copy is found there.
    if (const Gate* g = mw.target<Gate>()) gates.push_back(*g);
  }
  return gates;
}

Group& Group::Use(Middleware mw) {
  mws_.push_back(std::move(mw));
  return *this;
}

Group& Group::Handle(std::string_view method, std::string_view pattern, Handler h,
                     std::vector<Middleware> route_mws, RouteOptions opts) {
  std::vector<Middleware> all = mws_;
  for (auto& m : route_mws) all.push_back(std::move(m));
  std::vector<Gate> gates = GatesOf(all);
  Handler chain = Chain(all, std::move(h));
  std::string full = JoinPath(prefix_, pattern);
  router_->Add(method, full, full, chain, opts.inline_handler, gates, all);
  // A group's root route answers with or without the trailing slash.
  if (pattern == "/" && !prefix_.empty()) {
    // Under the prefix "/api", `full` is "/api/" and `bare` is "/api"; both report "/api/" as
    // their pattern.
    std::string bare = full.substr(0, full.size() - 1);
    router_->Add(method, bare, full, chain, opts.inline_handler, gates, all);
  }
  return *this;
}

Group& Group::Sub(std::string_view prefix, std::vector<Middleware> mws) {
  // A snapshot: middleware added to this group later does not reach the sub-group.
  std::vector<Middleware> all = mws_;
  for (auto& m : mws) all.push_back(std::move(m));
  std::string full = JoinPath(prefix_, prefix);
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  // Held by pointer, so references returned earlier stay valid when the list grows.
  children_.push_back(std::unique_ptr<Group>(new Group(router_, full, std::move(all))));
  return *children_.back();
}

Router::Router() : tree_(std::make_unique<Node>()), root_(new Group(this, "", {})) { Rebuild(); }

void Router::Use(Middleware mw) {
  global_.push_back(std::move(mw));
  global_gates_ = GatesOf(global_);
  Rebuild();
}

void Router::Rebuild() {
  // The chain contains copies of the global middleware, so it has to be built anew after each
  // addition.
  global_chain_ = Chain(global_, [this](Request& req, Response& res) { Dispatch(req, res); });
}

void Router::Add(std::string_view method, const std::string& path, const std::string& pattern,
                 Handler chain, bool inline_handler, const std::vector<Gate>& gates,
                 const std::vector<Middleware>& middleware) {
  // `pattern` is what we report; a group root matched without its slash keeps the slash form.
  auto segs = SplitPattern(path);
  Node* node = tree_.get();
  for (size_t i = 0; i < segs.size(); ++i) {
    const std::string& s = segs[i];
    // Only a final "*" is a wildcard; anywhere else it is a literal segment.
    if (s == "*" && i + 1 == segs.size()) {
      if (!node->wildcard) node->wildcard = std::make_unique<Node>();
      node = node->wildcard.get();
    } else if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
      // Routes with a parameter at this position share one node and the name registered first:
      // after "/u/{id}", a route "/u/{key}/x" also yields "id".
      if (!node->param) {
        node->param = std::make_unique<Node>();
        node->param_name = s.substr(1, s.size() - 2);
      }
      node = node->param.get();
    } else {
      auto it = node->statics.find(s);
      if (it == node->statics.end()) {
        it = node->statics.emplace(s, std::make_unique<Node>()).first;
      }
      node = it->second.get();
    }
  }
  // The slashless form of a group's root has a different path and pattern, so it is not listed a
  // second time.
  if (path == pattern) listing_.push_back(RouteInfo{std::string(method), pattern, middleware});
  auto route = std::make_shared<Route>(Route{pattern, std::move(chain), inline_handler, gates});
  node->methods[std::string(method)] = std::move(route);
}

// Searches depth first and backtracks. With "/a/b" and "/{x}/c" registered, "/a/c" enters the
// static "a", finds no "c" there, and then matches through the parameter with x = "a".
bool Router::MatchNode(const Node* node, const std::vector<std::string_view>& segs, size_t i,
                       Match& m) const {
  if (i == segs.size()) {
    // A node without methods is only the beginning of longer patterns. The method itself is not
    // compared here: with GET "/u/me" and POST "/u/{id}", a POST to "/u/me" stops at the static
    // node and becomes a 405.
    if (!node->methods.empty()) {
      m.node = node;
      return true;
    }
    return false;
  }
  // Static beats parameter beats wildcard.
  if (auto it = node->statics.find(segs[i]); it != node->statics.end()) {
    if (MatchNode(it->second.get(), segs, i + 1, m)) return true;
  }
  // An empty segment does not fill a parameter, so "/users/" does not match "/users/{id}".
  if (node->param && !segs[i].empty()) {
    m.params.emplace_back(node->param_name, segs[i]);
    if (MatchNode(node->param.get(), segs, i + 1, m)) return true;
    // A failed branch must leave the list as it found it, or its value would show up in a later
    // match.
    m.params.pop_back();
  }
  if (node->wildcard && !node->wildcard->methods.empty()) {
    std::string rest;
    for (size_t k = i; k < segs.size(); ++k) {
      if (k > i) rest.push_back('/');
      rest += segs[k];
    }
    m.params.emplace_back("*", rest);
    m.node = node->wildcard.get();
    return true;
  }
  return false;
}

bool Router::Prepare(Request& req) const {
  // The segments are views of the path, needed only here: the thread's
  // vector keeps its room from one request to the next.
  thread_local std::vector<std::string_view> raw;
  raw.clear();
  SplitPath(req.path, raw);
  req.path_params.clear();
  // Matching writes straight into the request's list, which is why a method mismatch has to clear
  // it below.
  Match m{.params = req.path_params};
  if (!MatchNode(tree_.get(), raw, 0, m)) {
    req.path_params.clear();
    return false;
  }
  auto it = m.node->methods.find(req.method);
  if (it == m.node->methods.end()) {
    req.path_params.clear();
    std::string allow;
    // The map is ordered, so the methods come out sorted, such as "GET, POST".
    for (const auto& [meth, _] : m.node->methods) {
      if (!allow.empty()) allow += ", ";
      allow += meth;
    }
    req.SetValue(&kAllowKey, std::make_shared<std::string>(std::move(allow)));
    return false;
  }
  req.route_pattern = it->second->pattern;
  req.SetValue(&kRouteKey, it->second);
  // False also comes back for unmatched requests; Routed tells the two cases apart.
  return !it->second->inline_handler;
}

void Router::Serve(Request& req, Response& res) const {
  global_chain_(req, res);
  res.RunAfterAnswer();
}

void Router::ServeAnswerFirst(Request& req, Response& res) const { global_chain_(req, res); }

bool Router::DecideAhead(Request& req) const {
  for (const auto& g : global_gates_) {
    // Later gates stay undecided after a refusal: the refusing gate answers without calling the
    // next handler, so the chain does not get to them.
    if (g.DecideAhead(req)) return true;
  }
  if (const auto* route = req.Value<Route>(&kRouteKey)) {
    for (const auto& g : route->gates) {
      if (g.DecideAhead(req)) return true;
    }
  }
  return false;
}

bool Router::Routed(const Request& req) const { return req.Value<Route>(&kRouteKey) != nullptr; }

bool Router::HasGates(const Request& req) const {
  if (!global_gates_.empty()) return true;
  const auto* route = req.Value<Route>(&kRouteKey);
  return route && !route->gates.empty();
}

void Router::Handle(Request& req, Response& res) const {
  Prepare(req);
  Serve(req, res);
}

// The innermost handler of the global chain, so global middleware also surrounds the 404 and 405
// answers. Group and route middleware is part of the route's own chain and does not run for those.
void Router::Dispatch(Request& req, Response& res) const {
  if (auto* route = req.Value<Route>(&kRouteKey)) {
    route->chain(req, res);
    return;
  }
  if (auto* allow = req.Value<std::string>(&kAllowKey)) {
    res.headers.Set("Allow", *allow);
    httpresponse::Error(res, 405, req.request_id, httpresponse::kMethodNotAllowed,
                        "Method not allowed");
    return;
  }
  httpresponse::Error(res, 404, req.request_id, httpresponse::kNotFound, "Not found");
}

}  // namespace httpserver
