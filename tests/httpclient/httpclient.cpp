#include "tests/httpclient/httpclient.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>

#include <unistd.h>

#include <sys/socket.h>
#include <sys/time.h>

namespace testhttp {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

bool IEq(const std::string& a, const std::string& b) { return beast::iequals(a, b); }

std::mutex record_mu;
std::set<uint16_t>& RecordedPorts() {
  static std::set<uint16_t> ports;
  return ports;
}

// One line per exchange (a JSON request body too); each write is a single append, so parallel test
// processes never interleave within a line.
void Record(uint16_t port, const Call& call, const Reply& reply) {
  const char* dir = std::getenv("ERP_API_RECORD");
  if (dir == nullptr || *dir == '\0') return;
  std::lock_guard lock(record_mu);
  if (!RecordedPorts().count(port)) return;
  boost::json::object line;
  line["method"] = call.method;
  line["target"] = call.target;
  // A Content-Type without "json" in it marks the request as a form, and its body is left out of
  // the line. A body sent with no Content-Type is recorded.
  bool form = false;
  for (const auto& [k, v] : call.headers) {
    if (IEq(k, "Content-Type") && v.find("json") == std::string::npos) form = true;
  }
  if (call.body && !form) line["request_body"] = *call.body;
  line["status"] = reply.status;
  line["content_type"] = reply.Header("Content-Type");
  const bool text = reply.Header("Content-Type").find("json") != std::string::npos;
  if (text) line["body"] = reply.body;
  line["body_size"] = reply.body.size();
  std::string out = boost::json::serialize(line);
  out += '\n';
  const std::string path = std::string(dir) + "/exchanges-" + std::to_string(::getpid()) + ".jsonl";
  if (std::FILE* f = std::fopen(path.c_str(), "a")) {
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
}

}  // namespace

// The first match wins. An absent header gives the same empty string as an empty one; HasHeader
// tells them apart.
std::string Reply::Header(const std::string& name) const {
  for (auto& [k, v] : headers) {
    if (IEq(k, name)) return v;
  }
  return {};
}
bool Reply::HasHeader(const std::string& name) const {
  for (auto& [k, v] : headers) {
    if (IEq(k, name)) return true;
  }
  return false;
}

// The stream uses ioc, so ioc is declared first and destroyed last. The buffer outlives one
// exchange because a read may take in bytes past the end of its response, which the next read
// needs.
struct Connection::Impl {
  uint16_t port = 0;
  asio::io_context ioc;
  beast::tcp_stream stream{ioc};
  beast::flat_buffer buffer;
};

Connection::Connection(uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  impl_->stream.expires_after(std::chrono::seconds(10));
  impl_->stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}
Connection::~Connection() {
  beast::error_code ec;
  impl_->stream.socket().close(ec);
}

Reply Connection::Do(const Call& call) {
  bhttp::request<bhttp::string_body> req;
  req.method_string(call.method);
  req.target(call.target);
  req.version(11);
  req.set(bhttp::field::host, "127.0.0.1");
  // A later set replaces an earlier one, so a call may override Host, and of two headers with the
  // same name the last stays.
  for (auto& [k, v] : call.headers) req.set(k, v);
  if (call.body) {
    req.body() = *call.body;
    if (call.chunked) {
      req.chunked(true);
    } else {
      req.prepare_payload();
    }
  }
  // The stream's timeout applies to async work only, so run the exchange async.
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(boost::none);
  // An answer to HEAD may announce a Content-Length but carries no body; without skip the read
  // would wait for one.
  parser.skip(call.method == "HEAD");
  beast::error_code result;
  impl_->stream.expires_after(call.timeout);
  // The handlers refer to locals of this call, which works because run below returns only after
  // they are done.
  bhttp::async_write(impl_->stream, req, [&](beast::error_code ec, size_t) {
    if (ec) {
      result = ec;
      return;
    }
    bhttp::async_read(impl_->stream, impl_->buffer, parser,
                      [&](beast::error_code rec, size_t) { result = rec; });
  });
  // A finished run leaves the io_context stopped; without restart the next run would return at
  // once with no handler called.
  impl_->ioc.restart();
  impl_->ioc.run();
  if (result) throw std::runtime_error("http exchange failed: " + result.message());
  auto& res = parser.get();
  Reply out;
  out.status = static_cast<int>(res.result_int());
  for (auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = res.body();
  Record(impl_->port, call, out);
  return out;
}

void RecordExchangesWith(uint16_t port) {
  std::lock_guard lock(record_mu);
  RecordedPorts().insert(port);
}
void ForgetExchangesWith(uint16_t port) {
  std::lock_guard lock(record_mu);
  RecordedPorts().erase(port);
}

// Waits up to two seconds for one byte. End of stream or a reset means closed; data or a timeout
// gives false. The byte read is dropped, and Beast closes the stream on a timeout, so this belongs
// after the last exchange on a connection.
bool Connection::Closed() {
  char c;
  beast::error_code ec;
  impl_->stream.expires_after(std::chrono::seconds(2));
  impl_->stream.async_read_some(asio::buffer(&c, 1), [&](beast::error_code e, size_t) { ec = e; });
  impl_->ioc.restart();
  impl_->ioc.run();
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

Reply Do(uint16_t port, const Call& call) {
  Connection c(port);
  return c.Do(call);
}

Reply Get(uint16_t port, const std::string& target,
          std::vector<std::pair<std::string, std::string>> headers) {
  Call c;
  c.target = target;
  c.headers = std::move(headers);
  return Do(port, c);
}

uint16_t FreePort() {
  asio::io_context ioc;
  // Port 0 lets the system choose, and the acceptor gives the port up on return.
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

}  // namespace testhttp
