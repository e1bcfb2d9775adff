// Start-up, health-only mode, exit statuses and graceful stop of the built binary.
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <cstdio>
#include <map>
#include <vector>

#include "tests/blackbox/process.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;

// mkdtemp overwrites the six X's in place, so the template must be a writable array and not a
// string literal. The path is copied into the returned string before the array goes out of scope.
// Nothing here removes the directory afterwards.
std::string TempDir() {
  char tmpl[] = "/tmp/erp-bb-XXXXXX";
  return mkdtemp(tmpl);
}

// The least a test's server gets. Each call makes a fresh temporary directory, and UPLOAD_DIR
// names a child of it that does not exist yet. Neither DATABASE_URL nor REDIS_URL is set, so a
// test that needs them adds them to the returned map.
std::map<std::string, std::string> BaseEnv(uint16_t port) {
  return {{"APP_PORT", std::to_string(port)}, {"UPLOAD_DIR", TempDir() + "/uploads"}};
}

TEST(Startup, HealthOnlyModeWithoutDatabase) {
  auto port = testhttp::FreePort();
  testproc::ServerProcess p(BaseEnv(port));
  ASSERT_TRUE(p.WaitHealthy(port, 15s)) << p.RawOutput();
  // The log is written by a thread of its own: a line may follow the first
  // answers by a moment.
  EXPECT_TRUE(p.WaitForLog("database_not_configured", 5s));

  auto health = testhttp::Get(port, "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.Header("X-Environment"), "local");
  // The body is compared as bytes: the order of the keys and the closing newline are part of what
  // is expected.
  EXPECT_EQ(health.body, "{\"env\":\"local\",\"status\":\"ok\"}\n");
  EXPECT_FALSE(health.Header("X-Request-Id").empty());
  EXPECT_EQ(health.Header("X-Frame-Options"), "DENY");

  // Health and readiness part here: the process answers 200 on /health while /ready reports 503,
  // because neither store is there.
  auto ready = testhttp::Get(port, "/ready");
  EXPECT_EQ(ready.status, 503);
  EXPECT_EQ(ready.body,
            "{\"database\":\"unavailable\",\"redis\":\"unavailable\",\"status\":\"degraded\"}\n");

  // Without a database the API route is answered as not found, still with the JSON error object
  // and not an empty body.
  auto api = testhttp::Get(port, "/api/v1/customers");
  EXPECT_EQ(api.status, 404);
  EXPECT_EQ(boost::json::parse(api.body).at("error").at("code").as_string(), "NOT_FOUND");

  // FindLog does not wait, so the line is awaited first; the assertion after it keeps the
  // dereferences below off an empty result.
  ASSERT_TRUE(p.WaitForLog("server_started", 5s)) << p.RawOutput();
  auto started = p.FindLog("server_started");
  ASSERT_TRUE(started);
  // With APP_HOST unset the address has no host part, for example ":8080" for port 8080.
  EXPECT_EQ(started->at("addr").as_string(), ":" + std::to_string(port));
  EXPECT_EQ(started->at("level").as_string(), "INFO");

  p.Signal(SIGTERM);
  // Once the process has ended its log is complete, which is why server_stopped is looked up
  // without waiting for it.
  EXPECT_EQ(p.WaitExit(12s), 0);
  // A clean stop leaves a line saying so.
  auto stopped = p.FindLog("server_stopped");
  ASSERT_TRUE(stopped) << p.RawOutput();
  EXPECT_EQ(stopped->at("addr").as_string(), ":" + std::to_string(port));
}

TEST(Startup, WithDatabaseAndRedisIsReady) {
  auto db = testdb::FreshDatabase("startup_ready");
  auto port = testhttp::FreePort();
  auto env = BaseEnv(port);
  env["DATABASE_URL"] = db;
  env["REDIS_URL"] = testdb::RedisURL();
  testproc::ServerProcess p(env);
  ASSERT_TRUE(p.WaitHealthy(port, 20s)) << p.RawOutput();
  auto ready = testhttp::Get(port, "/ready");
  EXPECT_EQ(ready.status, 200) << ready.body;
  EXPECT_EQ(ready.body, "{\"database\":\"connected\",\"redis\":\"connected\",\"status\":\"ok\"}\n");

  // The start names what was built.
  auto started = p.FindLog("server_started");
  ASSERT_TRUE(started);
  EXPECT_FALSE(started->at("version").as_string().empty());
  EXPECT_FALSE(started->at("commit").as_string().empty());

  // A request keeps its caller's trace, answers with the server's span, and
  // its access line tells the route, the trace and the statements it ran.
  const std::string trace = "4bf92f3577b34da6a3ce929d0e0e4736";
  testhttp::Call call;
  call.method = "POST";
  call.target = "/api/v1/auth/login";
  call.headers = {{"Content-Type", "application/json"},
                  {"traceparent", "00-" + trace + "-00f067aa0ba902b7-01"},
                  {"X-Request-Id", "traced-sign-in"}};
  // The test creates no such user in its fresh database, so the sign-in is refused with 401 and
  // the access line has no user to name.
  call.body = R"({"email":"nobody@example.test","password":"wrong"})";
  auto refused = testhttp::Do(port, call);
  EXPECT_EQ(refused.status, 401) << refused.body;
  const std::string answered = refused.Header("traceparent");
  // A traceparent is 2 version digits, 32 of trace, 16 of span and 2 of flags, joined by three
  // dashes: 2+32+16+2+3 = 55. The trace therefore starts at 3 and the span at 3+32+1 = 36, the
  // offsets used below. The size must hold first, since substr throws when its start lies past the
  // end.
  ASSERT_EQ(answered.size(), 55u) << answered;
  EXPECT_EQ(answered.substr(3, 32), trace);
  EXPECT_NE(answered.substr(36, 16), "00f067aa0ba902b7");
  // The server is stopped before its log is searched, so the access line must have been written by
  // then. SIGINT has to end it as cleanly as SIGTERM does in the test above.
  p.Signal(SIGINT);
  EXPECT_EQ(p.WaitExit(12s), 0);
  std::optional<boost::json::object> line;
  // The health and readiness calls are requests too, so the message name alone does not pick out
  // the line; the request id sent above does. The name is tested first because at() throws on a
  // missing key, and other messages need not carry a request_id.
  for (const auto& l : p.LogLines()) {
    if (l.at("msg").as_string() == "http_request" && l.at("request_id").as_string() == "traced-sign-in")
      line = l;
  }
  ASSERT_TRUE(line) << p.RawOutput();
  EXPECT_EQ(line->at("route").as_string(), "/api/v1/auth/login");
  EXPECT_EQ(line->at("trace_id").as_string(), trace);
  // The span in the log must be the one handed back to the caller, so that the two can be matched.
  EXPECT_EQ(line->at("span_id").as_string(), answered.substr(36, 16));
  EXPECT_EQ(line->at("client_ip").as_string(), "127.0.0.1");
  EXPECT_TRUE(line->at("user_id").is_null());
  // Even a refused sign-in has to look the user up, so at least one statement is counted.
  EXPECT_GE(line->at("db_statements").as_int64(), 1);
  // Time spent in the database is part of the request's time and cannot exceed it.
  EXPECT_GE(line->at("duration_us").as_int64(), line->at("db_us").as_int64());
  EXPECT_TRUE(p.FindLog("server_stopped"));
}

// SIGUSR1 logs what requests have waited for connections so far, and
// changes nothing else: the server keeps serving and stops normally.
TEST(Startup, ReportSignalLogsConnectionWaits) {
  auto port = testhttp::FreePort();
  auto env = BaseEnv(port);
  env["DATABASE_URL"] = testdb::FreshDatabase("startup_waits");
  env["REDIS_URL"] = testdb::RedisURL();
  testproc::ServerProcess p(env);
  ASSERT_TRUE(p.WaitHealthy(port, 20s)) << p.RawOutput();
  ASSERT_EQ(testhttp::Get(port, "/ready").status, 200);  // one database and one Redis connection
  p.Signal(SIGUSR1);
  ASSERT_TRUE(p.WaitForLog("waits", 10s)) << p.RawOutput();
  auto waits = p.FindLog("waits");
  ASSERT_TRUE(waits);
  // The /ready call has already used both stores, so these counters cannot still be zero.
  for (const char* field : {"pool_acquires", "pool_opened", "redis_dials"}) {
    EXPECT_GE(waits->at(field).as_int64(), 1) << field;
  }
  // Waits and their times may well be zero on an idle server. What is checked is that each field
  // is there, since at() throws on a missing key, and that it is not negative.
  for (const char* field : {"pool_queued", "pool_queued_us", "pool_opening_us", "redis_dialing_us"}) {
    EXPECT_GE(waits->at(field).as_int64(), 0) << field;
  }
  // The default action of SIGUSR1 ends a process, so an answer after it shows that the server
  // handles the signal.
  EXPECT_EQ(testhttp::Get(port, "/health").status, 200);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.WaitExit(12s), 0) << p.RawOutput();
}

