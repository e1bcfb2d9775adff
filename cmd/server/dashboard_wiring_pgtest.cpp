// The /dashboard group through the route table as the composition root
// builds it: who reaches which dashboard, and that none of them writes to
// the activity log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "cmd/server/app.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

class DashboardRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("dashroutes")));
    dir_ = fs::temp_directory_path() / ("dashboard-test-" + std::to_string(::getpid()));
    cfg_ = config::Load();
    cfg_.OpenAPIPath = "docs/openapi.yaml";
    cfg_.UploadDir = dir_.string();
    cfg_.RateLimitGenericPerMin = 1'000'000;
    tokens_ = std::make_unique<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                              timeutil::BusinessClock(nullptr),
                                              std::chrono::hours(1));
    router_ = BuildRouter(Resources{pool_, nullptr, cfg_,
                                    std::make_shared<logger::Logger>(
                                        logger::Level::Error, std::make_shared<logger::MemorySink>())});
  }
  void TearDown() override { fs::remove_all(dir_); }

  int64_t User(const std::string& name, const std::string& role, std::optional<std::string> perms) {
    const int64_t id = auth::CreateUser(*pool_, {name, name + "@dash.test", "$2b$10$notarealhash",
                                                 role, std::move(perms), true})
                           .id;
    bearer_[id] = "Bearer " + tokens_->CreateAccessToken(id).token;
    return id;
  }
  int Status(const std::string& method, const std::string& path, int64_t user,
             const std::string& body = {}) {
    httpserver::Request req;
    req.method = method;
    req.path = req.target = path;
    req.remote_ip = "192.0.2.7";
    req.headers.Set("Authorization", bearer_.at(user));
    if (!body.empty()) req.headers.Set("Content-Type", "application/json");
    req.body = body;
    httpserver::Response res;
    router_->Handle(req, res);
    return res.status == 0 ? 200 : res.status;
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<const httpserver::Router> router_;
  std::unique_ptr<auth::Service> tokens_;
  config::Config cfg_;
  fs::path dir_;
  std::map<int64_t, std::string> bearer_;
};

TEST_F(DashboardRoutes, WhoReachesWhat) {
  // A storefront administrator: a user whose linked customer administers the storefront.
  const int64_t shop = User("shop", "employee", "{}");
  pool_->Exec("INSERT INTO customers (code, name, user_id, is_ecommerce_admin) VALUES ('EA', 'EA', $1, true)",
              shop);
  const int64_t viewer = User("viewer", "employee", R"({"dashboard.view": true})");
  const int64_t till = User("till", "employee", R"({"dashboard.pos.view": true})");
  const int64_t admin = User("boss", "admin", std::nullopt);
  struct Case {
    int64_t user;
    const char* path;
    int status;
  } cases[] = {
      {shop, "/api/v1/dashboard/kpis", 200},     {shop, "/api/v1/dashboard/charts", 200},
      {viewer, "/api/v1/dashboard/kpis", 200},   {viewer, "/api/v1/dashboard/outlet", 403},
      {viewer, "/api/v1/dashboard/pos", 403},
      {till, "/api/v1/dashboard/pos", 200},      {till, "/api/v1/dashboard/outlet", 200},
      {admin, "/api/v1/dashboard/outlet", 200},  {admin, "/api/v1/dashboard/charts", 200},
  };
  const auto logged = [&] { return pool_->QueryRow("SELECT count(*) FROM activity_logs").Int64(0); };
  const int64_t before = logged();
  for (const Case& c : cases) {
    EXPECT_EQ(Status("GET", c.path, c.user), c.status) << c.path << " as " << c.user;
  }
  // Nothing of it reaches the activity log.
  EXPECT_EQ(logged(), before);
}

}  // namespace
}  // namespace app
