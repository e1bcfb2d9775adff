#pragma once
// Exact decimal numbers for money and quantities: a 128-bit integer coefficient
// and a count of fractional digits. value = coefficient / 10^scale. Nothing is
// ever rounded silently: + - * are exact, division and rounding take an explicit
// number of places, and results that do not fit throw ErrOverflow.
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/errors.hpp"

namespace decimal {

inline const errors::Kind ErrSyntax{"decimal: invalid syntax"};
inline const errors::Kind ErrOverflow{"decimal: overflow"};
inline const errors::Kind ErrDivisionByZero{"decimal: division by zero"};

// At most 38 significant digits, so every coefficient has a negation and a
// product of two coefficients fits 256 bits.
inline constexpr int kMaxDigits = 38;
// Beyond this many fractional digits a value is an overflow (PostgreSQL's
// numeric display limit is the same).
inline constexpr int32_t kMaxScale = 1000;
// Places used by Div when none are given.
inline constexpr int32_t kDivScale = 16;

class Decimal {
 public:
  // Zero.
  constexpr Decimal() = default;

  // "-12.50", "+3", ".5", "1.", "1.5e3", "2E-4". No spaces, no NaN/Infinity.
  // Throws ErrSyntax (message quotes the text) or ErrOverflow.
  static Decimal Parse(std::string_view text);
  // Like Parse, but nullopt on any failure.
  static std::optional<Decimal> TryParse(std::string_view text) noexcept;
  static Decimal FromInt(int64_t value) noexcept;
  // Via the shortest text that reads back as the same double, so 0.1 is exactly
  // 0.1. NaN and infinities throw ErrSyntax; out of range throws ErrOverflow.
  static Decimal FromDouble(double value);
  // coefficient / 10^scale. A negative scale multiplies: New(5, -2) == 500.
  // Throws ErrOverflow when the value does not fit.
  static Decimal New(__int128 coefficient, int32_t scale);

  // Exact text, no exponent, trailing fractional zeros dropped: "1.5", "2", "0".
  std::string String() const;
  // Same text appended to out; allocates only if out must grow.
  void AppendTo(std::string& out) const;
  // Rounded half away from zero to places and padded with zeros: "2.50".
  // places <= 0 gives integer text ("120" for 123 at -1).
  std::string StringFixed(int32_t places) const;

  Decimal operator-() const noexcept { return FromParts(-coef_, scale_); }
  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  Decimal& operator+=(const Decimal& b) { return *this = *this + b; }
  Decimal& operator-=(const Decimal& b) { return *this = *this - b; }
  Decimal& operator*=(const Decimal& b) { return *this = *this * b; }

  // this / divisor rounded half away from zero to scale places.
  // Throws ErrDivisionByZero or ErrOverflow.
  Decimal Div(const Decimal& divisor, int32_t scale = kDivScale) const;
  // Exact remainder of truncating division; takes the sign of this.
  Decimal Mod(const Decimal& divisor) const;
  Decimal Abs() const noexcept { return coef_ < 0 ? -*this : *this; }
  Decimal Neg() const noexcept { return -*this; }

  int Sign() const noexcept { return coef_ < 0 ? -1 : (coef_ > 0 ? 1 : 0); }
  bool IsZero() const noexcept { return coef_ == 0; }
  bool IsNegative() const noexcept { return coef_ < 0; }
  bool IsPositive() const noexcept { return coef_ > 0; }

  // Numeric comparison: 1.50 == 1.5. Equal values may still differ in Scale().
  friend std::weak_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept;
  friend bool operator==(const Decimal& a, const Decimal& b) noexcept {
    return (a <=> b) == 0;
  }

  // Rounding to places fractional digits; negative places round to tens,
  // hundreds... A value already within places is returned unchanged.
  Decimal Round(int32_t places) const;      // half away from zero
  Decimal RoundBank(int32_t places) const;  // half to even
  Decimal Truncate(int32_t places) const;   // toward zero
  Decimal Floor() const;                    // toward -infinity, to an integer
  Decimal Ceil() const;                     // toward +infinity, to an integer

  // Integer part, truncated toward zero. Throws ErrOverflow outside int64.
  int64_t IntPart() const;
  // The double nearest to the exact value.
  double ToDouble() const noexcept;
  __int128 Coefficient() const noexcept { return coef_; }
  int32_t Scale() const noexcept { return scale_; }
  // Same value with trailing fractional zeros removed: 1.500 -> 1.5 (scale 1).
  Decimal Normalize() const noexcept;

 private:
  static constexpr Decimal FromParts(__int128 coef, int32_t scale) noexcept {
    Decimal d;
    d.coef_ = coef;
    d.scale_ = scale;
    return d;
  }
  friend struct Access;

  __int128 coef_ = 0;
  int32_t scale_ = 0;
};

// Prints String(); lets test frameworks and logs show values.
std::ostream& operator<<(std::ostream& os, const Decimal& d);

}  // namespace decimal
