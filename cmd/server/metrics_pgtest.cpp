// The metrics page after a scripted set of requests over the real pieces (the
// API group's limiters, the idempotency guard with its store, the report
// lane, the pools, a database lost and back): each series is there with its
// labels and counted what happened, and promtool (when installed) finds
// nothing to say about the page. And the page on the wire: gzipped for a
// scraper that accepts it, and a full one (every route of the API answered
// in two status classes) under a megabyte so.
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/server/foundation_routes.hpp"
#include "cmd/server/metrics_wiring.hpp"
#include "cmd/server/report_lane.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/server.hpp"
#include "pkg/metrics/metrics.hpp"
#include "pkg/middleware/metrics.hpp"
#include "pkg/middleware/middleware.hpp"
#include "pkg/redis/redis.hpp"
#include "pkg/storage/storage.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/clock.hpp"
#include "tests/support/full_metrics_page.hpp"
#include "tests/support/tcpproxy.hpp"
#include "tests/support/testdb.hpp"

// Named: the tests of this folder compile in unity batches beside each other.
namespace metrics_page_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using httpserver::Request;
using httpserver::Response;

// The value of one series of the page (name and labels exactly as written), or NaN.
double ValueOf(const std::string& page, const std::string& series) {
  const std::string head = series + " ";
  size_t at = 0;
  while ((at = page.find(head, at)) != std::string::npos) {
    if (at == 0 || page[at - 1] == '\n') return std::stod(page.substr(at + head.size()));
    at += head.size();
  }
  return std::nan("");
}

std::string Page() {
  Request req;
  req.method = "GET";
  req.path = req.target = "/metrics";
  Response res;
  app::MetricsRouter()->Handle(req, res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.Get("Content-Type"), metrics::kContentType);
  return res.body;
}

// A peer address of its own, so the limiters' fixed keys cannot collide with another run.
std::string NewPeer() {
  unsigned char r[4];
  RAND_bytes(r, sizeof r);
  char buf[64];
  std::snprintf(buf, sizeof buf, "2001:db8:%x%x:%x%x::7", r[0], r[1], r[2], r[3]);
  return buf;
}

