#pragma once
// Loopback TCP ports for client time-out tests: one that takes connections and
// never answers, and one that nothing listens on.

namespace silent {

// Listens on 127.0.0.1 at a free port; connections wait in the backlog
// unanswered until the server goes away. With `full_backlog` the backlog is
// full from the start, so a connect never completes its handshake (as with a
// host that drops packets).
class Server {
 public:
  explicit Server(bool full_backlog = false);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int Port() const { return port_; }
  // Listens again on the same port, then closes the old listening socket,
  // which resets every connection waiting in its backlog.
  void Reset();

 private:
  int fd_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

// A loopback port that was just free and is closed again: connecting to it is
// refused.
int ClosedPort();

}  // namespace silent
