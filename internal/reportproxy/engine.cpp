/*
 * Starts a local rendering engine as a child `node` process when a script is configured and
 * nothing yet accepts connections on its address, and hands back a function that stops it.
 * EnsureLocalEngineWith runs the steps in order: check the setting, probe the port, find the
 * script and `node`, spawn, then poll the port until it accepts or the polls run out. A step that
 * rules out a start logs it, except for an empty setting, and yields a stop function that does
 * nothing. EngineAnswers is separate and asks an engine over HTTP whether it is healthy.
 */
#include "internal/reportproxy/engine.hpp"
#include "pkg/httpclient/httpclient.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

namespace reportproxy {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoScriptWarning =
    "QUIRELEAF_AUTOSTART_SCRIPT names no file; engine auto-start skipped (will rely on external "
    "QUIRELEAF_URL)";
constexpr std::string_view kRelativeScriptWarning =
    "QUIRELEAF_AUTOSTART_SCRIPT is not an absolute path; engine auto-start skipped";
constexpr std::string_view kNoNodeWarning =
    "node binary not found in PATH; Quireleaf auto-start skipped";

// One TCP connection attempt bounded by the timeout; whatever accepts counts.
bool TryConnect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Only a dotted IPv4 address parses here; a host name such as "localhost" returns false without
  // any connection attempt.
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return false;

  // Non-blocking, so that connect returns at once and the wait below can be bounded by the
  // timeout.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      // Recomputed on each pass, so an interrupting signal does not extend the wait: with a 300 ms
      // timeout and a signal after 100 ms, the next poll waits about 200 ms. Once the time is up,
      // poll gets 0 and looks one last time.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd pfd{fd, POLLOUT, 0};
      const int n = ::poll(&pfd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
      if (n < 0 && errno == EINTR) continue;
      if (n == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        // A refused connection also makes the socket ready, so readiness proves nothing by itself;
        // SO_ERROR holds the outcome of the connect.
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
      break;
    }
  }
  ::close(fd);
  return ok;
}

// The script when it exists and is not a directory.
std::optional<fs::path> FindScript(const fs::path& script) {
  std::error_code ec;
  const fs::file_status st = fs::status(script, ec);
  // Status follows symbolic links, so a link to a regular file is accepted.
  if (ec || !fs::exists(st) || fs::is_directory(st)) return std::nullopt;
  return script.lexically_normal();
}