// A DATABASE_URL that can never answer, or a setting of the process's
// availability that cannot be used, ends the start at once.
TEST(Startup, UnusableAvailabilitySettingsEndWithStatusOne) {
  // One setting and its unusable value; err is only the beginning of the expected message, which
  // leaves open the detail that follows "DATABASE_URL: ".
  struct Case {
    std::string name, value, err;
  };
  const std::vector<Case> cases = {
      {"DATABASE_URL", "postgres://127.0.0.1/db?no_such_option=1",
       "invalid configuration: DATABASE_URL: "},
      {"READY_REQUIRES_REDIS", "maybe", "invalid configuration: READY_REQUIRES_REDIS: not a boolean"},
      {"REDIS_SENTINELS", "127.0.0.1", "invalid configuration: REDIS_SENTINELS: not host:port"},
      {"REDIS_MASTER_NAME", "mymaster", "invalid configuration: REDIS_SENTINELS: required with REDIS_MASTER_NAME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = BaseEnv(testhttp::FreePort());
    env[c.name] = c.value;
    testproc::ServerProcess p(env);
    EXPECT_EQ(p.WaitExit(20s), 1) << p.RawOutput();
    auto exit = p.FindLog("server_exit");
    ASSERT_TRUE(exit) << p.RawOutput();
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins with"
    // and anything else is npos.
    EXPECT_EQ(std::string(exit->at("err").as_string()).rfind(c.err, 0), 0u)
        << exit->at("err").as_string();
  }
}

TEST(Startup, TakenPortLogsListenAndExitsOne) {
  boost::asio::io_context ioc;
  // Port 0 lets the system choose a free port, and this constructor binds it and listens at once.
  // The acceptor must outlive the server process, or the port would be free again and the start
  // would succeed.
  boost::asio::ip::tcp::acceptor holder(ioc, {boost::asio::ip::tcp::v4(), 0});
  auto port = holder.local_endpoint().port();
  testproc::ServerProcess p(BaseEnv(port));
  EXPECT_EQ(p.WaitExit(20s), 1) << p.RawOutput();
  // The line is there although listening failed, so server_started on its own does not prove that
  // the port is open.
  EXPECT_TRUE(p.FindLog("server_started"));
  auto listen = p.FindLog("listen");
  ASSERT_TRUE(listen) << p.RawOutput();
  std::string err(listen->at("err").as_string());
  // The system's text is usually written "Address already in use"; folding the case keeps the
  // check independent of its capitals.
  std::transform(err.begin(), err.end(), err.begin(), ::tolower);
  EXPECT_NE(err.find("address already in use"), std::string::npos)
      << listen->at("err").as_string();
  EXPECT_TRUE(p.FindLog("server_exit"));
}

// This machine's IPv4 addresses other than 127.0.0.1: 127.0.0.2 (loopback,
// but another address) and every interface's own.
std::vector<std::string> OtherLocalAddresses() {
  std::vector<std::string> out{"127.0.0.2"};
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An interface may have no address at all, and the cast below is valid only for AF_INET
    // entries; both must be ruled out before it.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    const auto addr = boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
    if (addr.to_string() != "127.0.0.1") out.push_back(addr.to_string());
  }
  freeifaddrs(list);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The error_code form of connect makes a refused connection a plain false instead of an exception.
// The host must still be an IP literal, because make_address throws on anything else. The socket
// closes on return, so a probe leaves no connection open.
bool Connects(const std::string& host, uint16_t port) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket sock(ioc);
  boost::system::error_code ec;
  sock.connect({boost::asio::ip::make_address(host), port}, ec);
  return !ec;
}

