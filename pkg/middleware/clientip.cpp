/*
 * Decides which address a request is attributed to. The proxy list is parsed once into exact texts
 * and networks, and the returned function shares ownership of that set and only reads it. For each
 * request the peer is tested first; only if it is trusted is the forwarding header split at commas
 * and walked from the right until an element is not trusted.
 */
#include "pkg/middleware/clientip.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace middleware {
namespace {

struct Addr {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};  // IPv4 uses the first 4
  size_t Size() const { return v6 ? 16 : 4; }
};

// A colon selects IPv6, otherwise the text must be dotted IPv4. The copy into a string is needed
// because inet_pton reads up to a terminator, which a view does not have.
std::optional<Addr> ParseAddr(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::string s(text);
  Addr a;
  if (s.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
    return std::nullopt;
  }
  a.v6 = true;
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) return a;
  return std::nullopt;
}

// Brings different spellings of an address to one text, so that 2001:DB8:0:0::1 is looked up as
// 2001:db8::1.
std::string Canonical(const Addr& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.bytes.data(), buf, sizeof buf);
  return buf;
}

struct Network {
  Addr base;
  int bits = 0;
  bool Contains(const Addr& a) const {
    if (a.v6 != base.v6) return false;
    // For /25, full is 3 and rest is 1: three bytes must be equal, then mask 0x80 compares the top
    // bit of the fourth.
    int full = bits / 8, rest = bits % 8;
    if (std::memcmp(a.bytes.data(), base.bytes.data(), static_cast<size_t>(full)) != 0)
      return false;
    // For an IPv6 /128, full is 16, so going on would index past the array.
    if (rest == 0) return true;
    unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a.bytes[full] & mask) == (base.bytes[full] & mask);
  }
};

std::optional<Network> ParseNetwork(std::string_view text) {
  auto slash = text.find('/');
  auto base = ParseAddr(text.substr(0, slash));
  if (!base) return std::nullopt;
  std::string_view digits = text.substr(slash + 1);
  // At most three digits keep the sum below from overflowing; /08 is refused, while /0 passes and
  // covers the whole address family.
  if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) {
    return std::nullopt;
  }
  int bits = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  if (bits > static_cast<int>(base->Size() * 8)) return std::nullopt;
  return Network{*base, bits};
}

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

struct TrustSet {
  std::set<std::string, std::less<>> exact;
  std::vector<Network> networks;

  bool Trusted(std::string_view text) const {
    // No proxies configured (the usual case): no address to parse per request.
    if (exact.empty() && networks.empty()) return false;
    auto a = ParseAddr(text);
    if (!a) return false;
    if (!exact.empty() && exact.count(Canonical(*a)) != 0) return true;
    for (const auto& n : networks) {
      if (n.Contains(*a)) return true;
    }
    return false;
  }
};

}  // namespace

ClientIPFunc NewClientIPFunc(const std::vector<std::string>& trusted_proxies) {
  auto set = std::make_shared<TrustSet>();
  for (const auto& entry : trusted_proxies) {
    if (entry.find('/') != std::string::npos) {
      if (auto n = ParseNetwork(entry)) set->networks.push_back(*n);
    } else {
      // Kept as written while lookups use the canonical text, so an entry in another spelling does
      // not match.
      set->exact.insert(entry);
    }
  }
  return [set](const httpserver::Request& req) -> std::string {
    const std::string& peer = req.remote_ip;
    if (!set->Trusted(peer)) return peer;
    // Only the first header line counts; walk it from the nearest hop outwards.
    std::string_view header = req.headers.Get("X-Forwarded-For");
    std::vector<std::string_view> elements;
    size_t start = 0;
    while (true) {
      size_t comma = header.find(',', start);
      elements.push_back(
          header.substr(start, comma == std::string_view::npos ? comma : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
      std::string_view element = TrimSpace(*it);
      // Text that is not an address counts as untrusted, so it ends the walk and is returned as it
      // stands.
      if (!element.empty() && !set->Trusted(element)) return std::string(element);
    }
    return peer;
  };
}

}  // namespace middleware
