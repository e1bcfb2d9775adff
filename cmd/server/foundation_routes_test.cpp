/*
 * Exercises the upload, file and API-group routes that app::BuildFoundation and its mount
 * functions put together, by handing requests straight to a Router with no socket involved. A test
 * gets its router from Build, sends requests through Call from the fixture's current peer address,
 * and reads the JSON answers. One test runs without Redis, where uploads still work but guarded
 * posts do not; the other needs Redis, because the request limits take effect there. The fixture's
 * configuration must outlive the router, which points to it.
 */
#include "cmd/server/foundation_routes.hpp"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>

#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/middleware/middleware.hpp"
#include "pkg/redis/redis.hpp"
#include "pkg/storage/storage.hpp"
#include "tests/support/testdb.hpp"
#include "tests/support/clock.hpp"

namespace {

namespace fs = std::filesystem;
using httpserver::Request;
using httpserver::Response;

// The standard GIF signature followed by 20 filler bytes: no real picture, yet enough for the
// upload route to answer 201.
const std::string kGIF = "GIF89a" + std::string(20, 'g');

// Stand-ins for the bearer middlewares: "Authorization: Bearer ok" signs in.
void RequireAuth(Request& req, Response& res, const httpserver::Handler& next) {
  if (req.headers.Get("Authorization") != "Bearer ok") {
    httpresponse::Error(res, 401, req.request_id, httpresponse::kAuthenticationRequired,
                        "Unauthenticated");
    return;
  }
  next(req, res);
}

class FoundationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("foundation-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // Two requests a minute let the first two API calls through and refuse the third, which the
    // Redis test counts on.
    cfg_.RateLimitGenericPerMin = 2;
    cfg_.RateLimitLoginPerMinute = 1;
    cfg_.RateLimitTrackingPerMin = 1;
    cfg_.IdempotencyTTLHours = 24;
    cfg_.UploadDir = dir_.string();
    NewPeer();
  }
  // A peer address no other test uses, so the fixed limiter keys cannot collide.
  void NewPeer() {
    unsigned char r[4];
    RAND_bytes(r, sizeof r);
    char buf[64];
    // The prefix is the IPv6 range reserved for documentation. Two bytes make up one group of at
    // most four hex digits, so 0a 1f prints as a1f and the address stays well formed.
    std::snprintf(buf, sizeof buf, "2001:db8:%x%x:%x%x::1", r[0], r[1], r[2], r[3]);
    peer_ = buf;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A null client builds the routes without Redis. The file route is mounted on the root, outside
  // the group that carries RequireAuth, so files can be fetched without signing in. The /pos
  // handler writes "ran" and sits behind the idempotency guard.
  std::unique_ptr<httpserver::Router> Build(std::shared_ptr<redis::Client> rdb) {
    app::FoundationInputs in;
    in.cfg = &cfg_;
    in.redis = std::move(rdb);
    in.store = storage::Local::New(dir_.string());
    auto f = app::BuildFoundation(in);
    auto r = std::make_unique<httpserver::Router>();
    r->Use(middleware::RequestID);
    app::MountFileRoute(r->Root(), f, nullptr);
    auto& api = app::MountAPIGroup(r->Root(), f, RequireAuth);
    api.Post("/pos", [](Request&, Response& res) { res.Write("ran"); }, {f.idempotency});
    return r;
  }
  Response Call(const httpserver::Router& r, std::string method, std::string path,
                std::string body = {}, bool signed_in = true) {
    Request req;
    req.method = std::move(method);
    req.path = req.target = std::move(path);
    req.remote_ip = peer_;
    if (signed_in) req.headers.Set("Authorization", "Bearer ok");
    req.headers.Set("Content-Type", "multipart/form-data; boundary=zz");
    req.body = std::move(body);
    Response res;
    r.Handle(req, res);
    return res;
  }
  // Wraps the data as one multipart part named "file". The delimiter must match the boundary "zz"
  // that Call puts in the Content-Type header.
  static std::string Form(const std::string& data) {
    return "--zz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n\r\n" + data +
           "\r\n--zz--\r\n";
  }

  config::Config cfg_;
  fs::path dir_;
  std::string peer_;
};

TEST_F(FoundationTest, UploadRoutesWithoutRedis) {
  auto r = Build(nullptr);
  EXPECT_EQ(Call(*r, "POST", "/api/v1/uploads", Form(kGIF), false).status, 401);
  auto up = Call(*r, "POST", "/api/v1/uploads", Form(kGIF));
  ASSERT_EQ(up.status, 201);
  std::string url(boost::json::parse(up.body).at("data").at("url").as_string());
  // Limiters are inert without Redis; the file is public and served anonymously.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Call(*r, "GET", url, {}, false).status, 200);
  // With no store to remember keys, the guard refuses with 503 instead of letting the handler run
  // unprotected.
  auto guarded = Call(*r, "POST", "/api/v1/pos", "{}");
  EXPECT_EQ(guarded.status, 503);
  EXPECT_EQ(boost::json::parse(guarded.body).at("error").at("message").as_string(),
            "idempotency store unavailable");
}

TEST_F(FoundationTest, APIGroupIsLimitedAndFileRouteIsNot) {
  if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL not set";
  auto r = Build(std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL())));
  // The limiter counts per clock minute: a run that crosses into the next
  // minute starts a fresh count, so it runs once more from a fresh peer.
  for (int attempt = 0;; ++attempt) {
    // Read before the first counted request, so a later difference shows that the count may have
    // started again midway.
    const int64_t minute = testdb::ClockMinute();
    auto up = Call(*r, "POST", "/api/v1/uploads", Form(kGIF));
    ASSERT_EQ(up.status, 201);
    std::string url(boost::json::parse(up.body).at("data").at("url").as_string());
    // These three reads would use up the limit of 2 if they counted. They do not, so the /pos call
    // below is the second counted request and the next upload the third.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Call(*r, "GET", url, {}, false).status, 200);
    auto second = Call(*r, "POST", "/api/v1/pos", "{}");
    EXPECT_EQ(second.status, 422);  // reached the guard: the key is required
    auto third = Call(*r, "POST", "/api/v1/uploads", Form(kGIF));
    // A third 201 is excused once, and only when the minute changed. In the same minute, or on the
    // second attempt, it fails the 429 check below.
    if (third.status == 201 && testdb::ClockMinute() != minute && attempt == 0) {
      NewPeer();
      continue;
    }
    EXPECT_EQ(third.status, 429);
    break;
  }
}

}  // namespace
