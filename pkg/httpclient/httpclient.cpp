/*
 * Each call builds its own libcurl easy handle and header list, sets the options, runs the
 * transfer through fiber::Blocking and turns the outcome into a Reply or a thrown Error. During
 * the transfer libcurl calls back into Collect with body bytes and, when the request can be
 * abandoned, into Progress. Both work through raw pointers to the request or to RoundTrip's
 * locals, so these must outlive the transfer. Failures while building the request throw before the
 * span is finished; once the transfer has run, both outcomes finish it.
 */
#include "pkg/httpclient/httpclient.hpp"
#include "pkg/fiber/fiber.hpp"
#include "pkg/trace/trace.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace httpclient {
namespace {

// Collect's state for one transfer. With on_body set, out and cap go unused; without it, handle
// does.
struct Sink {
  std::string* out;
  size_t cap;
  CURL* handle = nullptr;
  const std::function<bool(long, std::string_view)>* on_body = nullptr;
  // Tells the caller's refusal from an answer over the cap, since libcurl reports the same write
  // error for both.
  bool refused = false;
};

// A chunk is taken whole or not at all: with a cap of 10 and 8 bytes held, 2 more are appended,
// while 3 more return 0 and append nothing.
size_t Collect(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * n;
  if (sink->on_body) {
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    if ((*sink->on_body)(status, std::string_view(data, bytes))) return bytes;
    sink->refused = true;
    return 0;
  }
  // Returning short makes libcurl stop with a write error.
  if (sink->out->size() + bytes > sink->cap) return 0;
  sink->out->append(data, bytes);
  return bytes;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A non-zero answer makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<const std::function<bool()>*>(user))() ? 1 : 0;
}

[[noreturn]] void Fail(const char* what) { throw Error(what); }

}  // namespace

Reply RoundTrip(const Request& req) {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) Fail("http client: init failed");
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) Fail("http client: init failed");
  CURL* c = h.get();
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add = [&headers](const std::string& line) {
    // A failed append leaves the old list intact and still owned by headers. After a successful
    // one the old pointer must be released first, or reset would free the nodes that next leads
    // to.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) Fail("http client: out of memory");
    (void)headers.release();
    headers.reset(next);
  };
  // A name without a value removes the header, so libcurl does not hold back a larger POST body
  // waiting for a 100 Continue.
  add("Expect:");
  // Without an explicit empty Accept libcurl sends "*/*", which is harmless.
  for (const auto& [name, value] : req.headers) {
    // A header value with a line break could smuggle another header.
    if ((name + value).find_first_of("\r\n") != std::string::npos) Fail("http client: bad header");
    add(name + ": " + value);
  }
  // The peer's work joins the trace of the request that asked for it.
  for (const std::string& line : req.span.HeaderLines()) add(line);
  Reply reply;
  Sink sink{&reply.body, req.max_answer_bytes, c, req.on_body ? &req.on_body : nullptr};
  // The first option that fails skips the rest through ok, and the single check before the
  // transfer reports it.
  bool ok = curl_easy_setopt(c, CURLOPT_URL, req.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  // Keeps libcurl from using signals for its time-outs, which do not suit a process with several
  // threads.
  ok = ok && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // The star matches every host, so proxy variables in the environment have no effect.
  ok = ok && curl_easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK;
  // libcurl takes 0 as no time limit at all.
  ok = ok && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count())) ==
                 CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  if (req.abandoned) {
    ok = ok && curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_XFERINFODATA,
                                const_cast<std::function<bool()>*>(&req.abandoned)) == CURLE_OK;
    // libcurl calls the progress function only once this is switched off.
    ok = ok && curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  }
  // A named string lets the conditional below yield a reference; a temporary there would die with
  // the block, before libcurl reads it.
  static const std::string kNoBody;
  if (req.method == "POST") {
    // libcurl reads the body during the transfer, so it must outlive this block.
    const std::string& body = req.body ? *req.body : kNoBody;
    ok = ok && curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK;
    // With an explicit size libcurl does not look for a terminating NUL, so the body may hold any
    // bytes.
    ok = ok && curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                                static_cast<curl_off_t>(body.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
  } else if (req.method == "GET") {
    ok = ok && curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  } else {
    Fail("http client: unsupported method");
  }
  if (!ok) Fail("http client: request could not be built");
  // Off the event loop: the calling coroutine waits without holding it.
  CURLcode rc = CURLE_OK;
  const auto start = std::chrono::steady_clock::now();
  fiber::Blocking([&] { rc = curl_easy_perform(c); });
  const auto took =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  if (rc != CURLE_OK) {
    // An answer over the cap leaves refused false and ends as a plain failed request.
    const bool abandoned = rc == CURLE_ABORTED_BY_CALLBACK || sink.refused;
    Error err(rc == CURLE_OPERATION_TIMEDOUT ? "http client: timed out"
              : abandoned                    ? "http client: abandoned"
                                             : "http client: request failed");
    err.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    err.abandoned = abandoned;
    req.span.Finish(req.method, req.url, took, 0, err.what());
    throw err;
  }
  // Any HTTP status counts as success here: a 404 or 500 comes back as a Reply for the caller to
  // judge.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  req.span.Finish(req.method, req.url, took, reply.status);
  return reply;
}

}  // namespace httpclient
