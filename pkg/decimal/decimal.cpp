#include "pkg/decimal/decimal.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <utility>

namespace decimal {

// Lets the helpers below build a Decimal from parts they have already checked.
struct Access {
  static constexpr Decimal Make(__int128 coef, int32_t scale) noexcept {
    return Decimal::FromParts(coef, scale);
  }
};

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr std::array<u128, 39> kPow10 = [] {
  std::array<u128, 39> a{};
  u128 p = 1;
  for (auto& v : a) {
    v = p;
    p *= 10;
  }
  return a;
}();
constexpr u128 kMaxCoef = kPow10[kMaxDigits] - 1;
constexpr uint64_t kPow10_19 = 10'000'000'000'000'000'000ULL;
constexpr uint64_t kUint64Max = ~uint64_t{0};

u128 Magnitude(i128 v) { return v < 0 ? u128(0) - u128(v) : u128(v); }

// ---- 256-bit unsigned arithmetic, for the cases that leave 128 bits: aligning
// scales far apart, full products, and scaled dividends.

struct U256 {
  uint64_t w[4] = {0, 0, 0, 0};  // little-endian 64-bit words

  static U256 From(u128 v) {
    U256 r;
    r.w[0] = uint64_t(v);
    r.w[1] = uint64_t(v >> 64);
    return r;
  }
  bool IsZero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  bool FitsU128() const { return (w[2] | w[3]) == 0; }
  u128 Low() const { return (u128(w[1]) << 64) | w[0]; }
  // True when the value fits a coefficient.
  bool FitsCoef() const { return FitsU128() && Low() <= kMaxCoef; }
};

int Compare(const U256& a, const U256& b) {
  for (int i = 3; i >= 0; --i) {
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  }
  return 0;
}

// a += b; false on carry out of 256 bits.
bool AddTo(U256& a, const U256& b) {
  u128 carry = 0;
  for (int i = 0; i < 4; ++i) {
    u128 s = u128(a.w[i]) + b.w[i] + carry;
    a.w[i] = uint64_t(s);
    carry = s >> 64;
  }
  return carry == 0;
}

// a -= b, wrapping modulo 2^256.
void SubFrom(U256& a, const U256& b) {
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    uint64_t bi = b.w[i];
    uint64_t d = a.w[i] - bi - borrow;
    borrow = (a.w[i] < bi || (a.w[i] == bi && borrow)) ? 1 : 0;
    a.w[i] = d;
  }
}

// a *= m; false when the product leaves 256 bits.
bool MulSmall(U256& a, uint64_t m) {
  u128 carry = 0;
  for (int i = 0; i < 4; ++i) {
    u128 p = u128(a.w[i]) * m + carry;
    a.w[i] = uint64_t(p);
    carry = p >> 64;
  }
  return carry == 0;
}

// a /= d; returns the remainder.
uint64_t DivSmall(U256& a, uint64_t d) {
  u128 rem = 0;
  for (int i = 3; i >= 0; --i) {
    u128 cur = (rem << 64) | a.w[i];
    a.w[i] = uint64_t(cur / d);
    rem = cur % d;
  }
  return uint64_t(rem);
}

// a *= 10^k; false when the product leaves 256 bits.
bool MulPow10(U256& a, int64_t k) {
  if (a.IsZero()) return true;
  while (k > 0) {
    int step = k > 19 ? 19 : int(k);
    if (!MulSmall(a, uint64_t(kPow10[step]))) return false;
    k -= step;
  }
  return true;
}

U256 Mul128(u128 a, u128 b) {
  uint64_t a0 = uint64_t(a), a1 = uint64_t(a >> 64);
  uint64_t b0 = uint64_t(b), b1 = uint64_t(b >> 64);
  u128 p00 = u128(a0) * b0, p01 = u128(a0) * b1;
  u128 p10 = u128(a1) * b0, p11 = u128(a1) * b1;
  U256 r;
  r.w[0] = uint64_t(p00);
  u128 mid = (p00 >> 64) + uint64_t(p01) + uint64_t(p10);
  r.w[1] = uint64_t(mid);
  u128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + uint64_t(p11);
  r.w[2] = uint64_t(high);
  r.w[3] = uint64_t((high >> 64) + (p11 >> 64));
  return r;
}

