#pragma once
// Plain request and response records that handlers and middleware work on.
// Nothing here includes Beast, so handlers compile fast.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace logger {
class Logger;
}

namespace httpserver {

// The route of a request no route matched, or one refused before it was
// parsed: on the access line and the metrics.
inline constexpr std::string_view kUnmatchedRoute = "unmatched";

// Case-insensitive header list that keeps the order and case in which fields were set.
// A cleared list keeps its fields' storage, so a connection's next request
// fills the same strings instead of allocating them again.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  Headers() = default;
  Headers(const Headers&) = default;
  Headers& operator=(const Headers&) = default;
  // A moved-from list is empty (its count must not outlive its storage).
  Headers(Headers&& o) noexcept : fields_(std::move(o.fields_)), used_(std::exchange(o.used_, 0)) {}
  Headers& operator=(Headers&& o) noexcept {
    if (this != &o) {
      fields_ = std::move(o.fields_);
      used_ = std::exchange(o.used_, 0);
    }
    return *this;
  }

  // First value of the field, or empty.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the field.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  std::span<const Field> Fields() const { return {fields_.data(), used_}; }
  void Clear() { used_ = 0; }
  // Clear, and give the storage back when one request made it large.
  void Recycle();

 private:
  void Put(std::string_view name, std::string_view value);

  // The first used_ slots hold the fields; the rest are storage kept for reuse.
  std::vector<Field> fields_;
  size_t used_ = 0;
};

bool EqualFold(std::string_view a, std::string_view b);

class Request {
 public:
  std::string method;     // e.g. "GET"
  std::string target;     // the request target as sent
  std::string path;       // the decoded path, without the query
  std::string raw_query;  // text after '?', still encoded
  Headers headers;
  std::string body;
  // Declared length of the body, when the client sent Content-Length.
  std::optional<uint64_t> content_length;
  // Set when reading the body stopped at the server's cap; reading then fails.
  bool body_too_large = false;
  std::string remote_ip;
  uint16_t remote_port = 0;
  std::chrono::steady_clock::time_point received_at{};

  // Routing results; an empty pattern is counted and logged as kUnmatchedRoute.
  std::string route_pattern;
  std::vector<std::pair<std::string, std::string>> path_params;

  // Request-scoped values set by middleware.
  std::string request_id;

  // The query value (first one) or empty when absent.
  std::string Query(std::string_view name) const;
  std::optional<std::string> QueryOpt(std::string_view name) const;
  std::vector<std::string> QueryAll(std::string_view name) const;
  // The path parameter of the matched pattern, or empty.
  std::string_view PathParam(std::string_view name) const;

  // Ready for a connection's next request: every value is gone, as in a new
  // request, while the header list, the routing results and the id keep their storage.
  void Recycle();

  // The request logger, falling back to the process default.
  const logger::Logger& Log() const;
  void SetLogger(std::shared_ptr<const logger::Logger> l) {
    log_ = std::move(l);
    log_base_.reset();
  }
  // The request logger becomes `base` bound to the request id, made when first
  // asked for: most requests log nothing but their access line.
  void SetLoggerBase(std::shared_ptr<const logger::Logger> base) {
    log_.reset();
    log_base_ = std::move(base);
  }

  // Typed per-request values keyed by the address of a package-private key object,
  // so only the owning package can read or overwrite them.
  template <class T>
  void SetValue(const void* key, std::shared_ptr<T> value) {
    for (auto& v : values_) {
      if (v.first == key) {
        v.second = std::move(value);
        return;
      }
    }
    values_.emplace_back(key, std::move(value));
  }
  template <class T>
  T* Value(const void* key) const {
    for (auto& v : values_) {
      if (v.first == key) return static_cast<T*>(v.second.get());
    }
    return nullptr;
  }

 private:
  mutable std::optional<std::vector<std::pair<std::string, std::string>>> query_;
  void ParseQuery() const;
  mutable std::shared_ptr<const logger::Logger> log_;
  std::shared_ptr<const logger::Logger> log_base_;
  std::vector<std::pair<const void*, std::shared_ptr<void>>> values_;
};

class Response {
 public:
  // 0 until a handler sets a status or writes; the server then sends 200.
  int status = 0;
  Headers headers;
  std::string body;
  // When set, the file at this path is streamed as the body.
  std::optional<std::string> file_path;
  // Close the connection after this answer.
  bool close_connection = false;
  // Work the answer need not wait for (an audit row, say). The server runs it
  // once the answer is written, or the client is gone, and before it reads the
  // connection's next request, so that request sees what it wrote.
  std::function<void()> after_answer;

  void WriteHeader(int code) { status = code; }
  void Write(std::string_view bytes) {
    if (status == 0) status = 200;
    body.append(bytes);
  }
  uint64_t BytesWritten() const { return body.size(); }
  // Adds to after_answer, run after what is there even if that fails.
  void AfterAnswer(std::function<void()> work);
  // Runs after_answer and clears it; a failure in it is logged, never thrown.
  void RunAfterAnswer();
  // As a new response, with the header list's storage kept.
  void Recycle();
};

// Runs a job; its failure is logged as `what` and goes no further, so it
// cannot end the thread (and with it the process).
void RunLogged(const std::function<void()>& job, std::string_view what) noexcept;
// Runs an answer's deferred work (Response::after_answer) so.
inline void RunAfterAnswer(const std::function<void()>& work) noexcept {
  RunLogged(work, "after_answer_failed");
}

using Handler = std::function<void(Request&, Response&)>;
using Middleware = std::function<void(Request&, Response&, const Handler& next)>;

// A middleware whose decision needs only the header section: rate limits, token
// authentication, cross-origin preflight. While a body is still to come the
// server takes the decisions of a route's gates first, so a refused request
// never has its body read. Each decision is acted on at the gate's own place in
// the chain, so the middlewares around it and the answer stay the same.
// A Gate converts to Middleware; the router recognises it inside one.
class Gate {
 public:
  struct Verdict {
    // `act` answers and does not call the next handler.
    bool refused = false;
    // What the gate does at its place in the chain.
    Middleware act;
  };
  using Decide = std::function<Verdict(Request&)>;

  explicit Gate(Decide decide);

  // Acts on the decision taken before the body was read, or decides now.
  void operator()(Request& req, Response& res, const Handler& next) const;
  // Takes the decision ahead of the chain and keeps it on the request; returns
  // whether it refused. A decision that throws refuses and rethrows in the chain.
  bool DecideAhead(Request& req) const;

 private:
  std::shared_ptr<const Decide> decide_;
};

// A plain-text error reply: "text/plain; charset=utf-8", nosniff, the text and a newline.
void PlainError(Response& res, std::string_view text, int status);

}  // namespace httpserver
