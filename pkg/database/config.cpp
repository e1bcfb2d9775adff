/*
 * Turns a connection string, as a URL or as key=value text, into a Config. ParseConfig first
 * separates the pool's own parameters from the rest, since libpq would refuse names it does not
 * know, then has libpq parse what remains into conn_params. After that it converts the pool values
 * to numbers and durations, derives the connect timeout and adds keepalive settings where none
 * were given. Bad input leaves by an exception from Fail, so a Config is returned only when every
 * step has passed.
 */
#include "pkg/database/config.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <thread>

#include "pkg/errors/errors.hpp"

namespace database {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kMaxConns = "pool_max_conns";
constexpr std::string_view kMinConns = "pool_min_conns";
constexpr std::string_view kMaxConnLifetime = "pool_max_conn_lifetime";
constexpr std::string_view kMaxConnIdleTime = "pool_max_conn_idle_time";
constexpr std::string_view kHealthCheckPeriod = "pool_health_check_period";
// A new pool parameter must be listed here as well; otherwise it stays in the text handed to
// libpq, which rejects unknown options.
constexpr std::array<std::string_view, 5> kPoolParams = {kMaxConns, kMinConns, kMaxConnLifetime,
                                                         kMaxConnIdleTime, kHealthCheckPeriod};

bool IsPoolParam(std::string_view key) {
  return std::find(kPoolParams.begin(), kPoolParams.end(), key) != kPoolParams.end();
}

// The cast matters because isspace is undefined for negative values, which bytes above 0x7F become
// where char is signed.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

[[noreturn]] void Fail(std::string msg) { throw errors::Text(std::move(msg)); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Both digits must lie inside the input, so a percent sign with fewer than two characters
    // after it fails like a bad digit does. For "%41" the digits are 4 and 1, giving 4 * 16 + 1 =
    // 65, the letter A.
    int hi = i + 2 < in.size() ? HexValue(in[i + 1]) : -1;
    int lo = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) Fail("invalid percent-encoded token: \"" + std::string(in) + "\"");
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Splits a postgres:// URL into the pool parameters of its query and the URL
// without them.
std::string SplitUrl(std::string_view url, Pairs& pool) {
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  std::string rest(url.substr(0, q));
  std::string_view query = url.substr(q + 1);
  bool first = true;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    // The key is decoded for the comparison only. Pieces that are kept go on in their escaped
    // form, because libpq decodes the URL itself.
    std::string key = PercentDecode(piece.substr(0, eq));
    if (IsPoolParam(key)) {
      pool.emplace_back(std::move(key), eq == std::string_view::npos
                                            ? std::string()
                                            : PercentDecode(piece.substr(eq + 1)));
      continue;
    }
    // The separator depends on what has been kept, not on the position in the query:
    // pool_max_conns=5&sslmode=disable leaves ?sslmode=disable.
    rest += first ? '?' : '&';
    rest += piece;
    first = false;
  }
  return rest;
}

// Tokenises the key=value form the way libpq does.
Pairs TokeniseKeyValues(std::string_view s) {
  Pairs pairs;
  size_t i = 0;
  const size_t n = s.size();
  for (;;) {
    while (i < n && IsSpace(s[i])) ++i;
    if (i == n) break;
    std::string key;
    while (i < n && s[i] != '=' && !IsSpace(s[i])) key += s[i++];
    while (i < n && IsSpace(s[i])) ++i;
    if (i == n || s[i] != '=')
      Fail("missing \"=\" after \"" + key + "\" in connection info string");
    ++i;
    while (i < n && IsSpace(s[i])) ++i;
    std::string value;
    if (i < n && s[i] == '\'') {
      ++i;
      for (;;) {
        if (i == n) Fail("unterminated quoted string in connection info string");
        // A backslash makes the next character literal, so \' does not close the value. If the
        // backslash is the last character, the loop comes round to the unterminated error.
        if (s[i] == '\\') {
          ++i;
          if (i < n) value += s[i++];
        } else if (s[i] == '\'') {
          ++i;
          break;
        } else {
          value += s[i++];
        }
      }
    } else {
      while (i < n && !IsSpace(s[i])) {
        if (s[i] == '\\') {
          ++i;
          if (i < n) value += s[i++];
        } else {
          value += s[i++];
        }
      }
    }
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}

// Reverses the unquoting done by TokeniseKeyValues, so that libpq reads back the same value.
// Quotes are put on even when not needed, which keeps empty values and values with spaces whole:
// it's becomes 'it\'s'.
std::string Quote(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

// Lets libpq validate what remains and lists the options it recognised.
Pairs LibpqOptions(const std::string& conninfo) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (opts == nullptr) {
    // The message is copied before it is freed, since libpq owns the buffer and Fail does not
    // return. The trailing white space is trimmed because libpq ends its messages with a newline.
    std::string msg = err != nullptr ? err : "out of memory";
    if (err != nullptr) PQfreemem(err);
    while (!msg.empty() && IsSpace(msg.back())) msg.pop_back();
    Fail(std::move(msg));
  }
  Pairs out;
  for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
    // Options without a value are left out, so the result holds just those that libpq gave one.
    // The strings are copied, as the array is freed below.
    if (o->val != nullptr) out.emplace_back(o->keyword, o->val);
  }
  PQconninfoFree(opts);
  return out;
}

