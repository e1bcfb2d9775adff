// Sales tracking and sales targets through the route table as the
// composition root builds it, over a fresh database, the seeded grants and
// the real Redis: scheduling rights, working visits (also two at once), the
// lists, activities and routes, pings with the tracking limiter and the live
// map, and targets with their live achievement and change gate.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "cmd/server/app.hpp"
#include "cmd/server/router_test_users.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "internal/salestargets/repository.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/pgarray/pgarray.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"
#include "tests/support/clock.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// One answer of the router with the error envelope already unpacked: code and message stay empty
// unless the body is a JSON object with an "error" member. The accessors below read the "data"
// envelope and throw on a missing key or another type, so an unexpected answer fails the test
// where it is read instead of passing as a default value.
struct ForceAnswer {
  int status = 0;
  std::string body;
  std::string code;
  std::string message;
  // Null when the body is not JSON, as after a 204 with an empty body.
  json::value json;
  const json::value& Data() const { return json.at("data"); }
  // Takes a JSON integer only: a count that came back as text such as "3" would throw here, so the
  // type of the field is tested along with its value.
  int64_t Int(std::string_view key) const { return Data().at(key).as_int64(); }
  // A JSON null reads as "<null>", so a test that expects an empty string, as for the notes after
  // a check-out, fails when the field is null instead.
  std::string Str(std::string_view key) const {
    const json::value& v = Data().at(key);
    return v.is_null() ? "<null>" : std::string(v.as_string());
  }
  const json::object& Pagination() const { return json.at("meta").at("pagination").as_object(); }
};

// Six random bytes become three groups of at most four hex digits inside the address range
// reserved for documentation. Redis keeps its counters between runs while the database is fresh
// each time, so a peer of its own keeps one run from starting on the requests counted for another.
std::string RandomPeer() {
  unsigned char r[6];
  RAND_bytes(r, sizeof r);
  char buf[64];
  std::snprintf(buf, sizeof buf, "2001:db8:%x%x:%x%x:%x%x::2", r[0], r[1], r[2], r[3], r[4], r[5]);
  return buf;
}

// The order of calls matters here. SetUp fills the pool, the configuration and the token service;
// User() then creates an account and remembers its bearer header; Call() looks that header up and
// sends the request through the router in this process, without a socket. Employee(), Customer()
// and Visit() insert rows directly, so a test can set up states the API would refuse, such as a
// visit to a deleted customer.
class SalesForce : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp, so without either server address the members below stay unset.
  // A derived fixture has to check IsSkipped() before it uses them.
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("salesforce")));
    redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    dir_ = fs::temp_directory_path() / ("salesforce-test-" + std::to_string(::getpid()));
    cfg_ = config::Load();
    cfg_.OpenAPIPath = "docs/openapi.yaml";
    cfg_.UploadDir = dir_.string();
    cfg_.IdempotencyTTLHours = 24;
    // The general and login limits are raised far out of reach, since a whole test sends its
    // requests from one peer. The tracking limit stays at 60 because the limiter test counts 60
    // answers before the first 429.
    cfg_.RateLimitGenericPerMin = 1'000'000;
    cfg_.RateLimitLoginPerMinute = 1'000'000;
    cfg_.RateLimitTrackingPerMin = 60;
    peer_ = RandomPeer();
    // Tokens come straight from the auth service on the router's own pool, so tests sign requests
    // without passing through the login route.
    tokens_ = std::make_unique<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                              timeutil::BusinessClock(nullptr),
                                              std::chrono::hours(1));
    // The default customer: Visit() falls back to it when no customer is named, and the list tests
    // expect its name, Toko Alpha, in the answers.
    customer_ = Customer("CUS-A", "Toko Alpha");
  }
  void TearDown() override { fs::remove_all(dir_); }

  const httpserver::Router& Router() {
    // Built on first use and kept for the rest of the test. The check and the assignment are not
    // guarded by a lock, so a test that calls from several threads must call Router() once before
    // it starts them.
    if (!router_) router_ = Build(redis_);
    return *router_;
  }
  // Takes the Redis client as a parameter so that a test can pass null and get a router without
  // the tracking limiter. Pool and configuration are the fixture's in both cases.
  std::shared_ptr<const httpserver::Router> Build(std::shared_ptr<redis::Client> rdb) {
    return BuildRouter(Resources{pool_, std::move(rdb), cfg_,
                                 std::make_shared<logger::Logger>(
                                     logger::Level::Error, std::make_shared<logger::MemorySink>())});
  }

  // `permissions` is a JSON object of grants for this one user, such as {"sales.targets.manage":
  // true}; left out, the user has what the role gives. The id returned is the users id, not an
  // employee id, and it is the key under which Call() finds the bearer header.
  int64_t User(const std::string& email, const std::string& role,
               std::optional<std::string> permissions = std::nullopt) {
    const int64_t id = TestUser(*pool_, email, role, std::move(permissions));
    bearer_[id] = "Bearer " + tokens_->CreateAccessToken(id).token;
    return id;
  }
  // The name is stored as the employee number too, since $1 appears twice in the values. Without a
  // user the employee can be named in visits and orders but has no account to sign in with. The
  // returned id is the one that sales_id and scheduled_by refer to.
  int64_t Employee(const std::string& name, std::optional<int64_t> user,
                   const std::string& department = "sales", bool active = true,
                   std::optional<std::string> city = std::nullopt) {
    return pool_
        ->QueryRow("INSERT INTO employees (employee_number, user_id, name, department, is_active, "
                   "city) VALUES ($1, $2, $1, $3, $4, $5) RETURNING id",
                   name, user, department, active, city)
        .Int64(0);
  }
  // A field left out is stored as NULL, not as an empty text. The territory rules depend on that
  // difference: the address is consulted only where the district or village column is NULL.
  struct Place {
    std::optional<std::string> city, address, kecamatan, kelurahan, desa;
  };
  // A deleted customer is a row with deleted_at set, so visits and orders can still point at it.
  // `assigned` is an employee id.
  int64_t Customer(const std::string& code, const std::string& name, const Place& p = {},
                   std::optional<int64_t> assigned = std::nullopt, bool deleted = false) {
    return pool_
        ->QueryRow("INSERT INTO customers (code, name, city, address, kecamatan, kelurahan, desa, "
                   "assigned_sales_id, deleted_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, "
                   "CASE WHEN $9 THEN now() END) RETURNING id",
                   code, name, p.city, p.address, p.kecamatan, p.kelurahan, p.desa, assigned,
                   deleted)
        .Int64(0);
  }
  // The sales person is also stored as the scheduler, and a status other than "planned" gets a
  // check-in time, even "cancelled". Passing std::nullopt as the day makes an undated visit, which
  // the list and count tests need.
  int64_t Visit(int64_t sales, const std::string& status = "planned",
                std::optional<std::string> day = "2026-03-10",
                std::optional<int64_t> customer = std::nullopt,
                const std::string& type = "routine") {
    return pool_
        ->QueryRow("INSERT INTO sales_visits (sales_id, customer_id, visit_date, purpose, status, "
                   "visit_type, scheduled_by, check_in_time) VALUES ($1, $2, $3::date, 'Rutin', "
                   "$4, $5, $1, CASE WHEN $4 <> 'planned' THEN now() END) RETURNING id",
                   sales, customer.value_or(customer_), day, status, type)
        .Int64(0);
  }
  int64_t Count(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }

  // User 0 sends no Authorization header, and an empty peer means the fixture's own. A user id
  // that did not come from User() throws at the header lookup rather than going out unsigned.
  ForceAnswer Call(const std::string& method, const std::string& path, int64_t user = 0,
              const std::string& body = {}, const httpserver::Router* router = nullptr,
              const std::string& peer = {}) {
    httpserver::Request req;
    req.method = method;
    req.path = req.target = path;
    // The query is split off at the first question mark: "/visits?page=2" gives the path "/visits"
    // and the raw query "page=2", while the target keeps the full text.
    if (auto q = path.find('?'); q != std::string::npos) {
      req.path = path.substr(0, q);
      req.raw_query = path.substr(q + 1);
    }
    req.remote_ip = peer.empty() ? peer_ : peer;
    if (user != 0) req.headers.Set("Authorization", bearer_.at(user));
    if (!body.empty()) req.headers.Set("Content-Type", "application/json");
    req.body = body;
    httpserver::Response res;
    (router ? *router : Router()).Handle(req, res);
    // A handler that sets no status leaves 0, which is read as 200 here so that tests can compare
    // with the status a client would see.
    ForceAnswer a{res.status == 0 ? 200 : res.status, res.body, "", "", nullptr};
    boost::system::error_code ec;
    // The error code overload leaves a null value instead of throwing on a body that is not JSON,
    // so an empty 204 answer passes through and the error fields stay empty.
    a.json = json::parse(res.body, ec);
    if (!ec && a.json.is_object() && a.json.as_object().contains("error")) {
      a.code = std::string(a.json.at("error").at("code").as_string());
      a.message = std::string(a.json.at("error").at("message").as_string());
    }
    return a;
  }
  ForceAnswer Post(const std::string& path, int64_t user, const json::value& body) {
    return Call("POST", path, user, json::serialize(body));
  }
  static std::string V(int64_t id, const char* tail = "") {
    return "/api/v1/sales-tracking/visits/" + std::to_string(id) + tail;
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<redis::Client> redis_;
  std::shared_ptr<const httpserver::Router> router_;
  std::unique_ptr<auth::Service> tokens_;
  config::Config cfg_;
  fs::path dir_;
  std::string peer_;
  std::map<int64_t, std::string> bearer_;
  int64_t customer_ = 0;
};

// The grants the migrations seed for this domain, as a migrated database holds them.
TEST_F(SalesForce, SeededGrants) {
  // The expected grants are put together from groups that several roles share. Later tests rely on
  // this table: finance may create billing visits but not check in, and gm and bm hold no check-in
  // grant, so those tests hand it out per user.
  const std::string views = "sales_tracking.visits.view_own,sales_tracking.visits.view";
  const std::string work = "sales_tracking.visits.checkin,sales_tracking.visits.checkout";
  const std::string plans =
      "sales_tracking.activities.view,sales_tracking.activities.create,"
      "sales_tracking.routes.view,sales_tracking.routes.create";
  // Splits a comma list into a set, so neither the order of string_agg nor a repeated code
  // matters. Empty pieces are dropped: "a,,b" gives a and b, and an empty text runs the loop once
  // and gives an empty set.
  auto sorted = [](const std::string& csv) {
    std::set<std::string> out;
    size_t i = 0;
    while (i <= csv.size()) {
      size_t j = csv.find(',', i);
      if (j == std::string::npos) j = csv.size();
      if (j > i) out.insert(csv.substr(i, j - i));
      i = j + 1;
    }
    return out;
  };
  const std::map<std::string, std::string> want = {
      {"sales", views + "," + work + "," + plans + ",sales_tracking.locations.view," +
                    "sales.targets.view"},
      {"spv", views + "," + work + "," + plans +
                  ",sales_tracking.visits.create,sales_tracking.visits.create.routine,"
                  "sales.targets.view"},
      {"gm", plans + ",sales.targets.view,sales.targets.manage"},
      {"bm", plans + ",sales.targets.view"},
      {"finance", views + ",sales_tracking.visits.create,sales_tracking.visits.create.billing"},
      {"finance_head", views + ",sales_tracking.visits.create,sales_tracking.visits.create.billing"},
  };
  for (const auto& [role, codes] : want) {
    SCOPED_TRACE(role);
    // The underscore is escaped because LIKE reads a bare one as any single character. COALESCE
    // turns a role without rows into an empty text, which then fails the comparison as an empty
    // set instead of as a null read.
    auto r = pool_->QueryRow(
        "SELECT COALESCE(string_agg(permission, ','), '') FROM role_permissions WHERE role = $1 "
        "AND (permission LIKE 'sales\\_tracking.%' OR permission LIKE 'sales.targets.%')",
        role);
    EXPECT_EQ(sorted(r.String(0)), sorted(codes));
  }
  // No role holds the ping permission and none holds a wildcard over the tracking codes; the star
  // is a plain character in LIKE. That is why the ping test grants it to its users one by one.
  EXPECT_EQ(Count("SELECT count(*) FROM role_permissions WHERE permission = "
                  "'sales_tracking.locations.ping' OR permission LIKE 'sales\\_tracking.*%'"),
            0);
}

