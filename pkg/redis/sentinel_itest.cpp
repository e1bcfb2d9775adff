// The client behind Redis Sentinel, against real redis-server and
// redis-sentinel processes started here on free ports: a master, its replica
// and one sentinel. After SENTINEL FAILOVER the client follows the new master.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "pkg/fiber/spawn.hpp"
#include "pkg/redis/redis.hpp"

namespace {

using namespace std::chrono_literals;

uint16_t FreePort() {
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

// A redis-server or redis-sentinel of this test, stopped with it.
class Server {
 public:
  Server(const std::string& binary, std::vector<std::string> args) {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(binary.c_str()));
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(binary.c_str(), argv.data());
      std::_Exit(127);
    }
  }
  ~Server() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

 private:
  pid_t pid_ = -1;
};

template <class F>
bool Eventually(F ok, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    try {
      if (ok()) return true;
    } catch (const std::exception&) {
      // Not up yet.
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::unique_ptr<redis::Client> Direct(uint16_t port) {
  return redis::New("redis://127.0.0.1:" + std::to_string(port));
}

class SentinelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v redis-sentinel >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "redis-sentinel is not installed (scripts/deps.sh installs it)";
    }
    char tmpl[] = "/tmp/erp-sentinel-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    master_port_ = FreePort();
    replica_port_ = FreePort();
    sentinel_port_ = FreePort();
    auto common = [&](uint16_t port, const std::string& name) {
      return std::vector<std::string>{"--port",        std::to_string(port), "--bind", "127.0.0.1",
                                      "--save",        "",  "--appendonly", "no",
                                      "--dir",         dir_, "--dbfilename", name + ".rdb",
                                      "--daemonize",   "no", "--logfile", dir_ + "/" + name + ".log"};
    };
    master_ = std::make_unique<Server>("redis-server", common(master_port_, "master"));
    auto replica_args = common(replica_port_, "replica");
    replica_args.insert(replica_args.end(),
                        {"--replicaof", "127.0.0.1", std::to_string(master_port_)});
    replica_ = std::make_unique<Server>("redis-server", replica_args);
    ASSERT_TRUE(Eventually(
        [&] {
          const std::string info =
              Direct(replica_port_)->Command({"INFO", "replication"}).Str();
          return info.find("master_link_status:up") != std::string::npos;
        },
        30s));
    const std::string conf = dir_ + "/sentinel.conf";
    std::ofstream(conf) << "port " << sentinel_port_ << "\nbind 127.0.0.1\ndaemonize no\n"
                        << "dir " << dir_ << "\n"
                        << "logfile " << dir_ << "/sentinel.log\n"
                        << "sentinel monitor mymaster 127.0.0.1 " << master_port_ << " 1\n"
                        << "sentinel down-after-milliseconds mymaster 2000\n"
                        << "sentinel failover-timeout mymaster 10000\n";
    sentinel_ = std::make_unique<Server>("redis-sentinel", std::vector<std::string>{conf});
    // The sentinel has found the replica: a failover has somewhere to go.
    ASSERT_TRUE(Eventually(
        [&] {
          auto r = Direct(sentinel_port_)->Command({"SENTINEL", "replicas", "mymaster"});
          return r.IsArray() && !r.Elements().empty();
        },
        30s));
  }
  void TearDown() override {
    sentinel_.reset();
    replica_.reset();
    master_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  std::string MasterPortNamed() {
    auto r = Direct(sentinel_port_)->Command({"SENTINEL", "get-master-addr-by-name", "mymaster"});
    return r.IsArray() && r.Elements().size() == 2 ? r.Elements()[1].Str() : "";
  }

  std::string dir_;
  uint16_t master_port_ = 0, replica_port_ = 0, sentinel_port_ = 0;
  std::unique_ptr<Server> master_, replica_, sentinel_;
};

TEST_F(SentinelTest, FollowsTheMasterThroughAFailover) {
  // The first sentinel listed does not answer: the next one is asked.
  auto client = redis::NewWithSentinels(
      "", {"127.0.0.1:" + std::to_string(FreePort()), "127.0.0.1:" + std::to_string(sentinel_port_)},
      "mymaster");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Command({"SET", "k", "before"}).Str(), "OK");
  EXPECT_EQ(Direct(master_port_)->Command({"GET", "k"}).Str(), "before");

  // Refused (NOGOODSLAVE) until the sentinel has the replica's own report.
  ASSERT_TRUE(Eventually(
      [&] {
        return Direct(sentinel_port_)->Command({"SENTINEL", "FAILOVER", "mymaster"}).IsStatus();
      },
      30s));
  ASSERT_TRUE(Eventually([&] { return MasterPortNamed() == std::to_string(replica_port_); }, 30s));
  // The old master turns replica once the sentinel reconfigures it.
  ASSERT_TRUE(Eventually(
      [&] {
        auto role = Direct(master_port_)->Command({"ROLE"});
        return role.IsArray() && role.Elements()[0].Str() == "slave";
      },
      30s));

  // Writes fail as outages (ErrRedis) while the switch shows, then reach the
  // new master; none lands on the old one.
  int failures = 0;
  ASSERT_TRUE(Eventually(
      [&] {
        try {
          return client->Command({"SET", "k", "after"}).Str() == "OK";
        } catch (const errors::Error& e) {
          EXPECT_TRUE(errors::Is(e, redis::ErrRedis)) << e.what();
          ++failures;
          throw;
        }
      },
      30s));
  EXPECT_LE(failures, 3);
  EXPECT_EQ(Direct(replica_port_)->Command({"GET", "k"}).Str(), "after");
  auto role = Direct(replica_port_)->Command({"ROLE"});
  EXPECT_EQ(role.Elements()[0].Str(), "master");
  EXPECT_EQ(client->Command({"GET", "k"}).Str(), "after");
}

// A write that reaches a replica (a connection left on a master that stepped
// down) is refused as an outage, not returned as a reply a caller may read
// as success or as its own failure; the connection is not pooled again.
TEST_F(SentinelTest, AWriteRefusedByAReplicaIsAnOutage) {
  auto on_replica = Direct(replica_port_);
  try {
    on_replica->Command({"SET", "k", "1"});
    ADD_FAILURE() << "a replica took a write";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, redis::ErrRedis)) << e.what();
    EXPECT_NE(std::string(e.what()).find("READONLY"), std::string::npos) << e.what();
  }
  // Reads still go to the replica.
  EXPECT_TRUE(on_replica->Command({"GET", "k"}).IsNil());

  // The same on the connection a loop's callers share: the write is an
  // outage, and the loop's next call runs on a new connection.
  boost::asio::io_context loop(1);
  auto on_loop = [&](std::function<void()> job) {
    loop.restart();
    fiber::Spawn(boost::asio::make_strand(loop), std::move(job));
    loop.run();
  };
  auto client_id = [&] {
    int64_t id = 0;
    on_loop([&] {
      std::string wire;
      redis::AppendCommand(wire, std::vector<std::string>{"CLIENT", "ID"});
      id = on_replica->PipelineShared(wire, 1).at(0).Int();
    });
    return id;
  };
  const int64_t before = client_id();
  std::string refused;
  on_loop([&] {
    std::string wire;
    redis::AppendCommand(wire, std::vector<std::string>{"SET", "k", "2"});
    try {
      on_replica->PipelineShared(wire, 1);
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, redis::ErrRedis)) << e.what();
      refused = e.what();
    }
  });
  EXPECT_NE(refused.find("READONLY"), std::string::npos) << refused;
  EXPECT_NE(client_id(), before);
}

}  // namespace
