#pragma once
// Runs the built server binary with a chosen environment and reads its JSON log.
#include <sys/types.h>

#include <boost/json/object.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testproc {

class ServerProcess {
 public:
  // Starts the binary named by ERP_SERVER_BIN with exactly `env` (plus PATH and
  // the sanitizer options of the test run).
  explicit ServerProcess(std::map<std::string, std::string> env, std::string workdir = "");
  ~ServerProcess();

  // Waits until a log line with this msg appears; false on timeout or exit.
  bool WaitForLog(const std::string& msg, std::chrono::milliseconds timeout);
  // Waits until GET /health answers on the port.
  bool WaitHealthy(uint16_t port, std::chrono::milliseconds timeout);
  void Signal(int sig);
  // The exit status, or nullopt when still running after the timeout.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  std::vector<boost::json::object> LogLines() const;
  std::optional<boost::json::object> FindLog(const std::string& msg) const;
  std::string RawOutput() const;
  // The server's process id.
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string out_path_;
  std::optional<int> status_;
};

std::string ServerBinary();

// The server of one test: a free port and an upload directory of its own
// (removed with it) beside `env` (the database, Redis and the rest). Stopped
// with SIGTERM when destroyed, unless Stop ran.
class TestServer {
 public:
  // `tag` names the directory (/tmp/erp-<tag>-XXXXXX).
  TestServer(const std::string& tag, std::map<std::string, std::string> env);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  uint16_t Port() const { return port_; }
  const std::string& Dir() const { return dir_; }
  ServerProcess& Process() { return *process_; }
  // Waits (up to 20 s) until GET /health answers.
  bool Healthy();
  // SIGTERM, then the exit status (nullopt when still running after 12 s).
  std::optional<int> Stop();

 private:
  std::string dir_;
  uint16_t port_ = 0;
  // Holds the port, bound but not listening, while the test runs: no other
  // process of a parallel run is handed it, and the server, which binds with
  // SO_REUSEADDR as this socket does, still takes it.
  int reservation_ = -1;
  std::unique_ptr<ServerProcess> process_;
  bool stopped_ = false;
};

// Signs in through POST /api/v1/auth/login; the bearer token. Throws
// std::runtime_error with the status and body when the answer is not 200.
std::string SignIn(uint16_t port, const std::string& email, const std::string& password);

}  // namespace testproc