int BitLength(const U256& a) {
  for (int i = 3; i >= 0; --i) {
    if (a.w[i] != 0) return i * 64 + 64 - __builtin_clzll(a.w[i]);
  }
  return 0;
}

// n = q * d + r with d != 0.
void DivMod(const U256& n, const U256& d, U256& q, U256& r) {
  if (n.FitsU128() && d.FitsU128()) {
    u128 nn = n.Low(), dd = d.Low();
    q = U256::From(nn / dd);
    r = U256::From(nn % dd);
    return;
  }
  q = U256{};
  r = U256{};
  for (int bit = BitLength(n) - 1; bit >= 0; --bit) {
    bool carry = (r.w[3] >> 63) != 0;
    for (int i = 3; i > 0; --i) r.w[i] = (r.w[i] << 1) | (r.w[i - 1] >> 63);
    r.w[0] = (r.w[0] << 1) | ((n.w[bit / 64] >> (bit % 64)) & 1);
    // With a carry the true remainder is above 2^256 > d; wrapping subtraction
    // still gives the right (smaller than d) result.
    if (carry || Compare(r, d) >= 0) {
      SubFrom(r, d);
      q.w[bit / 64] |= uint64_t{1} << (bit % 64);
    }
  }
}

// ---- building results

enum class Status { kOk, kSyntax, kOverflow };

// The value (-1)^neg * mag / 10^scale as a Decimal. Trailing zeros are dropped
// only when needed to fit; a negative scale multiplies.
Status Finish(bool neg, U256 mag, int64_t scale, Decimal* out) {
  if (mag.IsZero()) {
    *out = Access::Make(0, int32_t(scale < 0 ? 0 : (scale > kMaxScale ? kMaxScale : scale)));
    return Status::kOk;
  }
  if (scale < 0) {
    if (!MulPow10(mag, -scale)) return Status::kOverflow;
    scale = 0;
  }
  while ((!mag.FitsCoef() || scale > kMaxScale) && scale > 0) {
    U256 q = mag;
    if (DivSmall(q, 10) != 0) break;
    mag = q;
    --scale;
  }
  if (!mag.FitsCoef() || scale > kMaxScale) return Status::kOverflow;
  i128 c = i128(mag.Low());
  *out = Access::Make(neg ? -c : c, int32_t(scale));
  return Status::kOk;
}

[[noreturn]] void ThrowOverflow() { throw errors::New(ErrOverflow); }

Decimal FinishOrThrow(bool neg, const U256& mag, int64_t scale) {
  Decimal d;
  if (Finish(neg, mag, scale, &d) != Status::kOk) ThrowOverflow();
  return d;
}

// ---- text

// Go's %q for the offending input, cut short so a huge body cannot flood a
// message or a log line.
std::string Quote(std::string_view s) {
  constexpr size_t kMaxQuoted = 64;
  static constexpr char kHex[] = "0123456789abcdef";
  bool cut = s.size() > kMaxQuoted;
  if (cut) s = s.substr(0, kMaxQuoted);
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\a': out += "\\a"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\v': out += "\\v"; ++i; continue;
      default: break;
    }
    if (c >= 0x20 && c < 0x7f) {
      out += char(c);
      ++i;
      continue;
    }
    // Keep well-formed UTF-8 sequences, escape every other byte.
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    }
    bool valid = len != 0 && i + len <= s.size();
    for (size_t k = 1; valid && k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xbf;
      valid = cc >= min && cc <= max;
    }
    if (valid) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
    }
  }
  out += '"';
  if (cut) out += "...";
  return out;
}

