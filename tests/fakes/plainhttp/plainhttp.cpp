/*
 * Runs a small HTTP/1.1 peer on a loopback port, with one thread accepting connections and one
 * worker thread per connection. A worker reads the request head, asks the script for a reply,
 * records the request, waits out the reply's delay and then answers or resets; once the server is
 * stopping it sends nothing. The mutex guards the request log, the open descriptors and the stop
 * flag, and the condition variable lets a stop cut a delay short. The script runs outside the
 * lock, so calls for parallel connections can overlap.
 */
#include "tests/fakes/plainhttp/plainhttp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace plainhttp {
namespace {

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

void SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // MSG_NOSIGNAL turns a write to a departed client into an error return; without it SIGPIPE
    // would end the process.
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

Server::Server(std::function<Reply(const Recorded&)> script) : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) throw std::runtime_error("fake peer: socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake peer: bind");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, so the descriptor and port are set before the thread runs.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

Server::~Server() { Stop(); }

std::string Server::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<Recorded> Server::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void Server::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

// The lock is released before the joins because workers need it to deregister. The acceptor is
// joined first, so workers_ can't grow while it is walked.
void Server::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    // Only shut down here, which wakes a blocked recv; the worker closes its own descriptor.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
}

void Server::AcceptLoop() {
  for (;;) {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    // Checking the flag and registering under one lock means that either Stop finds this
    // descriptor in the list or the loop sees the flag and closes it.
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void Server::Serve(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < (64u << 10)) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  Recorded r;
  const auto line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = line.find(' ', sp1 + 1);
  if (sp1 != std::string::npos && sp2 != std::string::npos) {
    r.method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const auto q = target.find('?');
    // "/a?x=1" gives path "/a" and query "x=1"; without a '?' the whole target is the path.
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
  }
  size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    const auto end = head.find("\r\n", at);
    // An empty line, where the next CRLF sits right at the cursor, ends the headers.
    if (end == std::string::npos || end == at) break;
    const std::string field = head.substr(at, end - at);
    const auto colon = field.find(':');
    if (colon != std::string::npos) {
      std::string name = field.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::string value = field.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.headers[name] = value;
    }
    at = end + 2;
  }
  const Reply reply = script_(r);
  bool stopped = false;
  {
    std::unique_lock lock(mu_);
    // Recorded before the delay, so a test can see the request while its reply is still pending.
    requests_.push_back(r);
    if (reply.delay.count() > 0) {
      stopped = cv_.wait_for(lock, reply.delay, [this] { return stopping_; });
    }
    stopped = stopped || stopping_;
  }
  if (reply.reset && !stopped) {
    // A zero linger time makes close send a reset instead of an orderly end.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else if (!stopped) {
    SendAll(fd, "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                    reply.body);
  }
  std::lock_guard lock(mu_);
  // Removed and closed under one lock, so Stop can't shut down a number the kernel has already
  // reused.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

}  // namespace plainhttp
