/*
 * Plays both far ends of Web Push: a TLS server that takes the pushes, and a subscriber that holds
 * the browser's keys and opens the encrypted bodies. Each connection gets a detached thread that
 * reads one request, checks its VAPID token if a key is required, decrypts the body if a
 * subscriber is registered for the path, records the outcome and sends the scripted or refusing
 * status. One mutex guards the settings, log and counters. One condition variable wakes delayed
 * replies, callers waiting for requests, and Stop, which waits until no connection is open.
 */
#include "tests/fakes/push/fake_push.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <cctype>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "tests/fakes/tls/self_signed.hpp"

namespace fakepush {
namespace {

std::string Lower(std::string s) {
  // The inner cast matters for bytes above 127: tolower is undefined for the negative values a
  // signed char would give.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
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
    // Caps a head that never ends at about 1 MiB.
    if (buf.size() > (1u << 20)) return false;
    const int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
  const std::string head = buf.substr(0, head_end);
  // The last read may have run past the blank line; those bytes start the body, and the loop at
  // the end fetches only what is missing.
  r.body = buf.substr(head_end + 4);
  size_t pos = head.find("\r\n");
  const std::string first = head.substr(0, pos);
  const size_t sp1 = first.find(' ');
  const size_t sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  r.method = first.substr(0, sp1);
  r.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // pos stands on the CRLF before a header line, hence the steps of 2. On the last line next is
  // npos, so the line takes the rest of the head and the loop ends.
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
  // Without a Content-Length nothing more is read, and the body is whatever came along with the
  // head.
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

const unsigned char* U(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// One-shot HMAC-SHA-256 giving 32 raw bytes; Decrypt builds both the extract and the expand steps
// of HKDF from it.
std::string Hmac(const std::string& key, const std::string& data) {
  unsigned char out[32];
  size_t n = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(), U(data),
                data.size(), out, sizeof out, &n) == nullptr) {
    throw std::runtime_error("hmac");
  }
  return std::string(reinterpret_cast<char*>(out), n);
}

// A P-256 public key from its uncompressed point.
EVP_PKEY* PublicKey(const std::string& point) {
  // The caller owns the returned key and must free it. Null means OpenSSL did not accept the
  // point, so callers test for it before use.
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return key;
}

}  // namespace

std::string B64URL(const std::string& bytes) {
  // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock writes. A
  // 16-byte input needs 25 bytes, encodes to 24 characters, and is 22 long once the two '=' are
  // dropped.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), U(bytes),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string UnB64URL(const std::string& text) {
  std::string in = text;
  for (char& c : in) c = c == '-' ? '+' : c == '_' ? '/' : c;
  // Restores the dropped padding: 22 characters need 2, 24 need none. A remainder of 1 would need
  // 3, and no input encodes to such a length, so it is refused.
  const size_t pad = (4 - in.size() % 4) % 4;
  if (pad == 3) throw std::runtime_error("base64url length");
  in.append(pad, '=');
  std::string out(in.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), U(in),
                                static_cast<int>(in.size()));
  if (n < 0) throw std::runtime_error("base64url text");
  // EVP_DecodeBlock counts padding as zero bytes: 24 characters decode to 18, and taking off 2
  // pads leaves the true 16.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// Returns status 0 and an empty reason when the token is accepted. A missing scheme, token or key
// gives 401; every later failure gives 403. The claims are copied into r only after the signature
// has verified, so recorded claims come from a token signed with the expected key.
std::pair<int, std::string> CheckVapid(const std::string& header, const std::string& want_key,
                                       const std::string& origin, Recorded& r) {
  if (Lower(header.substr(0, 6)) != "vapid ") return {401, "no vapid authorisation"};
  std::string t, k;
  size_t pos = 6;
  // Splits at commas and trims blanks, so "t=abc, k=def" yields both values in either order. After
  // the last part pos is past the end, which stops the loop.
  while (pos < header.size()) {
    size_t end = header.find(',', pos);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(pos, end - pos);
    part.erase(0, part.find_first_not_of(' '));
    part.erase(part.find_last_not_of(' ') + 1);
    if (part.rfind("t=", 0) == 0) t = part.substr(2);
    if (part.rfind("k=", 0) == 0) k = part.substr(2);
    pos = end + 1;
  }
  if (t.empty() || k.empty()) return {401, "no token or key"};
  if (k != want_key) return {403, "not the subscription's key"};
  const size_t d1 = t.find('.');
  const size_t d2 = t.find('.', d1 == std::string::npos ? 0 : d1 + 1);
  if (d1 == std::string::npos || d2 == std::string::npos) return {403, "not a JWT"};
  std::string raw_sig;
  boost::json::object head, claims;
  try {
    head = boost::json::parse(UnB64URL(t.substr(0, d1))).as_object();
    claims = boost::json::parse(UnB64URL(t.substr(d1 + 1, d2 - d1 - 1))).as_object();
    raw_sig = UnB64URL(t.substr(d2 + 1));
  } catch (const std::exception&) {
    return {403, "unreadable JWT"};
  }
  const auto* alg = head.if_contains("alg");
  if (alg == nullptr || !alg->is_string() || alg->as_string() != "ES256") return {403, "not ES256"};
  // ES256 in a JWT is r and s side by side, 32 bytes each, while OpenSSL verifies the DER form
  // built below.
  if (raw_sig.size() != 64) return {403, "signature size"};
  // r and s back into DER for OpenSSL.
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes over both numbers, so freeing sig frees them too.
  ECDSA_SIG_set0(sig, BN_bin2bn(U(raw_sig), 32, nullptr), BN_bin2bn(U(raw_sig) + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int der_len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  EVP_PKEY* key = PublicKey(UnB64URL(k));
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // The signature covers the first two parts as sent, still encoded, with the dot between them;
  // the second dot at d2 is left out.
  const std::string input = t.substr(0, d2);
  const bool valid =
      key != nullptr && der_len > 0 &&
      EVP_DigestVerifyInit_ex(md, nullptr, "SHA256", nullptr, nullptr, key, nullptr) == 1 &&
      EVP_DigestVerify(md, der, static_cast<size_t>(der_len), U(input), input.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  OPENSSL_free(der);
  if (!valid) return {403, "bad signature"};
  // A claim that is missing or of another type leaves its field in r as it was, and the checks
  // below judge that value.
  if (const auto* a = claims.if_contains("aud"); a && a->is_string()) r.jwt_aud = a->as_string();
  if (const auto* s = claims.if_contains("sub"); s && s->is_string()) r.jwt_sub = s->as_string();
  if (const auto* e = claims.if_contains("exp"); e && e->is_int64()) r.jwt_exp = e->as_int64();
  if (r.jwt_aud != origin) return {403, "audience is not this origin"};
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  if (r.jwt_exp <= now) return {403, "expired"};
  // With now at 1000000, expiries from 1000001 to 1086400 pass; both the present second and
  // anything past one day are refused.
  if (r.jwt_exp > now + 24 * 3600) return {403, "expiry beyond 24 hours"};
  if (r.jwt_sub.rfind("mailto:", 0) != 0 && r.jwt_sub.rfind("https://", 0) != 0) {
    return {403, "no contact"};
  }
  return {0, ""};
}

// ---- the browser's side ----

Subscriber::Subscriber() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  // An uncompressed P-256 point: one format byte and two coordinates of 32 bytes.
  unsigned char buf[65];
  size_t n = 0;
  if (key == nullptr ||
      EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &n) != 1) {
    throw std::runtime_error("fake push: subscriber key");
  }
  // The subscriber owns the key from here on; Decrypt borrows it and the destructor frees it.
  key_ = key;
  public_raw_.assign(reinterpret_cast<char*>(buf), n);
  auth_.resize(16);
  RAND_bytes(reinterpret_cast<unsigned char*>(auth_.data()), 16);
}

Subscriber::~Subscriber() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string Subscriber::P256dh() const { return B64URL(public_raw_); }
std::string Subscriber::Auth() const { return B64URL(auth_); }

// Opens an aes128gcm body the way a browser does: it parses the header, agrees on a secret with
// the sender's key, derives the content key and nonce, then decrypts and strips the padding. Each
// failure throws with a short reason, which Serve records as the decrypt error.
std::string Subscriber::Decrypt(const std::string& body) const {
  // The fixed header is 16 bytes of salt, 4 of record size and 1 of key id length, 21 in all.
  if (body.size() < 21) throw std::runtime_error("short body");
  const std::string salt = body.substr(0, 16);
  // The record size is big-endian: bytes 00 00 10 00 give 4096. Going through unsigned char keeps
  // a byte above 127 from sign-extending over the others.
  const uint32_t rs = static_cast<uint32_t>(static_cast<unsigned char>(body[16])) << 24 |
                      static_cast<uint32_t>(static_cast<unsigned char>(body[17])) << 16 |
                      static_cast<uint32_t>(static_cast<unsigned char>(body[18])) << 8 |
                      static_cast<unsigned char>(body[19]);
  const size_t idlen = static_cast<unsigned char>(body[20]);
  // The key id must be the sender's 65-byte point. The 17 is one delimiter byte plus the 16-byte
  // tag, so the shortest body is 21 + 65 + 17 = 103 bytes, and the cut before the tag below can't
  // underflow.
  if (idlen != 65 || body.size() < 21 + idlen + 17) throw std::runtime_error("header");
  const std::string sender = body.substr(21, idlen);
  const std::string record = body.substr(21 + idlen);
  // Only a single record is read; a remainder longer than the record size would continue in a
  // second one.
  if (record.size() > rs) throw std::runtime_error("more than one record");

  EVP_PKEY* peer = PublicKey(sender);
  if (peer == nullptr) throw std::runtime_error("sender key");
  EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new_from_pkey(nullptr, static_cast<EVP_PKEY*>(key_), nullptr);
  unsigned char secret[32];
  size_t slen = sizeof secret;
  const bool agreed = EVP_PKEY_derive_init(dctx) == 1 && EVP_PKEY_derive_set_peer(dctx, peer) == 1 &&
                      EVP_PKEY_derive(dctx, secret, &slen) == 1;
  EVP_PKEY_CTX_free(dctx);
  EVP_PKEY_free(peer);
  if (!agreed) throw std::runtime_error("key agreement");
  const std::string ecdh(reinterpret_cast<char*>(secret), slen);

  // The NUL is added as a separate char because a std::string built from a literal stops at the
  // first NUL. The receiver's key comes before the sender's; swapped, the derived keys would not
  // match.
  std::string key_info = std::string("WebPush: info") + '\0' + public_raw_ + sender;
  // The inner call extracts with the auth secret as salt; the outer one expands, with 0x01 as its
  // block counter. One 32-byte block covers everything needed, so no further round follows.
  const std::string ikm = Hmac(Hmac(auth_, ecdh), key_info + '\x01');
  const std::string prk = Hmac(salt, ikm);
  // The key is the first 16 bytes of its block and the nonce the first 12 of another. The nonce is
  // used unchanged because the sole record has sequence number 0.
  const std::string cek =
      Hmac(prk, std::string("Content-Encoding: aes128gcm") + '\0' + '\x01').substr(0, 16);
  const std::string nonce =
      Hmac(prk, std::string("Content-Encoding: nonce") + '\0' + '\x01').substr(0, 12);

  const std::string ct = record.substr(0, record.size() - 16);
  std::string tag = record.substr(record.size() - 16);
  std::string plain(ct.size(), '\0');
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  // The tag has to be set before the final call, which compares it. Until that call succeeds the
  // bytes in plain are unauthenticated, so nothing is returned before the check below.
  const bool ok =
      EVP_DecryptInit_ex2(c, EVP_aes_128_gcm(), U(cek), U(nonce), nullptr) == 1 &&
      EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(plain.data()), &n, U(ct),
                        static_cast<int>(ct.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(plain.data()) + n, &m) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) throw std::runtime_error("authentication tag");
  // The last record ends in 0x02 and optional zero padding.
  const size_t last = plain.find_last_not_of('\0');
  // For "hi" followed by 02 00 00 the last non-zero byte is at index 2 and "hi" is returned. A
  // plaintext of zeros alone has no delimiter and is refused.
  if (last == std::string::npos || plain[last] != '\x02') throw std::runtime_error("delimiter");
  return plain.substr(0, last);
}

// Servers given the same tls object share one certificate; with a null pointer the server makes
// its own.
Server::Server(std::string address, std::shared_ptr<fakes::SelfSigned> tls)
    : address_(std::move(address)), tls_(tls ? std::move(tls) : std::make_shared<fakes::SelfSigned>()) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("fake push: socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // inet_pton takes numeric IPv4 addresses only, so a host name ends up here.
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
  // Started last, since the thread reads the listening descriptor.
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

void Server::AddSubscriber(const std::string& path, std::shared_ptr<const Subscriber> subscriber) {
  std::lock_guard lock(mu_);
  subscribers_[path] = std::move(subscriber);
}

void Server::RequireVapid(std::string public_key) {
  std::lock_guard lock(mu_);
  vapid_key_ = std::move(public_key);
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

// True as soon as n requests are in the log, false if the time runs out first. Requests are logged
// before their reply is delayed or sent, so true does not mean they were answered. ClearRequests
// lowers the count.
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

// Sets the flag, cuts the open connections, ends the acceptor and then waits for the workers. The
// lock is not held during the join, because the acceptor may need it to see the flag. Later calls
// return at once.
void Server::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joined before the close, so the acceptor can't call accept on a descriptor number that has
  // been reused.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  // Detached threads can't be joined, yet they use this object; waiting for the count to reach
  // zero keeps the members alive for them.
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
    // Counted here and not in the worker, so Stop can't see zero between the accept and the
    // thread's start.
    max_open_ = std::max(max_open_, ++open_);
    // Detached: a burst of connections leaves no thread behind once served.
    std::thread([this, fd] { Serve(fd); }).detach();
  }
}

// True when the full time passed, false when the server began to stop, in which case Serve skips
// the answer.
bool Server::Wait(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

void Server::Serve(int fd) {
  // OpenSSL writes to the socket itself, so there is no send flag to suppress SIGPIPE. Blocking it
  // in this thread turns a write to a departed client into a plain error.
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
      std::shared_ptr<const Subscriber> subscriber;
      std::string vapid_key;
      {
        // Copied out under the lock, so the signature check and decryption run without holding up
        // other connections.
        std::lock_guard lock(mu_);
        if (auto it = subscribers_.find(r.path); it != subscribers_.end()) subscriber = it->second;
        vapid_key = vapid_key_;
      }
      // Judged as a push service would: the authorisation first, then the body.
      int refused = 0;
      if (!vapid_key.empty()) {
        auto it = r.headers.find("authorization");
        // A missing authorization header is passed as empty text and so refused with 401. On
        // success the reason and status are empty and 0.
        auto [status, why] =
            CheckVapid(it == r.headers.end() ? "" : it->second, vapid_key, Origin(), r);
        r.vapid_error = why;
        refused = status;
      }
      if (subscriber) {
        auto it = r.headers.find("content-encoding");
        try {
          if (it == r.headers.end() || it->second != "aes128gcm") {
            throw std::runtime_error("not aes128gcm");
          }
          r.plaintext = subscriber->Decrypt(r.body);
        } catch (const std::exception& e) {
          r.decrypt_error = e.what();
          // Decryption is tried even after a refused authorisation, so the log shows both results,
          // but the earlier status stands: a bad token with a bad body answers 401 or 403, not
          // 400.
          if (refused == 0) refused = 400;
        }
      }
      {
        std::lock_guard lock(mu_);
        if (auto it = scripts_.find(r.path); it != scripts_.end()) script = it->second;
        // A refusal replaces the whole script, so what was scripted for the path no longer
        // applies; the server-wide delay still does.
        if (refused != 0) script = Script{refused};
        // 0 in the log marks a connection that is reset without any status.
        r.status = script.reset ? 0 : script.status;
        // Logged before the delay, so waiting callers see the request while the answer is held
        // back.
        requests_.push_back(r);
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
  // SSL_set_fd leaves the descriptor with the caller, so freeing the session does not close it;
  // that happens below.
  SSL_free(ssl);
  if (reset) {
    // With a zero linger time, close sends a reset instead of an orderly end.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  // Deregistering, closing, counting and notifying share one lock. Stop can pass its wait only
  // after the lock is released, when this thread no longer touches a member.
  std::lock_guard lock(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
  --open_;
  ++finished_;
  cv_.notify_all();
}

}  // namespace fakepush