// Until `probe` holds, for at most ten seconds (a bound on a wait, not a timing check).
bool Eventually(const std::function<bool()>& probe) {
  for (const auto until = Clock::now() + 10s; Clock::now() < until;) {
    if (probe()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return probe();
}

uint16_t PortOf(const std::string& url) {
  const size_t host = url.find("127.0.0.1:");
  return host == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(url.substr(host + 10)));
}

TEST(MetricsPage, AScriptedSessionShowsOnThePage) {
  if (testdb::AdminURL().empty() || testdb::RedisURL().empty()) {
    GTEST_SKIP() << "TEST_DATABASE_URL or TEST_REDIS_URL is not set";
  }
  const std::string url = testdb::FreshDatabase("metrics_page");
  const uint16_t pg = PortOf(url);
  ASSERT_NE(pg, 0) << url;
  // The database as the server reaches it, through a forwarder the test closes.
  testproxy::TcpProxy proxy(0, pg);
  proxy.Open();
  std::string through = url;
  through.replace(through.find("127.0.0.1:" + std::to_string(pg)),
                  10 + std::to_string(pg).size(), "127.0.0.1:" + std::to_string(proxy.Port()));
  std::shared_ptr<database::Pool> pool(database::New(through));
  pool->ExecScript("CREATE TABLE lane_hold (id int)");
  // A session that holds the lane's table, and one that watches for its waiter.
  std::unique_ptr<database::Pool> holder = database::New(url);
  std::unique_ptr<database::Pool> watcher = database::New(url);
  std::shared_ptr<redis::Client> rdb(redis::New(testdb::RedisURL()));

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("metrics-page-" + std::to_string(::getpid()));
  config::Config cfg;
  cfg.RateLimitGenericPerMin = 1000000;
  cfg.RateLimitLoginPerMinute = 1;
  cfg.IdempotencyTTLHours = 24;
  cfg.TrustedProxies = {"127.0.0.1"};
  cfg.UploadDir = dir.string();
  app::FoundationInputs in;
  in.cfg = &cfg;
  in.redis = rdb;
  in.pool = pool;
  in.store = storage::Local::New(dir.string());
  const app::Foundation f = app::BuildFoundation(in);

  app::ReportLaneSettings lane_settings;
  lane_settings.at_once = 1;
  auto lane = std::make_shared<app::ReportLane>(pool, lane_settings, "", nullptr);
  app::ExposePool("main", pool);
  app::ExposePool("report", lane->pool());
  app::ExposeRedis(rdb);
  app::ExposeGate("report_lane_long", lane->long_gate());
  app::ExposeGate("report_lane_short", lane->short_gate());
  app::ExposeBuildInfo();

  auto router = std::make_shared<httpserver::Router>();
  router->Use(middleware::RequestMetrics);
  router->Use(middleware::RequestID);
  auto& api = app::MountAPIGroup(router->Root(), f, nullptr);
  const auto answer_db_errors = [](std::function<void(Request&, Response&)> fn) {
    return [fn](Request& req, Response& res) {
      try {
        fn(req, res);
      } catch (const std::exception& e) {
        httpresponse::Internal(res, req.request_id, req.Log(), e);
      }
    };
  };
  database::Pool* lane_pool = lane->pool().get();
  api.Get("/held/{n}", answer_db_errors([lane_pool](Request&, Response& res) {
            res.Write(lane_pool->QueryRow("SELECT count(*) FROM lane_hold").String(0));
          }),
          {lane->Middleware()});
  api.Get("/probe", [](Request&, Response& res) { res.Write("ok"); }, {f.login_limiter});
  api.Post("/writes", [](Request&, Response& res) {
    res.WriteHeader(201);
    res.Write("{\"ok\":true}");
  }, {f.idempotency});
  api.Get("/read", answer_db_errors([pool](Request&, Response& res) {
            res.Write(pool->QueryRow("SELECT 1").String(0));
          }));
  httpserver::ServerOptions o;
  o.host = "127.0.0.1";
  o.port = 0;
  o.io_threads = 2;
  o.request_timeout = 1500ms;
  httpserver::Server server(o, router);
  server.Listen();
  server.Start();
  const uint16_t port = server.Port();
  const std::string peer = NewPeer();
  const auto send = [&](std::string method, std::string target,
                        std::vector<std::pair<std::string, std::string>> headers = {},
                        std::optional<std::string> body = std::nullopt) {
    headers.emplace_back("X-Forwarded-For", peer);
    return testhttp::Do(port, testhttp::Call{.method = std::move(method),
                                             .target = std::move(target),
                                             .headers = std::move(headers),
                                             .body = std::move(body)});
  };

  const std::string before = Page();
  const auto delta = [&](const std::string& after, const std::string& series) {
    const double was = ValueOf(before, series);
    return ValueOf(after, series) - (std::isnan(was) ? 0 : was);
  };

  // Plain reads, a path no route has, and a verb no route knows.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send("GET", "/api/v1/read").status, 200);
  EXPECT_EQ(send("GET", "/api/v1/nothing/42").status, 404);
  send("BREW", "/api/v1/read");

  // The lane: one read held on a lock, the next refused at its deadline.
  {
    auto lock = holder->Begin();
    lock->Exec("LOCK TABLE lane_hold IN ACCESS EXCLUSIVE MODE");
    auto held = std::async(std::launch::async, [&] { return send("GET", "/api/v1/held/1"); });
    ASSERT_TRUE(Eventually([&] {
      return watcher->QueryRow("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                              "AND query LIKE '%lane_hold%' AND datname = current_database()")
                 .Int64(0) == 1;
    }));
    const auto refused = send("GET", "/api/v1/held/2");
    EXPECT_EQ(refused.status, 503) << refused.body;
    lock->Rollback();
    EXPECT_EQ(held.get().status, 200);
  }

  // The sign-in limiter (one a minute): the second is refused. A run that
  // crosses into the next minute starts a fresh count, so it goes once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int64_t minute = testdb::ClockMinute();
    EXPECT_EQ(send("GET", "/api/v1/probe").status, 200);
    const int second = send("GET", "/api/v1/probe").status;
    if (second == 200 && testdb::ClockMinute() != minute) continue;
    EXPECT_EQ(second, 429);
    break;
  }

  // A write, its replay, and the key reused for another body.
  const std::string key = "metrics-" + NewPeer();
  const std::vector<std::pair<std::string, std::string>> keyed = {
      {"Idempotency-Key", key}, {"Content-Type", "application/json"}};
  EXPECT_EQ(send("POST", "/api/v1/writes", keyed, "{\"a\":1}").status, 201);
  EXPECT_EQ(send("POST", "/api/v1/writes", keyed, "{\"a\":1}").status, 201);
  EXPECT_EQ(send("POST", "/api/v1/writes", keyed, "{\"a\":2}").status, 409);

  // The database lost: reads answer 503 until it is back.
  proxy.Close();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(send("GET", "/api/v1/read").status, 503);
  const std::string during = Page();
  proxy.Open();
  ASSERT_TRUE(Eventually([&] { return send("GET", "/api/v1/read").status == 200; }));
  const std::string after = Page();

  struct Want {
    std::string series;
    double at_least;  // the increase since the script began
  };
  const std::vector<Want> counted = {
      {R"(http_server_request_duration_seconds_count{route="/api/v1/read",method="GET",status_class="2xx"})", 3},
      {R"(http_server_request_duration_seconds_count{route="/api/v1/read",method="GET",status_class="5xx"})", 2},
      {R"(http_server_request_duration_seconds_count{route="unmatched",method="GET",status_class="4xx"})", 1},
      {R"(http_server_request_duration_seconds_count{route="/api/v1/held/{n}",method="GET",status_class="5xx"})", 1},
      {R"(http_server_request_duration_seconds_count{route="/api/v1/held/{n}",method="GET",status_class="2xx"})", 1},
      {R"(http_server_request_duration_seconds_count{route="/api/v1/probe",method="GET",status_class="4xx"})", 1},
      {R"(gate_refusals_total{gate="report_lane_long"})", 1},
      {R"(gate_waits_total{gate="report_lane_long"})", 1},
      {R"(ratelimit_refusals_total{limiter="login",reason="limit"})", 1},
      {R"(idempotency_outcomes_total{outcome="claimed"})", 1},
      {R"(idempotency_outcomes_total{outcome="replayed"})", 1},
      {R"(idempotency_outcomes_total{outcome="conflict"})", 1},
      {R"(dependency_failures_total{dependency="database"})", 1},
      {R"(pool_acquire_wait_seconds_count{pool="main"})", 1},
  };
  for (const Want& w : counted) {
    EXPECT_GE(delta(after, w.series), w.at_least) << w.series << "\n" << after;
  }
  // Read at each scrape: the dependency as it was then, the pools' bounds.
  EXPECT_EQ(ValueOf(during, R"(dependency_up{dependency="database"})"), 0) << during;
  EXPECT_EQ(ValueOf(after, R"(dependency_up{dependency="database"})"), 1) << after;
  EXPECT_EQ(ValueOf(after, R"(pool_max_connections{pool="report"})"),
            4 * (lane_settings.at_once + lane_settings.short_at_once));
  EXPECT_EQ(ValueOf(after, R"(gate_queue_depth{gate="report_lane_long"})"), 0);
  EXPECT_FALSE(std::isnan(ValueOf(after, R"(pool_connections{pool="main",state="idle"})")));
  EXPECT_FALSE(std::isnan(ValueOf(after, R"(pool_acquire_wait_seconds_count{pool="report"})")));
  EXPECT_FALSE(std::isnan(ValueOf(after, R"(pool_connections{pool="redis",state="idle"})")));
  EXPECT_NE(after.find("# TYPE http_server_request_duration_seconds histogram\n"), std::string::npos);
  EXPECT_NE(after.find(R"(http_server_request_duration_seconds_bucket{route="/api/v1/read",method="GET",status_class="2xx",le="0.0005"})"),
            std::string::npos);
  EXPECT_NE(after.find(R"(le="120"})"), std::string::npos);
  EXPECT_NE(after.find("build_info{version=\""), std::string::npos);
  // No per-id label: the path's id is in the route template only.
  EXPECT_EQ(after.find("/api/v1/held/1"), std::string::npos);
  EXPECT_EQ(after.find("/api/v1/nothing"), std::string::npos);
  EXPECT_EQ(after.find("BREW"), std::string::npos);
  EXPECT_LE(after.size(), 1u << 20);

  // promtool's own reading of the page: no error, no warning.
  if (std::system("command -v promtool >/dev/null 2>&1") == 0) {
    const std::filesystem::path file = dir / "page.txt";
    std::filesystem::create_directories(dir);
    std::ofstream(file) << after;
    const std::string cmd = "promtool check metrics < " + file.string() + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string said;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) said += buf;
    EXPECT_EQ(::pclose(p), 0) << said;
    EXPECT_EQ(said, "") << said;
  }
  server.Shutdown(Clock::now() + 10s);
  std::filesystem::remove_all(dir);
}

