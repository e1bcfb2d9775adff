/*
 * Pins the behaviour of Decimal with fixed cases that need no database. Operands mostly enter as
 * text through D, and results are mostly compared as the text String prints, which drops trailing
 * zeros; scale and coefficient are checked separately where the representation matters. Failures
 * go through ThrownKind, so a test demands a particular kind of error and not just any throw. The
 * tests share only constants and can run in any order.
 */
#include "pkg/decimal/decimal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using decimal::Decimal;

Decimal D(std::string_view s) { return Decimal::Parse(s); }

// The largest coefficient, 38 nines: one more unit or one more digit overflows.
const char* const kMax38 = "99999999999999999999999999999999999999";

// Runs f and reports the kind of errors::Error it threw (nullptr if none).
template <class F>
const errors::Kind* ThrownKind(F&& f) {
  // An error without a kind also gives nullptr, and an exception of another type passes through to
  // the test framework. Callers compare the result by address, and only the outermost error's kind
  // is seen, not those of its causes.
  try {
    f();
  } catch (const errors::Error& e) {
    return e.KindOf();
  }
  return nullptr;
}

TEST(Decimal, ParsePrintsExactTextWithoutTrailingZeros) {
  struct Case {
    const char* in;
    const char* out;
    int32_t scale;
  };
  // The expected scale is the number of decimals minus the exponent: "-2.5e-10" gives 1 + 10 = 11.
  // A negative result is multiplied into the coefficient, so "1.5e3" becomes 1500 at scale 0. In
  // the last row 45 digits at scale 10 lose 7 zeros to fit 38, which leaves scale 3.
  const Case cases[] = {
      {"0", "0", 0},
      {"-0", "0", 0},
      {"0.000", "0", 3},
      {"1.50", "1.5", 2},
      {"2.000", "2", 3},
      {"+3", "3", 0},
      {"-12.345", "-12.345", 3},
      {".5", "0.5", 1},
      {"-.5", "-0.5", 1},
      {"7.", "7", 0},
      {"00012.3400", "12.34", 4},
      {"0.0001", "0.0001", 4},
      {"1.5e3", "1500", 0},
      {"1.5E+3", "1500", 0},
      {"15e-3", "0.015", 3},
      {"-2.5e-10", "-0.00000000025", 11},
      {"1.50e1", "15", 1},
      {"0e10", "0", 0},
      {"123456789012345678901234567890.12345678", "123456789012345678901234567890.12345678", 8},
      {kMax38, kMax38, 0},
      {"-0.99999999999999999999999999999999999999", "-0.99999999999999999999999999999999999999", 38},
      // Trailing zeros past 38 digits carry no value and are dropped, not an overflow.
      {"1.00000000000000000000000000000000000000000000", "1", 37},
      {"100000000000000000000000000000000000000000000e-10", "10000000000000000000000000000000000", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Decimal d = D(c.in);
    EXPECT_EQ(d.String(), c.out);
    EXPECT_EQ(d.Scale(), c.scale);
    // What String prints reads back as the same number.
    EXPECT_EQ(D(d.String()), d);
  }
  // Scale may go far beyond 38, because zeros in front of the first significant digit take no room
  // in the coefficient.
  const Decimal smallest = D("1e-1000");
  EXPECT_EQ(smallest.Scale(), decimal::kMaxScale);
  EXPECT_EQ(smallest.String(), "0." + std::string(999, '0') + "1");
}

// Short plain text takes a quicker parse; with an exponent the same value goes
// through the general one, which must give the same coefficient and scale.
TEST(Decimal, ShortTextParsesAsTheGeneralParseDoes) {
  // The list includes texts of 18 and 19 digits, with and without a sign or point, so that a
  // change to the limit of the quick parse is noticed.
  const char* const cases[] = {
      "0",      "-0",     "+0",        "0.000",  "-0.00",     "00012.3400", ".5",
      "5.",     "-.25",   "1.50",      "100",    "-100.0",    "10.50",      "999999999999999999",
      "-999999999999999999", "99999999999999999.9", "0.000000000000000001",
      "123456789012345678", "1234567890123456789", "-1234567890.123456789", "18.000000000000000"};
  for (const char* in : cases) {
    SCOPED_TRACE(in);
    const Decimal quick = D(in);
    // An exponent of zero changes the route through the parser but not the value.
    const Decimal general = D(std::string(in) + "e0");
    // Comparing the Decimals with == would not do: it holds for 1.50 and 1.5, whose coefficients
    // and scales differ.
    EXPECT_TRUE(quick.Coefficient() == general.Coefficient());
    EXPECT_EQ(quick.Scale(), general.Scale());
  }
  // Text the quick parse leaves alone still fails as it did.
  for (const char* bad : {"", "-", ".", "1..2", "1.2.3", "12a", " 1", "1 ", "--1", "+-1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Decimal::TryParse(bad).has_value());
  }
}

TEST(Decimal, ParseRejectsMalformedTextWithQuotedMessage) {
  // The whole text must be a number: surrounding spaces, digit separators, hex, a bare exponent
  // and digits outside ASCII are all refused.
  const char* const bad[] = {"", ".", "-", "+", "1.2.3", "NaN", "nan", "Infinity", "-Infinity", " 1",
                             "1 ", "1e", "1e+", "e5", "1,5", "0x10", "1_000", "--1", "1.5e3.1", "١"};
  for (const char* s : bad) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(Decimal::TryParse(s).has_value());
    EXPECT_EQ(ThrownKind([&] { D(s); }), &decimal::ErrSyntax);
  }
  try {
    D("abc");
    FAIL() << "no throw";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "can't convert \"abc\" to decimal");
  }
  try {
    // The explicit length passes exactly eight bytes. Quote and backslash get a backslash, the
    // newline becomes \n, and the control byte and the byte that is not valid UTF-8 become hex
    // escapes, while the last two bytes form a valid é and are kept.
    D(std::string_view("1\"\\\n\x01\xff\xc3\xa9", 8));
    FAIL() << "no throw";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "can't convert \"1\\\"\\\\\\n\\x01\\xffé\" to decimal");
  }
  try {
    // Long input is cut to 64 characters in the message, with the dots after the closing quote to
    // show that they are not part of the input.
    D(std::string(200, 'x'));
    FAIL() << "no throw";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "can't convert \"" + std::string(64, 'x') + "\"... to decimal");
  }
}

