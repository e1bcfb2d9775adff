// The gross check of the gateway settlement.
#include <gtest/gtest.h>

#include <string>

#include "internal/sales/gateway/service.hpp"

namespace sales {
namespace {

using gateway::Service;

// Checks the gross comparison without a database: Open builds an invoice holding just the two
// amounts ReconcileSnapGross reads, and the static method is called directly. One table covers
// matching amounts and what is returned for booking, the other the error's kind and its exact
// text.
Invoice Open(const char* total, const char* remaining) {
  Invoice inv;
  inv.total_amount = Decimal::Parse(total);
  inv.remaining_amount = Decimal::Parse(remaining);
  return inv;
}

// In the first case 10000.50 remains, which rounds to 10001 and matches the gross, yet 10000.5 is
// returned: rounding serves the comparison and never reaches the books.
TEST(ReconcileSnapGross, BooksTheUnroundedAmountWhenTheGrossIsItsWholeUnits) {
  struct Case {
    const char* total;
    const char* remaining;
    const char* gross;
    const char* booked;
  } cases[] = {
      {"20000.50", "10000.50", "10001", "10000.5"},  // half rounds away from zero
      {"10000", "10000", "10000.00", "10000"},       // compared by value
      {"10000.49", "10000.49", "10000", "10000.49"},
      {"25000", "0", "25000", "25000"},      // nothing remaining: the total
      {"25000", "-5", "25000", "25000"},     // a negative remainder too
      {"30000", "12000", "12000", "12000"},  // the remainder, not the total
  };
  for (const auto& c : cases) {
    Decimal booked =
        Service::ReconcileSnapGross(Open(c.total, c.remaining), "sweeper", Decimal::Parse(c.gross));
    EXPECT_EQ(booked.String(), c.booked) << c.gross << " against " << c.remaining;
  }
}

// The last case shows that the gross itself is not rounded: 10000.40 differs from 10000 and is
// refused.
TEST(ReconcileSnapGross, MismatchNamesTheSourceTheGrossAndTheAmount) {
  struct Case {
    const char* remaining;
    const char* source;
    const char* gross;
    const char* message;
  } cases[] = {
      {"10000.50", "notification", "10000",
       "gross_amount does not match invoice total: notification 10000, invoice 10000.5"},
      {"10000", "provider", "9999",
       "gross_amount does not match invoice total: provider 9999, invoice 10000"},
      {"10000", "sweeper", "10000.40",
       "gross_amount does not match invoice total: sweeper 10000.4, invoice 10000"},
  };
  for (const auto& c : cases) {
    try {
      Service::ReconcileSnapGross(Open("50000", c.remaining), c.source, Decimal::Parse(c.gross));
      // Without this line a call that throws nothing would pass the case unnoticed.
      ADD_FAILURE() << "no mismatch for " << c.gross;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrGrossMismatch));
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

}  // namespace
}  // namespace sales
