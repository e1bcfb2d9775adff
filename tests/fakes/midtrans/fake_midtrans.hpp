#pragma once
// A fake payment gateway on 127.0.0.1: the Snap transaction endpoint, the
// Core API charge and status calls, and a signer for the notifications the
// gateway would send. Each part answers as scripted: normally, wrongly,
// slowly or not at all. It checks HTTP Basic (server key, empty password)
// and the JSON headers of every call and records what it received.
#include <boost/json/object.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fakemidtrans {

struct Recorded {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool authorized = false;  // Basic with the server key and an empty password
};

// A scripted answer: status and raw body (sent as is, JSON or not).
struct Answer {
  int status = 200;
  std::string body;
};

class Server {
 public:
  explicit Server(std::string server_key);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t Port() const { return port_; }
  std::string BaseURL() const;
  std::string SnapURL() const { return BaseURL() + "/snap/v1/transactions"; }
  std::string CoreURL() const { return BaseURL() + "/v2"; }

  // Snap: by default 201 with a token and redirect_url per request. A
  // script sees the request body and may answer otherwise.
  void ScriptSnap(std::function<std::optional<Answer>(const boost::json::object&)> script);
  // Charge: by default status_code "201" with a transaction id, qr_string,
  // expiry "2025-01-02 15:04:05" and a generate-qr-code action; the charged
  // id then answers the status call as pending with the same members.
  void ScriptCharge(std::function<std::optional<Answer>(const boost::json::object&)> script);
  // Status of one gateway order id: a JSON body at HTTP 200, or any answer.
  // Unknown ids answer HTTP 404.
  void SetStatus(const std::string& order_id, const boost::json::object& body);
  void SetStatusAnswer(const std::string& order_id, Answer answer);
  // Every answer waits this long first (a stall ends when the server stops).
  void SetDelay(std::chrono::milliseconds delay);
  // Only the status calls of this id wait this long first.
  void SetStatusDelay(const std::string& order_id, std::chrono::milliseconds delay);

  std::vector<Recorded> Requests() const;
  // Requests whose path starts with the prefix.
  std::vector<Recorded> RequestsTo(const std::string& prefix) const;
  void ClearRequests();

  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);
  Answer Route(const Recorded& r);

  std::string server_key_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::vector<Recorded> requests_;
  std::map<std::string, Answer> statuses_;
  std::map<std::string, std::chrono::milliseconds> status_delays_;
  std::function<std::optional<Answer>(const boost::json::object&)> snap_script_;
  std::function<std::optional<Answer>(const boost::json::object&)> charge_script_;
  std::chrono::milliseconds delay_{0};
  int serial_ = 0;
};

// The signature a notification carries: lower-case hex SHA-512 of order id,
// status code, gross amount and server key.
std::string Sign(const std::string& order_id, const std::string& status_code,
                 const std::string& gross_amount, const std::string& server_key);

// A signed notification body.
struct Notification {
  std::string order_id;
  std::string transaction_id = "txn-notify-1";
  std::string transaction_status = "settlement";
  std::string status_code = "200";
  std::string gross_amount = "10000.00";
  std::string payment_type = "bank_transfer";
  std::string fraud_status;
};
std::string NotificationBody(const Notification& n, const std::string& server_key);

}  // namespace fakemidtrans
