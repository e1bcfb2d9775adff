/*
 * These tests run EnsureLocalEngineWith against a throwaway directory tree and a shell script
 * named node placed first on PATH, so no real engine is needed. Results are judged two ways: by
 * the JSON log lines that a memory sink collects, and by files the fake node writes under
 * root/out. The fixture changes the working directory and PATH of the whole process and puts both
 * back in TearDown, so its tests cannot share a process in parallel. Child pids are known only
 * from the log, which both the tests and the clean-up read.
 */
#include "internal/reportproxy/engine.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace reportproxy {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Sets or unsets one environment variable for a scope and puts the earlier state back on
// destruction. Nested uses of the same key unwind in reverse order: a PATH override local to a
// test body ends before TearDown resets the fixture's own.
class ScopedEnvVar {
 public:
  ScopedEnvVar(const char* key, std::optional<std::string> value) : key_(key) {
    // Copied into a string at once, because a later setenv may invalidate the pointer getenv
    // returned. old_ stays empty when the variable was absent, which is different from being set
    // to "".
    if (const char* old = std::getenv(key)) old_ = old;
    if (value) {
      ::setenv(key, value->c_str(), 1);
    } else {
      ::unsetenv(key);
    }
  }
  ~ScopedEnvVar() {
    // A variable that did not exist before is removed again rather than left behind as an empty
    // one.
    if (old_) {
      ::setenv(key_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(key_.c_str());
    }
  }
  // A copy would restore the old value a second time, possibly after another override had begun.
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  std::string key_;
  std::optional<std::string> old_;
};

// Opens a loopback listener that the caller must close; port 0 lets the kernel choose one. Nothing
// here accepts connections: the kernel completes them into the backlog, which is enough for a
// client's connect to succeed. SOCK_CLOEXEC keeps the descriptor out of any program started
// meanwhile.
int Listen(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EXPECT rather than ASSERT, since ASSERT macros can only be used in functions returning void.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(fd, 8), 0);
  return fd;
}

