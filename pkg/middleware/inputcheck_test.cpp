/*
 * Tests the text and JSON limits at three levels: the bare text test, the one-pass body scan, and
 * the middleware behind a router. Each level runs a table of inputs. The last one sends requests
 * through Edge, whose handlers answer 200, so a 200 means the check let the request through, while
 * a refusal is compared by status and exact message. Requests are built in memory and handed
 * straight to the router.
 */
#include "pkg/middleware/inputcheck.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/router.hpp"

namespace {

using httpserver::Request;
using httpserver::Response;
using Kind = middleware::BodyFault::Kind;

TEST(IsCleanText, TellsUTF8WithoutNulFromTheRest) {
  struct Case {
    std::string text;
    bool clean;
  };
  // Rows with an embedded NUL give their length, because a std::string made from a bare literal
  // stops at the first NUL: "ab\0cd" would shrink to "ab", which is clean.
  const Case cases[] = {
      {"", true},
      {"plain ascii text longer than eight", true},
      {"Jl. Sudirman \u00e9\u4e2d\U0001F600 \u202e", true},
      {std::string("ab\0cd", 5), false},
      {std::string("twelve bytes\0", 13), false},
      {"\xed\xa0\x80", false},          // a surrogate
      {"\xc0\xaf", false},              // overlong '/'
      {"\xe0\x80\xaf", false},          // overlong '/'
      {"\xf4\x90\x80\x80", false},      // past U+10FFFF
      {"caf\xc3", false},               // cut short
      {"\xff", false},
      {"0123456789abcdef\x80", false},  // after the word-wise run
  };
  for (const Case& c : cases) {
    EXPECT_EQ(middleware::IsCleanText(c.text), c.clean) << c.text;
  }
}

TEST(ScanJSON, NamesTheMemberOfTheFirstFault) {
  // The member open at the first level past the bound.
  std::string deep_path = "a";
  std::string deep_top = "0";
  // Builds 32 path parts, 31 of them in the loop. The 33rd bracket is the fault and sits in
  // element 0 of the 32nd array, hence 32 zeros in deep_top; in deep_path the object takes the
  // first level and its member "a" the first part.
  for (size_t i = 1; i < middleware::kMaxJSONDepth; ++i) {
    deep_path += ".0";
    deep_top += ".0";
  }
  struct Case {
    std::string body;
    Kind kind;
    std::string field;
  };
  const Case cases[] = {
      {R"({"widgets":["a","b"],"n":1})", Kind::kNone, ""},
      {R"({"name":"ab\\u0000cd"})", Kind::kNone, ""},  // an escaped backslash, then text
      {R"({"name":"say \"hi\" \u00e9"})", Kind::kNone, ""},
      {R"({"widgets":["a\u0000b"]})", Kind::kText, "widgets.0"},
      {R"({"a":1,"items":[{"q":1},{"q":2,"note":"x\u0000"}]})", Kind::kText, "items.1.note"},
      {R"({"k\u0000":1})", Kind::kText, "k\\u0000"},
      {"{\"name\":\"\xed\xa0\x80\"}", Kind::kText, "name"},
      {"{\"name\":\"long ascii run before it \xff\"}", Kind::kText, "name"},
      {"[\"x\",\"\xc3\"]", Kind::kText, "1"},
      {std::string(32, '[') + std::string(32, ']'), Kind::kNone, ""},
      {std::string(33, '[') + std::string(33, ']'), Kind::kTooDeep, deep_top},
      {R"({"a":)" + std::string(1000, '['), Kind::kTooDeep, deep_path},
  };
  for (const Case& c : cases) {
    const auto f = middleware::ScanJSON(c.body);
    EXPECT_EQ(f.kind, c.kind) << c.body;
    EXPECT_EQ(f.field, c.field) << c.body;
  }
  // Holds 99,999 zeros after the loop: the first one and 99,998 more. Closed there it passes; with
  // two more it has 100,001 and fails. Both results hold whether or not the enclosing array counts
  // as a value.
  std::string many = "[0";
  for (size_t i = 1; i < middleware::kMaxJSONValues - 1; ++i) many += ",0";
  EXPECT_EQ(middleware::ScanJSON(many + "]").kind, Kind::kNone);
  EXPECT_EQ(middleware::ScanJSON(many + ",0,0]").kind, Kind::kTooMany);
}

