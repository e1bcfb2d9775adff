// The /dashboard group through the route table as the composition root
// builds it: who reaches which dashboard, and that none of them writes to
// the activity log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <map>
#include <thread>
#include <vector>

#include "cmd/server/app.hpp"
#include "cmd/server/router_test_users.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

// Sends requests straight to the router from BuildRouter, with no socket. User stores a bearer
// token for each account it makes, Call signs a request with it, and Status and Data are views of
// Call's answer. An id that did not come from User makes bearer_.at throw.
class DashboardRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("dashroutes")));
    // The process id keeps test processes running side by side out of each other's directory.
    dir_ = fs::temp_directory_path() / ("dashboard-test-" + std::to_string(::getpid()));
    cfg_ = config::Load();
    cfg_.OpenAPIPath = "docs/openapi.yaml";
    cfg_.UploadDir = dir_.string();
    // The requests all carry one remote address, so the limit is set far above what a test sends;
    // a refusal then comes from the route's own rules.
    cfg_.RateLimitGenericPerMin = 1'000'000;
    // This service is the fixture's own, over the pool the router also gets, and is used just to
    // issue access tokens.
    tokens_ = std::make_unique<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                              timeutil::BusinessClock(nullptr),
                                              std::chrono::hours(1));
    // Log entries go to memory, so they do not mix with the test output.
    router_ = BuildRouter(Resources{pool_, nullptr, cfg_,
                                    std::make_shared<logger::Logger>(
                                        logger::Level::Error, std::make_shared<logger::MemorySink>())});
  }
  // remove_all accepts a directory that does not exist, so a test that stored no upload still ends
  // well.
  void TearDown() override { fs::remove_all(dir_); }

  int64_t User(const std::string& name, const std::string& role, std::optional<std::string> perms) {
    const int64_t id = TestUser(*pool_, name + "@dash.test", role, std::move(perms), name);
    bearer_[id] = "Bearer " + tokens_->CreateAccessToken(id).token;
    return id;
  }
  int Status(const std::string& method, const std::string& path, int64_t user,
             const std::string& body = {}) {
    return Call(method, path, user, body).first;
  }
  std::pair<int, std::string> Call(const std::string& method, const std::string& path,
                                   int64_t user, const std::string& body = {}) {
    httpserver::Request req;
    req.method = method;
    // The same text serves as path and target, so these helpers suit routes without a query
    // string.
    req.path = req.target = path;
    req.remote_ip = "192.0.2.7";
    req.headers.Set("Authorization", bearer_.at(user));
    if (!body.empty()) req.headers.Set("Content-Type", "application/json");
    req.body = body;
    httpserver::Response res;
    router_->Handle(req, res);
    // A handler that sets no status leaves 0 in the response, which counts as 200 here.
    return {res.status == 0 ? 200 : res.status, res.body};
  }
  // The data of a 200 answer, compact.
  std::string Data(const std::string& method, const std::string& path, int64_t user,
                   const std::string& body = {}) {
    const auto [status, text] = Call(method, path, user, body);
    // Another status is recorded as a failure without ending the test, and the raw body is
    // returned so that the caller's comparison shows the error text.
    EXPECT_EQ(status, 200) << text;
    if (status != 200) return text;
    // Parsing and serializing again drops the whitespace but keeps the members in the order they
    // were sent, so comparing these strings checks member order too.
    return boost::json::serialize(boost::json::parse(text).at("data"));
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
  // The account holds an empty permission set, so its 200 answers below must come from this
  // customer row.
  pool_->Exec("INSERT INTO customers (code, name, user_id, is_ecommerce_admin) VALUES ('EA', 'EA', $1, true)",
              shop);
  const int64_t viewer = User("viewer", "employee", R"({"dashboard.view": true})");
  // This account lacks dashboard.view, yet the table expects it to open both the pos and the
  // outlet dashboard; the viewer gets 403 on those two.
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
  // Counted after the accounts are made, so that rows their setup may log do not blur the
  // comparison.
  const int64_t before = logged();
  for (const Case& c : cases) {
    EXPECT_EQ(Status("GET", c.path, c.user), c.status) << c.path << " as " << c.user;
  }
  // Nothing of it reaches the activity log.
  EXPECT_EQ(logged(), before);
}