// Asks the kernel for the real port, the only way to learn it after binding to port 0.
uint16_t BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// The probing socket is closed before returning, so that the test's own listener or the fake node
// can bind the same number.
uint16_t FreePort() {
  const int fd = Listen(0);
  const uint16_t port = BoundPort(fd);
  ::close(fd);
  return port;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteExecutable(const fs::path& p, const std::string& text) {
  // The temporary stream closes at the end of this statement. That matters because Linux refuses
  // to execute a file that is still open for writing.
  std::ofstream(p) << text;
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Each test runs in its own tree:
//   root/work/srv          working directory of the "server"
//   root/bin               first PATH entry, where a fake node goes
//   root/out               what the fake node reports
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/engine_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // Resolves symbolic links, so that paths built from root_ equal what pwd prints in the child
    // even where /tmp is a link.
    root_ = fs::canonical(tmpl);
    fs::create_directories(root_ / "work/srv");
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "out");
    old_cwd_ = fs::current_path();
    fs::current_path(root_ / "work/srv");

    const char* path = std::getenv("PATH");
    // The old PATH is kept behind root/bin: the fake node wins the search, while the tools its
    // script calls, such as tr, are still found.
    path_ = std::make_unique<ScopedEnvVar>(
        "PATH", (root_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));

    options_.port = FreePort();
    options_.first_probe_timeout = std::chrono::milliseconds{200};
    // 100 polls 50 ms apart give the fake node about five seconds to get its interpreter running
    // and listening.
    options_.ready_polls = 100;
    options_.poll_interval = std::chrono::milliseconds{50};
    options_.poll_timeout = std::chrono::milliseconds{200};
  }

  void TearDown() override {
    // A test that failed before calling stop must not leave its child behind.
    for (const auto& line : Lines()) {
      if (line.at("msg").as_string() != "render_engine_starting") {
        continue;
      }
      const auto pid = static_cast<pid_t>(line.at("pid").as_int64());
      // Zero means the child is still ours and running. If stop already reaped it, waitpid returns
      // -1 and no signal is sent, so a pid reused by another process is not hit.
      if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    path_.reset();
    // Leave the tree before deleting it; otherwise the process would sit in a removed directory
    // and the next SetUp could not read its current path.
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The configured script, outside the working directory.
  fs::path PlaceScriptInParentFolder() {
    // The script's content does not matter, since the fake node only records the argument. Being
    // beside work/srv, not in it, shows that the child changes folder.
    fs::create_directories(root_ / "work/quireleaf");
    std::ofstream(root_ / "work/quireleaf/server.mjs") << "// engine\n";
    options_.script = (root_ / "work/quireleaf/server.mjs").string();
    return root_ / "work/quireleaf";
  }

  // A fake node that records its folder, arguments and exact environment, then
  // listens on $HOST:$PORT while ignoring every catchable stop signal.
  void InstallListeningNode() {
    const std::string out = (root_ / "out").string();
    // The output path is written into the script because the child's environment cannot carry it.
    // /proc/$$/environ holds the environment as handed over at exec, without variables the shell
    // adds itself. The three files are written before the port opens, so they are complete once
    // the engine counts as ready. The final exec keeps the pid, so the logged pid is the listening
    // process itself.
    WriteExecutable(root_ / "bin/node",
                    "#!/bin/sh\n"
                    "pwd > " + out + "/cwd\n"
                    "echo \"$@\" > " + out + "/args\n"
                    "tr '\\0' '\\n' < /proc/$$/environ > " + out + "/env\n"
                    "exec /usr/bin/python3 -c '\n"
                    "import os, signal, socket, time\n"
                    "for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):\n"
                    "    signal.signal(s, signal.SIG_IGN)\n"
                    "l = socket.socket()\n"
                    "l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                    "l.bind((os.environ[\"HOST\"], int(os.environ[\"PORT\"])))\n"
                    "l.listen(8)\n"
                    "time.sleep(300)\n"
                    "'\n");
  }

  // Parses the whole log afresh on each call, so a result is a snapshot; text that is not a JSON
  // object throws and fails the test.
  std::vector<json::object> Lines() const {
    std::vector<json::object> out;
    for (const auto& line : sink_->Lines()) out.push_back(json::parse(line).as_object());
    return out;
  }

  // Gives the first line with that msg, by value, because the parsed lines die with the loop.
  std::optional<json::object> Line(std::string_view msg) const {
    for (auto& line : Lines()) {
      if (line.at("msg").as_string() == msg) return line;
    }
    return std::nullopt;
  }

  std::string Port() const { return std::to_string(options_.port); }

  fs::path root_;
  fs::path old_cwd_;
  std::unique_ptr<ScopedEnvVar> path_;
  EngineOptions options_;
  // Must stay declared above log_, whose initializer uses it: members are initialized in
  // declaration order.
  std::shared_ptr<logger::MemorySink> sink_ = std::make_shared<logger::MemorySink>();
  logger::Logger log_{logger::Level::Debug, sink_};
};

// Both checks are needed. kill with signal 0 still succeeds on a zombie, so ESRCH shows the
// process is gone, while ECHILD shows that nothing is left to wait for.
bool Reaped(pid_t pid) {
  errno = 0;
  return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD && ::kill(pid, 0) == -1 &&
         errno == ESRCH;
}

TEST(EngineOptionsDefaults, FixedValues) {
  const EngineOptions o;
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.port, 5489);
  EXPECT_EQ(o.script, "");
  EXPECT_EQ(o.first_probe_timeout, std::chrono::milliseconds{500});
  EXPECT_EQ(o.ready_polls, 25);
  EXPECT_EQ(o.poll_interval, std::chrono::milliseconds{200});
  EXPECT_EQ(o.poll_timeout, std::chrono::milliseconds{200});
}

TEST_F(EngineTest, SomethingListeningMeansNoChild) {
  const int listener = Listen(options_.port);
  PlaceScriptInParentFolder();
  InstallListeningNode();

  auto stop = EnsureLocalEngineWith(options_, &log_);
  // Calling an empty std::function throws, so callers rely on getting a callable even when no
  // child was started.
  ASSERT_TRUE(stop);
  stop();
  ::close(listener);

  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("level").as_string(), "INFO");
  EXPECT_EQ(lines[0].at("msg").as_string(), "render_engine_running");
  EXPECT_EQ(lines[0].at("addr").as_string(), "127.0.0.1:" + Port());
  // out/cwd is the first file the fake node writes, so its absence shows that it did not run.
  EXPECT_FALSE(fs::exists(root_ / "out/cwd"));
}

TEST_F(EngineTest, OffByDefaultNothingProbedNothingStarted) {
  // Scripts in the old places relative to the working directory are ignored.
  fs::create_directories(root_ / "work/srv/quireleaf");
  std::ofstream(root_ / "work/srv/quireleaf/server.mjs") << "// engine\n";
  InstallListeningNode();
  // options_.script is still empty here. With a live listener a probe would log
  // render_engine_running, so an empty log shows that not even the probe took place.
  const int listener = Listen(options_.port);

  auto stop = EnsureLocalEngineWith(options_, &log_);
  stop();
  ::close(listener);

  EXPECT_TRUE(Lines().empty());
  EXPECT_FALSE(fs::exists(root_ / "out/cwd"));
}

TEST_F(EngineTest, RefusedScriptsWarn) {
  // A directory carrying the script's name: the path exists but is not a file, which must be
  // refused like a missing one.
  fs::create_directories(root_ / "work/srv/quireleaf/server.mjs");
  // This file does exist relative to the working directory, so the refusal below can only come
  // from the path being relative.
  std::ofstream(root_ / "work/srv/engine.mjs") << "// engine\n";
  InstallListeningNode();
  struct Case {
    std::string script;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"engine.mjs",
       "QUIRELEAF_AUTOSTART_SCRIPT is not an absolute path; engine auto-start skipped"},
      {"./quireleaf/server.mjs",
       "QUIRELEAF_AUTOSTART_SCRIPT is not an absolute path; engine auto-start skipped"},
      {(root_ / "work/srv/quireleaf/server.mjs").string(),
       "QUIRELEAF_AUTOSTART_SCRIPT names no file; engine auto-start skipped (will rely on "
       "external QUIRELEAF_URL)"},
      {(root_ / "work/missing.mjs").string(),
       "QUIRELEAF_AUTOSTART_SCRIPT names no file; engine auto-start skipped (will rely on "
       "external QUIRELEAF_URL)"},
  };
  for (const Case& c : cases) {
    // The sink keeps the lines of earlier cases, so each case checks for exactly one more.
    const size_t before = Lines().size();
    options_.script = c.script;
    auto stop = EnsureLocalEngineWith(options_, &log_);
    stop();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), before + 1) << c.script;
    EXPECT_EQ(lines.back().at("level").as_string(), "WARN") << c.script;
    EXPECT_EQ(lines.back().at("msg").as_string(), "render_engine_autostart_skipped") << c.script;
    EXPECT_EQ(lines.back().at("reason").as_string(), c.warning) << c.script;
  }
  EXPECT_FALSE(fs::exists(root_ / "out/cwd"));
}

