// The status an advance's three amounts give, and the answer of a row.
#include <gtest/gtest.h>

#include "internal/accounting/advances/model.hpp"

namespace accounting {
namespace {

using decimal::Decimal;

// Checks the two pure functions of the model without a database: AdvanceStatus, which derives the
// status from the amounts, and AdvanceFromRow, which builds the answer from a stored row. The
// status cases pin the order of the rules: with nothing left, any refund gives "refunded" before
// "allocated" is considered, so 60 and 40 of 100 count as refunded.
TEST(AdvanceStatus, FirstMatchingRule) {
  struct Case {
    const char* amount;
    const char* allocated;
    const char* refunded;
    const char* status;
  };
  const Case cases[] = {
      {"100", "0", "100", "refunded"},
      {"100", "60", "40", "refunded"},
      {"100", "100", "0", "allocated"},
      {"100", "0", "0.01", "partially_allocated"},
      {"100", "30", "20", "partially_allocated"},
      {"100", "0.01", "0", "partially_allocated"},
      {"100", "0", "0", "received"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.allocated) + "/" + c.refunded);
    EXPECT_EQ(AdvanceStatus(Decimal::Parse(c.amount), Decimal::Parse(c.allocated),
                            Decimal::Parse(c.refunded)),
              c.status);
  }
}

// The remainder is computed, 100 - 60 - 15.5 = 24.5, and the short field names must repeat the
// long ones. Fields the row leaves unset come out as empty notes and no customer.
TEST(AdvanceFromRow, RepeatsAmountsAndDate) {
  AdvanceRow row;
  row.amount = Decimal::Parse("100");
  row.allocated_amount = Decimal::Parse("60");
  row.refunded_amount = Decimal::Parse("15.5");
  row.advance_date = date::year{2026} / 2 / 28;
  const Advance a = AdvanceFromRow(row);
  EXPECT_EQ(a.remaining_amount, Decimal::Parse("24.5"));
  EXPECT_EQ(a.remainder, a.remaining_amount);
  EXPECT_EQ(a.allocated, a.allocated_amount);
  EXPECT_EQ(a.refunded, a.refunded_amount);
  EXPECT_EQ(a.date, "2026-02-28");
  EXPECT_EQ(a.advance_date, "2026-02-28");
  EXPECT_EQ(a.notes, "");
  EXPECT_FALSE(a.customer_id);
}

}  // namespace
}  // namespace accounting