struct Edge {
  httpserver::Router router;
  Edge() {
    router.Use(middleware::InputCheck);
    auto& r = router.Root();
    auto ok = [](Request& req, Response& res) { httpresponse::OK(res, 200, req.request_id, "ok"); };
    r.Get("/items/{id}", ok);
    r.Post("/items", ok);
  }
  // An empty type or header name leaves that header out. The query is passed still
  // percent-encoded, the path as plain bytes.
  Response Send(const std::string& method, const std::string& path, const std::string& query,
                const std::string& body = {}, const std::string& type = "application/json",
                std::pair<std::string, std::string> header = {}) {
    Request req;
    req.method = method;
    req.path = path;
    req.raw_query = query;
    req.body = body;
    if (!type.empty()) req.headers.Set("Content-Type", type);
    if (!header.first.empty()) req.headers.Set(header.first, header.second);
    Response res;
    router.Handle(req, res);
    return res;
  }
};

// Meant for refusals: at throws when the answer has no error object.
std::string Message(const Response& res) {
  auto v = boost::json::parse(res.body);
  return std::string(v.at("error").at("message").as_string());
}

// Gives the elements without brackets, so 3 yields 0,0,0 and the caller wraps them.
std::string ManyValues(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i == 0 ? "0" : ",0";
  return s;
}

TEST(InputCheck, RefusesDirtyTextByTheNameThatCarriesIt) {
  Edge e;
  struct Case {
    const char* name;
    std::string method, path, query, body, type;
    std::pair<std::string, std::string> header;
    int status;
    std::string message;
  };
  const std::string kTail = " must be UTF-8 text without NUL characters.";
  // For multipart bodies the rows expect the text check to be off but the caps to hold when the
  // body opens like JSON. One that opens with its boundary passes even with 40 brackets inside.
  const Case cases[] = {
      {"clean", "GET", "/items/7", "q=caf%C3%A9+x&page=1", "", "", {}, 200, ""},
      {"path param", "GET", std::string("/items/7\xed\xa0\x80"), "", "", "", {}, 400,
       "Path parameter \"id\"" + kTail},
      {"path param nul", "GET", std::string("/items/7\0", 9), "", "", "", {}, 400,
       "Path parameter \"id\"" + kTail},
      {"query surrogate", "GET", "/items/7", "page=1&q=%ED%A0%80", "", "", {}, 400,
       "Query parameter \"q\"" + kTail},
      {"query nul", "GET", "/items/7", "date_from=2026%00", "", "", {}, 400,
       "Query parameter \"date_from\"" + kTail},
      {"query cut", "GET", "/items/7", "q=%C3", "", "", {}, 400, "Query parameter \"q\"" + kTail},
      {"query raw byte", "GET", "/items/7", "q=\xff", "", "", {}, 400,
       "Query parameter \"q\"" + kTail},
      {"malformed escape is text", "GET", "/items/7", "q=100%zz", "", "", {}, 200, ""},
      {"header", "GET", "/items/7", "", "", "", {"X-Note", "\xc3("}, 400,
       "Header \"X-Note\"" + kTail},
      {"json nul", "POST", "/items", "", R"({"widgets":["a\u0000b"]})", "application/json", {},
       400, "Field \"widgets.0\"" + kTail},
      {"json without a type", "POST", "/items", "", R"( {"role":"a\u0000"})", "", {}, 400,
       "Field \"role\"" + kTail},
      {"json too deep", "POST", "/items", "", std::string(1000, '[') + std::string(1000, ']'),
       "application/json", {}, 400, "Request body is nested deeper than 32 levels."},
      {"multipart keeps its bytes", "POST", "/items", "",
       std::string("{\"file\":\"\0\xff\"}", 14), "multipart/form-data; boundary=x", {}, 200, ""},
      // A JSON route parses the body whatever the declared type: the caps hold.
      {"multipart type, too many values", "POST", "/items", "", "[" + ManyValues(100001) + "]",
       "multipart/form-data; boundary=x", {}, 413, "Request body holds more than 100000 values."},
      {"multipart type, too deep", "POST", "/items", "", std::string(40, '{'),
       "multipart/form-data; boundary=x", {}, 400, "Request body is nested deeper than 32 levels."},
      {"white space in front", "POST", "/items", "",
       std::string(1000, ' ') + "\n" + std::string(40, '['), "application/json", {}, 400,
       "Request body is nested deeper than 32 levels."},
      {"an upload opens with its boundary", "POST", "/items", "",
       "--x\r\n\r\n" + std::string(40, '[') + "\r\n--x--\r\n", "multipart/form-data; boundary=x",
       {}, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Response res = e.Send(c.method, c.path, c.query, c.body, c.type, c.header);
    EXPECT_EQ(res.status, c.status) << res.body;
    if (c.status != 200) {
      EXPECT_EQ(Message(res), c.message);
    }
  }
}

}  // namespace
