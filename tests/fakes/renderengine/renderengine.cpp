/*
 * Runs a node process as a child and talks to it over loopback HTTP. The constructor picks a port,
 * forks, hands the port over through the environment and polls /health until it gets a 200, so a
 * constructed Engine has already answered once. Script and Received then use the /__control path
 * on that same port, and the destructor kills and reaps the child.
 */
#include "tests/fakes/renderengine/renderengine.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "pkg/httpclient/httpclient.hpp"

namespace renderengine {
namespace {

// Binding with port 0 lets the kernel choose an unused port, which getsockname reads back. The
// socket is closed again so that node can bind the number itself.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

Engine::Engine() : port_(FreePort()) {
  const std::string port = std::to_string(port_);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("render engine: fork failed");
  if (pid_ == 0) {
    // The engine must not outlive a test that dies.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setenv("PORT", port.c_str(), 1);
    ::setenv("HOST", "127.0.0.1", 1);
    ::setenv("RENDER_ENGINE_TEST_MODE", "1", 1);
    ::execlp("node", "node", ERP_RENDER_ENGINE_SCRIPT, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Node can take seconds to start on a loaded host; an engine that exited
  // is not waited for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // With WNOHANG this gives 0 while the child runs and its pid once it has exited, which
    // includes a failed exec that ended in _exit(127).
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("render engine: exited before it answered");
    }
    // An exception counts as not ready yet, just like a status other than 200.
    try {
      httpclient::Request r;
      r.url = URL() + "/health";
      r.timeout = std::chrono::milliseconds(500);
      if (httpclient::RoundTrip(r).status == 200) return;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // A constructor that throws gets no destructor call, which is why the child is killed and reaped
  // just above.
  throw std::runtime_error("render engine: did not start");
}

Engine::~Engine() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string Engine::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void Engine::Script(const std::string& next_json) {
  httpclient::Request r;
  r.method = "POST";
  r.url = URL() + "/__control";
  // next_json goes in unquoted, so it must be JSON text itself: "[]" sends
  // {"reset":true,"next":[]}.
  r.body = "{\"reset\":true,\"next\":" + next_json + "}";
  r.timeout = std::chrono::seconds(5);
  if (httpclient::RoundTrip(r).status != 200) throw std::runtime_error("render engine: bad script");
}

boost::json::value Engine::Received() const {
  httpclient::Request r;
  r.url = URL() + "/__control";
  r.timeout = std::chrono::seconds(5);
  return boost::json::parse(httpclient::RoundTrip(r).body);
}

}  // namespace renderengine