// The steps build on one another: the list the admin stores for gm here is what the gm's
// preferences later fall back to, so their order matters.
TEST_F(DashboardRoutes, WidgetPolicyAndPreferences) {
  const int64_t admin = User("boss", "admin", std::nullopt);
  // This account may manage widgets but is explicitly denied role updates, which is what the 403
  // on its policy edit rests on.
  const int64_t gm = User("gm", "gm", R"({"dashboard.view": true, "dashboard.widgets.manage": true,
                                         "system.roles.update": false})");
  const int64_t odd = User("odd", "system", R"({"dashboard.view": true})");
  const std::string policy = "/api/v1/dashboard/widgets/policy";
  const std::string prefs = "/api/v1/dashboard/widgets/preferences";
  // The fifteen built-in roles.
  boost::json::value p = boost::json::parse(Data("GET", policy, admin));
  EXPECT_EQ(p.as_object().size(), 15u);
  // These sizes pin the default lists, so adding a widget to a role's defaults, or taking one
  // away, means changing them here.
  EXPECT_EQ(p.at("admin").as_array().size(), 32u);
  EXPECT_EQ(p.at("gm").as_array().size(), 30u);
  EXPECT_EQ(boost::json::serialize(p.at("employee")), R"(["hr-attendance-summary","support-tickets"])");
  // Editing one role stores them all; an unknown role is added; no widgets is null.
  p = boost::json::parse(Data("PUT", policy + "/gm", admin, R"({"widgets": ["low-stock"], "x": 1})"));
  // The unknown member x in the body is ignored, and the answer to an edit is the whole policy,
  // not just the edited role.
  EXPECT_EQ(boost::json::serialize(p.at("gm")), R"(["low-stock"])");
  EXPECT_EQ(p.as_object().size(), 15u);
  // jsonb_object_keys yields one row per role in the stored value, so 15 shows that the roles
  // nobody edited were written as well.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM app_settings, jsonb_object_keys(value) "
                            "WHERE key = 'dashboard_widgets_policy'").Int64(0), 15);
  p = boost::json::parse(Data("PUT", policy + "/system", admin, "{}"));
  EXPECT_TRUE(p.at("system").is_null());
  // The edit of system started from the stored policy rather than the defaults, or the gm's list
  // would have been lost.
  EXPECT_EQ(boost::json::serialize(boost::json::parse(Data("GET", policy, admin)).at("gm")),
            R"(["low-stock"])");
  // A role name of blanks alone is refused although the body is valid.
  EXPECT_EQ(Call("PUT", policy + "/  ", admin, R"({"widgets": []})").first, 400);
  const auto bad = Call("PUT", policy + "/gm", admin, "{not json");
  EXPECT_EQ(bad.first, 400);
  // The text is checked too, so that a 400 given for some other reason does not pass.
  EXPECT_NE(bad.second.find("Format body tidak valid"), std::string::npos) << bad.second;
  // The widget permission alone does not edit the policy.
  EXPECT_EQ(Status("PUT", policy + "/gm", gm, R"({"widgets": []})"), 403);
  // A role whose list is null gets null and no order; the gm's own stored list otherwise.
  EXPECT_EQ(Data("GET", prefs, odd), R"({"widgets":null})");
  EXPECT_EQ(Data("GET", prefs, gm), R"({"widgets":["low-stock"],"order":["low-stock"]})");
  // A saved choice reads back; an empty order is left out; an empty list falls back.
  EXPECT_EQ(Data("PUT", prefs, gm, R"({"widgets": ["cashflow"], "order": []})"), R"({"widgets":["cashflow"]})");
  EXPECT_EQ(Data("GET", prefs, gm), R"({"widgets":["cashflow"]})");
  Data("PUT", prefs, gm, R"({"widgets": []})");
  EXPECT_EQ(Data("GET", prefs, gm), R"({"widgets":["low-stock"],"order":["low-stock"]})");
  // Saves a choice again so that the reset has something to remove; after the empty list above,
  // the fallback was already in effect.
  Data("PUT", prefs, gm, R"({"widgets": ["cashflow"]})");
  EXPECT_EQ(Data("POST", prefs + "/reset", gm), R"({"widgets":["low-stock"],"order":["low-stock"]})");
  // The second read shows that the reset was stored and not merely answered.
  EXPECT_EQ(Data("GET", prefs, gm), R"({"widgets":["low-stock"],"order":["low-stock"]})");
  EXPECT_EQ(Call("PUT", prefs, gm, "").first, 400);
}

