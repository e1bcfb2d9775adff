#include "tests/fakes/silent/silent.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace silent {

Server::Server(bool full_backlog) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "silent: socket");
  // Shared with the listener Reset opens before it closes this one.
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_, full_backlog ? 0 : 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd_);
    throw std::system_error(err, std::generic_category(), "silent: listen");
  }
  port_ = ntohs(addr.sin_port);
  if (!full_backlog) return;
  // A backlog of 0 holds one connection: once it is in, the kernel drops the
  // SYN of every later one.
  filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    if (filler_ >= 0) ::close(filler_);
    ::close(fd_);
    throw std::system_error(err, std::generic_category(), "silent: fill backlog");
  }
}

void Server::Reset() {
  // The next listener is up before the old one closes: a connect that the
  // reset's failure sets off at once finds the port listening, never refused.
  const int next = ::socket(AF_INET, SOCK_STREAM, 0);
  if (next < 0) throw std::system_error(errno, std::generic_category(), "silent: socket");
  const int on = 1;
  ::setsockopt(next, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(next, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  if (::bind(next, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(next, 16) != 0) {
    const int err = errno;
    ::close(next);
    throw std::system_error(err, std::generic_category(), "silent: listen again");
  }
  ::close(fd_);  // resets every connection waiting in the old backlog
  fd_ = next;
}

Server::~Server() {
  if (filler_ >= 0) ::close(filler_);
  ::close(fd_);
}

int ClosedPort() {
  Server s;
  return s.Port();  // closed again when s goes away
}

}  // namespace silent
