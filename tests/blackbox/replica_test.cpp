// The reports' lane on a streaming standby of the test cluster, through the
// binary: a report reads the standby (rows the standby has not replayed yet
// are not in it, and are once replayed); a standby that stops answering, or
// lags past the bound, sends the lane back to the primary with one warning,
// and /ready shows its state without failing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/password.hpp"
#include "internal/auth/queries.hpp"
#include "pkg/database/database.hpp"
#include "tests/blackbox/process.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/testdb.hpp"

// Named: the black-box tests compile in unity batches beside each other.
namespace replica_blackbox {

using namespace std::chrono_literals;

constexpr const char* kPassword = "s3cret-pass";
// A bound, not a speed: while the other suites clone their databases the
// standby replays gigabytes of WAL, and a new row may take a minute to arrive.
constexpr auto kArrival = 180s;

bool Eventually(const std::function<bool()>& probe, std::chrono::milliseconds within = kArrival) {
  return testwait::Eventually(probe, within);
}

// "postgres://user@host:port/db?query" with another port and database.
std::string WithPortAndDatabase(const std::string& url, const std::string& port,
                                const std::string& db) {
  const size_t at = url.find('@');
  const size_t colon = url.find(':', at);
  const size_t slash = url.find('/', colon);
  const size_t query = url.find('?', slash);
  return url.substr(0, colon + 1) + port + "/" + db +
         (query == std::string::npos ? "" : url.substr(query));
}

std::string PortOf(const std::string& url) {
  const size_t colon = url.find(':', url.find('@'));
  return url.substr(colon + 1, url.find('/', colon) - colon - 1);
}

std::string DatabaseOf(const std::string& url) {
  const size_t slash = url.find('/', url.find('@'));
  const size_t query = url.find('?', slash);
  return url.substr(slash + 1, query == std::string::npos ? std::string::npos : query - slash - 1);
}

// Forwards TCP connections from a port of its own to the standby's, until
// Cut: then the standby is gone for whoever used the forwarder.
class Forwarder {
 public:
  explicit Forwarder(uint16_t target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 64) != 0) {
      throw std::runtime_error("forwarder: cannot listen");
    }
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }
  ~Forwarder() {
    Cut();
    for (auto& t : pumps_) t.join();
    for (int fd : open_) ::close(fd);
  }
  uint16_t Port() const { return port_; }

  // Closes the listener and every forwarded connection.
  void Cut() {
    {
      std::lock_guard lk(mu_);
      if (cut_) return;
      cut_ = true;
      ::shutdown(listener_, SHUT_RDWR);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    accepter_.join();  // ends on the shut listener
    ::close(listener_);
  }

 private:
  void Accept() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(target_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      std::lock_guard lk(mu_);
      if (cut_) {
        ::close(client);
        ::close(server);
        return;
      }
      open_.push_back(client);
      open_.push_back(server);
      pumps_.emplace_back([client, server] { Pump(client, server); });
      pumps_.emplace_back([client, server] { Pump(server, client); });
    }
  }
  static void Pump(int from, int to) {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(from, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t sent = 0; sent < n;) {
        const ssize_t w = ::write(to, buf + sent, static_cast<size_t>(n - sent));
        if (w <= 0) {
          ::shutdown(from, SHUT_RDWR);
          return;
        }
        sent += w;
      }
    }
    ::shutdown(to, SHUT_RDWR);
  }

  uint16_t target_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex mu_;
  bool cut_ = false;
  std::vector<int> open_;
  std::thread accepter_;
  std::vector<std::thread> pumps_;
};

