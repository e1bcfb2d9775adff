/*
 * Plays a payment gateway's HTTP API on a loopback port. AcceptLoop hands a connection to a Serve
 * thread, which reads one request, records it, waits out any delay set and sends what Route
 * answers. Route checks authorization, headers and JSON, then takes a script's answer or builds a
 * default one; a default charge also stores the status that a later status query returns. mu_
 * guards the scripts, statuses, delays, recorded requests and connection lists. Stop ends the
 * threads, while Sign and NotificationBody build signed notification bodies.
 */
#include "tests/fakes/midtrans/fake_midtrans.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cctype>
#include <stdexcept>

namespace fakemidtrans {
namespace {

namespace json = boost::json;

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Text made up of blanks alone gives "", and e is used only once b has been found.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::string Base64(const std::string& in) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte: 10 bytes of input need 16
  // characters, so 17 are allocated. The returned length leaves the NUL out, and the resize drops
  // it.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 415:
      return "Unsupported Media Type";
    default:
      return "Status";
  }
}

Answer JSONAnswer(int status, const json::object& body) { return {status, json::serialize(body)}; }

// An absent key gives "", and a value that is not a string gives its JSON text, so an amount sent
// as 15000 or "15000" reads the same.
std::string Text(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return "";
  if (v->is_string()) return std::string(v->get_string());
  return json::serialize(*v);
}

}  // namespace

Server::Server(std::string server_key) : server_key_(std::move(server_key)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("fake midtrans: socket");
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake midtrans: bind");
  }
  // Port 0 let the kernel choose a free port; getsockname tells which one, for BaseURL.
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the loop needs the listening socket.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

Server::~Server() { Stop(); }

std::string Server::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void Server::ScriptSnap(std::function<std::optional<Answer>(const json::object&)> script) {
  std::lock_guard<std::mutex> lock(mu_);
  snap_script_ = std::move(script);
}

void Server::ScriptCharge(std::function<std::optional<Answer>(const json::object&)> script) {
  std::lock_guard<std::mutex> lock(mu_);
  charge_script_ = std::move(script);
}

// The HTTP status is 200 whatever status_code the body holds; use SetStatusAnswer for another one.
void Server::SetStatus(const std::string& order_id, const json::object& body) {
  SetStatusAnswer(order_id, JSONAnswer(200, body));
}

void Server::SetStatusAnswer(const std::string& order_id, Answer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  statuses_[order_id] = std::move(answer);
}

void Server::SetStatusDelay(const std::string& order_id, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  status_delays_[order_id] = delay;
}

void Server::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  delay_ = delay;
}

std::vector<Recorded> Server::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<Recorded> Server::RequestsTo(const std::string& prefix) const {
  std::vector<Recorded> out;
  // Walks the copy that Requests makes under mu_. Taking the lock here as well would deadlock,
  // since std::mutex is not recursive.
  for (auto& r : Requests()) {
    if (r.path.rfind(prefix, 0) == 0) out.push_back(r);
  }
  return out;
}

void Server::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

void Server::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A second call, such as the destructor's after an explicit Stop, ends here.
    if (stopping_) return;
    stopping_ = true;
    // Wakes workers blocked in recv or send. The descriptors are not closed here, as Serve still
    // owns them and closes them itself.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The acceptor is joined before the workers are collected, so no new worker can be added after
  // the swap.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    workers.swap(workers_);
  }
  // Joined without mu_, which a worker needs in order to finish.
  for (auto& t : workers) t.join();
}

