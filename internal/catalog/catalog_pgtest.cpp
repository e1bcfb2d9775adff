// The catalogue end to end: a router with the real bearer authentication over
// a fresh, fully migrated database; users, tokens and overrides are inserted
// directly.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/middleware.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "internal/auth/token.hpp"
#include "internal/catalog/routes.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpserver/router.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/golden/golden.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace catalog {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// A response as the tests read it. The accessors throw when the member they look for is absent, so
// an empty answer has to be checked through status and body.
struct Answer {
  int status = 0;
  json::value body;  // null when there is no body

  const json::value& Data() const { return body.at("data"); }
  std::string ErrorCode() const { return std::string(body.at("error").at("code").as_string()); }
  std::string ErrorMessage() const {
    return std::string(body.at("error").at("message").as_string());
  }
};

// A controllable "now" behind the business clock.
struct FakeNow {
  // Requests may read the time on other threads, as in RaceBehindLock, so both reading and setting
  // take the lock.
  std::mutex mu;
  timeutil::TimePoint now{};
  void Set(timeutil::TimePoint t) {
    std::lock_guard lock(mu);
    now = t;
  }
  timeutil::TimePoint Get() {
    std::lock_guard lock(mu);
    return now;
  }
};

// Builds a UTC time, not a local one: At(2024, 5, 1, 3) is 03:00 UTC, which is 10:00 in Jakarta.
timeutil::TimePoint At(int y, unsigned m, unsigned d, int hour, int minute = 0) {
  return date::sys_days(date::year_month_day{date::year{y}, date::month{m}, date::day{d}}) +
         std::chrono::hours(hour) + std::chrono::minutes(minute);
}

