/*
 * Converts between JSON text and Boost.JSON values and reads typed members out of parsed objects.
 * ParseFirst drives a Boost parser whose handler builds the value on a stack, with doubles rounded
 * exactly from their text. Write walks a value recursively and appends to the caller's string,
 * leaving text and keys to WriteString and doubles to WriteNumber; WriteRaw does a similar job for
 * text that is already JSON. Object looks members up by key and treats absent and null alike in
 * its typed getters, while a wrong kind raises a TypeError with the dotted path to the member.
 */
#include "pkg/jsonx/jsonx.hpp"

#include <array>

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cstring>
#include <cmath>

namespace jsonx {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void WriteNumber(double d, std::string& out) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Like Go: plain notation for moderate exponents, exponent form otherwise.
  double a = std::fabs(d);
  // Fixed notation is used only from 1e-6 up to below 1e21 and the digits are the shortest that
  // read back to the same double, so either form fits well within 64 bytes and r.ec needs no
  // check.
  char buf[64];
  std::to_chars_result r;
  // Zero must be excluded, or it would count as tiny and come out in exponent form instead of as
  // 0.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // Exponents are written without a leading zero: 1e-7, not 1e-07.
    auto e = s.find('e');
    // s[e + 1] is the sign, so s[e + 2] is the first exponent digit. std::to_chars pads to two
    // digits, so at most one zero has to go; 1e+21 is left as it is.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
    out += s;
    return;
  }
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// Builds the value like Boost's own parser does, but rounds doubles from
// their text with std::from_chars, which is exact.
class PreciseHandler {
 public:
  // basic_parser requires its handler to declare these four limits; they are set to what the Boost
  // containers can hold.
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  using ec_t = boost::system::error_code;
  using sv = boost::json::string_view;

  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_object_begin(ec_t&) { return true; }
  // The n members are already on the stack as keys and values; this call replaces them with one
  // object. Arrays work the same way.
  bool on_object_end(std::size_t n, ec_t&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(ec_t&) { return true; }
  bool on_array_end(std::size_t n, ec_t&) {
    st.push_array(n);
    return true;
  }
  // Pieces of a key or string gather on the stack until push_key or push_string adds the last
  // piece and closes it.
  bool on_key_part(sv s, std::size_t, ec_t&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(sv s, std::size_t, ec_t&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(sv s, std::size_t, ec_t&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(sv s, std::size_t, ec_t&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(sv s, ec_t&) {
    number_.append(s.data(), s.size());
    return true;
  }
  // Integers arrive exact, so the parser's value is used. The gathered text must still be cleared,
  // or its digits would be put in front of the next double.
  bool on_int64(int64_t v, sv, ec_t&) {
    number_.clear();
    st.push_int64(v);
    return true;
  }
  bool on_uint64(uint64_t v, sv, ec_t&) {
    number_.clear();
    st.push_uint64(v);
    return true;
  }
  bool on_double(double v, sv s, ec_t& ec) {
    // s is only the final piece of the number; earlier pieces came through on_number_part, so the
    // full text exists only after this append.
    number_.append(s.data(), s.size());
    double exact = 0;
    auto r = std::from_chars(number_.data(), number_.data() + number_.size(), exact);
    // An underflow keeps the parser's reading (zero).
    if (r.ec == std::errc() && r.ptr == number_.data() + number_.size()) v = exact;
    number_.clear();
    // Beyond the largest double: no number can hold it (and JSON has no
    // infinity to write it back as).
    if (!std::isfinite(v)) {
      // Setting ec and returning false stops the parser, so 1e400 fails the whole parse instead of
      // becoming infinity.
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    st.push_double(v);
    return true;
  }
  bool on_bool(bool b, ec_t&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(ec_t&) {
    st.push_null();
    return true;
  }
  // The parser requires these two callbacks, but the default options that ParseFirst passes do not
  // allow comments.
  bool on_comment_part(sv, ec_t&) { return true; }
  bool on_comment(sv, ec_t&) { return true; }

  boost::json::value_stack st;

 private:
  // Text of the number being read; each of the three number callbacks leaves it empty for the next
  // one.
  std::string number_;
};

}  // namespace

// Reads one JSON value from the start of text and ignores what follows it. On failure the result
// is null, which the text "null" also gives, so callers must check ec.
boost::json::value ParseFirst(std::string_view text, boost::system::error_code& ec) {
  boost::json::basic_parser<PreciseHandler> p(boost::json::parse_options{});
  // A value_stack has to be reset before the first push of each document.
  p.handler().st.reset();
  p.write_some(true, text.data(), text.size(), ec);
  // The first call said more input might come, so a bare number such as 12 is still open. This
  // call marks the end, which either completes the number or reports truncated text as an error.
  if (!ec && !p.done()) p.write_some(false, nullptr, 0, ec);
  if (ec) return nullptr;
  return p.handler().st.release();
}

// Expects valid JSON and does not check it: whitespace outside strings is dropped and the HTML
// characters are escaped, while numbers and existing escapes stay as written.
void WriteRaw(std::string_view raw, std::string& out) {
  if (raw.empty()) {
    out += "null";
    return;
  }
  out.reserve(out.size() + raw.size());
  bool in_string = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (in_string) {
      if (c == '\\' && i + 1 < raw.size()) {
        out.push_back(c);
        out.push_back(raw[++i]);
        continue;
      }
      if (c == '"') in_string = false;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      continue;
    } else if (c == '"') {
      in_string = true;
    }
    // In valid JSON these three characters occur only inside strings, so there is no need to test
    // in_string here.
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out.push_back(c);
    }
  }
}

// Bytes written as they are inside a string: printable ASCII but for the
// quote, the backslash and the three HTML characters.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  // The range ends at 0x7F, so DEL counts as plain. Bytes from 0x80 up stay false and take the
  // UTF-8 path in WriteString.
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = false;
  return t;
}();

// Bytes [p, p + 8) are all plain: eight tested at once, as most text is.
[[gnu::always_inline]] inline bool EightPlain(const char* p) {
  // The caller must ensure that eight bytes are readable. memcpy allows any alignment. The
  // characters tested below must stay the same as those in kPlain, since WriteString uses both for
  // one run.
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  // Nonzero exactly when some byte of v is zero. A borrow can also mark a byte above a real zero,
  // which does no harm as only the whole word is compared with 0.
  auto zero_byte = [&](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // Subtracting 0x20 makes smaller bytes wrap: 0x1F becomes 0xFF and sets its high bit, while 0x20
  // becomes 0x00 and does not.
  const uint64_t low = (x - 0x20 * kOnes) & ~x & kHigh;  // a byte below 0x20
  // XOR with a repeated character turns matching bytes into zero, which zero_byte then finds.
  const uint64_t odd = zero_byte(x ^ ('"' * kOnes)) | zero_byte(x ^ ('\\' * kOnes)) |
                       zero_byte(x ^ ('<' * kOnes)) | zero_byte(x ^ ('>' * kOnes)) |
                       zero_byte(x ^ ('&' * kOnes));
  return ((x & kHigh) | low | odd) == 0;
}

// Appends s as a quoted JSON string. s must not point into out, because growing out can move its
// buffer.
void WriteString(std::string_view s, std::string& out) {
  // Text with nothing to escape (nearly all) is copied in one step.
  size_t plain = 0;
  while (plain + 8 <= s.size() && EightPlain(s.data() + plain)) plain += 8;
  while (plain < s.size() && kPlain[static_cast<unsigned char>(s[plain])]) ++plain;
  if (plain == s.size()) {
    // Quoted in one append (a resize would first fill what is then written over).
    char quoted[128];
    // Text of up to 126 bytes fits with its two quotes.
    if (s.size() + 2 <= sizeof quoted) {
      quoted[0] = '"';
      // An empty view may have a null data pointer, which memcpy must not be given even for zero
      // bytes.
      if (!s.empty()) std::memcpy(quoted + 1, s.data(), s.size());
      quoted[s.size() + 1] = '"';
      out.append(quoted, s.size() + 2);
      return;
    }
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    out.append(s);
    out.push_back('"');
    return;
  }
  // Only a lower bound: an escaped '<' alone grows from one byte to six, so out may still
  // reallocate.
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (kPlain[c]) {
      size_t j = i + 1;
      while (j + 8 <= n && EightPlain(s.data() + j)) j += 8;
      while (j < n && kPlain[static_cast<unsigned char>(s[j])]) ++j;
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      ++i;
      continue;
    }
    // Multi-byte UTF-8: copy valid sequences, replace invalid bytes with U+FFFD,
    // and escape U+2028/U+2029 which break JavaScript string literals.
    int len = (c >= 0xF0 && c <= 0xF4) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC2 && c <= 0xDF) ? 2 : 0;
    // A sequence cut off by the end of the text is refused here, which keeps the loop below from
    // reading past s.
    bool ok = len > 0 && i + len <= n;
    uint32_t cp = 0;
    if (ok) {
      // Keeps the lead byte's payload bits; each following byte then adds six. E2 80 A8 goes 0x2,
      // 0x80, 0x2028.
      cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      for (int k = 1; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (d & 0x3F);
      }
      if (ok) {
        // Refuses code points written longer than needed, such as E0 80 80 for 0, as well as
        // surrogates and four-byte values above 0x10FFFF.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
          ok = false;
        }
      }
    }
    if (!ok) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (cp == 0x2028) {
      out += "\\u2028";
    } else if (cp == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.data() + i, static_cast<size_t>(len));
    }
    i += static_cast<size_t>(len);
  }
  out.push_back('"');
}

