// The server started on an earlier database (one migrated by an earlier
// build, the earlier installation's) answers as on a new database holding the
// same rows; and one started on a schema that lacks what a route reads says
// so and is not ready.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "internal/auth/password.hpp"
#include "internal/auth/queries.hpp"
#include "pkg/database/database.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/blackbox/process.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

// Named, not anonymous: the black-box tests are compiled as one unit.
namespace upgrade_blackbox {

namespace json = boost::json;
using namespace std::chrono_literals;

// The same business rows in every database, written before the server
// starts: on an earlier database the kept figures must come from their rebuild.
constexpr std::string_view kRows = R"sql(
INSERT INTO categories (id, name) VALUES (901, 'Minuman');
INSERT INTO units (id, name, symbol) VALUES (901, 'Botol', 'btl');
INSERT INTO warehouses (id, code, name) VALUES (901, 'GDG-901', 'Gudang Upgrade');
INSERT INTO products (id, code, name, category_id, unit_id, purchase_price, selling_price, min_stock)
VALUES (901, 'UP-1', 'Air 600ml', 901, 901, 2000, 3000, 10),
       (902, 'UP-2', 'Air 1500ml', 901, 901, 4000, 6000, 10),
       (903, 'UP-3', 'Galon', 901, 901, 15000, 20000, 5);
INSERT INTO stocks (product_id, warehouse_id, quantity) VALUES (901, 901, 4), (902, 901, 50), (903, 901, 5);
INSERT INTO customers (id, code, name, city) VALUES (901, 'C-901', 'Toko A', 'Kota Bandung'),
                                                   (902, 'C-902', 'Toko B', 'Cimahi');
-- Points settled: the confirm cascade's replay, two seconds after start,
-- leaves them alone, so no answer depends on whether it ran before the calls.
INSERT INTO sales_orders (id, so_number, customer_id, warehouse_id, order_date, status, order_type,
                          subtotal, total_amount, paid_amount, remaining_amount, created_at,
                          points_accrued)
VALUES (901, 'SO-UP-901', 901, 901, current_date, 'confirmed', 'regular', 30000, 30000, 0, 30000, current_date::timestamptz, true),
       (902, 'SO-UP-902', 902, 901, current_date, 'delivered', 'regular', 60000, 60000, 60000, 0, current_date::timestamptz, true),
       (903, 'SO-UP-903', 901, 901, current_date - 40, 'paid', 'pos', 20000, 20000, 20000, 0,
        current_date::timestamptz - interval '40 days', true);
INSERT INTO sales_order_items (id, sales_order_id, product_id, quantity, unit_price, subtotal)
VALUES (901, 901, 901, 10, 3000, 30000), (902, 902, 902, 10, 6000, 60000), (903, 903, 903, 1, 20000, 20000);
INSERT INTO delivery_orders (id, do_number, sales_order_id, customer_id, warehouse_id, do_date, status)
VALUES (901, 'DO-UP-901', 902, 902, 901, current_date, 'delivered');
INSERT INTO sales_targets (id, period, role_level, user_id, scope_level, scope_name, target_amount,
                           achieved_amount)
VALUES (901, to_char(current_date, 'YYYY-MM'), 'gm', NULL, 'kota', '-', 1000000, 500);
)sql";

void Seed(const std::string& url) {
  auto pool = database::New(url);
  auth::CreateUser(*pool, {"Admin", "admin@upgrade.test", auth::HashPassword("s3cret-pass"), "admin",
                           std::nullopt, true});
  pool->ExecScript(std::string(kRows));
  pool->Close();
}

// Drops what differs between two equal answers: times of the request and the
// server's own stamps.
void Normalise(json::value& v) {
  if (v.is_object()) {
    json::object& o = v.as_object();
    for (auto it = o.begin(); it != o.end();) {
      const std::string_view k = it->key();
      if (k == "timestamp" || k == "request_id" || k == "generated_at" || k.ends_with("_at")) {
        it = o.erase(it);
      } else {
        Normalise(it->value());
        ++it;
      }
    }
  } else if (v.is_array()) {
    for (json::value& e : v.as_array()) Normalise(e);
  }
}

// Where two answers part, with a little of each around it.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const size_t from = i < 80 ? 0 : i - 80;
  return a.substr(from, 200) + "\n  versus: " + b.substr(from, 200);
}

struct Route {
  std::string method;
  std::string target;
  std::string body;
};

const Route kCalls[] = {
    {"GET", "/api/v1/delivery-orders", ""},
    {"GET", "/api/v1/delivery-orders?search=do-up&status=delivered", ""},
    {"PUT", "/api/v1/settings", R"({"store":{"name":"Depot Upgrade"}})"},
    {"GET", "/api/v1/settings", ""},
    {"GET", "/api/v1/reports/stock", ""},
    {"GET", "/api/v1/dashboard/kpis", ""},
    {"GET", "/api/v1/dashboard/charts", ""},
    {"GET", "/api/v1/reports/summary", ""},
    {"GET", "/api/v1/reports/analytics", ""},
    {"GET", "/api/v1/reports/profit-loss", ""},
    {"GET", "/api/v1/dashboard/pos", ""},
    {"GET", "/api/v1/sales-orders", ""},
    {"GET", "/api/v1/reports/balance-sheet", ""},
    {"GET", "/api/v1/sales-targets", ""},
    {"GET", "/api/v1/sales-targets/summary", ""},
    {"GET", "/api/v1/accounting/accounts?per_page=100", ""},
};

