#include "pkg/middleware/inputcheck.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "pkg/httpresponse/httpresponse.hpp"

namespace middleware {
namespace {

// UTF-8 checked a byte at a time, for text that is decoded while it is read
// (a query's percent escapes).
class Utf8Stream {
 public:
  // False when `b` cannot continue well-formed UTF-8 without NUL.
  bool Feed(unsigned char b) {
    if (need_ == 0) {
      if (b < 0x80) return b != 0;
      if ((b & 0xE0) == 0xC0) {
        need_ = 1, cp_ = b & 0x1F;
      } else if ((b & 0xF0) == 0xE0) {
        need_ = 2, cp_ = b & 0x0F;
      } else if ((b & 0xF8) == 0xF0) {
        need_ = 3, cp_ = b & 0x07;
      } else {
        return false;
      }
      len_ = need_ + 1;
      return true;
    }
    if ((b & 0xC0) != 0x80) return false;
    cp_ = (cp_ << 6) | (b & 0x3F);
    if (--need_ > 0) return true;
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    return cp_ >= kMin[len_] && (cp_ < 0xD800 || cp_ > 0xDFFF) && cp_ <= 0x10FFFF;
  }
  // No sequence left open.
  bool Complete() const { return need_ == 0; }

 private:
  uint32_t cp_ = 0;
  int need_ = 0;
  int len_ = 0;
};

// Eight bytes at once: none at or above 0x80, none zero.
bool PlainASCIIWord(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  constexpr uint64_t kHigh = 0x8080808080808080ull, kLow = 0x0101010101010101ull;
  return ((w | ((w - kLow) & ~w)) & kHigh) == 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte at q[i] of an encoded query (a percent escape or '+' decoded), and
// how many characters it took. A malformed escape stands for itself.
unsigned char QueryByte(std::string_view q, size_t i, size_t& took) {
  took = 1;
  if (q[i] == '+') return ' ';
  if (q[i] == '%' && i + 2 < q.size()) {
    const int hi = HexValue(q[i + 1]), lo = HexValue(q[i + 2]);
    if (hi >= 0 && lo >= 0) {
      took = 3;
      return static_cast<unsigned char>(hi * 16 + lo);
    }
  }
  return static_cast<unsigned char>(q[i]);
}

std::string DecodeQueryPart(std::string_view part) {
  std::string out;
  for (size_t i = 0, took = 1; i < part.size(); i += took) {
    out.push_back(static_cast<char>(QueryByte(part, i, took)));
  }
  return out;
}

// The name of the first query parameter whose name or value, decoded, is not
// clean text; nullopt when all are.
std::optional<std::string> DirtyQueryParam(std::string_view q) {
  // Without escapes the text is as sent, and a request target holds no NUL.
  if (q.find('%') == std::string_view::npos && IsCleanText(q)) return std::nullopt;
  size_t start = 0;
  while (start <= q.size()) {
    size_t end = q.find('&', start);
    if (end == std::string_view::npos) end = q.size();
    const std::string_view param = q.substr(start, end - start);
    Utf8Stream utf8;
    bool clean = true;
    // The name and the value are checked as two texts.
    for (size_t k = 0, took = 1; k < param.size() && clean; k += took) {
      if (param[k] == '=' && utf8.Complete()) {
        utf8 = Utf8Stream();
        took = 1;
        continue;
      }
      clean = utf8.Feed(QueryByte(param, k, took));
    }
    if (!clean || !utf8.Complete()) return DecodeQueryPart(param.substr(0, param.find('=')));
    start = end + 1;
  }
  return std::nullopt;
}

// The member path of the frames open at a place in a JSON body.
struct Frame {
  bool object = false;
  uint32_t index = 0;
  std::string_view key;
};

std::string PathOf(const std::array<Frame, kMaxJSONDepth>& frames, size_t depth) {
  std::string path;
  for (size_t d = 0; d < depth; ++d) {
    if (!path.empty()) path.push_back('.');
    if (frames[d].object) {
      path.append(frames[d].key);
    } else {
      path += std::to_string(frames[d].index);
    }
  }
  return path;
}

void Refuse(httpserver::Request& req, httpserver::Response& res, int status,
            const std::string& message) {
  httpresponse::Error(res, status, req.request_id, httpresponse::kValidationError, message);
}

std::string NotCleanText(std::string_view what, std::string_view name) {
  std::string m(what);
  if (!name.empty()) {
    m += " \"";
    m.append(name);
    m += "\"";
  }
  m += " must be UTF-8 text without NUL characters.";
  return m;
}

// Whether the JSON parser would read the body as an object or an array: what
// the client declared does not change what a JSON route parses, nor does any
// length of white space in front.
bool OpensJSON(std::string_view body) {
  const size_t i = body.find_first_not_of(" \t\r\n");
  return i != std::string_view::npos && (body[i] == '{' || body[i] == '[');
}

bool DeclaredMultipart(const httpserver::Request& req) {
  const std::string_view type = req.headers.Get("Content-Type");
  return type.size() >= 10 && httpserver::EqualFold(type.substr(0, 10), "multipart/");
}

}  // namespace

bool IsCleanText(std::string_view s) {
  size_t i = 0;
  while (i + 8 <= s.size() && PlainASCIIWord(s.data() + i)) i += 8;
  Utf8Stream utf8;
  for (; i < s.size(); ++i) {
    if (!utf8.Feed(static_cast<unsigned char>(s[i]))) return false;
  }
  return utf8.Complete();
}

BodyFault ScanJSON(std::string_view body, bool check_text) {
  std::array<Frame, kMaxJSONDepth> frames;
  size_t depth = 0;
  size_t values = 0;
  bool expect_key = false;
  const size_t n = body.size();
  for (size_t i = 0; i < n;) {
    const char c = body[i];
    switch (c) {
      case '{':
      case '[':
        if (depth == kMaxJSONDepth) return {BodyFault::Kind::kTooDeep, PathOf(frames, depth)};
        if (++values > kMaxJSONValues) return {BodyFault::Kind::kTooMany, PathOf(frames, depth)};
        frames[depth++] = Frame{c == '{', 0, {}};
        expect_key = c == '{';
        ++i;
        break;
      case '}':
      case ']':
        if (depth > 0) --depth;
        expect_key = false;
        ++i;
        break;
      case ',':
        if (depth > 0) {
          ++frames[depth - 1].index;
          expect_key = frames[depth - 1].object;
        }
        if (++values > kMaxJSONValues) return {BodyFault::Kind::kTooMany, PathOf(frames, depth)};
        ++i;
        break;
      case ':':
        expect_key = false;
        ++i;
        break;
      case '"': {
        const size_t start = ++i;
        bool clean = true;
        Utf8Stream utf8;
        while (i < n && body[i] != '"') {
          if (i + 8 <= n && PlainASCIIWord(body.data() + i) &&
              std::memchr(body.data() + i, '"', 8) == nullptr &&
              std::memchr(body.data() + i, '\\', 8) == nullptr) {
            i += 8;
            continue;
          }
          if (body[i] == '\\') {
            if (body.substr(i + 1, 5) == "u0000") clean = false;
            i += 2;
            continue;
          }
          if (!utf8.Feed(static_cast<unsigned char>(body[i]))) clean = false;
          ++i;
        }
        if (!utf8.Complete()) clean = false;
        const std::string_view text = body.substr(start, std::min(i, n) - start);
        if (++i > n) i = n;  // past the closing quote
        if (expect_key && depth > 0) {
          frames[depth - 1].key = text;
          expect_key = false;
        }
        if (!clean && check_text) return {BodyFault::Kind::kText, PathOf(frames, depth)};
        break;
      }
      default:
        ++i;
    }
  }
  return {};
}

void InputCheck(httpserver::Request& req, httpserver::Response& res,
                const httpserver::Handler& next) {
  for (const auto& [name, value] : req.path_params) {
    if (!IsCleanText(value)) return Refuse(req, res, 400, NotCleanText("Path parameter", name));
  }
  if (!IsCleanText(req.path)) return Refuse(req, res, 400, NotCleanText("Path", {}));
  if (auto name = DirtyQueryParam(req.raw_query)) {
    return Refuse(req, res, 400, NotCleanText("Query parameter", *name));
  }
  for (const auto& f : req.headers.Fields()) {
    if (!IsCleanText(f.value)) return Refuse(req, res, 400, NotCleanText("Header", f.name));
  }
  if (!req.body.empty() && !req.body_too_large && OpensJSON(req.body)) {
    // Uploads carry binary data legitimately; the depth and the count hold
    // whatever the type.
    const BodyFault fault = ScanJSON(req.body, !DeclaredMultipart(req));
    switch (fault.kind) {
      case BodyFault::Kind::kNone:
        break;
      case BodyFault::Kind::kText:
        return Refuse(req, res, 400,
                      fault.field.empty() ? NotCleanText("Request body", {})
                                          : NotCleanText("Field", fault.field));
      case BodyFault::Kind::kTooDeep:
        return Refuse(req, res, 400,
                      "Request body is nested deeper than " + std::to_string(kMaxJSONDepth) +
                          " levels.");
      case BodyFault::Kind::kTooMany:
        return Refuse(req, res, 413,
                      "Request body holds more than " + std::to_string(kMaxJSONValues) +
                          " values.");
    }
  }
  next(req, res);
}

}  // namespace middleware