void Server::AcceptLoop() {
  for (;;) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms limit makes the loop look at stopping_ regularly even when no client connects.
    const int ready = ::poll(&p, 1, 100);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
    }
    if (ready <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void Server::Serve(int fd) {
  std::string data;
  char buf[8192];
  size_t header_end = std::string::npos;
  while (header_end == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    header_end = data.find("\r\n\r\n");
  }
  Recorded r;
  bool complete = false;
  if (header_end != std::string::npos) {
    const std::string head = data.substr(0, header_end);
    // The reads may have gone past the blank line, so what follows it is already the start of the
    // body.
    std::string body = data.substr(header_end + 4);
    size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const size_t sp1 = request_line.find(' ');
    const size_t sp2 = request_line.find(' ', sp1 + 1);
    r.method = request_line.substr(0, sp1);
    r.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      const std::string line = head.substr(pos, next - pos);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        // Names are stored in lower case, which is why lookups use "content-type" and the like. A
        // repeated header keeps its last value.
        r.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
      }
      pos = next + 2;
    }
    size_t want = 0;
    if (auto it = r.headers.find("content-length"); it != r.headers.end()) {
      want = std::stoul(it->second);
    }
    while (body.size() < want) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      body.append(buf, static_cast<size_t>(n));
    }
    r.body = body;
    // Basic credentials are the server key as user name with an empty password, hence the trailing
    // colon. The result is only noted here; Route does the refusing.
    r.authorized = r.headers["authorization"] == "Basic " + Base64(server_key_ + ":");
    complete = body.size() >= want;
  }
  // A request cut off before its headers or declared body are complete is neither recorded nor
  // answered; the connection is just closed.
  if (complete) {
    std::chrono::milliseconds delay;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(r);
      delay = delay_;
      for (const auto& [id, d] : status_delays_) {
        // A delay set for this order replaces the general one, even when it is shorter.
        if (r.path == "/v2/" + id + "/status") delay = d;
      }
    }
    if (delay.count() > 0) {
      std::unique_lock<std::mutex> lock(mu_);
      // Waiting on cv_ rather than sleeping releases mu_ for other connections and lets Stop cut
      // the delay short.
      cv_.wait_for(lock, delay, [this] { return stopping_; });
    }
    // Routed after the delay, so a status changed during the wait is the one answered.
    const Answer a = Route(r);
    std::string out =
        "HTTP/1.1 " + std::to_string(a.status) + " " + Reason(a.status) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(a.body.size()) +
        "\r\nConnection: close\r\n\r\n" + a.body;
    size_t sent = 0;
    while (sent < out.size()) {
      // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a client that has gone
      // into an error return instead of a SIGPIPE that would end the process.
      const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
  // Held through the close, so Stop cannot shut down a descriptor number that has already been
  // reused.
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = open_fds_.begin(); it != open_fds_.end(); ++it) {
    if (*it == fd) {
      open_fds_.erase(it);
      break;
    }
  }
  ::close(fd);
}