// Shared by scheduling an own visit and by both "me" lists, which refuse an account without an
// employee record with 422 and this text.
constexpr const char* kNoEmployee =
    "Akun ini belum terhubung ke data karyawan (employees) — hubungi HR untuk menautkannya";

// Follows one visit through its states: planned by finance, checked in by the supervisor, checked
// out by its own sales person. The refusals in between must leave it untouched, as the next step
// needs the state the last successful one left.
TEST_F(SalesForce, SchedulingAndWorkingWithTheSeededGrants) {
  const int64_t finance = User("fin@sf.test", "finance");
  const int64_t s1 = User("s1@sf.test", "sales");
  const int64_t s2 = User("s2@sf.test", "sales");
  const int64_t spv = User("spv@sf.test", "spv");
  const int64_t e1 = Employee("Sari", s1);
  Employee("Budi", s2);
  const int64_t gone = Customer("CUS-X", "Tutup", {}, std::nullopt, true);
  const std::string visits = "/api/v1/sales-tracking/visits";
  // Only the difference is compared at the end, so rows written before this point do not matter.
  // The refused requests in this test must not add to it.
  const int64_t logs_before = Count("SELECT count(*) FROM activity_logs");

  // Finance schedules a billing visit for a sales person without a record of its own.
  ForceAnswer billing = Post(visits, finance,
                        {{"sales_id", e1}, {"customer_id", customer_},
                         {"visit_date", "2026-03-10"}, {"visit_type", "billing"},
                         {"purpose", "Tagih faktur"}});
  ASSERT_EQ(billing.status, 201) << billing.body;
  EXPECT_EQ(billing.Int("sales_id"), e1);
  // The scheduler is an employee id and the finance user has no employee record, so there is
  // nothing to store. Planning for a named sales person works without one.
  EXPECT_TRUE(billing.Data().at("scheduled_by").is_null());
  EXPECT_EQ(billing.Str("status"), "planned");
  EXPECT_EQ(billing.Data().at("customer").at("name"), "Toko Alpha");
  EXPECT_EQ(billing.Data().at("customer").at("credit_limit"), "0");
  const int64_t id = billing.Int("id");

  struct Refusal {
    const char* name;
    int64_t user;
    json::object body;
    int status;
    std::string message;
  };
  // The first body names no visit type and is refused as a routine visit, which shows the default:
  // finance holds the billing grant only. The deleted customer is answered as if none had been
  // given, while the unknown sales person gets the answer for a broken reference. The last body
  // names no sales person, so the visit would be the supervisor's own and needs an employee
  // record.
  const Refusal refusals[] = {
      {"finance may not plan routine visits for others", finance,
       {{"sales_id", e1}, {"customer_id", customer_}, {"visit_date", "2026-03-10"},
        {"purpose", "Rutin"}},
       403, "you cannot schedule this visit type"},
      {"a deleted customer", spv,
       {{"sales_id", e1}, {"customer_id", gone}, {"visit_date", "2026-03-10"}, {"purpose", "x"}},
       400, "customer_id is required"},
      {"an unknown sales person", spv,
       {{"sales_id", 999999}, {"customer_id", customer_}, {"visit_date", "2026-03-10"},
        {"purpose", "x"}},
       400, "A referenced record does not exist."},
      {"spv has no record for an own visit", spv,
       {{"customer_id", customer_}, {"visit_date", "2026-03-10"}, {"purpose", "x"}}, 422,
       kNoEmployee},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    ForceAnswer a = Post(visits, r.user, r.body);
    EXPECT_EQ(a.status, r.status) << a.body;
    EXPECT_EQ(a.message, r.message);
  }

  // Finance cannot check in; another sales person's visit is not one's own.
  EXPECT_EQ(Call("POST", V(id, "/checkin"), finance, "{}").status, 403);
  // This user has the check-in grant and an employee record, so the 409 can only come from the
  // visit belonging to someone else.
  ForceAnswer not_mine = Call("POST", V(id, "/checkin"), s2, "{}");
  EXPECT_EQ(not_mine.status, 409);
  EXPECT_EQ(not_mine.message, "visit does not belong to you");
  // An empty JSON object is accepted by check-in, a missing body is not. The later calls therefore
  // send "{}" even when they have nothing to say.
  ForceAnswer no_body = Call("POST", V(id, "/checkin"), s1);
  EXPECT_EQ(no_body.status, 400);
  EXPECT_EQ(no_body.message, "Request body is required.");

  // The supervisor checks in anyone's visit; no position stores null.
  ForceAnswer in = Call("POST", V(id, "/checkin"), spv, "{}");
  ASSERT_EQ(in.status, 200) << in.body;
  EXPECT_EQ(in.Int("sales_id"), e1);
  EXPECT_EQ(in.Str("status"), "in_progress");
  EXPECT_TRUE(in.Data().at("check_in_lat").is_null());
  // The time is answered with the offset of the business zone, not in UTC.
  EXPECT_NE(in.Str("check_in_time").find("+07:00"), std::string::npos) << in.body;
  EXPECT_FALSE(in.Data().as_object().contains("photo_check_in"));
  // The visit is now in progress, and check-in takes planned visits only. The supervisor may work
  // this visit, so the refusal is about its state and not about rights.
  EXPECT_EQ(Call("POST", V(id, "/checkin"), spv, "{}").message, "visit is not checkable");

  ForceAnswer out = Post(V(id, "/checkout"), s1,
                    {{"lat", -6.2}, {"lng", 106.816666}, {"result", "Lunas"},
                     {"photo_url", "https://cdn.test/out.jpg"}});
  ASSERT_EQ(out.status, 200) << out.body;
  EXPECT_EQ(out.Str("status"), "completed");
  // The check-out answer echoes the photo, but the later read of the visit leaves the field out
  // altogether. The column is therefore read from the database to show that the photo was stored.
  EXPECT_EQ(out.Str("photo_check_out"), "https://cdn.test/out.jpg");
  EXPECT_EQ(out.Str("notes"), "");
  EXPECT_DOUBLE_EQ(out.Data().at("check_out_lng").to_number<double>(), 106.816666);
  EXPECT_EQ(pool_->QueryRow("SELECT photo_check_out FROM sales_visits WHERE id = $1", id).String(0),
            "https://cdn.test/out.jpg");
  EXPECT_EQ(Call("POST", V(id, "/checkout"), s1, "{}").message, "visit is not checkable");

  ForceAnswer read = Call("GET", V(id), s1);
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.Str("result"), "Lunas");
  EXPECT_FALSE(read.Data().as_object().contains("photo_check_out"));
  // An id that is not a number is answered as an unknown visit, not as a bad request.
  EXPECT_EQ(Call("GET", "/api/v1/sales-tracking/visits/abc", s1).message, "Not found");

  // One activity-log row per successful write: creation, check-in, check-out.
  EXPECT_EQ(Count("SELECT count(*) FROM activity_logs") - logs_before, 3);
}

TEST_F(SalesForce, WhoWorksAnotherSalesPersonsVisit) {
  // The added role grant gets the superadmin case past the route's permission, so that what it
  // tests is the rule on whose visit may be worked.
  pool_->Exec("INSERT INTO role_permissions (role, permission) VALUES "
              "('superadmin', 'sales_tracking.visits.checkin')");
  const int64_t owner = User("e1@sf.test", "sales");
  const int64_t sales_id = Employee("Pemilik", owner);
  const std::string checkin = R"({"sales_tracking.visits.checkin": true})";
  struct Case {
    const char* role;
    std::optional<std::string> permissions;
    int status;
  };
  // The last two cases share a role and differ in one grant: a sales person who may create visits
  // for others may also work them, and one without that grant gets 409 for another's visit. The gm
  // and bm cases carry the check-in permission themselves because the seeds give them none.
  const Case cases[] = {
      {"admin", std::nullopt, 200},
      {"owner", std::nullopt, 200},
      {"superadmin", std::nullopt, 200},
      {"gm", checkin, 200},
      {"bm", checkin, 200},
      {"spv", std::nullopt, 200},
      {"sales", R"({"sales_tracking.visits.create": true})", 200},
      {"sales", std::nullopt, 409},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.role) + (c.permissions ? " " + *c.permissions : ""));
    const int64_t user = User("who" + std::to_string(++n) + "@sf.test", c.role, c.permissions);
    // The user gets an employee record different from the visit's owner, so a refusal cannot be
    // blamed on a missing record. The visit is new in each round because a check-in uses up the
    // planned state.
    Employee("Lain " + std::to_string(n), user);
    const int64_t id = Visit(sales_id);
    ForceAnswer a = Call("POST", V(id, "/checkin"), user, "{}");
    EXPECT_EQ(a.status, c.status) << a.body;
    if (a.status == 200) {
      // Checking in for a colleague leaves the visit with its sales person; it does not pass to
      // whoever did the work.
      EXPECT_EQ(a.Int("sales_id"), sales_id);
    }
  }
}

TEST_F(SalesForce, TwoCheckInsOfOneVisitAtOnce) {
  const int64_t spv = User("spv@sf.test", "spv");
  const int64_t sales_id = Employee("Sari", std::nullopt);
  // Builds the router before the threads start, because the first use of Router() assigns a shared
  // member.
  Router();
  // Several rounds, since the two requests do not have to overlap in any single one. Each round
  // needs a new planned visit.
  for (int round = 0; round < 5; ++round) {
    const int64_t id = Visit(sales_id);
    ForceAnswer a, b;
    std::thread t1([&] { a = Call("POST", V(id, "/checkin"), spv, "{}"); });
    std::thread t2([&] { b = Call("POST", V(id, "/checkin"), spv, "{}"); });
    t1.join();
    t2.join();
    // Either thread may win, so the statuses are compared without their order: one 200 and one
    // 409. Two 200s would mean both requests had read the visit as planned before either wrote it.
    // The answers are read after both joins, when the threads no longer touch them.
    std::multiset<int> got{a.status, b.status};
    EXPECT_EQ(got, (std::multiset<int>{200, 409})) << a.body << " / " << b.body;
  }
}

