#pragma once
// What the finance route tests share: the answer of a call over HTTP, the
// call itself and a store with its own warehouse.
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/database/database.hpp"
#include "pkg/httpserver/http.hpp"
#include "tests/httpclient/httpclient.hpp"

namespace finance::pgtest {

struct Answer {
  int status = 0;
  std::string raw;
  boost::json::value body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (httpserver::EqualFold(k, name)) return v;
    }
    return "";
  }
  std::string Code() const { return Error("code"); }
  std::string Message() const { return Error("message"); }
  const boost::json::object& Data() const { return body.at("data").as_object(); }
  std::string Text(const char* key) const { return std::string(Data().at(key).as_string()); }
  int64_t ID() const { return Data().at("id").as_int64(); }

 private:
  std::string Error(const char* key) const {
    if (!body.is_object() || !body.as_object().contains("error")) return "";
    return std::string(body.at("error").at(key).as_string());
  }
};

// A JSON call under /api/v1 with the caller's bearer token (none when empty)
// and, when given, an idempotency key.
inline Answer CallAPI(uint16_t port, const std::string& method, const std::string& target,
                      const std::string& bearer, const std::optional<std::string>& body,
                      const std::string& idem_key = "") {
  testhttp::Call c;
  c.method = method;
  c.target = "/api/v1" + target;
  if (!bearer.empty()) c.headers.push_back({"Authorization", bearer});
  c.headers.push_back({"Content-Type", "application/json"});
  if (!idem_key.empty()) c.headers.push_back({"Idempotency-Key", idem_key});
  c.body = body;
  testhttp::Reply r = testhttp::Do(port, c);
  Answer a;
  a.status = r.status;
  a.raw = r.body;
  if (!r.body.empty()) a.body = boost::json::parse(r.body);
  return a;
}

// A store with a warehouse of its own, both named after the code.
inline int64_t InsertStore(database::Pool& pool, const std::string& code) {
  return pool
      .QueryRow(
          "WITH w AS (INSERT INTO warehouses (code, name) VALUES ('W-' || $1::text, "
          "'Warehouse ' || $1::text) RETURNING id) INSERT INTO stores (code, name, "
          "warehouse_id) SELECT $1::text, 'Store ' || $1::text, id FROM w RETURNING id",
          code)
      .Int64(0);
}

}  // namespace finance::pgtest
