#include "tests/fakes/push/fake_push.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "tests/fakes/tls/self_signed.hpp"

namespace fakepush {
namespace {

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Reads one request over TLS: the head up to the blank line, then
// Content-Length bytes of body. False when the client left or sent garbage.
bool ReadRequest(SSL* ssl, Recorded& r) {
  std::string buf;
  size_t head_end = std::string::npos;
  char chunk[4096];
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > (1u << 20)) return false;
    const int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
  const std::string head = buf.substr(0, head_end);
  r.body = buf.substr(head_end + 4);
  size_t pos = head.find("\r\n");
  const std::string first = head.substr(0, pos);
  const size_t sp1 = first.find(' ');
  const size_t sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  r.method = first.substr(0, sp1);
  r.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  while (pos != std::string::npos) {
    const size_t next = head.find("\r\n", pos + 2);
    const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos
                                                                             : next - pos - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.headers[Lower(line.substr(0, colon))] = value;
    }
    pos = next;
  }
  size_t length = 0;
  if (auto it = r.headers.find("content-length"); it != r.headers.end()) {
    length = static_cast<size_t>(std::stoul(it->second));
  }
  while (r.body.size() < length) {
    const int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return false;
    r.body.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Server::Server(std::string address, std::shared_ptr<fakes::SelfSigned> tls)
    : address_(std::move(address)), tls_(tls ? std::move(tls) : std::make_shared<fakes::SelfSigned>()) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("fake push: socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1) {
    throw std::runtime_error("fake push: address");
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 512) != 0) {
    throw std::runtime_error("fake push: bind");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

Server::~Server() { Stop(); }

std::string Server::BaseURL() const { return "https://" + address_ + ":" + std::to_string(port_); }

std::string Server::CertificatePem() const { return tls_->Pem(); }

void Server::SetScript(const std::string& path, Script script) {
  std::lock_guard lock(mu_);
  scripts_[path] = std::move(script);
}

void Server::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  delay_ = delay;
}

std::vector<Recorded> Server::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<Recorded> Server::RequestsTo(const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<Recorded> out;
  for (const auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

bool Server::WaitForRequests(size_t n, std::chrono::milliseconds wait) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, wait, [&] { return requests_.size() >= n; });
}

int Server::OpenConnections() const {
  std::lock_guard lock(mu_);
  return open_;
}

int Server::MaxOpenConnections() const {
  std::lock_guard lock(mu_);
  return max_open_;
}

size_t Server::Finished() const {
  std::lock_guard lock(mu_);
  return finished_;
}

void Server::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

void Server::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return open_ == 0; });
}

void Server::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    max_open_ = std::max(max_open_, ++open_);
    // Detached: a burst of connections leaves no thread behind once served.
    std::thread([this, fd] { Serve(fd); }).detach();
  }
}

bool Server::Wait(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

void Server::Serve(int fd) {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  SSL* ssl = SSL_new(tls_->ctx);
  SSL_set_fd(ssl, fd);
  bool reset = false;
  if (SSL_accept(ssl) == 1) {
    Recorded r;
    if (ReadRequest(ssl, r)) {
      Script script;
      std::chrono::milliseconds delay{0};
      {
        std::lock_guard lock(mu_);
        requests_.push_back(r);
        if (auto it = scripts_.find(r.path); it != scripts_.end()) script = it->second;
        delay = delay_ + script.delay;
      }
      cv_.notify_all();
      if (delay.count() == 0 || Wait(delay)) {
        if (script.reset) {
          reset = true;
        } else {
          std::string answer = "HTTP/1.1 " + std::to_string(script.status) + " " +
                               Reason(script.status) + "\r\n";
          if (!script.location.empty()) answer += "Location: " + script.location + "\r\n";
          answer += "Content-Length: 0\r\nConnection: close\r\n\r\n";
          SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
          SSL_shutdown(ssl);
        }
      }
    }
  }
  SSL_free(ssl);
  if (reset) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  std::lock_guard lock(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
  --open_;
  ++finished_;
  cv_.notify_all();
}

}  // namespace fakepush