// APP_HOST=127.0.0.1 keeps the server off every other address of the
// machine; without it the same probe reaches it there (so the probe itself
// can tell).
TEST(Startup, AppHostBindsOnlyThatAddress) {
  const auto others = OtherLocalAddresses();
  struct Case {
    const char* host;  // nullptr: APP_HOST unset
    bool reachable_elsewhere;
    std::string addr_prefix;
  };
  for (const Case& tc : {Case{nullptr, true, ":"}, Case{"127.0.0.1", false, "127.0.0.1:"}}) {
    SCOPED_TRACE(tc.host ? tc.host : "<unset>");
    auto port = testhttp::FreePort();
    auto env = BaseEnv(port);
    if (tc.host) env["APP_HOST"] = tc.host;
    testproc::ServerProcess p(env);
    ASSERT_TRUE(p.WaitHealthy(port, 15s)) << p.RawOutput();
    ASSERT_TRUE(p.WaitForLog("server_started", 5s));
    EXPECT_EQ(p.FindLog("server_started")->at("addr").as_string(),
              tc.addr_prefix + std::to_string(port));
    EXPECT_TRUE(Connects("127.0.0.1", port));
    for (const auto& other : others) {
      EXPECT_EQ(Connects(other, port), tc.reachable_elsewhere) << other;
    }
    p.Signal(SIGTERM);
    EXPECT_EQ(p.WaitExit(12s), 0) << p.RawOutput();
  }
}

