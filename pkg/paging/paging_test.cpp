/*
 * Checks the paging rules at their edges. A table drives Read from query text to the normalised
 * page, page size and offset, and a second test calls Offset and ParseInt directly with values
 * around the 64-bit limits.
 */
#include "pkg/paging/paging.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace paging {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(Paging, ReadsPageAndSizeTheWayEachListChooses) {
  const Rules by_default{20, 100, Oversize::kDefault};
  // The default of 15 differs from the struct's own 20, so a row shows which one was used: size 0
  // gives 15 even on a clamping list, and only 500 gives 100.
  const Rules clamped{15, 100, Oversize::kClamp};
  struct Case {
    const char* name;
    std::string page, per_page;
    Rules rules;
    IntText text;
    int64_t want_page, want_per_page, want_offset;
  };
  const Case cases[] = {
      {"absent", "", "", by_default, {}, 1, 20, 0},
      {"in range", "3", "7", by_default, {}, 3, 7, 14},
      {"bounds", "1", "100", by_default, {}, 1, 100, 0},
      {"zero and negative", "0", "-4", by_default, {}, 1, 20, 0},
      {"not numbers", "x", "3a", by_default, {}, 1, 20, 0},
      {"above the bound, default", "2", "101", by_default, {}, 2, 20, 20},
      {"above the bound, clamped", "2", "500", clamped, {}, 2, 100, 100},
      {"below 1, clamped list", "2", "0", clamped, {}, 2, 15, 15},
      {"plus sign", "+2", "+5", by_default, {}, 2, 5, 5},
      {"plus sign refused", "+2", "+5", by_default, {.allow_plus = false}, 1, 20, 0},
      {"largest page", "9223372036854775807", "100", by_default, {}, kMax, 100, kMax},
      {"largest page, size 1", "9223372036854775807", "1", by_default, {}, kMax, 1, kMax - 1},
      {"beyond range", "99999999999999999999", "99999999999999999999", by_default, {}, 1, 20, 0},
      {"beyond range, saturated",
       "99999999999999999999",
       "99999999999999999999",
       clamped,
       {.saturate = true},
       kMax,
       100,
       kMax},
      {"most negative, saturated",
       "-99999999999999999999",
       "5",
       by_default,
       {.saturate = true},
       1,
       5,
       0},
  };
  for (const Case& c : cases) {
    Page p = Read(c.page, c.per_page, c.rules, c.text);
    EXPECT_EQ(p.page, c.want_page) << c.name;
    EXPECT_EQ(p.per_page, c.want_per_page) << c.name;
    // The offset follows from the normalised values, not the raw text: page 2 with size 101 falls
    // back to size 20 and skips 20 rows.
    EXPECT_EQ(p.Offset(), c.want_offset) << c.name;
  }
}

TEST(Paging, OffsetNeverOverflows) {
  EXPECT_EQ(Offset(kMax, kMax), kMax);
  // Here page - 1 is kMax / 2 + 1, one more than fits when doubled, so the result saturates; one
  // page less gives exactly kMax - 1.
  EXPECT_EQ(Offset(kMax / 2 + 2, 2), kMax);
  EXPECT_EQ(Offset(kMax / 2 + 1, 2), kMax - 1);
  // A page below 2 returns before the subtraction, which would overflow at kMin.
  EXPECT_EQ(Offset(kMin, 20), 0);
  EXPECT_EQ(Offset(5, 0), 0);
  // The lowest value is still in range, so it is read exactly without saturate.
  EXPECT_EQ(ParseInt("-9223372036854775808"), kMin);
}

}  // namespace
}  // namespace paging