// Edits of different roles at once, queued behind the held policy row (as
// through several server processes): every one of them stays.
TEST_F(DashboardRoutes, ParallelPolicyEditsOfOtherRolesAllStay) {
  const int64_t admin = User("boss", "admin", std::nullopt);
  const std::string policy = "/api/v1/dashboard/widgets/policy";
  // FOR UPDATE locks existing rows only, so without this edit the hold below would hold nothing.
  Data("PUT", policy + "/gm", admin, R"({"widgets": ["low-stock"]})");  // the row exists
  const std::vector<std::string> roles = {"bm", "spv", "finance", "kurir"};
  auto held = pool_->Begin();
  held->Exec("SELECT 1 FROM app_settings WHERE key = 'dashboard_widgets_policy' FOR UPDATE");
  std::vector<int> statuses(roles.size());
  std::vector<std::thread> clients;
  for (size_t i = 0; i < roles.size(); ++i) {
    // i is copied because the loop goes on changing it. Each thread writes its own element of the
    // presized vector and just reads bearer_, so no lock is needed.
    clients.emplace_back([&, i] {
      statuses[i] = Status("PUT", policy + "/" + roles[i], admin, R"({"widgets": ["cashflow"]})");
    });
  }
  {
    const testdb::NestedAcquire holding;
    // The row is released only once all four edits are blocked on it; released sooner, they might
    // run one after another and prove nothing. EXPECT rather than ASSERT keeps the test from
    // returning with threads still unjoined.
    EXPECT_TRUE(testdb::WaitForLockWaiters(
        *pool_, {.sessions = static_cast<int64_t>(roles.size()),
                 .exactly = true,
                 .statement_prefix = "INSERT INTO app_settings"}));
    held->Commit();
  }
  for (auto& c : clients) c.join();
  for (int st : statuses) EXPECT_EQ(st, 200);
  const boost::json::value p = boost::json::parse(Data("GET", policy, admin));
  EXPECT_EQ(boost::json::serialize(p.at("gm")), R"(["low-stock"])");
  // An edit that wrote back a policy read before its wait would erase the roles saved ahead of it,
  // and one of these lists would differ.
  for (const std::string& role : roles) {
    EXPECT_EQ(boost::json::serialize(p.at(role)), R"(["cashflow"])") << role;
  }
}

// Nothing edits the policy here, so the kurir account gets the two widgets the defaults give
// employee, and with no saved choice the order repeats them.
TEST_F(DashboardRoutes, RoleWithoutEntryGetsTheEmployeeList) {
  const int64_t custom = User("custom", "kurir", R"({"dashboard.view": true})");
  EXPECT_EQ(Data("GET", "/api/v1/dashboard/widgets/preferences", custom),
            R"({"widgets":["hr-attendance-summary","support-tickets"],)"
            R"("order":["hr-attendance-summary","support-tickets"]})");
}

}  // namespace
}  // namespace app