// A listening address that is not an IP literal ends the start naming the
// setting; it never falls back to every interface.
TEST(Startup, AppHostThatIsNoAddressEndsWithStatusOne) {
  // Each value is wrong in its own way: two are host names, one carries a port, one has five parts
  // and one ends in a stray bracket. Even "localhost" is refused and not resolved.
  for (const char* host : {"localhost", "127.0.0.1:8080", "0.0.0.0.0", "example.com", "::1]"}) {
    SCOPED_TRACE(host);
    auto port = testhttp::FreePort();
    auto env = BaseEnv(port);
    env["APP_HOST"] = host;
    testproc::ServerProcess p(env);
    EXPECT_EQ(p.WaitExit(20s), 1) << p.RawOutput();
    // Unlike a taken port, a bad address is caught before server_started is logged.
    EXPECT_FALSE(p.FindLog("server_started"));
    auto exit = p.FindLog("server_exit");
    ASSERT_TRUE(exit) << p.RawOutput();
    // The message must open with the setting's name and the value as given, for example: APP_HOST
    // "localhost.
    EXPECT_EQ(std::string(exit->at("err").as_string()).rfind("APP_HOST \"" + std::string(host), 0),
              0u)
        << exit->at("err").as_string();
  }
}

// The reference page names no outside host: every file it loads comes from
// this server (the pinned viewer package), and each of them answers.
TEST(Startup, DocsPageLoadsOnlyFromThisServer) {
  auto port = testhttp::FreePort();
  testproc::ServerProcess p(BaseEnv(port));
  ASSERT_TRUE(p.WaitHealthy(port, 15s)) << p.RawOutput();
  auto page = testhttp::Get(port, "/docs");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("http://"), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find("https://"), std::string::npos) << page.body;
  // Every src= and href= of the page, each a path on this server.
  std::vector<std::string> refs;
  for (const std::string attr : {"src=\"", "href=\""}) {
    for (size_t at = page.body.find(attr); at != std::string::npos;
         at = page.body.find(attr, at + 1)) {
      const size_t start = at + attr.size();
      // The value runs from just after the opening quote to the next quote. With src="/a.js" found
      // at 10, start is 10+5 = 15, the closing quote is at 20, and the 5 characters between them
      // are /a.js.
      refs.push_back(page.body.substr(start, page.body.find('"', start) - start));
    }
  }
  // Without this count a page whose references were not found would pass, because the loop below
  // would have nothing to check. A change to the files the page loads has to be matched here.
  EXPECT_EQ(refs.size(), 3u) << page.body;
  for (const auto& ref : refs) {
    SCOPED_TRACE(ref);
    // This is fatal on purpose of order: the reference is requested next as a path on this server,
    // which makes sense only once the prefix holds.
    ASSERT_EQ(ref.rfind("/docs/assets/", 0), 0u);  // neither a host nor "//host"
    auto asset = testhttp::Get(port, ref);
    EXPECT_EQ(asset.status, 200) << asset.body;
    EXPECT_FALSE(asset.body.empty());
    EXPECT_FALSE(asset.Header("Content-Type").empty());
  }
  // A file outside the viewer's list is not served, however it is spelled.
  for (const char* other : {"/docs/assets/package.json", "/docs/assets/index.html"}) {
    EXPECT_EQ(testhttp::Get(port, other).status, 404) << other;
  }
  p.Signal(SIGTERM);
  EXPECT_EQ(p.WaitExit(12s), 0);
  EXPECT_FALSE(p.FindLog("docs_viewer_missing")) << p.RawOutput();
}

