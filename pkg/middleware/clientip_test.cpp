/*
 * Checks the client address function against a table of proxy lists, peers and forwarding headers,
 * then against a request with two header lines. Each case builds a new function and a bare Request
 * holding just the peer and, where given, the header, so no server or socket takes part.
 */
#include "pkg/middleware/clientip.hpp"

#include <gtest/gtest.h>

namespace {

// An xff without a value means that no header is added at all; name is printed when the case
// fails.
struct Case {
  const char* name;
  std::vector<std::string> trusted;
  std::string peer;
  std::optional<std::string> xff;
  std::string want;
};

TEST(ClientIPTest, Table) {
  const std::vector<std::string> net10 = {"10.0.0.0/8"};
  const Case cases[] = {
      {"no proxies: forged header ignored", {}, "203.0.113.7", "198.51.100.9", "203.0.113.7"},
      {"untrusted peer keeps its address", net10, "192.0.2.1", "198.51.100.9", "192.0.2.1"},
      {"trusted network, proxy hop skipped", net10, "10.1.2.3", "198.51.100.9, 10.0.0.5",
       "198.51.100.9"},
      {"rightmost untrusted element wins", net10, "10.1.2.3", "198.51.100.9, 203.0.113.4",
       "203.0.113.4"},
      {"all elements trusted: the peer", net10, "10.1.2.3", "10.0.0.9, 10.2.2.2", "10.1.2.3"},
      {"trusted peer without header", net10, "10.1.2.3", std::nullopt, "10.1.2.3"},
      {"empty elements skipped", net10, "10.1.2.3", " , 198.51.100.9 ,, ", "198.51.100.9"},
      {"non-address element returned as written", net10, "10.1.2.3", "1.2.3.4, unknown", "unknown"},
      {"exact IPv4 entry", {"192.0.2.10"}, "192.0.2.10", "198.51.100.9", "198.51.100.9"},
      {"exact entry matches only that address",
       {"192.0.2.10"},
       "192.0.2.11",
       "198.51.100.9",
       "192.0.2.11"},
      {"exact IPv6 entry in canonical form",
       {"2001:db8::1"},
       "2001:db8::1",
       "2001:db8:1::7",
       "2001:db8:1::7"},
      {"exact IPv6 entry not canonical never matches",
       {"2001:DB8:0:0::1"},
       "2001:db8::1",
       "198.51.100.9",
       "2001:db8::1"},
      {"IPv6 network",
       {"2001:db8::/32"},
       "2001:db8:ffff::2",
       "2001:db8::9, 2001:db9::1",
       "2001:db9::1"},
      {"IPv6 network skips trusted hops",
       {"2001:db8::/32"},
       "2001:db8::2",
       "198.51.100.9, 2001:db8::77",
       "198.51.100.9"},
      {"IPv4 network does not hold IPv6 peers", net10, "::1", "198.51.100.9", "::1"},
      {"bad network dropped, others still work",
       {"10.0.0.0/33", "192.0.2.0/24"},
       "192.0.2.5",
       "198.51.100.9",
       "198.51.100.9"},
      {"bad network alone trusts nothing", {"10.0.0.0/33"}, "10.1.2.3", "198.51.100.9", "10.1.2.3"},
      {"narrow network boundary", {"192.0.2.128/25"}, "192.0.2.127", "198.51.100.9", "192.0.2.127"},
      {"narrow network inside", {"192.0.2.128/25"}, "192.0.2.200", "198.51.100.9", "198.51.100.9"},
  };
  for (const auto& c : cases) {
    auto fn = middleware::NewClientIPFunc(c.trusted);
    httpserver::Request req;
    req.remote_ip = c.peer;
    if (c.xff) req.headers.Add("X-Forwarded-For", *c.xff);
    EXPECT_EQ(fn(req), c.want) << c.name;
  }
}

TEST(ClientIPTest, OnlyFirstHeaderLineCounts) {
  auto fn = middleware::NewClientIPFunc({"10.0.0.0/8"});
  httpserver::Request req;
  req.remote_ip = "10.9.9.9";
  req.headers.Add("X-Forwarded-For", "198.51.100.9");
  req.headers.Add("X-Forwarded-For", "203.0.113.4");
  EXPECT_EQ(fn(req), "198.51.100.9");
}

}  // namespace
