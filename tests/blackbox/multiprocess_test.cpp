// Two processes of the server on one database and one Redis behave as one:
// a right granted or revoked, or a setting changed, through one process holds
// at the other; updates through both are all kept; a process that missed a
// notice catches up by its version check; the start-up replay does each order
// once although both processes run it.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/password.hpp"
#include "internal/auth/queries.hpp"
#include "pkg/database/database.hpp"
#include "tests/blackbox/process.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

constexpr const char* kMultiprocessPassword = "s3cret-pass";
constexpr const char* kRight = "fakturisasi.invoices.view";
// Longer than the check interval plus a reconnect: the bound of every wait
// for a change to arrive.
constexpr auto kArrival = 15s;

bool Eventually(const std::function<bool()>& probe, std::chrono::milliseconds within = kArrival) {
  return testwait::Eventually(probe, within);
}

class TwoProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    db_ = testdb::FreshDatabase("multiproc");
    pool_ = std::shared_ptr<database::Pool>(database::New(db_));
    const std::string hash = auth::HashPassword(kMultiprocessPassword);
    auth::CreateUser(*pool_, {"Admin", "admin@example.test", hash, "admin", std::nullopt, true});
    auth::CreateUser(*pool_, {"Finance", "finance@example.test", hash, "finance", std::nullopt,
                              true});
  }

  // Starts both processes on the database as it is now, and signs in.
  void Start() {
    const std::map<std::string, std::string> env{{"DATABASE_URL", db_},
                                                 {"REDIS_URL", testdb::RedisURL()}};
    a_ = std::make_unique<testproc::TestServer>("multiproc-a", env);
    b_ = std::make_unique<testproc::TestServer>("multiproc-b", env);
    ASSERT_TRUE(a_->Healthy()) << a_->Process().RawOutput();
    ASSERT_TRUE(b_->Healthy()) << b_->Process().RawOutput();
    admin_ = testproc::SignIn(a_->Port(), "admin@example.test", kMultiprocessPassword);
    finance_ = testproc::SignIn(b_->Port(), "finance@example.test", kMultiprocessPassword);
  }

  void TearDown() override {
    if (IsSkipped()) return;
    for (auto* s : {a_.get(), b_.get()}) {
      if (s) {
        EXPECT_EQ(s->Stop(), 0) << s->Process().RawOutput();
      }
    }
  }

  static testhttp::Reply Call(testproc::TestServer& s, const std::string& method,
                              const std::string& target, const std::string& token,
                              const std::optional<std::string>& body = std::nullopt,
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
    testhttp::Call c;
    c.method = method;
    c.target = target;
    c.headers = std::move(headers);
    c.headers.emplace_back("Authorization", "Bearer " + token);
    if (body) {
      c.headers.emplace_back("Content-Type", "application/json");
      c.body = *body;
    }
    return testhttp::Do(s.Port(), c);
  }

  // Grants or revokes the right of the finance role through `s`.
  void SetRight(testproc::TestServer& s, bool allow) {
    const json::object body{{"role", "finance"}, {"permission", kRight}, {"allow", allow}};
    const auto r = Call(s, "PUT", "/api/v1/role-permissions", admin_, json::serialize(body));
    ASSERT_EQ(r.status, 200) << r.body;
  }

  int InvoicesStatus(testproc::TestServer& s) {
    return Call(s, "GET", "/api/v1/invoices", finance_).status;
  }

  json::value Settings(testproc::TestServer& s) {
    const auto r = Call(s, "GET", "/api/v1/settings", admin_);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body).at("data");
  }

  void PutSettings(testproc::TestServer& s, const std::string& body) {
    const auto r = Call(s, "PUT", "/api/v1/settings", admin_, body);
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // The server process id of `s`'s listening connection; 0 when it has none.
  int64_t ListenerPID(testproc::TestServer& s) {
    const auto r = pool_->Query(
        "SELECT pid FROM pg_stat_activity WHERE application_name = $1",
        "erp-shared-state/" + std::to_string(s.Process().Pid()));
    return r.Rows() > 0 ? r.Int64(0, 0) : 0;
  }

  std::string db_;
  std::shared_ptr<database::Pool> pool_;
  std::unique_ptr<testproc::TestServer> a_, b_;
  std::string admin_, finance_;
};

