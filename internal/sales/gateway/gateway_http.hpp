#pragma once
// One outgoing call to the payment gateway: HTTP Basic with the server key
// and an empty password, JSON headers, one deadline for the whole exchange,
// no retry and no redirect.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sales {

struct GatewayRequest {
  std::string method = "GET";
  std::string url;
  std::string server_key;
  std::optional<std::string> body;  // sent with Content-Type application/json
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{5000};
};

struct GatewayReply {
  long status = 0;
  std::string body;
};

// The gateway's answer, whatever its status. A transport failure throws
// ErrGatewayTimeout when the deadline ran out, else "payment gateway request
// failed"; an answer body beyond 1 MiB counts as a transport failure.
GatewayReply GatewayRoundTrip(const GatewayRequest& req);

inline constexpr const char* kGatewayRequestFailed = "payment gateway request failed";

}  // namespace sales