TEST_F(SalesForce, VisitAndRouteLists) {
  const int64_t s1 = User("s1@sf.test", "sales");
  const int64_t nobody = User("n@sf.test", "sales");
  // A role without seeded grants, but with an employee record below: this user can tell a missing
  // permission apart from a missing record.
  const int64_t bare = User("bare@sf.test", "route_test_nothing");
  const int64_t e1 = Employee("Sari", s1);
  const int64_t e2 = Employee("Budi", std::nullopt);
  Employee("Bare", bare);
  const int64_t early = Visit(e1, "planned", "2026-03-01");
  const int64_t late = Visit(e1, "completed", "2026-03-05", std::nullopt, "billing");
  const int64_t undated = Visit(e1, "planned", std::nullopt);
  const int64_t other = Visit(e2, "planned", "2026-03-03");

  // Keeps the order of the answer, so the cases below check the sorting together with the filter.
  auto ids = [](const ForceAnswer& a) {
    std::vector<int64_t> out;
    for (const auto& v : a.Data().as_array()) out.push_back(v.at("id").as_int64());
    return out;
  };
  const std::string all = "/api/v1/sales-tracking/visits";
  struct Case {
    std::string query;
    std::vector<int64_t> want;
  };
  // The order is undated first, then the newest date: none, 5 March, 3 March, 1 March. A date
  // filter drops the undated visit, so 2 to 4 March leaves only the one of 3 March. A date that
  // cannot be read is ignored and gives the full list, while an unknown match on the status gives
  // an empty one.
  const Case cases[] = {
      {"", {undated, late, other, early}},
      {"?status=planned", {undated, other, early}},
      {"?visit_type=billing", {late}},
      {"?date_from=2026-03-02&date_to=2026-03-04", {other}},
      {"?date_from=abc", {undated, late, other, early}},
      {"?status=cancelled", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ForceAnswer a = Call("GET", all + c.query, s1);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(ids(a), c.want);
    EXPECT_TRUE(a.Data().is_array());
  }
  ForceAnswer first = Call("GET", all, s1);
  EXPECT_EQ(first.Pagination().at("current_page"), 1);
  EXPECT_EQ(first.Pagination().at("per_page"), 20);
  EXPECT_EQ(first.Data().at(1).at("sales_name"), "Sari");
  // A page size beyond the limit falls back to the default of 20 instead of being cut down to the
  // largest allowed.
  EXPECT_EQ(Call("GET", all + "?per_page=500", s1).Pagination().at("per_page"), 20);
  // Four visits at three a page make two pages, and the second holds just the oldest one.
  ForceAnswer page2 = Call("GET", all + "?page=2&per_page=3", s1);
  EXPECT_EQ(ids(page2), std::vector<int64_t>{early});
  EXPECT_EQ(page2.Pagination().at("total"), 4);
  EXPECT_EQ(page2.Pagination().at("last_page"), 2);

  // The same user sees a colleague's visit in the full list above, but the own list drops it and
  // keeps the order.
  ForceAnswer mine = Call("GET", all + "/me", s1);
  EXPECT_EQ(ids(mine), (std::vector<int64_t>{undated, late, early}));
  for (const char* path : {"/api/v1/sales-tracking/visits/me", "/api/v1/sales-tracking/routes/me"}) {
    ForceAnswer a = Call("GET", path, nobody);
    EXPECT_EQ(a.status, 422) << path;
    EXPECT_EQ(a.message, kNoEmployee);
  }
  // Open to any signed-in user with an employee record, whatever the grants.
  ForceAnswer routes = Call("GET", "/api/v1/sales-tracking/routes/me", bare);
  EXPECT_EQ(routes.status, 200) << routes.body;
  // A search backwards from position 0 can only match at the start, so this is a prefix test. An
  // empty list must be written as [] and not as null.
  EXPECT_EQ(routes.body.rfind("{\"data\":[],", 0), 0u) << routes.body;
}

// The customers with their visit counts: every visit of any status counts,
// deleted customers are left out, the most visited first then by id, with
// the search, the city and the page applied.
TEST_F(SalesForce, CustomerLocationsWithTheirVisitCounts) {
  // The permission is given to the user directly, although the role has it in the seeds as well,
  // so this test does not depend on the seeded table.
  const int64_t viewer =
      User("loc@sf.test", "sales", R"({"sales_tracking.locations.view": true})");
  const int64_t e1 = Employee("Sari", std::nullopt);
  const int64_t beta = Customer("CUS-B", "Toko Beta", {.city = "Bandung"});
  const int64_t gamma = Customer("CUS-G", "Warung Gamma", {.city = "Bandung"});
  const int64_t delta = Customer("CUS-D", "Toko Delta", {.city = "Jakarta"});
  const int64_t gone = Customer("CUS-X", "Toko Hapus", {}, std::nullopt, true);
  // Three visits of different statuses for one customer and two for another, one of them undated,
  // show that neither the status nor a missing date keeps a visit out of the count. The visit to
  // the deleted customer must not bring that customer back into the list.
  for (const char* status : {"planned", "completed", "cancelled"}) Visit(e1, status, "2026-03-01", beta);
  Visit(e1, "in_progress", "2026-03-02", delta);
  Visit(e1, "completed", std::nullopt, delta);
  Visit(e1, "planned", "2026-03-03", customer_);
  Visit(e1, "planned", "2026-03-03", gone);

  using Row = std::pair<int64_t, int64_t>;  // id, visit_count
  auto rows = [](const ForceAnswer& a) {
    std::vector<Row> out;
    for (const auto& v : a.Data().as_array()) {
      out.emplace_back(v.at("id").as_int64(), v.at("visit_count").as_int64());
    }
    return out;
  };
  struct Case {
    std::string query;
    std::vector<Row> want;
    int64_t total;
  };
  // The customers without a visit (the migrations' own among them), by id.
  std::vector<Row> unvisited;
  // The migrations insert customers of their own, so the ones without visits are read from the
  // database rather than written down here.
  auto zero = pool_->Query(
      "SELECT id FROM customers WHERE deleted_at IS NULL AND id NOT IN ($1, $2, $3) ORDER BY id",
      beta, delta, customer_);
  for (int r = 0; r < zero.Rows(); ++r) unvisited.emplace_back(zero.Int64(r, 0), 0);
  // The only customer made after this one that is not deleted has visits, so this must be the
  // highest id among the unvisited. The check stops the test early if the expected list would be
  // built on a wrong order.
  ASSERT_EQ(unvisited.back(), Row(gamma, 0));
  std::vector<Row> all = {{beta, 3}, {delta, 2}, {customer_, 1}};
  all.insert(all.end(), unvisited.begin(), unvisited.end());
  const auto n = static_cast<int64_t>(all.size());
  // The search ignores case and looks at the code as well as the name: "TOKO" finds three names
  // and "cus-g" one code. With two on a page, the second page skips the customers with 3 and 2
  // visits and starts at the one with a single visit, followed by the first unvisited. The total
  // stays the full count whatever the page.
  const Case cases[] = {
      {"?per_page=100", all, n},
      {"?search=TOKO", {{beta, 3}, {delta, 2}, {customer_, 1}}, 3},
      {"?search=cus-g", {{gamma, 0}}, 1},
      {"?city=Bandung", {{beta, 3}, {gamma, 0}}, 2},
      {"?page=2&per_page=2", {{customer_, 1}, unvisited.front()}, n},
      {"?search=nothing", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ForceAnswer a = Call("GET", "/api/v1/sales-tracking/locations" + c.query, viewer);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(rows(a), c.want);
    EXPECT_EQ(a.Pagination().at("total"), c.total);
  }
  ForceAnswer first = Call("GET", "/api/v1/sales-tracking/locations?per_page=1", viewer);
  EXPECT_EQ(first.Data().at(0).at("name"), "Toko Beta");
  EXPECT_EQ(first.Data().at(0).at("city"), "Bandung");
  EXPECT_EQ(first.Data().at(0).at("is_active"), true);
}

TEST_F(SalesForce, ActivitiesAndRoutes) {
  const int64_t s1 = User("s1@sf.test", "sales");
  const int64_t nobody = User("n@sf.test", "sales");
  const int64_t e1 = Employee("Sari", s1);
  const std::string activities = "/api/v1/sales-tracking/activities";
  const int64_t visits_before = Count("SELECT count(*) FROM sales_visits");

  // An activity for a customer without a visit named makes one of its own, already completed. It
  // also lacks a description, which is then filled from the notes.
  ForceAnswer call = Post(activities, s1,
                     {{"customer_id", customer_}, {"activity_date", "2026-03-10"},
                      {"activity_type", "call"}, {"notes", "Telepon pemilik"}});
  ASSERT_EQ(call.status, 201) << call.body;
  EXPECT_EQ(call.Str("description"), "Telepon pemilik");
  EXPECT_EQ(call.Str("notes"), "Telepon pemilik");
  const std::string time = call.Str("time");
  // The value depends on when the test runs, so only the shape is checked: five characters with a
  // colon in the middle, such as 09:30.
  ASSERT_EQ(time.size(), 5u);
  EXPECT_EQ(time[2], ':');
  const int64_t visit = call.Int("sales_visit_id");
  // Joins four columns into one text so that a single comparison covers them. A null in one of
  // them would make the whole text null and fail it too.
  auto v = pool_->QueryRow(
      "SELECT status || '/' || visit_type || '/' || purpose || '/' || customer_id::text "
      "FROM sales_visits WHERE id = $1",
      visit);
  EXPECT_EQ(v.String(0), "completed/routine/Aktivitas call/" + std::to_string(customer_));
  EXPECT_EQ(Call("POST", V(visit, "/checkin"), s1, "{}").message, "visit is not checkable");

  // With a visit named no visit is made; visit 0 is refused by the reference.
  EXPECT_EQ(Post(activities, s1,
                 {{"customer_id", customer_}, {"sales_visit_id", visit},
                  {"activity_date", "2026-03-11"}, {"activity_type", "meeting"}})
                .status,
            201);
  // Zero is not taken as "no visit named": it is passed on as a reference and refused, since there
  // is no visit 0.
  ForceAnswer zero = Post(activities, s1,
                     {{"sales_visit_id", 0}, {"activity_date", "2026-03-11"},
                      {"activity_type", "call"}});
  EXPECT_EQ(zero.status, 400);
  EXPECT_EQ(zero.message, "A referenced record does not exist.");
  // A refused type takes the visit it would have left with it.
  ForceAnswer bogus = Post(activities, s1,
                      {{"customer_id", customer_}, {"activity_date", "2026-03-11"},
                       {"activity_type", "bogus"}});
  EXPECT_EQ(bogus.status, 400);
  EXPECT_EQ(bogus.message, "One of the submitted values is not allowed.");
  // One more than at the start: the visit made by the first call. The activity that named a visit
  // made none, and the refused type left none behind, so visit and activity are written together
  // or not at all.
  EXPECT_EQ(Count("SELECT count(*) FROM sales_visits"), visits_before + 1);
  // Without a record: allowed for a named sales person only.
  EXPECT_EQ(Post(activities, nobody,
                 {{"sales_id", e1}, {"activity_date", "2026-03-12"}, {"activity_type", "note"}})
                .status,
            201);
  // Neither the body nor the account gives a sales person here, so there is nobody to book the
  // activity on.
  EXPECT_EQ(Post(activities, nobody, {{"activity_date", "2026-03-12"}, {"activity_type", "note"}})
                .status,
            422);
  EXPECT_EQ(Post(activities, s1, {{"activity_type", "note"}}).message,
            "activity_date is required");

  ForceAnswer calls = Call("GET", activities + "?type=call", s1);
  ASSERT_EQ(calls.status, 200) << calls.body;
  ASSERT_EQ(calls.Data().as_array().size(), 1u);
  EXPECT_EQ(calls.Data().at(0).at("customer_name"), "Toko Alpha");
  EXPECT_EQ(calls.Data().at(0).at("sales_name"), "Sari");
  // The call, the meeting and the note; the refused requests are not among them.
  EXPECT_EQ(Call("GET", activities, s1).Pagination().at("total"), 3);

  // Routes: today in the business zone, the count of planned customers.
  const std::string routes = "/api/v1/sales-tracking/routes";
  ForceAnswer route = Post(routes, s1,
                      {{"name", "Rute Senin"},
                       {"planned_customers", json::array{{{"customer_id", customer_},
                                                          {"order", 1},
                                                          {"estimated_time", "09:00"}}}}});
  ASSERT_EQ(route.status, 201) << route.body;
  // The route was sent without a date. The expected one is worked out in the business zone, as the
  // UTC date is still yesterday's during the first seven hours of a day there.
  EXPECT_EQ(route.Str("route_date"),
            timeutil::BusinessClock::FormatDate(
                timeutil::BusinessClock(timeutil::LocateOrUTC("Asia/Jakarta")).Today()));
  EXPECT_EQ(route.Int("location_count"), 1);
  // Two incomplete bodies show the order of the checks: with the name missing and the customers
  // empty, the name is reported first.
  EXPECT_EQ(Post(routes, s1, {{"name", "Kosong"}}).message, "planned_customers is required");
  EXPECT_EQ(Post(routes, s1, {{"planned_customers", json::array{}}}).message, "name is required");
  // Puts an object where the list expects an array, which the API would not have stored. The list
  // must still answer, with an empty array for that route, and it carries no location count,
  // unlike the answer to the creation.
  pool_->Exec("UPDATE sales_routes SET planned_customers = '{\"a\": 1}' WHERE id = $1",
              route.Int("id"));
  ForceAnswer listed = Call("GET", routes, s1);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.Data().at(0).at("planned_customers"), json::array{});
  EXPECT_FALSE(listed.Data().at(0).as_object().contains("location_count"));
  EXPECT_EQ(listed.Data().at(0).at("sales_name"), "Sari");
}

TEST_F(SalesForce, PingsAndTheLiveMap) {
  // The permission is given per user because no role has it in the seeds.
  const int64_t s1 = User("s1@sf.test", "sales", R"({"sales_tracking.locations.ping": true})");
  const int64_t s2 = User("s2@sf.test", "sales", R"({"sales_tracking.locations.ping": true})");
  const int64_t viewer = User("v@sf.test", "admin");
  const int64_t e1 = Employee("Sari", s1);
  const int64_t e2 = Employee("Budi", s2);
  // An inactive sales person and an active employee of another department, neither of whom may
  // turn up in the picker of sales employees further down.
  Employee("Nonaktif", std::nullopt, "sales", false);
  Employee("Gudang", std::nullopt, "warehouse");
  const std::string ping = "/api/v1/sales-tracking/locations/ping";
  const int64_t logs_before = Count("SELECT count(*) FROM activity_logs");
  auto pings = [&] { return Count("SELECT count(*) FROM sales_locations"); };

  ForceAnswer empty = Post(ping, s1, {{"locations", json::array{}}});
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.message, "locations is required");
  // A ping with a longitude only: the missing latitude is stored as 0 and the missing stamp as the
  // current time. The answer has no body, which is why the text is compared and not parsed data.
  ForceAnswer one = Post(ping, s1, {{"locations", json::array{{{"longitude", 106.8}}}}});
  EXPECT_EQ(one.status, 204);
  EXPECT_EQ(one.body, "");
  EXPECT_EQ(Count("SELECT count(*) FROM sales_locations WHERE latitude = 0 AND "
                  "recorded_at > now() - interval '1 minute'"),
            1);
  // The fixes of a batch are stored one by one, not as a unit. The second is out of range and ends
  // the batch with 400, yet the count below is 2: the single ping from before and one fix of this
  // batch.
  ForceAnswer batch = Post(ping, s1,
                      {{"locations", json::array{{{"latitude", 1}}, {{"latitude", 123}},
                                                 {{"latitude", 3}}}}});
  EXPECT_EQ(batch.status, 400);
  EXPECT_EQ(batch.message, "One of the submitted numbers is out of range.");
  EXPECT_EQ(pings(), 2);
  // Two more refusals, a battery level out of range and a stamp that is not a time, and neither
  // adds a row.
  EXPECT_EQ(Post(ping, s1, {{"locations", json::array{{{"battery_level", 70000}}}}}).status, 400);
  EXPECT_EQ(Post(ping, s1, {{"locations", json::array{{{"recorded_at", "yesterday"}}}}}).status,
            400);
  EXPECT_EQ(pings(), 2);

  // The newest fix by its own stamp: a late older batch never moves it back,
  // a future stamp stays current; a month-old position is still listed.
  auto at = [](int hours) {
    return timeutil::BusinessClock(nullptr).FormatRFC3339(
        date::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
        std::chrono::hours(hours));
  };
  // The fix stamped an hour ahead comes first and the one from two hours ago after it, so the
  // latest to arrive is not the newest. Taking the order of arrival would put the person at -6.3
  // instead of -6.1.
  ASSERT_EQ(Post(ping, s1, {{"locations", json::array{{{"latitude", -6.1},
                                                       {"recorded_at", at(1)},
                                                       {"battery_level", 80}}}}})
                .status,
            204);
  ASSERT_EQ(Post(ping, s1, {{"locations", json::array{{{"latitude", -6.3},
                                                       {"recorded_at", at(-2)}}}}})
                .status,
            204);
  ASSERT_EQ(Post(ping, s2, {{"locations", json::array{{{"latitude", -7.5},
                                                       {"recorded_at", at(-24 * 31)}}}}})
                .status,
            204);
  // Both routes give the same list, one row for each of the two people although the first has sent
  // several fixes. The colleague's 31 day old position is still there, so age alone does not drop
  // anyone.
  for (const char* path : {"/api/v1/sales-tracking/locations/current",
                           "/api/v1/sales-tracking/livemap"}) {
    SCOPED_TRACE(path);
    ForceAnswer cur = Call("GET", path, viewer);
    ASSERT_EQ(cur.status, 200) << cur.body;
    ASSERT_EQ(cur.Data().as_array().size(), 2u);
    EXPECT_EQ(cur.Data().at(0).at("sales_id"), e1);
    EXPECT_DOUBLE_EQ(cur.Data().at(0).at("latitude").to_number<double>(), -6.1);
    EXPECT_EQ(cur.Data().at(0).at("battery_level"), 80);
    EXPECT_EQ(cur.Data().at(1).at("sales_id"), e2);
  }

  ForceAnswer picker = Call("GET", "/api/v1/sales-tracking/visits/sales-employees", viewer);
  ASSERT_EQ(picker.status, 200) << picker.body;
  // The serialized text pins the fields and the order by name: Budi comes before Sari although his
  // employee id is the higher one. The inactive person and the warehouse employee are missing, as
  // they should be.
  EXPECT_EQ(json::serialize(picker.Data()),
            R"([{"id":)" + std::to_string(e2) + R"(,"name":"Budi"},{"id":)" +
                std::to_string(e1) + R"(,"name":"Sari"}])");

  // A customer without visits, to show that it is listed with 0 instead of being lost in the join
  // with the visits.
  const int64_t quiet = Customer("CUS-B", "Toko Beta", {.city = "Bandung"});
  Customer("CUS-Z", "Toko Hapus", {}, std::nullopt, true);
  Visit(e1);
  Visit(e1, "cancelled");
  ForceAnswer customers = Call("GET", "/api/v1/sales-tracking/locations", viewer);
  ASSERT_EQ(customers.status, 200) << customers.body;
  // The most visited first; no visits count 0; the deleted one left out.
  EXPECT_EQ(customers.Data().at(0).at("id"), customer_);
  EXPECT_EQ(customers.Data().at(0).at("visit_count"), 2);
  std::map<int64_t, int64_t> counts;
  for (const auto& c : customers.Data().as_array()) {
    counts[c.at("id").as_int64()] = c.at("visit_count").as_int64();
  }
  EXPECT_EQ(counts.at(quiet), 0);
  // The map has one entry per id, so its size equals the number of customers not deleted only if
  // none is missing from the answer.
  EXPECT_EQ(static_cast<int64_t>(counts.size()),
            Count("SELECT count(*) FROM customers WHERE deleted_at IS NULL"));
  EXPECT_EQ(Call("GET", "/api/v1/sales-tracking/locations?search=beta&city=Bandung", viewer)
                .Pagination()
                .at("total"),
            1);

  // Location routes leave no activity-log row.
  EXPECT_EQ(Count("SELECT count(*) FROM activity_logs") - logs_before, 0);
}

