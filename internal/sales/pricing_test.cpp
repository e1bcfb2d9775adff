// Order lines from priced lines, order totals and the printed numbers.
#include <gtest/gtest.h>

#include <functional>

#include "internal/sales/model.hpp"
#include "internal/sales/numbers.hpp"
#include "internal/sales/pricing.hpp"
#include "internal/sales/core.hpp"
#include "internal/sales/testsupport_checks.hpp"
#include "pkg/errors/errors.hpp"

namespace sales {
namespace {

using decimal::Decimal;

using test_checks::D;

// Each case gives price, quantity, line percent and membership discount as text, so the decimals
// are exact and no binary fraction blurs the rounding being tested.
TEST(ItemFromPricedLine, DiscountsAndRounding) {
  struct Case {
    const char* name;
    const char* price;
    const char* qty;
    const char* percent;
    const char* membership;
    const char* discount_amount;
    const char* subtotal;
    const char* membership_kept;
  };
  // The first case is 3.33 x 1.5 = 4.995, which must become 5. In the second, a 100 percent line
  // discount takes the whole 10, so nothing of the membership 5 may be kept.
  const Case cases[] = {
      {"4.995 rounds half away from zero", "3.33", "1.5", "0", "0", "0", "5", "0"},
      {"full line discount leaves no room for membership", "10", "1", "100", "5", "10", "0", "0"},
      {"membership lowered to what the line discount leaves", "10", "2", "50", "15", "10", "0",
       "10"},
      {"membership within the line", "10", "2", "10", "3", "2", "15", "3"},
      // The line discount keeps every digit; only the subtotal is rounded.
      {"one third percent", "10", "1", "33.333", "0", "3.3333", "6.67", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PricedLine line;
    line.product_id = 7;
    line.product_unit_id = 3;
    line.unit_id = 2;
    line.unit_name = "Dus";
    line.unit_symbol = "dus";
    line.conversion_factor = D("12");
    line.unit_price = D(c.price);
    line.min_purchase = D("2");
    line.quantity = D(c.qty);
    // Twelve times the quantity, in step with the conversion factor, so a mix-up of quantity and
    // base quantity would show: 1.5 gives 18.
    line.base_quantity = D(c.qty) * D("12");
    line.membership_tier = "gold";
    line.membership_discount_amount = D(c.membership);
    SOItem item = ItemFromPricedLine(D(c.percent), line);
    EXPECT_EQ(item.discount_amount, D(c.discount_amount));
    EXPECT_EQ(item.subtotal, D(c.subtotal));
    // Guards the number of decimals apart from the value, since 4.995 enters the rounding with
    // three.
    EXPECT_EQ(item.subtotal.Scale() <= 2, true);
    EXPECT_EQ(item.membership_discount_amount, D(c.membership_kept));
    // The snapshot travels unchanged.
    EXPECT_EQ(item.id, 0);
    // Both ids stay zero because the function builds a line that has not been stored; an id
    // appearing here would mean it was taken from some other field.
    EXPECT_EQ(item.sales_order_id, 0);
    EXPECT_EQ(item.product_id, 7);
    EXPECT_EQ(item.discount_percent, D(c.percent));
    EXPECT_EQ(item.product_unit_id, 3);
    EXPECT_EQ(item.unit_id, 2);
    EXPECT_EQ(item.unit_name, "Dus");
    EXPECT_EQ(item.unit_symbol, "dus");
    EXPECT_EQ(item.conversion_factor, D("12"));
    EXPECT_EQ(item.base_quantity, D(c.qty) * D("12"));
    EXPECT_EQ(item.min_purchase, D("2"));
    EXPECT_EQ(item.membership_tier, "gold");
  }
}

TEST(StockQuantityOf, BaseQuantityWhenAboveZero) {
  struct Case {
    const char* quantity;
    const char* base;
    const char* want;
  };
  // Zero and -1 both fall back to the quantity, which pins the test as above zero and not merely
  // nonzero.
  const Case cases[] = {{"2", "24", "24"}, {"3", "0", "3"}, {"3", "-1", "3"}};
  for (const auto& c : cases) {
    SOItem line;
    line.quantity = D(c.quantity);
    line.base_quantity = D(c.base);
    EXPECT_EQ(StockQuantityOf(line), D(c.want)) << c.quantity << " " << c.base;
  }
}

TEST(ComputeOrderTotals, TaxDiscountCapAndShipping) {
  struct Case {
    const char* subtotal;
    const char* tax_percent;
    const char* discount;
    const char* shipping;
    const char* tax;
    const char* applied;
    const char* total;
  };
  // In the first case the tax is 11, so the cap is 111: the 200 asked for is cut to 111 and only
  // the shipping of 5 remains. With a subtotal of 0 the cap is 0 as well, so a discount of 50
  // applies as 0 and the total does not go negative.
  const Case cases[] = {
      {"100", "11", "200", "5", "11", "111", "5"},  // the discount stops at subtotal + tax
      {"100", "11", "10", "5", "11", "10", "106"},
      {"0", "11", "50", "0", "0", "0", "0"},
      // Nothing is rounded here: the stored columns round.
      {"10.01", "10", "0", "0", "1.001", "0", "11.011"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.subtotal) + " " + c.tax_percent + " " + c.discount);
    OrderTotals t = ComputeOrderTotals(D(c.subtotal), D(c.tax_percent), D(c.discount),
                                       D(c.shipping));
    EXPECT_EQ(t.tax_amount, D(c.tax));
    EXPECT_EQ(t.discount_amount, D(c.applied));
    EXPECT_EQ(t.total_amount, D(c.total));
  }
}

TEST(DocumentNumbers, ZeroFilledButNeverCut) {
  // The day is part of the date but not of the number; only year and month are printed.
  const date::year_month_day march{date::year{2026}, date::March, date::day{1}};
  const date::year_month_day december{date::year{2025}, date::December, date::day{1}};
  struct Case {
    std::string got;
    const char* want;
  };
  // Order numbers are filled to six digits and customer codes to three. One past the widest filled
  // value, 1000000 or 1000, the number grows by a digit instead of being cut, which would repeat
  // an earlier number.
  const Case cases[] = {
      {FormatMonthlyNumber(kPrefixOrder, march, 1), "SO-202603-000001"},
      {FormatMonthlyNumber(kPrefixPOS, december, 42), "TRX-202512-000042"},
      {FormatMonthlyNumber(kPrefixPayment, march, 999999), "PAY-202603-999999"},
      {FormatMonthlyNumber(kPrefixOrder, march, 1000000), "SO-202603-1000000"},
      {FormatCustomerCode(kSeqCustomer, 1), "CUS-001"},
      {FormatCustomerCode(kSeqCustomer, 999), "CUS-999"},
      {FormatCustomerCode(kSeqCustomer, 1000), "CUS-1000"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(DocumentNumbers, SequenceFailuresNameTheNumber) {
  const errors::Kind boom{"boom"};
  std::string asked_key;
  date::year_month_day asked_bucket{};
  // Stands in for the counter: it notes the key and bucket it was asked for, then fails with a
  // wrapped cause. It writes to the locals above by reference, so they are declared before the
  // Core that holds it.
  Seq failing = [&](std::string_view key, date::year_month_day bucket,
                    database::DBTX*) -> int64_t {
    asked_key = key;
    asked_bucket = bucket;
    throw errors::Wrap("seq " + std::string(key), errors::Error(boom));
  };
  Core s(nullptr, failing, timeutil::BusinessClock(nullptr));
  // Monthly counters restart on the first of the month; the customer counter never.
  const date::year_month_day month = timeutil::BusinessClock::MonthStart(
      timeutil::BusinessClock(nullptr).Today());
  // The same bucket on every draw is what keeps the customer counter from restarting.
  const date::year_month_day fixed{date::year{2000}, date::January, date::day{1}};
  struct Case {
    std::function<void()> draw;
    const char* key;
    date::year_month_day bucket;
    const char* want;
  };
  // The first case draws with the order counter but the till prefix: the key asked for is "so",
  // while the message names TRX. The expected text shows the layers, the failing number first,
  // then the sequence's own message, then the cause.
  const Case cases[] = {
      {[&] { s.OrderCode(kSeqOrder, kPrefixPOS, nullptr); }, "so", month,
       "TRX number sequence: seq so: boom"},
      {[&] { s.PrefixedCode(kSeqPayment, kPrefixPayment, nullptr); }, "pay", month,
       "PAY number sequence: seq pay: boom"},
      {[&] { s.CustCode(kSeqCustomer, nullptr); }, "CUS", fixed,
       "CUS code sequence: seq CUS: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    try {
      c.draw();
      // Reached only when the draw returns normally; without it a swallowed failure could pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), c.want);
      EXPECT_TRUE(errors::Is(e, boom));  // the cause stays recognisable
    }
    // Read after the catch because the failing sequence records its arguments before it throws.
    EXPECT_EQ(asked_key, c.key);
    EXPECT_EQ(asked_bucket, c.bucket);
  }
}

}  // namespace
}  // namespace sales