[[noreturn]] void ThrowParse(Status st, std::string_view text) {
  if (st == Status::kOverflow) {
    throw errors::WithText(ErrOverflow, "can't convert " + Quote(text) + " to decimal: out of range");
  }
  throw errors::WithText(ErrSyntax, "can't convert " + Quote(text) + " to decimal");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Plain text of at most 18 digits ("-12.50", no exponent), as every amount
// read from the database is: its digits are the coefficient and its
// fractional digits the scale, as the general parse below also gives them.
// False for any other text, which the general parse then reads.
bool ParseShort(std::string_view s, Decimal* out) {
  const size_t n = s.size();
  size_t i = 0;
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  int64_t value = 0;
  int digits = 0;
  int frac = 0;
  bool in_frac = false;
  for (; i < n; ++i) {
    const char c = s[i];
    if (c == '.') {
      if (in_frac) return false;
      in_frac = true;
      continue;
    }
    if (!IsDigit(c) || ++digits > 18) return false;
    value = value * 10 + (c - '0');
    if (in_frac) ++frac;
  }
  if (digits == 0) return false;
  *out = Access::Make(neg ? -value : value, frac);
  return true;
}

Status ParseImpl(std::string_view s, Decimal* out) {
  if (ParseShort(s, out)) return Status::kOk;
  const size_t n = s.size();
  size_t i = 0;
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  // Significant digits go into mag; zeros wait in pending until a non-zero
  // digit follows, so trailing zeros never overflow the coefficient.
  u128 mag = 0;
  int64_t pending = 0;
  int64_t frac = 0;
  int64_t digits = 0;
  bool overflow = false;
  bool in_frac = false;
  for (; i < n; ++i) {
    char c = s[i];
    if (c == '.') {
      if (in_frac) break;
      in_frac = true;
      continue;
    }
    if (!IsDigit(c)) break;
    ++digits;
    if (in_frac) ++frac;
    if (c == '0') {
      ++pending;
      continue;
    }
    if (overflow) continue;
    if (mag != 0 && pending > 0) {
      if (pending > kMaxDigits || mag > kMaxCoef / kPow10[pending]) {
        overflow = true;
        continue;
      }
      mag *= kPow10[pending];
    }
    pending = 0;
    unsigned d = unsigned(c - '0');
    if (mag > (kMaxCoef - d) / 10) {
      overflow = true;
      continue;
    }
    mag = mag * 10 + d;
  }
  if (digits == 0) return Status::kSyntax;
  int64_t exp = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
      exp_neg = s[i] == '-';
      ++i;
    }
    size_t start = i;
    for (; i < n && IsDigit(s[i]); ++i) {
      // Saturate: anything this large is out of range either way.
      if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');
    }
    if (i == start) return Status::kSyntax;
    if (exp_neg) exp = -exp;
  }
  if (i != n) return Status::kSyntax;
  if (overflow) return Status::kOverflow;

  const int64_t want_scale = frac - exp;
  Decimal d;
  if (Finish(neg, U256::From(mag), want_scale - pending, &d) != Status::kOk) return Status::kOverflow;
  // Give back the written trailing zeros where they fit, so "1.50" keeps scale 2.
  int64_t target = want_scale > kMaxScale ? kMaxScale : want_scale;
  i128 c = d.Coefficient();
  int32_t scale = d.Scale();
  if (c == 0) {
    scale = int32_t(target < 0 ? 0 : target);
  } else {
    while (scale < target && Magnitude(c) <= kMaxCoef / 10) {
      c *= 10;
      ++scale;
    }
  }
  *out = Access::Make(c, scale);
  return Status::kOk;
}

// Writes the digits of v so that they end at end; returns how many.
int WriteDigits(u128 v, char* end) {
  char* p = end;
  while (v > kUint64Max) {
    u128 q = v / kPow10_19;
    auto r = uint64_t(v - q * kPow10_19);
    for (int k = 0; k < 19; ++k) {
      *--p = char('0' + r % 10);
      r /= 10;
    }
    v = q;
  }
  auto x = uint64_t(v);
  do {
    *--p = char('0' + x % 10);
    x /= 10;
  } while (x != 0);
  return int(end - p);
}