TEST(Decimal, ParseOverflowIsAnError) {
  const std::string too_many = std::string(kMax38) + "9";
  const std::string too_precise = "1." + std::string(37, '0') + "1";  // 39 significant digits
  // 1e38 already needs 39 digits, and 1e-1001 lies one place beyond the largest scale. The last
  // exponent doesn't fit a signed 64-bit integer, so reading it must not wrap around into a valid
  // one.
  const char* const cases[] = {too_many.c_str(), too_precise.c_str(), "1e38", "-1e39", "1e400", "1e-1001",
                               "1e99999999999999999999"};
  for (const char* s : cases) {
    SCOPED_TRACE(s);
    EXPECT_EQ(ThrownKind([&] { D(s); }), &decimal::ErrOverflow);
    // TryParse reports overflow just as it reports bad syntax, with an empty result; only Parse
    // tells the two apart.
    EXPECT_FALSE(Decimal::TryParse(s).has_value());
  }
}

TEST(Decimal, ArithmeticIsExact) {
  // The sum and difference are checked only where given. For 1e37 and -1e-37 the product is
  // exactly -1, but the exact sum would need 74 digits.
  struct Case {
    const char *a, *b, *sum, *diff, *prod;
  };
  const Case cases[] = {
      {"0.1", "0.2", "0.3", "-0.1", "0.02"},
      {"1.50", "1.5", "3", "0", "2.25"},
      {"-7.25", "3", "-4.25", "-10.25", "-21.75"},
      {"-0.001", "-0.002", "-0.003", "0.001", "0.000002"},
      {"123456789.123456789", "0.000000001", "123456789.12345679", "123456789.123456788",
       "0.123456789123456789"},
      {"99999999999999999999999999999999999998", "1", kMax38, "99999999999999999999999999999999999997",
       "99999999999999999999999999999999999998"},
      // Aligning scales leaves 128 bits, but the exact result fits.
      {"10000000000000000000000000000000000000", "-0.0000000000000000000000000000000000001", "",
       "", "-1"},
      // Products whose raw coefficient leaves 38 digits but whose value fits.
      {"1.0000000000000000000000", "1.00000000000000000000000", "2", "0", "1"},
      {"0.5", "0.2", "0.7", "0.3", "0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " , " + c.b);
    Decimal a = D(c.a), b = D(c.b);
    if (*c.sum) {
      EXPECT_EQ((a + b).String(), c.sum);
    }
    if (*c.diff) {
      EXPECT_EQ((a - b).String(), c.diff);
    }
    EXPECT_EQ((a * b).String(), c.prod);
    EXPECT_EQ((b * a).String(), c.prod);
  }
  // A default Decimal is zero. Ten additions of 0.1 reach exactly 1, which binary floating point
  // misses; then (1 - 0.25) * -2 gives -1.5.
  Decimal acc;
  for (int i = 0; i < 10; ++i) acc += D("0.1");
  EXPECT_EQ(acc, Decimal::FromInt(1));
  acc -= D("0.25");
  acc *= D("-2");
  EXPECT_EQ(acc.String(), "-1.5");
}

TEST(Decimal, OverflowThrowsNeverWraps) {
  const Decimal max = D(kMax38);
  const Decimal tiny = D("0.1");
  auto k = [](auto f) { return ThrownKind(f); };
  // 10^38 would still fit a signed 128-bit integer, so this proves that the limit is 38 decimal
  // digits and not the width of the integer.
  EXPECT_EQ(k([&] { (void)(max + Decimal::FromInt(1)); }), &decimal::ErrOverflow);
  EXPECT_EQ(k([&] { (void)(-max - Decimal::FromInt(1)); }), &decimal::ErrOverflow);
  EXPECT_EQ(k([&] { (void)(max * D("1.1")); }), &decimal::ErrOverflow);
  EXPECT_EQ(k([&] { (void)(D("1e19") * D("1e19")); }), &decimal::ErrOverflow);
  // An exact sum would need 39 digits.
  EXPECT_EQ(k([&] { (void)(D("1e30") + D("1e-10")); }), &decimal::ErrOverflow);
  // The sum is not rounded to make it fit: 38 nines and one decimal are 39 digits, so it throws.
  EXPECT_EQ(k([&] { (void)(max + tiny); }), &decimal::ErrOverflow);
  // The product 1e-1200 is beyond the largest scale and must throw instead of quietly becoming
  // zero.
  EXPECT_EQ(k([&] { (void)(D("1e-600") * D("1e-600")); }), &decimal::ErrOverflow);
  EXPECT_EQ(k([&] { (void)max.Div(D("0.1")); }), &decimal::ErrOverflow);
  // Rounding can overflow as well: to the nearest multiple of 10^38, 38 nines go up to 10^38
  // itself.
  EXPECT_EQ(k([&] { (void)max.Round(-38); }), &decimal::ErrOverflow);
  __int128 ten_pow_38 = 1;
  for (int i = 0; i < 38; ++i) ten_pow_38 *= 10;
  EXPECT_EQ(k([&] { (void)Decimal::New(ten_pow_38, 0); }), &decimal::ErrOverflow);
  // The same coefficient is accepted at scale 1, because its last zero can be dropped: 10^38 / 10
  // is 10^37.
  EXPECT_EQ(Decimal::New(ten_pow_38, 1).String(), "10000000000000000000000000000000000000");
  EXPECT_EQ(k([&] { (void)D("1e19").IntPart(); }), &decimal::ErrOverflow);
  // One below the smallest int64_t; the value fits a Decimal but not the return type.
  EXPECT_EQ(k([&] { (void)D("-9223372036854775809").IntPart(); }), &decimal::ErrOverflow);
  // The largest values still work.
  EXPECT_EQ((max - max).String(), "0");
  // The range is symmetric, so negating the largest value can't overflow.
  EXPECT_EQ((max * Decimal::FromInt(-1)), -max);
}

TEST(Decimal, DivisionRoundsHalfAwayFromZero) {
  struct Case {
    const char *a, *b;
    int32_t scale;
    const char* want;
  };
  // The sign doesn't change the size of a rounded result: 1 / 8 is 0.125 and gives 0.13, and -1 /
  // 8 gives -0.13. With a negative scale 12350 / 1 is 123.5 hundreds, which rounds to 12400. A
  // quotient too small for the places asked for becomes plain 0.
  const Case cases[] = {
      {"1", "3", 16, "0.3333333333333333"},
      {"2", "3", 16, "0.6666666666666667"},
      {"-2", "3", 16, "-0.6666666666666667"},
      {"2", "-3", 16, "-0.6666666666666667"},
      {"10", "4", 16, "2.5"},
      {"10", "4", 0, "3"},
      {"-10", "4", 0, "-3"},
      {"1", "8", 2, "0.13"},
      {"-1", "8", 2, "-0.13"},
      {"12345", "1", -2, "12300"},
      {"12350", "1", -2, "12400"},
      {"0", "7", 16, "0"},
      {"1", "0.0000000000000000000000000000000000003", 0, "3333333333333333333333333333333333333"},
      {"10000000000", "3", 16, "3333333333.3333333333333333"},
      {"0.0000000000000000000000000000000000001", "3", 16, "0"},
      {"0.0000000000000000000000000000000000001", "10000000000000000000000000000000000000", 16, "0"},
      {"123.456", "0.001", 16, "123456"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(D(c.a).Div(D(c.b), c.scale).String(), c.want);
  }
  // Without a scale argument Div keeps 16 places.
  EXPECT_EQ(D("1").Div(D("3")).Scale(), 16);
  EXPECT_EQ(ThrownKind([] { (void)D("1").Div(D("0.000")); }), &decimal::ErrDivisionByZero);
  // Zero divided by zero is a division by zero too, not 0.
  EXPECT_EQ(ThrownKind([] { (void)D("0").Div(Decimal()); }), &decimal::ErrDivisionByZero);
  EXPECT_EQ(ThrownKind([] { (void)D("1").Mod(Decimal()); }), &decimal::ErrDivisionByZero);
}

TEST(Decimal, ModTakesSignOfDividend) {
  struct Case {
    const char *a, *b, *want;
  };
  // Powers of ten repeat mod 7 every 6 steps. At scale 37 the first long row is 10^74 mod 7; 74
  // leaves 2 after division by 6, so it equals 100 mod 7 = 2. The next is 10^87, which equals 1000
  // mod 7 = 6.
  const Case cases[] = {
      {"10", "3", "1"},         {"-10", "3", "-1"},  {"10", "-3", "1"},
      {"5.5", "2", "1.5"},      {"-5.5", "2", "-1.5"}, {"1", "0.3", "0.1"},
      {"0.3", "1", "0.3"},      {"6", "3", "0"},
      // 10^74 and 10^87 mod 7: the second leaves 256 bits while scaling.
      {"10000000000000000000000000000000000000", "0.0000000000000000000000000000000000007",
       "0.0000000000000000000000000000000000002"},
      {"10000000000000000000000000000000000000", "7e-50", "6e-50"},
      {"0.0000000000000000000000000000000000007", "10000000000000000000000000000000000000",
       "0.0000000000000000000000000000000000007"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " % " + c.b);
    // Compared as numbers, since "6e-50" is not the form in which String prints.
    EXPECT_EQ(D(c.a).Mod(D(c.b)), D(c.want));
  }
}

TEST(Decimal, RoundingModes) {
  struct Case {
    const char* x;
    int32_t places;
    const char *half_away, *bank, *trunc;
  };
  // The modes differ only in how they treat the discarded part. For 1.005 at 2 places it is
  // exactly half: half away gives 1.01, bank keeps the even 1.00 and truncation drops it. At
  // 1.0151 it is more than half, so bank goes up as well. A negative value that rounds to zero
  // prints without a sign.
  const Case cases[] = {
      {"2.5", 0, "3", "2", "2"},
      {"3.5", 0, "4", "4", "3"},
      {"-2.5", 0, "-3", "-2", "-2"},
      {"-3.5", 0, "-4", "-4", "-3"},
      {"1.005", 2, "1.01", "1", "1"},
      {"1.015", 2, "1.02", "1.02", "1.01"},
      {"1.0151", 2, "1.02", "1.02", "1.01"},
      {"-1.0149", 2, "-1.01", "-1.01", "-1.01"},
      {"0.4999", 0, "0", "0", "0"},
      {"-0.4", 0, "0", "0", "0"},
      {"-0.5", 0, "-1", "0", "0"},
      {"1.23", 5, "1.23", "1.23", "1.23"},
      {"1250", -2, "1300", "1200", "1200"},
      {"1350", -2, "1400", "1400", "1300"},
      {"-1250", -2, "-1300", "-1200", "-1200"},
      {"49.99", -2, "0", "0", "0"},
      {"50", -2, "100", "0", "0"},
      {"12345.678", -50, "0", "0", "0"},
      {"0.00000000000000000000000000000000000000000000005", 0, "0", "0", "0"},
      {"99999999999999999999999999999999999.995", 2, "100000000000000000000000000000000000",
       "100000000000000000000000000000000000", "99999999999999999999999999999999999.99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.x) + " @ " + std::to_string(c.places));
    const Decimal x = D(c.x);
    EXPECT_EQ(x.Round(c.places).String(), c.half_away);
    EXPECT_EQ(x.RoundBank(c.places).String(), c.bank);
    EXPECT_EQ(x.Truncate(c.places).String(), c.trunc);
  }
  // The result takes the requested places as its scale: 1.25 becomes 1.3 at scale 1.
  EXPECT_EQ(D("1.25").Round(1).Scale(), 1);
}

TEST(Decimal, FloorCeilIntPart) {
  struct Case {
    const char *x, *floor, *ceil;
    int64_t int_part;
  };
  // Floor goes down, Ceil goes up and IntPart goes toward zero, so -2.1 gives -3, -2 and -2. In
  // the last two rows the fraction is dropped before the int64_t range is checked, while Floor and
  // Ceil may go beyond that range.
  const Case cases[] = {
      {"2.1", "2", "3", 2},       {"-2.1", "-3", "-2", -2},   {"2", "2", "2", 2},
      {"-2.000", "-2", "-2", -2}, {"0.0001", "0", "1", 0},     {"-0.0001", "-1", "0", 0},
      {"9223372036854775807.9", "9223372036854775807", "9223372036854775808", INT64_MAX},
      {"-9223372036854775808.9", "-9223372036854775809", "-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    const Decimal x = D(c.x);
    EXPECT_EQ(x.Floor().String(), c.floor);
    EXPECT_EQ(x.Ceil().String(), c.ceil);
    EXPECT_EQ(x.IntPart(), c.int_part);
  }
}

TEST(Decimal, StringFixedRoundsAndPads) {
  struct Case {
    const char* x;
    int32_t places;
    const char* want;
  };
  // Rounding is half away from zero and comes before padding, so 1.999 at 2 places carries to
  // "2.00". A value that rounds to zero loses its sign, and negative places print a whole number:
  // 123.456 at -1 is "120".
  const Case cases[] = {
      {"1.5", 2, "1.50"},       {"2", 3, "2.000"},     {"0", 2, "0.00"},        {"0", 0, "0"},
      {"1.005", 2, "1.01"},     {"-1.005", 2, "-1.01"}, {"-0.001", 2, "0.00"},   {"2.5", 0, "3"},
      {"123.456", -1, "120"},   {"0.0001", 6, "0.000100"}, {"-0.5", 0, "-1"},    {"1.999", 2, "2.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.x) + " @ " + std::to_string(c.places));
    EXPECT_EQ(D(c.x).StringFixed(c.places), c.want);
  }
}

TEST(Decimal, ComparesNumerically) {
  EXPECT_EQ(D("1.50"), D("1.5"));
  EXPECT_EQ(D("0.000"), D("-0"));
  EXPECT_NE(D("1.5"), D("1.51"));
  // Neighbours differ widely in scale. Brought to a common scale, the largest entry would not fit
  // 128 bits beside the smallest, yet the order must still come out right.
  const char* const ascending[] = {"-1e30", "-2", "-1.5", "-1.49999", "-0.0000000000000000000000000000000000001",
                                   "0", "0.0000000000000000000000000000000000001", "1", "1.0000001", "2.00",
                                   "10000000000000000000000000000000000000"};
  // Each pair is compared in both directions and with itself, so < must be strict and must agree
  // with ==.
  for (size_t i = 0; i < std::size(ascending); ++i) {
    for (size_t j = 0; j < std::size(ascending); ++j) {
      SCOPED_TRACE(std::string(ascending[i]) + " vs " + ascending[j]);
      EXPECT_EQ(D(ascending[i]) < D(ascending[j]), i < j);
      EXPECT_EQ(D(ascending[i]) == D(ascending[j]), i == j);
    }
  }
}

TEST(Decimal, SignHelpersAndNormalize) {
  const Decimal neg = D("-1.2500");
  EXPECT_EQ(neg.Sign(), -1);
  EXPECT_TRUE(neg.IsNegative());
  EXPECT_FALSE(neg.IsPositive());
  EXPECT_EQ(neg.Abs().String(), "1.25");
  EXPECT_EQ(neg.Neg(), -neg);
  EXPECT_EQ((-neg).Sign(), 1);
  EXPECT_TRUE(D("0.00").IsZero());
  EXPECT_EQ(D("0.00").Sign(), 0);
  EXPECT_EQ((-D("0")).String(), "0");

  // Normalize drops trailing fractional zeros: coefficient -12500 at scale 4 becomes -125 at scale
  // 2.
  const Decimal n = neg.Normalize();
  EXPECT_EQ(n.Scale(), 2);
  EXPECT_TRUE(n.Coefficient() == -125);
  // Zeros of a whole number stay in the coefficient, so the scale doesn't go below 0.
  EXPECT_EQ(D("1200").Normalize().Scale(), 0);
  EXPECT_EQ(D("0.000").Normalize().Scale(), 0);

  const Decimal made = Decimal::New(-12345, 2);
  EXPECT_EQ(made.String(), "-123.45");
  // A negative scale multiplies: 5 * 10^2 = 500.
  EXPECT_EQ(Decimal::New(5, -2).String(), "500");
  // The smallest int64_t has no positive counterpart in 64 bits, so its sign can't be split off
  // before widening.
  EXPECT_EQ(Decimal::FromInt(INT64_MIN).String(), "-9223372036854775808");
}

TEST(Decimal, FromDoubleUsesShortestText) {
  struct Case {
    double in;
    const char* want;
  };
  // The value comes from the shortest text that reads back as the same double: 0.1 gives 0.1 and
  // not the long binary expansion behind it, and large values are filled up with zeros.
  const Case cases[] = {
      {0.1, "0.1"},
      {-0.0, "0"},
      {1e-7, "0.0000001"},
      {0.30000000000000004, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1e20, "100000000000000000000"},
      {1.2345678901234567e30, "1234567890123456700000000000000"},
      {-2.5, "-2.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Decimal::FromDouble(c.in).String(), c.want);
  }
  // NaN and infinity have no decimal form and count as syntax errors, while a finite value that is
  // too large is an overflow.
  EXPECT_EQ(ThrownKind([] { (void)Decimal::FromDouble(std::nan("")); }), &decimal::ErrSyntax);
  EXPECT_EQ(ThrownKind([] { (void)Decimal::FromDouble(-std::numeric_limits<double>::infinity()); }),
            &decimal::ErrSyntax);
  EXPECT_EQ(ThrownKind([] { (void)Decimal::FromDouble(1e300); }), &decimal::ErrOverflow);
}

TEST(Decimal, ToDoubleIsNearest) {
  EXPECT_EQ(D("0.1").ToDouble(), 0.1);
  EXPECT_EQ(D("-123.456").ToDouble(), -123.456);
  EXPECT_EQ(D("0").ToDouble(), 0.0);
  // No double equals 38 nines; the nearest one is the same as that of 1e38.
  EXPECT_EQ(D(kMax38).ToDouble(), 1e38);
  // Below the smallest positive double the result is 0, not an error.
  EXPECT_EQ(D("1e-1000").ToDouble(), 0.0);
  // These must survive the trip through Decimal unchanged, down to the smallest subnormal, 5e-324.
  // The literal 9007199254740993.0 is 2^53 + 1, which the compiler already rounds to the
  // neighbouring double.
  for (double v : {0.3, 1e-7, 5e-324, 9007199254740993.0, 1.7976931348623157e+37}) {
    EXPECT_EQ(Decimal::FromDouble(v).ToDouble(), v);
  }
}

TEST(Decimal, AppendToAddsToExistingText) {
  std::string out = "{\"amount\":\"";
  // AppendTo must leave the text already in the buffer alone, and it drops trailing zeros as
  // String does.
  D("-1234.5600").AppendTo(out);
  out += "\"}";
  EXPECT_EQ(out, "{\"amount\":\"-1234.56\"}");
}

}  // namespace
