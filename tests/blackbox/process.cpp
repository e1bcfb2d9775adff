/*
 * Runs the built server as a child process for the black-box tests and talks to it over HTTP.
 * ServerProcess forks and executes the binary with its output sent to a temporary file, which the
 * log searches read again on each call. The exit status is kept in status_ once the child has been
 * reaped, and the methods that signal or wait look there first, since the pid may then belong to
 * another process. TestServer adds a reserved port and a directory of its own; call Healthy before
 * sending requests, and read the output before the object is destroyed, because the file goes with
 * it.
 */
#include "tests/blackbox/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/httpclient/httpclient.hpp"

namespace testproc {

// Throws on any answer but 200, with the body in the message, so a failed sign-in ends the test
// instead of handing on an empty token.
std::string SignIn(uint16_t port, const std::string& email, const std::string& password) {
  testhttp::Call login;
  login.method = "POST";
  login.target = "/api/v1/auth/login";
  login.headers = {{"Content-Type", "application/json"}};
  login.body = boost::json::serialize(boost::json::value{{"email", email}, {"password", password}});
  const testhttp::Reply r = testhttp::Do(port, login);
  if (r.status != 200) {
    throw std::runtime_error("sign-in answered " + std::to_string(r.status) + ": " + r.body);
  }
  return std::string(boost::json::parse(r.body).at("data").at("token").as_string());
}

// An empty variable counts as unset. The default path is relative, so it holds only when the tests
// run from the directory that contains build.
std::string ServerBinary() {
  const char* b = std::getenv("ERP_SERVER_BIN");
  if (b && *b) return b;
  return "build/cmd/server/erp_server";
}

ServerProcess::ServerProcess(std::map<std::string, std::string> env, std::string workdir) {
  char tmpl[] = "/tmp/erp-server-out-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  out_path_ = tmpl;
  std::string bin = ServerBinary();
  // The child may change to workdir before it executes the binary, so a relative path is resolved
  // against the parent's directory first.
  if (bin[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) bin = std::string(cwd) + "/" + bin;
  }
  // The map becomes the child's whole environment; nothing else is inherited from the test run, so
  // PATH has to be passed on explicitly.
  if (!env.count("PATH")) env["PATH"] = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  // Every server under test shares one Redis and signs in from 127.0.0.1, so
  // suites running side by side would share one per-address limit; a test that
  // is about the limits sets its own.
  env.try_emplace("RATE_LIMIT_LOGIN_PER_MINUTE", "1000000000");
  env.try_emplace("RATE_LIMIT_GENERIC_PER_MINUTE", "1000000000");
  // A server under test refuses a second pooled connection asked for while
  // the request holds one, so that such a path fails the suite at once.
  env.try_emplace("ERP_DB_REFUSE_NESTED_ACQUIRE", "1");
  // It also tells of a write that its idempotency record cannot follow.
  env.try_emplace("ERP_DB_CHECK_RECORDED_WRITES", "1");
  // Under make sanitize a server's findings go where the run collects them.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) env.try_emplace(name, v);
  }
  // These strings must outlive the pointers to them that execve receives.
  std::vector<std::string> kv;
  for (auto& [k, v] : env) kv.push_back(k + "=" + v);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(127);
    std::vector<char*> envp;
    for (auto& s : kv) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {bin.data(), nullptr};
    execve(bin.c_str(), argv, envp.data());
    // Leaves without running the exit handlers or flushing the buffers the child copied from the
    // test program.
    _exit(127);
  }
  close(fd);
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0 && !status_) {
    // Only a child not yet reaped is killed, and the wait keeps it from staying behind as a
    // zombie.
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
  unlink(out_path_.c_str());
}

std::string ServerProcess::RawOutput() const {
  std::ifstream in(out_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<boost::json::object> ServerProcess::LogLines() const {
  std::vector<boost::json::object> out;
  std::istringstream in(RawOutput());
  std::string line;
  while (std::getline(in, line)) {
    boost::system::error_code ec;
    auto v = boost::json::parse(line, ec);
    // Lines that are not JSON objects are skipped, such as plain text or a last line still being
    // written.
    if (!ec && v.is_object()) out.push_back(v.as_object());
  }
  return out;
}

std::optional<boost::json::object> ServerProcess::FindLog(const std::string& msg) const {
  for (auto& l : LogLines()) {
    if (l.contains("msg") && l.at("msg").as_string() == msg) return l;
  }
  return std::nullopt;
}

bool ServerProcess::WaitForLog(const std::string& msg, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (FindLog(msg)) return true;
    if (!status_) {
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        // Death by a signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        // The message may have been written between the search above and the exit, so the output
        // is searched once more.
        return FindLog(msg).has_value();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool ServerProcess::WaitHealthy(uint16_t port, std::chrono::milliseconds timeout) {
  testhttp::RecordExchangesWith(port);
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    try {
      if (testhttp::Get(port, "/health").status == 200) return true;
    } catch (...) {
    }
    // A zero timeout still checks once, so a server that dies at start-up fails at once instead of
    // using up the whole wait.
    if (WaitExit(std::chrono::milliseconds(0))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

void ServerProcess::Signal(int sig) {
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

std::optional<int> ServerProcess::WaitExit(std::chrono::milliseconds timeout) {
  // waitpid yields a child's status only once, so later calls answer from the stored one.
  if (status_) return status_;
  auto end = std::chrono::steady_clock::now() + timeout;
  do {
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

TestServer::TestServer(const std::string& tag, std::map<std::string, std::string> env) {
  std::string tmpl = "/tmp/erp-" + tag + "-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  // A port merely found free could be handed to another test's server
  // before this one binds it; that server would then answer in its place.
  reservation_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 lets the kernel choose, and getsockname reads the choice back. The socket never
  // listens; it only holds the port until the destructor.
  if (reservation_ < 0 ||
      ::setsockopt(reservation_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(reservation_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(reservation_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (reservation_ >= 0) ::close(reservation_);
    throw std::runtime_error("cannot reserve a port");
  }
  port_ = ntohs(addr.sin_port);
  // Port and upload directory replace whatever the caller passed, unlike the defaults in
  // ServerProcess.
  env["APP_PORT"] = std::to_string(port_);
  env["UPLOAD_DIR"] = dir_ + "/uploads";
  process_ = std::make_unique<ServerProcess>(std::move(env));
}

TestServer::~TestServer() {
  // The server is stopped first, and its directory is removed only after the process is gone.
  if (!stopped_) Stop();
  // The port may next serve a fake, whose answers are no server's.
  testhttp::ForgetExchangesWith(port_);
  process_.reset();
  ::close(reservation_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool TestServer::Healthy() { return process_->WaitHealthy(port_, std::chrono::seconds(20)); }

std::optional<int> TestServer::Stop() {
  // Set even if the wait runs out, so the destructor does not wait a second time; ServerProcess
  // then kills the child.
  stopped_ = true;
  process_->Signal(SIGTERM);
  return process_->WaitExit(std::chrono::seconds(12));
}

}  // namespace testproc