// Recurses once per nesting level, so stack use follows the depth of the value. Object members
// keep their stored order.
void Write(const boost::json::value& v, std::string& out) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: {
      // The longest 64-bit integers, signed or unsigned, take 20 characters.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_int64());
      out.append(buf, static_cast<size_t>(r.ptr - buf));
      break;
    }
    case boost::json::kind::uint64: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
      out.append(buf, static_cast<size_t>(r.ptr - buf));
      break;
    }
    case boost::json::kind::double_: WriteNumber(v.get_double(), out); break;
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      WriteString(std::string_view(s.data(), s.size()), out);
      break;
    }
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        Write(e, out);
      }
      out.push_back(']');
      break;
    }
    case boost::json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        WriteString(std::string_view(kv.key().data(), kv.key().size()), out);
        out.push_back(':');
        Write(kv.value(), out);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string Serialize(const boost::json::value& v) {
  std::string out;
  out.reserve(256);
  Write(v, out);
  return out;
}

// Gives the shortest digits that read back to the same double, so 1.005 stays "1.005" and does not
// show its binary expansion.
std::string ShortestNumberText(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  // Fixed notation can outgrow the buffer: 1e100 needs 101 digits. The fallback then uses an
  // exponent, so callers must accept text like 1e+100.
  if (r.ec != std::errc()) {
    r = std::to_chars(buf, buf + sizeof buf, d);
  }
  return std::string(buf, r.ptr);
}

