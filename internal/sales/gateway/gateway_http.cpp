/*
 * Sends a single HTTP request through libcurl and returns the status and body. GatewayRoundTrip
 * builds the header list, sets options on a fresh handle, runs the transfer inside
 * fiber::Blocking, and lets Collect append the answer to the reply. The option calls are chained
 * through one flag, so the first failure skips the rest and ends in Fail. The request body, the
 * header list and the reply must outlive the transfer, because libcurl holds pointers to them.
 */
#include "internal/sales/gateway/gateway_http.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "internal/sales/errors.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/fiber/fiber.hpp"
#include "pkg/trace/trace.hpp"

namespace sales {
namespace {

// 1 << 20 is 1048576 bytes. Collect compares with >, so a body of exactly that length still fits.
constexpr size_t kMaxAnswerBytes = 1 << 20;

[[noreturn]] void Fail() { throw errors::Text(kGatewayRequestFailed); }

// libcurl's global state is set up once for the process, before any handle.
void EnsureCurl() {
  // The static initializer runs once even when several threads arrive together, and its result is
  // kept, so a failed setup makes later calls fail too.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) Fail();
}

size_t Collect(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  const size_t bytes = size * n;
  // Returning short makes libcurl stop with a write error.
  if (out->size() + bytes > kMaxAnswerBytes) return 0;
  out->append(data, bytes);
  return bytes;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

GatewayReply GatewayRoundTrip(const GatewayRequest& req) {
  EnsureCurl();
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) Fail();
  CURL* c = h.get();
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add = [&headers](const std::string& line) {
    // On failure the append leaves the old list untouched and still owned by headers. On success
    // it returns the head of the same list, so ownership is released before the reset; a plain
    // reset could free nodes still in use.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) Fail();
    (void)headers.release();
    headers.reset(next);
  };
  add("Accept: application/json");
  if (req.body) add("Content-Type: application/json");
  // A header name with nothing after the colon removes the header libcurl would otherwise add by
  // itself, here the Expect: 100-continue handshake.
  add("Expect:");
  for (const auto& [name, value] : req.headers) {
    // A header value with a line break could smuggle another header.
    if (value.find_first_of("\r\n") != std::string::npos) Fail();
    add(name + ": " + value);
  }
  // The peer's work joins the trace of the request that asked for it.
  const trace::PeerSpan span = trace::PeerSpan::Start();
  for (const std::string& line : span.HeaderLines()) add(line);

  GatewayReply reply;
  bool ok = curl_easy_setopt(c, CURLOPT_URL, req.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok &&
       curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count())) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_USERNAME, req.server_key.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_PASSWORD, "") == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body) == CURLE_OK;
  if (req.method == "POST") {
    // CURLOPT_POSTFIELDS keeps the pointer without copying, so the stand-by body is static and
    // cannot die before the transfer.
    static const std::string kEmpty;
    const std::string& body = req.body ? *req.body : kEmpty;
    ok = ok && curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK;
    ok = ok &&
         curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str()) == CURLE_OK;
  } else {
    ok = ok && curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  if (!ok) Fail();
  // Off the event loop: the calling coroutine waits without holding it.
  CURLcode rc = CURLE_OK;
  const auto start = std::chrono::steady_clock::now();
  fiber::Blocking([&] { rc = curl_easy_perform(c); });
  const auto took =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  // The span is finished before either throw below, with status 0 because no usable answer
  // arrived.
  if (rc != CURLE_OK) span.Finish(req.method, req.url, took, 0, curl_easy_strerror(rc));
  if (rc == CURLE_OPERATION_TIMEDOUT) throw errors::New(ErrGatewayTimeout);
  if (rc != CURLE_OK) Fail();
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  span.Finish(req.method, req.url, took, reply.status);
  return reply;
}

}  // namespace sales
