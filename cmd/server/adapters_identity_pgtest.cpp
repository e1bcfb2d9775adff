// The identity adapters against a fresh database.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>

#include "cmd/server/adapters_identity.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

// Gives each test a fresh database and a log kept in memory, so row counts start from nothing and
// every logged line comes from the test itself.
class IdentityAdapters : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns here, so pool_ and identity_ stay null; GoogleTest then leaves out the test
    // body.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("adapters_id")));
    identity_ = std::make_shared<auth::Repository>(pool_);
  }
  // The role matrix is shared by the whole process, so it is emptied to keep one test's grants out
  // of the next.
  void TearDown() override { auth::SetRoleMatrix({}); }

  std::vector<boost::json::object> Lines() {
    std::vector<boost::json::object> out;
    for (const auto& l : sink_->Lines()) out.push_back(boost::json::parse(l).as_object());
    return out;
  }

  std::shared_ptr<logger::MemorySink> sink_ = std::make_shared<logger::MemorySink>();
  // At Debug level an empty log shows that not even a debug line was written.
  std::shared_ptr<const logger::Logger> log_ =
      std::make_shared<logger::Logger>(logger::Level::Debug, sink_);
  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<auth::Repository> identity_;
};

TEST_F(IdentityAdapters, RevokeUserTokensDeletesEverySession) {
  int64_t user = auth::CreateUser(*pool_, {"Clerk", "clerk@example.test", "$2b$10$x", "employee",
                                           std::nullopt, true})
                     .id;
  auth::Service tokens(identity_, timeutil::BusinessClock(nullptr), std::chrono::hours(24));
  // Two tokens, so that a revoker deleting just one of them would leave a count of 1.
  tokens.CreateAccessToken(user);
  tokens.CreateAccessToken(user);
  auto revoke = RevokeUserTokens(identity_, log_);

  revoke(user);
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM personal_access_tokens").Int64(0), 0);
  EXPECT_TRUE(Lines().empty());

  // Nothing left to revoke: a warning, and still success.
  EXPECT_NO_THROW(revoke(user));
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("level"), "WARN");
  EXPECT_EQ(lines[0].at("msg"),
            "token_revocation_matched_nothing");
  EXPECT_EQ(lines[0].at("user_id"), user);
  EXPECT_EQ(lines[0].at("deleted_tokens"), 0);
}

TEST_F(IdentityAdapters, ReloadRoleMatrixPublishesTheGrants) {
  // Starting from an empty matrix means the grants found below can only come from the reload.
  auth::SetRoleMatrix({});
  auto reload = ReloadRoleMatrix(pool_, log_);
  reload();
  EXPECT_EQ(auth::GlobsFor("hr_manager"),
            (auth::Grants{"dashboard.view", "hr.*", "hr.payrolls.pay", "support.tickets.create",
                          "support.tickets.manage", "support.tickets.view"}));
  // A role without grants is not in the matrix at all.
  EXPECT_EQ(auth::CurrentRoleMatrix()->count("system"), 0u);

  pool_->Exec("INSERT INTO role_permissions (role, permission) VALUES ('employee', 'cart.add')");
  // The new row takes effect through the reload, because Can answers from the published matrix.
  reload();
  // Built in memory with nothing but a role, so the answer rests on that role's grants.
  auth::User u;
  u.role = "employee";
  EXPECT_TRUE(u.Can("cart.add"));

  // A failed read keeps the matrix in force.
  pool_->Exec("ALTER TABLE role_permissions RENAME TO role_permissions_gone");
  // The table is gone, so the read fails; the call must return without throwing.
  reload();
  EXPECT_TRUE(u.Can("cart.add"));
  auto lines = Lines();
  // Exactly one line also shows that the two successful reloads logged nothing.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("level"), "ERROR");
  EXPECT_EQ(lines[0].at("msg"), "role_matrix_load_failed");
}

}  // namespace
}  // namespace app