// Appends coef / 10^scale followed by pad zeros in the fraction; strip drops
// trailing fractional zeros first.
void Format(std::string& out, i128 coef, int32_t scale, int32_t pad, bool strip) {
  char buf[48];
  char* end = buf + sizeof buf;
  int n = WriteDigits(Magnitude(coef), end);
  const char* d = end - n;
  if (coef == 0) {
    n = 1;  // "0" whatever the scale
    if (strip) scale = 0;
  }
  if (strip) {
    while (scale > 0 && d[n - 1] == '0') {
      --n;
      --scale;
    }
  }
  const size_t frac = size_t(scale) + size_t(pad);
  size_t len = (coef < 0 ? 1 : 0) + (frac == 0 ? 0 : 1 + frac);
  len += n > scale ? size_t(n - scale) : 1;
  // Written on the stack and appended at once when short (the usual case): a
  // resize would first fill what is then written over.
  char small[96];
  const size_t old = out.size();
  char* p = small;
  if (len > sizeof small) {
    out.resize(old + len);
    p = out.data() + old;
  }
  char* const start = p;
  if (coef < 0) *p++ = '-';
  if (n > scale) {
    std::memcpy(p, d, size_t(n - scale));
    p += n - scale;
    if (frac != 0) *p++ = '.';
    std::memcpy(p, d + n - scale, size_t(scale));
    p += scale;
  } else {
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', size_t(scale - n));
    p += scale - n;
    std::memcpy(p, d, size_t(n));
    p += n;
  }
  std::memset(p, '0', size_t(pad));
  if (start == small) out.append(small, len);
}

// ---- arithmetic helpers

// |coef| * 10^k; false when it leaves 256 bits.
bool ScaledMagnitude(i128 coef, int64_t k, U256& out) {
  out = U256::From(Magnitude(coef));
  return MulPow10(out, k);
}

Decimal Add(i128 ac, int32_t as, i128 bc, int32_t bs) {
  const int32_t s = as > bs ? as : bs;
  i128 x = ac, y = bc, r;
  bool ok = true;
  if (as < bs) {
    ok = bs - as <= kMaxDigits && !__builtin_mul_overflow(ac, i128(kPow10[bs - as]), &x);
  } else if (bs < as) {
    ok = as - bs <= kMaxDigits && !__builtin_mul_overflow(bc, i128(kPow10[as - bs]), &y);
  }
  if (ok && !__builtin_add_overflow(x, y, &r) && Magnitude(r) <= kMaxCoef) return Access::Make(r, s);

  // One operand scaled past 256 bits dwarfs the other, unscaled one.
  U256 a, b;
  if (!ScaledMagnitude(ac, s - as, a) || !ScaledMagnitude(bc, s - bs, b)) ThrowOverflow();
  const bool an = ac < 0, bn = bc < 0;
  if (an == bn) {
    if (!AddTo(a, b)) ThrowOverflow();
    return FinishOrThrow(an, a, s);
  }
  if (Compare(a, b) >= 0) {
    SubFrom(a, b);
    return FinishOrThrow(an, a, s);
  }
  SubFrom(b, a);
  return FinishOrThrow(bn, b, s);
}

enum class Mode { kHalfAway, kHalfEven, kDown, kFloor, kCeil };

Decimal RoundTo(const Decimal& x, int32_t places, Mode mode) {
  if (places >= x.Scale()) return x;
  const int64_t drop = int64_t(x.Scale()) - places;
  const i128 coef = x.Coefficient();
  const bool neg = coef < 0;
  const u128 m = Magnitude(coef);
  u128 q = 0;
  int vs_half = -1;  // the dropped part against one half of the last kept unit
  bool inexact = m != 0;
  if (drop <= kMaxDigits) {
    const u128 p = kPow10[drop];
    q = m / p;
    const u128 r = m - q * p;
    inexact = r != 0;
    const u128 twice = r * 2;  // r < 10^38, so no overflow
    vs_half = twice < p ? -1 : (twice == p ? 0 : 1);
  }
  bool up = false;
  switch (mode) {
    case Mode::kHalfAway: up = vs_half >= 0; break;
    case Mode::kHalfEven: up = vs_half > 0 || (vs_half == 0 && (q & 1) != 0); break;
    case Mode::kDown: break;
    case Mode::kFloor: up = inexact && neg; break;
    case Mode::kCeil: up = inexact && !neg; break;
  }
  if (up) ++q;
  return FinishOrThrow(neg, U256::From(q), places);
}

}  // namespace

