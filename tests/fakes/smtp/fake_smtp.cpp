/*
 * Speaks the server side of SMTP on a real socket and records what each client did. An accept
 * thread starts one worker per connection; the worker runs Converse over a Conn as the configured
 * behaviour dictates, then files the resulting Session and wakes WaitForSessions. mu_ guards the
 * stop flag, the open descriptors, the workers and the finished sessions. Stop shuts the sockets
 * down to wake blocked threads, and joins the acceptor before the workers.
 */
#include "tests/fakes/smtp/fake_smtp.hpp"

#include "tests/fakes/tls/self_signed.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace fakesmtp {

namespace {

std::string Upper(std::string s) {
  // toupper is undefined for negative values other than EOF, which bytes above 127 become where
  // char is signed; hence the inner cast.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// EVP_DecodeBlock counts padding as zero bytes, so they are cut off afterwards: "AGEAYg==" decodes
// to 6 bytes, loses 2 and leaves NUL a NUL b. Malformed input gives an empty string.
std::string Base64Decode(const std::string& in) {
  if (in.empty() || in.size() % 4 != 0) return {};
  std::string out(in.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  if (n < 0) return {};
  size_t pad = 0;
  if (in.back() == '=') ++pad;
  if (in.size() >= 2 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// "<a@b> SIZE=1" -> "a@b"
std::string Bracketed(const std::string& arg) {
  auto open = arg.find('<');
  // The search starts at the opening bracket, so a stray '>' before it is not matched. Text
  // without both brackets is returned whole.
  auto close = arg.find('>', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return arg;
  return arg.substr(open + 1, close - open - 1);
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("fake smtp: ") + what);
}

}  // namespace

// The certificate and key of the server, made once per server.
struct Server::Tls : fakes::SelfSigned {};

// One client connection, plain or after STARTTLS.
class Server::Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  // Frees only the TLS state. SSL_set_fd does not hand over ownership of the descriptor, and Serve
  // closes it later.
  ~Conn() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }

  int Fd() const { return fd_; }
  bool Tls() const { return ssl_ != nullptr; }

  bool StartTls(SSL_CTX* ctx) {
    // Bytes left in buf_ arrived before the handshake; kept, they would later be read as if they
    // had come encrypted.
    if (!buf_.empty()) return false;  // pipelined plaintext after STARTTLS: refuse
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    return SSL_accept(ssl_) == 1;
  }

  bool Write(const std::string& text) {
    size_t off = 0;
    // One call may take only part of the text, so off advances until all of it is out.
    // MSG_NOSIGNAL covers the plain path, while the TLS path relies on Serve blocking SIGPIPE.
    while (off < text.size()) {
      ssize_t n;
      if (ssl_ != nullptr) {
        n = SSL_write(ssl_, text.data() + off, static_cast<int>(text.size() - off));
      } else {
        n = ::send(fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
      }
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  // One line without its line end; false when the client is gone.
  bool ReadLine(std::string& line) {
    // A read may bring part of a line or several lines, and the rest stays in buf_ for the next
    // call: "NOOP\r\nQU" returns "NOOP" and keeps "QU".
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        line = buf_.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        buf_.erase(0, nl + 1);
        return true;
      }
      // Gives up on a client that sends over 1 MiB without a newline, which bounds the buffer.
      if (buf_.size() > (1u << 20)) return false;
      char chunk[4096];
      ssize_t n = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk)
                                  : ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  std::string buf_;
};

Server::Server(Options options) : options_(std::move(options)), tls_(std::make_unique<Tls>()) {
  cert_pem_ = tls_->Pem();
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Check(listen_fd_ >= 0, "socket");
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  Check(inet_pton(AF_INET, options_.address.c_str(), &addr.sin_addr) == 1, "address");
  Check(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
  Check(::listen(listen_fd_, 16) == 0, "listen");
  socklen_t len = sizeof addr;
  // No port was set before bind, so the kernel chose one, read back here.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the thread uses the listening socket set up above.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

Server::~Server() { Stop(); }

void Server::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    // A second call returns at once, so the destructor may follow an explicit Stop.
    if (stopping_) return;
    stopping_ = true;
    // Shut down but not closed: a blocked read wakes up, while the descriptor number stays with
    // its worker until Serve closes it.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // After this join nothing more is added to workers_, so the list taken below is complete.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  // Joined without holding mu_, since each worker needs it to finish Serve.
  for (auto& t : workers) t.join();
}

std::vector<Session> Server::Sessions() const {
  std::lock_guard lock(mu_);
  return done_;
}

// Counts conversations that have ended, not connections made. When the wait runs out, the result
// may hold fewer than n.
std::vector<Session> Server::WaitForSessions(size_t n, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, wait, [&] { return done_.size() >= n; });
  return done_;
}

void Server::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      std::lock_guard lock(mu_);
      // accept4 fails both after Stop's shutdown and on passing errors; only the flag tells them
      // apart.
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mu_);
    // Stop may have run between accept4 and the lock. Its pass over open_fds_ missed this
    // descriptor, so it is closed here and gets no worker.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void Server::Serve(int fd) {
  // OpenSSL writes with plain write(): a client that hung up must give EPIPE
  // here, not kill the test process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  Session s;
  {
    // The inner block ends the Conn, and with it the SSL object, while fd is still open.
    Conn conn(fd);
    Converse(conn, s);
  }
  std::lock_guard lock(mu_);
  // Removed and closed under one lock: the kernel may reuse the number at once, and Stop must not
  // shut down an unrelated socket.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
  done_.push_back(std::move(s));
  cv_.notify_all();
}

// Keeps silent until the client leaves, the server stops or stall_limit passes. Polling in 50 ms
// slices lets it notice stopping_. It reads the raw socket even after STARTTLS, as the bytes are
// thrown away anyway.
void Server::Stall(Conn& conn, Session& s) {
  auto until = std::chrono::steady_clock::now() + options_.stall_limit;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{conn.Fd(), POLLIN | POLLRDHUP, 0};
    int r = ::poll(&p, 1, 50);
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    if (r <= 0) continue;
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      s.client_left_during_stall = true;
      return;
    }
    // Whatever the client sends meanwhile is dropped unanswered.
    char chunk[512];
    if (::recv(conn.Fd(), chunk, sizeof chunk, 0) <= 0) {
      s.client_left_during_stall = true;
      return;
    }
  }
}

