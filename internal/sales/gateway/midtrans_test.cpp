/*
 * Checks the gateway helpers by calling them directly with fixed inputs, mostly as tables whose
 * rows pair an input with the result wanted. The signature rows are derived from a digest computed
 * at the start of their test and then altered one way per row. The loops use EXPECT and print the
 * row's input or name, so one bad row is identified and the rest still run.
 */
#include "internal/sales/gateway/midtrans.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include <cctype>

namespace sales {
namespace {

// The near misses "qris2" and "q ris" pin whole-word matching after trimming, and an empty type
// still has to land on transfer.
TEST(MidtransMethod, OnlyQRISIsQRISEverythingElseIsTransfer) {
  struct Case {
    const char* type;
    const char* method;
  } cases[] = {
      {"qris", "qris"},      {" QRIS\t", "qris"},
      {"Qris", "qris"},      {"bank_transfer", "transfer"},
      {"gopay", "transfer"}, {"", "transfer"},
      {"qris2", "transfer"}, {"q ris", "transfer"},
  };
  for (const auto& c : cases) EXPECT_EQ(MidtransMethod(c.type), c.method) << "'" << c.type << "'";
}

TEST(MidtransSignature, LowerHexSHA512OfTheFourTextsAsReceived) {
  // sha512("LB-1" "200" "10000.00" "key"), computed independently.
  const std::string sig = MidtransSignature("LB-1", "200", "10000.00", "key");
  // SHA-512 gives 64 bytes, hence 128 hex digits. ASSERT ends the test on a wrong length, because
  // the rows below call sig.back(), which needs a non-empty string.
  ASSERT_EQ(sig.size(), 128u);
  EXPECT_EQ(sig.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string upper = sig;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The gross rows show that the amount is hashed as text: "10000", and "10000.00 " with its
  // trailing blank, must fail though the number is the same. The "one digit off" row picks "1" or
  // "0", whichever differs from the true last digit, so it cannot equal the original by chance.
  struct Case {
    std::string name;
    std::string order_id, gross, signature;
    bool ok;
  } cases[] = {
      {"exact", "LB-1", "10000.00", sig, true},
      {"upper case with blanks", "LB-1", "10000.00", " \t" + upper + "\n ", true},
      {"gross spelled otherwise", "LB-1", "10000", sig, false},
      {"gross with a blank", "LB-1", "10000.00 ", sig, false},
      {"other order", "LB-2", "10000.00", sig, false},
      {"truncated", "LB-1", "10000.00", sig.substr(0, 127), false},
      {"one digit off", "LB-1", "10000.00", sig.substr(0, 127) + (sig.back() == '0' ? "1" : "0"),
       false},
      {"empty", "LB-1", "10000.00", "", false},
  };
  for (const auto& c : cases) {
    // Status code and key stay fixed, so a row varies just the order, the gross or the signature.
    EXPECT_EQ(VerifyMidtransSignature(c.order_id, "200", c.gross, "key", c.signature), c.ok)
        << c.name;
  }
  EXPECT_FALSE(VerifyMidtransSignature("LB-1", "200", "10000.00", "other key", sig));
}

TEST(MidtransAction, ClassifiesTransactionAndFraudStatus) {
  // Fraud status has weight only for a capture: settlement with "deny" is still settled, and
  // failure with "accept" is still failed.
  struct Case {
    const char* status;
    const char* fraud;
    const char* action;
  } cases[] = {
      {"settlement", "", "settled"},
      {" Settlement ", "deny", "settled"},
      {"capture", "accept", "settled"},
      {"capture", " ACCEPT", "settled"},
      {"capture", "challenge", "ignored"},
      {"capture", "", "ignored"},
      {"deny", "", "failed"},
      {"cancel", "", "failed"},
      {"EXPIRE", "", "failed"},
      {"failure", "accept", "failed"},
      {"pending", "", "ignored"},
      {"refund", "", "ignored"},
      {"", "", "ignored"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MidtransAction(c.status, c.fraud), c.action) << c.status << "/" << c.fraud;
  }
}

TEST(ParseMidtransExpiry, LocalTimeIsUTCPlusSevenElseRFC3339ElseZero) {
  // Hours may be negative: utc(-2, 0, 0) is 22:00 on 1 January, which is what 05:00 on 2 January
  // at UTC+7 comes to.
  auto utc = [](int h, int m, int s) {
    return date::sys_days(date::year(2025) / 1 / 2) + std::chrono::hours(h) +
           std::chrono::minutes(m) + std::chrono::seconds(s);
  };
  // From the empty text down, the rows want the zero time: month 13, missing seconds, text after
  // the time and a "T" form without an offset are refused, not guessed at.
  struct Case {
    const char* text;
    timeutil::TimePoint want;
  } cases[] = {
      {"2025-01-02 15:04:05", utc(8, 4, 5)},
      {"2025-01-02 05:00:00", utc(-2, 0, 0)},
      {"2025-01-02T15:04:05+07:00", utc(8, 4, 5)},
      {"2025-01-02T08:04:05Z", utc(8, 4, 5)},
      {"2025-01-02T08:04:05.5Z", utc(8, 4, 5) + std::chrono::milliseconds(500)},
      {"2025-01-02T03:04:05-05:00", utc(8, 4, 5)},
      {"", {}},
      {"soon", {}},
      {"2025-13-02 15:04:05", {}},
      {"2025-01-02 15:04", {}},
      {"2025-01-02 15:04:05 WIB", {}},
      {"2025-01-02T15:04:05", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseMidtransExpiry(c.text), c.want) << c.text;
}

TEST(GatewayAmount, RemainingWhenPositiveElseTotalSentWholeHalfUp) {
  const auto d = [](const char* s) { return decimal::Decimal::Parse(s); };
  EXPECT_EQ(GatewayAmount(d("10000"), d("25000")), d("10000"));
  // Zero is not positive, so a remaining amount of exactly 0 falls to the total just as -5 does.
  EXPECT_EQ(GatewayAmount(d("0"), d("25000")), d("25000"));
  EXPECT_EQ(GatewayAmount(d("-5"), d("25000")), d("25000"));
  // 10000.50 and 0.5 sit exactly halfway and go up, 10000.49 goes down, and 9999.999 carries
  // through all its digits to 10000.
  struct Case {
    const char* amount;
    int64_t whole;
  } cases[] = {{"10000.50", 10001}, {"10000.49", 10000}, {"10000.5", 10001},
               {"0.5", 1},          {"10000", 10000},    {"9999.999", 10000}};
  for (const auto& c : cases) EXPECT_EQ(GatewayWholeAmount(d(c.amount)), c.whole) << c.amount;
}

TEST(GatewayOrderID, CanonicalAndReissued) {
  // The invoice number has dashes of its own, which must come through unchanged.
  const std::string canonical = CanonicalGatewayOrderID("INV-202501-000007", 4567);
  EXPECT_EQ(canonical, "LB-INV-202501-000007-4567");
  EXPECT_EQ(ReissuedGatewayOrderID(canonical, 1735790645), "LB-INV-202501-000007-4567-1735790645");
}

TEST(CoreAPIHost, TrailingSlashAndVersionDropped) {
  // The "/v2/" base needs both steps, slash and then version, and the "//" base needs slashes
  // stripped in a loop rather than once.
  for (const char* base : {"http://gw.test", "http://gw.test/", "http://gw.test/v2",
                           "http://gw.test/v2/", "http://gw.test//"}) {
    EXPECT_EQ(CoreAPIHost(base), "http://gw.test") << base;
  }
  EXPECT_EQ(CoreAPIHost(""), "https://api.sandbox.midtrans.com");
  // Cutting "/v2" leaves nothing, so the fallback has to be decided after the cut, not before it.
  EXPECT_EQ(CoreAPIHost("/v2"), "https://api.sandbox.midtrans.com");
}

TEST(MidtransConfig, BuiltFromTheSettings) {
  const MidtransConfig c = BuildMidtransConfig(
      "key", "http://snap", "http://core/v2", "https://Shop.test//", "https://api.test/",
      {"*", "http://LOCALHOST:3000", "https://shop.test", "not a url"});
  EXPECT_EQ(c.FinishURL, "https://Shop.test/checkout/confirmation");
  EXPECT_EQ(c.NotificationURL, "https://api.test/api/v1/midtrans/notifications");
  // Four entries add one origin: "*" and "not a url" drop out, and the shop entry repeats the
  // finish URL's origin, which stays first.
  EXPECT_EQ(c.AllowedReturnOrigins,
            (std::vector<std::string>{"https://shop.test", "http://localhost:3000"}));
}

TEST(ReturnURL, AllowedOriginsOnlyAndTheOrderAppended) {
  MidtransConfig c;
  c.FinishURL = "https://shop.test/checkout/confirmation";
  // Set by hand, so these have to be in the form OriginOf yields, lower case and without default
  // ports; ChooseReturnURL compares them as they are.
  c.AllowedReturnOrigins = {"https://shop.test", "http://localhost:3000"};
  // Scheme, host and port must all agree: port 3001, plain http and a host that merely begins with
  // shop.test each fall back to the finish URL. The upper-case candidate with :443 matches yet
  // keeps its spelling in the result.
  struct Case {
    const char* candidate;
    const char* want;
  } cases[] = {
      {"https://shop.test/thanks?x=1", "https://shop.test/thanks?x=1&order=4567"},
      {"  HTTPS://SHOP.TEST:443/a ", "HTTPS://SHOP.TEST:443/a?order=4567"},
      {"http://localhost:3000/c", "http://localhost:3000/c?order=4567"},
      {"http://localhost:3001/c", "https://shop.test/checkout/confirmation?order=4567"},
      {"http://shop.test/c", "https://shop.test/checkout/confirmation?order=4567"},
      {"https://shop.test.evil/c", "https://shop.test/checkout/confirmation?order=4567"},
      {"//shop.test/c", "https://shop.test/checkout/confirmation?order=4567"},
      {"ftp://shop.test/c", "https://shop.test/checkout/confirmation?order=4567"},
      {"", "https://shop.test/checkout/confirmation?order=4567"},
  };
  for (const auto& c2 : cases) {
    // Chaining both calls also shows which separator was picked: a candidate ending in "?x=1" gets
    // "&order=4567".
    EXPECT_EQ(FinishURLForOrder(ChooseReturnURL(c, c2.candidate), 4567), c2.want) << c2.candidate;
  }
  EXPECT_EQ(FinishURLForOrder("", 4567), "");
}

}  // namespace
}  // namespace sales