TEST_F(EngineTest, NoNodeOnPathWarns) {
  PlaceScriptInParentFolder();
  // Neither a directory nor a non-executable file named node qualifies, nor a
  // relative PATH entry.
  fs::create_directories(root_ / "bin/node");
  fs::create_directories(root_ / "plain");
  std::ofstream(root_ / "plain/node") << "#!/bin/sh\n";
  fs::create_directories(root_ / "work/srv/rel");
  WriteExecutable(root_ / "work/srv/rel/node",
                  "#!/bin/sh\ntouch " + (root_ / "out/ran").string() + "\n");
  // The double colon makes an empty entry, which shells read as the current directory, and rel
  // would resolve to work/srv/rel. Running the node there would create out/ran.
  ScopedEnvVar path("PATH", (root_ / "bin").string() + ":" + (root_ / "plain").string() + "::rel");

  auto stop = EnsureLocalEngineWith(options_, &log_);
  stop();

  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("level").as_string(), "WARN");
  EXPECT_EQ(lines[0].at("msg").as_string(), "render_engine_autostart_skipped");
  EXPECT_EQ(lines[0].at("reason").as_string(),
            "node binary not found in PATH; Quireleaf auto-start skipped");
  EXPECT_FALSE(fs::exists(root_ / "out/ran"));
}

TEST_F(EngineTest, StartFailureWarnsWithError) {
  PlaceScriptInParentFolder();
  WriteExecutable(root_ / "bin/node", "");  // executable bit, but no program

  auto stop = EnsureLocalEngineWith(options_, &log_);
  stop();

  const auto lines = Lines();
  // Exactly one line also means that no render_engine_starting was logged for a child that did not
  // come up.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("level").as_string(), "WARN");
  EXPECT_EQ(lines[0].at("msg").as_string(), "render_engine_start_failed");
  EXPECT_FALSE(lines[0].at("error").as_string().empty());
}

