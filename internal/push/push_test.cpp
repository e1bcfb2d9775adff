// Which endpoints the server may post to: the check made when an endpoint is
// registered and again before each delivery.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/push/push.hpp"

namespace push {
namespace {

// Holds one exact host that is also the FCM host, one suffix entry, and one exact host that the
// table below resolves to a private address.
EndpointPolicy Production() {
  EndpointPolicy p;
  p.allowed_hosts = {"fcm.googleapis.com", ".push.services.mozilla.com", "push.example.net"};
  p.fcm_host = "fcm.googleapis.com";
  return p;
}

// Names resolve from a table; unknown names do not resolve.
Resolver Table(std::map<std::string, std::vector<std::string>> names) {
  // The map is captured by value, so the resolver stays valid after Table has returned.
  return [names](const std::string& host) {
    auto it = names.find(host);
    return it == names.end() ? std::vector<std::string>{} : it->second;
  };
}

TEST(EndpointCheck, RefusesWhatIsNoAllowedPushService) {
  const Resolver resolve = Table({{"fcm.googleapis.com", {"142.250.4.95"}},
                                  {"updates.push.services.mozilla.com", {"34.117.0.1"}},
                                  {"push.example.net", {"10.0.0.8"}}});
  struct Case {
    std::string url;
    bool allowed;
  };
  // The refused URLs each break a rule, and several place an allowed name where it is not the
  // host: before an @, in the query or in the path.
  const std::vector<Case> cases{
      {"https://fcm.googleapis.com/fcm/send/abc", true},
      {"https://FCM.googleapis.com:443/fcm/send/abc", true},
      {"https://updates.push.services.mozilla.com/wpush/v2/x", true},
      {"http://fcm.googleapis.com/fcm/send/abc", false},          // not https
      {"https://fcm.googleapis.com:8443/fcm/send/abc", false},    // another port
      {"https://127.0.0.1/x", false},                             // loopback
      {"https://10.1.2.3/x", false},                              // private
      {"https://192.168.1.1/x", false},
      {"https://172.20.0.1/x", false},
      {"https://169.254.169.254/latest/meta-data", false},        // link-local metadata
      {"https://[::1]/x", false},
      {"https://[fe80::1]/x", false},
      {"https://[::ffff:127.0.0.1]/x", false},
      {"https://0.0.0.0/x", false},
      {"https://224.0.0.1/x", false},
      {"https://fcm.googleapis.com@evil.example/x", false},      // user-info
      {"https://user:pw@fcm.googleapis.com/x", false},
      {"https://evil.example/?fcm.googleapis.com", false},       // the name in the query
      {"https://evil.example/fcm.googleapis.com/send", false},
      {"https://a.fcm.googleapis.com/x", false},                 // a subdomain of an exact entry
      {"https://push.services.mozilla.com/x", false},            // the suffix itself
      {"https://push.example.net/x", false},                     // resolves to a private address
      {"https://unknown.example/x", false},                      // outside the allow-list
      {"not a url", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Stays true unless the check throws. An exception of a type other than errors::Error is not
    // caught here and fails the test.
    bool ok = true;
    try {
      // An address is required, as at delivery, so an allowed name passes only if the table knows
      // it.
      CheckEndpoint(c.url, Production(), &resolve, true);
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrEndpointNotAllowed));
      ok = false;
    }
    EXPECT_EQ(ok, c.allowed) << c.url;
  }
}

TEST(EndpointCheck, TheTargetCarriesTheCheckedAddressAndTheFCMMark) {
  // Both addresses are allowed; the target is expected to carry the first one the resolver gave.
  const Resolver resolve = Table({{"fcm.googleapis.com", {"142.250.4.95", "142.250.4.96"}}});
  Target t = CheckEndpoint("https://fcm.googleapis.com/fcm/send/a", Production(), &resolve, true);
  EXPECT_EQ(t.host, "fcm.googleapis.com");
  EXPECT_EQ(t.port, 443);
  EXPECT_EQ(t.address, "142.250.4.95");
  EXPECT_TRUE(t.fcm);
  const Resolver moz = Table({{"updates.push.services.mozilla.com", {"34.117.0.1"}}});
  EXPECT_FALSE(
      CheckEndpoint("https://updates.push.services.mozilla.com/w", Production(), &moz, true).fcm);
  // At registration a name that does not resolve now is kept; at delivery it is not sent.
  const Resolver none = Table({});
  EXPECT_NO_THROW(CheckEndpoint("https://fcm.googleapis.com/x", Production(), &none, false));
  EXPECT_THROW(CheckEndpoint("https://fcm.googleapis.com/x", Production(), &none, true),
               errors::Error);
  // One forbidden address among several refuses the name.
  const Resolver mixed = Table({{"fcm.googleapis.com", {"142.250.4.95", "127.0.0.1"}}});
  // Accepting the name because its first address is public would be wrong here: the second is
  // loopback, and all of them must pass.
  EXPECT_THROW(CheckEndpoint("https://fcm.googleapis.com/x", Production(), &mixed, true),
               errors::Error);
}

// The resolver is null throughout, since the hosts are literal addresses and need no lookup.
TEST(EndpointCheck, LoopbackOnlyWhenAdmittedAndThenOnAnyPort) {
  EndpointPolicy p;
  p.allowed_hosts = {"127.0.0.1", "127.0.0.2"};
  // Only one of the two listed hosts is the FCM host, so the mark can be seen to follow the host.
  // It holds on port 9443 too.
  p.fcm_host = "127.0.0.1";
  // The host is already in the list, so this refusal comes from the loopback flag being off.
  EXPECT_THROW(CheckEndpoint("https://127.0.0.1:9443/a", p, nullptr, true), errors::Error);
  p.allow_loopback = true;
  Target t = CheckEndpoint("https://127.0.0.2:9443/a", p, nullptr, true);
  EXPECT_EQ(t.address, "127.0.0.2");
  EXPECT_EQ(t.port, 9443);
  EXPECT_FALSE(t.fcm);
  EXPECT_TRUE(CheckEndpoint("https://127.0.0.1:9443/a", p, nullptr, true).fcm);
  // Still https only, still the allow-list, still no private addresses.
  EXPECT_THROW(CheckEndpoint("http://127.0.0.1:9443/a", p, nullptr, true), errors::Error);
  EXPECT_THROW(CheckEndpoint("https://127.0.0.3:9443/a", p, nullptr, true), errors::Error);
  // Listing a private address does not admit it: the address rule applies on top of the
  // allow-list.
  p.allowed_hosts.push_back("10.0.0.1");
  EXPECT_THROW(CheckEndpoint("https://10.0.0.1/a", p, nullptr, true), errors::Error);
}

TEST(EndpointCheck, AddressClasses) {
  for (const char* a : {"8.8.8.8", "142.250.4.95", "2001:4860::8888"}) {
    EXPECT_TRUE(AddressAllowed(a, false)) << a;
  }
  for (const char* a : {"127.0.0.1", "::1", "10.0.0.1", "172.31.255.255", "192.168.0.1",
                        "169.254.169.254", "100.64.0.1", "0.0.0.0", "::", "224.1.1.1",
                        "255.255.255.255", "fe80::1", "fc00::1", "ff02::1", "::ffff:10.0.0.1",
                        "64:ff9b::7f00:1", "not an address"}) {
    EXPECT_FALSE(AddressAllowed(a, false)) << a;
  }
  // The flag opens loopback for IPv4 and IPv6, and the last line shows that private ranges stay
  // closed.
  EXPECT_TRUE(AddressAllowed("127.0.0.2", true));
  EXPECT_TRUE(AddressAllowed("::1", true));
  EXPECT_FALSE(AddressAllowed("10.0.0.1", true));
}

}  // namespace
}  // namespace push