int64_t ParseInteger(std::string_view name, std::string_view value) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  // The whole text must be consumed, so "5x" fails, and so does a leading plus or space, which
  // from_chars does not accept. The range check lets callers narrow the result to int32_t without
  // loss.
  if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() ||
      v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    Fail("cannot parse " + std::string(name) + ": invalid integer \"" + std::string(value) + "\"");
  }
  return v;
}

milliseconds ParseDurationParam(std::string_view name, std::string_view value) {
  auto d = ParseDuration(value);
  if (!d)
    Fail("cannot parse " + std::string(name) + ": invalid duration \"" + std::string(value) + "\"");
  // Anything below a millisecond is cut off toward zero: "1500us" becomes 1 ms.
  return std::chrono::duration_cast<milliseconds>(*d);
}

// The result points into pairs and is valid only while that vector stays unchanged; nullptr means
// the key is absent.
const std::string* Find(const Pairs& pairs, std::string_view key) {
  const std::string* found = nullptr;
  for (const auto& [k, v] : pairs) {
    if (k == key) found = &v;  // the last one wins, as in libpq
  }
  return found;
}

}  // namespace

// Adds up terms of a number and a unit, with one optional sign in front that covers the whole sum.
// "1h30m" gives 3600e9 + 1800e9 = 5400e9 ns. A bare 0 is the one number accepted without a unit;
// empty text, a missing digit or an unknown unit gives nullopt.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;
  long double total = 0;
  while (!s.empty()) {
    long double whole = 0, frac = 0, scale = 1;
    size_t i = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      whole = whole * 10 + (s[i++] - '0');
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // The fraction is gathered as an integer together with its power of ten: "1.5s" has whole
        // 1, frac 5 and scale 10, so 1 + 5 / 10 = 1.5 times 1e9.
        frac = frac * 10 + (s[i++] - '0');
        scale *= 10;
        digits = true;
      }
    }
    if (!digits) return std::nullopt;
    // The unit runs up to the next digit or dot, so "ms" is read as one unit and not as minutes
    // followed by something else.
    size_t u = i;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    std::string_view unit = s.substr(i, u - i);
    long double ns = 0;
    if (unit == "ns") {
      ns = 1;
    } else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") {
      // Microseconds may be spelled with a plain u, the micro sign U+00B5 or the Greek letter
      // U+03BC.
      ns = 1e3L;
    } else if (unit == "ms") {
      ns = 1e6L;
    } else if (unit == "s") {
      ns = 1e9L;
    } else if (unit == "m") {
      ns = 60e9L;
    } else if (unit == "h") {
      ns = 3600e9L;
    } else {
      return std::nullopt;
    }
    total += (whole + frac / scale) * ns;
    // Tested before the conversion below, because casting a value outside the range of int64_t is
    // undefined.
    if (total > static_cast<long double>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    s.remove_prefix(u);
  }
  auto v = static_cast<int64_t>(total);
  return std::chrono::nanoseconds(neg ? -v : v);
}

