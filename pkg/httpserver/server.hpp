#pragma once
// The HTTP/1.1 server: `io_threads` event loops, one thread each, read
// requests and run their handlers. A handler that may wait (database, Redis,
// work handed to another thread) runs as a coroutine on its loop and suspends
// while it waits, so one thread serves many requests in flight and a slow
// query never stalls the other connections. Slow clients never hold a thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/httpserver/router.hpp"

namespace httpserver {

struct ServerOptions {
  // The address to listen on, an IPv4 or IPv6 literal; empty: every interface.
  std::string host;
  uint16_t port = 8080;
  // Event loops, each with the connections it accepted.
  int io_threads = 2;
  // How long after its header arrived a request may still wait for a pooled
  // connection (see fiber::Deadline).
  std::chrono::milliseconds request_timeout{30'000};
  std::chrono::milliseconds header_timeout{10'000};
  std::chrono::milliseconds read_timeout{30'000};
  std::chrono::milliseconds write_timeout{60'000};
  std::chrono::milliseconds idle_timeout{120'000};
  // Largest body read into memory; 0 or below reads any size.
  int64_t body_limit = 0;
  // Largest request header section; oversized ones are answered 431. Capped
  // below 64 KiB, where the parser's limit for a single field lies.
  uint32_t header_limit = 65535;
};

class Server {
 public:
  Server(ServerOptions opts, std::shared_ptr<const Router> router);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listening socket on the options' host (all interfaces when
  // empty); throws errors::Error ("listen tcp :8080: bind: Address already in
  // use") on failure.
  void Listen();
  // Starts the loops' threads; Listen must have succeeded.
  void Start();
  // Stops accepting, closes idle connections and waits for requests in flight
  // until the deadline. Returns false when requests were still running then.
  bool Shutdown(std::chrono::steady_clock::time_point deadline);
  // Requests from now on are served by this router; those in flight finish on
  // the one they started with (kept, as every router given, until the server ends).
  void SetRouter(std::shared_ptr<const Router> router);
  // The bound port (useful with port 0).
  uint16_t Port() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether `host` is an address Listen takes: empty, or an IPv4 or IPv6 literal.
bool IsListenHost(std::string_view host);
// The address as the logs write it: ":8080" for every interface,
// "127.0.0.1:8080", "[::1]:8080".
std::string ListenAddr(std::string_view host, int64_t port);

}  // namespace httpserver
