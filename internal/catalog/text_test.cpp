// Unicode text rules: code prefixes, trimming and the product sort keys.
#include "internal/catalog/text.hpp"

#include <gtest/gtest.h>

#include "internal/catalog/service.hpp"

namespace catalog {
namespace {

TEST(CategoryPrefix, TakesTheFirstThreeUpperCasedLettersOfAnyScript) {
  struct Case {
    const char* name;
    const char* want;
  };
  // "Ω-3 oil" passes over the hyphen, the digit and the space before it takes "OI". "水" has no
  // case, so it stays as it is but still counts as one of the three letters.
  const Case cases[] = {
      {"Air Mineral", "AIR"}, {"es", "ES"},         {"kopi-susu", "KOP"},  {"2024", "PRD"},
      {"7 Up", "UP"},         {"100%", "PRD"},      {"", "PRD"},           {"Ümran", "ÜMR"},
      {"çay", "ÇAY"},         {"ñandú", "ÑAN"},     {"élan vital", "ÉLA"}, {"минерал", "МИН"},
      {"Ω-3 oil", "ΩOI"},     {"水 water", "水WA"}, {"a1b2c3d", "ABC"},    {" \t-x", "X"},
  };
  for (const auto& c : cases) EXPECT_EQ(CategoryPrefix(c.name), c.want) << c.name;
}

TEST(CategoryPrefix, SkipsBytesThatAreNotUTF8) {
  // The literal is split because a hex escape takes every hex digit that follows: joined, "ab"
  // would become part of the \xfe escape.
  EXPECT_EQ(CategoryPrefix("\xff\xfe"
                           "ab"),
            "AB");
}

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(TrimSpace("  kg \t\n"), "kg");
  EXPECT_EQ(TrimSpace("\u00a0\u3000box\u2003"), "box");
  // White space between words must survive; only the ends are cut.
  EXPECT_EQ(TrimSpace("a b"), "a b");
  EXPECT_EQ(TrimSpace(" \u00a0 "), "");
  EXPECT_EQ(TrimSpace(""), "");
}

TEST(NormalizeProductSort, KnownKeysOnlyAndCostOnlyForCostViewers) {
  struct Case {
    const char* by;
    const char* dir;
    bool cost;
    const char* want_key;
    const char* want_dir;
  };
  // Key and direction are judged apart: "price" is no known key and gives an empty one, yet its
  // "desc" stays. A direction other than "desc", such as "up" or an empty one, falls back to
  // "asc". purchase_price appears twice, so that only the cost flag decides its result.
  const Case cases[] = {
      {"NAME", "DESC", false, "name", "desc"},
      {" name ", "", false, "name", "asc"},
      {"price", "desc", false, "", "desc"},
      {"stock", " Desc ", false, "stock", "desc"},
      {"created_at", "up", false, "created_at", "asc"},
      {"purchase_price", "desc", false, "", "desc"},
      {"purchase_price", "desc", true, "purchase_price", "desc"},
      {"code; DROP TABLE products", "asc", true, "", "asc"},
  };
  for (const auto& c : cases) {
    ProductSort s = NormalizeProductSort(c.by, c.dir, c.cost);
    EXPECT_EQ(s.key, c.want_key) << c.by;
    EXPECT_EQ(s.dir, c.want_dir) << c.by;
  }
}

}  // namespace
}  // namespace catalog
