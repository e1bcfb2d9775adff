#pragma once
// A small blocking HTTP/1.1 client for black-box tests against 127.0.0.1.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testhttp {

struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct Call {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  bool chunked = false;  // send the body without Content-Length
  std::chrono::milliseconds timeout{30'000};
};

// One request on a new connection. Throws std::runtime_error when the exchange fails.
Reply Do(uint16_t port, const Call& call);
Reply Get(uint16_t port, const std::string& target,
          std::vector<std::pair<std::string, std::string>> headers = {});

// A kept-open connection for several requests.
class Connection {
 public:
  explicit Connection(uint16_t port);
  ~Connection();
  Reply Do(const Call& call);
  // True when the server closed the connection.
  bool Closed();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Exchanges with the server under test on `port` are appended, one JSON line
// each (method, target, JSON request body, status, content type, body), to a file of this process
// under the directory named by ERP_API_RECORD, when that is set; the answers
// are checked against docs/openapi.yaml after the tests (tools/api).
void RecordExchangesWith(uint16_t port);
void ForgetExchangesWith(uint16_t port);

// A free TCP port on 127.0.0.1 at the time of the call.
uint16_t FreePort();

}  // namespace testhttp
