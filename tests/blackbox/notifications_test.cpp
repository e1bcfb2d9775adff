// The notification bell through the built server: every user whose
// permissions reach the order or invoice notices reads it, with those notices
// in it, once the sales and invoice tables exist.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "internal/auth/password.hpp"
#include "internal/auth/queries.hpp"
#include "pkg/database/database.hpp"
#include "tests/blackbox/process.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;

// The roles whose grants reach the approval or the overdue-invoice notices,
// by the same rules as the permission check: the exact key, "*", or a prefix
// ending in ".*".
constexpr const char* kRolesReachingNotices =
    "SELECT DISTINCT role FROM role_permissions, "
    "  (VALUES ('sales.sales-orders.view'), ('fakturisasi.invoices.view')) AS k(key) "
    "WHERE permission = k.key OR permission = '*' "
    "   OR (right(permission, 2) = '.*' "
    "       AND starts_with(k.key, left(permission, -1))) "
    "ORDER BY role";

// The rows are seeded before the server starts, and the list of roles is read from the database
// itself, so a role granted one of the two permissions later is tested without a change here. Each
// role must find at least one of the two notices, admin both.
TEST(NotificationBell, AnswersEveryRoleThatReachesOrderOrInvoiceNotices) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  const std::string db = testdb::FreshDatabase("bell");
  const std::string password = "s3cret-pass";
  // Admin is entered by hand, as the stricter check at the end needs that role whatever the query
  // returns.
  std::vector<std::string> roles{"admin"};
  int64_t order_id = 0, invoice_id = 0;
  {
    auto pool = database::New(db);
    for (const auto& row : pool->Query(kRolesReachingNotices)) {
      roles.push_back(std::string(row.String("role")));
    }
    for (const std::string& role : roles) {
      auth::CreateUser(*pool, {role, role + "@example.test", auth::HashPassword(password), role,
                               std::nullopt, true});
    }
    // Nothing here inserts this customer; the fresh database must already hold it.
    int64_t customer = pool->QueryRow("SELECT id FROM customers WHERE code = 'CUS-000'").Int64(0);
    order_id = pool->QueryRow(
                       "INSERT INTO sales_orders (so_number, customer_id, order_date, status, "
                       "total_amount, is_urgent) VALUES ('SO-202401-000001', $1, CURRENT_DATE, "
                       "'pending_approval', 150000, true) RETURNING id",
                       customer)
                   .Int64(0);
    // The dates count back from the database's current day, so the invoice is overdue whenever the
    // test runs: on 30 June it is dated 21 May and was due on 20 June, with the whole amount still
    // open.
    invoice_id = pool->QueryRow(
                         "INSERT INTO invoices (invoice_number, sales_order_id, customer_id, "
                         "invoice_date, due_date, status, total_amount, remaining_amount) "
                         "VALUES ('INV-202401-000001', $1, $2, CURRENT_DATE - 40, "
                         "CURRENT_DATE - 10, 'unpaid', 150000, 150000) RETURNING id",
                         order_id, customer)
                     .Int64(0);
  }
  // Sales and finance roles are among them, not only the administrators.
  ASSERT_GT(roles.size(), 3u);

  testproc::TestServer server("bell", {{"DATABASE_URL", db}, {"REDIS_URL", testdb::RedisURL()}});
  ASSERT_TRUE(server.Healthy()) << server.Process().RawOutput();
  const uint16_t port = server.Port();

  // A notice's id is a prefix and the row's id, so order 7 is looked for as so-7.
  const std::string order_notice = "so-" + std::to_string(order_id);
  const std::string invoice_notice = "inv-" + std::to_string(invoice_id);
  for (const std::string& role : roles) {
    const std::string token = testproc::SignIn(port, role + "@example.test", password);

    testhttp::Reply r =
        testhttp::Get(port, "/api/v1/notifications", {{"Authorization", "Bearer " + token}});
    ASSERT_EQ(r.status, 200) << role << ": " << r.body;
    const boost::json::value body = boost::json::parse(r.body);
    const boost::json::value& data = body.at("data");
    ASSERT_TRUE(data.is_array()) << role << ": " << r.body;
    std::set<std::string> ids;
    for (const auto& item : data.as_array()) ids.insert(std::string(item.at("id").as_string()));
    // One notice is enough here, because a role may hold only one of the two permissions.
    EXPECT_TRUE(ids.count(order_notice) + ids.count(invoice_notice) > 0) << role << ": " << r.body;
    if (role == "admin") {
      EXPECT_EQ(ids.count(order_notice), 1u) << r.body;
      EXPECT_EQ(ids.count(invoice_notice), 1u) << r.body;
    }
  }

  // A server still running when Stop gives up yields no status, which fails here just as a
  // non-zero exit does.
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