TEST_F(SalesForce, TrackingLimiterCountsEveryPingRequest) {
  // This user is refused with 403 for lack of the permission, and those refusals still use up the
  // limit: the limiter counts before the permission is checked.
  const int64_t refused = User("r@sf.test", "sales");  // no ping permission
  const std::string ping = "/api/v1/sales-tracking/locations/ping";
  const std::string body = R"({"locations":[{"latitude":1}]})";
  // The window is a calendar minute: a run that straddles two is repeated.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A new peer for each attempt, so that the repeat starts at zero and does not carry over
    // requests from the first.
    const std::string peer = RandomPeer();
    const auto start = testdb::ClockMinute();
    std::vector<int> statuses;
    for (int i = 0; i < 61; ++i) {
      // With a limit of 60, the requests numbered 1 to 60 must pass the limiter and end in 403,
      // and number 61 must be stopped with 429. The statuses are collected first and judged once
      // the minute is known to be the same.
      statuses.push_back(Call("POST", ping, refused, body, nullptr, peer).status);
    }
    if (testdb::ClockMinute() != start) continue;
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 403), 60);
    EXPECT_EQ(statuses.back(), 429);
    break;
  }
  // Without Redis the route has no limit.
  auto unlimited = Build(nullptr);
  const std::string peer = RandomPeer();
  for (int i = 0; i < 61; ++i) {
    ASSERT_EQ(Call("POST", ping, refused, body, unlimited.get(), peer).status, 403) << i;
  }
}

// ---- targets ----

class Targets : public SalesForce {
 protected:
  // The skip in the base fixture returns from that function only, so it has to be checked again
  // here: User() would otherwise use a pool that was never opened.
  void SetUp() override {
    SalesForce::SetUp();
    if (IsSkipped()) return;
    gm_ = User("gm@sf.test", "gm");
  }
  // The amount travels as text and is cast to numeric in the statement, so no cents are lost in a
  // double. `sales` is an employee id while `supervisor` is a user id; mixing them up would credit
  // the wrong person. The running number keeps the order numbers apart within a test.
  int64_t Order(int64_t customer, const std::string& amount, const std::string& status = "confirmed",
                const std::string& type = "regular", const std::string& day = "2026-03-15",
                std::optional<int64_t> sales = std::nullopt,
                std::optional<int64_t> supervisor = std::nullopt,
                std::optional<std::string> shipping = std::nullopt) {
    return pool_
        ->QueryRow("INSERT INTO sales_orders (so_number, customer_id, order_date, status, "
                   "order_type, total_amount, remaining_amount, sales_id, supervisor_id, "
                   "shipping_address) VALUES ('SO-' || $1::text, $2, $3::date, $4, $5, $6::numeric, "
                   "$6::numeric, $7, $8, $9) RETURNING id",
                   std::to_string(++orders_), customer, day, status, type, amount, sales,
                   supervisor, shipping)
        .Int64(0);
  }
  // Sent by the gm unless another user is given, since changing targets is reserved for that role.
  ForceAnswer Create(const json::object& body, int64_t user = 0) {
    return Post("/api/v1/sales-targets", user ? user : gm_, body);
  }
  // A target for March 2026, the month the orders above fall in by default. With the default
  // amount of 1000, the percentage is the achieved amount divided by ten.
  json::object Target(const char* level, const char* scope, const std::string& name,
                      int64_t pic, const char* amount = "1000") {
    return {{"period", "2026-03"}, {"role_level", level}, {"scope_level", scope},
            {"scope_name", name}, {"user_id", pic}, {"target_amount", amount}};
  }
  int64_t gm_ = 0;
  int orders_ = 0;
};

