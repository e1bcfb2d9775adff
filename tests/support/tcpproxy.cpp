/*
 * Relays TCP connections between a loopback port and a target port on blocking threads. Open
 * starts one acceptor, which connects each client to the target and gives the pair a pump thread
 * copying both ways. Close clears open_, shuts the sockets down to wake those threads, joins them
 * and only then closes the descriptors.
 */
#include "tests/support/tcpproxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace testproxy {
namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int Listen(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("tcpproxy: socket");
  // Lets Open bind the same port again after Close while old connections linger in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    throw std::runtime_error("tcpproxy: cannot listen on " + std::to_string(port));
  }
  return fd;
}

// Binding port 0 makes the kernel pick a port, which getsockname reads back.
uint16_t FreePort() {
  const int fd = Listen(0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

TcpProxy::TcpProxy(uint16_t port, uint16_t target)
    : port_(port == 0 ? FreePort() : port), target_(target) {}

TcpProxy::~TcpProxy() { Close(); }

void TcpProxy::Open() {
  std::lock_guard lock(mu_);
  if (open_.load()) return;
  listener_ = Listen(port_);
  open_.store(true);
  acceptor_ = std::thread([this, fd = listener_] { Accept(fd); });
}

void TcpProxy::Close() {
  std::vector<std::thread> pumps;
  std::thread acceptor;
  {
    std::lock_guard lock(mu_);
    if (!open_.load()) return;
    open_.store(false);
    ::shutdown(listener_, SHUT_RDWR);
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    pumps.swap(pumps_);
    acceptor = std::move(acceptor_);
  }
  // Joined without mu_, because the acceptor takes it to register a pair and would otherwise
  // deadlock with this thread.
  if (acceptor.joinable()) acceptor.join();
  for (auto& t : pumps) t.join();
  std::lock_guard lock(mu_);
  for (int fd : sockets_) ::close(fd);
  sockets_.clear();
  ::close(listener_);
  listener_ = -1;
}

void TcpProxy::Accept(int listener) {
  for (;;) {
    if (frozen_.load()) {
      // Taken by the kernel into the backlog, never by the server.
      if (!open_.load()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    pollfd p{listener, POLLIN, 0};
    // The 100 ms timeout lets the loop notice a freeze or a close while no client arrives.
    if (::poll(&p, 1, 100) < 0 || !open_.load()) return;
    if ((p.revents & POLLIN) == 0) continue;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (!open_.load()) return;
      continue;
    }
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(target_);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (upstream >= 0) ::close(upstream);
      ::close(client);
      continue;
    }
    std::lock_guard lock(mu_);
    // Close may have taken pumps_ during the connect; a pump added now would miss its join, so the
    // pair is dropped here.
    if (!open_.load()) {
      ::close(client);
      ::close(upstream);
      return;
    }
    sockets_.push_back(client);
    sockets_.push_back(upstream);
    pumps_.emplace_back([this, client, upstream] { Pump(client, upstream); });
  }
}

void TcpProxy::Pump(int client, int upstream) {
  char buf[16384];
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  while (open_.load()) {
    if (frozen_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (::poll(fds, 2, 100) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      // End of stream or an error on one side cuts both. The descriptors are only shut down, since
      // Close still holds them in sockets_ and closes them itself.
      if (n <= 0) {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(upstream, SHUT_RDWR);
        return;
      }
      // send may accept only part of the buffer, so it repeats until all n bytes reach the other
      // side, fds[1 - i].
      for (ssize_t sent = 0; sent < n;) {
        const ssize_t w = ::send(fds[1 - i].fd, buf + sent, static_cast<size_t>(n - sent),
                                 MSG_NOSIGNAL);
        if (w <= 0) return;
        sent += w;
      }
    }
  }
}

}  // namespace testproxy