TEST(Startup, UnusableUploadDirEndsWithStatusOne) {
  auto dir = TempDir();
  // The unnamed stream is closed at the end of this statement, so the file is on disk before the
  // server starts. A path that is a regular file cannot serve as the upload directory.
  std::ofstream(dir + "/file") << "x";
  auto env = BaseEnv(testhttp::FreePort());
  env["UPLOAD_DIR"] = dir + "/file";
  testproc::ServerProcess p(env);
  EXPECT_EQ(p.WaitExit(20s), 1) << p.RawOutput();
  auto exit = p.FindLog("server_exit");
  ASSERT_TRUE(exit);
  EXPECT_EQ(std::string(exit->at("err").as_string()).rfind("init upload store: ", 0), 0u);
}

// LOG_LEVEL governs every line but the access lines, which ACCESS_LOG
// decides: all of them whatever the level, or none when asked.
TEST(Startup, LogLevelWarnDropsInfoLinesAccessLogApart) {
  // The empty string stands for ACCESS_LOG left unset; it is not passed on as an empty value.
  for (const char* access : {"", "off"}) {
    SCOPED_TRACE(access);
    auto port = testhttp::FreePort();
    auto env = BaseEnv(port);
    env["LOG_LEVEL"] = "WARN";
    if (*access != '\0') env["ACCESS_LOG"] = access;
    testproc::ServerProcess p(env);
    ASSERT_TRUE(p.WaitHealthy(port, 15s));
    testhttp::Get(port, "/health");
    p.Signal(SIGTERM);
    EXPECT_EQ(p.WaitExit(12s), 0);
    // This line survives the WARN level while server_started, an INFO line, is dropped, which
    // shows that the level filters and does not silence the log.
    EXPECT_TRUE(p.FindLog("database_not_configured"));
    EXPECT_FALSE(p.FindLog("server_started"));
    // Requests were made in both rounds, so the access line must be present when ACCESS_LOG is
    // unset and absent when it is "off".
    EXPECT_EQ(p.FindLog("http_request").has_value(), *access == '\0');
  }
}

// /openapi.yaml reads OPENAPI_PATH on every request: a path that leads nowhere
// (a relative one, from another working directory) is named once at start.
TEST(Startup, AMissingOpenAPIFileIsWarnedOnceAtStart) {
  // The path is resolved against the test's own working directory, which is why the test has to
  // run from the project root.
  const std::string found = std::filesystem::absolute("docs/openapi.yaml").string();
  ASSERT_TRUE(std::filesystem::is_regular_file(found)) << "run from the project root";
  // A path, the directory the server is started in (empty for none given), and what must follow.
  // The relative docs/openapi.yaml started from elsewhere gives one warning and a 404, while the
  // absolute path gives no warning and 200 from either place.
  struct Case {
    std::string path;
    std::string workdir;
    int warnings;
    int status;
  };
  const std::string elsewhere = TempDir();
  const std::vector<Case> cases = {
      {found, "", 0, 200},
      {found, elsewhere, 0, 200},
      {"docs/openapi.yaml", elsewhere, 1, 404},
      {elsewhere + "/no-such.yaml", "", 1, 404},
      {elsewhere, "", 1, 404},  // a folder, not a file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " from " + (c.workdir.empty() ? "." : c.workdir));
    auto port = testhttp::FreePort();
    auto env = BaseEnv(port);
    env["OPENAPI_PATH"] = c.path;
    testproc::ServerProcess p(env, c.workdir);
    ASSERT_TRUE(p.WaitHealthy(port, 15s)) << p.RawOutput();
    EXPECT_EQ(testhttp::Get(port, "/openapi.yaml").status, c.status);
    ASSERT_TRUE(p.WaitForLog("server_started", 5s)) << p.RawOutput();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.WaitExit(12s), 0);
    // All lines are counted after the exit, not just looked for, so a second warning, say one
    // caused by the request above, would fail the test.
    int warnings = 0;
    for (const auto& line : p.LogLines()) {
      if (line.at("msg").as_string() != "openapi_missing") continue;
      ++warnings;
      EXPECT_EQ(line.at("level").as_string(), "WARN");
      EXPECT_EQ(line.at("path").as_string(), c.path);
    }
    EXPECT_EQ(warnings, c.warnings) << p.RawOutput();
  }
}

