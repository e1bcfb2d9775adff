// The ticket rules that need no database: category aliases, the day of a
// ticket number and the time shown in notices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/tickets/errors.hpp"
#include "internal/tickets/service.hpp"
#include "tests/support/clock.hpp"

namespace tickets {
namespace {

using testdb::At;

// Covers each way to an answer: empty or blank text, a known name, and an alias, with mixed case
// and outer spaces.
TEST(TicketCategory, KnownNamesAndAliasesInAnyCase) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "other"},
      {"  ", "other"},
      {"Inventory", "inventory"},
      {" Akun & Pembayaran ", "billing"},
      {"PEMESANAN & FAKTUR", "billing"},
      {"Layanan Depot Galon", "b2b"},
      {"Kendala Teknis / Website", "bug"},
      {"BUG", "bug"},
  };
  for (const auto& [given, want] : cases) EXPECT_EQ(NormalizeCategory(given), want) << given;
  // Part of an alias or a name with an extra character must not match, as the lookup compares
  // whole texts. ADD_FAILURE is reached only if nothing was thrown.
  for (const char* bad : {"misc", "akun", "bug sistem!"}) {
    try {
      NormalizeCategory(bad);
      ADD_FAILURE() << bad;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrInvalidCategory)) << bad;
    }
  }
}

// The first two cases sit on either side of local midnight, and the third carries the day over
// into a new year.
TEST(TicketTimes, NumbersAndNoticesUseUTCPlusSeven) {
  EXPECT_EQ(NumberPrefix(At(2026, 3, 10, 16, 59)), "TKT-20260310-");
  EXPECT_EQ(NumberPrefix(At(2026, 3, 10, 17, 0)), "TKT-20260311-");
  EXPECT_EQ(NumberPrefix(At(2026, 12, 31, 23, 30)), "TKT-20270101-");
  EXPECT_EQ(WIBTime(At(2026, 9, 5, 7, 3)), "05 Sep 2026 14:03 WIB");
  // The 59 seconds would show 03:01 if the minute were rounded rather than cut.
  EXPECT_EQ(WIBTime(At(2026, 1, 31, 20, 0) + std::chrono::seconds(59)), "01 Feb 2026 03:00 WIB");
}

}  // namespace
}  // namespace tickets
