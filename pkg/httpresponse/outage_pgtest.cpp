// Database failures that are outages, produced by a real PostgreSQL, answer
// 503 with Retry-After through the shared mapping, write no line per request,
// and are told once in the log when they begin and once when they end.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/database/database.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;

std::string WithPool(const std::string& url, std::string_view params) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + std::string(params);
}

int CountLines(const std::vector<std::string>& lines, std::string_view msg) {
  int n = 0;
  for (const auto& l : lines) {
    auto v = boost::json::parse(l).as_object();
    if (v.at("msg").as_string() == msg) ++n;
  }
  return n;
}

class OutageMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    url_ = testdb::EmptyDatabase("outage");
    admin_ = database::New(url_);
    admin_->ExecScript("CREATE TABLE t (id bigint)");
    outages_ = std::make_shared<logger::MemorySink>();
    database::Availability().SetLogger(
        std::make_shared<const logger::Logger>(logger::Level::Info, outages_));
    database::Availability().Back();  // whatever an earlier test left
  }
  void TearDown() override {
    database::Availability().SetLogger(nullptr);
    if (admin_) admin_->Close();
  }

  std::string url_;
  std::unique_ptr<database::Pool> admin_;
  std::shared_ptr<logger::MemorySink> outages_;
};

TEST_F(OutageMapping, LostSessionsReadOnlyHostsAndUnreachableServersAnswer503) {
  struct Case {
    std::string name;
    // Raises the failure on a pool of its own, then lets the database answer again.
    std::function<void()> raise;
    bool outage;
  };
  const std::vector<Case> cases = {
      {"session ended by pg_terminate_backend in a transaction",
       [&] {
         auto pool = database::New(WithPool(url_, "pool_max_conns=1"));
         auto tx = pool->Begin();
         const int64_t pid = tx->QueryRow("SELECT pg_backend_pid()::bigint").Int64(0);
         admin_->Exec("SELECT pg_terminate_backend($1::int)", pid);
         tx->Exec("INSERT INTO t VALUES (1)");
       },
       true},
      {"write on a host that turned read-only",
       [&] {
         const std::string db(admin_->QueryRow("SELECT current_database()").String(0));
         admin_->ExecScript("ALTER DATABASE \"" + db + "\" SET default_transaction_read_only = on");
         auto pool = database::New(WithPool(url_, "pool_max_conns=1"));
         admin_->ExecScript("ALTER DATABASE \"" + db + "\" RESET default_transaction_read_only");
         try {
           pool->Exec("INSERT INTO t VALUES (2)");
         } catch (...) {
           // The session on the read-only host is dropped, not pooled: the
           // next statement opens a new one, which is writable again.
           EXPECT_EQ(pool->Stats().closed_conns, 1);
           pool->Exec("INSERT INTO t VALUES (3)");
           EXPECT_EQ(pool->Stats().opened_conns, 2);
           throw;
         }
       },
       true},
      {"pool that cannot connect",
       [&] {
         auto pool = database::Open("postgres://nobody@127.0.0.1:" +
                                    std::to_string(testhttp::FreePort()) +
                                    "/none?sslmode=disable&connect_timeout=2");
         pool->Exec("INSERT INTO t VALUES (4)");
       },
       true},
      // The caller's own read-only transaction that writes is its mistake.
      {"write in a read-only transaction on a writable host",
       [&] {
         auto pool = database::New(url_);
         auto tx = pool->Begin({.read_only = true});
         tx->Exec("INSERT INTO t VALUES (5)");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
      ADD_FAILURE() << "did not throw";
      continue;
    } catch (const std::exception& e) {
      EXPECT_EQ(database::Unreachable(e), c.outage) << e.what();
      auto requests = std::make_shared<logger::MemorySink>();
      logger::Logger log(logger::Level::Info, requests);
      httpserver::Response res;
      httpresponse::UnmappedError(res, "rid", log, e);
      EXPECT_EQ(res.status, c.outage ? 503 : 500);
      EXPECT_EQ(res.headers.Get("Retry-After"), c.outage ? "2" : "");
      // An outage keeps only the request's access line, written elsewhere.
      EXPECT_EQ(requests->Lines().empty(), c.outage);
    }
    // One line when it began, one when the database answered again.
    admin_->QueryRow("SELECT 1");
    const auto lines = outages_->Lines();
    EXPECT_EQ(CountLines(lines, "database_unavailable"), c.outage ? 1 : 0);
    EXPECT_EQ(CountLines(lines, "database_available"), c.outage ? 1 : 0);
    database::Availability().SetLogger(std::make_shared<const logger::Logger>(
        logger::Level::Info, outages_ = std::make_shared<logger::MemorySink>()));
  }
}

// Many failed requests of one outage are one warning, and its end one line
// that says how long it lasted.
TEST_F(OutageMapping, AnOutageIsLoggedOnceWhateverTheFailures) {
  auto pool = database::Open("postgres://nobody@127.0.0.1:" + std::to_string(testhttp::FreePort()) +
                             "/none?sslmode=disable");
  for (int i = 0; i < 20; ++i) {
    EXPECT_THROW(pool->QueryRow("SELECT 1"), errors::Error);
  }
  admin_->QueryRow("SELECT 1");
  const auto lines = outages_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  auto begun = boost::json::parse(lines[0]).as_object();
  EXPECT_EQ(begun.at("msg").as_string(), "database_unavailable");
  EXPECT_EQ(begun.at("level").as_string(), "WARN");
  EXPECT_NE(std::string(begun.at("err").as_string()).find("refused"), std::string::npos);
  auto ended = boost::json::parse(lines[1]).as_object();
  EXPECT_EQ(ended.at("msg").as_string(), "database_available");
  EXPECT_EQ(ended.at("level").as_string(), "INFO");
  EXPECT_GE(ended.at("outage_ms").as_int64(), 0);
}

}  // namespace
