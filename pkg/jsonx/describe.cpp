/*
 * Holds the non-template half of record JSON: scalar writers that append to the caller's string,
 * and loops that walk a table of member specs beside an array of member addresses. WriteMembers
 * decides whether each member appears, then calls its write function; ReadMembers reads, checks
 * and rounds through the spec's function pointers. Both arrays need n entries in the same order,
 * since each void pointer is cast back to the type its spec was made for.
 */
#include "pkg/jsonx/describe.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace jsonx {

void WriteInt(int64_t v, std::string& out) {
  // The longest int64_t text is 20 characters with its sign, so the conversion cannot run out of
  // room and its error code is not looked at.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void WriteUint(uint64_t v, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void WriteDouble(double v, std::string& out) { Write(boost::json::value(v), out); }

namespace {

// RFC 3339 in UTC with the fraction of a second when there is one, between
// quotes when `quoted`. Every answer row carries a few times: the digits are
// written by hand into one buffer and appended at once (printf, or an append
// per part, cost more than the rest of the value).
void AppendTime(timeutil::TimePoint tp, std::string& out, bool quoted) {
  using namespace std::chrono;
  // Rounding down rather than toward zero keeps times before 1970 right: one microsecond before
  // the epoch becomes day -1 at 23:59:59.999999, not a negative time of day.
  auto us = floor<microseconds>(tp);
  auto day = floor<date::days>(us);
  date::year_month_day ymd{day};
  date::hh_mm_ss<microseconds> tod{us - day};
  const int year = int(ymd.year());
  char buf[64];
  char* p = buf;
  if (quoted) *p++ = '"';
  // The fixed offsets below hold only for four-digit years; others take the slower path, which
  // returns its own length.
  if (year >= 0 && year <= 9999) {
    auto put2 = [](char* at, unsigned v) {
      at[0] = static_cast<char>('0' + v / 10);
      at[1] = static_cast<char>('0' + v % 10);
    };
    put2(p, static_cast<unsigned>(year / 100));
    put2(p + 2, static_cast<unsigned>(year % 100));
    p[4] = '-';
    put2(p + 5, unsigned(ymd.month()));
    p[7] = '-';
    put2(p + 8, unsigned(ymd.day()));
    p[10] = 'T';
    put2(p + 11, static_cast<unsigned>(tod.hours().count()));
    p[13] = ':';
    put2(p + 14, static_cast<unsigned>(tod.minutes().count()));
    p[16] = ':';
    put2(p + 17, static_cast<unsigned>(tod.seconds().count()));
    p += 19;
  } else {
    p += std::snprintf(p, 40, "%04d-%02u-%02uT%02d:%02d:%02d", year, unsigned(ymd.month()),
                       unsigned(ymd.day()), int(tod.hours().count()),
                       int(tod.minutes().count()), int(tod.seconds().count()));
  }
  auto frac = tod.subseconds().count();
  if (frac != 0) {
    p[0] = '.';
    // Digits come out last first, so they are filled from the right with leading zeros kept: 50000
    // microseconds gives ".050000", trimmed below to ".05".
    for (int i = 6; i >= 1; --i) {
      p[i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    int n = 7;
    while (n > 1 && p[n - 1] == '0') --n;
    p += n;
  }
  *p++ = 'Z';
  if (quoted) *p++ = '"';
  out.append(buf, static_cast<size_t>(p - buf));
}

}  // namespace

void WriteTime(timeutil::TimePoint tp, std::string& out) { AppendTime(tp, out, true); }

std::string FormatTime(timeutil::TimePoint tp) {
  std::string out;
  AppendTime(tp, out, false);
  return out;
}

void WriteDate(date::year_month_day d, std::string& out) {
  out.push_back('"');
  out += timeutil::BusinessClock::FormatDate(d);
  out.push_back('"');
}

std::optional<decimal::Decimal> ReadDecimal(const Object& o, std::string_view key) {
  auto text = o.NumberText(key);
  if (!text) return std::nullopt;
  auto d = decimal::Decimal::TryParse(*text);
  // Absent text gives nullopt, while text that does not parse throws, so callers can tell the two
  // apart.
  if (!d) throw ShapeError();
  return d;
}

decimal::Decimal RoundToScale(const decimal::Decimal& d, int32_t places) {
  return d.Round(places);
}

namespace detail {

void WriteMembers(const WriteSpec* specs, size_t n, const void* const* v, std::string& out,
                  const WriteContext* ctx) {
  out.push_back('{');
  bool first = true;
  for (size_t i = 0; i < n; ++i) {
    const WriteSpec& s = specs[i];
    // Denies by default: a missing context or an unset callback leaves the member out, just as a
    // refusal does.
    if (!s.permission.empty()) {
      if (!ctx || !ctx->allowed || !ctx->allowed(s.permission)) continue;
    }
    if (s.empty && s.empty(v[i])) continue;
    // The separator and the quoted key in one append: a record writes dozens
    // (a resize would first fill what is then written over).
    char key[64];
    // The 4 covers the comma, two quotes and the colon, so keys of up to 60 bytes go through the
    // buffer and longer ones are appended in parts.
    if (s.key.size() + 4 <= sizeof key) {
      char* p = key;
      if (!first) *p++ = ',';
      *p++ = '"';
      std::memcpy(p, s.key.data(), s.key.size());
      p += s.key.size();
      *p++ = '"';
      *p++ = ':';
      out.append(key, static_cast<size_t>(p - key));
    } else {
      if (!first) out.push_back(',');
      out.push_back('"');
      out.append(s.key);
      out.append("\":", 2);
    }
    // Cleared only after a member passes both skips, so left-out members at the start cause no
    // stray comma.
    first = false;
    s.write(v[i], out, ctx);
  }
  out.push_back('}');
}

void WriteEmptyWhenNull(const void* v, std::string& out, const WriteContext*) {
  // The cast holds because WriteSpecOf picks this writer for optional strings only; null is
  // written as "".
  const auto& s = *static_cast<const std::optional<std::string>*>(v);
  WriteString(s ? std::string_view(*s) : std::string_view(), out);
}

// These instantiations match the extern template declarations in the header; a type listed there
// without one here would fail to link.
#define JSONX_COMMON_MEMBER(V)                                                          \
  template void WriteErased<V>(const void*, std::string&, const WriteContext*);        \
  template void WriteErased<std::optional<V>>(const void*, std::string&, const WriteContext*); \
  template bool EmptyErased<V>(const void*);                                           \
  template bool EmptyErased<std::optional<V>>(const void*);
JSONX_COMMON_MEMBERS(JSONX_COMMON_MEMBER)
#undef JSONX_COMMON_MEMBER

void ReadMembers(const ReadSpec* specs, size_t n, const Object& o, void* const* dst) {
  for (size_t i = 0; i < n; ++i) {
    const ReadSpec& s = specs[i];
    if (s.integer_literal) {
      // The number reader takes a whole double; only literals pass here.
      const boost::json::value* raw = o.Raw(s.key);
      // Refuses 5.0 and accepts 5, since the JSON parser stores the former as a double.
      if (raw && raw->is_double()) throw TypeError(o.PathOf(s.key));
    }
    s.read(o, s.key, dst[i], s.indexed_paths);
    // The check and the rounding work on the stored value, so both follow the read. A throw leaves
    // earlier members already filled.
    if (s.check) s.check(dst[i]);
    if (s.round) s.round(dst[i], s.scale);
  }
}

#define JSONX_COMMON_MEMBER(V)                                                       \
  template void ReadErased<V>(const Object&, std::string_view, void*, bool); \
  template void ReadErased<std::optional<V>>(const Object&, std::string_view, void*, bool);
JSONX_COMMON_READ_MEMBERS(JSONX_COMMON_MEMBER)
#undef JSONX_COMMON_MEMBER

}  // namespace detail
}  // namespace jsonx
