#pragma once
// A fake push service: HTTPS on a loopback address (127.0.0.1 or 127.0.0.2)
// with the self-signed certificate of tests/fakes/tls, recording each request
// (method, path, headers, body) and answering as scripted per path: a status,
// a redirect, a reply after a delay, or a reset connection.
//
// It can also stand for the browser behind a path (a Subscriber decrypts the
// aes128gcm body with the subscription's private key and auth secret) and
// for a push service that demands VAPID: it then verifies each request's
// token (signature, audience, expiry) against the expected public key and
// answers 401 without one and 403 for one that does not hold, as push
// services do. Its crypto is its own (OpenSSL's HMAC, ECDH, AES-GCM and
// ECDSA), not the server's.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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
  int status = 0;  // the status the fake answers (0: it resets the connection)
  // With a subscriber on the path: the decrypted payload, or why it failed.
  std::string plaintext;
  std::string decrypt_error;
  // With VAPID required: why the token was refused (empty when it held), and
  // its claims.
  std::string vapid_error;
  std::string jwt_aud;
  std::string jwt_sub;
  int64_t jwt_exp = 0;
};

// The browser's side of one subscription: a P-256 key pair and an auth secret.
class Subscriber {
 public:
  Subscriber();
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;
  // The subscription's keys as a browser hands them over (base64url).
  std::string P256dh() const;
  std::string Auth() const;
  // The payload of an aes128gcm body; throws std::runtime_error saying why not.
  std::string Decrypt(const std::string& body) const;

 private:
  void* key_ = nullptr;  // EVP_PKEY
  std::string public_raw_;
  std::string auth_;
};

// How a push service judges a VAPID Authorization header for the expected
// public key (base64url) and its own origin: {0, ""} when it holds, {401, why}
// without one, {403, why} for a wrong key, a bad signature, another audience,
// an expired token or one beyond 24 hours. Fills the claims into r.
std::pair<int, std::string> CheckVapid(const std::string& header, const std::string& key,
                                       const std::string& origin, Recorded& r);

// Base64url without padding, and back (throws std::runtime_error on bad text).
std::string B64URL(const std::string& bytes);
std::string UnB64URL(const std::string& text);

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
  // Bodies to this path are decrypted for the subscriber (400 when they fail).
  void AddSubscriber(const std::string& path, std::shared_ptr<const Subscriber> subscriber);
  // Every request must carry a VAPID authorisation of this public key
  // (base64url) whose token names this server's origin and has not expired.
  void RequireVapid(std::string public_key);
  // "https://<address>:<port>", the audience tokens must name.
  std::string Origin() const { return BaseURL(); }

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
  std::map<std::string, std::shared_ptr<const Subscriber>> subscribers_;
  std::string vapid_key_;
  std::chrono::milliseconds delay_{0};
};

}  // namespace fakepush