// The signals go out without a pause. Two pending SIGINTs may merge into one delivery, but SIGTERM
// is a different signal and still arrives separately. A process killed by a signal would not
// report exit status 0.
TEST(Startup, SecondSignalDuringShutdownIsAbsorbed) {
  auto port = testhttp::FreePort();
  testproc::ServerProcess p(BaseEnv(port));
  ASSERT_TRUE(p.WaitHealthy(port, 15s));
  p.Signal(SIGINT);
  p.Signal(SIGINT);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.WaitExit(12s), 0);
}

TEST(Startup, OversizedDeclaredBodyGets413OverTheWire) {
  auto port = testhttp::FreePort();
  auto env = BaseEnv(port);
  env["BODY_SIZE_LIMIT_BYTES"] = "10";
  testproc::ServerProcess p(env);
  ASSERT_TRUE(p.WaitHealthy(port, 15s));
  testhttp::Connection c(port);
  // The limit is 10 bytes and the body has 11, so this is the smallest body that must be refused.
  auto r = c.Do({.method = "POST", .target = "/health", .body = std::string(11, 'x')});
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "request body too large\n");
  // The refusal also ends the connection, so a client cannot send its next request on it. It still
  // carries a request id, as ordinary answers do.
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_FALSE(r.Header("X-Request-Id").empty());
}

// The key pair the binary itself makes ("erp_server generate-vapid-keys").
std::map<std::string, std::string> GeneratedVapidKeys() {
  std::map<std::string, std::string> out;
  // If the command cannot be run the map stays empty, which the callers notice by checking that it
  // holds two entries.
  FILE* f = popen((testproc::ServerBinary() + " generate-vapid-keys").c_str(), "r");
  if (f == nullptr) return out;
  char line[256];
  while (fgets(line, sizeof line, f) != nullptr) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    // Each line is split at its first "=", name before and value after; a line without one is
    // ignored.
    const size_t eq = l.find('=');
    if (eq != std::string::npos) out[l.substr(0, eq)] = l.substr(eq + 1);
  }
  // pclose waits for the command and returns its status, so 0 means that it ended normally with
  // success.
  EXPECT_EQ(pclose(f), 0);
  return out;
}

// A setting that cannot be what was meant stops the start with its name,
// before anything opens; a well-formed database nothing answers at does not.
TEST(Startup, AMalformedSettingEndsTheStartNamingIt) {
  // Several settings may be wrong at once; err is the whole message, in which the complaints are
  // joined by "; ".
  struct Case {
    std::map<std::string, std::string> env;
    std::string err;
  };
  const std::vector<Case> cases{
      {{{"TIMEZONE", "Asia/Jakrta"}},
       "invalid configuration: TIMEZONE: unknown time zone \"Asia/Jakrta\""},
      {{{"REDIS_URL", "127.0.0.1:6379"}}, "invalid configuration: REDIS_URL: not a redis:// address"},
      {{{"DATABASE_URL", "postgres://u@h:1:2/db"}, {"QUIRELEAF_URL", "localhost:5489"}},
       "invalid configuration: DATABASE_URL: not a PostgreSQL connection string; "
       "QUIRELEAF_URL: not an http(s) address"},
      {{{"TOKEN_TTL_HOURS", "24h"}},
       "invalid configuration: TOKEN_TTL_HOURS: not a whole number: \"24h\""},
  };
  for (const Case& c : cases) {
    auto env = BaseEnv(testhttp::FreePort());
    // insert leaves existing keys alone, so a case can add settings but cannot replace APP_PORT or
    // UPLOAD_DIR from BaseEnv.
    env.insert(c.env.begin(), c.env.end());
    testproc::ServerProcess p(env);
    EXPECT_EQ(p.WaitExit(20s), 1) << p.RawOutput();
    auto exit = p.FindLog("server_exit");
    ASSERT_TRUE(exit) << p.RawOutput();
    EXPECT_EQ(exit->at("err").as_string(), c.err);
    EXPECT_FALSE(p.FindLog("server_started")) << c.err;
  }
}

