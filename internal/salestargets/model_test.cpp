// The fixed rules of sales targets: level pairing, achievement percentage
// and the city prefix.
#include <gtest/gtest.h>

#include "internal/salestargets/repository.hpp"

namespace salestargets {
namespace {

TEST(Targets, PairingPercentAndCityPrefix) {
  EXPECT_EQ(ScopeFor("gm"), "kota");
  EXPECT_EQ(ScopeFor("sales"), "desa");
  // Levels match by exact case, so "BM" is outside the table.
  EXPECT_EQ(ScopeFor("BM"), "");

  struct Pct {
    const char* achieved;
    const char* target;
    double want;
  };
  // The rounding edge sits at 0.05 percent: 0.0005 of 1 rounds up to 0.1, and 0.0004 of 1 falls to
  // 0. A target of zero or below gives 0, and nothing caps the result at 100.
  for (const Pct& c : {Pct{"1", "3", 33.3}, Pct{"2", "3", 66.7}, Pct{"1", "8", 12.5},
                       Pct{"0.0005", "1", 0.1}, Pct{"0.0004", "1", 0}, Pct{"500", "0", 0},
                       Pct{"5", "-1", 0}, Pct{"250", "100", 250}}) {
    SCOPED_TRACE(std::string(c.achieved) + "/" + c.target);
    EXPECT_DOUBLE_EQ(AchievementPct(Decimal::Parse(c.achieved), Decimal::Parse(c.target)),
                     c.want);
  }

  // The prefix goes only when whitespace follows it, so "Kotabaru" and a bare "Kota" stay whole.
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"Kota Alpha", "Alpha"},
           {"KABUPATEN  Beta", "Beta"},
           {"kota\tGamma", "Gamma"},
           {"Kotabaru", "Kotabaru"},
           {"Alpha", "Alpha"},
           {"Kota", "Kota"}}) {
    EXPECT_EQ(WithoutCityPrefix(in), want) << in;
  }
}

}  // namespace
}  // namespace salestargets
