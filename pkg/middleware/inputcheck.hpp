#pragma once
// The edge check every request passes before any handler: text the database
// cannot take (bytes that are not UTF-8, a NUL) is refused by the name of the
// value that carries it, and a JSON body is held to a depth and a count of
// values, so no handler parses (or keeps in memory) more than that.
#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/httpserver/http.hpp"

namespace middleware {

// The JSON parser's own nesting bound, said once more at the edge.
inline constexpr size_t kMaxJSONDepth = 32;
// Values (members and elements, at every level) in one JSON body.
inline constexpr size_t kMaxJSONValues = 100000;

// Well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF) without NUL.
bool IsCleanText(std::string_view s);

// What ScanJSON found wrong with a body; `field` is the member path ("a.0.b"),
// empty for the body itself.
struct BodyFault {
  enum class Kind { kNone, kText, kTooDeep, kTooMany };
  Kind kind = Kind::kNone;
  std::string field;
};
// One pass over a JSON body's bytes: the first string (key or value) that is
// not clean text, written raw or as a \u0000 escape, or the first place deeper
// than kMaxJSONDepth or past kMaxJSONValues. Syntax is the parser's to judge.
// Without `check_text`, only the depth and the count.
BodyFault ScanJSON(std::string_view body, bool check_text = true);

// The middleware: 400 VALIDATION_ERROR naming the path parameter, query
// parameter, header or body member that is not clean text, 400 for a body
// nested too deep and 413 for one with too many values.
void InputCheck(httpserver::Request& req, httpserver::Response& res,
                const httpserver::Handler& next);

}  // namespace middleware
