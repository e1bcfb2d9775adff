/*
 * Lets tests exercise token checks without a database or a socket. FakeStore answers from maps and
 * failure switches that the test sets directly, and its remaining overrides throw, so code that
 * strays from the token path is noticed. Call passes one request through a router and flattens the
 * response into an Answer.
 */
#pragma once
// Test helpers: an in-memory identity store with only the token path, and a
// router runner that reads the error body.
#include <boost/json/parse.hpp>
#include <map>
#include <stdexcept>
#include <string>

#include "internal/auth/errors.hpp"
#include "internal/auth/repository.hpp"
#include "pkg/httpserver/router.hpp"

namespace auth::testing {

class FakeStore : public Store {
 public:
  std::map<std::string, TokenWithUser> tokens;  // by digest
  std::map<int64_t, int> touched;
  // Makes the lookup throw a plain error instead of ErrNotFound, so a test can tell a broken store
  // from an unknown token.
  bool fail_lookup = false;
  bool fail_touch = false;

  TokenWithUser TokenByHash(const std::string& digest) override {
    if (fail_lookup) throw errors::Text("connection refused");
    auto it = tokens.find(digest);
    if (it == tokens.end()) throw errors::Error(ErrNotFound);
    if (!it->second.user || it->second.user->id == 0) {
      throw errors::Error(ErrNotFound);  // the user is gone
    }
    return it->second;
  }
  void TouchLastUsed(int64_t token_id) override {
    // Throws before counting, so a failed touch leaves no entry in touched.
    if (fail_touch) throw errors::Text("read-only");
    ++touched[token_id];
  }

  // Being noreturn, it lets the overrides below that have a result type do without a return
  // statement.
  [[noreturn]] static void Unused() { throw std::logic_error("not used by these tests"); }
  User UserByEmail(const std::string&) override { Unused(); }
  User UserByID(int64_t) override { Unused(); }
  int64_t InsertToken(Token&) override { Unused(); }
  void DeleteToken(int64_t, const logger::Logger&) override { Unused(); }
  void DeleteTokensByUser(int64_t, const logger::Logger&) override { Unused(); }
  void UpdateLastLogin(int64_t, TimePoint) override { Unused(); }
  void UpdateProfile(int64_t, const std::optional<std::string>&, const std::optional<std::string>&,
                     const std::optional<std::string>&) override {
    Unused();
  }
  int64_t SalesUserIDByEmployeeCode(const std::string&) override { Unused(); }
};

struct Answer {
  int status = 0;
  std::string code;     // error code, empty on success
  std::string message;  // error message
  std::string body;
  std::string retry_after;
};

inline Answer Call(const httpserver::Router& r, std::string path, std::string authorization = "",
                   std::string method = "GET") {
  httpserver::Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.request_id = "req-1";
  if (!authorization.empty()) req.headers.Set("Authorization", authorization);
  httpserver::Response res;
  r.Handle(req, res);
  // A status still at 0 means no handler set one, and it is read as 200.
  Answer a{res.status == 0 ? 200 : res.status, "", "", res.body,
           std::string(res.headers.Get("Retry-After"))};
  // Expects a JSON body with error.code and error.message as strings; any other error body throws
  // here and fails the test.
  if (a.status >= 400) {
    auto v = boost::json::parse(res.body);
    a.code = std::string(v.at("error").at("code").as_string());
    a.message = std::string(v.at("error").at("message").as_string());
  }
  return a;
}

}  // namespace auth::testing
