#pragma once
// A small ESMTP server on loopback for mailer tests: EHLO/HELO, STARTTLS with a
// self-signed certificate made at start, AUTH PLAIN, MAIL/RCPT/DATA and QUIT.
// It records what each connection did, and can stall or refuse on purpose.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakesmtp {

enum class Behaviour {
  kNormal,
  kStallGreeting,    // accepts the connection and never greets
  kStallAfterEhlo,   // answers EHLO/HELO, then reads nothing more
  kStallAfterData,   // takes the message, then never answers it
  kStallQuit,        // never answers QUIT
  kRejectGreeting,   // greets with 554
  kRejectSender,     // 550 to MAIL
  kRejectRecipient,  // 550 to RCPT
  kRejectData,       // 554 after the message
};

struct Options {
  std::string address = "127.0.0.1";
  bool offer_starttls = true;
  bool offer_auth = true;
  // When user is set, MAIL needs a successful AUTH PLAIN with these.
  std::string user;
  std::string password;
  Behaviour behaviour = Behaviour::kNormal;
  // A stall ends when the client leaves, the server stops, or after this long.
  std::chrono::milliseconds stall_limit{20'000};
};

// What one connection did, recorded when it ends.
struct Session {
  std::string greeting_name;   // argument of the last EHLO/HELO
  bool tls = false;            // STARTTLS completed
  std::string auth_mechanism;  // empty when AUTH was never sent
  std::string auth_user;       // user given in an AUTH PLAIN exchange
  bool authenticated = false;
  bool auth_over_tls = false;
  std::string mail_from;  // inside the angle brackets
  std::vector<std::string> recipients;
  std::string message;  // DATA as received, dots unstuffed, CRLF kept
  bool message_accepted = false;
  std::vector<std::string> verbs;  // command verbs in order, upper case
  bool quit = false;
  bool client_left_during_stall = false;
};

class Server {
 public:
  explicit Server(Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t Port() const { return port_; }
  const std::string& Address() const { return options_.address; }
  // The server certificate (self-signed, for localhost, 127.0.0.1 and 127.0.0.2).
  const std::string& CertificatePem() const { return cert_pem_; }

  // Sessions that have ended so far.
  std::vector<Session> Sessions() const;
  // Waits until at least n sessions have ended (or the wait runs out).
  std::vector<Session> WaitForSessions(size_t n,
                                       std::chrono::milliseconds wait = std::chrono::seconds(10));

  void Stop();

 private:
  struct Tls;
  class Conn;

  void AcceptLoop();
  void Serve(int fd);
  void Converse(Conn& conn, Session& s);
  // Waits for the client to leave, the server to stop or the stall limit.
  void Stall(Conn& conn, Session& s);

  Options options_;
  std::unique_ptr<Tls> tls_;
  std::string cert_pem_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::vector<Session> done_;
};

}  // namespace fakesmtp