Object Object::Root(const boost::json::value& v) {
  static const boost::json::object kEmpty;
  // A null body acts as an object without members. kEmpty is static, so what refers to it stays
  // valid after the return.
  if (v.is_null()) return Object(kEmpty, "");
  if (!v.is_object()) throw ShapeError();
  return Object(v.get_object(), "");
}

// At the root the path is empty and the key stands alone; below it "lines" and "product_id" become
// "lines.product_id".
std::string Object::PathOf(std::string_view key) const {
  if (path_.empty()) return std::string(key);
  std::string p = path_;
  p.push_back('.');
  p.append(key);
  return p;
}

// A null pointer means the key is absent; a JSON null yields a pointer to a null value. The
// pointer leads into the object's own storage and must not outlive it.
const boost::json::value* Object::Raw(std::string_view key) const {
  auto it = obj_->find(boost::json::string_view(key.data(), key.size()));
  if (it == obj_->end()) return nullptr;
  return &it->value();
}

bool Object::Has(std::string_view key) const { return Raw(key) != nullptr; }

// For {"a":null} Has is true but Given is false.
bool Object::Given(std::string_view key) const {
  auto* v = Raw(key);
  return v != nullptr && !v->is_null();
}

// An empty string is returned as a present "", unlike an absent or null member.
std::optional<std::string> Object::String(std::string_view key) const {
  auto* v = Raw(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw TypeError(PathOf(key));
  return std::string(v->get_string().data(), v->get_string().size());
}

std::optional<std::string> Object::FreeText(std::string_view key) const {
  auto v = String(key);
  if (v) CheckFreeText(*v);
  return v;
}

size_t CountChars(std::string_view text) {
  size_t n = 0;
  for (char c : text) {
    // Counts bytes that do not continue a UTF-8 sequence, so the two bytes of "é" count once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

void CheckFreeText(std::string_view text) {
  // Text never has more characters than bytes, so the cheap size test spares short text the count.
  // Exactly kMaxFreeText characters still pass.
  if (text.size() > kMaxFreeText && CountChars(text) > kMaxFreeText) {
    throw errors::Error(ErrTooLong);
  }
}

std::optional<int64_t> Object::Int(std::string_view key) const {
  auto* v = Raw(key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) {
    if (v->get_uint64() > static_cast<uint64_t>(INT64_MAX)) throw TypeError(PathOf(key));
    return static_cast<int64_t>(v->get_uint64());
  }
  if (v->is_double()) {
    double d = v->get_double();
    // A number written as 3.0 or 1e2 still holds an integer.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) {
      return static_cast<int64_t>(d);
    }
  }
  throw TypeError(PathOf(key));
}

std::optional<double> Object::Number(std::string_view key) const {
  auto* v = Raw(key);
  if (!v || v->is_null()) return std::nullopt;
  // Integers are converted as well; beyond 2^53 they may be rounded to the nearest double.
  if (v->is_number()) return v->to_number<double>();
  throw TypeError(PathOf(key));
}

std::optional<bool> Object::Bool(std::string_view key) const {
  auto* v = Raw(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_bool()) throw TypeError(PathOf(key));
  return v->get_bool();
}

std::optional<std::string> Object::NumberText(std::string_view key) const {
  auto* v = Raw(key);
  if (!v || v->is_null()) return std::nullopt;
  // A string is returned unchecked, even "abc", so the caller still has to parse it as a number.
  if (v->is_string()) return std::string(v->get_string().data(), v->get_string().size());
  if (v->is_int64()) return std::to_string(v->get_int64());
  if (v->is_uint64()) return std::to_string(v->get_uint64());
  if (v->is_double()) return ShortestNumberText(v->get_double());
  throw TypeError(PathOf(key));
}

std::optional<Object> Object::Obj(std::string_view key) const {
  auto* v = Raw(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_object()) throw TypeError(PathOf(key));
  // The child takes its full path along, so errors deeper down name the way from the root.
  return Object(v->get_object(), PathOf(key));
}

const boost::json::array* Object::Array(std::string_view key) const {
  auto* v = Raw(key);
  // nullptr stands for absent or null; an empty array gives a valid pointer.
  if (!v || v->is_null()) return nullptr;
  if (!v->is_array()) throw TypeError(PathOf(key));
  return &v->get_array();
}

std::string ElemString(const boost::json::value& v, const std::string& path) {
  // Unlike the member getters, the Elem functions refuse null. They report path as given, so an
  // index appears only if the caller put it there.
  if (!v.is_string()) throw TypeError(path);
  return std::string(v.get_string().data(), v.get_string().size());
}

// Stricter than Object::Int: doubles are refused, so 3.0 is an error here.
int64_t ElemInt(const boost::json::value& v, const std::string& path) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(v.get_uint64());
  }
  throw TypeError(path);
}

Object ElemObject(const boost::json::value& v, const std::string& path) {
  if (!v.is_object()) throw TypeError(path);
  return Object(v.get_object(), path);
}

}  // namespace jsonx