TEST_F(Targets, LiveAchievementByLevelTerritoryAndPIC) {
  const int64_t bm_user = User("bm@sf.test", "bm");
  // The second bm and the second sales user get no employee record. The two levels treat that
  // differently, which the cases below show.
  const int64_t bm_bare = User("bm2@sf.test", "bm");
  const int64_t sales_user = User("s@sf.test", "sales");
  const int64_t sales_bare = User("s2@sf.test", "sales");
  const int64_t bm_emp = Employee("BM", bm_user, "sales", true, "Kota Alpha");
  const int64_t sales_emp = Employee("Sales", sales_user, "sales", true, "Gamma");

  // The places are chosen for the matching rules: a city with and without its prefix, in capitals,
  // and as part of a longer name; one customer with the district only in the address; and one
  // whose address names the district while its own district column says something else. The
  // deleted customer is assigned to the sales person, so its orders still belong to someone.
  const int64_t alpha = Customer("C1", "Alpha 1", {.city = "Alpha", .kecamatan = "Kec Satu"});
  const int64_t upper = Customer("C2", "Alpha 2", {.city = "KOTA ALPHA"});
  const int64_t ville = Customer("C3", "Alpha 3", {.city = "Kota Alphaville", .desa = "Desa Satu"});
  const int64_t beta = Customer("C4", "Beta", {.city = "Beta", .address = "Jl. Kec Satu 5"});
  const int64_t filled = Customer("C5", "Isi", {.address = "Kec Satu", .kecamatan = "Lain"});
  const int64_t gone = Customer("C6", "Hapus", {.city = "Alpha"}, sales_emp, true);

  Order(alpha, "100", "confirmed", "regular", "2026-03-15", std::nullopt, bm_user);
  Order(upper, "200", "paid");
  Order(ville, "300", "delivered", "regular", "2026-03-15", sales_emp);
  Order(beta, "400", "invoiced");
  Order(filled, "500");
  Order(gone, "600", "shipped");
  // Never counted: point of sale, draft, pending, cancelled, another month.
  Order(alpha, "7000", "confirmed", "pos");
  Order(alpha, "7000", "draft");
  Order(alpha, "7000", "pending_approval");
  Order(alpha, "7000", "cancelled");
  Order(alpha, "7000", "confirmed", "regular", "2026-02-28");
  // Three of the five visits are completed and can count. The planned one and the one in progress
  // lie in the same month and must not.
  Visit(bm_emp, "completed", "2026-03-02", alpha);
  Visit(sales_emp, "completed", "2026-03-03", ville);
  Visit(sales_emp, "completed", "2026-03-04", beta);
  Visit(sales_emp, "planned", "2026-03-04", alpha);
  Visit(sales_emp, "in_progress", "2026-03-04", alpha);

  struct Case {
    const char* name;
    json::object body;
    const char* amount;
    int orders;
    int visits;
    double pct;
  };
  // For Kota Alpha the orders of 100, 200, 300 and 600 make 1200, which is 120 percent of 1000.
  // The Gamma target has no orders but two visits, matched by the city of the visiting sales
  // person. The sales person's 900 is the own order of 300 plus 600 from the assigned customer,
  // and 900 of 2100 is 42.857, shown as 42.9. A target amount of 0 gives 0 percent instead of a
  // division by zero.
  const Case cases[] = {
      {"gm Kota Alpha: Alpha, KOTA ALPHA, Kota Alphaville, deleted customer",
       Target("gm", "kota", "Kota Alpha", gm_), "1200", 4, 2, 120},
      {"gm by the sales person's city", Target("gm", "kota", "Gamma", gm_), "0", 0, 2, 0},
      {"gm everything", Target("gm", "kota", "-", gm_, "0"), "2100", 6, 3, 0},
      {"bm on the district, address fallback only where it is empty",
       Target("bm", "kecamatan", "Kec Satu", bm_user, "300"), "100", 1, 1, 33.3},
      {"bm without employee: supervised orders only, no visits",
       Target("bm", "kecamatan", "-", bm_bare), "0", 0, 0, 0},
      {"sales on the village", Target("sales", "desa", "Desa Satu", sales_user), "300", 1, 1, 30},
      {"sales everywhere", Target("sales", "desa", "-", sales_user, "2100"), "900", 2, 2, 42.9},
      {"sales without employee: the whole village",
       Target("sales", "desa", "-", sales_bare, "3000"), "2100", 6, 3, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForceAnswer a = Create(c.body);
    ASSERT_EQ(a.status, 201) << a.body;
    EXPECT_EQ(a.Str("achieved_amount"), c.amount);
    EXPECT_EQ(a.Int("achieved_orders"), c.orders);
    EXPECT_EQ(a.Int("achieved_visits"), c.visits);
    EXPECT_DOUBLE_EQ(a.Data().at("achievement_pct").to_number<double>(), c.pct);
    // The figure is also stored on the target. The column has two decimals and the answer drops
    // trailing zeros, so "1200" is compared with "1200.00".
    EXPECT_EQ(pool_->QueryRow("SELECT achieved_amount::text FROM sales_targets WHERE id = $1",
                              a.Int("id"))
                  .String(0),
              std::string(c.amount) + ".00");
  }

  // A deleted PIC (user_id null) counts the whole territory.
  ForceAnswer orphan = Create(Target("bm", "kecamatan", "-", bm_bare));
  pool_->Exec("UPDATE sales_targets SET user_id = NULL WHERE id = $1", orphan.Int("id"));
  // A level outside the table (after an update) counts nothing.
  ForceAnswer odd = Create(Target("spv", "kelurahan", "-", gm_));
  pool_->Exec("UPDATE sales_targets SET role_level = 'direktur' WHERE id = $1", odd.Int("id"));
  ForceAnswer list = Call("GET", "/api/v1/sales-targets?period=2026-03", gm_);
  ASSERT_EQ(list.status, 200) << list.body;
  for (const auto& t : list.Data().as_array()) {
    if (t.at("id") == orphan.Int("id")) {
      EXPECT_EQ(t.at("achieved_orders"), 6);
    }
    if (t.at("id") == odd.Int("id")) {
      EXPECT_EQ(t.at("achieved_orders"), 0);
    }
  }
  // An unknown level is sorted behind the known ones.
  EXPECT_EQ(list.Data().as_array().back().at("role_level"), "direktur");

  // A second read writes nothing.
  const std::string before = pool_->QueryRow(
      "SELECT string_agg(xmin::text, ',' ORDER BY id) FROM sales_targets").String(0);
  Call("GET", "/api/v1/sales-targets?period=2026-03", gm_);
  EXPECT_EQ(pool_->QueryRow("SELECT string_agg(xmin::text, ',' ORDER BY id) FROM sales_targets")
                .String(0),
            before);
}

TEST_F(Targets, SummaryVisibilityAndTheChangeGate) {
  const int64_t bm = User("bm@sf.test", "bm");
  // Holds the permission to manage targets but not the gm role, which the change gate checks
  // separately.
  const int64_t bm_manage = User("bm2@sf.test", "bm", R"({"sales.targets.manage": true})");
  const int64_t admin = User("a@sf.test", "admin");

  ForceAnswer empty = Call("GET", "/api/v1/sales-targets/summary?period=2030-01", bm);
  ASSERT_EQ(empty.status, 200) << empty.body;
  // The summary has a row for each of the four levels even in a month without targets, in the
  // order gm, bm, spv, sales. Index 3 is therefore the sales row and index 1, further down, the bm
  // row.
  ASSERT_EQ(empty.Data().as_array().size(), 4u);
  EXPECT_EQ(json::serialize(empty.Data().at(3)),
            R"({"role_level":"sales","scope_level":"desa","target_count":0,"target_amount":"0",)"
            R"("achieved_amount":"0","achievement_pct":0,"target_orders":0,"achieved_orders":0,)"
            R"("target_visits":0,"achieved_visits":0})");
  EXPECT_EQ(Call("GET", "/api/v1/sales-targets?period=2030-01", bm).body.rfind("{\"data\":[],", 0), 0u);

  ASSERT_EQ(Create(Target("bm", "kecamatan", "A", bm)).status, 201);
  // Three decimals go in, and the summary answers 1000 plus 500.555 as "1500.56", with two.
  ASSERT_EQ(Create(Target("bm", "kecamatan", "B", bm_manage, "500.555")).status, 201);
  // The list shows a bm the own target only, while the summary for the same user counts both bm
  // targets. The admin sees both in the list too.
  ForceAnswer own = Call("GET", "/api/v1/sales-targets?period=2026-03", bm);
  ASSERT_EQ(own.Data().as_array().size(), 1u);
  EXPECT_EQ(own.Data().at(0).at("user_name"), "bm@sf.test");
  ForceAnswer summary = Call("GET", "/api/v1/sales-targets/summary?period=2026-03", bm);
  EXPECT_EQ(summary.Data().at(1).at("target_count"), 2);
  EXPECT_EQ(summary.Data().at(1).at("target_amount"), "1500.56");
  EXPECT_EQ(Call("GET", "/api/v1/sales-targets?period=2026-03", admin).Data().as_array().size(),
            2u);

  const int64_t logs_before = Count("SELECT count(*) FROM activity_logs");
  const std::string gate = "Hanya GM yang dapat menetapkan atau mengubah target sales";
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/v1/sales-targets"},
           {"PUT", "/api/v1/sales-targets/1"},
           {"DELETE", "/api/v1/sales-targets/1"}}) {
    SCOPED_TRACE(method);
    // Two checks in a row: without the permission the answer is "Forbidden", and with it a user
    // who is not gm still gets the text of the gate. The body is a valid target, so the refusal
    // cannot come from its contents.
    ForceAnswer a = Call(method, path, bm_manage, json::serialize(Target("bm", "kecamatan", "A", bm)));
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.message, gate);
    EXPECT_EQ(Call(method, path, bm, "{}").message, "Forbidden");
  }

  const std::string pairing =
      "Pasangan tingkatan & wilayah tidak valid: GM=1 kota, BM=1 kecamatan, SPV=1 kelurahan, "
      "Sales Lapangan=1 desa";
  struct Case {
    const char* name;
    std::string method, path, body;
    int status;
    std::string message;
  };
  // The cases also fix the order of the checks. The capital BM comes without a PIC and is answered
  // with the pairing text, so the pairing is checked first and is case sensitive. User 0 counts as
  // no PIC, while 999999 passes that check and is stopped by the reference. The month 2026-13 has
  // the right shape but does not exist. Deleting a missing target succeeds, while updating one
  // gives 404.
  const Case cases[] = {
      {"bm with kota", "POST", "/api/v1/sales-targets",
       R"({"role_level":"bm","scope_level":"kota","scope_name":"X","user_id":1})", 400, pairing},
      {"BM in capitals, before the PIC", "POST", "/api/v1/sales-targets",
       R"({"role_level":"BM","scope_level":"kecamatan","scope_name":"X"})", 400, pairing},
      {"no PIC", "POST", "/api/v1/sales-targets",
       R"({"role_level":"bm","scope_level":"kecamatan","scope_name":"X","user_id":0})", 400,
       "Target wajib terhubung ke akun penanggung jawab (PIC)"},
      {"missing fields", "POST", "/api/v1/sales-targets", R"({"role_level":"bm"})", 400,
       "role_level, scope_level, dan scope_name wajib diisi"},
      {"not a target", "POST", "/api/v1/sales-targets", R"({"target_orders":"x"})", 400,
       "Format data target tidak valid"},
      {"update abc", "PUT", "/api/v1/sales-targets/abc", "{}", 400, "ID tidak valid"},
      {"delete abc", "DELETE", "/api/v1/sales-targets/abc", "", 400, "ID tidak valid"},
      {"update of a missing id", "PUT", "/api/v1/sales-targets/999999", "{}", 404,
       "Target tidak ditemukan"},
      {"unknown PIC user", "POST", "/api/v1/sales-targets",
       R"({"role_level":"bm","scope_level":"kecamatan","scope_name":"X","user_id":999999})", 400,
       "A referenced record does not exist."},
      {"period not a month", "POST", "/api/v1/sales-targets",
       R"({"role_level":"bm","scope_level":"kecamatan","scope_name":"X","user_id":1,)"
       R"("period":"2026-13"})",
       400, "period must be YYYY-MM"},
      {"delete of a missing id", "DELETE", "/api/v1/sales-targets/999999", "", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForceAnswer a = Call(c.method, c.path, gm_, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.message, c.message);
    if (c.status == 200) {
      EXPECT_EQ(a.Str("message"), "Target berhasil dihapus");
    }
  }
  // The one row comes from the delete of the missing id, which was answered with 200. The refused
  // requests, those at the gate included, leave no row.
  EXPECT_EQ(Count("SELECT count(*) FROM activity_logs") - logs_before, 1);

  // The period defaults to the current month on create, and stays empty on update.
  ForceAnswer dflt = Create({{"role_level", "gm"}, {"scope_level", "kota"}, {"scope_name", "-"},
                        {"user_id", gm_}});
  ASSERT_EQ(dflt.status, 201) << dflt.body;
  // The first seven characters of a date such as 2026-03-10 are the month, 2026-03.
  EXPECT_EQ(dflt.Str("period"),
            timeutil::BusinessClock::FormatDate(
                timeutil::BusinessClock(timeutil::LocateOrUTC("Asia/Jakarta")).Today())
                .substr(0, 7));
  // An update without a period clears it, but one without a user keeps the PIC it had.
  ForceAnswer upd = Call("PUT", "/api/v1/sales-targets/" + std::to_string(dflt.Int("id")), gm_,
                    R"({"role_level":"gm","scope_level":"kota","scope_name":"Beta"})");
  ASSERT_EQ(upd.status, 200) << upd.body;
  EXPECT_EQ(upd.Str("period"), "");
  EXPECT_EQ(upd.Int("user_id"), gm_);
}