TEST_F(TwoProcesses, ARightChangedThroughOneHoldsAtTheOther) {
  Start();
  ASSERT_EQ(InvoicesStatus(*b_), 200);

  // Revoked through A: A refuses at once, B as soon as the notice arrives.
  SetRight(*a_, false);
  EXPECT_EQ(InvoicesStatus(*a_), 403);
  EXPECT_TRUE(Eventually([&] { return InvoicesStatus(*b_) == 403; }))
      << "a revoked right stays granted at the other process";

  // Granted back through B: A allows it again.
  SetRight(*b_, true);
  EXPECT_EQ(InvoicesStatus(*b_), 200);
  EXPECT_TRUE(Eventually([&] { return InvoicesStatus(*a_) == 200; }))
      << "a granted right stays refused at the other process";
}

TEST_F(TwoProcesses, SettingsChangedThroughOneAreSeenAndKeptAtTheOther) {
  Start();
  const json::value before = Settings(*b_);

  // Seen: the document and the galon price list read under it.
  PutSettings(*a_, R"({"store":{"name":"Toko Lewat A"},)"
                   R"("galon":{"hargaIsi":7100,"hargaGalon":51000,"deposit":0,"biayaAntar":0}})");
  EXPECT_TRUE(Eventually([&] {
    return Settings(*b_).at("store").at("name").as_string() == "Toko Lewat A";
  }));
  const auto sale = Call(*b_, "POST", "/api/v1/galon", admin_,
                         R"({"type":"refill","quantity":"1","fulfillment_mode":"pickup"})",
                         {{"Idempotency-Key", "multiproc-galon-1"}});
  ASSERT_EQ(sale.status, 201) << sale.body;
  EXPECT_EQ(json::parse(sale.body).at("data").at("unit_price"), json::value("7100"))
      << sale.body;

  // Two updates one after the other, the second through B before anything
  // could reach it from A's: both stay.
  PutSettings(*a_, R"({"store":{"tagline":"Tagline A"}})");
  PutSettings(*b_, R"({"store":{"phone":"0800-B"}})");
  for (auto* s : {a_.get(), b_.get()}) {
    EXPECT_TRUE(Eventually([&] {
      const json::value doc = Settings(*s);
      return doc.at("store").at("tagline").as_string() == "Tagline A" &&
             doc.at("store").at("phone").as_string() == "0800-B" &&
             doc.at("store").at("name").as_string() == "Toko Lewat A";
    })) << json::serialize(Settings(*s));
  }

  // Updates through both at once, queued behind a held row: all stay.
  const std::vector<std::string> bodies = {
      R"({"store":{"name":"N"}})", R"({"store":{"tagline":"T"}})",
      R"({"store":{"parentLine":"P"}})", R"({"store":{"address":"A"}})",
      R"({"store":{"phone":"F"}})",
      R"({"galon":{"hargaIsi":1,"hargaGalon":2,"deposit":3,"biayaAntar":4}})"};
  auto held = pool_->Begin();
  held->Exec("SELECT 1 FROM app_settings WHERE key = 'system' FOR UPDATE");
  std::vector<int> statuses(bodies.size());
  std::vector<std::thread> clients;
  for (size_t i = 0; i < bodies.size(); ++i) {
    clients.emplace_back([&, i] {
      statuses[i] =
          Call(i % 2 == 0 ? *a_ : *b_, "PUT", "/api/v1/settings", admin_, bodies[i]).status;
    });
  }
  {
    const testdb::NestedAcquire holding;
    EXPECT_TRUE(testdb::WaitForLockWaiters(
        *pool_, {.sessions = static_cast<int64_t>(bodies.size()), .exactly = true}));
    held->Commit();
  }
  for (auto& c : clients) c.join();
  for (int st : statuses) EXPECT_EQ(st, 200);
  const json::value want = json::parse(
      R"({"store":{"name":"N","tagline":"T","parentLine":"P","address":"A","phone":"F"},)"
      R"("galon":{"hargaIsi":1,"hargaGalon":2,"deposit":3,"biayaAntar":4}})");
  EXPECT_EQ(json::parse(pool_->QueryRow("SELECT value::text FROM app_settings WHERE key = "
                                        "'system'")
                            .String(0)),
            want);
  for (auto* s : {a_.get(), b_.get()}) {
    EXPECT_TRUE(Eventually([&] { return Settings(*s) == want; })) << json::serialize(Settings(*s));
  }
  EXPECT_NE(before, want);
}

