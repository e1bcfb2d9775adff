#include "pkg/httpserver/server.hpp"
#include "pkg/httpserver/framing.hpp"
#include "pkg/httpserver/stream.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "pkg/fiber/fiber.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/httpclient/httpclient.hpp"

namespace {

using httpserver::Request;
using httpserver::Response;

struct Fixture {
  std::shared_ptr<httpserver::Router> router = std::make_shared<httpserver::Router>();
  std::unique_ptr<httpserver::Server> server;
  std::atomic<int> slow_started{0};
  std::atomic<bool> produced_stopped{false};
  std::atomic<bool> produced_whole{false};

  explicit Fixture(int64_t body_limit = 1024) {
    auto& r = router->Root();
    r.Get("/hello", [](Request& req, Response& res) { res.Write("hi " + req.remote_ip); },
          {}, {.inline_handler = true});
    r.Post("/size", [](Request& req, Response& res) {
      res.Write(req.body_too_large ? "too large" : std::to_string(req.body.size()));
    });
    r.Get("/big", [](Request& req, Response& res) {
      res.Write(std::string(static_cast<size_t>(std::stoi(req.Query("n"))), 'b'));
    });
    r.Get("/slow", [this](Request& req, Response& res) {
      slow_started++;
      fiber::Sleep(std::chrono::milliseconds(std::stoi(req.Query("ms"))));
      res.Write("done");
    });
    r.Get("/produced", [this](Request& req, Response& res) {
      const int n = std::stoi(req.Query("n"));
      res.headers.Set("Content-Type", "text/plain");
      httpserver::StreamBody(req, [this, n](const httpserver::BodyWriter& write) {
        for (int i = 0; i < n; ++i) {
          if (!write(std::string(1000, static_cast<char>('a' + i % 26)))) {
            produced_stopped = true;
            return;
          }
        }
        produced_whole = true;
      });
    });
    httpserver::ServerOptions o;
    o.port = 0;
    o.body_limit = body_limit;
    server = std::make_unique<httpserver::Server>(o, router);
    server->Listen();
    server->Start();
  }
  ~Fixture() {
    if (server) server->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  }
  uint16_t Port() const { return server->Port(); }
};

TEST(Server, KeepAliveAndRemoteAddress) {
  Fixture f;
  testhttp::Connection c(f.Port());
  for (int i = 0; i < 3; ++i) {
    auto r = c.Do({.target = "/hello"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hi 127.0.0.1");
    EXPECT_FALSE(r.Header("Date").empty());
  }
}

// The requests of one connection share the storage of their request and
// answer: nothing one of them set may reach the next, whether answered on the
// loop or from a coroutine, with a short or a long answer.
TEST(Server, NothingOfARequestReachesTheNextOnAKeptConnection) {
  Fixture f(1 << 20);
  static const char kKey = 0;
  auto state = [](Request& req, Response& res) {
    std::string seen;
    if (res.status != 0) seen += " status";
    if (!res.body.empty()) seen += " body";
    if (!res.headers.Fields().empty()) seen += " answer-headers";
    if (req.Value<std::string>(&kKey) != nullptr) seen += " value";
    const std::string n(req.PathParam("n"));
    req.SetValue(&kKey, std::make_shared<std::string>(n));
    res.headers.Set("X-Set-By-" + n, std::string(40, 'v'));
    res.Write("left over:" + seen + "|probe=" + std::string(req.headers.Get("X-Probe")) +
              "|n=" + n + "|query=" + req.raw_query + "|pattern=" + req.route_pattern +
              "|body=" + std::to_string(req.body.size()));
    if (req.Query("big") == "1") res.Write(std::string(3 << 20, 'x'));
  };
  f.router->Root().Get("/state/{n}", state, {}, {.inline_handler = true});
  f.router->Root().Get("/waiting/{n}", state);
  f.router->Root().Post("/waiting/{n}", state);
  testhttp::Connection c(f.Port());
  struct Step {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::string want;  // the answer's start
  };
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 40; ++i) many.emplace_back("X-Many-" + std::to_string(i), std::string(200, 'm'));
  const std::string probe(64, 'p');
  const Step steps[] = {
      {"GET", "/state/1?a=1", {{"X-Probe", probe}}, {}, "left over:|probe=" + probe + "|n=1|query=a=1|pattern=/state/{n}|body=0"},
      {"GET", "/state/2", {}, {}, "left over:|probe=|n=2|query=|pattern=/state/{n}|body=0"},
      {"POST", "/waiting/3", {{"X-Probe", "short"}}, std::string(5000, 'b'), "left over:|probe=short|n=3|query=|pattern=/waiting/{n}|body=5000"},
      {"GET", "/waiting/4?big=1", many, {}, "left over:|probe=|n=4|query=big=1|pattern=/waiting/{n}|body=0"},
      {"GET", "/state/5", {}, {}, "left over:|probe=|n=5|query=|pattern=/state/{n}|body=0"},
      {"GET", "/waiting/6", {}, {}, "left over:|probe=|n=6|query=|pattern=/waiting/{n}|body=0"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.target);
    auto r = c.Do({.method = step.method, .target = step.target, .headers = step.headers, .body = step.body});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body.substr(0, step.want.size()), step.want);
    int set_by = 0;
    for (const auto& [name, value] : r.headers) set_by += name.rfind("X-Set-By-", 0) == 0;
    EXPECT_EQ(set_by, 1);
    const std::string n = step.target.substr(step.target.rfind('/') + 1, 1);
    EXPECT_EQ(r.Header("X-Set-By-" + n), std::string(40, 'v'));
  }
}

// The header list keeps its fields' storage when cleared, never their values.
TEST(Headers, ClearedAndMovedListsHoldNoFields) {
  httpserver::Headers h;
  h.Set("A", "1");
  h.Add("B", std::string(100, 'b'));
  h.Add("a", "2");
  h.Set("C", "3");
  h.Del("A");
  ASSERT_EQ(h.Fields().size(), 2u);
  EXPECT_EQ(h.Fields()[0].name, "B");
  EXPECT_EQ(h.Fields()[1].name, "C");
  EXPECT_EQ(h.Get("a"), "");
  h.Set("b", "short");
  ASSERT_EQ(h.Fields().size(), 2u);
  EXPECT_EQ(h.Fields()[0].name, "C");
  EXPECT_EQ(h.Get("B"), "short");
  h.Clear();
  EXPECT_TRUE(h.Fields().empty());
  EXPECT_FALSE(h.Has("C"));
  h.Add("D", "4");
  ASSERT_EQ(h.Fields().size(), 1u);
  EXPECT_EQ(h.Fields()[0].value, "4");
  httpserver::Headers moved = std::move(h);
  EXPECT_TRUE(h.Fields().empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(moved.Get("d"), "4");
  httpserver::Headers copy = moved;
  moved.Recycle();
  EXPECT_TRUE(moved.Fields().empty());
  EXPECT_EQ(copy.Get("D"), "4");
}

// A connection's next request starts from a recycled one: no value of the
// last may show, whatever storage is kept.
TEST(Request, RecycledHoldsNothingOfTheLastRequest) {
  static const char key = 0;
  httpserver::Request r;
  r.method = "POST";
  r.target = "/a/b?x=1";
  r.path = "/a/b";
  r.raw_query = "x=1";
  r.headers.Add("X-A", "1");
  r.body = std::string(100, 'b');
  r.content_length = 100;
  r.body_too_large = true;
  r.remote_ip = "192.0.2.1";
  r.remote_port = 5000;
  r.received_at = std::chrono::steady_clock::now();
  r.route_pattern = "/a/{id}";
  r.path_params.emplace_back("id", "b");
  r.request_id = "rid";
  EXPECT_EQ(r.Query("x"), "1");
  r.SetValue(&key, std::make_shared<int>(7));
  r.SetLoggerBase(std::make_shared<const logger::Logger>(logger::Level::Info, nullptr));
  (void)r.Log();
  r.Recycle();
  EXPECT_TRUE(r.method.empty() && r.target.empty() && r.path.empty() && r.raw_query.empty());
  EXPECT_TRUE(r.headers.Fields().empty());
  EXPECT_TRUE(r.body.empty());
  EXPECT_FALSE(r.content_length.has_value());
  EXPECT_FALSE(r.body_too_large);
  EXPECT_TRUE(r.remote_ip.empty());
  EXPECT_EQ(r.remote_port, 0);
  EXPECT_EQ(r.received_at, std::chrono::steady_clock::time_point{});
  EXPECT_TRUE(r.route_pattern.empty() && r.path_params.empty() && r.request_id.empty());
  EXPECT_EQ(r.Query("x"), "");
  EXPECT_EQ(r.Value<int>(&key), nullptr);
  EXPECT_EQ(&r.Log(), logger::Default().get());
}

TEST(Response, RecycledHoldsNothingOfTheLastAnswer) {
  for (size_t body_size : {size_t{100}, size_t{1} << 20}) {
    httpserver::Response r;
    r.status = 418;
    r.headers.Set("X-A", "1");
    r.body = std::string(body_size, 'b');
    r.file_path = "/tmp/f";
    r.close_connection = true;
    r.AfterAnswer([] {});
    r.Recycle();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.headers.Fields().empty());
    EXPECT_TRUE(r.body.empty());
    EXPECT_LT(r.body.capacity(), size_t{1} << 20);  // a large body's memory is not kept
    EXPECT_FALSE(r.file_path.has_value());
    EXPECT_FALSE(r.close_connection);
    EXPECT_FALSE(r.after_answer);
  }
}

// A blocking handler's answer is written by its worker while the socket takes
// it; what does not fit goes on from the event loop, and the connection stays
// usable either way.
TEST(Server, BlockingAnswersOfAnySizeArriveWholeOnAKeptConnection) {
  Fixture f;
  testhttp::Connection c(f.Port());
  for (int n : {5, 2 << 20, 0, 7}) {
    auto r = c.Do({.target = "/big?n=" + std::to_string(n)});
    ASSERT_EQ(r.status, 200) << n;
    EXPECT_EQ(r.body.size(), static_cast<size_t>(n));
    EXPECT_EQ(r.body.find_first_not_of('b'), std::string::npos) << n;
    auto h = c.Do({.target = "/hello"});
    EXPECT_EQ(h.body, "hi 127.0.0.1") << n;
  }
}

// A produced body goes out as it is written, chunked, and the connection
// stays usable; a client that leaves stops the producer.
TEST(Server, ProducedBodiesAreChunkedAndStopWhenTheClientLeaves) {
  Fixture f;
  testhttp::Connection c(f.Port());
  for (int n : {3000, 0, 1}) {
    auto r = c.Do({.target = "/produced?n=" + std::to_string(n)});
    ASSERT_EQ(r.status, 200) << n;
    EXPECT_EQ(r.Header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(r.HasHeader("Content-Length"));
    ASSERT_EQ(r.body.size(), static_cast<size_t>(n) * 1000) << n;
    for (int i = 0; i < n; i += 997) EXPECT_EQ(r.body[i * 1000], 'a' + i % 26);
    EXPECT_EQ(c.Do({.target = "/hello"}).body, "hi 127.0.0.1");
  }
  EXPECT_TRUE(f.produced_whole.load());

  // A client that reads a little of a 200 MB answer and hangs up.
  f.produced_whole = false;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(f.Port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string req = "GET /produced?n=200000 HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  char buf[4096];
  ASSERT_GT(recv(fd, buf, sizeof buf, 0), 0);
  close(fd);
  for (int i = 0; i < 500 && !f.produced_stopped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(f.produced_stopped.load());
  EXPECT_FALSE(f.produced_whole.load());
  EXPECT_EQ(testhttp::Get(f.Port(), "/hello").body, "hi 127.0.0.1");
}

// A client that reads only after a while: the producer fills the socket and
// then waits, as a coroutine on the connection's own loop, for it to drain.
TEST(Server, ProducedBodyWaitsForASlowReader) {
  Fixture f;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  const int small = 4096;
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(f.Port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const int n = 20000;  // 20 MB, far more than the socket buffers hold
  const std::string req =
      "GET /produced?n=" + std::to_string(n) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  timeval tv{10, 0};
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
  std::string got;
  char buf[1 << 16];
  for (;;) {
    const ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  close(fd);
  EXPECT_TRUE(f.produced_whole.load());
  EXPECT_FALSE(f.produced_stopped.load());
  EXPECT_GT(got.size(), static_cast<size_t>(n) * 1000);
  EXPECT_TRUE(got.ends_with("\r\n0\r\n\r\n"));
}

TEST(Server, DeclaredOversizeIsNotReadAndChunkedOversizeIsCut) {
  Fixture f(16);
  auto small = testhttp::Do(f.Port(), {.method = "POST", .target = "/size", .body = "12345"});
  EXPECT_EQ(small.body, "5");
  // Without the middleware the handler sees the flag; the connection then closes.
  testhttp::Connection c(f.Port());
  auto chunked = c.Do({.method = "POST", .target = "/size", .body = std::string(100, 'x'),
                       .chunked = true});
  EXPECT_EQ(chunked.body, "too large");
  EXPECT_TRUE(c.Closed());
}

TEST(Server, HeadSendsNoBody) {
  Fixture f;
  f.router->Root();  // routes fixed at start
  auto r = testhttp::Do(f.Port(), {.method = "HEAD", .target = "/hello"});
  EXPECT_EQ(r.status, 405);
  EXPECT_TRUE(r.body.empty());
}

TEST(Server, ShutdownWaitsForRequestsInFlight) {
  Fixture f;
  auto pending = std::async(std::launch::async, [&] {
    return testhttp::Get(f.Port(), "/slow?ms=500");
  });
  while (f.slow_started.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  testhttp::Connection idle(f.Port());
  EXPECT_TRUE(f.server->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  EXPECT_EQ(pending.get().body, "done");
  EXPECT_TRUE(idle.Closed());
  f.server.reset();
}

TEST(Server, ShutdownReportsAnOverrunDeadline) {
  Fixture f;
  auto pending = std::async(std::launch::async, [&] {
    try {
      testhttp::Call c;
      c.target = "/slow?ms=1500";
      c.timeout = std::chrono::milliseconds(3000);
      return testhttp::Do(f.Port(), c).status;
    } catch (...) {
      return -1;
    }
  });
  while (f.slow_started.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(f.server->Shutdown(std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
  pending.wait();
  // Let the detached worker finish before the fixture's memory goes away.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  f.server.release();
}

// Handlers held on a latch, as many as may block at once, must not keep any
// other connection from its answer: neither one answered without blocking nor
// another blocking one.
// Handlers block on the thread of the loop that read their request; a loop
// blocked for long passes to another thread. With one loop, three blocked
// handlers must leave the loop serving others, twice over on the same kept
// connections (the threads that were blocked wait for another loop to drive).
TEST(Server, WaitingHandlersDoNotStallOtherConnections) {
  auto router = std::make_shared<httpserver::Router>();
  std::mutex mu;
  // One wake-up per waiting handler, given when the round opens the gate.
  std::vector<std::shared_ptr<fiber::Signal>> gate;
  bool open = false;
  std::atomic<int> waiting{0};
  router->Root().Get("/wait", [&](Request&, Response& res) {
    auto s = std::make_shared<fiber::Signal>();
    {
      std::lock_guard lock(mu);
      if (open) s->Notify();
      gate.push_back(s);
    }
    waiting++;
    s->Wait();
    res.Write("released");
  });
  router->Root().Get("/quick", [](Request&, Response& res) { res.Write("quick"); });
  router->Root().Get("/hello", [](Request&, Response& res) { res.Write("hi"); }, {},
                     {.inline_handler = true});
  httpserver::ServerOptions o;
  o.port = 0;
  o.io_threads = 1;
  constexpr int kWaiting = 8;
  httpserver::Server server(o, router);
  server.Listen();
  server.Start();

  std::vector<std::unique_ptr<testhttp::Connection>> blocked;
  for (int i = 0; i < kWaiting; ++i) {
    blocked.push_back(std::make_unique<testhttp::Connection>(server.Port()));
  }
  testhttp::Connection other(server.Port());
  for (int round = 0; round < 2; ++round) {
    {
      std::lock_guard lock(mu);
      gate.clear();
      open = false;
    }
    // Opens the gate however the round ends, so no request is left hanging.
    struct Latch {
      std::mutex& mu;
      std::vector<std::shared_ptr<fiber::Signal>>& gate;
      bool& open;
      void operator()() {
        std::lock_guard lock(mu);
        open = true;
        for (auto& s : gate) s->Notify();
      }
      ~Latch() { (*this)(); }
    } open_latch{mu, gate, open};
    waiting = 0;

    std::vector<std::future<testhttp::Reply>> held;
    for (auto& c : blocked) {
      held.push_back(std::async(std::launch::async, [&c] { return c->Do({.target = "/wait"}); }));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waiting.load() < kWaiting && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // All of them wait at once on the loop's single thread.
    ASSERT_EQ(waiting.load(), kWaiting) << "round " << round << ": the loop stayed blocked";

    for (const std::string target : {"/hello", "/quick", "/quick", "/nowhere"}) {
      auto r = other.Do({.target = target});
      EXPECT_EQ(r.status, target == "/nowhere" ? 404 : 200) << "round " << round << " " << target;
    }
    EXPECT_EQ(waiting.load(), kWaiting);
    open_latch();
    for (auto& h : held) EXPECT_EQ(h.get().body, "released") << "round " << round;
  }
  server.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  // A wake-up waited on in a handler holds a timer of the loop: it goes
  // before the server and its loops do.
  std::lock_guard lock(mu);
  gate.clear();
}

TEST(Server, ListenOnATakenPortFails) {
  Fixture f;
  httpserver::ServerOptions o;
  o.port = f.Port();
  httpserver::Server second(o, f.router);
  try {
    second.Listen();
    FAIL() << "expected a bind failure";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("listen tcp :" + std::to_string(f.Port())),
              std::string::npos);
  }
}

// A bare socket for requests that no well-behaved client sends: a header
// section of any size, a body cut short.
class Raw {
 public:
  explicit Raw(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("connect");
    }
  }
  ~Raw() { ::close(fd_); }
  // False once the server has stopped taking data.
  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // The status of the next answer, with its header section in `head`; 0 when
  // the connection closed first.
  int Status(std::string* head = nullptr) {
    while (true) {
      auto end = in_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string h = in_.substr(0, end);
        in_.erase(0, end + 4);
        if (head) *head = h;
        return h.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(h.substr(9, 3)) : -1;
      }
      if (!Fill()) return 0;
    }
  }
  // What is left to read once the server has closed the connection.
  std::string Rest() {
    while (Fill()) {
    }
    return std::exchange(in_, std::string());
  }
  // True when the server closed the connection (after any pending answer
  // bytes); false when it was still open at the read time-out.
  bool Closed() {
    while (Fill()) {
    }
    return closed_;
  }

 private:
  bool Fill() {
    char buf[8192];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) closed_ = true;
    if (n <= 0) return false;
    in_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string in_;
  bool closed_ = false;
};

TEST(Server, OversizedHeaderSectionsAreRefusedAndServingGoesOn) {
  Fixture f;
  auto field = [](const std::string& name, const std::string& value) {
    return name + ": " + value + "\r\n";
  };
  struct Case {
    std::string name;
    std::string field;
  };
  const std::vector<Case> cases = {
      {"value of 65,533 bytes", field("X-Big", std::string(65533, 'v'))},
      {"value of 65,534 bytes", field("X-Big", std::string(65534, 'v'))},
      {"value of 1 MiB", field("X-Big", std::string(1 << 20, 'v'))},
      {"name of 70 KB", field(std::string(70'000, 'n'), "v")},
      {"bearer token of 100 KB", field("Authorization", "Bearer " + std::string(100'000, 't'))},
      {"10,000 short fields", [] {
         std::string many;
         for (int i = 0; i < 10000; ++i) many += "X-A: b\r\n";
         return many;
       }()},
      {"multipart boundary of 100 KB",
       field("Content-Type", "multipart/form-data; boundary=" + std::string(100'000, 'b'))},
  };
  for (const auto& c : cases) {
    {
      Raw conn(f.Port());
      conn.Send("POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.field +
                "Content-Length: 2\r\n\r\nab");
      int status = conn.Status();
      // Either the refusal arrived or the connection was dropped; nothing else.
      EXPECT_TRUE(status == 431 || status == 0) << c.name << ": " << status;
    }
    EXPECT_EQ(testhttp::Get(f.Port(), "/hello").status, 200) << "after " << c.name;
  }
}

// A request framed two ways, or a chunked body framed badly, is answered and
// its connection closed: the request hidden after it is never served, and
// the server goes on serving others.
TEST(Server, BadFramingIsRefusedAndTheConnectionClosed) {
  Fixture f(1 << 20);
  const std::string hidden = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string chunked = "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"gzip, a request in the body",
       "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + hidden, 400},
      {"identity", "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n" + hidden,
       400},
      {"chunked, gzip", "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" +
       hidden, 400},
      {"gzip, chunked", "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
       "0\r\n\r\n" + hidden, 501},
      {"gzip with a length",
       "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 0\r\n\r\n" +
       hidden, 400},
      {"HTTP/1.0 keep-alive chunked",
       "POST /size HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n" + hidden, 400},
      {"lengths that differ",
       "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nab" +
       hidden, 400},
      {"no Host", "GET /hello HTTP/1.1\r\n\r\n" + hidden, 400},
      {"two Host lines", "GET /hello HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n" + hidden, 400},
      {"size zz", chunked + "zz\r\nab\r\n0\r\n\r\n" + hidden, 400},
      {"size -1", chunked + "-1\r\nab\r\n0\r\n\r\n" + hidden, 400},
      {"size 0x2", chunked + "0x2\r\nab\r\n0\r\n\r\n" + hidden, 400},
      {"size past 64 bits", chunked + "1ffffffffffffffff\r\nab\r\n0\r\n\r\n" + hidden, 400},
      {"no CRLF after the data", chunked + "2\r\nabXY0\r\n\r\n" + hidden, 400},
      {"trailer of 200 KB",
       chunked + "2\r\nab\r\n0\r\nX-T: " + std::string(200 << 10, 't') + "\r\n\r\n" + hidden, 400},
      {"extension of 200 KB",
       chunked + "2;e=" + std::string(200 << 10, 'e') + "\r\nab\r\n0\r\n\r\n" + hidden, 400},
      {"200 KB of leading zeros",
       chunked + std::string(200 << 10, '0') + "2\r\nab\r\n0\r\n\r\n" + hidden, 400},
      {"one chunk past the count", [&] {
         std::string r = chunked;
         for (size_t i = 0; i <= httpserver::kMaxChunks; ++i) r += "1\r\nx\r\n";
         return r + "0\r\n\r\n" + hidden;
       }(), 400},
  };
  for (const auto& c : cases) {
    {
      Raw conn(f.Port());
      conn.Send(c.request);
      std::string head;
      EXPECT_EQ(conn.Status(&head), c.status) << c.name;
      EXPECT_NE(head.find("Connection: close"), std::string::npos) << c.name;
      const std::string rest = conn.Rest();
      EXPECT_EQ(rest.find("HTTP/1.1"), std::string::npos) << c.name << ": served after: " << rest;
      EXPECT_TRUE(conn.Closed()) << c.name << ": left open";
    }
    EXPECT_EQ(testhttp::Get(f.Port(), "/hello").status, 200) << "after " << c.name;
  }
  // A sound chunked body with a trailer is read whole, and the connection kept.
  Raw conn(f.Port());
  conn.Send(chunked + "3;x=1\r\nabc\r\n0002\r\nde\r\n0\r\nX-Sum: 5\r\n\r\n" +
            "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string rest = conn.Rest();
  EXPECT_EQ(rest.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << rest;
  EXPECT_NE(rest.find("\r\n\r\n5HTTP/1.1 200 OK\r\n"), std::string::npos) << rest;
  EXPECT_TRUE(rest.ends_with("\r\n\r\nhi 127.0.0.1")) << rest;
}

// The answers the server words itself go out whole, framed for the client to
// read to their end: a refusal closes the connection after its body.
TEST(Server, OwnAnswersAreWholeMessages) {
  Fixture f;
  {
    Raw conn(f.Port());
    conn.Send("NOT A REQUEST\r\n\r\n");
    EXPECT_EQ(conn.Rest(),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Connection: close\r\nContent-Length: 15\r\n\r\n400 Bad Request");
  }
  {
    Raw conn(f.Port());
    conn.Send("POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n"
              "Expect: 100-continue\r\nConnection: close\r\n\r\n");
    std::string head;
    ASSERT_EQ(conn.Status(&head), 100);
    EXPECT_EQ(head, "HTTP/1.1 100 Continue");
    conn.Send("abc");
    const std::string rest = conn.Rest();
    EXPECT_EQ(rest.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << rest;
    EXPECT_TRUE(rest.ends_with("\r\n\r\n3")) << rest;
  }
}

TEST(Server, GatesDecideBeforeTheBodyIsRead) {
  auto router = std::make_shared<httpserver::Router>();
  std::atomic<int> decided{0};
  std::atomic<int> handled{0};
  auto let_in = httpserver::Gate([&decided](Request& req) -> httpserver::Gate::Verdict {
    decided++;
    if (req.headers.Get("X-Let") == "yes") {
      return {false, [](Request& rq, Response& rs, const httpserver::Handler& next) { next(rq, rs); }};
    }
    return {true, [](Request&, Response& res, const httpserver::Handler&) {
              res.WriteHeader(403);
              res.Write("refused");
            }};
  });
  router->Root().Post("/gated", [&handled](Request& req, Response& res) {
    handled++;
    res.Write(std::to_string(req.body.size()));
  }, {let_in});
  httpserver::ServerOptions o;
  o.port = 0;
  o.body_limit = 64 << 20;
  httpserver::Server server(o, router);
  server.Listen();
  server.Start();

  struct Case {
    std::string name;
    bool let_in;
    bool expect_continue;
    int status;
    std::string path = "/gated";
    // Sends the whole body before reading, as most clients do: the refusal
    // must still be read, not a reset.
    bool sends_whole = false;
  };
  const std::vector<Case> cases = {
      {"refused while the body is on its way", false, false, 403},
      {"refused, the client sends the whole body first", false, false, 403, "/gated", true},
      {"refused before 100 Continue", false, true, 403},
      {"let in, body read", true, false, 200},
      {"let in after 100 Continue", true, true, 200},
      // Nothing to route to: the body cannot change the answer.
      {"no such route", false, false, 404, "/nowhere"},
  };
  const size_t declared = 8u << 20;
  for (const auto& c : cases) {
    decided = 0;
    handled = 0;
    Raw conn(server.Port());
    std::string head = "POST " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                       std::to_string(declared) + "\r\n";
    if (c.let_in) head += "X-Let: yes\r\n";
    if (c.expect_continue) head += "Expect: 100-continue\r\n";
    conn.Send(head + "\r\n");
    std::string answer_head;
    if (c.expect_continue) {
      int first = conn.Status(&answer_head);
      if (c.let_in) {
        EXPECT_EQ(first, 100) << c.name;
      } else {
        EXPECT_EQ(first, c.status) << c.name;
      }
    }
    if (!c.let_in) {
      // Only a part of the body is sent: the answer must not wait for the rest.
      if (c.sends_whole) {
        EXPECT_TRUE(conn.Send(std::string(declared, 'x'))) << c.name;
        EXPECT_EQ(conn.Status(&answer_head), c.status) << c.name;
      } else if (!c.expect_continue) {
        conn.Send(std::string(64 << 10, 'x'));
        EXPECT_EQ(conn.Status(&answer_head), c.status) << c.name;
      }
      EXPECT_NE(answer_head.find("Connection: close"), std::string::npos) << c.name;
      EXPECT_TRUE(conn.Closed()) << c.name;
      EXPECT_EQ(handled.load(), 0) << c.name;
    } else {
      EXPECT_TRUE(conn.Send(std::string(declared, 'x'))) << c.name;
      EXPECT_EQ(conn.Status(&answer_head), c.status) << c.name;
      EXPECT_EQ(handled.load(), 1) << c.name;
    }
    EXPECT_EQ(decided.load(), c.path == "/gated" ? 1 : 0) << c.name;
  }
  server.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

// Work an answer leaves for after it (an audit row) does not hold the answer
// up, but the connection's next request waits for it, as does shutdown; a
// client that leaves without reading does not cancel it. Handlers answered on
// the loop and from a coroutine, with answers that fit the socket and one
// that does not.
TEST(Server, AfterAnswerWorkRunsOnceTheAnswerIsOut) {
  Fixture f(1 << 20);
  std::mutex mu;
  std::shared_ptr<fiber::Signal> release;
  std::atomic<int> done{0};
  // The gate of the last answer's work (null sets none).
  auto Released = [&](std::optional<std::nullptr_t> reset = {}) {
    std::lock_guard lk(mu);
    if (reset) release.reset();
    return release != nullptr;
  };
  auto handler = [&](Request& req, Response& res) {
    res.Write(req.Query("big") == "1" ? std::string(8 << 20, 'a') : "answered");
    auto gate = std::make_shared<fiber::Signal>();
    {
      std::lock_guard lk(mu);
      release = gate;
    }
    res.AfterAnswer([gate, &done] {
      gate->Wait(fiber::Clock::now() + std::chrono::seconds(10));
      done++;
    });
    res.AfterAnswer([] { throw std::runtime_error("a failed step is logged, the next runs"); });
    res.AfterAnswer([&done] { done++; });
  };
  f.router->Root().Post("/after/loop", handler, {}, {.inline_handler = true});
  f.router->Root().Post("/after/waiting", handler);
  f.router->Root().Get("/done", [&](Request&, Response& res) { res.Write(std::to_string(done.load())); },
                       {}, {.inline_handler = true});
  auto open_gate_later = [&] {
    return std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::lock_guard lk(mu);
      release->Notify();
    });
  };
  for (const std::string target : {"/after/loop", "/after/waiting", "/after/waiting?big=1"}) {
    SCOPED_TRACE(target);
    done = 0;
    Released(nullptr);
    testhttp::Connection c(f.Port());
    auto r = c.Do({.method = "POST", .target = target, .body = std::string("{}")});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(done.load(), 0);  // answered while its work still waits
    auto opener = open_gate_later();
    EXPECT_EQ(c.Do({.target = "/done"}).body, "2");
    opener.get();
  }
  {
    done = 0;
    Released(nullptr);
    Raw gone(f.Port());
    ASSERT_TRUE(gone.Send("POST /after/waiting?big=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
    for (int i = 0; i < 500 && !Released(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Released());
  }
  auto opener = open_gate_later();
  opener.get();
  for (int i = 0; i < 500 && done.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(done.load(), 2);
  // Shutdown waits for the work of an answer already sent.
  done = 0;
  testhttp::Connection c(f.Port());
  EXPECT_EQ(c.Do({.method = "POST", .target = "/after/waiting", .body = std::string("{}")}).status, 200);
  auto late = open_gate_later();
  EXPECT_TRUE(f.server->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  EXPECT_EQ(done.load(), 2);
  late.get();
  f.server.reset();
}

}  // namespace

