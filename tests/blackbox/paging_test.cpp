// Paging of every list through the built server: huge pages answer an empty
// page, never an error, and each list keeps its own page-size rule.
#include <signal.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "internal/auth/password.hpp"
#include "internal/auth/queries.hpp"
#include "pkg/database/database.hpp"
#include "tests/blackbox/process.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;

// Two tables of cases run against one server: page numbers too large for any data, then page sizes
// at or beyond a list's limits.
TEST(Paging, EveryListAnswersHugePagesAndKeepsItsPageSizeRule) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  const std::string db = testdb::FreshDatabase("paging");
  {
    auto pool = database::New(db);
    auth::CreateUser(*pool, {"Admin", "admin@example.test", auth::HashPassword("s3cret-pass"),
                             "admin", std::nullopt, true});
    // One row of each kind is enough, and more would break the test: the case of page 2 with one
    // row a page expects an empty answer, so no list may hold two rows when it is asked.
    pool->Exec("INSERT INTO categories (name) VALUES ('Minuman')");
    pool->Exec("INSERT INTO units (name, symbol) VALUES ('Botol', 'btl')");
    pool->Exec("INSERT INTO warehouses (code, name) VALUES ('GDG-001', 'Gudang')");
  }
  testproc::TestServer server("paging", {{"DATABASE_URL", db}, {"REDIS_URL", testdb::RedisURL()}});
  ASSERT_TRUE(server.Healthy()) << server.Process().RawOutput();
  const uint16_t port = server.Port();

  const std::string token = testproc::SignIn(port, "admin@example.test", "s3cret-pass");

  const std::string kLists[] = {
      "/categories",
      "/units",
      "/products",
      "/customers",
      "/suppliers",
      "/warehouses",
      "/inventory/stock",
      "/inventory/movements",
      "/inventory/opnames",
      "/inventory/transfers",
      "/users",
      "/activity-logs",
  };
  struct Case {
    std::string query;
    // The page asked for must come back unchanged, not cut down to the last page that exists.
    int64_t page;  // as answered
  };
  // The first three cases overflow a signed 64-bit offset if it is worked out as (page - 1) *
  // per_page with a size above one. The third passes the limit by exactly one: 4611686018427387904
  // * 2 is 9223372036854775808. The last is an ordinary page just past the data.
  const Case kHuge[] = {
      {"?page=9223372036854775807", 9223372036854775807},
      {"?page=9223372036854775807&per_page=100", 9223372036854775807},
      {"?page=4611686018427387905&per_page=2", 4611686018427387905},
      {"?page=2&per_page=1", 2},
  };
  for (const std::string& list : kLists) {
    for (const Case& c : kHuge) {
      const std::string target = "/api/v1" + list + c.query;
      testhttp::Reply r = testhttp::Get(port, target, {{"Authorization", "Bearer " + token}});
      ASSERT_EQ(r.status, 200) << target << ": " << r.body;
      auto body = boost::json::parse(r.body);
      EXPECT_TRUE(body.at("data").as_array().empty()) << target;
      EXPECT_EQ(body.at("meta").at("pagination").at("current_page"), c.page) << target;
    }
  }

  // Page sizes above the bound: the catalogue gives its default, the users
  // and the activity log the bound.
  struct SizeCase {
    std::string target;
    int64_t per_page;
  };
  // The same kind of excess has different results: 101 falls back to 20 for categories, while 500
  // is cut to 100 for users and 5000 to 1000 for stock. A size of 0 gives users 15, not the
  // nearest valid size.
  const SizeCase kSizes[] = {
      {"/categories?per_page=101", 20},
      {"/warehouses?per_page=101", 20},
      {"/users?per_page=500", 100},
      {"/users?per_page=0", 15},
      {"/activity-logs?per_page=200", 100},
      {"/activity-logs", 1},
      {"/inventory/stock?per_page=5000", 1000},
  };
  for (const SizeCase& c : kSizes) {
    testhttp::Reply r =
        testhttp::Get(port, "/api/v1" + c.target, {{"Authorization", "Bearer " + token}});
    ASSERT_EQ(r.status, 200) << c.target << ": " << r.body;
    EXPECT_EQ(boost::json::parse(r.body).at("meta").at("pagination").at("per_page"), c.per_page)
        << c.target;
  }

  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