// A month of every kind of order, visit, territory and PIC: the figures of
// the whole list, to the cent, as each target's own reads first gave them.
TEST_F(Targets, ListFiguresAsBefore) {
  // The roles go round with i % 4: pic1 is bm, pic2 spv, pic3 sales and pic4 gm, then the same
  // again up to pic12.
  for (int i = 1; i <= 12; ++i) {
    User("pic" + std::to_string(i) + "@sf.test",
         std::vector<std::string>{"gm", "bm", "spv", "sales"}[i % 4]);
  }
  // The rows come from remainders of a running number, so the data is the same in each run. Order
  // 3 belongs to customer TC4, is dated 1 March, is delivered and amounts to 111 + 0.03 = 111.03.
  // The order dates run from 26 February to 6 April, so both edges of the month are crossed. The
  // targets combine five levels with twelve names, among them an empty one, a dash, the wildcards
  // % and _, and one with a double space.
  pool_->ExecScript(R"sql(
    INSERT INTO employees (employee_number, name, user_id, city)
    SELECT 'E-T-' || g, 'Emp ' || g, (SELECT id FROM users WHERE email = 'pic' || g || '@sf.test'),
           (ARRAY['Alpha', 'Kota Beta', NULL, 'Gamma'])[g % 4 + 1]
    FROM generate_series(1, 8) g;
    -- Two employees on one user: the deleted one has the lower id.
    INSERT INTO employees (employee_number, name, user_id, city, deleted_at)
    VALUES ('E-T-9a', 'Emp 9a', (SELECT id FROM users WHERE email = 'pic9@sf.test'), 'Alpha', now()),
           ('E-T-9b', 'Emp 9b', (SELECT id FROM users WHERE email = 'pic9@sf.test'), 'Beta', NULL);
    INSERT INTO customers (code, name, city, kecamatan, kelurahan, desa, address,
                           assigned_sales_id, deleted_at)
    SELECT 'TC' || g, 'Cust ' || g,
           (ARRAY['Alpha', 'KOTA ALPHA', 'Kota Alphaville', 'Beta', 'Kabupaten Beta', NULL,
                  'Gam%ma', 'Delta_1'])[g % 8 + 1],
           CASE WHEN g % 3 = 0 THEN NULL ELSE (ARRAY['Kec Satu', 'Kec Dua', 'Lain'])[g % 3 + 1] END,
           CASE WHEN g % 5 = 0 THEN NULL ELSE (ARRAY['Kel Satu', 'Kel Dua'])[g % 2 + 1] END,
           CASE WHEN g % 7 = 0 THEN NULL ELSE (ARRAY['Desa Satu', 'Desa Dua', 'Desa Tiga'])[g % 3 + 1] END,
           (ARRAY['Jl. Kec Satu ', 'Jl. Desa Dua ', 'Jl. Kel Satu ', NULL])[g % 4 + 1] || g,
           CASE WHEN g % 4 = 0 THEN NULL
                ELSE (SELECT id FROM employees WHERE employee_number = 'E-T-' || (g % 9 + 1)) END,
           CASE WHEN g % 11 = 0 THEN now() END
    FROM generate_series(1, 60) g;
    INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, total_amount,
                              remaining_amount, sales_id, supervisor_id, approved_by,
                              shipping_address)
    SELECT 'SO-T-' || g, (SELECT id FROM customers WHERE code = 'TC' || (g % 60 + 1)),
           DATE '2026-02-26' + g % 40,
           (ARRAY['confirmed', 'picking', 'shipped', 'delivered', 'invoiced', 'paid', 'draft',
                  'pending_approval', 'cancelled'])[g % 9 + 1],
           CASE WHEN g % 13 = 0 THEN 'pos' ELSE 'regular' END,
           (g * 37 % 1000) + (g % 100) / 100.0, 0,
           CASE WHEN g % 5 = 0 THEN NULL
                ELSE (SELECT id FROM employees WHERE employee_number = 'E-T-' || (g % 8 + 1)) END,
           CASE WHEN g % 3 = 0 THEN (SELECT id FROM users WHERE email = 'pic' || (g % 12 + 1) || '@sf.test') END,
           CASE WHEN g % 4 = 0 THEN (SELECT id FROM users WHERE email = 'pic' || (g % 7 + 1) || '@sf.test') END,
           (ARRAY['Jl. Alpha 1', 'Kec Satu blok 2', NULL, 'Desa Dua 3', 'Kel Dua 4', 'Gamma'])[g % 6 + 1]
    FROM generate_series(1, 700) g;
    INSERT INTO sales_visits (sales_id, customer_id, visit_date, status, scheduled_by, visit_type)
    SELECT (SELECT id FROM employees WHERE employee_number = 'E-T-' || (g % 8 + 1)),
           CASE WHEN g % 17 = 0 THEN NULL ELSE (SELECT id FROM customers WHERE code = 'TC' || (g % 60 + 1)) END,
           DATE '2026-02-27' + g % 38,
           (ARRAY['completed', 'completed', 'planned', 'in_progress', 'cancelled'])[g % 5 + 1],
           (SELECT id FROM employees WHERE employee_number = 'E-T-' || (g % 5 + 1)),
           (ARRAY['routine', 'billing'])[g % 2 + 1]
    FROM generate_series(1, 500) g;
    INSERT INTO sales_targets (period, role_level, user_id, scope_level, scope_name, target_amount)
    SELECT '2026-03', l.role, CASE WHEN (l.i + n.j) % 13 = 0 THEN NULL
                                   ELSE (SELECT id FROM users WHERE email = 'pic' || ((l.i * 5 + n.j) % 12 + 1) || '@sf.test') END,
           l.scope, n.name, CASE WHEN n.j % 4 = 0 THEN 0 ELSE 1234.56 * n.j END
    FROM (VALUES (1, 'gm', 'kota'), (2, 'bm', 'kecamatan'), (3, 'spv', 'kelurahan'),
                 (4, 'sales', 'desa'), (5, 'direktur', 'kota')) l(i, role, scope),
         (VALUES (1, 'Kota Alpha'), (2, 'Alpha'), (3, '-'), (4, ''), (5, 'Kec Satu'),
                 (6, 'Desa Dua'), (7, 'Gam%ma'), (8, '%'), (9, '_'), (10, 'Kabupaten  Beta'),
                 (11, 'Kel Dua'), (12, 'kota')) n(j, name);
  )sql");
  ForceAnswer list = Call("GET", "/api/v1/sales-targets?period=2026-03", gm_);
  ASSERT_EQ(list.status, 200) << list.body;
  // One line per target, level|name|amount|orders|visits|percent, so that a single comparison
  // shows which rows differ.
  std::string got;
  for (const auto& t : list.Data().as_array()) {
    got += std::string(t.at("role_level").as_string()) + "|" +
           std::string(t.at("scope_name").as_string()) + "|" +
           std::string(t.at("achieved_amount").as_string()) + "|" +
           std::to_string(t.at("achieved_orders").as_int64()) + "|" +
           std::to_string(t.at("achieved_visits").as_int64()) + "|" +
           json::serialize(t.at("achievement_pct")) + "\n";
  }
  // These are recorded figures: a changed line means that the counting rules or the data above
  // have changed. Fractional percentages are serialized with an exponent, so 6.7303E3 is 6730.3,
  // from 83089.84 of 1234.56. The gm row for % has 327 orders and the dash 337, because a pattern
  // cannot match where city and shipping address are both NULL, while the dash skips the matching
  // altogether.
  EXPECT_EQ(got,
      "gm|Kota Alpha|83089.84|168|79|6.7303E3\n"
      "gm|Alpha|83089.84|168|79|3.3652E3\n"
      "gm|-|156546.13|337|153|4.2268E3\n"
      "gm||156546.13|337|153|0\n"
      "gm|Kec Satu|24750.33|59|0|401\n"
      "gm|Desa Dua|30848.6|58|0|4.165E2\n"
      "gm|Gam%ma|35168.63|77|60|407\n"
      "gm|%|152373.49|327|153|0\n"
      "gm|_|152373.49|327|153|1.3714E3\n"
      "gm|Kabupaten  Beta|38606.26|86|78|3.127E2\n"
      "gm|Kel Dua|21347.6|55|0|1.572E2\n"
      "gm|kota|42932.97|89|59|0\n"
      "bm|Kota Alpha|0|0|0|0\n"
      "bm|Alpha|0|0|0|0\n"
      "bm|-|33886.23|69|82|9.149E2\n"
      "bm||26544.22|62|19|0\n"
      "bm|Kec Satu|6984.94|14|7|1.132E2\n"
      "bm|Desa Dua|7250.12|13|7|9.79E1\n"
      "bm|Gam%ma|4511.38|10|0|5.22E1\n"
      "bm|%|31296.18|66|15|0\n"
      "bm|_|27087.53|57|15|2.438E2\n"
      "bm|Kabupaten  Beta|0|0|0|0\n"
      "bm|Kel Dua|0|0|0|0\n"
      "bm|kota|0|0|0|0\n"
      "spv|Kota Alpha|0|0|0|0\n"
      "spv|Alpha|1077.48|2|0|4.36E1\n"
      "spv|-|39176.74|84|22|1.0578E3\n"
      "spv||27087.53|57|15|0\n"
      "spv|Kec Satu|0|0|0|0\n"
      "spv|Desa Dua|4348.12|8|0|5.87E1\n"
      "spv|Gam%ma|0|0|0|0\n"
      "spv|%|0|0|0|0\n"
      "spv|_|39457.22|86|87|3.551E2\n"
      "spv|Kabupaten  Beta|0|0|0|0\n"
      "spv|Kel Dua|22439.22|52|19|1.652E2\n"
      "spv|kota|0|0|0|0\n"
      "sales|Kota Alpha|0|0|0|0\n"
      "sales|Alpha|9034.44|15|0|3.659E2\n"
      "sales|-|156546.13|337|153|4.2268E3\n"
      "sales||30193.34|68|21|0\n"
      "sales|Kec Satu|1326.52|4|0|2.15E1\n"
      "sales|Desa Dua|2186.32|4|4|2.95E1\n"
      "sales|Gam%ma|0|0|0|0\n"
      "sales|%|28889.26|56|19|0\n"
      "sales|_|156546.13|337|146|1.4089E3\n"
      "sales|Kabupaten  Beta|0|0|0|0\n"
      "sales|Kel Dua|0|0|0|0\n"
      "sales|kota|0|0|0|0\n"
      "direktur|Kota Alpha|0|0|0|0\n"
      "direktur|Alpha|0|0|0|0\n"
      "direktur|-|0|0|0|0\n"
      "direktur||0|0|0|0\n"
      "direktur|Kec Satu|0|0|0|0\n"
      "direktur|Desa Dua|0|0|0|0\n"
      "direktur|Gam%ma|0|0|0|0\n"
      "direktur|%|0|0|0|0\n"
      "direktur|_|0|0|0|0\n"
      "direktur|Kabupaten  Beta|0|0|0|0\n"
      "direktur|Kel Dua|0|0|0|0\n"
      "direktur|kota|0|0|0|0\n");
  // Stored as answered.
  EXPECT_EQ(Count("SELECT count(*) FROM sales_targets t WHERE t.period = '2026-03'"), 60);
  // Read in id order, which goes through the levels for one name before the next name, so the
  // sequence differs from the answer above, which is grouped by level. The amounts keep their two
  // decimals here: 30848.6 above is 30848.60.
  const std::string stored = pool_->QueryRow(
      "SELECT string_agg(achieved_amount::text || '/' || achieved_orders || '/' || achieved_visits, ',' "
      "ORDER BY id) FROM sales_targets").String(0);
  EXPECT_EQ(stored,
            "83089.84/168/79,0.00/0/0,0.00/0/0,0.00/0/0,0.00/0/0,83089.84/168/79,0.00/0/0,107"
            "7.48/2/0,9034.44/15/0,0.00/0/0,156546.13/337/153,33886.23/69/82,39176.74/84/22,1"
            "56546.13/337/153,0.00/0/0,156546.13/337/153,26544.22/62/19,27087.53/57/15,30193."
            "34/68/21,0.00/0/0,24750.33/59/0,6984.94/14/7,0.00/0/0,1326.52/4/0,0.00/0/0,30848"
            ".60/58/0,7250.12/13/7,4348.12/8/0,2186.32/4/4,0.00/0/0,35168.63/77/60,4511.38/10"
            "/0,0.00/0/0,0.00/0/0,0.00/0/0,152373.49/327/153,31296.18/66/15,0.00/0/0,28889.26"
            "/56/19,0.00/0/0,152373.49/327/153,27087.53/57/15,39457.22/86/87,156546.13/337/14"
            "6,0.00/0/0,38606.26/86/78,0.00/0/0,0.00/0/0,0.00/0/0,0.00/0/0,21347.60/55/0,0.00"
            "/0/0,22439.22/52/19,0.00/0/0,0.00/0/0,42932.97/89/59,0.00/0/0,0.00/0/0,0.00/0/0,"
            "0.00/0/0");
}


