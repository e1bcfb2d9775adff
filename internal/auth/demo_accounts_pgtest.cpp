// Demonstration accounts exist only when the deployment supplies their
// password hash; the migrations carry no password of their own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/auth/password.hpp"
#include "internal/migrations/migrations.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/testdb.hpp"

namespace auth {
namespace {

// The carried script of a version, e.g. "000042".
std::string Script(std::string_view version) {
  // Names are matched by prefix and the first hit wins. ADD_FAILURE does not end the function, so
  // a version that is not found yields an empty script and the test goes on, marked as failed.
  for (const auto& f : migrations::Carried()) {
    if (f.name.starts_with(version)) return f.content;
  }
  ADD_FAILURE() << "no carried migration " << version;
  return {};
}

class DemoAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = database::New(testdb::FreshDatabase("auth_demo"));
  }
  // Replays the versions that create and bind the accounts on one session.
  void Replay(database::Conn& conn) {
    // The scripts run in ascending order on the caller's connection, which has to be the one that
    // carries the setting.
    for (const char* v : {"000042", "000044", "000046"}) conn.ExecScript(Script(v));
  }

  std::unique_ptr<database::Pool> pool_;
};

// The first replay runs with the setting absent, the second with it empty. Both must leave the
// table as empty as the first count found it.
TEST_F(DemoAccounts, NoneWithoutTheSetting) {
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM users").Int64(0), 0);
  {
    auto conn = pool_->Acquire();
    Replay(conn);
    // The false makes the value last for the session rather than the transaction, so the replay
    // must use the same connection.
    conn.Exec("SELECT set_config('erp.demo_password_hash', '', false)");
    Replay(conn);
  }
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM users").Int64(0), 0);
}

TEST_F(DemoAccounts, CreatedWithTheSuppliedHashAndBound) {
  int64_t w = pool_->QueryRow("INSERT INTO warehouses (code, name) VALUES ('W', 'W') RETURNING id")
                  .Int64(0);
  // Store A is inserted first and is inactive, so a binding that merely took the first store would
  // pick it; the test expects B.
  pool_->Exec(
      "INSERT INTO stores (code, name, is_active, warehouse_id) VALUES ('A', 'A', false, $1)", w);
  int64_t store = pool_
                      ->QueryRow(
                          "INSERT INTO stores (code, name, warehouse_id) VALUES ('B', 'B', $1) "
                          "RETURNING id",
                          w)
                      .Int64(0);
  // A hand-made account with a demo address is left as it is.
  pool_->Exec(
      "INSERT INTO users (name, email, password, role) VALUES ('Mine', 'bm@demo.example.com', "
      "'x', 'finance')");
  const std::string hash = HashPassword("demo-secret-for-tests");
  {
    auto conn = pool_->Acquire();
    conn.Exec("SELECT set_config('erp.demo_password_hash', $1, false)", hash);
    Replay(conn);
    Replay(conn);  // idempotent
  }

  auto r = pool_->Query(
      "SELECT email, role, password, is_active, email_verified_at IS NOT NULL, application_access "
      "FROM users ORDER BY email");
  // Three created accounts and the hand-made one; the second replay has added none.
  ASSERT_EQ(r.Rows(), 4);
  const char* emails[] = {"bm@demo.example.com", "gm@demo.example.com", "spv@demo.example.com",
                          "store.manager@demo.example.com"};
  const char* roles[] = {"finance", "gm", "spv", "store_manager"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.String(i, 0), emails[i]);
    EXPECT_EQ(r.String(i, 1), roles[i]);
    // Row 0 is the hand-made account, whose role and password must survive both replays.
    if (i == 0) {
      EXPECT_EQ(r.String(i, 2), "x");
      continue;
    }
    EXPECT_TRUE(CheckPassword(r.String(i, 2), "demo-secret-for-tests"));
    EXPECT_TRUE(r.Bool(i, 3));
    EXPECT_TRUE(r.Bool(i, 4));
    EXPECT_EQ(r.String(i, 5), "erp");
  }
  auto bound = pool_->Query(
      "SELECT su.store_id FROM store_users su JOIN users u ON u.id = su.user_id "
      "WHERE u.email = 'store.manager@demo.example.com'");
  ASSERT_EQ(bound.Rows(), 1);
  EXPECT_EQ(bound.Int64(0, 0), store);
}

TEST_F(DemoAccounts, ASettingThatIsNotABcryptHashFails) {
  {
    auto conn = pool_->Acquire();
    // The script has to refuse this value with an exception and leave no account behind.
    conn.Exec("SELECT set_config('erp.demo_password_hash', 'plain-password', false)");
    EXPECT_THROW(conn.ExecScript(Script("000042")), std::exception);
  }
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM users").Int64(0), 0);
}

}  // namespace
}  // namespace auth
