#pragma once
// A TCP forwarder on 127.0.0.1 that stands for a service a test can take
// away and bring back: while open it passes bytes both ways to the target;
// closed, its port refuses connections and every connection through it is cut;
// frozen, it stands for a stopped server (SIGSTOP): connections stay open and
// the kernel still takes new ones and what is sent, but nothing is read or
// answered until it thaws.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace testproxy {

class TcpProxy {
 public:
  // Forwards `port` (0: a free one, chosen now and kept) to 127.0.0.1:target.
  // Starts closed: nothing listens on the port until Open.
  TcpProxy(uint16_t port, uint16_t target);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  uint16_t Port() const { return port_; }
  void Open();
  // Stops listening and cuts every connection made through it.
  void Close();
  void Freeze() { frozen_.store(true); }
  void Thaw() { frozen_.store(false); }

 private:
  void Accept(int listener);
  void Pump(int client, int upstream);

  uint16_t port_;
  uint16_t target_;
  std::mutex mu_;
  int listener_ = -1;
  std::atomic<bool> open_{false};
  std::atomic<bool> frozen_{false};
  std::thread acceptor_;
  std::vector<int> sockets_;
  std::vector<std::thread> pumps_;
};

}  // namespace testproxy
