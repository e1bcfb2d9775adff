// The package's pure rules: tier bands, points earned, tier codes from names.
#include <gtest/gtest.h>

#include "internal/membership/service.hpp"

namespace membership {
namespace {

using decimal::Decimal;

TEST(MembershipRules, PointsEarnedPerFullTenThousand) {
  struct Case {
    const char* amount;
    int64_t points;
  };
  // Part of a ten thousand earns nothing, so 25000 gives 2. The amount a tiny fraction below 20000
  // is expected to give 2, where an exact floor would give 1. The last case earns exactly the
  // largest int64.
  for (const Case& c : {Case{"0", 0}, Case{"9999.99", 0}, Case{"10000", 1}, Case{"25000", 2},
                        Case{"1250000.50", 125}, Case{"19999.99999999999999995", 2},
                        Case{"92233720368547758070000", 9223372036854775807}}) {
    EXPECT_EQ(PointsEarned(Decimal::Parse(c.amount)), c.points) << c.amount;
  }
  // One point more than a balance holds is refused, never wrapped.
  for (const char* huge : {"92233720368547758080000", "1e30"}) {
    try {
      PointsEarned(Decimal::Parse(huge));
      // Reached only when no error was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << huge;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrPointsOutOfRange)) << huge << ": " << e.what();
    }
  }
}

TEST(MembershipRules, TierBandsFollowTheBalance) {
  struct Case {
    int64_t points;
    std::string_view tier;
  };
  // Checks both sides of each boundary: gold starts at 1000 and platinum at 5000, with no upper
  // end.
  for (const Case& c : {Case{0, "bronze"}, Case{999, "bronze"}, Case{1000, "gold"},
                        Case{4999, "gold"}, Case{5000, "platinum"},
                        Case{INT64_MAX, "platinum"}}) {
    EXPECT_EQ(TierForPoints(c.points), c.tier) << c.points;
  }
}

TEST(MembershipRules, MemberTiersAreExact) {
  for (const char* ok : {"bronze", "gold", "platinum"}) EXPECT_TRUE(ValidTier(ok)) << ok;
  // Nothing is trimmed or lower-cased, and silver is refused although the tables admit it.
  for (const char* bad : {"silver", "Gold", " gold", "gold ", ""}) {
    EXPECT_FALSE(ValidTier(bad)) << bad;
  }
}

TEST(MembershipRules, TierSlugs) {
  struct Case {
    const char* name;
    const char* slug;
  };
  // Each character outside letters and digits becomes one "_", even when it takes two bytes, and
  // underscores at the ends are dropped: "Gold Plus!" passes through "gold_plus_" to "gold_plus".
  // A name with nothing left becomes "tier". Some literals are split so that the next letter is
  // not read as part of the hex escape.
  for (const Case& c : {
           Case{" Gold Plus!", "gold_plus"},
           Case{"\xC3\x89meraude", "meraude"},      // the accented capital becomes "_"
           Case{"!!!", "tier"},
           Case{"", "tier"},
           Case{"\xE3\x80\x80 VIP 2 \xC2\xA0", "vip_2"},  // Unicode blanks trimmed
           Case{"a--b", "a__b"},                          // runs are kept
           Case{"\xE2\x84\xAA" "elvin", "kelvin"},        // lower-cases beyond ASCII
           Case{"caf\xC3\xA9 au lait", "caf__au_lait"},
           Case{"bad\xFF" "byte", "bad_byte"},
       }) {
    EXPECT_EQ(TierSlug(c.name), c.slug) << c.name;
  }
  EXPECT_FALSE(HasNonSpace(" \t\xE3\x80\x80"));
  EXPECT_TRUE(HasNonSpace(" vip "));
}

}  // namespace
}  // namespace membership