Config ParseConfig(std::string_view conn_string) {
  Pairs pool;
  std::string rest;
  if (conn_string.starts_with("postgres://") || conn_string.starts_with("postgresql://")) {
    rest = SplitUrl(conn_string, pool);
  } else {
    for (auto& [key, value] : TokeniseKeyValues(conn_string)) {
      if (IsPoolParam(key)) {
        pool.emplace_back(std::move(key), std::move(value));
        continue;
      }
      if (!rest.empty()) rest += ' ';
      rest += key;
      rest += '=';
      rest += Quote(value);
    }
  }

  Config cfg;
  // Runs before the pool values are parsed, so when both are wrong the caller sees libpq's error.
  cfg.conn_params = LibpqOptions(rest);

  // Values of the pool library itself, used when a name occurs in the text
  // without being one of its parameters.
  const int32_t library_max =
      std::max<int32_t>(4, static_cast<int32_t>(std::thread::hardware_concurrency()));
  // Searches the raw text, values included: application_name=pool_max_conns counts as a mention,
  // finds no pair in pool and so selects the library's value. A name that is not mentioned leaves
  // the default of Config in place.
  auto mentioned = [&](std::string_view name) {
    return conn_string.find(name) != std::string_view::npos;
  };
  auto value_of = [&](std::string_view name) { return Find(pool, name); };

  if (mentioned(kMaxConns)) {
    const std::string* v = value_of(kMaxConns);
    // library_max is at least 4, even where hardware_concurrency reports 0 for unknown.
    cfg.max_conns = v ? static_cast<int32_t>(ParseInteger(kMaxConns, *v)) : library_max;
    if (cfg.max_conns < 1) Fail("pool_max_conns too small");
  }
  if (mentioned(kMinConns)) {
    const std::string* v = value_of(kMinConns);
    cfg.min_conns = v ? static_cast<int32_t>(ParseInteger(kMinConns, *v)) : 0;
    if (cfg.min_conns < 0) Fail("pool_min_conns too small");
  }
  if (mentioned(kMaxConnLifetime)) {
    const std::string* v = value_of(kMaxConnLifetime);
    cfg.max_conn_lifetime = v ? ParseDurationParam(kMaxConnLifetime, *v) : std::chrono::hours(1);
  }
  if (mentioned(kMaxConnIdleTime)) {
    const std::string* v = value_of(kMaxConnIdleTime);
    cfg.max_conn_idle_time =
        v ? ParseDurationParam(kMaxConnIdleTime, *v) : std::chrono::minutes(30);
  }
  if (mentioned(kHealthCheckPeriod)) {
    const std::string* v = value_of(kHealthCheckPeriod);
    cfg.health_check_period =
        v ? ParseDurationParam(kHealthCheckPeriod, *v) : std::chrono::minutes(1);
  }

  if (const std::string* t = Find(cfg.conn_params, "connect_timeout")) {
    int64_t secs = 0;
    auto [ptr, ec] = std::from_chars(t->data(), t->data() + t->size(), secs);
    // Zero, a negative number or text that is not a whole number leaves cfg.connect_timeout at its
    // default, while a value of 1 is raised to 2.
    if (ec == std::errc() && ptr == t->data() + t->size() && secs > 0) {
      cfg.connect_timeout = std::chrono::seconds(std::max<int64_t>(secs, 2));  // libpq's minimum
    }
  }

  // A peer that vanishes without closing the socket is noticed within about a
  // minute instead of never; explicit keepalive settings win.
  const bool keepalive_set =
      std::any_of(cfg.conn_params.begin(), cfg.conn_params.end(),
                  [](const auto& kv) { return kv.first.starts_with("keepalives"); });
  // One option beginning with keepalives is enough to hold back all three. With these values a
  // silent peer is probed after 30 seconds and given up after 3 probes 10 seconds apart, 30 + 3 *
  // 10 = 60 seconds.
  if (!keepalive_set) {
    cfg.conn_params.emplace_back("keepalives_idle", "30");
    cfg.conn_params.emplace_back("keepalives_interval", "10");
    cfg.conn_params.emplace_back("keepalives_count", "3");
  }
  return cfg;
}

}  // namespace database
