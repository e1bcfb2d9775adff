#pragma once
// A plain-HTTP peer on 127.0.0.1 for the fakes of outside services: one
// request per connection, each recorded (method, path, raw query, headers)
// and answered by a script: a status and body, after a delay, or a reset.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plainhttp {

struct Recorded {
  std::string method;
  std::string path;
  std::string query;                           // still encoded, as sent
  std::map<std::string, std::string> headers;  // names in lower case
};

struct Reply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  // waits this long first (ends at Stop)
  bool reset = false;                  // the connection is reset instead
};

class Server {
 public:
  explicit Server(std::function<Reply(const Recorded&)> script);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t Port() const { return port_; }
  std::string BaseURL() const;
  std::vector<Recorded> Requests() const;
  void ClearRequests();
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);

  std::function<Reply(const Recorded&)> script_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::vector<Recorded> requests_;
};

}  // namespace plainhttp
