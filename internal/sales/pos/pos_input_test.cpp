// The lenient reading of the checkout body.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <optional>
#include <string>

#include "internal/sales/pos/handler.hpp"
#include "pkg/jsonx/jsonx.hpp"

namespace sales {
namespace {

// The body must be valid JSON: the parser throws on malformed text before ReadPOSInput sees it.
POSInput Read(const std::string& body) { return ReadPOSInput(boost::json::parse(body)); }

// A wanted 0 can mean a walk-in code, an empty text, or nothing readable under either key. The
// cases with both keys tell these apart: "abc" gives nothing, so customerId "9" is read. Numbers
// are cut toward zero, -3.7 to -3, and 1e300 lies beyond the 9.2e18 limit, so it counts as
// unreadable.
TEST(POSInputTest, CustomerIDs) {
  struct Case {
    const char* body;
    int64_t want;
  };
  const Case cases[] = {
      {R"({"customer_id":"CUS-000"})", 0},
      {R"({"customer_id":"cust-000"})", 0},
      {R"({"customer_id":"Cust-000","customerId":7})", 7},  // only the exact codes are walk-in
      {R"({"customer_id":""})", 0},
      {R"({"customer_id":"  "})", 0},
      {R"({})", 0},
      {R"({"customer_id":"abc"})", 0},
      {R"({"customer_id":"abc","customerId":"9"})", 9},
      {R"({"customer_id":"42"})", 42},
      {R"({"customer_id":" 42 "})", 42},
      {R"({"customer_id":42.9})", 42},
      {R"({"customer_id":-3.7})", -3},
      {R"({"customer_id":42})", 42},
      {R"({"customer_id":true,"customerId":5})", 5},
      {R"({"customer_id":null,"customerId":5})", 5},
      {R"({"customer_id":1e300})", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.body).customer_id, c.want) << c.body;
  }
}

TEST(POSInputTest, AliasesAndPrecedence) {
  // Precedence follows the reader's key list, not the order in the body: paymentMethod stands
  // first here, yet payment_method wins. Likewise cashReceived beats paid_amount, and in the
  // second line quantity 2 beats qty 3.
  const POSInput in = Read(
      R"({"paymentMethod":"qris","payment_method":"transfer","cashReceived":"5000",)"
      R"("paid_amount":1,"shiftId":3,"store_id":"4","warehouseId":9,"discountAmount":2.5,)"
      R"("voucherCode":"V1","notesAlt":"n","fulfillmentMode":" Delivery ",)"
      R"("shipping_address":"   ","shippingAddress":"Jl. Mawar",)"
      R"("items":[{"productID":5,"productUnitId":6,"qty":"1.5","price":99},)"
      R"({"product_id":7,"productId":8,"quantity":2,"qty":3}]})");
  EXPECT_EQ(in.payment_method, "transfer");
  EXPECT_EQ(in.cash_received, Decimal::Parse("5000"));
  EXPECT_EQ(in.shift_id, 3);
  EXPECT_FALSE(in.store_id);  // text is ignored
  EXPECT_EQ(in.warehouse_id, 9);
  EXPECT_EQ(in.discount_amount, Decimal::Parse("2.5"));
  EXPECT_EQ(in.voucher_code, "V1");
  EXPECT_EQ(in.notes, "n");
  // The reader keeps case and spaces; CheckSale trims and lowers the mode later.
  EXPECT_EQ(in.fulfillment_mode, " Delivery ");
  EXPECT_EQ(in.shipping_address, "Jl. Mawar");  // a blank first key falls through
  // ASSERT stops the test here on a wrong size, before the indexing below.
  ASSERT_EQ(in.items.size(), 2u);
  EXPECT_EQ(in.items[0].product_id, 5);
  EXPECT_EQ(in.items[0].product_unit_id, 6);
  EXPECT_EQ(in.items[0].quantity, Decimal::Parse("1.5"));
  EXPECT_EQ(in.items[1].product_id, 7);
  EXPECT_EQ(in.items[1].quantity, Decimal::FromInt(2));
}

// Only the exact text "tunai" becomes "cash". Other spellings pass through unchanged, while a
// number is skipped in favour of the next key.
TEST(POSInputTest, PaymentMethodIsNotNormalised) {
  struct Case {
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {R"({"payment_method":"tunai"})", "cash"},
      {R"({"payment_method":"Tunai"})", "Tunai"},
      {R"({"payment_method":" tunai"})", " tunai"},
      {R"({"payment_method":5,"paymentMethod":"kartu"})", "kartu"},
      {R"({"payment_method":5})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.body).payment_method, c.want) << c.body;
}

// The field is the key as the body spelled it, with "items." before it inside a line. Line ids are
// strict: 1.5 is refused here, though a customer id of 42.9 is cut to 42.
TEST(POSInputTest, UnreadableDecimalsAndLinesRefuseTheBody) {
  struct Case {
    const char* body;
    const char* field;  // "" for the shape refusal
  };
  const Case cases[] = {
      {R"({"cash_received":"lima ribu"})", "cash_received"},
      {R"({"discountAmount":"1,5"})", "discountAmount"},
      {R"({"cash_received":true})", "cash_received"},
      {R"({"items":[{"product_id":1,"quantity":"abc"}]})", "items.quantity"},
      {R"({"items":[{"product_id":"1","quantity":1}]})", "items.product_id"},
      {R"({"items":[{"productId":1.5}]})", "items.productId"},
      {R"({"items":[5]})", "items"},
      {R"({"items":{"product_id":1}})", "items"},
      {R"([1,2])", ""},
      {R"("text")", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    try {
      Read(c.body);
      ADD_FAILURE() << "accepted";
    } catch (const jsonx::TypeError& e) {
      EXPECT_EQ(e.Field(), c.field);
    } catch (const jsonx::ShapeError&) {
      // A shape refusal names no field, so a case that expects one fails here.
      EXPECT_EQ(std::string(c.field), "");
    }
  }
}

// A note of exactly kMaxFreeText passes and one character more throws, under the alias key too.
TEST(POSInputTest, NotesAreHeldToTheFreeTextBound) {
  const std::string ok(jsonx::kMaxFreeText, 'n');
  EXPECT_EQ(Read(R"({"notes":")" + ok + R"("})").notes, ok);
  EXPECT_THROW(Read(R"({"notesAlt":")" + ok + R"(x"})"), errors::Error);
}

}  // namespace
}  // namespace sales