TEST_F(TwoProcesses, AProcessThatMissedTheNoticeCatchesUpByItsVersionCheck) {
  Start();
  ASSERT_TRUE(Eventually([&] { return ListenerPID(*b_) != 0; }));

  // B's listening connection is killed, and a change is made through A
  // before B is back: B cannot have had its notice. Should B reconnect
  // first, the round is tried again with the opposite change.
  bool allowed = true;
  bool missed = false;
  for (int round = 0; round < 5 && !missed; ++round) {
    const int64_t listener = ListenerPID(*b_);
    ASSERT_NE(listener, 0);
    ASSERT_TRUE(pool_->QueryRow("SELECT pg_terminate_backend($1::int)", listener).Bool(0));
    ASSERT_TRUE(Eventually([&] { return ListenerPID(*b_) != listener; }));
    allowed = !allowed;
    SetRight(*a_, allowed);
    missed = ListenerPID(*b_) == 0;
    ASSERT_TRUE(Eventually([&] { return ListenerPID(*b_) != 0; }))
        << b_->Process().RawOutput();
  }
  ASSERT_TRUE(missed) << "B reconnected before every change";
  EXPECT_TRUE(Eventually([&] { return InvoicesStatus(*b_) == (allowed ? 200 : 403); }));
  EXPECT_TRUE(b_->Process().FindLog("shared_state_connection_lost").has_value());

  // A change that sends no notice at all (triggers off, the version bumped
  // by hand): both processes find it at their next periodic check, on the
  // connection they kept.
  const int64_t a_listener = ListenerPID(*a_);
  const int64_t b_listener = ListenerPID(*b_);
  {
    auto tx = pool_->Begin();
    tx->Exec("SET LOCAL session_replication_role = replica");
    if (allowed) {
      tx->Exec("DELETE FROM role_permissions WHERE role = 'finance' AND permission = $1",
               std::string(kRight));
    } else {
      tx->Exec("INSERT INTO role_permissions (role, permission) VALUES ('finance', $1)",
               std::string(kRight));
    }
    tx->Exec("UPDATE shared_state_versions SET version = version + 1 WHERE name = 'role_matrix'");
    tx->Commit();
  }
  allowed = !allowed;
  for (auto* s : {a_.get(), b_.get()}) {
    EXPECT_TRUE(Eventually([&] { return InvoicesStatus(*s) == (allowed ? 200 : 403); }));
  }
  EXPECT_EQ(ListenerPID(*a_), a_listener);
  EXPECT_EQ(ListenerPID(*b_), b_listener);
}

TEST_F(TwoProcesses, BothStartUpReplaysDoEachOrderOnce) {
  constexpr int kOrders = 400;
  const int64_t customer =
      pool_->QueryRow("INSERT INTO customers (code, name) VALUES ('C-1', 'Toko Satu') RETURNING id")
          .Int64(0);
  // Confirmed orders whose confirm cascade never ran: no invoice, points
  // unclaimed. Both processes replay them from their start.
  pool_->Exec(
      "INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, "
      "total_amount, remaining_amount) SELECT 'SO-R-' || g, $1, CURRENT_DATE, 'confirmed', "
      "'regular', 1000, 1000 FROM generate_series(1, $2::int) g",
      customer, kOrders);
  Start();
  const auto done = [&] {
    return pool_->QueryRow(
                   "SELECT count(*) FROM sales_orders so WHERE so.points_accrued AND EXISTS "
                   "(SELECT 1 FROM invoices i WHERE i.sales_order_id = so.id)")
               .Int64(0) == kOrders;
  };
  ASSERT_TRUE(Eventually(done, 120s));
  // Once each: one invoice and one status change per order, and as many
  // invoice numbers drawn as invoices made.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM invoices").Int64(0), kOrders);
  EXPECT_EQ(pool_->QueryRow("SELECT count(DISTINCT invoice_number) FROM invoices").Int64(0),
            kOrders);
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM sales_orders WHERE status = 'invoiced'").Int64(0),
            kOrders);
  for (auto* s : {a_.get(), b_.get()}) {
    EXPECT_FALSE(s->Process().FindLog("confirm_invoice_failed").has_value())
        << s->Process().RawOutput();
  }
}

}  // namespace