TEST(Startup, AMalformedPushKeyEndsTheStartBeforeAnythingOpens) {
  std::map<std::string, std::string> keys = GeneratedVapidKeys();
  // A second, unrelated pair: its public key is well formed but does not belong to the first
  // private key, which is the mismatch case below.
  const std::map<std::string, std::string> other = GeneratedVapidKeys();
  ASSERT_EQ(keys.size(), 2u);
  // Unpadded base64url holds 6 bits a character: the 65-byte public key takes 520/6, rounded up to
  // 87, and the 32-byte private key 256/6, rounded up to 43.
  ASSERT_EQ(keys["VAPID_PUBLIC_KEY"].size(), 87u);
  ASSERT_EQ(keys["VAPID_PRIVATE_KEY"].size(), 43u);
  const std::string pub = keys["VAPID_PUBLIC_KEY"];
  const std::string priv = keys["VAPID_PRIVATE_KEY"];
  struct Case {
    std::map<std::string, std::string> env;
    std::string err;
  };
  // Each case passes the checks that others fail. The public key cut to 80 characters, for
  // instance, still decodes, but to 60 bytes instead of 65.
  const std::vector<Case> cases{
      {{{"VAPID_PUBLIC_KEY", pub}},
       "push keys: VAPID_PUBLIC_KEY and VAPID_PRIVATE_KEY must be set together"},
      {{{"VAPID_PUBLIC_KEY", pub}, {"VAPID_PRIVATE_KEY", priv + "!"}},
       "push keys: VAPID_PRIVATE_KEY is not base64url"},
      {{{"VAPID_PUBLIC_KEY", pub.substr(0, 80)}, {"VAPID_PRIVATE_KEY", priv}},
       "push keys: VAPID_PUBLIC_KEY is not an uncompressed P-256 public key (65 bytes)"},
      {{{"VAPID_PUBLIC_KEY", other.at("VAPID_PUBLIC_KEY")}, {"VAPID_PRIVATE_KEY", priv}},
       "push keys: VAPID_PUBLIC_KEY and VAPID_PRIVATE_KEY are not one P-256 key pair"},
      {{{"VAPID_PUBLIC_KEY", pub}, {"VAPID_PRIVATE_KEY", priv}, {"VAPID_SUBJECT", "ops@example.com"}},
       "push keys: VAPID_SUBJECT is not a mailto: or https: contact"},
  };
  for (const Case& c : cases) {
    auto env = BaseEnv(testhttp::FreePort());
    env.insert(c.env.begin(), c.env.end());
    testproc::ServerProcess p(env);
    EXPECT_EQ(p.WaitExit(20s), 1) << p.RawOutput();
    auto exit = p.FindLog("server_exit");
    ASSERT_TRUE(exit) << p.RawOutput();
    EXPECT_EQ(exit->at("err").as_string(), c.err);
    EXPECT_FALSE(p.FindLog("server_started")) << c.err;
    // An error about the keys must not quote the private one. The case with "!" appended is
    // covered too, since the search finds the key inside a longer text.
    EXPECT_EQ(p.RawOutput().find(priv), std::string::npos) << "the private key was written";
  }
}

TEST(Startup, AGeneratedKeyPairIsServedToFrontEnds) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  std::map<std::string, std::string> env = GeneratedVapidKeys();
  ASSERT_EQ(env.size(), 2u);
  const std::string pub = env["VAPID_PUBLIC_KEY"];
  env["DATABASE_URL"] = testdb::FreshDatabase("vapid_start");
  // The generated map is handed over as it is, so the names printed by the command must be the
  // very settings the server reads.
  testproc::TestServer server("vapid", env);
  ASSERT_TRUE(server.Healthy()) << server.Process().RawOutput();
  auto key = testhttp::Get(server.Port(), "/api/v1/notifications/vapid-key");
  EXPECT_EQ(key.status, 200);
  EXPECT_EQ(boost::json::parse(key.body).at("data").at("vapid_public_key").as_string(), pub);
  EXPECT_TRUE(server.Process().WaitForLog(
      "push_notices_signed", 5s));
  // The private key must stay out of the log on a successful start as well.
  EXPECT_EQ(server.Process().RawOutput().find(env["VAPID_PRIVATE_KEY"]), std::string::npos);
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