class CatalogDB : public ::testing::Test {
 protected:
  // Order matters here: the pool comes first because the services and the admin's rows need it,
  // and the routes are registered before any test sends a request.
  void SetUp() override {
    // The skip returns from SetUp at once and leaves pool_ null, which is why TearDown asks
    // whether the test was skipped.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("catalog")));
    // Authentication gets a clock of its own, so moving now_ changes the business date of the
    // catalogue but not how token expiry is judged.
    auto auth_service = std::make_shared<const auth::Service>(
        std::make_shared<auth::Repository>(pool_), timeutil::BusinessClock(nullptr), 24h);

    now_ = std::make_shared<FakeNow>();
    // 10:00 in Jakarta.
    now_->Set(At(2024, 5, 1, 3));
    timeutil::BusinessClock clock(timeutil::JakartaZone());
    // The lambda shares ownership of the fake time, so a later now_->Set is seen by the handler
    // without rebuilding any route.
    clock.SetClock([now = now_] { return now->Get(); });

    RouteDeps deps;
    deps.handler = Build(pool_, NewPoolSeq(pool_), clock);
    // The required mode also loads the store scope of the user; the optional mode is built without
    // that step.
    deps.auth =
        auth::Middleware(auth_service, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    deps.optional_auth = auth::OptionalMiddleware(auth_service);
    // Stands in for the activity log: records which routes pass through it.
    deps.activity_log = [this](httpserver::Request& req, httpserver::Response& res,
                               const httpserver::Handler& next) {
      {
        // The entry is method plus registered pattern, not the requested path, so
        // "/categories/999" is recorded under "/categories/{id}". It is written before next, so a
        // request refused further down the chain still counts.
        std::lock_guard lock(logged_mu_);
        logged_.insert(req.method + " " + req.route_pattern);
      }
      next(req, res);
    };
    Routes(router_.Root().Sub("/api/v1"), deps);

    admin_ = AddUser("admin", "admin");
  }
  void TearDown() override {
    if (!IsSkipped()) {
      // The answers recorded during the test are compared once, at its end. An empty string means
      // no difference; any other text becomes the failure message.
      EXPECT_EQ(golden_.Check(), "");
    }
  }

  // A user with a token; `perms` is the per-user override document.
  std::string AddUser(const std::string& tag, const std::string& role,
                      const std::string& perms = "", bool active = true) {
    // An empty `perms` becomes SQL NULL, meaning no override document. Passing the empty string
    // itself would fail the cast to jsonb.
    std::optional<std::string> p;
    if (!perms.empty()) p = perms;
    int64_t id =
        pool_
            ->QueryRow(
                "INSERT INTO users (name, email, password, role, permissions, is_active,"
                " email_verified_at) VALUES ($1::text, $1::text || '@example.test', 'x', $2,"
                " $3::jsonb, $4, now()) RETURNING id",
                tag, role, p, active)
            .Int64(0);
    // The tag makes the credentials predictable: "plain" gets the token "token-plain". The table
    // receives just its hash, while the caller gets the full header value to send. The expiry is
    // counted from the database's own time, not from now_.
    std::string token = "token-" + tag;
    pool_->Exec(
        "INSERT INTO personal_access_tokens (tokenable_type, tokenable_id, name, token,"
        " abilities, expires_at) VALUES ($1, $2, 'api', $3, '*', now() + interval '1 day')",
        auth::kTokenableUser, id, auth::HashToken(token));
    return "Bearer " + token;
  }

  // Sends one request straight through the router, with no network in between, and returns the
  // parsed answer. An empty `auth` sends no Authorization header at all, which is what the tests
  // mean by anonymous.
  Answer Call(const std::string& method, const std::string& target, const std::string& auth = "",
              const std::string& body = "") {
    httpserver::Request req;
    req.method = method;
    req.target = "/api/v1" + target;
    // "/barcodes/lookup?barcode=x" splits into the path "/api/v1/barcodes/lookup" and the query
    // "barcode=x". Without a question mark the position is npos, and substr then keeps the whole
    // target as the path.
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.raw_query = req.target.substr(q + 1);
    req.request_id = "req-test";
    if (!auth.empty()) req.headers.Set("Authorization", auth);
    req.body = body;
    httpserver::Response res;
    router_.Handle(req, res);
    // Which racer wins is not fixed: only answers before a race are recorded.
    if (recording_) {
      std::vector<std::pair<std::string, std::string>> headers;
      for (const auto& f : res.headers.Fields()) headers.emplace_back(f.name, f.value);
      // A handler that leaves the status at 0 counts as 200, here and in the answer below, so the
      // recording and the assertions agree.
      golden_.Add(method, target, body, res.status == 0 ? 200 : res.status, headers, res.body);
    }
    Answer a;
    a.status = res.status == 0 ? 200 : res.status;
    // The parser rejects empty input, so a response without a body, such as a 204, leaves the
    // value null.
    if (!res.body.empty()) a.body = json::parse(res.body);
    return a;
  }

  Answer Admin(const std::string& method, const std::string& target, const std::string& body = "") {
    return Call(method, target, admin_, body);
  }

  // Uses EXPECT because the fatal ASSERT form cannot stand in a function that returns a value.
  // After a failure the next line still runs, and throws if the answer carries no data, so the
  // printed body is the thing to look at.
  int64_t MustID(const Answer& a) {
    EXPECT_LT(a.status, 300) << json::serialize(a.body);
    return a.Data().at("id").as_int64();
  }

  int64_t AddCategory(const std::string& name) {
    return MustID(Admin("POST", "/categories",
                        json::serialize(json::object{{"name", name}, {"is_active", true}})));
  }
  int64_t AddUnit(const std::string& name) {
    return MustID(Admin("POST", "/units", json::serialize(json::object{{"name", name}})));
  }
  // emplace does not replace a key that is already there, so a body with its own is_active keeps
  // it. The default is needed because a body without the flag makes an inactive product.
  Answer CreateProduct(json::object body) {
    body.emplace("is_active", true);
    return Admin("POST", "/products", json::serialize(body));
  }
  int64_t AddWarehouse(const std::string& code, bool active) {
    return pool_
        ->QueryRow(
            "INSERT INTO warehouses (code, name, is_active) VALUES ($1, $1, $2) RETURNING id", code,
            active)
        .Int64(0);
  }
  // Writes the stock row directly, so tests can set up states such as a negative quantity.
  // Quantities are text to keep their exact decimal value.
  void AddStock(int64_t product, int64_t warehouse, const char* qty, const char* reserved) {
    pool_->Exec(
        "INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity)"
        " VALUES ($1, $2, $3::numeric, $4::numeric)",
        product, warehouse, qty, reserved);
  }
  std::string CodeOf(const Answer& a) { return std::string(a.Data().at("code").as_string()); }

  // The pattern must be the registered one, including the trailing slash of collections: "GET"
  // with "/units/" looks for "GET /api/v1/units/".
  bool Logged(const std::string& method, const std::string& pattern) {
    std::lock_guard lock(logged_mu_);
    return logged_.count(method + " /api/v1" + pattern) > 0;
  }

  // Runs two requests at once behind a row lock held by the test: both block
  // in their transaction until the lock is released, so they truly overlap.
  std::vector<Answer> RaceBehindLock(const std::string& lock_sql, int64_t locked_id,
                                     const std::vector<std::function<Answer()>>& requests) {
    // Recording stays off for the rest of the test, since later answers depend on who won. It also
    // keeps the request threads away from the recorder.
    recording_ = false;
    auto blocker = pool_->Begin();
    // The row must be locked before any thread starts, or a fast request could finish without
    // meeting the other. It also has to be a row that every request needs; otherwise the wait
    // below does not see the expected number of waiters.
    blocker->Exec(lock_sql, locked_id);
    // Sized up front so that each thread writes its own element and the vector does not move while
    // threads run.
    std::vector<Answer> answers(requests.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < requests.size(); ++i) {
      // The index is captured by value because the loop changes it while earlier threads are still
      // running; the rest is captured by reference and outlives the joins below.
      threads.emplace_back([&, i] { answers[i] = requests[i](); });
    }
    // Wait until every request waits on a lock; a stuck run fails the test
    // instead of hanging it.
    testdb::WaitForLockWaiters(
        *pool_, {.sessions = static_cast<int64_t>(requests.size()), .exactly = true});
    // Releases the row only after all requests are known to wait, so they continue from the same
    // starting point.
    blocker->Commit();
    for (auto& t : threads) t.join();
    return answers;
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<FakeNow> now_;
  httpserver::Router router_;
  std::string admin_;
  std::mutex logged_mu_;
  std::set<std::string> logged_;
  // Atomic because Call reads it on the request threads.
  std::atomic<bool> recording_{true};
  // Every answer of a test, held to tests/golden/data/catalog/.
  golden::Recorder golden_{golden::CurrentTestName("catalog")};
};

// ---- authentication modes ----

TEST_F(CatalogDB, EveryRouteHasItsAuthenticationMode) {
  // Public routes ignore credentials, optional ones accept a caller without a bearer token but
  // check one that is sent, and required ones insist on a valid token.
  enum Mode { kPublic, kOptional, kRequired };
  struct Route {
    const char* method;
    const char* path;     // requested path
    const char* pattern;  // registered pattern
    Mode mode;
    bool needs_permission;
    bool logged;
  };
  // The test creates no catalogue rows, so ids such as 999 may well answer 404. That is fine: open
  // routes are checked just for not being refused with 401 or 403.
  const Route routes[] = {
      {"GET", "/categories", "/categories/", kPublic, false, false},
      {"GET", "/categories/999", "/categories/{id}", kPublic, false, false},
      {"POST", "/categories", "/categories/", kRequired, true, true},
      {"PUT", "/categories/999", "/categories/{id}", kRequired, true, true},
      {"DELETE", "/categories/999", "/categories/{id}", kRequired, true, true},
      {"GET", "/units", "/units/", kRequired, false, true},
      {"POST", "/units", "/units/", kRequired, true, true},
      {"PUT", "/units/999", "/units/{id}", kRequired, true, true},
      {"DELETE", "/units/999", "/units/{id}", kRequired, true, true},
      {"GET", "/brands", "/brands/", kPublic, false, false},
      {"GET", "/brands/999", "/brands/{id}", kPublic, false, false},
      {"POST", "/brands", "/brands/", kRequired, true, true},
      {"PUT", "/brands/999", "/brands/{id}", kRequired, true, true},
      {"DELETE", "/brands/999", "/brands/{id}", kRequired, true, true},
      {"GET", "/products", "/products/", kOptional, false, false},
      {"GET", "/products/999", "/products/{id}", kOptional, false, false},
      {"GET", "/products/999/units", "/products/{id}/units", kOptional, false, false},
      {"GET", "/products/999/barcodes", "/products/{id}/barcodes", kOptional, false, false},
      {"POST", "/products", "/products/", kRequired, true, true},
      {"PUT", "/products/999", "/products/{id}", kRequired, true, true},
      {"DELETE", "/products/999", "/products/{id}", kRequired, true, true},
      {"POST", "/products/999/units", "/products/{id}/units", kRequired, true, true},
      {"PUT", "/products/999/units/5", "/products/{id}/units/{unitConfigID}", kRequired, true,
       true},
      {"DELETE", "/products/999/units/5", "/products/{id}/units/{unitConfigID}", kRequired, true,
       true},
      {"POST", "/products/999/barcodes", "/products/{id}/barcodes", kRequired, true, true},
      {"DELETE", "/products/999/barcodes/5", "/products/{id}/barcodes/{barcodeID}", kRequired, true,
       true},
      {"GET", "/barcodes/lookup?barcode=x", "/barcodes/lookup", kPublic, false, false},
  };
  const std::string plain = AddUser("plain", "employee");
  const std::string disabled = AddUser("disabled", "employee", "", false);
  // Each route is tried by five callers: no header, an unknown token, the token of a disabled
  // account, an ordinary user and a different scheme.
  for (const auto& r : routes) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    Answer anon = Call(r.method, r.path);
    Answer bad = Call(r.method, r.path, "Bearer not-a-token");
    Answer off = Call(r.method, r.path, disabled);
    Answer user = Call(r.method, r.path, plain);
    // Another scheme is no bearer token at all.
    Answer basic = Call(r.method, r.path, "Basic dXNlcjpwdw==");
    switch (r.mode) {
      case kPublic:
        // Even an unknown token or a disabled account must not close a public route, because its
        // credentials play no part.
        EXPECT_NE(anon.status, 401);
        EXPECT_NE(bad.status, 401);
        EXPECT_NE(off.status, 403);
        break;
      case kOptional:
        // A missing header and a foreign scheme both mean an anonymous visitor. A bearer token
        // that is sent must hold, though: it does not quietly fall back to anonymous when it is
        // unknown or its account is disabled.
        EXPECT_NE(anon.status, 401);
        EXPECT_NE(basic.status, 401);
        EXPECT_EQ(bad.status, 401);
        EXPECT_EQ(bad.ErrorCode(), "AUTHENTICATION_REQUIRED");
        EXPECT_EQ(off.status, 403);
        EXPECT_EQ(off.ErrorCode(), "ACCOUNT_DISABLED");
        break;
      case kRequired:
        // Here a foreign scheme is treated like no header at all. A disabled account gets 403 with
        // its own code instead of 401, so a client can tell it from a bad token.
        EXPECT_EQ(anon.status, 401);
        EXPECT_EQ(anon.ErrorMessage(), "Unauthenticated");
        EXPECT_EQ(basic.status, 401);
        EXPECT_EQ(bad.status, 401);
        EXPECT_EQ(off.status, 403);
        EXPECT_EQ(off.ErrorCode(), "ACCOUNT_DISABLED");
        break;
    }
    // The plain employee has no overrides, so it is authenticated but lacks the permission. The
    // message tells this 403 apart from the one for a disabled account.
    if (r.needs_permission) {
      EXPECT_EQ(user.status, 403);
      EXPECT_EQ(user.ErrorMessage(), "Forbidden");
    } else {
      EXPECT_NE(user.status, 401);
      EXPECT_NE(user.status, 403);
    }
    // Where a permission is needed, all five callers above were refused, yet the route is expected
    // in the log. The activity log therefore has to sit outside the permission check; moving it
    // inside would break this line.
    EXPECT_EQ(Logged(r.method, r.pattern), r.logged);
  }
  // The unit list needs a signed-in user but no permission.
  EXPECT_EQ(Call("GET", "/units", plain).status, 200);
}

// ---- images ----

TEST_F(CatalogDB, ImageURLOnlyWithAnImage) {
  int64_t cat = AddCategory("Roti");
  int64_t unit = AddUnit("bks");
  struct Case {
    const char* name;
    json::value image;
    bool has_url;
  };
  // An empty string and a JSON null both count as having no image. The key image_url must then be
  // missing altogether, not present with a null value.
  const Case cases[] = {
      {"Roti Tawar", "img/roti.png", true},
      {"Roti Manis", "", false},
      {"Roti Sobek", nullptr, false},
  };
  for (const auto& c : cases) {
    Answer a = CreateProduct(
        {{"name", c.name}, {"category_id", cat}, {"unit_id", unit}, {"image", c.image}});
    ASSERT_EQ(a.status, 201) << c.name;
    EXPECT_EQ(a.Data().as_object().contains("image_url"), c.has_url) << c.name;
    // Reads the product back, so the rule is checked on the stored row as well as on the answer to
    // the create.
    Answer got = Admin("GET", "/products/" + std::to_string(a.Data().at("id").as_int64()));
    EXPECT_EQ(got.Data().as_object().contains("image_url"), c.has_url) << c.name;
  }
}

// ---- cost visibility ----

TEST_F(CatalogDB, CostPriceOnlyForInventoryCostView) {
  int64_t cat = AddCategory("Minuman");
  int64_t unit = AddUnit("pcs");
  // The two prices are sent in different forms on purpose: text for the cost and a number for the
  // selling price. Both are accepted.
  Answer created = CreateProduct({{"name", "Teh"},
                                  {"category_id", cat},
                                  {"unit_id", unit},
                                  {"purchase_price", "1234.5"},
                                  {"selling_price", 2000}});
  ASSERT_EQ(created.status, 201);
  int64_t id = created.Data().at("id").as_int64();
  EXPECT_EQ(created.Data().at("purchase_price"), "1234.5");  // the admin holds every permission

  const std::string plain = AddUser("plain", "employee");
  const std::string coster = AddUser("coster", "employee", R"({"inventory.cost.view": true})");
  // May update products but does not hold the cost permission, which makes it the interesting case
  // for the PUT further down.
  const std::string denied =
      AddUser("editor", "employee", R"({"masterdata.products.update": true})");
  const std::string path = "/products/" + std::to_string(id);
  struct Case {
    const char* who;
    std::string auth;
    bool sees_cost;
  };
  const Case cases[] = {{"anonymous", "", false},
                        {"no permission", plain, false},
                        {"editor without cost", denied, false},
                        {"inventory.cost.view", coster, true},
                        {"admin", admin_, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    Answer one = Call("GET", path, c.auth);
    ASSERT_EQ(one.status, 200);
    EXPECT_EQ(one.Data().as_object().contains("purchase_price"), c.sees_cost);
    // The list is checked separately from the single view, because the cost must be hidden in
    // both. Only one product exists at this point, so element 0 is the same one.
    Answer list = Call("GET", "/products", c.auth);
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.Data().at(0).as_object().contains("purchase_price"), c.sees_cost);
    if (c.sees_cost) {
      EXPECT_EQ(one.Data().at("purchase_price"), "1234.5");
    }
  }

  // An editor without the cost permission cannot change the cost: the body's
  // value is ignored and the answer carries no cost.
  Answer upd = Call("PUT", path, denied,
                    json::serialize(json::object{{"name", "Teh Manis"},
                                                 {"category_id", cat},
                                                 {"unit_id", unit},
                                                 {"purchase_price", "1"},
                                                 {"selling_price", "2500.555"},
                                                 {"is_active", true}}));
  ASSERT_EQ(upd.status, 200) << json::serialize(upd.body);
  EXPECT_FALSE(upd.Data().as_object().contains("purchase_price"));
  // Prices are rounded to two decimals, with the half going up: 2500.555 becomes 2500.56.
  EXPECT_EQ(upd.Data().at("selling_price"), "2500.56");
  // Reads as the admin, who can see the cost: the "1" sent by the editor was dropped and 1234.5 is
  // still stored.
  EXPECT_EQ(Admin("GET", path).Data().at("purchase_price"), "1234.5");

  // Cost is no sort key for those who may not see it.
  CreateProduct({{"name", "Kopi"},
                 {"category_id", cat},
                 {"unit_id", unit},
                 {"purchase_price", "1"},
                 {"selling_price", 1}});
  // Sorting by a hidden value would give away which product costs more. "Teh Manis" costs 1234.5
  // and has the earlier code, "Kopi" costs 1 and has the later one, so the first name shows which
  // order was used.
  auto first_name = [&](const std::string& auth) {
    Answer a = Call("GET", "/products?sort_by=purchase_price&sort_dir=asc", auth);
    return std::string(a.Data().at(0).at("name").as_string());
  };
  EXPECT_EQ(first_name(""), "Teh Manis");  // code order: MIN-...-001 first
  EXPECT_EQ(first_name(coster), "Kopi");   // cost order
}

// ---- product codes ----

TEST_F(CatalogDB, DailyCodesPerPrefixRestartEveryBusinessDay) {
  // The names are chosen for their prefixes: two categories share AIR whatever their letter case,
  // one starts with a non-ASCII letter, and one has no letters and falls back to PRD.
  int64_t air = AddCategory("Air Mineral");
  int64_t air2 = AddCategory("air putih");
  int64_t umran = AddCategory("Ümran");
  int64_t digits = AddCategory("2024");
  int64_t unit = AddUnit("btl");
  auto make = [&](int64_t cat) {
    Answer a = CreateProduct({{"name", "P"}, {"category_id", cat}, {"unit_id", unit}});
    EXPECT_EQ(a.status, 201) << json::serialize(a.body);
    return a;
  };

  // 1 May, 10:00 in Jakarta.
  EXPECT_EQ(CodeOf(make(air)), "AIR-20240501-001");
  EXPECT_EQ(CodeOf(make(air2)), "AIR-20240501-002");  // same prefix, same counter
  // Ü takes two bytes in UTF-8, so the prefix has to be cut and upper-cased by character. Cutting
  // three bytes would give a shorter prefix.
  EXPECT_EQ(CodeOf(make(umran)), "ÜMR-20240501-001");
  EXPECT_EQ(CodeOf(make(umran)), "ÜMR-20240501-002");
  EXPECT_EQ(CodeOf(make(digits)), "PRD-20240501-001");

  // 17:30 UTC on 1 May is already 2 May in the business zone: a new day.
  now_->Set(At(2024, 5, 1, 17, 30));
  // Jakarta is seven hours ahead, so 17:30 UTC is 00:30 on the next day there; the counter starts
  // again at 001.
  EXPECT_EQ(CodeOf(make(air)), "AIR-20240502-001");
  Answer u2 = make(umran);
  EXPECT_EQ(CodeOf(u2), "ÜMR-20240502-001");
  // Counters are kept per prefix and day. The new day has its own row, so the one for 1 May still
  // stands at the two codes issued then.
  EXPECT_EQ(pool_
                ->QueryRow("SELECT counter FROM document_number_sequences"
                           " WHERE prefix = 'prd:ÜMR' AND doc_date = '2024-05-01'")
                .Int64(0),
            2);

  // From the thousandth product of a day on, the number has all its digits.
  pool_->Exec(
      "UPDATE document_number_sequences SET counter = 999"
      " WHERE prefix = 'prd:AIR' AND doc_date = '2024-05-02'");
  // Three digits are a minimum width, not a limit: 999 is followed by 1000, neither cut short nor
  // wrapped round.
  EXPECT_EQ(CodeOf(make(air)), "AIR-20240502-1000");

  // Keeping the category keeps the code; moving to another category with the
  // same prefix issues a new number of today.
  int64_t id = u2.Data().at("id").as_int64();
  auto update = [&](int64_t cat) {
    return Admin("PUT", "/products/" + std::to_string(id),
                 json::serialize(json::object{
                     {"name", "P"}, {"category_id", cat}, {"unit_id", unit}, {"is_active", true}}));
  };
  // The renamed category would now give another prefix, but the product stays in the same category
  // by id, so its code from before the rename is kept.
  Admin("PUT", "/categories/" + std::to_string(umran), R"({"name": "Zebra", "is_active": true})");
  EXPECT_EQ(CodeOf(update(umran)), "ÜMR-20240502-001");
  // The AIR counter of 2 May stood at 1000 after the step above, so the move takes 1001. The
  // number comes from the shared daily counter, not from the product's old one.
  EXPECT_EQ(CodeOf(update(air2)), "AIR-20240502-1001");
}

// ---- list ----

TEST_F(CatalogDB, ListFiltersSortsAndShowsAvailableStock) {
  int64_t food = AddCategory("Food");
  int64_t drink = AddCategory("Drink");
  int64_t unit = AddUnit("pcs");
  int64_t acme = MustID(Admin("POST", "/brands", R"({"name": "Acme", "is_active": true})"));
  // Posts directly instead of using CreateProduct because the active flag varies here. A product
  // without a brand leaves the key out.
  auto add = [&](const char* name, int64_t cat, const char* price, bool active, bool featured,
                 std::optional<int64_t> brand) {
    json::object b{{"name", name},           {"category_id", cat},  {"unit_id", unit},
                   {"selling_price", price}, {"is_active", active}, {"is_featured", featured}};
    if (brand) b["brand_id"] = *brand;
    Answer a = Admin("POST", "/products", json::serialize(b));
    EXPECT_EQ(a.status, 201) << json::serialize(a.body);
    return a.Data().at("id").as_int64();
  };
  // Codes: FOO-20240501-001.., DRI-20240501-001..
  int64_t abc = add("Abc biscuit", food, "10", true, false, acme);   // FOO-001
  int64_t reserved = add("Zeta bread", food, "30", true, true, {});  // FOO-002
  int64_t negative = add("Mango", food, "20", false, false, {});     // FOO-003
  int64_t none = add("Water", drink, "5", true, true, acme);         // DRI-001
  int64_t w1 = AddWarehouse("W1", true);
  int64_t w2 = AddWarehouse("W2", false);
  // The rows cover a reservation, an inactive warehouse, stock that is fully reserved and a
  // negative quantity. "Water" gets no row at all, to show that a missing row reads as zero.
  AddStock(abc, w1, "10", "3");
  AddStock(abc, w2, "5", "0");  // an inactive warehouse still counts
  AddStock(reserved, w1, "5", "5");
  AddStock(negative, w1, "-4", "0");
  AddStock(negative, w2, "2.5", "1");

  auto names = [&](const std::string& query) {
    Answer a = Call("GET", "/products" + query);
    EXPECT_EQ(a.status, 200) << query;
    std::vector<std::string> out;
    for (const auto& p : a.Data().as_array()) out.emplace_back(p.at("name").as_string());
    return out;
  };
  using V = std::vector<std::string>;

  // Available stock per product.
  std::map<std::string, std::string> stock;
  // Availability is quantity less reservation, floored at zero for each row before summing. "Abc
  // biscuit" has 10 - 3 plus 5 = 12. "Mango" has -4, counted as 0, plus 2.5 - 1 = 1.5; summing
  // first would give -2.5 instead.
  Answer all = Call("GET", "/products");
  for (const auto& p : all.Data().as_array()) {
    stock[std::string(p.at("name").as_string())] = std::string(p.at("total_stock").as_string());
  }
  EXPECT_EQ(stock,
            (std::map<std::string, std::string>{
                {"Abc biscuit", "12"}, {"Zeta bread", "0"}, {"Mango", "1.5"}, {"Water", "0"}}));
  (void)none;

  struct Case {
    std::string query;
    V want;
  };
  // Filter values that are not recognised are ignored rather than refused: "yes", "Active" with a
  // capital and a negative category all return the full list. In a search the underscore matches
  // any one character, so "a_c" finds "Abc". A lone space is not trimmed and finds the two names
  // containing one. When both `search` and `q` are sent, `search` wins.
  const Case cases[] = {
      {"", {"Water", "Abc biscuit", "Zeta bread", "Mango"}},  // code order
      {"?in_stock=1", {"Abc biscuit", "Mango"}},
      {"?in_stock=true", {"Abc biscuit", "Mango"}},
      {"?in_stock=yes", {"Water", "Abc biscuit", "Zeta bread", "Mango"}},
      {"?status=active", {"Water", "Abc biscuit", "Zeta bread"}},
      {"?status=inactive", {"Mango"}},
      {"?status=Active", {"Water", "Abc biscuit", "Zeta bread", "Mango"}},
      {"?category_id=" + std::to_string(drink), {"Water"}},
      {"?category_id=-3", {"Water", "Abc biscuit", "Zeta bread", "Mango"}},
      {"?brand_id=" + std::to_string(acme), {"Water", "Abc biscuit"}},
      {"?search=a_c", {"Abc biscuit"}},
      {"?q=ZETA", {"Zeta bread"}},
      {"?search=FOO-", {"Abc biscuit", "Zeta bread", "Mango"}},
      {"?search=%20", {"Abc biscuit", "Zeta bread"}},
      {"?search=nothing&q=Water", {}},
      {"?sort_by=NAME&sort_dir=DESC", {"Zeta bread", "Water", "Mango", "Abc biscuit"}},
      {"?sort_by=price", {"Water", "Abc biscuit", "Zeta bread", "Mango"}},
      {"?sort_by=selling_price", {"Water", "Abc biscuit", "Mango", "Zeta bread"}},
      {"?sort_by=stock&sort_dir=desc&sort=name", {"Abc biscuit", "Mango", "Water", "Zeta bread"}},
      {"?sort=price_desc", {"Zeta bread", "Mango", "Abc biscuit", "Water"}},
      {"?sort=PRICE_ASC", {"Water", "Abc biscuit", "Zeta bread", "Mango"}},
      {"?sort=popularity", {"Water", "Zeta bread", "Abc biscuit", "Mango"}},
      {"?sort_by=drop%20table&sort=x;--", {"Water", "Abc biscuit", "Zeta bread", "Mango"}},
  };
  // Names are compared in order, since sorting is under test. Code order is the fallback for
  // unknown keys, and DRI comes before FOO, so "Water" leads. `sort_by` ignores letter case, while
  // `sort` does not: PRICE_ASC falls back. With both present `sort_by` wins. Sorting by stock
  // leaves "Water" and "Zeta bread" tied at 0, and code order settles it. Popularity puts the two
  // featured products first.
  for (const auto& c : cases) EXPECT_EQ(names(c.query), c.want) << c.query;

  // Paging: defaults, fallbacks and the pagination block.
  struct PageCase {
    std::string query;
    int64_t page, per_page, last_page;
    size_t rows;
  };
  // Page sizes of 0 and 5000 fall back to 20, while 1000 is still accepted. A page that is
  // negative or not a number becomes 1. With four products and three to a page there are two
  // pages, and the second holds one row.
  const PageCase pages[] = {
      {"", 1, 20, 1, 4},
      {"?per_page=5000", 1, 20, 1, 4},
      {"?per_page=0", 1, 20, 1, 4},
      {"?per_page=3&page=2", 2, 3, 2, 1},
      {"?per_page=1000&page=-3", 1, 1000, 1, 4},
      {"?page=x&per_page=3", 1, 3, 2, 3},
  };
  for (const auto& p : pages) {
    Answer a = Call("GET", "/products" + p.query);
    const auto& pg = a.body.at("meta").at("pagination");
    EXPECT_EQ(pg.at("current_page").as_int64(), p.page) << p.query;
    EXPECT_EQ(pg.at("per_page").as_int64(), p.per_page) << p.query;
    // The total counts all matches, not the rows of the page, so it stays at 4 in each case.
    EXPECT_EQ(pg.at("total").as_int64(), 4) << p.query;
    EXPECT_EQ(pg.at("last_page").as_int64(), p.last_page) << p.query;
    EXPECT_EQ(a.Data().as_array().size(), p.rows) << p.query;
  }

  // The view of one product.
  Answer one = Call("GET", "/products/" + std::to_string(abc));
  const auto& v = one.Data().as_object();
  EXPECT_EQ(v.at("brand_name"), "Acme");
  EXPECT_EQ(v.at("category").at("name"), "Food");
  EXPECT_EQ(v.at("unit").at("name"), "pcs");
  // A unit created without a symbol shows an empty string, whereas the product's own missing texts
  // below are null. Clients see the difference, so the two must not be unified by accident.
  EXPECT_EQ(v.at("unit").at("symbol"), "");
  EXPECT_EQ(v.at("selling_price"), "10");
  EXPECT_EQ(v.at("min_stock"), "0");
  EXPECT_TRUE(v.at("description").is_null());
  EXPECT_TRUE(v.at("image").is_null());
  EXPECT_FALSE(v.contains("image_url"));
  EXPECT_TRUE(v.at("deleted_at").is_null());
}

// ---- soft delete ----

TEST_F(CatalogDB, DeleteStampsDeletedAtAndStampedRowsVanish) {
  int64_t cat = AddCategory("Snack");
  int64_t unit = AddUnit("bag");
  int64_t brand = MustID(Admin("POST", "/brands", R"({"name": "Crispy", "is_active": true})"));
  Answer created = CreateProduct(
      {{"name", "Chips"}, {"category_id", cat}, {"unit_id", unit}, {"brand_id", brand}});
  int64_t id = created.Data().at("id").as_int64();
  std::string code = CodeOf(created);
  // The unit configuration and the barcode exist so that the test can see what happens to a
  // product's dependent rows once the product is stamped.
  int64_t config = MustID(Admin("POST", "/products/" + std::to_string(id) + "/units",
                                R"({"unit_id": )" + std::to_string(unit) +
                                    R"(, "conversion_factor": 1, "min_purchase": 1,
                                        "is_base": true, "is_active": true})"));
  ASSERT_EQ(
      Admin("POST", "/products/" + std::to_string(id) + "/barcodes", R"({"barcode": "CHIPS-1"})")
          .status,
      201);

  const std::string path = "/products/" + std::to_string(id);
  Answer del = Admin("DELETE", path);
  EXPECT_EQ(del.status, 204);
  EXPECT_TRUE(del.body.is_null());
  // The row is still found by its id, now with deleted_at set. A hard delete would leave no row to
  // read here.
  EXPECT_FALSE(
      pool_->QueryRow("SELECT deleted_at IS NULL FROM products WHERE id = $1", id).Bool(0));

  EXPECT_EQ(Admin("GET", path).status, 404);
  EXPECT_EQ(Admin("GET", "/products").Data().as_array().size(), 0u);
  // The total has to leave out stamped rows too; filtering just the page would report one product
  // and show none.
  EXPECT_EQ(Admin("GET", "/products").body.at("meta").at("pagination").at("total").as_int64(), 0);
  EXPECT_EQ(Admin("GET", "/products?search=" + code).Data().as_array().size(), 0u);
  // A second delete finds nothing to stamp and answers 404, so repeating the request does not
  // succeed twice.
  EXPECT_EQ(Admin("DELETE", path).status, 404);
  EXPECT_EQ(
      Admin("PUT", path,
            json::serialize(json::object{{"name", "X"}, {"category_id", cat}, {"unit_id", unit}}))
          .status,
      404);
  // The nested lists look up the product first, so they answer 404 for a deleted one instead of an
  // empty list.
  EXPECT_EQ(Admin("GET", path + "/units").status, 404);
  EXPECT_EQ(Admin("GET", path + "/barcodes").status, 404);
  EXPECT_EQ(Call("GET", "/barcodes/lookup?barcode=CHIPS-1").status, 404);
  // Its unit configurations can still be changed.
  EXPECT_EQ(Admin("PUT", path + "/units/" + std::to_string(config),
                  R"({"unit_id": )" + std::to_string(unit) +
                      R"(, "conversion_factor": 1, "min_purchase": 2, "is_base": true})")
                .status,
            200);

  // The stamped row still holds its references and its code.
  Answer cat_del = Admin("DELETE", "/categories/" + std::to_string(cat));
  // The product is invisible but its row still points to the category, so the delete is refused as
  // a conflict. The same holds for the brand.
  EXPECT_EQ(cat_del.status, 409);
  EXPECT_EQ(cat_del.ErrorMessage(), "Resource is in use");
  EXPECT_EQ(Admin("DELETE", "/brands/" + std::to_string(brand)).status, 409);
  // Counts without a filter on deleted_at, which shows that the old code stays taken by the
  // stamped row.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM products WHERE code = $1", code).Int64(0), 1);
}

// ---- concurrent switches ----

TEST_F(CatalogDB, ConcurrentBaseUnitSwitchesLeaveExactlyOneBase) {
  int64_t cat = AddCategory("Beras");
  std::vector<int64_t> units;
  // One unit for each configuration the test tries to create, so that a conflict comes from the
  // base flag and not from reusing a unit.
  for (const char* u : {"kg", "sak", "karung", "ton"}) units.push_back(AddUnit(u));
  int64_t id = CreateProduct({{"name", "Beras"}, {"category_id", cat}, {"unit_id", units[0]}})
                   .Data()
                   .at("id")
                   .as_int64();
  const std::string base = "/products/" + std::to_string(id) + "/units";
  // The factor is pasted in without quotes, so it reaches the server as a JSON number.
  auto body = [&](int64_t unit, bool is_base, const char* factor) {
    return R"({"unit_id": )" + std::to_string(unit) + R"(, "conversion_factor": )" + factor +
           R"(, "min_purchase": 1, "is_active": true, "is_base": )" + (is_base ? "true" : "false") +
           "}";
  };
  int64_t first = MustID(Admin("POST", base, body(units[0], true, "1")));
  // A second configuration that is not the base; the update race further down needs it as a rival
  // to the first one.
  int64_t other = MustID(Admin("POST", base, body(units[3], false, "1000")));
  auto bases = [&] {
    return pool_
        ->QueryRow("SELECT count(*) FROM product_units WHERE product_id = $1 AND is_base", id)
        .Int64(0);
  };
  // Locks one configuration, the current base in both races. Each switch has to take the flag away
  // from that row, so both requests stop at it.
  const std::string lock = "SELECT id FROM product_units WHERE id = $1 FOR UPDATE";

  // Two creates that each make a new base.
  auto created = RaceBehindLock(lock, first,
                                {[&] { return Admin("POST", base, body(units[1], true, "1")); },
                                 [&] { return Admin("POST", base, body(units[2], true, "1")); }});
  // Either request may win, so the statuses are compared as a multiset, which ignores order.
  std::multiset<int> statuses{created[0].status, created[1].status};
  EXPECT_EQ(statuses, (std::multiset<int>{201, 409}));
  // Picks the two apart by status. If neither were 409 the check above would already have failed,
  // and these names would mean nothing.
  const Answer& loser = created[0].status == 409 ? created[0] : created[1];
  const Answer& winner = created[0].status == 409 ? created[1] : created[0];
  EXPECT_EQ(loser.ErrorCode(), "CONFLICT");
  EXPECT_EQ(loser.ErrorMessage(), "Already exists");
  EXPECT_EQ(bases(), 1);
  int64_t winner_id = winner.Data().at("id").as_int64();
  // The count alone would also fit an outcome where the old base survived, so the winner's own row
  // is checked as well.
  EXPECT_TRUE(
      pool_->QueryRow("SELECT is_base FROM product_units WHERE id = $1", winner_id).Bool(0));
  EXPECT_EQ(Admin("GET", base).Data().at(0).at("id").as_int64(), winner_id);

  // Two updates that each turn an existing row into the base.
  auto updated = RaceBehindLock(
      lock, winner_id,
      {[&] { return Admin("PUT", base + "/" + std::to_string(first), body(units[0], true, "1")); },
       [&] {
         return Admin("PUT", base + "/" + std::to_string(other), body(units[3], true, "1"));
       }});
  // An update answers 200 where a create answers 201; apart from that the outcome is the same, one
  // success and one conflict.
  statuses = {updated[0].status, updated[1].status};
  EXPECT_EQ(statuses, (std::multiset<int>{200, 409}));
  // Holds after either outcome: the loser's transaction must not leave a second base, nor a
  // product without one.
  EXPECT_EQ(bases(), 1);
}

// A new minimum recounts the product's stock rows, holding the product row
// while it waits for them; a stock write that holds one of them and then
// needs the product (its movement's reference check) closes a cycle.
// PostgreSQL ends the update (its deadlock check runs first; the writer's
// would only come after ten seconds), which runs again once the write has
// committed and answers as if it had run once.
TEST_F(CatalogDB, AMinimumThatMeetsAStockWriteInACycleRunsAgain) {
  recording_ = false;
  const int64_t cat = AddCategory("Minuman");
  const int64_t unit = AddUnit("pcs");
  // The minimum starts at 1 with 5 pieces in stock, so the row is not low yet. The change to 10 is
  // what makes the recount matter.
  const int64_t id = MustID(CreateProduct(
      {{"name", "Teh"}, {"category_id", cat}, {"unit_id", unit}, {"min_stock", "1"}}));
  const int64_t warehouse = AddWarehouse("G1", true);
  AddStock(id, warehouse, "5", "0");

  // The default logger is swapped for one that keeps its lines in memory, so the test can count
  // how often the request was retried.
  auto sink = std::make_shared<logger::MemorySink>();
  auto previous = logger::Default();
  logger::SetDefault(std::make_shared<logger::Logger>(logger::Level::Info, sink));
  auto holder = testdb::SecondSession([&] { return pool_->Begin(); });
  // SET LOCAL ends with this transaction, so the long timeout does not stay on the pooled
  // connection.
  holder->Exec("SET LOCAL deadlock_timeout = '10s'");
  // Taken before the request starts, so the update gets as far as the product row and then stops
  // at the stock rows.
  holder->Exec("SELECT id FROM stocks WHERE product_id = $1 FOR UPDATE", id);
  // Written by the request thread and read after the join, so it needs no lock of its own.
  Answer updated;
  std::thread request([&] {
    updated = Admin("PUT", "/products/" + std::to_string(id),
                    json::serialize(json::object{{"name", "Teh"},
                                                 {"category_id", cat},
                                                 {"unit_id", unit},
                                                 {"min_stock", "10"},
                                                 {"is_active", true}}));
  });
  // The cycle needs the request to be waiting already. Without this check the insert below could
  // go through before the request holds the product, and no deadlock would occur.
  EXPECT_TRUE(testdb::SecondSession([&] { return testdb::SomeoneWaitsForALock(*pool_); }));
  // The foreign key check on the product needs a lock that conflicts with the one the request
  // holds. This statement therefore waits until PostgreSQL ends the request's transaction.
  holder->Exec(
      "INSERT INTO stock_movements (movement_number, product_id, warehouse_id, movement_type,"
      " quantity, quantity_before, quantity_after) VALUES ('SM-T-1', $1, $2, 'stock_in', 1, 5, 6)",
      id, warehouse);
  holder->Exec("UPDATE stocks SET quantity = 6 WHERE product_id = $1", id);
  // The commit has to come before the join: the retried update needs these stock rows, so joining
  // first would wait for a thread that waits for this session.
  holder->Commit();
  request.join();
  // Put back after the join, so that every line the request writes still lands in the sink.
  logger::SetDefault(previous);

  // The fatal check comes after the join and the logger's return; leaving the test earlier would
  // destroy a running thread and end the program.
  ASSERT_EQ(updated.status, 200) << json::serialize(updated.body);
  EXPECT_EQ(updated.Data().at("min_stock"), "10");
  size_t retried = 0;
  // The comparison adds 1 for each line containing the word. Exactly one is expected, so neither a
  // silent success nor repeated retries would pass.
  for (const std::string& l : sink->Lines()) retried += l.find("retried") != std::string::npos;
  EXPECT_EQ(retried, 1u);
  // The recount saw the written row under the new minimum.
  auto totals = pool_->QueryRow(
      "SELECT sum(quantity) = 6, sum(low_rows) FROM stock_product_totals WHERE product_id = $1",
      id);
  // The quantity of 6 was written by the other session, and it is below the new minimum of 10, so
  // one row counts as low. Under the old minimum of 1 it would be none.
  EXPECT_TRUE(totals.Bool(0));
  EXPECT_EQ(totals.Int64(1), 1);
}

// The counterpart of the base unit race for barcodes: two creates each claim the primary flag
// while the current primary is locked, so both must wait before they can take it over.
TEST_F(CatalogDB, ConcurrentPrimaryBarcodeSwitchesLeaveExactlyOnePrimary) {
  int64_t cat = AddCategory("Gula");
  int64_t unit = AddUnit("kg");
  int64_t id = CreateProduct({{"name", "Gula"}, {"category_id", cat}, {"unit_id", unit}})
                   .Data()
                   .at("id")
                   .as_int64();
  const std::string path = "/products/" + std::to_string(id) + "/barcodes";
  int64_t first = MustID(Admin("POST", path, R"({"barcode": "G-1", "is_primary": true})"));
  auto answers = RaceBehindLock(
      "SELECT id FROM product_barcodes WHERE id = $1 FOR UPDATE", first,
      {[&] { return Admin("POST", path, R"({"barcode": "G-2", "is_primary": true})"); },
       [&] { return Admin("POST", path, R"({"barcode": "G-3", "is_primary": true})"); }});
  // One create succeeds and the other gets a conflict; which one is open, hence the multiset.
  std::multiset<int> statuses{answers[0].status, answers[1].status};
  EXPECT_EQ(statuses, (std::multiset<int>{201, 409}));
  const Answer& loser = answers[0].status == 409 ? answers[0] : answers[1];
  const Answer& winner = answers[0].status == 409 ? answers[1] : answers[0];
  EXPECT_EQ(loser.ErrorMessage(), "Already exists");
  // Asks the table directly, because the loser's answer says nothing about what its transaction
  // left behind.
  EXPECT_EQ(pool_
                ->QueryRow("SELECT count(*) FROM product_barcodes WHERE product_id = $1"
                           " AND is_primary",
                           id)
                .Int64(0),
            1);
  Answer list = Call("GET", path);
  EXPECT_EQ(list.Data().as_array().size(), 2u);  // the loser left nothing behind
  // The primary comes first in the list although it was added after "G-1", so the order follows
  // the flag and not the age.
  EXPECT_EQ(list.Data().at(0).at("barcode"), winner.Data().at("barcode"));
  EXPECT_TRUE(list.Data().at(0).at("is_primary").as_bool());
}

// ---- barcode lookup ----

TEST_F(CatalogDB, PublicBarcodeLookup) {
  int64_t cat = AddCategory("Minyak");
  int64_t liter = AddUnit("liter");
  int64_t box = MustID(Admin("POST", "/units", R"({"name": "box", "symbol": "bx"})"));
  Answer product = CreateProduct({{"name", "Minyak Goreng"},
                                  {"category_id", cat},
                                  {"unit_id", liter},
                                  {"selling_price", "15000.50"}});
  int64_t id = product.Data().at("id").as_int64();
  const std::string base = "/products/" + std::to_string(id);
  // The factor is sent as text and the price as null: a configuration may leave its price open,
  // and the lookup below must pass that on.
  int64_t config = MustID(Admin("POST", base + "/units",
                                R"({"unit_id": )" + std::to_string(box) +
                                    R"(, "conversion_factor": "12", "min_purchase": 1,
                                        "selling_price": null, "is_active": true})"));
  Answer plain =
      Admin("POST", base + "/barcodes", R"({"barcode": "  899-001  ", "product_unit_id": 0})");
  ASSERT_EQ(plain.status, 201);
  // Spaces around a code are removed before it is stored, and a product_unit_id of 0 is read as no
  // configuration.
  EXPECT_EQ(plain.Data().at("barcode"), "899-001");
  EXPECT_TRUE(plain.Data().at("product_unit_id").is_null());
  ASSERT_EQ(Admin("POST", base + "/barcodes",
                  R"({"barcode": "899-BOX", "product_unit_id": )" + std::to_string(config) + "}")
                .status,
            201);

  Answer a = Call("GET", "/barcodes/lookup?barcode=%20899-001%20");
  ASSERT_EQ(a.status, 200);
  // Comparing the serialized text also fixes the set of fields and their order, so an added field
  // shows up here. The price loses its trailing zero: "15000.50" is returned as "15000.5".
  EXPECT_EQ(json::serialize(a.Data()),
            json::serialize(json::object{{"barcode", "899-001"},
                                         {"product_id", id},
                                         {"product_code", CodeOf(product)},
                                         {"product_name", "Minyak Goreng"},
                                         {"is_active", true},
                                         {"selling_price", "15000.5"},
                                         {"product_unit", nullptr}}));

  Answer scoped = Call("GET", "/barcodes/lookup?barcode=899-BOX");
  ASSERT_EQ(scoped.status, 200);
  const auto& pu = scoped.Data().at("product_unit");
  EXPECT_EQ(pu.at("id").as_int64(), config);
  EXPECT_EQ(pu.at("unit_name"), "box");
  EXPECT_EQ(pu.at("unit_symbol"), "bx");
  EXPECT_EQ(pu.at("conversion_factor"), "12");
  // The open price stays null instead of being replaced by the product's 15000.5, so the caller
  // can see that the unit has no price of its own.
  EXPECT_TRUE(pu.at("selling_price").is_null());

  struct Case {
    std::string query;
    int status;
    const char* message;
  };
  // A parameter made of spaces counts as missing and gets 400, while a code that is well formed
  // but unknown gets 404.
  const Case cases[] = {
      {"", 400, "barcode is required"},
      {"?barcode=%20%20", 400, "barcode is required"},
      {"?barcode=nope", 404, "Not found"},
      {"?barcode=899-box", 404, "Not found"},  // letter case counts
  };
  for (const auto& c : cases) {
    Answer r = Call("GET", "/barcodes/lookup" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.ErrorMessage(), c.message) << c.query;
  }

  // The same code on another product is refused.
  int64_t other = CreateProduct({{"name", "Other"}, {"category_id", cat}, {"unit_id", liter}})
                      .Data()
                      .at("id")
                      .as_int64();
  Answer dup = Admin("POST", "/products/" + std::to_string(other) + "/barcodes",
                     R"({"barcode": "899-001"})");
  // Codes are unique across all products, not just within one, because the lookup has no product
  // to go by.
  EXPECT_EQ(dup.status, 409);
  // A configuration of another product cannot scope a code here.
  Answer foreign =
      Admin("POST", "/products/" + std::to_string(other) + "/barcodes",
            R"({"barcode": "X-1", "product_unit_id": )" + std::to_string(config) + "}");
  // The configuration exists, so this is neither a missing resource nor a duplicate; the mismatch
  // between the two gets a status and message of its own.
  EXPECT_EQ(foreign.status, 422);
  EXPECT_EQ(foreign.ErrorMessage(), "product_unit does not belong to this product");

  // An inactive product still answers, with its flag.
  Admin("PUT", base,
        json::serialize(
            json::object{{"name", "Minyak Goreng"}, {"category_id", cat}, {"unit_id", liter}}));
  // The update above left out is_active, which reads as false and so switches the product off. A
  // deleted product would answer 404 here instead.
  EXPECT_FALSE(Call("GET", "/barcodes/lookup?barcode=899-001").Data().at("is_active").as_bool());

  // Deleting the configuration removes the codes scoped to it.
  EXPECT_EQ(Admin("DELETE", base + "/units/" + std::to_string(config)).status, 204);
  // The code went with its configuration; a leftover one would point to a unit that is no longer
  // there.
  EXPECT_EQ(Call("GET", "/barcodes/lookup?barcode=899-BOX").status, 404);
}

// ---- master lists ----

TEST_F(CatalogDB, MasterListNamesAndDeletes) {
  Answer food = Admin("POST", "/categories", R"({"name": " Food "})");
  ASSERT_EQ(food.status, 201);
  // Names are trimmed before they are stored. Fields left out get their defaults: an empty
  // description and, easily overlooked, an inactive category.
  EXPECT_EQ(food.Data().at("name"), "Food");
  EXPECT_EQ(food.Data().at("description"), "");
  EXPECT_FALSE(food.Data().at("is_active").as_bool());
  // Category names are told apart by letter case, so "food" can stand beside "Food". Brands below
  // follow the opposite rule.
  EXPECT_EQ(Admin("POST", "/categories", R"({"name": "food"})").status, 201);
  EXPECT_EQ(Admin("POST", "/categories", R"({"name": "Food"})").status, 409);
  EXPECT_EQ(Admin("POST", "/categories", R"({"name": "  "})").ErrorMessage(), "name is required");
  EXPECT_EQ(Admin("POST", "/categories", "").ErrorMessage(), "Request body is required.");
  // A bare null body reads as {}, as on every other route.
  for (const char* path : {"/categories", "/brands", "/units", "/products"}) {
    Answer null_body = Admin("POST", path, "null");
    Answer empty = Admin("POST", path, "{}");
    // An empty object fails validation on each of these routes, so the two refusals can be
    // compared with each other without fixing the wording for every route.
    EXPECT_EQ(null_body.status, empty.status) << path;
    EXPECT_EQ(null_body.ErrorMessage(), empty.ErrorMessage()) << path;
    EXPECT_NE(null_body.ErrorMessage(), "Request body is not in the expected format.") << path;
  }
  EXPECT_EQ(Admin("POST", "/categories", R"({"name": 5})").ErrorMessage(),
            "Field \"name\" has the wrong type.");
  // An id that is not a number answers like an unknown one, with 404 rather than 400.
  EXPECT_EQ(Admin("PUT", "/categories/abc", R"({"name": "x"})").status, 404);

  int64_t acme = MustID(Admin("POST", "/brands", R"({"name": "Acme", "is_active": true})"));
  EXPECT_EQ(Admin("POST", "/brands", R"({"name": "ACME"})").status, 409);
  // The duplicate check ignores the brand being changed; otherwise altering the letter case of its
  // own name would clash with itself.
  EXPECT_EQ(Admin("PUT", "/brands/" + std::to_string(acme), R"({"name": "ACME"})").status, 200);
  // The name is checked before the row is looked up: with a taken name an unknown id gives 409,
  // and with a free one 404. Swapping the two steps would change the first answer.
  EXPECT_EQ(Admin("PUT", "/brands/999999", R"({"name": "acme"})").status, 409);
  EXPECT_EQ(Admin("PUT", "/brands/999999", R"({"name": "free"})").status, 404);
  Answer brands = Call("GET", "/brands?active=1");
  EXPECT_EQ(brands.Data().as_array().size(), 0u);  // the rename sent no is_active
  EXPECT_FALSE(brands.body.at("meta").as_object().contains("pagination"));

  EXPECT_EQ(Admin("POST", "/units", R"({"name": "kg"})").status, 201);
  // The name is trimmed before it is compared, so this is the same "kg" again.
  EXPECT_EQ(Admin("POST", "/units", R"({"name": " kg "})").status, 409);
  // 51 letters are more than a unit name may hold; the refusal is a plain 400 and not a server
  // error.
  Answer too_long = Admin("POST", "/units", R"({"name": ")" + std::string(51, 'u') + R"("})");
  EXPECT_EQ(too_long.status, 400);
  EXPECT_EQ(too_long.ErrorMessage(), "One of the submitted values is too long.");
  // The unit list does not take a page size of 101 and falls back to 20, although the product list
  // accepts up to 1000. The capital K finds "kg", so the search ignores letter case.
  Answer units = Admin("GET", "/units?per_page=101&q=K");
  EXPECT_EQ(units.body.at("meta").at("pagination").at("per_page").as_int64(), 20);
  EXPECT_EQ(units.Data().as_array().size(), 1u);

  EXPECT_EQ(Admin("DELETE", "/categories/999999").status, 404);
  // No product uses this category, so the delete goes through, unlike the one in the soft delete
  // test.
  Answer gone = Admin("DELETE", "/categories/" + std::to_string(food.Data().at("id").as_int64()));
  EXPECT_EQ(gone.status, 204);
  EXPECT_TRUE(gone.body.is_null());
}

}  // namespace
}  // namespace catalog