// An executable "node" in an absolute PATH entry. Relative entries are skipped
// so that the server never runs a program picked up from its working directory.
std::optional<std::string> LookPathNode() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const size_t colon = rest.find(':');
    // Without a further colon the length is npos, which takes the whole remainder as the last
    // entry. For "bin:/usr/bin" the first pass skips "bin" and the second tries "/usr/bin/node".
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string file(dir);
      file += "/node";
      struct stat st {};
      if (::stat(file.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0) {
        return file;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Starts `node <script name>` in the script's folder. The child's environment is only PATH, PORT
// and HOST: the server's own variables hold secrets the engine has no use for.
// It shares the server's stdout and stderr; every other descriptor is closed.
pid_t SpawnEngine(const std::string& node, const fs::path& script, const EngineOptions& options,
                  std::string& error) {
  const fs::path dir = script.parent_path();
  const char* parent_path = std::getenv("PATH");
  // The strings stay in named locals because envp and argv hold bare pointers into them, which
  // must remain valid until posix_spawn returns.
  std::string env_path = std::string("PATH=") + (parent_path ? parent_path : "");
  std::string env_port = "PORT=" + std::to_string(options.port);
  std::string env_host = "HOST=" + options.host;
  char* envp[] = {env_path.data(), env_port.data(), env_host.data(), nullptr};

  std::string arg0 = "node";
  std::string arg1 = script.filename().string();
  char* argv[] = {arg0.data(), arg1.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);

  // The folder change happens in the child before the program is executed, which is why argv can
  // carry the bare file name and why the path to node has to be absolute.
  int rc = posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (rc == 0) {
    // Start the engine with no blocked signals and default dispositions, whatever
    // the server has arranged for its own signal handling.
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    rc = posix_spawnattr_setsigmask(&attr, &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0) {
      // The mask and the default set take effect only when their flags are set.
      rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
  }
  pid_t pid = -1;
  if (rc == 0) rc = ::posix_spawn(&pid, node.c_str(), &actions, &attr, argv, envp);

  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // The posix_spawn family returns the error number instead of setting errno, so rc goes to
    // strerror.
    error = "start " + node + " in " + dir.string() + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

// Gives the early exits a callable result, so the caller can invoke the stop function without
// testing it first.
std::function<void()> DoNothing() {
  return [] {};
}

// What the stop function needs after the start has returned. The logger is held by value, so it
// does not depend on the caller's pointer.
struct Child {
  Child(pid_t p, logger::Logger l) : pid(p), log(std::move(l)) {}
  pid_t pid;
  logger::Logger log;
  std::atomic<bool> stopped{false};
};

}  // namespace

std::function<void()> EnsureLocalEngine(const std::string& script, const logger::Logger* log) {
  EngineOptions options;
  options.script = script;
  return EnsureLocalEngineWith(options, log);
}

std::function<void()> EnsureLocalEngineWith(const EngineOptions& options,
                                            const logger::Logger* log) {
  const logger::Logger lg = log != nullptr ? *log : *logger::Default();
  const std::string address = options.host + ":" + std::to_string(options.port);
  // Off unless configured: no probe, no child.
  if (options.script.empty()) return DoNothing();
  if (!fs::path(options.script).is_absolute()) {
    lg.Warn("render_engine_autostart_skipped", {{"reason", boost::json::string(kRelativeScriptWarning)}});
    return DoNothing();
  }

  // Probing before the spawn leaves an engine that is already listening alone, and the stop
  // function returned here will not kill a process that was not started here.
  if (TryConnect(options.host, options.port, options.first_probe_timeout)) {
    lg.Info("render_engine_running", {{"addr", boost::json::string(address)}});
    return DoNothing();
  }

  const auto script = FindScript(options.script);
  if (!script) {
    lg.Warn("render_engine_autostart_skipped", {{"reason", boost::json::string(kNoScriptWarning)}});
    return DoNothing();
  }
  const auto node = LookPathNode();
  if (!node) {
    lg.Warn("render_engine_autostart_skipped", {{"reason", boost::json::string(kNoNodeWarning)}});
    return DoNothing();
  }

  const fs::path dir = script->parent_path();
  std::string error;
  const pid_t pid = SpawnEngine(*node, *script, options, error);
  if (pid < 0) {
    lg.Warn("render_engine_start_failed", {{"error", boost::json::value(error.c_str())}});
    return DoNothing();
  }
  lg.Info("render_engine_starting",
          {{"pid", static_cast<int64_t>(pid)}, {"dir", boost::json::value(dir.c_str())}});

  bool ready = false;
  // Blocks the caller until the port accepts. Each round sleeps first, so the worst case is about
  // ready_polls times the sum of poll_interval and poll_timeout.
  for (int i = 0; i < options.ready_polls; ++i) {
    std::this_thread::sleep_for(options.poll_interval);
    if (TryConnect(options.host, options.port, options.poll_timeout)) {
      ready = true;
      break;
    }
  }
  if (ready) {
    lg.Info("render_engine_ready", {{"url", boost::json::string("http://" + address)}});
  } else {
    // Not fatal: the child keeps running and may still come up later, so the real stop function is
    // returned in this case too.
    lg.Warn("render_engine_not_ready", {{"port", static_cast<int64_t>(options.port)}});
  }

  // Shared because std::function needs a copyable callable and an atomic cannot be copied; all
  // copies of the stop function then see one stopped flag.
  auto child = std::make_shared<Child>(pid, lg);
  return [child] {
    // A second call must not signal a pid that may since belong to another process.
    if (child->stopped.exchange(true)) return;
    child->log.Info("render_engine_stopping",
                    {{"pid", static_cast<int64_t>(child->pid)}});
    ::kill(child->pid, SIGKILL);
    int status = 0;
    // Collects the exit status so that the killed child does not linger as a zombie; a wait
    // interrupted by a signal is repeated.
    while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
}

bool EngineAnswers(const std::string& base_url, std::chrono::milliseconds timeout) {
  if (base_url.empty()) return false;
  try {
    httpclient::Request r;
    r.url = base_url + "/health";
    r.timeout = timeout;
    // Caps the answer at 65536 bytes, since only the status matters here.
    r.max_answer_bytes = 1 << 16;
    const long status = httpclient::RoundTrip(r).status;
    // Any 2xx counts, so 204 passes and 503 does not. Exceptions from the request become false as
    // well, so the caller sees one plain answer.
    return status >= 200 && status <= 299;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace reportproxy
