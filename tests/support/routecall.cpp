/*
 * Passes a hand-built request straight to a router, with no socket between, and turns the response
 * into an Answer. A streamed body must be drained into the response before Read, which parses only
 * what the body holds by then.
 */
#include "tests/support/routecall.hpp"

#include "pkg/httpserver/stream.hpp"

#include <boost/json/parse.hpp>

namespace routecall {

httpserver::Request NewRequest(const std::string& method, const std::string& target,
                               const std::string& body, const std::string& request_id) {
  httpserver::Request req;
  req.method = method;
  req.target = target;
  auto q = target.find('?');
  req.path = target.substr(0, q);
  // "/a?x=1" gives path "/a" and raw_query "x=1"; without a '?', substr up to npos keeps the whole
  // target as path.
  if (q != std::string::npos) req.raw_query = target.substr(q + 1);
  req.request_id = request_id;
  req.body = body;
  return req;
}

Answer Read(const httpserver::Response& res) {
  Answer a;
  a.status = res.status == 0 ? 200 : res.status;
  a.raw = res.body;
  // A body that is not JSON makes parse throw, whatever the status.
  if (!res.body.empty()) a.body = boost::json::parse(res.body);
  if (a.status >= 400 && a.body.is_object() && a.body.as_object().contains("error")) {
    a.code = std::string(a.body.at("error").at("code").as_string());
    a.message = std::string(a.body.at("error").at("message").as_string());
  }
  return a;
}

void Drain(httpserver::Request& req, httpserver::Response& res) {
  httpserver::BodyProducer produce = httpserver::TakeBodyStream(req);
  if (!produce || !res.body.empty()) return;
  produce([&](std::string_view bytes) {
    res.body.append(bytes);
    return true;
  });
}

Answer Run(const httpserver::Router& router, httpserver::Request& req) {
  httpserver::Response res;
  router.Handle(req, res);
  Drain(req, res);
  return Read(res);
}

std::string Bearers::operator()(int64_t user) {
  std::lock_guard lock(mu_);
  auto it = bearers_.find(user);
  // Issued under the lock, so parallel callers for one user share a single token.
  if (it == bearers_.end()) it = bearers_.emplace(user, "Bearer " + issue_(user)).first;
  return it->second;
}

}  // namespace routecall