TEST_F(EngineTest, StartsInScriptFolderWithOnlyItsOwnEnvironmentAndKillsOnStop) {
  const fs::path dir = PlaceScriptInParentFolder();
  InstallListeningNode();
  // These three are bait: the parent's own PORT, HOST and key must not show up in the child.
  ScopedEnvVar port("PORT", "8080");
  ScopedEnvVar host("HOST", "0.0.0.0");
  ScopedEnvVar secret("MIDTRANS_SERVER_KEY", "sk-very-secret");
  const std::string parent_path = std::getenv("PATH");

  auto stop = EnsureLocalEngineWith(options_, &log_);

  const auto started = Line("render_engine_starting");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->at("dir").as_string(), dir.string());
  const pid_t pid = static_cast<pid_t>(started->at("pid").as_int64());
  ASSERT_GT(pid, 0);
  const auto ready = Line("render_engine_ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->at("url").as_string(), "http://127.0.0.1:" + Port());
  EXPECT_EQ(ready->at("level").as_string(), "INFO");

  EXPECT_EQ(ReadFile(root_ / "out/cwd"), dir.string() + "\n");
  // The bare file name is enough because the child's working directory is the script's folder.
  EXPECT_EQ(ReadFile(root_ / "out/args"), "server.mjs\n");
  std::set<std::string> env;
  std::istringstream env_lines(ReadFile(root_ / "out/env"));
  for (std::string line; std::getline(env_lines, line);) env.insert(line);
  // Comparing whole sets catches any extra variable as well as a missing one; order is irrelevant.
  EXPECT_EQ(env, (std::set<std::string>{"HOST=127.0.0.1", "PATH=" + parent_path,
                                        "PORT=" + Port()}));

  // The child ignores SIGTERM, SIGINT and SIGHUP, so returning here means the
  // kill could not be caught; afterwards the child has been reaped.
  stop();
  EXPECT_TRUE(Reaped(pid));
  const auto stopping = Line("render_engine_stopping");
  ASSERT_TRUE(stopping);
  EXPECT_EQ(stopping->at("pid").as_int64(), pid);

  // By now the pid may belong to another process, so a repeated call must not signal it.
  stop();  // a second call does nothing
  size_t stops = 0;
  for (const auto& line : Lines()) {
    stops += line.at("msg").as_string() == "render_engine_stopping";
  }
  EXPECT_EQ(stops, 1u);
}

TEST_F(EngineTest, UnresponsiveEngineWarnsAndStaysUntilStopped) {
  PlaceScriptInParentFolder();
  // exec makes sleep take over the logged pid. It opens no port, so both polls fail, yet the child
  // stays alive.
  WriteExecutable(root_ / "bin/node", "#!/bin/sh\nexec sleep 300\n");
  options_.ready_polls = 2;
  options_.poll_interval = std::chrono::milliseconds{10};

  auto stop = EnsureLocalEngineWith(options_, &log_);

  const auto warn = Line("render_engine_not_ready");
  ASSERT_TRUE(warn);
  EXPECT_EQ(std::to_string(warn->at("port").as_int64()), Port());
  EXPECT_EQ(warn->at("level").as_string(), "WARN");
  const auto started = Line("render_engine_starting");
  ASSERT_TRUE(started);
  const pid_t pid = static_cast<pid_t>(started->at("pid").as_int64());
  // Signal 0 delivers nothing and only checks that the pid exists.
  EXPECT_EQ(::kill(pid, 0), 0);

  stop();
  EXPECT_TRUE(Reaped(pid));
}

TEST_F(EngineTest, NullLoggerUsesTheDefault) {
  auto previous = logger::Default();
  logger::SetDefault(std::make_shared<logger::Logger>(logger::Level::Info, sink_));
  PlaceScriptInParentFolder();
  // An occupied port takes the short path: one log line and no child.
  const int listener = Listen(options_.port);
  auto stop = EnsureLocalEngineWith(options_, nullptr);
  stop();
  ::close(listener);
  // Restored before the assertion, because a failing ASSERT leaves the function at once and the
  // default logger is shared by the whole process.
  logger::SetDefault(previous);
  ASSERT_TRUE(Line("render_engine_running"));
}

}  // namespace
}  // namespace reportproxy
