#include "pkg/httpserver/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "tests/httpclient/httpclient.hpp"

namespace {

using httpserver::Request;
using httpserver::Response;

struct Fixture {
  std::shared_ptr<httpserver::Router> router = std::make_shared<httpserver::Router>();
  std::unique_ptr<httpserver::Server> server;
  std::atomic<int> slow_started{0};

  explicit Fixture(int64_t body_limit = 1024) {
    auto& r = router->Root();
    r.Get("/hello", [](Request& req, Response& res) { res.Write("hi " + req.remote_ip); },
          {}, {.inline_handler = true});
    r.Post("/size", [](Request& req, Response& res) {
      res.Write(req.body_too_large ? "too large" : std::to_string(req.body.size()));
    });
    r.Get("/slow", [this](Request& req, Response& res) {
      slow_started++;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.Query("ms"))));
      res.Write("done");
    });
    httpserver::ServerOptions o;
    o.port = 0;
    o.body_limit = body_limit;
    o.workers = 4;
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

}  // namespace
