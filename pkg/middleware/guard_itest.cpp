/*
 * Exercises the rate limiter and the idempotency guard on real routers with Redis behind them, and
 * in the concurrent tests through a listening HTTP server. The fixtures connect in SetUp, skip
 * when no URL is set and take a unique prefix, so that runs do not meet each other's counts or
 * records. Build assembles a router around the middleware under test, Call passes one request
 * through it in process, and a counter in the handler shows how many requests got past the
 * middleware. Some tests also read or rewrite Redis keys directly to check stored state or to age
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <future>
#include <thread>

#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/server.hpp"
#include "pkg/middleware/clientip.hpp"
#include "pkg/middleware/idempotency.hpp"
#include "pkg/middleware/middleware.hpp"
#include "pkg/middleware/ratelimit.hpp"
#include "pkg/redis/idempotency.hpp"
#include "pkg/redis/ratelimit.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;
using httpserver::Request;
using httpserver::Response;

// A null client means that no Redis is configured; the fixtures turn that into a skip instead of a
// failure.
std::shared_ptr<redis::Client> Connect() {
  std::string url = testdb::RedisURL();
  if (url.empty()) return nullptr;
  return std::shared_ptr<redis::Client>(redis::New(url));
}

// Nothing listens on port 1: every command fails fast.
std::shared_ptr<redis::Client> DeadRedis() {
  return std::shared_ptr<redis::Client>(redis::New("redis://127.0.0.1:1/0"));
}

// Runs one request through the router on the calling thread, without a socket, so the response
// holds just what the router and its handlers wrote. The default remote_ip makes repeated calls
// look like one client, which the counting tests rely on.
Response Call(const httpserver::Router& r, std::string method, std::string path,
              std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {},
              std::string remote_ip = "192.0.2.1") {
  Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.target = req.path;
  for (auto& [k, v] : headers) req.headers.Add(k, v);
  req.body = std::move(body);
  req.remote_ip = std::move(remote_ip);
  Response res;
  r.Handle(req, res);
  return res;
}

// Parsing and at() throw if the body is not JSON or lacks these members, so a response of another
// shape fails the test instead of comparing as an empty text.
std::string ErrorCode(const Response& res) {
  return std::string(boost::json::parse(res.body).at("error").at("code").as_string());
}
std::string ErrorMessage(const Response& res) {
  return std::string(boost::json::parse(res.body).at("error").at("message").as_string());
}

// ---- rate limits -----------------------------------------------------------

class RateLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rdb_ = Connect();
    // GTEST_SKIP returns from SetUp at once and the test body is then not run, so the tests use
    // rdb_ without checking it.
    if (!rdb_) GTEST_SKIP() << "TEST_REDIS_URL not set";
    prefix_ = testdb::UniquePrefix();
  }

  // A router whose API group is limited per client address, with a movable clock.
  // Keyed as the server keys it: a prefix, then the client address.
  std::unique_ptr<httpserver::Router> Build(std::shared_ptr<redis::Client> rdb, int64_t limit,
                                            middleware::RateLimiterOptions opts = {},
                                            const std::string& key_prefix = "ratelimit:api:") {
    auto r = std::make_unique<httpserver::Router>();
    r->Use(middleware::RequestID);
    auto ip = middleware::NewClientIPFunc({"10.0.0.0/8"});
    // The clock reads now_ on each call, so a test can move time after the router is built. It
    // captures the fixture, which therefore has to outlive the router.
    if (!opts.now) opts.now = [this] { return now_.load(); };
    middleware::RateLimiter limiter(rdb, prefix_ + key_prefix, ip, limit, 60s, opts);
    // The limiter object ends with this function; the router keeps only the handler obtained from
    // it.
    auto& api = r->Root().Sub("/api/v1", {limiter.Handler()});
    api.Get("/ping", [this](Request&, Response& res) {
      // Counts the requests that got past the limiter. It is atomic because the server test can
      // run handlers on several threads.
      ++reached_;
      res.Write("pong");
    });
    api.Post("/echo", [this](Request& req, Response& res) {
      ++reached_;
      res.Write(req.body);
    });
    r->Root().Get("/health", [](Request&, Response& res) { res.Write("ok"); });
    return r;
  }

  std::shared_ptr<redis::Client> rdb_;
  std::string prefix_;
  // The start is a multiple of 60: 1714557600 / 60 = 28575960. The clock thus begins exactly on a
  // window boundary, and the quotient is the suffix of the Redis keys read in the tests below.
  // With another start value, the 59 s and 1 s steps would no longer land on either side of the
  // boundary.
  std::atomic<std::chrono::system_clock::time_point> now_{
      std::chrono::system_clock::time_point(std::chrono::seconds(1714557600))};
  std::atomic<int> reached_{0};
};

TEST_F(RateLimitTest, RefusesPastTheLimitUntilTheNextMinute) {
  auto r = Build(rdb_, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Call(*r, "GET", "/api/v1/ping").status, 200);
  auto refused = Call(*r, "GET", "/api/v1/ping");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(ErrorCode(refused), "RATE_LIMITED");
  EXPECT_EQ(ErrorMessage(refused), "Too many requests");
  EXPECT_EQ(refused.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(refused.headers.Has("Retry-After"));
  EXPECT_FALSE(refused.headers.Has("X-RateLimit-Limit"));
  // Still 3 after four calls: the refused request was answered before the handler.
  EXPECT_EQ(reached_.load(), 3);

  // Another client address has its own count; routes outside the group are not counted.
  EXPECT_EQ(Call(*r, "GET", "/api/v1/ping", {}, {}, "192.0.2.2").status, 200);
  // Five calls exceed the limit of 3, so one of them would fail if this route were counted.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Call(*r, "GET", "/health").status, 200);

  // One second later a new minute has begun.
  now_ = now_.load() + 59s;
  // Second 59 still belongs to the window that began at second 0, so the used-up count applies.
  // The next second falls in window 28575961, which has its own key and starts from nothing.
  EXPECT_EQ(Call(*r, "GET", "/api/v1/ping").status, 429);
  now_ = now_.load() + 1s;
  EXPECT_EQ(Call(*r, "GET", "/api/v1/ping").status, 200);
}

TEST_F(RateLimitTest, KeyedOnTheForwardedClientBehindTrustedProxies) {
  // With a limit of 1, a 429 proves that two requests shared a key, and a 200 that the request was
  // the first on its key.
  auto r = Build(rdb_, 1);
  const std::vector<std::pair<std::string, std::string>> via_proxy = {
      {"X-Forwarded-For", "198.51.100.9, 10.0.0.5"}};
  EXPECT_EQ(Call(*r, "GET", "/api/v1/ping", via_proxy, {}, "10.1.2.3").status, 200);
  // Same client through another proxy of the network: same key.
  EXPECT_EQ(Call(*r, "GET", "/api/v1/ping", via_proxy, {}, "10.7.7.7").status, 429);
  // A forged header from an untrusted peer is ignored: the peer is the key.
  EXPECT_EQ(Call(*r, "GET", "/api/v1/ping", via_proxy, {}, "203.0.113.8").status, 200);
  auto key = prefix_ + "ratelimit:api:198.51.100.9:28575960";
  EXPECT_EQ(rdb_->Command({"GET", key}).Str(), "2");
}

// A key too long for the limiter's own buffer counts under the whole key too.
TEST_F(RateLimitTest, LongKeysCountUnderTheWholeKey) {
  const std::string long_prefix = std::string(200, 'k') + ":";
  auto r = Build(rdb_, 1, {}, long_prefix);
  EXPECT_EQ(Call(*r, "GET", "/api/v1/ping", {}, {}, "203.0.113.8").status, 200);
  EXPECT_EQ(Call(*r, "GET", "/api/v1/ping", {}, {}, "203.0.113.8").status, 429);
  // The statuses alone would look the same with a shortened key. Reading the counter under the
  // full name is what shows that nothing was cut off.
  EXPECT_EQ(rdb_->Command({"GET", prefix_ + long_prefix + "203.0.113.8:28575960"}).Str(), "2");
}

TEST_F(RateLimitTest, WithoutRedisRequestsPass) {
  struct Case {
    const char* name;
    std::shared_ptr<redis::Client> rdb;
    int64_t limit;
  };
  // Three calls against a limit of 1 would bring two refusals if they were counted, so three
  // answers of 200 show that the limiter stood aside. The last row has a working Redis and shows
  // that a limit of 0 means unlimited, not that nothing may pass.
  const Case cases[] = {
      {"no client", nullptr, 1},
      {"unreachable server fails open", DeadRedis(), 1},
      {"no limit", rdb_, 0},
  };
  for (const auto& c : cases) {
    auto r = Build(c.rdb, c.limit);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Call(*r, "GET", "/api/v1/ping").status, 200) << c.name;
  }
}

// Through the server, concurrent requests share Redis round trips; each still
// gets its own count: exactly `limit` pass, whichever they are, and every
// request is counted once. A refusal taken before a streamed body is read
// counts the same.
TEST_F(RateLimitTest, CountsExactlyUnderConcurrency) {
  struct Case {
    const char* name;
    std::shared_ptr<redis::Client> rdb;
    int64_t limit;
    int requests;
    int want_ok;
    bool body;
  };
  // want_ok is the limit when Redis can count and there are more requests than the limit allows;
  // otherwise it is the number of requests.
  const Case cases[] = {
      {"within the limit", rdb_, 1000, 160, 160, false},
      {"past the limit", rdb_, 37, 160, 37, false},
      {"past the limit with streamed bodies", rdb_, 11, 48, 11, true},
      {"unreachable server fails open", DeadRedis(), 3, 48, 48, false},
      {"unreachable server fails open with bodies", DeadRedis(), 3, 24, 24, true},
  };
  for (const auto& c : cases) {
    // The cases share one client address and a clock that stands still, so they would count on the
    // same key without a new prefix: after the first 160 requests, the case with limit 37 would
    // see none pass. The prefix must change before Build, which puts it into the limiter's key.
    prefix_ = testdb::UniquePrefix();
    reached_ = 0;
    std::shared_ptr<httpserver::Router> router = Build(c.rdb, c.limit);
    httpserver::ServerOptions opts;
    // Port 0 lets the system choose a free port, so the real number is asked from the server after
    // Listen.
    opts.port = 0;
    httpserver::Server server(opts, router);
    server.Listen();
    server.Start();
    testhttp::Call call;
    if (c.body) {
      call.method = "POST";
      call.target = "/api/v1/echo";
      call.body = std::string(4096, 'b');
      // A chunked body does not announce its length, so a refusal can fall due while the body is
      // still arriving.
      call.chunked = true;
    } else {
      call.target = "/api/v1/ping";
    }
    constexpr int kThreads = 16;
    std::vector<std::future<std::vector<int>>> statuses;
    for (int t = 0; t < kThreads; ++t) {
      statuses.push_back(std::async(std::launch::async, [&, t] {
        std::vector<int> got;
        // Thread t sends requests t, t + 16, t + 32 and so on, which together makes exactly
        // c.requests. With 48 each thread sends three; with 24 the first eight send two and the
        // others one.
        for (int i = t; i < c.requests; i += kThreads) {
          got.push_back(testhttp::Do(server.Port(), call).status);
        }
        return got;
      }));
    }
    int ok = 0, limited = 0, other = 0;
    for (auto& f : statuses) {
      // The nested conditional selects one of the three counters itself, not a copy, and the
      // increment applies to that one. Anything besides 200 and 429 lands in other, which must
      // stay at zero.
      for (int st : f.get()) (st == 200 ? ok : st == 429 ? limited : other)++;
    }
    server.Shutdown(std::chrono::steady_clock::now() + 5s);
    EXPECT_EQ(ok, c.want_ok) << c.name;
    EXPECT_EQ(limited, c.requests - c.want_ok) << c.name;
    EXPECT_EQ(other, 0) << c.name;
    EXPECT_EQ(reached_.load(), c.want_ok) << c.name;
    // Only the cases with the live client have a counter to read. Since now_ does not move during
    // the case, all its requests fall in one window, and the key holds refused requests too: 160
    // for the limit of 37, not 37.
    if (c.rdb == rdb_) {
      const auto key = redis::WindowKey(prefix_ + "ratelimit:api:127.0.0.1", 60s, now_.load());
      EXPECT_EQ(rdb_->Command({"GET", key}).Str(), std::to_string(c.requests)) << c.name;
    }
  }
}

TEST_F(RateLimitTest, FailClosedAnswers503) {
  // A single request cannot use up a limit of 5, so the 503 can come only from the failed Redis
  // call. Build still supplies the clock, as now is left unset here.
  auto r = Build(DeadRedis(), 5, {.fail_closed = true});
  auto res = Call(*r, "GET", "/api/v1/ping");
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(ErrorCode(res), "INTERNAL_ERROR");
  EXPECT_EQ(ErrorMessage(res), "Rate limiter unavailable, try again");
}

// ---- idempotency -----------------------------------------------------------

class IdempotencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rdb_ = Connect();
    if (!rdb_) GTEST_SKIP() << "TEST_REDIS_URL not set";
    prefix_ = testdb::UniquePrefix();
  }

  // POST /api/v1/invoices/{id}/pay behind the guard; the caller's id comes from
  // the X-User header and the answer from the X-Answer header (default 201).
  std::shared_ptr<httpserver::Router> Build(std::shared_ptr<redis::Client> rdb, bool required,
                                            std::chrono::milliseconds handler_delay = 0ms,
                                            std::chrono::milliseconds wait = 3s) {
    auto r = std::make_shared<httpserver::Router>();
    r->Use(middleware::RequestID);
    // The first timing is the age at which an unfinished claim may be taken over, the second how
    // long a repetition waits for the running request. The default wait of 3 s is ten times the
    // 300 ms handler of the storm test, so the waiting copies get the stored answer and not a 409.
    middleware::Idempotency guard(
        rdb, {middleware::WithRequired(required), middleware::WithTTL(std::chrono::hours(24)),
              middleware::WithUserID([](const Request& req) -> int64_t {
                std::string_view u = req.headers.Get("X-User");
                // A request without X-User counts as user 0. The id is part of the record's key,
                // so two users sending the same Idempotency-Key do not meet.
                return u.empty() ? 0 : std::stoll(std::string(u));
              }),
              middleware::WithTimings(30s, wait, 20ms)});
    auto handler = [this, handler_delay](Request& req, Response& res) {
      // Counts real executions. A replay leaves it unchanged, which is how the tests tell a stored
      // answer from a second run with the same result.
      ++runs_;
      if (handler_delay.count() > 0) std::this_thread::sleep_for(handler_delay);
      std::string_view answer = req.headers.Get("X-Answer");
      int status = answer.empty() ? 201 : std::stoi(std::string(answer));
      boost::json::object data{{"invoice", req.PathParam("id")},
                               {"body_bytes", static_cast<int64_t>(req.body.size())}};
      // Both the 422 and the 500 asked for through X-Answer take this branch, so the status is the
      // only thing that can make the guard treat them differently.
      if (status >= 400) {
        httpresponse::Error(res, status, req.request_id, httpresponse::kValidationError, "refused");
      } else {
        httpresponse::OK(res, status, req.request_id, data);
      }
    };
    auto& api = r->Root().Sub("/api/v1");
    // The guard sits on a mutation and on a read with the same handler, so a test can compare how
    // it treats the two.
    api.Post("/invoices/{id}/pay", handler, {guard.Handler()});
    api.Get("/invoices/{id}", handler, {guard.Handler()});
    return r;
  }

  // The unique prefix goes into the key that the client sends. Records live for up to 24 hours, so
  // a fixed key could be answered from an earlier run and the handler would not run at all.
  std::vector<std::pair<std::string, std::string>> Headers(const std::string& key,
                                                           const std::string& user = "7") {
    return {{"Idempotency-Key", prefix_ + key}, {"X-User", user}};
  }

  std::shared_ptr<redis::Client> rdb_;
  std::string prefix_;
  std::atomic<int> runs_{0};
};

TEST_F(IdempotencyTest, StormOfIdenticalRequestsRunsOnceWithIdenticalAnswers) {
  // The delay holds the first request inside its handler while the copies arrive, so that they
  // meet a claim still in progress and not just a finished record.
  auto router = Build(rdb_, true, 300ms);
  httpserver::ServerOptions opts;
  opts.port = 0;
  httpserver::Server server(opts, router);
  server.Listen();
  server.Start();
  const uint16_t port = server.Port();

  testhttp::Call call;
  call.method = "POST";
  call.target = "/api/v1/invoices/5/pay";
  call.headers = {{"Idempotency-Key", prefix_ + "storm"},
                  {"X-User", "7"},
                  {"Content-Type", "application/json"}};
  call.body = R"({"amount":"150000.00","method":"cash"})";

  std::vector<std::future<testhttp::Reply>> replies;
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  for (int i = 0; i < 50; ++i) {
    // Each task blocks on the shared future until set_value opens the gate, which sends the
    // requests off close together. start is captured by value because threads should each wait on
    // their own copy of a shared_future; port and call are only read, so references will do.
    replies.push_back(std::async(std::launch::async, [&, start] {
      start.wait();
      return testhttp::Do(port, call);
    }));
  }
  go.set_value();
  std::vector<testhttp::Reply> got;
  for (auto& f : replies) got.push_back(f.get());
  server.Shutdown(std::chrono::steady_clock::now() + 5s);

  EXPECT_EQ(runs_.load(), 1);
  // Everything but the per-request id (and the clock) must match byte for byte,
  // including the absence of any header marking a replay.
  auto comparable = [](const testhttp::Reply& r) {
    // The headers go into a vector in the order received, so a replay that reorders them would
    // fail the comparison as well.
    std::vector<std::pair<std::string, std::string>> h;
    for (const auto& [k, v] : r.headers) {
      if (httpserver::EqualFold(k, "X-Request-Id") || httpserver::EqualFold(k, "Date")) continue;
      h.emplace_back(k, v);
    }
    return h;
  };
  const auto& first = got.front();
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(boost::json::parse(first.body).at("data").at("invoice").as_string(), "5");
  for (const auto& r : got) {
    EXPECT_EQ(r.status, first.status);
    EXPECT_EQ(r.body, first.body);
    EXPECT_EQ(comparable(r), comparable(first));
    EXPECT_FALSE(r.HasHeader("Idempotent-Replayed"));
    EXPECT_FALSE(r.HasHeader("Idempotency-Replayed"));
  }
}

TEST_F(IdempotencyTest, ReplayKeepsFirstAnswerAndRequestIdInBody) {
  auto r = Build(rdb_, true);
  auto h = Headers("replay");
  h.emplace_back("X-Request-Id", "first-request");
  auto first = Call(*r, "POST", "/api/v1/invoices/5/pay", h, "{\"a\":1}");
  // The last pair is the X-Request-Id added above. Nothing else changes, so the guard must see the
  // same request again.
  h.back().second = "second-request";
  auto second = Call(*r, "POST", "/api/v1/invoices/5/pay", h, "{\"a\":1}");
  EXPECT_EQ(runs_.load(), 1);
  EXPECT_EQ(second.status, 201);
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(second.headers.Get("Content-Type"), first.headers.Get("Content-Type"));
  // The body is stored as it was first sent, so its meta still names the first request, while the
  // header belongs to the request now being answered.
  EXPECT_EQ(boost::json::parse(second.body).at("meta").at("request_id").as_string(),
            "first-request");
  EXPECT_EQ(second.headers.Get("X-Request-Id"), "second-request");
}

TEST_F(IdempotencyTest, ReuseOfAKeyWithOtherContent) {
  auto r = Build(rdb_, true);
  // An ASSERT, because each row below is judged against the record this request leaves behind.
  ASSERT_EQ(Call(*r, "POST", "/api/v1/invoices/5/pay", Headers("reuse"), "{\"a\":1}").status, 201);
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    std::string user;
    int want_status;
  };
  // The last two rows both expect 201 for different reasons: user 8 has no record yet and runs the
  // handler, while user 7 gets the first answer again. The status cannot tell them apart, so the
  // run count after the loop does.
  const Case cases[] = {
      {"other body", "/api/v1/invoices/5/pay", "{\"a\":2}", "7", 409},
      // The same key and body sent to another invoice must not report invoice 5's payment.
      {"other invoice", "/api/v1/invoices/6/pay", "{\"a\":1}", "7", 409},
      {"another user has its own record", "/api/v1/invoices/5/pay", "{\"a\":1}", "8", 201},
      {"same content replays", "/api/v1/invoices/5/pay", "{\"a\":1}", "7", 201},
  };
  for (const auto& c : cases) {
    auto res = Call(*r, "POST", c.path, Headers("reuse", c.user), c.body);
    EXPECT_EQ(res.status, c.want_status) << c.name;
    if (c.want_status == 409) {
      EXPECT_EQ(ErrorCode(res), "CONFLICT") << c.name;
      EXPECT_EQ(ErrorMessage(res), "Idempotency-Key already used with a different request");
    }
  }
  EXPECT_EQ(runs_.load(), 2);  // the first request and the other user's
}

TEST_F(IdempotencyTest, KeyValidation) {
  auto required = Build(rdb_, true);
  auto optional = Build(rdb_, false);
  struct Case {
    const char* name;
    const httpserver::Router* router;
    std::optional<std::string> key;
    int want_status;
    std::string want_message;
  };
  // The length rows sit on both sides of the limit: 256 is refused and 255 accepted. The accepted
  // key is filled up to 255 with the prefix included, so it stays unique per run. The blank and
  // the non-ASCII key are short enough and fail for their characters alone, though the message is
  // the same.
  const Case cases[] = {
      {"missing key required", required.get(), std::nullopt, 422,
       "Idempotency-Key header is required"},
      {"256 characters", required.get(), std::string(256, 'k'), 422,
       "Idempotency-Key must be 1-255 characters"},
      {"blank inside", required.get(), "a b", 422, "Idempotency-Key must be 1-255 characters"},
      {"non-ASCII", required.get(), "caf\xC3\xA9", 422, "Idempotency-Key must be 1-255 characters"},
      {"255 characters", required.get(), prefix_ + std::string(255 - prefix_.size(), 'k'), 201, ""},
      {"missing key optional runs unguarded", optional.get(), std::nullopt, 201, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> h = {{"X-User", "7"}};
    // Without a value the header is left out entirely, which has its own message, distinct from
    // that of a malformed key.
    if (c.key) h.emplace_back("Idempotency-Key", *c.key);
    auto res = Call(*c.router, "POST", "/api/v1/invoices/5/pay", h, "{}");
    EXPECT_EQ(res.status, c.want_status) << c.name;
    if (c.want_status == 422) {
      EXPECT_EQ(ErrorCode(res), "VALIDATION_ERROR") << c.name;
      EXPECT_EQ(ErrorMessage(res), c.want_message) << c.name;
    }
  }
  // Reads pass through even with a key.
  EXPECT_EQ(Call(*required, "GET", "/api/v1/invoices/5", {{"X-User", "7"}}).status, 201);
}

TEST_F(IdempotencyTest, WithoutRedisGuardedRoutesAnswer503) {
  for (auto rdb : {std::shared_ptr<redis::Client>(), DeadRedis()}) {
    auto r = Build(rdb, true);
    for (std::string method : {"POST", "GET"}) {
      // Without any client even reads are refused; a dead server refuses the mutations.
      if (rdb && method == "GET") continue;
      // Three combinations get this far: POST and GET without a client, and POST with the dead
      // server.
      auto path = method == "POST" ? "/api/v1/invoices/5/pay" : "/api/v1/invoices/5";
      auto res = Call(*r, method, path, Headers("down"), "{}");
      EXPECT_EQ(res.status, 503) << method;
      EXPECT_EQ(ErrorCode(res), "INTERNAL_ERROR");
      EXPECT_EQ(ErrorMessage(res), "idempotency store unavailable");
    }
  }
  // No run at all: the refusal comes before the handler, so no payment is made that could not be
  // recorded.
  EXPECT_EQ(runs_.load(), 0);
  // Not required: the request runs unguarded.
  EXPECT_EQ(
      Call(*Build(nullptr, false), "POST", "/api/v1/invoices/5/pay", Headers("x"), "{}").status,
      201);
}

TEST_F(IdempotencyTest, RefusalsAreStoredAndReplayed) {
  auto r = Build(rdb_, true);
  auto h = Headers("refused");
  h.emplace_back("X-Answer", "422");
  auto first = Call(*r, "POST", "/api/v1/invoices/5/pay", h, "{}");
  // A 4xx answer counts as a finished result, so the repetition gets it from the store. The 500 in
  // the next test is treated differently.
  auto second = Call(*r, "POST", "/api/v1/invoices/5/pay", h, "{}");
  EXPECT_EQ(first.status, 422);
  EXPECT_EQ(second.status, 422);
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(runs_.load(), 1);
}

TEST_F(IdempotencyTest, AfterAServerErrorTheKeyWaitsUntilStale) {
  // The wait is cut to 200 ms because the second request below uses it up in full before it gets
  // its 409.
  auto r = Build(rdb_, true, 0ms, 200ms);
  auto h = Headers("failed");
  h.emplace_back("X-Answer", "500");
  auto first = Call(*r, "POST", "/api/v1/invoices/5/pay", h, "{}");
  EXPECT_EQ(first.status, 500);
  // Not stored: a repetition within the stale period waits, then gives up.
  auto second = Call(*r, "POST", "/api/v1/invoices/5/pay", Headers("failed"), "{}");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(ErrorCode(second), "CONFLICT");
  EXPECT_EQ(ErrorMessage(second), "concurrent request in progress");
  EXPECT_EQ(runs_.load(), 1);

  // Once the claim is 31 seconds old the same content claims it again and runs.
  const std::string key = redis::IdemKey(7, "/api/v1/invoices/{id}/pay", prefix_ + "failed");
  // The failed run left its claim in place, still pending. The record is edited here so that the
  // test need not sleep until the claim is stale.
  auto rec = boost::json::parse(rdb_->Command({"GET", key}).Str()).as_object();
  ASSERT_EQ(rec.at("status").as_string(), "pending");
  // created_at counts in seconds, so taking off 31 puts the claim just beyond the 30 s set in
  // Build.
  rec["created_at"] = rec.at("created_at").to_number<int64_t>() - 31;
  // A plain SET drops the expiry a key had, so EX gives it a new one; otherwise the record would
  // stay in Redis for good.
  rdb_->Command({"SET", key, boost::json::serialize(rec), "EX", "3600"});
  // X-Answer is missing this time, so the handler gives its default 201. The differing header does
  // not make this another request, or the answer would be the 409 for a reused key.
  auto third = Call(*r, "POST", "/api/v1/invoices/5/pay", Headers("failed"), "{}");
  EXPECT_EQ(third.status, 201);
  EXPECT_EQ(runs_.load(), 2);
  // And now it is stored.
  EXPECT_EQ(Call(*r, "POST", "/api/v1/invoices/5/pay", Headers("failed"), "{}").body, third.body);
  EXPECT_EQ(runs_.load(), 2);
}

TEST_F(IdempotencyTest, LargeBodyReachesHandlerWholeAndCountsWhole) {
  auto r = Build(rdb_, true);
  // 3 << 20 is 3145728 bytes, or 3 MiB; the handler reports the size it saw, so a truncated body
  // would show up in body_bytes.
  std::string big(3 << 20, 'x');
  auto first = Call(*r, "POST", "/api/v1/invoices/5/pay", Headers("big"), big);
  EXPECT_EQ(boost::json::parse(first.body).at("data").at("body_bytes").as_int64(), 3 << 20);
  // A difference past the first MiB is still another request.
  big.back() = 'y';
  // The length is unchanged and only the last byte differs, so neither comparing sizes nor hashing
  // the start of the body would lead to this 409.
  EXPECT_EQ(Call(*r, "POST", "/api/v1/invoices/5/pay", Headers("big"), big).status, 409);
}

TEST(IdemFingerprintTest, CoversEveryPart) {
  const auto base = middleware::IdemFingerprint("POST", "/p/{id}", 7, "/p/5", "body");
  // 64 lowercase hex digits amount to 256 bits; length and alphabet are both pinned.
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(base, middleware::IdemFingerprint("POST", "/p/{id}", 7, "/p/5", "body"));
  // Each of the next five lines changes a single argument, so a failure points at the part that
  // was left out of the fingerprint.
  EXPECT_NE(base, middleware::IdemFingerprint("PUT", "/p/{id}", 7, "/p/5", "body"));
  EXPECT_NE(base, middleware::IdemFingerprint("POST", "/q/{id}", 7, "/p/5", "body"));
  EXPECT_NE(base, middleware::IdemFingerprint("POST", "/p/{id}", 8, "/p/5", "body"));
  EXPECT_NE(base, middleware::IdemFingerprint("POST", "/p/{id}", 7, "/p/6", "body"));
  EXPECT_NE(base, middleware::IdemFingerprint("POST", "/p/{id}", 7, "/p/5", "body2"));
  // Joined with a plain bar, both calls would give the same tail, /p/a|b|c. They must still
  // differ, so the boundary between path and body has to be part of what is hashed.
  EXPECT_NE(middleware::IdemFingerprint("POST", "/p/{id}", 7, "/p/a|b", "c"),
            middleware::IdemFingerprint("POST", "/p/{id}", 7, "/p/a", "b|c"));
}

}  // namespace