// The text of a gzip member, or "" when it is not one.
std::string Gunzip(const std::string& gz) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "";
  std::string out;
  char buf[1 << 16];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "";
}

TEST(MetricsPage, GzippedForAScraperThatAcceptsIt) {
  struct Case {
    const char* accept_encoding;
    bool gzip;
  };
  for (const Case& c : std::vector<Case>{
           {"gzip", true},
           {"identity, GZip;q=0.5", true},
           {"x-gzip", true},
           {"*", true},
           {"", false},
           {"identity", false},
           {"gzip;q=0", false},
           {"gzip;q=0.000, *", false},  // named with weight 0: refused, whatever * says
           {"br, *;q=0", false},
           {"gzip;q=2", false},  // a malformed weight is no acceptance
       }) {
    EXPECT_EQ(app::AcceptsGzip(c.accept_encoding), c.gzip) << c.accept_encoding;
  }

  Request req;
  req.method = "GET";
  req.path = req.target = "/metrics";
  req.headers.Set("Accept-Encoding", "gzip");  // as Prometheus asks
  Response res;
  app::MetricsRouter()->Handle(req, res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(res.headers.Get("Vary"), "Accept-Encoding");
  EXPECT_EQ(Gunzip(res.body).rfind("# HELP ", 0), 0u) << "not a gzipped page";
  EXPECT_FALSE(Page().empty());  // a plain scrape stays plain (Page checks the rest)
}

// Every route of the API document answered in 2xx and 4xx: the page a
// long-running process may come to write. Its text passes a megabyte; gzip,
// which every Prometheus asks for, keeps it well under one on the wire.
TEST(MetricsPage, AFullPageIsUnderAMegabyteOnTheWire) {
  metrics::Registry registry;
  const int routes = fullpage::FillRequestHistogram(registry, "docs/openapi.yaml");
  ASSERT_GT(routes, 300) << "the API document's routes were not read (run from the source root)";
  const std::string page = registry.Write();
  const std::string wire = app::Gzip(page);
  std::printf("a full page: %d routes x 2 status classes, %zu bytes of text, %zu gzipped\n", routes,
              page.size(), wire.size());
  EXPECT_EQ(Gunzip(wire), page);
  EXPECT_LE(wire.size(), 1u << 20);
}

}  // namespace metrics_page_test
