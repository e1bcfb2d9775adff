// The gateway handlers' return-URL choice and the gateway call deadline.
#include <gtest/gtest.h>

#include <chrono>

#include "internal/sales/gateway/handler.hpp"

namespace sales {
namespace {

using gateway::Service;

// Checks two rules that need no database: which source the return URL is taken from, and that the
// gateway deadline stays at five seconds until a positive one is set. The first runs a table of
// inputs through one call, the second drives a single Service through successive values.
TEST(FinishCandidate, FirstNonBlankOfBodyOriginAndReferer) {
  struct Case {
    const char* name;
    SnapTokenInput in;
    const char* origin;
    const char* referer;
    const char* want;
  } cases[] = {
      {"finish_url first", {" https://a.test/x ", "https://b.test/y"}, "https://c.test", "",
       "https://a.test/x"},
      {"callback_url when finish_url is blank", {"  ", "https://b.test/y"}, "", "",
       "https://b.test/y"},
      {"Origin without its trailing slash", {}, "https://c.test/", "https://d.test/p",
       "https://c.test/checkout/confirmation"},
      {"Referer scheme, host and port", {}, "", "http://d.test:3000/cart?x=1#top",
       "http://d.test:3000/checkout/confirmation"},
      {"Referer without a host", {}, "", "/cart", ""},
      {"nothing", {}, " ", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FinishCandidate(c.in, c.origin, c.referer), c.want) << c.name;
  }
}

TEST(GatewayTimeout, FiveSecondsUnlessSetAboveZero) {
  // The Core gets a null repository and an empty Seq, which is enough because the test calls
  // nothing but the deadline's setter and getter.
  Service s(std::make_shared<const Core>(nullptr, Seq{}, timeutil::JakartaClock()));
  EXPECT_EQ(s.GatewayTimeout(), std::chrono::milliseconds(5000));
  s.WithGatewayTimeout(std::chrono::milliseconds(0));
  EXPECT_EQ(s.GatewayTimeout(), std::chrono::milliseconds(5000));
  // Zero and -1 are both tried while the default is in force, so the test does not tell whether
  // such a value is ignored or brings the default back.
  s.WithGatewayTimeout(std::chrono::milliseconds(-1));
  EXPECT_EQ(s.GatewayTimeout(), std::chrono::milliseconds(5000));
  s.WithGatewayTimeout(std::chrono::milliseconds(250));
  EXPECT_EQ(s.GatewayTimeout(), std::chrono::milliseconds(250));
}

}  // namespace
}  // namespace sales
