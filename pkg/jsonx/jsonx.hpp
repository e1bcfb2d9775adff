#pragma once
// JSON encoding and typed reading shared by every handler.
// Encoding escapes <, > and & (so answers are safe to embed in HTML) and keeps
// the declared key order; reading names the failing member path.
#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pkg/errors/errors.hpp"

namespace decimal {
class Decimal;
}

namespace jsonx {

// A decimal read from a body, rounded half away from zero to the scale of the
// column it is stored in: the one rounding every request decimal gets (the
// Scale rule of described records, and readers of their own).
decimal::Decimal RoundToScale(const decimal::Decimal& d, int32_t places);

// Free text that no column bounds is held to this many characters, so one
// request cannot store (and every later list answer carry) megabytes.
inline constexpr size_t kMaxFreeText = 10000;
// Answered like a value too long for its column.
inline const errors::Kind ErrTooLong{"One of the submitted values is too long."};
// Characters are code points of UTF-8 text, as the database counts them.
size_t CountChars(std::string_view text);
// Throws ErrTooLong when the text has more than kMaxFreeText characters.
void CheckFreeText(std::string_view text);

// Parses the first JSON value of text, like boost::json::stream_parser
// (write_some, then finish), except that numbers with a fraction or an
// exponent are read as the double nearest to their text: Boost.JSON 1.81 may
// be one unit off in the last place from 16 significant digits on, which
// would change the decimal read back from such a number. A number beyond the
// range of a double is an error (exponent_overflow), not an infinity.
boost::json::value ParseFirst(std::string_view text, boost::system::error_code& ec);

// Appends the JSON text of v to out.
void Write(const boost::json::value& v, std::string& out);
std::string Serialize(const boost::json::value& v);
// Appends s as a JSON string literal.
void WriteString(std::string_view s, std::string& out);

// A JSON document kept as its text (as a client sent it or the database
// returned it), for answers that must echo it without reading it into numbers.
struct RawJSON {
  std::string text;
};
// Appends raw, which must be valid JSON, compacted: white space between tokens
// dropped and <, > and & escaped as in every answer. Empty text writes null.
void WriteRaw(std::string_view raw, std::string& out);

// A value whose JSON type does not fit the target member; `field` is the member
// path from the top of the body, joined by dots.
class TypeError : public std::runtime_error {
 public:
  explicit TypeError(std::string field)
      : std::runtime_error("json: wrong type for " + field), field_(std::move(field)) {}
  const std::string& Field() const { return field_; }

 private:
  std::string field_;
};

// The body as a whole does not fit (e.g. an array where an object is expected).
class ShapeError : public std::runtime_error {
 public:
  ShapeError() : std::runtime_error("json: body is not in the expected shape") {}
};

// Read access to one JSON object with its path. Absent members and null read as
// "not given"; a value of another type throws TypeError naming the member.
class Object {
 public:
  // The top-level body. A bare null reads as {} (nothing given), the same on
  // every route; any other non-object throws ShapeError.
  static Object Root(const boost::json::value& v);
  Object(const boost::json::object& obj, std::string path) : obj_(&obj), path_(std::move(path)) {}

  bool Has(std::string_view key) const;
  // True when the member is present and not null.
  bool Given(std::string_view key) const;
  const boost::json::value* Raw(std::string_view key) const;

  std::optional<std::string> String(std::string_view key) const;
  // String, held to kMaxFreeText characters (CheckFreeText).
  std::optional<std::string> FreeText(std::string_view key) const;
  std::optional<int64_t> Int(std::string_view key) const;
  std::optional<double> Number(std::string_view key) const;
  std::optional<bool> Bool(std::string_view key) const;
  // The shortest text of a number member, or the text of a string member; for
  // exact decimals read from either form.
  std::optional<std::string> NumberText(std::string_view key) const;
  std::optional<Object> Obj(std::string_view key) const;
  const boost::json::array* Array(std::string_view key) const;

  std::string PathOf(std::string_view key) const;
  const std::string& Path() const { return path_; }
  const boost::json::object& Get() const { return *obj_; }

 private:
  const boost::json::object* obj_;
  std::string path_;
};

// Element readers for arrays; `path` names the array member.
std::string ElemString(const boost::json::value& v, const std::string& path);
int64_t ElemInt(const boost::json::value& v, const std::string& path);
Object ElemObject(const boost::json::value& v, const std::string& path);

// The shortest decimal text that reads back as the same double ("0.1", "1e-07" becomes "0.0000001").
std::string ShortestNumberText(double d);

// A time as answers write it (RFC 3339 in UTC with the fraction of a second
// when there is one): the text WriteTime in describe.hpp puts between quotes.
std::string FormatTime(std::chrono::system_clock::time_point tp);

}  // namespace jsonx
