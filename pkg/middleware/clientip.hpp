#pragma once
// The client address of a request: the peer, or behind a trusted proxy the
// rightmost X-Forwarded-For element that is not itself a trusted proxy.
#include <functional>
#include <string>
#include <vector>

#include "pkg/httpserver/http.hpp"

namespace middleware {

using ClientIPFunc = std::function<std::string(const httpserver::Request&)>;

// Builds the function once from the trusted-proxy list: entries with "/" are
// networks (IPv4 or IPv6 CIDR; unparsable ones are dropped), other entries are
// exact addresses in canonical text form.
ClientIPFunc NewClientIPFunc(const std::vector<std::string>& trusted_proxies);

}  // namespace middleware
