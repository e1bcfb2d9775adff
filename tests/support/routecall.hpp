#pragma once
// Calls routes in-process, as the route tests of every package do: builds the
// request for a target ("/path?query"), runs it through the router and reads
// the answer, with the error code and message of an error body.
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "pkg/httpserver/router.hpp"

namespace routecall {

struct Answer {
  int status = 0;
  std::string raw;          // the body as sent
  boost::json::value body;  // null when there is no body
  std::string code;         // error code of a 4xx/5xx error body
  std::string message;      // its message
  const boost::json::value& Data() const { return body.at("data"); }
};

// A request for target with path and query split, the given request id and body.
httpserver::Request NewRequest(const std::string& method, const std::string& target,
                               const std::string& body, const std::string& request_id = "req-1");

// Runs a produced body (httpserver::StreamBody) into the answer's body, as the
// server sends it.
void Drain(httpserver::Request& req, httpserver::Response& res);

// Reads a handled response: status 0 counts as 200.
Answer Read(const httpserver::Response& res);

// Handles req, drains a produced body and reads the answer.
Answer Run(const httpserver::Router& router, httpserver::Request& req);

// "Bearer <token>" per user, each token issued once; safe for parallel callers.
class Bearers {
 public:
  explicit Bearers(std::function<std::string(int64_t)> issue) : issue_(std::move(issue)) {}
  std::string operator()(int64_t user);

 private:
  std::function<std::string(int64_t)> issue_;
  std::mutex mu_;
  std::map<int64_t, std::string> bearers_;
};

}  // namespace routecall
