// The voucher number's form and the list's 32-bit limit and offset.
#include "internal/finance/vouchers/service.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace finance {
namespace {

// Held as int64_t so that kMax32 + 1 in the cases below is 2147483648; in int32_t that sum would
// overflow.
constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();

TEST(VoucherNumber, YearMonthOfTheDateAndAtLeastFourDigits) {
  using namespace date::literals;
  // Four digits are a minimum, not a cut: 3 is padded to 0003, while 10000 keeps its five digits.
  EXPECT_EQ(VoucherNumber(2026_y / 8 / 26, 3), "VPC-202608-0003");
  EXPECT_EQ(VoucherNumber(2027_y / 1 / 1, 9999), "VPC-202701-9999");
  EXPECT_EQ(VoucherNumber(2027_y / 12 / 31, 10000), "VPC-202712-10000");
}

TEST(VoucherListWindow, LimitAndOffsetStayInThirtyTwoBits) {
  struct Case {
    const char* name;
    int64_t page, per_page;
    int32_t limit;
    // Empty when the offset does not fit. For page 2 with kMax32 + 1 per page the limit is cut to
    // 2147483647, yet the offset comes from the uncut size, 1 * 2147483648, one more than int32_t
    // holds.
    std::optional<int32_t> offset;
  };
  const Case cases[] = {
      {"first page", 1, 20, 20, 0},
      {"third page", 3, 500, 500, 1000},
      {"page size beyond 32 bits reads the largest", 1, kMax32 + 1, static_cast<int32_t>(kMax32),
       0},
      {"offset exactly at the bound", 2, kMax32, static_cast<int32_t>(kMax32),
       static_cast<int32_t>(kMax32)},
      {"offset one past the bound", 2, kMax32 + 1, static_cast<int32_t>(kMax32), std::nullopt},
      {"product beyond 64 bits", std::numeric_limits<int64_t>::max(),
       std::numeric_limits<int64_t>::max(), static_cast<int32_t>(kMax32), std::nullopt},
  };
  for (const Case& c : cases) {
    const VoucherWindow w = VoucherListWindow(c.page, c.per_page);
    EXPECT_EQ(w.limit, c.limit) << c.name;
    EXPECT_EQ(w.offset, c.offset) << c.name;
  }
}

}  // namespace
}  // namespace finance
