#pragma once
// One outgoing HTTP round trip over libcurl: no redirects, no proxy from the
// environment, plain http or https only, a deadline for the whole exchange
// and a cap on the answer read into memory.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/trace/trace.hpp"

namespace httpclient {

struct Request {
  std::string method = "GET";  // GET or POST
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as is with POST
  std::chrono::milliseconds timeout{30000};
  size_t max_answer_bytes = 64u << 20;
  // Asked while the exchange runs (about once a second, more often while data
  // flows): true ends it, e.g. when the incoming request that asked for it
  // was abandoned.
  std::function<bool()> abandoned;
  // When set, the answer's body is handed over here as it arrives, with the
  // answer's status, instead of being read into Reply::body (and with no
  // cap); false ends the exchange as abandoned. Called on the thread that
  // runs the exchange.
  std::function<bool(long status, std::string_view bytes)> on_body;
  // The call's span under the request that builds it (none outside one); a
  // call run by another thread carries it there.
  trace::PeerSpan span = trace::PeerSpan::Start();
};

struct Reply {
  long status = 0;
  std::string body;
};

// A transport failure, a time-out, an answer over the cap or a request that
// could not be built.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  bool timed_out = false;
  bool abandoned = false;
};

Reply RoundTrip(const Request& req);

}  // namespace httpclient