struct Answer {
  int status = 0;
  std::string body;
};

// The dashboards keep their figures in Redis under keys that name no
// database: each server here gets a Redis database of its own, emptied first,
// so that no answer compared is a figure another server (of this test or of a
// suite beside it) left there.
std::string EmptyRedis() {
  std::string url = testdb::RedisURL();
  url.resize(url.rfind('/'));
  url += "/9";  // no other suite uses it
  std::unique_ptr<redis::Client> c(redis::New(url));
  c->Command({"FLUSHDB"});
  return url;
}

std::vector<Answer> Answers(const std::string& url, const std::string& tag) {
  testproc::TestServer server(tag, {{"DATABASE_URL", url}, {"REDIS_URL", EmptyRedis()}});
  EXPECT_TRUE(server.Healthy()) << server.Process().RawOutput();
  const uint16_t port = server.Port();
  EXPECT_EQ(testhttp::Get(port, "/ready").status, 200) << server.Process().RawOutput();
  const std::string token = testproc::SignIn(port, "admin@upgrade.test", "s3cret-pass");
  std::vector<Answer> out;
  for (const Route& c : kCalls) {
    testhttp::Call call{.method = c.method, .target = c.target,
                        .headers = {{"Authorization", "Bearer " + token}}};
    if (!c.body.empty()) {
      call.headers.emplace_back("Content-Type", "application/json");
      call.body = c.body;
    }
    const testhttp::Reply r = testhttp::Do(port, call);
    json::value v = json::parse(r.body);
    Normalise(v);
    out.push_back({r.status, json::serialize(v)});
  }
  // Nothing failed quietly behind an answer.
  server.Stop();
  for (const json::object& line : server.Process().LogLines()) {
    EXPECT_NE(line.at("level").as_string(), "ERROR") << tag << ": " << json::serialize(line);
  }
  return out;
}

TEST(UpgradeInPlace, EarlierDatabasesAnswerAsANewOne) {
  if (testdb::AdminURL().empty() || testdb::RedisURL().empty()) {
    GTEST_SKIP() << "TEST_DATABASE_URL or TEST_REDIS_URL is not set";
  }
  const std::string fresh = testdb::FreshDatabase("bb_upgrade_fresh");
  Seed(fresh);
  const std::vector<Answer> want = Answers(fresh, "upgrade-fresh");
  ASSERT_EQ(want.size(), std::size(kCalls));
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].status, 200) << kCalls[i].target << ": " << want[i].body;
  }
  // The figures that went wrong quietly before are there on the new database.
  EXPECT_NE(want[11].body.find("\"summary\""), std::string::npos);
  EXPECT_NE(want[13].body.find("\"achieved_amount\":\"90000\""), std::string::npos) << want[13].body;
  EXPECT_NE(want[15].body.find("1000.02.01"), std::string::npos);

  for (const char* stem : {"earlier_build", "earlier_installation"}) {
    SCOPED_TRACE(stem);
    const std::string url = testdb::RestoreDump(std::string("bb_upgrade_") + stem, stem);
    Seed(url);
    const std::vector<Answer> got = Answers(url, std::string("upgrade-") + stem);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].status, want[i].status) << kCalls[i].target << ": " << got[i].body;
      EXPECT_EQ(got[i].body, want[i].body) << kCalls[i].target << " first differs at: " << FirstDifference(got[i].body, want[i].body);
    }
  }
}

// Started without migrating on a database that lacks a column a route reads:
// one error naming it, /ready 503 until the column is back, then 200.
TEST(UpgradeInPlace, ASchemaMissingWhatARouteReadsIsNotReady) {
  if (testdb::AdminURL().empty() || testdb::RedisURL().empty()) {
    GTEST_SKIP() << "TEST_DATABASE_URL or TEST_REDIS_URL is not set";
  }
  const std::string url = testdb::FreshDatabase("bb_upgrade_missing");
  auto pool = database::New(url);
  pool->Exec("ALTER TABLE delivery_orders DROP COLUMN do_number_folded");
  testproc::TestServer server("upgrade-missing",
                              {{"DATABASE_URL", url}, {"REDIS_URL", testdb::RedisURL()}, {"AUTO_MIGRATE", "false"}});
  ASSERT_TRUE(server.Healthy()) << server.Process().RawOutput();
  const auto error = server.Process().FindLog(
      "schema_incomplete");
  ASSERT_TRUE(error.has_value()) << server.Process().RawOutput();
  EXPECT_EQ(error->at("level").as_string(), "ERROR");
  EXPECT_EQ(error->at("missing").as_string(), "delivery_orders.do_number_folded");

  testhttp::Reply r = testhttp::Get(server.Port(), "/ready");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "{\"database\":\"connected\",\"redis\":\"connected\",\"schema\":\"incomplete\","
                    "\"status\":\"degraded\"}\n");

  pool->Exec("ALTER TABLE delivery_orders ADD COLUMN do_number_folded text "
             "GENERATED ALWAYS AS (lower(do_number)) STORED");
  r = testhttp::Get(server.Port(), "/ready");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"database\":\"connected\",\"redis\":\"connected\",\"status\":\"ok\"}\n");
  pool->Close();
}

}  // namespace upgrade_blackbox