class ReportsReplica : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    const char* replica = std::getenv("TEST_REPLICA_DATABASE_URL");
    if (replica == nullptr || *replica == '\0') {
      GTEST_SKIP() << "TEST_REPLICA_DATABASE_URL is not set";
    }
    replica_admin_ = replica;
    db_ = testdb::FreshDatabase("replica");
    pool_ = std::shared_ptr<database::Pool>(database::New(db_));
    auth::CreateUser(*pool_, {"Admin", "admin@example.test", auth::HashPassword(kPassword),
                              "admin", std::nullopt, true});
    replica_url_ = WithPortAndDatabase(replica_admin_, PortOf(replica_admin_), DatabaseOf(db_));
    // The standby starts beside the test services without being waited for,
    // and the new database reaches it once replayed.
    ASSERT_TRUE(Eventually([&] {
      try {
        replica_ = std::shared_ptr<database::Pool>(database::New(replica_url_, 1s));
        return replica_->QueryRow("SELECT count(*) FROM users").Int64(0) == 1;
      } catch (const std::exception&) {
        return false;
      }
    })) << "the standby at " << replica_url_ << " does not serve the test database";
  }
  void TearDown() override {
    if (replica_) Replay(true);
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Process().RawOutput();
    }
  }

  void Start(const std::string& reports_url, const std::string& max_lag) {
    server_ = std::make_unique<testproc::TestServer>(
        "replica", std::map<std::string, std::string>{
                       {"DATABASE_URL", db_},
                       {"REDIS_URL", testdb::RedisURL()},
                       {"REPORTS_DATABASE_URL", reports_url},
                       {"REPORTS_REPLICA_MAX_LAG_SECONDS", max_lag}});
    ASSERT_TRUE(server_->Healthy()) << server_->Process().RawOutput();
    token_ = testproc::SignIn(server_->Port(), "admin@example.test", kPassword);
  }

  // Pauses (once in effect) or resumes the standby's replay.
  void Replay(bool on) {
    replica_->QueryRow(on ? "SELECT pg_wal_replay_resume()" : "SELECT pg_wal_replay_pause()");
    if (on) return;
    ASSERT_TRUE(Eventually([&] {
      return replica_->QueryRow("SELECT pg_get_wal_replay_pause_state()").String(0) == "paused";
    }));
  }

  void AddCashflow(const std::string& number) {
    pool_->Exec(
        "INSERT INTO cashflows (transaction_number, type, category, transaction_date, amount) "
        "VALUES ($1, 'income', 'other', DATE '2025-03-04', 10)",
        number);
  }

  // The cash-flow export, read over the reports' lane.
  std::string Report() {
    testhttp::Call c;
    c.target = "/api/v1/reports/cashflow";
    c.headers.emplace_back("Authorization", "Bearer " + token_);
    const testhttp::Reply r = testhttp::Do(server_->Port(), c);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }
  bool ReportHas(const std::string& number) {
    return Report().find("\"" + number + "\"") != std::string::npos;
  }

  testhttp::Reply Ready() { return testhttp::Do(server_->Port(), testhttp::Call{.target = "/ready"}); }
  bool ReadyShows(const std::string& state) {
    const testhttp::Reply r = Ready();
    return r.status == 200 &&
           r.body.find("\"reports_replica\":\"" + state + "\"") != std::string::npos;
  }

  int Logged(const std::string& msg) {
    int n = 0;
    for (const auto& line : server_->Process().LogLines()) {
      if (const auto* m = line.if_contains("msg"); m && m->is_string() && m->get_string() == msg) ++n;
    }
    return n;
  }

  std::string db_, replica_admin_, replica_url_, token_;
  std::shared_ptr<database::Pool> pool_, replica_;
  std::unique_ptr<testproc::TestServer> server_;
};

// One test: both halves pause the one standby's replay.
TEST_F(ReportsReplica, ReportsReadTheStandbyAndFallBackWhenItStopsAnsweringOrLags) {
  {
    Forwarder forwarder(static_cast<uint16_t>(std::stoi(PortOf(replica_admin_))));
    Start(WithPortAndDatabase(replica_admin_, std::to_string(forwarder.Port()), DatabaseOf(db_)),
          "3600");
    EXPECT_TRUE(Eventually([&] { return ReadyShows("streaming"); })) << Ready().body;

    AddCashflow("LANE-A");
    EXPECT_TRUE(Eventually([&] { return ReportHas("LANE-A"); }));
    // What the standby has not replayed is not in the report, however long
    // the primary has had it; once replayed, it is.
    Replay(false);
    AddCashflow("LANE-B");
    std::this_thread::sleep_for(300ms);
    const std::string paused = Report();
    EXPECT_NE(paused.find("\"LANE-A\""), std::string::npos) << paused;
    EXPECT_EQ(paused.find("\"LANE-B\""), std::string::npos) << "read from the primary: " << paused;
    EXPECT_TRUE(ReadyShows("streaming")) << Ready().body;
    Replay(true);
    EXPECT_TRUE(Eventually([&] { return ReportHas("LANE-B"); }));
    EXPECT_EQ(Logged("reports_replica_unavailable"), 0);

    // The standby stops answering: the reports come from the primary at
    // once, the outage is warned once however many reads and checks meet
    // it, and /ready tells it without failing.
    forwarder.Cut();
    AddCashflow("LANE-C");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReportHas("LANE-C"));
    EXPECT_TRUE(Eventually([&] { return ReadyShows("unavailable"); })) << Ready().body;
    std::this_thread::sleep_for(2500ms);  // a few of the watch's checks
    EXPECT_TRUE(ReportHas("LANE-C"));
    EXPECT_EQ(Logged("reports_replica_unavailable"), 1) << server_->Process().RawOutput();
    EXPECT_EQ(server_->Stop(), 0) << server_->Process().RawOutput();
    server_.reset();
  }

  // A standby that lags past the bound sends the reports to the primary
  // until it catches up.
  Start(replica_url_, "1");
  EXPECT_TRUE(Eventually([&] { return ReadyShows("streaming"); })) << Ready().body;
  Replay(false);
  AddCashflow("LAG-A");
  EXPECT_TRUE(Eventually([&] { return ReadyShows("lagging"); })) << Ready().body;
  EXPECT_TRUE(ReportHas("LAG-A"));
  EXPECT_EQ(Logged("reports_replica_unavailable"), 1) << server_->Process().RawOutput();
  Replay(true);
  EXPECT_TRUE(Eventually([&] { return ReadyShows("streaming"); })) << Ready().body;
  EXPECT_TRUE(Eventually([&] { return Logged("reports_replica_in_use") >= 1; }));
  EXPECT_TRUE(ReportHas("LAG-A"));
  EXPECT_EQ(Logged("reports_replica_unavailable"), 1);
}

}  // namespace replica_blackbox