// Handles one command per turn of the loop and fills s as it goes. Serve files the session however
// this returns, so an early return keeps what was gathered so far.
void Server::Converse(Conn& conn, Session& s) {
  const Behaviour b = options_.behaviour;
  if (b == Behaviour::kStallGreeting) return Stall(conn, s);
  if (b == Behaviour::kRejectGreeting) {
    conn.Write("554 5.3.2 not accepting mail\r\n");
    return;
  }
  if (!conn.Write("220 localhost ESMTP fake\r\n")) return;

  bool greeted = false;
  std::string line;
  while (conn.ReadLine(line)) {
    auto sp = line.find(' ');
    std::string verb = Upper(line.substr(0, sp));
    std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (verb == "MAIL" || verb == "RCPT") {  // MAIL FROM:<a>, RCPT TO:<b>
      // Splitting at the space would leave "FROM:<a@b>" as the argument; splitting at the colon
      // leaves "<a@b>".
      auto colon = line.find(':');
      arg = colon == std::string::npos ? "" : line.substr(colon + 1);
    }
    s.verbs.push_back(verb);

    if (verb == "EHLO" || verb == "HELO") {
      s.greeting_name = arg;
      greeted = true;
      if (verb == "HELO") {
        conn.Write("250 localhost\r\n");
      } else {
        std::string reply = "250-localhost greets " + arg + "\r\n";
        if (options_.offer_starttls && !conn.Tls()) reply += "250-STARTTLS\r\n";
        if (options_.offer_auth) reply += "250-AUTH PLAIN\r\n";
        // The space after 250 marks the last line of a multi-line reply, so the optional
        // extensions with their hyphens must come before it.
        reply += "250 8BITMIME\r\n";
        conn.Write(reply);
      }
      if (b == Behaviour::kStallAfterEhlo) return Stall(conn, s);
    } else if (verb == "STARTTLS") {
      if (!options_.offer_starttls || conn.Tls()) {
        conn.Write("502 5.5.1 not offered\r\n");
        continue;
      }
      conn.Write("220 2.0.0 ready to start TLS\r\n");
      // The 220 goes out in plaintext before the handshake starts. If the handshake fails, the
      // session is filed with tls still unset.
      if (!conn.StartTls(tls_->ctx)) return;
      s.tls = true;
      greeted = false;  // the client must greet again
    } else if (verb == "AUTH") {
      auto msp = arg.find(' ');
      s.auth_mechanism = Upper(arg.substr(0, msp));
      std::string response = msp == std::string::npos ? "" : arg.substr(msp + 1);
      if (!options_.offer_auth || s.auth_mechanism != "PLAIN") {
        conn.Write("504 5.5.4 mechanism not supported\r\n");
        continue;
      }
      // The client may send its response along with AUTH or wait for the empty 334 challenge and
      // send it as the next line.
      if (response.empty()) {
        conn.Write("334 \r\n");
        if (!conn.ReadLine(response)) return;
      }
      // authzid NUL user NUL password
      std::string plain = Base64Decode(response);
      // NUL a NUL b has first at 0 and second at 2, giving user "a" and password "b"; anything
      // before the first NUL is ignored. A response that failed to decode is empty, finds no NUL
      // and gets the 501.
      auto first = plain.find('\0');
      auto second = first == std::string::npos ? first : plain.find('\0', first + 1);
      if (second == std::string::npos) {
        conn.Write("501 5.5.2 malformed response\r\n");
        continue;
      }
      s.auth_user = plain.substr(first + 1, second - first - 1);
      std::string pass = plain.substr(second + 1);
      s.auth_over_tls = conn.Tls();
      // With an empty options_.user no login succeeds, but MAIL then does not ask for one either.
      if (s.auth_user == options_.user && pass == options_.password && !options_.user.empty()) {
        s.authenticated = true;
        conn.Write("235 2.7.0 authenticated\r\n");
      } else {
        conn.Write("535 5.7.8 bad credentials\r\n");
      }
    } else if (verb == "MAIL") {
      if (!greeted) {
        conn.Write("503 5.5.1 greet first\r\n");
      } else if (!options_.user.empty() && !s.authenticated) {
        conn.Write("530 5.7.0 authentication required\r\n");
      } else if (b == Behaviour::kRejectSender) {
        conn.Write("550 5.7.1 sender refused\r\n");
      } else {
        s.mail_from = Bracketed(arg);
        conn.Write("250 2.1.0 ok\r\n");
      }
    } else if (verb == "RCPT") {
      if (b == Behaviour::kRejectRecipient) {
        conn.Write("550 5.1.1 no such user\r\n");
      } else {
        s.recipients.push_back(Bracketed(arg));
        conn.Write("250 2.1.5 ok\r\n");
      }
    } else if (verb == "DATA") {
      // Refused recipients are not recorded, so under kRejectRecipient DATA ends up here.
      if (s.recipients.empty()) {
        conn.Write("554 5.5.1 no valid recipients\r\n");
        continue;
      }
      conn.Write("354 end with <CRLF>.<CRLF>\r\n");
      std::string msg;
      for (;;) {
        if (!conn.ReadLine(line)) return;
        if (line == ".") break;
        // Undoes SMTP dot-stuffing: "..x" becomes ".x". The end test comes first, so a stuffed
        // ".." is kept as a "." line of the message.
        if (!line.empty() && line[0] == '.') line.erase(0, 1);
        msg += line;
        msg += "\r\n";
      }
      // Stored before the behaviour is looked at, so a stalled or refused message can still be
      // inspected; message_accepted tells the difference.
      s.message = msg;
      if (b == Behaviour::kStallAfterData) return Stall(conn, s);
      if (b == Behaviour::kRejectData) {
        conn.Write("554 5.6.0 message refused\r\n");
      } else {
        s.message_accepted = true;
        conn.Write("250 2.0.0 queued\r\n");
      }
    } else if (verb == "RSET" || verb == "NOOP") {
      conn.Write("250 2.0.0 ok\r\n");
    } else if (verb == "QUIT") {
      // Set before the stall, so the session shows that QUIT arrived even when it gets no answer.
      s.quit = true;
      if (b == Behaviour::kStallQuit) return Stall(conn, s);
      conn.Write("221 2.0.0 bye\r\n");
      return;
    } else {
      conn.Write("502 5.5.2 command not recognised\r\n");
    }
  }
}

}  // namespace fakesmtp
