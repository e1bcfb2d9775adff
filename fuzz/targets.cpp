/*
 * Feeds raw input bytes to the JSON, decimal, multipart, routing, request metadata, HTTP framing
 * and Redis reply code and checks properties of the results. Targets that need parameters take
 * them from the leading bytes or lines of the input, so a saved input replays the same case.
 * Expected package errors are caught and end a step quietly, while a broken property goes through
 * Require to Broken, which aborts the process. The router and one proxy function are built once
 * and then only read, so runs do not influence each other through them.
 */
#include "fuzz/targets.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/parse.hpp>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/framing.hpp"
#include "pkg/httpserver/headerparse.hpp"
#include "pkg/httpserver/router.hpp"
#include "pkg/jsonx/describe.hpp"
#include "pkg/jsonx/jsonx.hpp"
#include "pkg/middleware/clientip.hpp"
#include "pkg/middleware/middleware.hpp"
#include "pkg/multipart/multipart.hpp"
#include "pkg/redis/redis.hpp"

namespace fuzz {
namespace {

// Aborting makes libFuzzer report a crash and keep the input. Since this never returns, code after
// a catch block that calls it may use variables the try block was to set, as HeaderSection does
// with its outcome.
[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "fuzz: invariant broken: %s\n", what);
  std::abort();
}

void Require(bool ok, const char* what) {
  if (!ok) Broken(what);
}

// The view borrows the input, so it is valid only during the target call; targets that change or
// store the bytes copy them first.
std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits off the first line (without its '\n').
std::string_view Line(std::string_view& rest) {
  // "a\nb" yields "a" and leaves "b". Without a line end, npos as the count takes all that remains
  // and the rest becomes empty, so further calls return empty lines. A '\r' before the line end
  // stays in the line.
  size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return line;
}

// ---- JSON into a request record ----

struct Item {
  int64_t product_id = 0;
  std::optional<decimal::Decimal> quantity;
};
struct Record {
  std::optional<std::string> name;
  std::optional<int64_t> warehouse_id;
  std::optional<double> rate;
  std::optional<bool> active;
  std::optional<decimal::Decimal> price;
  std::vector<Item> items;
  std::vector<std::string> tags;
  std::vector<int64_t> ids;
  std::optional<std::string> city;
};

// Calls the jsonx accessors by hand, covering scalars, arrays and a nested object, whereas
// CheckScaledRecord reads the same value through a described type.
Record ReadRecord(const boost::json::value& v) {
  Record r;
  auto o = jsonx::Object::Root(v);
  r.name = o.String("name");
  r.warehouse_id = o.Int("warehouse_id");
  r.rate = o.Number("rate");
  r.active = o.Bool("is_active");
  // The decimal is made from the number's text, not from a double, which could not hold all its
  // digits. Text that TryParse refuses leaves the price empty instead of failing the record.
  if (auto text = o.NumberText("price")) r.price = decimal::Decimal::TryParse(*text);
  if (const auto* items = o.Array("items")) {
    for (const auto& e : *items) {
      auto io = jsonx::ElemObject(e, o.PathOf("items"));
      Item it;
      // A missing product_id reads as 0, so absent and zero ids look alike here, while a missing
      // quantity stays empty.
      it.product_id = io.Int("product_id").value_or(0);
      if (auto q = io.NumberText("quantity")) it.quantity = decimal::Decimal::TryParse(*q);
      r.items.push_back(std::move(it));
    }
  }
  if (const auto* tags = o.Array("tags")) {
    for (const auto& e : *tags) r.tags.push_back(jsonx::ElemString(e, o.PathOf("tags")));
  }
  if (const auto* ids = o.Array("ids")) {
    for (const auto& e : *ids) r.ids.push_back(jsonx::ElemInt(e, o.PathOf("ids")));
  }
  if (auto address = o.Obj("address")) r.city = address->String("city");
  return r;
}

// The same kind of body read as a described record whose decimals carry
// their column's scale.
struct ScaledItem {
  std::optional<decimal::Decimal> quantity;
};
BOOST_DESCRIBE_STRUCT(ScaledItem, (), (quantity))
constexpr auto JSONRules(const ScaledItem*) { return std::array{jsonx::Scale("quantity", 4)}; }
struct ScaledRecord {
  std::optional<decimal::Decimal> price;
  std::vector<ScaledItem> items;
};
// Reflection sees only the members listed here, so a field added to the struct must be added to
// this list too.
BOOST_DESCRIBE_STRUCT(ScaledRecord, (), (price, items))
constexpr auto JSONRules(const ScaledRecord*) { return std::array{jsonx::Money("price")}; }

// Whether a key or string anywhere in the value holds a NUL character.
bool HoldsNUL(const boost::json::value& v) {
  if (v.is_string()) return v.get_string().find('\0') != boost::json::string::npos;
  if (v.is_array()) {
    for (const auto& e : v.get_array()) {
      if (HoldsNUL(e)) return true;
    }
  }
  if (v.is_object()) {
    for (const auto& m : v.get_object()) {
      if (m.key().find('\0') != std::string_view::npos || HoldsNUL(m.value())) return true;
    }
  }
  return false;
}

// A scaled member holds at most its places, and is the exact value rounded once.
void CheckScaled(const std::optional<decimal::Decimal>& read, const jsonx::Object& o,
                 std::string_view key, int32_t places) {
  // An empty member has nothing to compare; only values that were read are held against their
  // source text.
  if (!read) return;
  // Fewer places are fine: 1.5 passes for a column of four.
  Require(read->Scale() <= places, "a scaled decimal keeps more places than its column");
  const auto text = o.NumberText(key);
  Require(text.has_value(), "a scaled decimal was read from nothing");
  // Recomputes the value from the source text to catch double rounding. With four places, 0.000049
  // rounded once is 0, but rounded to five places first it would become 0.00005 and then 0.0001.
  const auto exact = decimal::Decimal::TryParse(*text);
  Require(exact.has_value() && exact->Round(places) == *read,
          "a scaled decimal is not its value rounded half away from zero");
}

void CheckScaledRecord(const boost::json::value& v) {
  ScaledRecord rec;
  try {
    rec = jsonx::Read<ScaledRecord>(v);
  } catch (const jsonx::TypeError&) {
    // A body that does not fit the described record may be refused, even though ReadRecord
    // accepted it, so there is nothing to check.
    return;
  } catch (const jsonx::ShapeError&) {
    return;
  }
  const jsonx::Object root = jsonx::Object::Root(v);
  CheckScaled(rec.price, root, "price", jsonx::kMoneyScale);
  const auto* items = root.Array("items");
  // Also guards the loop below: with no array the record must hold no items, so the null pointer
  // is never dereferenced.
  Require(items != nullptr || rec.items.empty(), "items read from no array");
  for (size_t i = 0; i < rec.items.size(); ++i) {
    CheckScaled(rec.items[i].quantity, jsonx::ElemObject((*items)[i], "items"), "quantity", 4);
  }
}

// Equal as JSON: a number is its value whatever its C++ kind, because the
// encoder writes 1.0 as 1 (the shortest text), which reads back as an integer.
bool SameJSON(const boost::json::value& a, const boost::json::value& b) {
  if (a.is_number() && b.is_number()) {
    // Two integers are compared exactly, because as doubles 9007199254740992 and 9007199254740993
    // would look equal. Only a pair with at least one double is compared as doubles.
    if (!a.is_double() && !b.is_double()) return a == b;
    return a.to_number<double>() == b.to_number<double>();
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const auto &x = a.get_array(), &y = b.get_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!SameJSON(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const auto &x = a.get_object(), &y = b.get_object();
    // Keys in a boost::json::object are unique, so equal sizes plus finding each key of one in the
    // other is enough. Member order does not matter.
    if (x.size() != y.size()) return false;
    for (const auto& kv : x) {
      const auto* other = y.if_contains(kv.key());
      if (other == nullptr || !SameJSON(kv.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

void CheckEncoding(const boost::json::value& v) {
  // None of the three characters checked below is JSON syntax, so one of them in the text can only
  // come from a key or string written unescaped.
  std::string text = jsonx::Serialize(v);
  // The encoder escapes these so that answers can sit inside HTML.
  Require(text.find('<') == std::string::npos && text.find('>') == std::string::npos &&
              text.find('&') == std::string::npos,
          "encoded JSON contains <, > or &");
  boost::system::error_code ec;
  boost::json::value back = jsonx::ParseFirst(text, ec);
  Require(!ec, "encoded JSON does not parse");
  Require(SameJSON(back, v), "encoded JSON parses to another value");
}

}  // namespace

// Sorts a body into three outcomes: an errors::Error thrown while reading ends the case, a refusal
// must be a 400 with an error envelope, and an accepted body is parsed again with ParseBody so
// that its value can be checked.
int DecodeRecord(const uint8_t* data, size_t size) {
  httpserver::Request req;
  req.body.assign(Text(data, size));
  httpserver::Response res;
  Record rec;
  bool ok = false;
  try {
    ok = httpresponse::DecodeJSON(req, res, [&](const boost::json::value& v) { rec = ReadRecord(v); });
  } catch (const errors::Error&) {
    // A reader's own validation error: answered by the handler's mapper.
    return 0;
  }
  if (!ok) {
    Require(res.status == 400, "a refused body is not answered 400");
    boost::system::error_code ec;
    auto v = boost::json::parse(res.body, ec);
    Require(!ec && v.is_object() && v.as_object().contains("error"),
            "a refused body has no error envelope");
    return 0;
  }
  try {
    const boost::json::value v = httpresponse::ParseBody(req);
    // Text reaches the database as C strings: no accepted body holds a NUL.
    Require(!HoldsNUL(v), "the body reader accepted a NUL in a text");
    CheckEncoding(v);
    CheckScaledRecord(v);
  } catch (const httpresponse::DecodeError&) {
    // The same request was accepted a moment ago, so a refusal here means the two entry points
    // disagree on what a valid body is.
    Broken("DecodeJSON accepted what ParseBody refuses");
  }
  return 0;
}

// ---- decimal ----

int Decimal(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Gives -8 to 39: byte 0 becomes -8, byte 47 becomes 39, and byte 48 starts again at -8.
  const int32_t places = static_cast<int32_t>(data[0] % 48) - 8;
  std::string_view text = Text(data + 1, size - 1);
  std::optional<decimal::Decimal> parsed = decimal::Decimal::TryParse(text);
  if (!parsed) {
    // Parse must refuse what TryParse refuses, with the package's own error.
    try {
      (void)decimal::Decimal::Parse(text);
      // This aborts rather than throws, so the catch below cannot swallow the report.
      Broken("Parse accepts what TryParse refuses");
    } catch (const errors::Error&) {
    }
    return 0;
  }
  const decimal::Decimal d = *parsed;
  const std::string printed = d.String();
  auto again = decimal::Decimal::TryParse(printed);
  // Three separate properties: the text parses, it keeps the value, and printing the parsed value
  // gives the same text again.
  Require(again.has_value(), "printed decimal does not parse");
  Require(*again == d, "printed decimal parses to another value");
  Require(again->String() == printed, "printing is not stable");
  Require(d.Normalize() == d, "Normalize changes the value");
  Require((d + (-d)).IsZero(), "d + -d is not zero");
  Require(d * decimal::Decimal::FromInt(1) == d, "d * 1 is not d");
  Require(d.Abs().Sign() >= 0, "Abs is negative");
  // From here on an errors::Error is an accepted refusal, for instance of a result the package
  // will not represent. Other exception types are not caught and fail the run. The steps sit in
  // separate try blocks so that a refusal in one does not skip the next.
  try {
    decimal::Decimal r = d.Round(places);
    if (places >= 0) {
      // The fixed text is parsed and compared as a value, so its spelling need not match that of
      // the rounded decimal. Negative places are left out.
      std::string fixed = d.StringFixed(places);
      auto f = decimal::Decimal::TryParse(fixed);
      Require(f.has_value() && *f == r, "StringFixed disagrees with Round");
    }
    (void)d.RoundBank(places);
    (void)d.Truncate(places);
    (void)d.Floor();
    (void)d.Ceil();
  } catch (const errors::Error&) {
  }
  try {
    (void)(d * d);
    (void)(d + d);
    (void)d.IntPart();
  } catch (const errors::Error&) {
  }
  // Zero is skipped because it cannot be a divisor. Negative places are raised to 0 for Div below.
  if (!d.IsZero()) {
    try {
      Require(d.Div(d) == decimal::Decimal::FromInt(1), "d / d is not 1");
      (void)decimal::Decimal::FromInt(1).Div(d, places < 0 ? 0 : places);
      (void)d.Mod(decimal::Decimal::FromInt(7));
    } catch (const errors::Error&) {
    }
  }
  return 0;
}

// ---- multipart ----

int Multipart(const uint8_t* data, size_t size) {
  std::string_view rest = Text(data, size);
  std::string_view content_type = Line(rest);
  try {
    // The first line stands in for the Content-Type header, boundary included, so the input
    // controls both the boundary and the body it has to match.
    multipart::Form form = multipart::Parse(content_type, rest);
    for (const auto& [field, files] : form.files) {
      Require(!files.empty(), "a file field without files");
      // Compares addresses, not contents: FirstFile must point into the form itself and not at a
      // copy.
      Require(form.FirstFile(field) == &files.front(), "FirstFile is not the first file");
      for (const auto& f : files) Require(!f.filename.empty(), "a file without a name");
    }
    for (const auto& [field, values] : form.values) {
      // The emptiness test has to come first, since front() on an empty vector is undefined.
      Require(!values.empty() && form.Value(field) == values.front(), "Value is not the first");
    }
  } catch (const errors::Error&) {
  }
  // Runs even when Parse refused the form, so media types that Parse rejects are covered as well.
  // It is outside the try block, so an exception from it fails the run.
  std::string type;
  std::map<std::string, std::string, std::less<>> params;
  (void)multipart::ParseMediaType(content_type, type, params);
  return 0;
}

// ---- router ----

namespace {

const httpserver::Router& FuzzRouter() {
  // Built on the first call and never deleted, so no destructor runs at exit. Later inputs reuse
  // the same table, which is only reachable as const.
  static const httpserver::Router* router = [] {
    auto* r = new httpserver::Router();
    // A pass-through middleware, so matched requests travel through the chain. Without the call to
    // next the handler would not run and the body would stay empty.
    r->Use([](httpserver::Request& q, httpserver::Response& s, const httpserver::Handler& next) {
      next(q, s);
    });
    // Answers with the matched pattern, which lets the Router target see that the handler ran and
    // that the pattern was set before it did.
    auto echo = [](httpserver::Request& q, httpserver::Response& s) { s.Write(q.route_pattern); };
    auto& root = r->Root();
    root.Get("/health", echo, {}, {.inline_handler = true});
    auto& api = root.Sub("/api/v1");
    api.Get("/products", echo);
    api.Get("/products/{id}", echo);
    api.Get("/products/{id}/units", echo);
    api.Put("/products/{id}", echo);
    // Overlaps /products/{id} and is registered after it, so the path /api/v1/products/search
    // makes the router choose between a literal and a parameter.
    api.Get("/products/search", echo);
    api.Post("/inventory/stock-in", echo);
    auto& g = api.Sub("/orders");
    g.Get("/", echo);
    g.Post("/{id}/pay", echo);
    root.Get("/docs/*", echo);
    root.Get("/uploads/{key}", echo);
    return r;
  }();
  return *router;
}

}  // namespace

int Router(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD"};
  httpserver::Request req;
  // The modulus must equal the number of entries in kMethods. Byte 7, for example, selects POST.
  req.method = kMethods[data[0] % 6];
  req.path.assign(Text(data + 1, size - 1));
  httpserver::Response res;
  FuzzRouter().Handle(req, res);
  // The handlers never set a status, so anything else would come from the router itself.
  Require(res.status == 200 || res.status == 404 || res.status == 405, "unexpected status");
  if (res.status == 200) {
    Require(res.body == req.route_pattern && !req.route_pattern.empty(),
            "a matched route without its pattern");
    for (const auto& [name, value] : req.path_params) {
      Require(name == "*" || !value.empty(), "an empty path parameter");
    }
  }
  return 0;
}

// ---- request id and client address ----

int RequestMeta(const uint8_t* data, size_t size) {
  std::string_view rest = Text(data, size);
  std::string_view trusted_line = Line(rest);
  std::string_view peer = Line(rest);
  std::string_view forwarded = Line(rest);
  // The request id is everything after the third line, so it can contain line ends, which the
  // validity check has to refuse.
  std::string_view request_id = rest;

  bool valid = middleware::IsValidRequestID(request_id);
  // Restates the rule independently: 1 to 64 bytes of ASCII letters, digits, dot, underscore or
  // hyphen. The ranges are written out because isalnum depends on the locale and is undefined for
  // negative char values.
  bool expect = !request_id.empty() && request_id.size() <= 64;
  for (char c : request_id) {
    expect = expect && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-');
  }
  Require(valid == expect, "IsValidRequestID disagrees with its rule");

  std::vector<std::string> trusted;
  // Splits at commas into at most 16 entries, which bounds the work. "a," gives only "a", because
  // the loop ends on an empty rest, while ",a" gives an empty entry and then "a".
  while (!trusted_line.empty() && trusted.size() < 16) {
    size_t comma = trusted_line.find(',');
    trusted.emplace_back(trusted_line.substr(0, comma));
    trusted_line = comma == std::string_view::npos ? std::string_view() : trusted_line.substr(comma + 1);
  }
  static const middleware::ClientIPFunc kBehindProxies =
      middleware::NewClientIPFunc({"10.0.0.0/8", "127.0.0.1", "::1", "fd00::/8"});
  // Built from raw input with no try block around it, so an exception over a malformed entry fails
  // the run.
  middleware::ClientIPFunc from_input = middleware::NewClientIPFunc(trusted);

  httpserver::Request req;
  req.remote_ip.assign(peer);
  req.headers.Set("X-Forwarded-For", forwarded);
  req.headers.Set("X-Request-Id", request_id);
  const middleware::ClientIPFunc* funcs[] = {&kBehindProxies, &from_input};
  for (const auto* f : funcs) {
    std::string ip = (*f)(req);
    // The emptiness test matters because find of an empty string always succeeds. An empty result
    // is therefore accepted only when the peer address is empty too.
    Require(ip == req.remote_ip || (!ip.empty() && forwarded.find(ip) != std::string_view::npos),
            "the client address is neither the peer nor a forwarded element");
  }
  httpserver::Response res;
  // Whatever id the input sent, the one on the request afterwards must be valid and must be the
  // one the response carries. The next handler does nothing, so both come from the middleware.
  middleware::RequestID(req, res, [](httpserver::Request&, httpserver::Response&) {});
  Require(middleware::IsValidRequestID(req.request_id), "the request id kept is not valid");
  Require(res.headers.Get("X-Request-Id") == req.request_id, "the answer's request id differs");
  return 0;
}

// ---- The request header section ----

int HeaderSection(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: arrival chunk size; second: the header limit in 64-byte steps,
  // 0 meaning the server's own; the second byte's top bit instead stretches the
  // last line into a field beyond what the parser can hold.
  const size_t chunk = 1 + data[0];
  const bool stretch = (data[1] & 0x80) != 0;
  // Values 1 to 127 give limits of 64 to 8128 bytes.
  const uint32_t limit = (data[1] & 0x7f) == 0 ? httpserver::kMaxHeaderLimit
                                                : 64u * static_cast<uint32_t>(data[1] & 0x7f);
  std::string bytes(Text(data + 2, size - 2));
  if (stretch) {
    // Without line ends, so the field cannot end early.
    std::string line;
    for (char c : bytes) {
      if (c != '\r' && c != '\n') line.push_back(c);
    }
    // Input made only of line ends leaves nothing to append, and the loop below would then never
    // reach its size.
    if (line.empty()) line = "v";
    bytes = "GET / HTTP/1.1\r\nX-Long: ";
    while (bytes.size() < 70'000) bytes += line;
    bytes += "\r\n\r\n";
  }
  httpserver::Request req;
  httpserver::HeaderOutcome outcome;
  try {
    // A stretched field is parsed under the largest limit, so that a small limit from the input
    // does not refuse it before the parser's own bound is reached.
    outcome = httpserver::ParseHeaderSection(bytes, stretch ? httpserver::kMaxHeaderLimit : limit,
                                             chunk, req);
  } catch (...) {
    Broken("header parsing threw");
  }
  if (outcome == httpserver::HeaderOutcome::kComplete) {
    // Counts only the method, target, field names and values. Separators, line ends and the
    // version are left out, so the sum is a lower bound on the section's size.
    size_t total = req.method.size() + req.target.size();
    for (const auto& f : req.headers.Fields()) total += f.name.size() + f.value.size();
    Require(total < httpserver::EffectiveHeaderLimit(limit), "header section over the limit");
    Require(!stretch, "a field beyond the parser's limit was taken");
  }
  return 0;
}

// Frames the same bytes twice, in pieces of 1 to 256 bytes and in pieces of 64 KiB, then checks
// each result alone and the two against each other.
int RequestFraming(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t chunk = 1 + data[0];
  // At most 127 KiB, or 130,048 bytes, so a stretched run of 150,000 bytes inside a body exceeds
  // any limit that is set.
  const uint64_t body_limit = static_cast<uint64_t>(data[1] & 0x7f) << 10;
  std::string bytes(Text(data + 2, size - 2));
  if ((data[1] & 0x80) != 0) {
    const size_t at = bytes.find('~');
    // Needs a byte after the '~' to repeat, so a trailing '~' is left alone. Both bytes are
    // replaced: "a~bc" becomes a, 150,000 times b, then c.
    if (at != std::string::npos && at + 1 < bytes.size()) {
      bytes.replace(at, 2, std::string(150'000, bytes[at + 1]));
    }
  }
  using Outcome = httpserver::FrameResult::Outcome;
  httpserver::FrameResult piecewise, whole;
  try {
    piecewise = httpserver::FrameRequest(bytes, httpserver::kMaxHeaderLimit, body_limit, chunk);
    whole = httpserver::FrameRequest(bytes, httpserver::kMaxHeaderLimit, body_limit, 64 << 10);
  } catch (...) {
    Broken("framing threw");
  }
  for (const auto* r : {&piecewise, &whole}) {
    // The bound on held bytes applies to refused and unfinished requests too, so it is checked
    // before those are skipped.
    Require(r->most_held <= httpserver::kReadBufferLimit, "more held than the read bound");
    if (r->outcome == Outcome::kRefused) {
      Require(r->status == 400 || r->status == 431 || r->status == 501, "refused with an odd status");
    }
    if (r->outcome != Outcome::kComplete) continue;
    Require(r->framing.refuse == 0, "a refused framing read a body");
    Require(r->consumed <= bytes.size(), "consumed more than sent");
    switch (r->framing.body) {
      case httpserver::BodyKind::kNone:
        Require(r->body_size == 0, "a body without framing");
        break;
      case httpserver::BodyKind::kLength:
        Require(r->body_size == r->framing.length, "a body other than its declared length");
        break;
      // A chunked body declares no total in advance, so only the body limit below constrains its
      // size.
      case httpserver::BodyKind::kChunked:
        break;
    }
    Require(body_limit == 0 || r->body_size <= body_limit, "a body over the limit");
  }
  // If neither run completed, there is no end of a request to compare. One run completing without
  // the other is a failure.
  if (piecewise.outcome == Outcome::kComplete || whole.outcome == Outcome::kComplete) {
    // The request ends at one place whatever the reads: else the rest would be
    // read as a request by one reader and not by another.
    Require(piecewise.outcome == whole.outcome && piecewise.consumed == whole.consumed &&
                piecewise.body_size == whole.body_size,
            "the framing depends on how the bytes arrived");
  }
  return 0;
}

// ---- Redis replies ----

namespace {

// The reply in the protocol's framing, in its one canonical form.
void Frame(const redis::Reply& r, std::string& out) {
  switch (r.Type()) {
    case redis::ReplyType::kNil:
      // Nil has a single spelling here, so the round trip in RedisReply compares replies and not
      // the original bytes.
      out += "$-1\r\n";
      return;
    case redis::ReplyType::kInteger:
      out += ':' + std::to_string(r.Int()) + "\r\n";
      return;
    case redis::ReplyType::kStatus:
    case redis::ReplyType::kError:
      out += r.IsStatus() ? '+' : '-';
      // Status and error texts carry no length and end at the first CRLF, so one that contained a
      // CRLF would read back cut short and fail the round trip.
      out += r.Str();
      out += "\r\n";
      return;
    case redis::ReplyType::kString:
      // The length counts bytes, so the text may hold line ends or NULs. "abc" is framed as $3,
      // CRLF, abc, CRLF.
      out += '$' + std::to_string(r.Str().size()) + "\r\n";
      out += r.Str();
      out += "\r\n";
      return;
    case redis::ReplyType::kArray:
      out += '*' + std::to_string(r.Elements().size()) + "\r\n";
      for (const auto& e : r.Elements()) Frame(e, out);
      return;
  }
}

bool SameReply(const redis::Reply& a, const redis::Reply& b) {
  // Calls all the accessors whatever the type, so it relies on Str, Int and Elements being usable
  // on replies that hold something else.
  if (a.Type() != b.Type() || a.Str() != b.Str() || a.Int() != b.Int() ||
      a.Elements().size() != b.Elements().size()) {
    return false;
  }
  for (size_t i = 0; i < a.Elements().size(); ++i) {
    if (!SameReply(a.Elements()[i], b.Elements()[i])) return false;
  }
  return true;
}

}  // namespace

int RedisReply(const uint8_t* data, size_t size) {
  const std::string_view in = Text(data, size);
  size_t pos = 0;
  while (pos < in.size()) {
    const size_t start = pos;
    redis::Reply reply;
    // Incomplete and malformed input both end the stream here; the only demand is that the
    // position has not moved.
    if (redis::ParseReply(in, pos, &reply) != redis::Parsed::kReply) {
      Require(pos == start, "a reply not read moved the position");
      break;
    }
    // The position must advance, which also guarantees that the outer loop ends.
    Require(pos > start && pos <= in.size(), "a reply read moved the position wrongly");
    // A reply cut short is one not all in yet, never another reply or a bad one.
    const size_t len = pos - start;
    // Replies of up to 64 bytes are cut at each length and longer ones at no more than 16 points,
    // which keeps long inputs affordable. A reply of 100 bytes steps by 7, giving 15 cuts from 0
    // to 98.
    for (size_t cut = 0; cut < len; cut += len <= 64 ? 1 : len / 16 + 1) {
      size_t at = start;
      redis::Reply part;
      // The cut keeps everything before the reply, so start is still the right offset into the
      // shortened text.
      Require(redis::ParseReply(in.substr(0, start + cut), at, &part) == redis::Parsed::kMore &&
                  at == start,
              "a cut reply was not taken as incomplete");
    }
    // What was read, framed again, reads back as the same reply.
    std::string framed;
    Frame(reply, framed);
    size_t again_pos = 0;
    redis::Reply again;
    Require(redis::ParseReply(framed, again_pos, &again) == redis::Parsed::kReply &&
                again_pos == framed.size() && SameReply(reply, again),
            "a reply framed again reads differently");
  }
  return 0;
}

// The names are also the directory names under fuzz/corpus and fuzz/regressions. The regression
// test fails on a directory whose name is not known here, so a new or renamed target needs both
// changed together.
Target ByName(std::string_view name) {
  if (name == "header") return &HeaderSection;
  if (name == "framing") return &RequestFraming;
  if (name == "json") return &DecodeRecord;
  if (name == "decimal") return &Decimal;
  if (name == "multipart") return &Multipart;
  if (name == "router") return &Router;
  if (name == "requestmeta") return &RequestMeta;
  if (name == "redisreply") return &RedisReply;
  return nullptr;
}

}  // namespace fuzz