// The month's orders and visits matched to each target directly, as every
// read once did: the reference for the figures kept as rows are written.
#define HAS(col, p) col " ILIKE '%' || " p " || '%'"
// An empty name or a dash puts no limit on the place. These macros are pieces of SQL text and lean
// on the aliases t, o and v of the query below. Names are used as patterns without escaping, so a
// % or _ in a scope name works as a wildcard, and a NULL column does not match.
#define ANY_PLACE "t.n IN ('', '-')"
// The customer's own column decides when it is filled; the customer's address and the shipping
// address are searched only when it is NULL. With the district "Lain" and the address "Kec Satu",
// a target for Kec Satu does not count the order, but with no district it does.
#define AREA_ORDERS(col)                                                                  \
  "(" ANY_PLACE " OR " HAS("o." col, "t.n") " OR (o." col " IS NULL AND ("                \
  HAS("o.address", "t.n") " OR " HAS("o.shipping_address", "t.n") ")))"
// The same rule for visits, which have no shipping address to fall back on.
#define AREA_VISITS(col) \
  "(" ANY_PLACE " OR " HAS("v." col, "t.n") " OR (v." col " IS NULL AND " HAS("v.address", "t.n") "))"
#define SUPERVISED_ORDERS                                                        \
  "(t.u = 0 OR o.supervisor_id = t.u OR o.approved_by = t.u "                   \
  "OR (t.e > 0 AND (o.sales_id = t.e OR o.assigned_sales_id = t.e)))"
// Visits carry employee ids only, so a PIC without an employee record counts none, unlike for
// orders.
#define SUPERVISED_VISITS "(t.u = 0 OR (t.e > 0 AND (v.sales_id = t.e OR v.scheduled_by = t.e)))"
// Here a missing employee record lifts the restriction instead of closing it: a sales target whose
// PIC has none counts the whole area.
#define OWN_ORDERS "(t.e = 0 OR o.sales_id = t.e OR o.assigned_sales_id = t.e)"
// Having scheduled a visit is not enough at this level; it must be the sales person's own.
#define OWN_VISITS "(t.e = 0 OR v.sales_id = t.e)"
// $1 and $2 are the first day of the month and of the next, with the second left out; $3 and $4
// pair target ids with names without the city prefix. The first part finds each PIC's employee, a
// live record before a deleted one and then the lowest id. The next two collect the month's orders
// and visits once, and the lateral joins match them to each target. A gm target looks at places
// only, not at the PIC, and an unknown level matches nothing.
constexpr std::string_view kDirectAchievements =
    "WITH t AS MATERIALIZED (SELECT s.id, s.role_level, s.scope_name AS n, k.city AS n2, "
    " CASE WHEN s.user_id > 0 THEN s.user_id ELSE 0 END AS u, "
    " COALESCE((SELECT e.id FROM employees e WHERE s.user_id > 0 AND e.user_id = s.user_id "
    "  ORDER BY (e.deleted_at IS NOT NULL), e.id LIMIT 1), 0) AS e "
    " FROM unnest($3::bigint[], $4::text[]) k(id, city) JOIN sales_targets s ON s.id = k.id), "
    "ord AS MATERIALIZED (SELECT o.total_amount, o.shipping_address, o.supervisor_id, "
    " o.approved_by, o.sales_id, c.city, c.kecamatan, c.kelurahan, c.desa, c.address, "
    " c.assigned_sales_id FROM sales_orders o JOIN customers c ON c.id = o.customer_id "
    " WHERE o.order_date >= $1::date AND o.order_date < $2::date "
    " AND o.status IN ('confirmed', 'picking', 'shipped', 'delivered', 'invoiced', 'paid') "
    " AND o.order_type <> 'pos'), "
    "vis AS MATERIALIZED (SELECT v.sales_id, v.scheduled_by, c.city, c.kecamatan, c.kelurahan, "
    " c.desa, c.address, se.city AS sales_city FROM sales_visits v "
    " JOIN customers c ON c.id = v.customer_id LEFT JOIN employees se ON se.id = v.sales_id "
    " WHERE v.visit_date >= $1::date AND v.visit_date < $2::date AND v.status = 'completed') "
    "SELECT t.id, trim_scale(COALESCE(oa.amount, 0))::text AS amount, COALESCE(oa.n, 0) AS orders, "
    " COALESCE(va.n, 0) AS visits FROM t "
    "LEFT JOIN LATERAL (SELECT sum(o.total_amount) AS amount, count(*) AS n FROM ord o "
    " WHERE CASE t.role_level "
    "  WHEN 'gm' THEN " ANY_PLACE " OR " HAS("o.city", "t.n") " OR " HAS("o.shipping_address", "t.n")
    " OR " HAS("o.city", "t.n2") " OR " HAS("o.shipping_address", "t.n2") " "
    "  WHEN 'bm' THEN " SUPERVISED_ORDERS " AND " AREA_ORDERS("kecamatan") " "
    "  WHEN 'spv' THEN " SUPERVISED_ORDERS " AND " AREA_ORDERS("kelurahan") " "
    "  WHEN 'sales' THEN " OWN_ORDERS " AND " AREA_ORDERS("desa") " "
    "  ELSE false END) oa ON true "
    "LEFT JOIN LATERAL (SELECT count(*) AS n FROM vis v "
    " WHERE CASE t.role_level "
    "  WHEN 'gm' THEN " ANY_PLACE " OR " HAS("v.city", "t.n") " OR " HAS("v.sales_city", "t.n")
    " OR " HAS("v.city", "t.n2") " OR " HAS("v.sales_city", "t.n2") " "
    "  WHEN 'bm' THEN " SUPERVISED_VISITS " AND " AREA_VISITS("kecamatan") " "
    "  WHEN 'spv' THEN " SUPERVISED_VISITS " AND " AREA_VISITS("kelurahan") " "
    "  WHEN 'sales' THEN " OWN_VISITS " AND " AREA_VISITS("desa") " "
    "  ELSE false END) va ON true ORDER BY t.id";
#undef HAS
#undef ANY_PLACE
#undef AREA_ORDERS
#undef AREA_VISITS
#undef SUPERVISED_ORDERS
#undef SUPERVISED_VISITS
#undef OWN_ORDERS
#undef OWN_VISITS

// The amount stays text, so the comparison is of exact decimals and not of rounded doubles.
struct TargetFigure {
  int64_t id = 0;
  std::string amount;
  int64_t orders = 0;
  int64_t visits = 0;
};
// Both queries read into this struct give their columns these same names, so a renamed member has
// to be changed in both of them too.
BOOST_DESCRIBE_STRUCT(TargetFigure, (), (id, amount, orders, visits))

// Every target's figures as "id amount orders visits" lines, read directly
// month by month, or from the kept rows.
std::string DirectTargetFigures(database::DBTX& db) {
  std::string out;
  // Grouped by period because the query takes a single month range for the whole batch of targets.
  std::map<std::string, std::vector<std::pair<int64_t, std::string>>> months;
  for (const auto& [id, period, name] :
       std::vector<std::tuple<int64_t, std::string, std::string>>(
           [&] {
             std::vector<std::tuple<int64_t, std::string, std::string>> v;
             database::Result r = db.Query("SELECT id, period, scope_name FROM sales_targets ORDER BY id");
             for (int i = 0; i < r.Rows(); ++i) v.emplace_back(r.Int64(i, 0), r.String(i, 1), r.String(i, 2));
             return v;
           }())) {
    months[period].emplace_back(id, name);
  }
  std::map<int64_t, std::string> lines;
  for (const auto& [period, targets] : months) {
    // Ids and cities are filled in the same pass, as the query pairs the two arrays by position. A
    // skip of one in either would give targets another one's city.
    std::vector<int64_t> ids;
    pgarray::Literal cities;
    for (const auto& [id, name] : targets) {
      ids.push_back(id);
      cities.Add(salestargets::WithoutCityPrefix(name));
      // Each target starts with a line of zeros, so one whose period is no month still appears,
      // just as the left join of the kept figures shows it.
      lines[id] = std::to_string(id) + " 0 0 0";
    }
    // Accepts YYYY-MM with a month from 01 to 12; the text comparison works because both sides
    // have two characters. The length comes first, so the empty period a later step sets is turned
    // away before period[4] is read. Year 0000 is left out because PostgreSQL has no such year and
    // the cast to a date would fail.
    if (period.size() != 7 || period[4] != '-' || period.substr(0, 4) == "0000" ||
        period.substr(5) < "01" || period.substr(5) > "12") {
      continue;
    }
    const std::string first = period + "-01";
    // The database works out the next month, so December rolls over into January: 2026-12-01 gives
    // 2027-01-01.
    const std::string next = db.QueryRow("SELECT ($1::date + interval '1 month')::date::text", first).String(0);
    for (const TargetFigure& f : database::ScanAll<TargetFigure>(
             db.Query(kDirectAchievements, first, next, pgarray::Bigints(ids), cities.Text()))) {
      lines[f.id] = std::to_string(f.id) + " " + f.amount + " " + std::to_string(f.orders) + " " +
                    std::to_string(f.visits);
    }
  }
  // The map is sorted by id, the same order the kept figures are read in, so the two texts can be
  // compared as a whole.
  for (const auto& [id, line] : lines) out += line + "\n";
  return out;
}

std::string KeptTargetFigures(database::DBTX& db) {
  std::string out;
  // A target can have several kept rows, so they are added up here. The left join with COALESCE
  // gives zeros to a target without rows, and trim_scale writes 10.50 as 10.5 as the direct query
  // does; without either, equal figures would differ as text. The casts bring the sums back to
  // bigint.
  for (const TargetFigure& f : database::ScanAll<TargetFigure>(db.Query(
           "SELECT s.id, trim_scale(COALESCE(sum(f.amount), 0))::text AS amount, "
           "COALESCE(sum(f.orders), 0)::bigint AS orders, COALESCE(sum(f.visits), 0)::bigint AS visits "
           "FROM sales_targets s LEFT JOIN sales_target_figures f ON f.target_id = s.id "
           "GROUP BY s.id ORDER BY s.id"))) {
    out += std::to_string(f.id) + " " + f.amount + " " + std::to_string(f.orders) + " " +
           std::to_string(f.visits) + "\n";
  }
  return out;
}