// ---- construction

Decimal Decimal::Parse(std::string_view text) {
  Decimal d;
  Status st = ParseImpl(text, &d);
  if (st != Status::kOk) ThrowParse(st, text);
  return d;
}

std::optional<Decimal> Decimal::TryParse(std::string_view text) noexcept {
  Decimal d;
  if (ParseImpl(text, &d) != Status::kOk) return std::nullopt;
  return d;
}

Decimal Decimal::FromInt(int64_t value) noexcept { return FromParts(value, 0); }

Decimal Decimal::FromDouble(double value) {
  if (std::isnan(value)) throw errors::WithText(ErrSyntax, "can't convert NaN to decimal");
  if (std::isinf(value)) {
    throw errors::WithText(ErrSyntax, value > 0 ? "can't convert +Inf to decimal" : "can't convert -Inf to decimal");
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, size_t(res.ptr - buf));
  Decimal d;
  Status st = ParseImpl(text, &d);
  if (st != Status::kOk) ThrowParse(st, text);
  return d;
}

Decimal Decimal::New(__int128 coefficient, int32_t scale) {
  return FinishOrThrow(coefficient < 0, U256::From(Magnitude(coefficient)), scale);
}

// ---- text

void Decimal::AppendTo(std::string& out) const { Format(out, coef_, scale_, 0, true); }

std::string Decimal::String() const {
  std::string s;
  AppendTo(s);
  return s;
}

std::string Decimal::StringFixed(int32_t places) const {
  if (places > kMaxScale) places = kMaxScale;
  Decimal r = Round(places);
  const int32_t want = places < 0 ? 0 : places;
  std::string s;
  Format(s, r.coef_, r.scale_, want - r.scale_, false);
  return s;
}

std::ostream& operator<<(std::ostream& os, const Decimal& d) { return os << d.String(); }

// ---- arithmetic

Decimal operator+(const Decimal& a, const Decimal& b) { return Add(a.coef_, a.scale_, b.coef_, b.scale_); }

Decimal operator-(const Decimal& a, const Decimal& b) { return Add(a.coef_, a.scale_, -b.coef_, b.scale_); }

Decimal operator*(const Decimal& a, const Decimal& b) {
  const int64_t s = int64_t(a.scale_) + b.scale_;
  i128 r;
  if (!__builtin_mul_overflow(a.coef_, b.coef_, &r) && Magnitude(r) <= kMaxCoef && s <= kMaxScale) {
    return Decimal::FromParts(r, int32_t(s));
  }
  return FinishOrThrow((a.coef_ < 0) != (b.coef_ < 0), Mul128(Magnitude(a.coef_), Magnitude(b.coef_)), s);
}

Decimal Decimal::Div(const Decimal& divisor, int32_t scale) const {
  if (divisor.coef_ == 0) throw errors::New(ErrDivisionByZero);
  const bool neg = (coef_ < 0) != (divisor.coef_ < 0);
  // q = this.coef * 10^(scale + divisor.scale - this.scale) / divisor.coef
  const int64_t e = int64_t(scale) + divisor.scale_ - scale_;
  U256 num, den;
  if (!ScaledMagnitude(coef_, e > 0 ? e : 0, num)) {
    ThrowOverflow();  // num >= 2^256 and den < 2^127: the quotient cannot fit
  }
  if (!ScaledMagnitude(divisor.coef_, e < 0 ? -e : 0, den)) {
    return FinishOrThrow(false, U256{}, scale);  // den > 2 * num: rounds to zero
  }
  U256 q, r;
  DivMod(num, den, q, r);
  U256 rest = den;
  SubFrom(rest, r);
  if (Compare(r, rest) >= 0 && !AddTo(q, U256::From(1))) ThrowOverflow();
  return FinishOrThrow(neg, q, scale);
}