Answer Server::Route(const Recorded& r) {
  json::object error;
  if (!r.authorized) {
    error["status_code"] = "401";
    error["status_message"] = "unauthorized";
    return JSONAnswer(401, error);
  }
  auto header = [&r](const char* name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string() : it->second;
  };
  const bool json_headers = header("accept") == "application/json" &&
                            (r.method == "GET" || header("content-type") == "application/json");
  if (!json_headers) {
    error["status_code"] = "415";
    error["status_message"] = "JSON headers required";
    return JSONAnswer(415, error);
  }
  json::object body;
  if (r.method == "POST") {
    json::error_code ec;
    json::value v = json::parse(r.body, ec);
    if (ec || !v.is_object()) {
      error["status_code"] = "400";
      error["status_message"] = "body is not JSON";
      return JSONAnswer(400, error);
    }
    body = v.get_object();
  }

  std::unique_lock<std::mutex> lock(mu_);
  // Requests that pass the checks above draw a number, status queries included, so tokens and
  // transaction ids need not be consecutive.
  const int n = ++serial_;
  if (r.method == "POST" && r.path == "/snap/v1/transactions") {
    if (snap_script_) {
      // Copied and called without mu_, so the script may itself use this server's setters. An
      // empty result falls through to the default answer, which touches no guarded state here.
      auto script = snap_script_;
      lock.unlock();
      if (auto a = script(body)) return *a;
    }
    json::object ok;
    ok["token"] = "snap-token-" + std::to_string(n);
    ok["redirect_url"] = BaseURL() + "/snap/v4/redirection/snap-token-" + std::to_string(n);
    return JSONAnswer(201, ok);
  }
  if (r.method == "POST" && r.path == "/v2/charge") {
    if (charge_script_) {
      auto script = charge_script_;
      lock.unlock();
      if (auto a = script(body)) return *a;
      // Taken again because the default charge writes statuses_ below.
      lock.lock();
    }
    const json::object details =
        body.contains("transaction_details") && body.at("transaction_details").is_object()
            ? body.at("transaction_details").get_object()
            : json::object{};
    const std::string order_id = Text(details, "order_id");
    const std::string txn = "qris-txn-" + std::to_string(n);
    json::array actions;
    json::object qr;
    qr["name"] = "generate-qr-code";
    qr["method"] = "GET";
    qr["url"] = BaseURL() + "/v2/qris/" + txn + "/qr-code";
    actions.push_back(qr);
    json::object ok;
    ok["status_code"] = "201";
    ok["status_message"] = "QRIS transaction is created";
    ok["transaction_id"] = txn;
    ok["order_id"] = order_id;
    // Whole amounts gain two decimals: 15000 is answered as "15000.00".
    ok["gross_amount"] = Text(details, "gross_amount") + ".00";
    ok["payment_type"] = "qris";
    ok["transaction_status"] = "pending";
    ok["qr_string"] = "qr-payload-" + std::to_string(n);
    ok["expiry_time"] = "2025-01-02 15:04:05";
    ok["actions"] = actions;
    json::object status = ok;
    status["status_code"] = "201";
    // Makes the new charge show as pending to status queries until SetStatus or SetStatusAnswer
    // replaces it.
    statuses_[order_id] = JSONAnswer(200, status);
    return JSONAnswer(200, ok);
  }
  const std::string kPrefix = "/v2/";
  const std::string kSuffix = "/status";
  // The prefix has 4 characters and the suffix 7, so more than 11 means the id is not empty.
  // "/v2/A/status" has 12 and yields "A".
  if (r.method == "GET" && r.path.rfind(kPrefix, 0) == 0 && r.path.size() > 11 &&
      r.path.compare(r.path.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
    const std::string id =
        r.path.substr(kPrefix.size(), r.path.size() - kPrefix.size() - kSuffix.size());
    auto it = statuses_.find(id);
    if (it != statuses_.end()) return it->second;
    error["status_code"] = "404";
    error["status_message"] = "Transaction doesn't exist.";
    return JSONAnswer(404, error);
  }
  error["status_code"] = "404";
  error["status_message"] = "no such endpoint";
  return JSONAnswer(404, error);
}

std::string Sign(const std::string& order_id, const std::string& status_code,
                 const std::string& gross_amount, const std::string& server_key) {
  // The parts are joined in this order with no separator, so the amount must be spelled exactly as
  // in the body: "15000" and "15000.00" sign differently.
  const std::string joined = order_id + status_code + gross_amount + server_key;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(joined.data(), joined.size(), digest, &len, EVP_sha512(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, in lower case: byte 0xAF becomes "af", and the 64-byte digest becomes 128
    // characters.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

std::string NotificationBody(const Notification& n, const std::string& server_key) {
  json::object o;
  o["order_id"] = n.order_id;
  o["transaction_id"] = n.transaction_id;
  o["transaction_status"] = n.transaction_status;
  o["status_code"] = n.status_code;
  o["gross_amount"] = n.gross_amount;
  o["payment_type"] = n.payment_type;
  // Left out when empty rather than sent as "". It is not part of the signature, so either form
  // signs alike.
  if (!n.fraud_status.empty()) o["fraud_status"] = n.fraud_status;
  // Signs the same strings placed in the body above; passing a different server_key yields a
  // signature that does not match the real key.
  o["signature_key"] = Sign(n.order_id, n.status_code, n.gross_amount, server_key);
  return json::serialize(o);
}

}  // namespace fakemidtrans