// Targets first, then every kind of write to what they count, one step at a
// time: after each, the kept figures equal the direct reading.
TEST_F(Targets, KeptFiguresFollowEveryWrite) {
  // Eight accounts, but the script below makes employees for the first five only. The other three
  // cover a PIC without an employee record, and a later step gives one of them theirs.
  for (int i = 1; i <= 8; ++i) User("kp" + std::to_string(i) + "@sf.test", "sales");
  pool_->ExecScript(R"sql(
    INSERT INTO employees (employee_number, name, user_id, city)
    SELECT 'KE-' || g, 'Emp ' || g, (SELECT id FROM users WHERE email = 'kp' || g || '@sf.test'),
           (ARRAY['Alpha', 'Kota Beta', NULL])[g % 3 + 1]
    FROM generate_series(1, 5) g;
    INSERT INTO customers (code, name, city, kecamatan, kelurahan, desa, address, assigned_sales_id)
    SELECT 'KC' || g, 'Cust ' || g, (ARRAY['Alpha', 'KOTA ALPHA', 'Beta', NULL, 'Gam%ma'])[g % 5 + 1],
           CASE WHEN g % 3 = 0 THEN NULL ELSE (ARRAY['Kec Satu', 'Kec Dua'])[g % 2 + 1] END,
           CASE WHEN g % 4 = 0 THEN NULL ELSE 'Kel Satu' END,
           CASE WHEN g % 2 = 0 THEN NULL ELSE 'Desa Satu' END,
           'Jl. Kec Satu Desa Satu ' || g,
           CASE WHEN g % 3 = 1 THEN (SELECT id FROM employees WHERE employee_number = 'KE-' || (g % 5 + 1)) END
    FROM generate_series(1, 12) g;
    INSERT INTO sales_targets (period, role_level, user_id, scope_level, scope_name, target_amount)
    SELECT p.period, l.role, (SELECT id FROM users WHERE email = 'kp' || ((l.i + n.j + p.k) % 8 + 1) || '@sf.test'),
           l.scope, n.name, 1000
    FROM (VALUES (1, '2026-03'), (2, '2026-04')) p(k, period),
         (VALUES (1, 'gm', 'kota'), (2, 'bm', 'kecamatan'), (3, 'spv', 'kelurahan'),
                 (4, 'sales', 'desa')) l(i, role, scope),
         (VALUES (1, 'Kota Alpha'), (2, '-'), (3, 'Kec Satu'), (4, 'Desa Satu'), (5, 'Kel Satu'),
                 (6, 'Beta'), (7, '%')) n(j, name);
  )sql");
  // Compared once before the first write, so that a later difference belongs to the step named in
  // the trace.
  ASSERT_EQ(KeptTargetFigures(*pool_), DirectTargetFigures(*pool_));

  // These three open a subselect and leave it unfinished: the place of use adds the key and the
  // closing bracket. A key may also be an SQL expression, such as 'KC' || (g % 12 + 1), which
  // picks a different row for each generated one.
  const std::string c = "(SELECT id FROM customers WHERE code = ";
  const std::string e = "(SELECT id FROM employees WHERE employee_number = ";
  const std::string u = "(SELECT id FROM users WHERE email = ";
  // The steps build on each other and cannot be reordered freely. KO-2 and KO-9 start as drafts,
  // are confirmed by the step for drafts and are then marked as paid, so without that middle step
  // the payment would be the first write to make them count.
  struct Step {
    const char* name;
    std::string sql;
  };
  // KO-1, for example, belongs to customer KC2 and employee KE-2, is dated 31 March, is paid and
  // amounts to 10.25, until the cancel step takes it out again. The swap around midnight then
  // moves orders between the March and the April targets. Changes to customers, employees and
  // users are included because the figures depend on them without a write to an order or visit.
  const Step steps[] = {
      {"orders of every kind, both months and their edges",
       "INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, "
       "total_amount, sales_id, supervisor_id, approved_by, shipping_address) "
       "SELECT 'KO-' || g, " + c + "'KC' || (g % 12 + 1)), "
       "(ARRAY[DATE '2026-03-01', DATE '2026-03-31', DATE '2026-04-01', DATE '2026-04-30', "
       "DATE '2026-02-28', DATE '2026-03-15'])[g % 6 + 1], "
       "(ARRAY['confirmed', 'paid', 'draft', 'cancelled', 'shipped', 'pending_approval', "
       "'delivered'])[g % 7 + 1], CASE WHEN g % 9 = 0 THEN 'pos' ELSE 'regular' END, "
       "g * 10.25, " + e + "'KE-' || (g % 5 + 1)), CASE WHEN g % 2 = 0 THEN " + u +
           "'kp' || (g % 8 + 1) || '@sf.test') END, CASE WHEN g % 5 = 0 THEN " + u +
           "'kp' || (g % 3 + 1) || '@sf.test') END, "
       "(ARRAY['Jl. Alpha', 'Kec Satu 2', NULL, 'Beta Raya'])[g % 4 + 1] "
       "FROM generate_series(1, 80) g"},
      {"visits", "INSERT INTO sales_visits (sales_id, customer_id, visit_date, status, scheduled_by) "
                 "SELECT " + e + "'KE-' || (g % 5 + 1)), CASE WHEN g % 11 = 0 THEN NULL ELSE " +
                     c + "'KC' || (g % 12 + 1)) END, "
                 "(ARRAY[DATE '2026-03-31', DATE '2026-04-01', NULL, DATE '2026-03-02'])[g % 4 + 1], "
                 "(ARRAY['completed', 'planned', 'completed', 'cancelled'])[g % 4 + 1], " +
                     e + "'KE-' || (g % 3 + 1)) FROM generate_series(1, 40) g"},
      {"cancel", "UPDATE sales_orders SET status = 'cancelled' WHERE so_number IN ('KO-1', 'KO-8', 'KO-15')"},
      {"confirm drafts", "UPDATE sales_orders SET status = 'confirmed' WHERE status = 'draft'"},
      {"payment", "UPDATE sales_orders SET status = 'paid', paid_amount = total_amount "
                  "WHERE so_number IN ('KO-2', 'KO-9')"},
      {"return lowers the total", "UPDATE sales_orders SET total_amount = total_amount - 5.25 "
                                  "WHERE so_number IN ('KO-5', 'KO-12')"},
      {"midnight edge: last of March to first of April and back",
       "UPDATE sales_orders SET order_date = CASE order_date WHEN DATE '2026-03-31' THEN DATE '2026-04-01' "
       "WHEN DATE '2026-04-01' THEN DATE '2026-03-31' ELSE order_date END"},
      {"order to another customer, address, sales person and supervisor",
       "UPDATE sales_orders SET customer_id = " + c + "'KC3'), shipping_address = 'Gam%ma 9', "
       "sales_id = " + e + "'KE-2'), supervisor_id = " + u + "'kp4@sf.test') "
       "WHERE so_number IN ('KO-3', 'KO-10', 'KO-17', 'KO-24')"},
      {"point of sale becomes regular", "UPDATE sales_orders SET order_type = 'regular' WHERE order_type = 'pos'"},
      {"a write that moves no figure", "UPDATE sales_orders SET notes = 'x'"},
      {"customer territory", "UPDATE customers SET city = 'Kabupaten Beta', kecamatan = NULL, "
                             "address = 'Kec Dua 1' WHERE code IN ('KC1', 'KC2')"},
      {"customer district filled", "UPDATE customers SET kecamatan = 'Kec Satu', desa = 'Desa Satu' "
                                   "WHERE kecamatan IS NULL"},
      {"customer's assigned sales person", "UPDATE customers SET assigned_sales_id = " + e +
                                               "'KE-4') WHERE code IN ('KC5', 'KC6', 'KC7')"},
      {"employee city", "UPDATE employees SET city = 'Kota Alpha' WHERE employee_number = 'KE-3'"},
      {"employee to another user", "UPDATE employees SET user_id = " + u +
                                       "'kp7@sf.test') WHERE employee_number = 'KE-1'"},
      {"employee deleted, a second one on the same user",
       "UPDATE employees SET deleted_at = now() WHERE employee_number = 'KE-2'; "
       "INSERT INTO employees (employee_number, name, user_id, city) VALUES ('KE-9', 'Emp 9', " + u +
           "'kp2@sf.test'), 'Beta')"},
      {"an employee for a PIC that had none", "INSERT INTO employees (employee_number, name, user_id) "
                                              "VALUES ('KE-8', 'Emp 8', " + u + "'kp8@sf.test'))"},
      {"visits complete, reopen, move", "UPDATE sales_visits SET status = CASE status WHEN 'planned' "
                                        "THEN 'completed' WHEN 'completed' THEN 'in_progress' ELSE status END, "
                                        "visit_date = COALESCE(visit_date, DATE '2026-03-20')"},
      {"visit to another sales person and customer",
       "UPDATE sales_visits SET sales_id = " + e + "'KE-9'), customer_id = " + c + "'KC4') "
       "WHERE id IN (SELECT id FROM sales_visits ORDER BY id LIMIT 6)"},
      {"deletes", "DELETE FROM sales_visits WHERE id IN (SELECT id FROM sales_visits ORDER BY id DESC LIMIT 5); "
                  "DELETE FROM sales_orders WHERE so_number IN ('KO-4', 'KO-11', 'KO-30')"},
      {"targets edited", "UPDATE sales_targets SET scope_name = 'Kabupaten Beta' WHERE scope_name = 'Beta'; "
                         "UPDATE sales_targets SET user_id = " + u + "'kp5@sf.test') WHERE role_level = 'bm'; "
                         "UPDATE sales_targets SET period = '2026-04' WHERE period = '2026-03' AND scope_name = '%'; "
                         "UPDATE sales_targets SET role_level = 'sales' WHERE role_level = 'spv' AND scope_name = '-'; "
                         "UPDATE sales_targets SET period = '' WHERE scope_name = 'Kel Satu' AND role_level = 'gm'"},
      {"a PIC user deleted", "UPDATE sales_orders SET supervisor_id = NULL, approved_by = NULL "
                             "WHERE supervisor_id = " + u + "'kp6@sf.test') OR approved_by = " + u +
                                 "'kp6@sf.test'); DELETE FROM users WHERE email = 'kp6@sf.test'"},
      {"every order at once", "UPDATE sales_orders SET total_amount = total_amount + 0.01"},
      {"a new target over what is there", "INSERT INTO sales_targets (period, role_level, user_id, "
                                          "scope_level, scope_name) VALUES ('2026-03', 'gm', NULL, 'kota', 'alpha')"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Run as a script, because some steps hold several statements separated by semicolons.
    pool_->ExecScript(s.sql);
    const std::string direct = DirectTargetFigures(*pool_);
    EXPECT_EQ(KeptTargetFigures(*pool_), direct);
    // Most targets count something, so a step that moves no figure is rare.
    std::istringstream lines(direct);
    int counting = 0;
    // Counts the targets with a figure above zero, since two sides full of zeros would agree
    // without testing much. The space in front matters: "12 10 0 0" does not end in " 0 0 0", so
    // an amount of 10 is not mistaken for nothing.
    for (std::string line; std::getline(lines, line);) counting += !line.ends_with(" 0 0 0");
    EXPECT_GT(counting, 20);
  }
  // The answer reads the kept figures.
  ForceAnswer list = Call("GET", "/api/v1/sales-targets?period=2026-04", gm_);
  ASSERT_EQ(list.status, 200) << list.body;
  std::string got;
  for (const auto& t : list.Data().as_array()) {
    const std::string line = std::to_string(t.at("id").as_int64()) + " " +
                             std::string(t.at("achieved_amount").as_string()) + " " +
                             std::to_string(t.at("achieved_orders").as_int64()) + " " +
                             std::to_string(t.at("achieved_visits").as_int64());
    // The line break is part of the search, so a visit count of 1 does not pass as the beginning
    // of 12.
    EXPECT_NE(DirectTargetFigures(*pool_).find(line + "\n"), std::string::npos) << line;
    got += line;
  }
  // With an empty list the loop would have checked nothing and the test would still pass.
  EXPECT_FALSE(got.empty());
}

// Two sessions writing orders at once never wait on a kept row: each adds to
// rows of its own, for the dashboards' day figures and for the targets.
TEST_F(Targets, ConcurrentOrdersDoNotWaitOnKeptFigures) {
  // Without a target there would be no kept target rows for the two sessions to meet on. This one
  // covers every place, so both regular orders count for it.
  ASSERT_EQ(Create(Target("gm", "kota", "-", gm_)).status, 201);
  const std::string insert =
      "INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, total_amount) "
      "VALUES ($1, $2, '2026-03-15', 'paid', $3, 100)";
  // Sales at the till count for the day figures but not for targets, so the two types write to
  // different sets of kept rows.
  for (const char* type : {"pos", "regular"}) {
    SCOPED_TRACE(type);
    auto first = pool_->Begin();
    first->Exec(insert, std::string("CW-A-") + type, customer_, std::string(type));
    // Opened while the first transaction is still uncommitted, so whatever rows that one has
    // locked remain locked during the second insert.
    auto second = testdb::SecondSession([&] { return pool_->Begin(); });
    // A wait for the first session's rows would end in this error.
    second->Exec("SET LOCAL lock_timeout = '2s'");
    EXPECT_NO_THROW(second->Exec(insert, std::string("CW-B-") + type, customer_, std::string(type)));
    // The second session commits first, which it could not do if it depended on the first one's
    // outcome.
    second->Commit();
    first->Commit();
  }
  EXPECT_EQ(KeptTargetFigures(*pool_), DirectTargetFigures(*pool_));
  // Two sessions for each of two order types make 4 orders on that day. They are summed because
  // the day may be spread over several rows, and the cast gives a bigint to read.
  EXPECT_EQ(pool_->QueryRow("SELECT sum(orders)::bigint FROM sales_order_day_totals "
                            "WHERE order_date = '2026-03-15'").Int64(0), 4);
}

}  // namespace
}  // namespace app