Decimal Decimal::Mod(const Decimal& divisor) const {
  if (divisor.coef_ == 0) throw errors::New(ErrDivisionByZero);
  const int32_t s = scale_ > divisor.scale_ ? scale_ : divisor.scale_;
  U256 a, b;
  if (!ScaledMagnitude(divisor.coef_, s - divisor.scale_, b)) return *this;  // |divisor| > |this|
  U256 q, r;
  if (ScaledMagnitude(coef_, s - scale_, a)) {
    DivMod(a, b, q, r);
  } else {
    // The divisor was not scaled, so it is below 2^127: reduce as we scale.
    DivMod(U256::From(Magnitude(coef_)), b, q, r);
    for (int64_t k = s - scale_; k > 0; k -= 19) {
      MulSmall(r, uint64_t(kPow10[k > 19 ? 19 : k]));
      DivMod(U256(r), b, q, r);
    }
  }
  return FinishOrThrow(coef_ < 0, r, s);
}

std::weak_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept {
  const int sa = a.Sign(), sb = b.Sign();
  if (sa != sb || sa == 0) return sa <=> sb;
  i128 x = a.coef_, y = b.coef_;
  const int32_t d = a.scale_ - b.scale_;
  bool ok = true;
  if (d < 0) {
    ok = -d <= kMaxDigits && !__builtin_mul_overflow(x, i128(kPow10[-d]), &x);
  } else if (d > 0) {
    ok = d <= kMaxDigits && !__builtin_mul_overflow(y, i128(kPow10[d]), &y);
  }
  if (ok) return x <=> y;
  // A magnitude scaled past 256 bits is the larger one.
  U256 ma, mb;
  const int32_t s = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
  int c;
  if (!ScaledMagnitude(a.coef_, s - a.scale_, ma)) {
    c = 1;
  } else if (!ScaledMagnitude(b.coef_, s - b.scale_, mb)) {
    c = -1;
  } else {
    c = Compare(ma, mb);
  }
  if (sa < 0) c = -c;
  return c <=> 0;
}

// ---- rounding and conversions

Decimal Decimal::Round(int32_t places) const { return RoundTo(*this, places, Mode::kHalfAway); }
Decimal Decimal::RoundBank(int32_t places) const { return RoundTo(*this, places, Mode::kHalfEven); }
Decimal Decimal::Truncate(int32_t places) const { return RoundTo(*this, places, Mode::kDown); }
Decimal Decimal::Floor() const { return RoundTo(*this, 0, Mode::kFloor); }
Decimal Decimal::Ceil() const { return RoundTo(*this, 0, Mode::kCeil); }

int64_t Decimal::IntPart() const {
  const i128 v = RoundTo(*this, 0, Mode::kDown).coef_;
  constexpr i128 kMin = i128(INT64_MIN), kMax = i128(INT64_MAX);
  if (v < kMin || v > kMax) {
    throw errors::WithText(ErrOverflow, "decimal: " + String() + " overflows int64");
  }
  return int64_t(v);
}

double Decimal::ToDouble() const noexcept {
  // Digits plus an exponent: from_chars rounds that text correctly.
  char buf[64];
  char* end = buf + sizeof buf;
  char* p = end - 16;  // room for "e-" and the scale
  const int n = WriteDigits(Magnitude(coef_), p);
  char* start = p - n;
  if (coef_ < 0) *--start = '-';
  *p++ = 'e';
  *p++ = '-';
  p = std::to_chars(p, end, scale_).ptr;
  double v = 0;
  auto res = std::from_chars(start, p, v);
  if (res.ec == std::errc::result_out_of_range) return 0;  // below the smallest double
  return v;
}

Decimal Decimal::Normalize() const noexcept {
  if (coef_ == 0) return Decimal();
  i128 c = coef_;
  int32_t s = scale_;
  while (s > 0 && c % 10 == 0) {
    c /= 10;
    --s;
  }
  return FromParts(c, s);
}

}  // namespace decimal
