#pragma once
// A fake push service: HTTPS on a loopback address (127.0.0.1 or 127.0.0.2)
// with the self-signed certificate of tests/fakes/tls, recording each request
// (method, path, headers, body) and answering as scripted per path: a status,
// a redirect, a reply after a delay, or a reset connection.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {
struct SelfSigned;
}

namespace fakepush {

struct Recorded {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct Script {
  int status = 201;
  std::string location;                  // sent with a 3xx status
  std::chrono::milliseconds delay{0};    // the answer waits this long (ends at Stop)
  bool reset = false;                    // the connection is reset instead of answered
};

class Server {
 public:
  // tls: shared between servers so one CA file trusts them all; made when empty.
  explicit Server(std::string address = "127.0.0.1",
                  std::shared_ptr<fakes::SelfSigned> tls = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t Port() const { return port_; }
  // "https://<address>:<port>"
  std::string BaseURL() const;
  std::shared_ptr<fakes::SelfSigned> Tls() const { return tls_; }
  std::string CertificatePem() const;

  // The answer of one path; unscripted paths answer 201.
  void SetScript(const std::string& path, Script script);
  // Every path waits this long first.
  void SetDelay(std::chrono::milliseconds delay);

  std::vector<Recorded> Requests() const;
  std::vector<Recorded> RequestsTo(const std::string& path) const;
  // Waits until at least n requests were recorded (false when the wait ran out).
  bool WaitForRequests(size_t n, std::chrono::milliseconds wait = std::chrono::seconds(15)) const;
  // Connections open right now, and the most ever open at once.
  int OpenConnections() const;
  int MaxOpenConnections() const;
  // Requests answered, reset or abandoned by their client.
  size_t Finished() const;
  void ClearRequests();

  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);
  // Sleeps up to d; false when the server stops meanwhile.
  bool Wait(std::chrono::milliseconds d);

  std::string address_;
  std::shared_ptr<fakes::SelfSigned> tls_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  int open_ = 0;
  int max_open_ = 0;
  size_t finished_ = 0;
  std::vector<int> open_fds_;
  std::vector<Recorded> requests_;
  std::map<std::string, Script> scripts_;
  std::chrono::milliseconds delay_{0};
};

}  // namespace fakepush
