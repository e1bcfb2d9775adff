// The /cashier/shifts routes through the router with real bearer
// authentication, store scope, role matrix and idempotency guard, against a
// real database: opening, numbering, the reads, the drawer, the summary and
// closing, and the claims about concurrent requests.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/context.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/cashier/handler.hpp"
#include "internal/cashier/testsupport_pg.hpp"
#include "pkg/middleware/idempotency.hpp"
#include "pkg/redis/redis.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/support/routecall.hpp"

namespace cashier {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Adds typed field readers to the helper's answer. The converting constructor lets Call return the
// result of routecall::Run directly, and the default one lets the parallel tests size a vector of
// answers before any request has run.
struct Answer : routecall::Answer {
  Answer() = default;
  Answer(routecall::Answer a) : routecall::Answer(std::move(a)) {}
  // Reads a string field of the answer's data. A JSON null becomes "<null>", so it shows up as a
  // plain mismatch and stays distinct from an empty string. Numbers are not converted, so reading
  // an amount through here also requires the route to send it as a string.
  std::string Str(std::string_view key) const {
    const json::value& v = Data().at(key);
    return v.is_null() ? "<null>" : std::string(v.as_string());
  }
  // Reads an integer field. A quoted number is not accepted, so ids and counts must arrive as JSON
  // integers.
  int64_t Int(std::string_view key) const { return Data().at(key).as_int64(); }
};

// Builds a UTC instant, not a local one: At(2026, 3, 10, 5, 0) is noon on 10 March in the business
// zone.
timeutil::TimePoint At(int y, unsigned m, unsigned d, int hour, int minute) {
  return date::sys_days{date::year{y} / m / d} + std::chrono::hours(hour) +
         std::chrono::minutes(minute);
}

// Wires the real auth service, scope loader, idempotency guard and cashier service behind one
// router, so a test request takes the whole route. Tests create users, stores and memberships
// through the base class, then act through Call or its wrappers. Several tests compare whole-table
// counts or exact shift numbers, so they depend on starting without earlier shifts or counters.
class CashierRoutes : public testing::CashierDB {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    // The database has to be open before anything below it, because the role matrix, the
    // repositories, the scope loader and the number sequence are built on pool_.
    OpenDatabase("cashier_routes");
    // The seeded grants: cashiers and store managers hold the shift permissions.
    auth::SetRoleMatrix(auth::LoadRoleMatrix(*pool_));
    // The auth service has a clock of its own, separate from the one SetNow drives. Moving the
    // business time therefore shifts numbering without touching the age of bearer tokens.
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    // The default moment lies in March 2026, which is why tests that never call SetNow expect
    // SHF-202603 numbers and the 2026-03-01 counter.
    SetNow(At(2026, 3, 10, 5, 0));
    timeutil::BusinessClock clock(timeutil::LocateOrUTC("Asia/Jakarta"));
    // Reads now_ at the time of each call, so a later SetNow takes effect without rebuilding the
    // service. The lock is needed because requests may run on several threads.
    clock.SetClock([this] {
      std::lock_guard lock(clock_mu_);
      return now_;
    });
    auto pool = pool_;
    // Draws the number on the caller's transaction when there is one, and on the pool otherwise.
    // Inside the transaction, the counter step is undone together with a failed insert, which is
    // what lets the tests demand that refused openings use up no number.
    Seq seq = [pool](std::string_view key, date::year_month_day bucket, database::DBTX* tx) {
      return seq::Next(tx ? *tx : *pool, key, bucket);
    };
    auto service = std::make_shared<const Service>(std::make_shared<Repository>(pool_), seq, clock);
    redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    // A key is mandatory on the guarded routes, and the user id is read from the authenticated
    // request. A request without a user counts as user 0.
    middleware::Idempotency idem(
        redis_, {middleware::WithRequired(true), middleware::WithUserID([](const auto& req) {
                   const auth::User* u = auth::UserFrom(req);
                   return u ? u->id : int64_t{0};
                 })});
    RouteDeps deps;
    deps.handler = std::make_shared<const Handler>(service);
    deps.auth = auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    deps.idempotency = idem.Handler();
    Routes(router_.Root().Sub("/api/v1"), deps);
    // The key counter restarts at 1 in every fixture, while Redis can still hold answers stored by
    // earlier tests or runs. The unique prefix keeps a new request from being answered with one of
    // those.
    key_prefix_ = testdb::UniquePrefix();

    // Neither of these two is made a member of a store, so whatever they may reach comes from
    // their role alone.
    admin_ = User("admin", "admin");
    owner_ = User("owner", "owner");
  }
  // The role matrix is shared by the whole process, so it is cleared to keep these grants out of
  // later tests. GoogleTest calls this after a skipped SetUp as well.
  void TearDown() override { auth::SetRoleMatrix({}); }

  void SetNow(timeutil::TimePoint t) {
    std::lock_guard lock(clock_mu_);
    now_ = t;
  }

  std::string Bearer(int64_t user) { return bearers_(user); }
  // The atomic increment gives threads posting at the same moment different keys.
  std::string NewKey() { return key_prefix_ + std::to_string(++keys_); }

  // Sends one authenticated request through the router. An empty key leaves the Idempotency-Key
  // header out altogether, which is how the missing-key refusal is provoked; a test of replays
  // passes the same key twice.
  Answer Call(const std::string& method, const std::string& target, int64_t user,
              const std::string& body = "", const std::string& key = "") {
    httpserver::Request req = routecall::NewRequest(method, target, body);
    req.headers.Set("Authorization", Bearer(user));
    if (!key.empty()) req.headers.Set("Idempotency-Key", key);
    if (!body.empty()) req.headers.Set("Content-Type", "application/json");
    return routecall::Run(router_, req);
  }
  Answer Get(const std::string& target, int64_t user) { return Call("GET", target, user); }
  // Takes a new key on every call, so posting the same body twice reaches the service twice
  // instead of replaying the first answer.
  Answer Post(const std::string& target, int64_t user, const std::string& body) {
    return Call("POST", target, user, body, NewKey());
  }
  std::string Shifts(int64_t id, const char* tail = "") {
    return "/api/v1/cashier/shifts/" + std::to_string(id) + tail;
  }
  // Opens through the route; the shift id.
  int64_t Open(int64_t user, const std::string& body = "{}") {
    // The helper returns a value, so it cannot use the ASSERT macros, which need a void function.
    // On a refusal the failure is recorded and 0 is returned, and the test goes on with that id.
    Answer a = Post("/api/v1/cashier/shifts", user, body);
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.status == 201 ? a.Int("id") : 0;
  }
  // A cashier of one store, with a shift open there.
  struct Till {
    int64_t cashier = 0;
    int64_t shift = 0;
  };
  // The membership must exist before the opening, since a cashier without an active store is
  // refused with 403. The opening amount is pasted in as a JSON string, so "100" is sent as
  // {"opening_cash": "100"}.
  Till OpenTill(const std::string& name, int64_t store, const std::string& opening = "0") {
    Till t;
    t.cashier = User(name, "cashier");
    Member(store, t.cashier);
    t.shift = Open(t.cashier, R"({"opening_cash": ")" + opening + R"("})");
    return t;
  }
  // Reads the last number drawn in a month, where the bucket is the first day of that month, such
  // as "2026-03-01". No row means that no number was drawn yet, reported as 0.
  int64_t ShfCounter(const std::string& bucket) {
    auto r = pool_->Query(
        "SELECT counter FROM document_number_sequences WHERE prefix = 'shf' AND doc_date = "
        "$1::date",
        bucket);
    return r.Rows() == 0 ? 0 : r.Int64(0, 0);
  }

  std::shared_ptr<auth::Service> auth_;
  std::shared_ptr<redis::Client> redis_;
  httpserver::Router router_;
  // Guards now_, which the test thread writes and request threads read through the service's
  // clock.
  std::mutex clock_mu_;
  timeutil::TimePoint now_{};
  // The callback looks at auth_ only when a token is needed, so it may be set up here although
  // auth_ is assigned later, in SetUp.
  routecall::Bearers bearers_{
      [this](int64_t user) { return auth_->CreateAccessToken(user).token; }};
  std::string key_prefix_;
  std::atomic<int> keys_{0};
  int64_t admin_ = 0, owner_ = 0;
};

// Runs a table of openings in order against one database, then checks that rows and counter match
// the successes alone.
TEST_F(CashierRoutes, OpeningBindsTheStoreAndRefusesWithoutWriting) {
  const int64_t a = Store("A"), b = Store("B"), inactive = Store("C", false);
  auto cashier_of = [&](const std::string& name, std::vector<int64_t> stores) {
    const int64_t id = User(name, "cashier");
    for (int64_t s : stores) Member(s, id);
    return id;
  };
  // A cashier can hold one open shift, so the successful cases need separate cashiers. The one
  // named fussy appears only in refused cases and never gets a shift, so none of its refusals can
  // come from an earlier opening.
  const int64_t solo = cashier_of("solo", {a});
  const int64_t half = cashier_of("half", {a});
  const int64_t fussy = cashier_of("fussy", {a});
  const int64_t other = cashier_of("other", {a});
  const int64_t two = cashier_of("two", {a, b});
  const int64_t homeless = cashier_of("homeless", {});
  const int64_t visitor = cashier_of("visitor", {a});
  const int64_t till3 = cashier_of("till3", {a});
  const std::string forbidden = "cashier shift operation is not permitted";

  struct Case {
    const char* name;
    int64_t caller;
    std::string body;
    int status;
    std::string message;  // refusals
    int64_t cashier = 0;  // successes
    int64_t store = 0;
    const char* opening = "0";
    std::optional<int64_t> register_id;
  };
  // The order of the cases matters. The second opening by solo gives 409 only because the first
  // case succeeded, and the owner's opening for other succeeds only if the refused attempt by solo
  // just before it left no shift behind.
  const std::vector<Case> cases{
      {"an empty body opens the caller's own shift in its store", solo, "{}", 201, "", solo, a},
      {"two decimal places", half, R"({"opening_cash": 150000.5})", 201, "", half, a, "150000.5"},
      {"three decimal places", fussy, R"({"opening_cash": "150000.505"})", 400,
       "opening_cash must have at most 2 decimal places"},
      {"negative opening cash", fussy, R"({"opening_cash": -1})", 400, "opening_cash must be >= 0"},
      {"a cashier naming another cashier", solo, R"({"cashier_id": )" + std::to_string(other) + "}",
       403, forbidden},
      {"an owner naming a cashier", owner_, R"({"cashier_id": )" + std::to_string(other) + "}", 201,
       "", other, a},
      {"an administrator for a two-store cashier without a store", admin_,
       R"({"cashier_id": )" + std::to_string(two) + "}", 400,
       "store_id is required: kasir terdaftar di lebih dari satu toko aktif"},
      {"the same naming one of the stores", admin_,
       R"({"cashier_id": )" + std::to_string(two) + R"(, "store_id": )" + std::to_string(b) + "}",
       201, "", two, b},
      {"no active store", homeless, "{}", 403, forbidden},
      {"an inactive store", fussy, R"({"store_id": )" + std::to_string(inactive) + "}", 400,
       "store is inactive or not found"},
      {"a store the cashier is no member of", visitor, R"({"store_id": )" + std::to_string(b) + "}",
       403, forbidden},
      {"a second opening", solo, "{}", 409, "cashier already has an open shift"},
      {"a register kept with the resolved store", till3, R"({"register_id": 3})", 201, "", till3, a,
       "0", 3},
  };
  // Serves both as the number of rows expected at the end and as the sequence part of the next
  // shift number.
  int successes = 0;
  for (const Case& c : cases) {
    Answer r = Post("/api/v1/cashier/shifts", c.caller, c.body);
    ASSERT_EQ(r.status, c.status) << c.name << ": " << r.raw;
    if (c.status != 201) {
      EXPECT_EQ(r.message, c.message) << c.name;
      continue;
    }
    ++successes;
    EXPECT_EQ(r.Int("cashier_id"), c.cashier) << c.name;
    EXPECT_EQ(r.Int("store_id"), c.store) << c.name;
    EXPECT_EQ(r.Str("status"), "open") << c.name;
    // Amounts come back without padding zeros: 150000.5 is answered as "150000.5", not
    // "150000.50".
    EXPECT_EQ(r.Str("opening_cash"), c.opening) << c.name;
    EXPECT_EQ(r.Str("cashier_name"), "") << c.name;
    EXPECT_EQ(r.Str("cash_in"), "0") << c.name;
    if (c.register_id) {
      EXPECT_EQ(r.Int("register_id"), *c.register_id) << c.name;
    } else {
      EXPECT_TRUE(r.Data().at("register_id").is_null()) << c.name;
    }
    // The sequence part has six digits, so the fixed five zeros plus the count hold for up to nine
    // successes. The five successes here end at SHF-202603-000005; a tenth would need real
    // padding.
    EXPECT_EQ(r.Str("shift_number"), "SHF-202603-00000" + std::to_string(successes)) << c.name;
  }
  // Refusals left no row and drew no number.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM cashier_shifts").Int64(0), successes);
  // A refusal that drew a number would push the counter above the row count, even if its insert
  // had been undone.
  EXPECT_EQ(ShfCounter("2026-03-01"), successes);
}

// The month in a number follows the local business date, not the UTC date, and the sequence starts
// again with it.
TEST_F(CashierRoutes, NumbersRestartEachBusinessMonth) {
  const int64_t store = Store("A");
  struct Case {
    timeutil::TimePoint at;
    const char* number;
  };
  // 17:00 UTC is midnight in the business zone (UTC+7).
  const std::vector<Case> cases{
      {At(2026, 1, 31, 16, 30), "SHF-202601-000001"},
      {At(2026, 1, 31, 16, 59), "SHF-202601-000002"},
      {At(2026, 1, 31, 17, 30), "SHF-202602-000001"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Must come before the request, because the month is taken from the clock while the shift is
    // opened. 16:59 UTC on 31 January is 23:59 local and still January; 17:30 UTC is 00:30 on 1
    // February locally and gives SHF-202602-000001.
    SetNow(c.at);
    // A new cashier for each case, as the shift opened in the previous case is still open.
    const int64_t cashier = User("k" + std::to_string(++n), "cashier");
    Member(store, cashier);
    Answer r = Post("/api/v1/cashier/shifts", cashier, "{}");
    ASSERT_EQ(r.status, 201) << r.raw;
    EXPECT_EQ(r.Str("shift_number"), c.number);
  }
}

// Sends the same opening from several threads and accepts either way of losing, as long as one
// shift and one number remain.
TEST_F(CashierRoutes, ParallelOpeningsLeaveOneOpenShift) {
  const int64_t store = Store("A");
  const int64_t cashier = User("kasir", "cashier");
  Member(store, cashier);
  // Gets the token once on the test thread, so that the first request for it is not made by
  // several threads at once.
  Bearer(cashier);
  constexpr int kClients = 6;
  // Sized in advance so that each thread writes only its own element. No lock is needed, and the
  // answers are read after the joins.
  std::vector<Answer> answers(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // The index is captured by value because the loop changes it while threads start. Post gives
    // every thread its own key, so the requests compete in the service and are not treated as
    // repeats of one request.
    threads.emplace_back([&, i] { answers[i] = Post("/api/v1/cashier/shifts", cashier, "{}"); });
  }
  for (auto& t : threads) t.join();
  int opened = 0;
  for (const Answer& a : answers) {
    if (a.status == 201) {
      ++opened;
      continue;
    }
    // Saw the first row (409), or lost the race to the one-open-shift index.
    EXPECT_TRUE((a.status == 409 && a.message == "cashier already has an open shift") ||
                (a.status == 400 && a.code == "VALIDATION_ERROR"))
        << a.raw;
  }
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(Count("SELECT count(*) FROM cashier_shifts WHERE cashier_id = $1", cashier), 1);
  // The losers may have drawn a number before failing, and a counter of 1 shows that those draws
  // were rolled back.
  EXPECT_EQ(ShfCounter("2026-03-01"), 1);
}

// Checks that both single-shift reads apply the caller's store scope, even to the caller's own
// shift.
TEST_F(CashierRoutes, CurrentAndOneShiftStayInsideTheScope) {
  const int64_t a = Store("A"), b = Store("B");
  Till mine = OpenTill("mine", a);
  const int64_t idle = User("idle", "cashier");
  Member(a, idle);
  // A shift outside its cashier's store scope, and one without a store.
  const int64_t stray = User("stray", "cashier");
  Member(a, stray);
  // The cashier belongs to store A while its shift lies in store B, so ownership and store scope
  // disagree.
  const int64_t stray_shift = RawShift(stray, b);
  const int64_t unbound = RawShift(User("unbound", "cashier"), std::nullopt);

  Answer current = Get("/api/v1/cashier/shifts/current", mine.cashier);
  ASSERT_EQ(current.status, 200) << current.raw;
  EXPECT_EQ(current.Int("id"), mine.shift);
  // Having no current shift is a normal answer, 200 with null data. The second caller does have a
  // shift, but in a store outside its scope, so it gets the same null.
  for (int64_t caller : {idle, stray}) {
    Answer none = Get("/api/v1/cashier/shifts/current", caller);
    EXPECT_EQ(none.status, 200) << none.raw;
    EXPECT_TRUE(none.Data().is_null()) << none.raw;
  }

  struct Case {
    const char* name;
    int64_t caller;
    int64_t shift;
    int status;
  };
  // A shift outside the scope answers exactly like an unknown id, with 404 and "Not found", so a
  // caller cannot tell the two apart. The administrator reaches even the shift that has no store.
  for (const Case& c : std::vector<Case>{
           {"own store", idle, mine.shift, 200},
           {"another store", idle, stray_shift, 404},
           {"no store", idle, unbound, 404},
           {"unknown", idle, 999999, 404},
           {"administrator, no store", admin_, unbound, 200},
       }) {
    Answer r = Get(Shifts(c.shift), c.caller);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.raw;
    if (c.status == 404) {
      EXPECT_EQ(r.message, "Not found") << c.name;
    }
  }
  // An id that is not a number is also a 404, not a validation error.
  EXPECT_EQ(Get("/api/v1/cashier/shifts/abc", admin_).status, 404);
}

// Covers paging, filters, scope and order of the list, then the fields that differ between a list
// row and a single read.
TEST_F(CashierRoutes, ListPagesFiltersAndTotals) {
  const int64_t a = Store("A"), b = Store("B");
  Till first = OpenTill("Ani", a);
  Till second = OpenTill("Budi", a);
  // Created last, so it stands first in the expected lists, which run from the newest shift to the
  // oldest.
  const int64_t elsewhere = RawShift(User("Citra", "cashier"), b);
  // One amount is sent as a number and the next as a string. Both must be accepted, and their sum
  // is the 75000 expected in the list row below.
  ASSERT_EQ(Post(Shifts(first.shift, "/cash-in"), first.cashier, R"({"amount": 50000})").status,
            201);
  ASSERT_EQ(Post(Shifts(first.shift, "/cash-in"), first.cashier, R"({"amount": "25000"})").status,
            201);

  // Keeps the order of the answer, so comparing the ids checks sorting as well as filtering.
  auto ids = [](const Answer& r) {
    std::vector<int64_t> out;
    for (const auto& s : r.Data().as_array()) out.push_back(s.at("id").as_int64());
    return out;
  };
  struct Case {
    std::string query;
    int64_t caller;
    std::vector<int64_t> want;
    int64_t per_page;
    int64_t page;
  };
  // A per_page of 500 falls back to 20 and is not cut to some maximum, and page 0 becomes 1. A
  // cashier_id that is not a number is ignored, but an unmatched status is not: "OPEN" in capitals
  // finds nothing. With three shifts, page 2 of size 2 holds just the oldest.
  for (const Case& c : std::vector<Case>{
           {"", admin_, {elsewhere, second.shift, first.shift}, 20, 1},
           {"?per_page=500&page=0", admin_, {elsewhere, second.shift, first.shift}, 20, 1},
           {"?per_page=2&page=2", admin_, {first.shift}, 2, 2},
           {"?cashier_id=abc", admin_, {elsewhere, second.shift, first.shift}, 20, 1},
           {"?cashier_id=" + std::to_string(second.cashier), admin_, {second.shift}, 20, 1},
           {"?status=closed", admin_, {}, 20, 1},
           {"?status=OPEN", admin_, {}, 20, 1},
           // A cashier sees every shift of its stores, not only its own.
           {"", first.cashier, {second.shift, first.shift}, 20, 1},
       }) {
    Answer r = Get(std::string("/api/v1/cashier/shifts") + c.query, c.caller);
    ASSERT_EQ(r.status, 200) << c.query << ": " << r.raw;
    EXPECT_EQ(ids(r), c.want) << c.query;
    const auto& meta = r.body.at("meta").at("pagination");
    EXPECT_EQ(meta.at("per_page").as_int64(), c.per_page) << c.query;
    EXPECT_EQ(meta.at("current_page").as_int64(), c.page) << c.query;
  }

  // Totals and the cashier's name are the list's alone.
  Answer list = Get("/api/v1/cashier/shifts?cashier_id=" + std::to_string(first.cashier), admin_);
  const auto& row = list.Data().as_array().at(0);
  EXPECT_EQ(row.at("cash_in").as_string(), "75000");
  EXPECT_EQ(row.at("cash_out").as_string(), "0");
  EXPECT_EQ(row.at("cashier_name").as_string(), "Ani");
  Answer one = Get(Shifts(first.shift), admin_);
  EXPECT_EQ(one.Str("cash_in"), "0");
  EXPECT_EQ(one.Str("cashier_name"), "");
}

// Checks the order of refusals for drawer entries, then what an accepted entry stores.
TEST_F(CashierRoutes, DrawerEntriesByTheShiftsCashierOnly) {
  const int64_t a = Store("A");
  Till till = OpenTill("kasir", a);
  Till closed = OpenTill("tutup", a);
  // Closes the shift through the database helper, so this test does not depend on the close route.
  CloseRaw(closed.shift);

  struct Case {
    const char* name;
    std::string path;
    int64_t caller;
    std::string body;
    int status;
    std::string message;
  };
  // The checks run in a fixed order: the amount first, then the shift. Shift 999999 gives 400 with
  // amount 0 but 404 with amount 1. The owner is refused although the shift is open and the amount
  // valid, since only the shift's own cashier may write entries.
  const std::vector<Case> cases{
      {"zero", Shifts(till.shift, "/cash-in"), till.cashier, R"({"amount": 0})", 400,
       "amount must be > 0"},
      {"negative", Shifts(till.shift, "/cash-out"), till.cashier, R"({"amount": -5})", 400,
       "amount must be > 0"},
      {"three places", Shifts(till.shift, "/cash-in"), till.cashier, R"({"amount": "10000.005"})",
       400, "amount must have at most 2 decimal places"},
      {"no amount", Shifts(till.shift, "/cash-in"), till.cashier, "{}", 400, "amount must be > 0"},
      {"amount checked before the shift is looked up", Shifts(999999, "/cash-in"), till.cashier,
       R"({"amount": 0})", 400, "amount must be > 0"},
      {"unknown shift", Shifts(999999, "/cash-in"), till.cashier, R"({"amount": 1})", 404,
       "Not found"},
      {"owner on a cashier's shift", Shifts(till.shift, "/cash-in"), owner_, R"({"amount": 1})",
       403, "cashier shift operation is not permitted"},
      {"closed shift", Shifts(closed.shift, "/cash-out"), closed.cashier, R"({"amount": 1})", 409,
       "shift is not open"},
  };
  for (const Case& c : cases) {
    Answer r = Post(c.path, c.caller, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.raw;
    EXPECT_EQ(r.message, c.message) << c.name;
  }
  EXPECT_EQ(Count("SELECT count(*) FROM cashier_drawer_entries WHERE shift_id = $1", till.shift),
            0);

  // The body names the owner as creator, yet the entry must record the calling cashier. The empty
  // notes must stay an empty string, while the cash-out below sends none and gets null.
  const std::string body =
      R"({"amount": 10000.5, "notes": "", "created_by": )" + std::to_string(owner_) + "}";
  Answer in = Post(Shifts(till.shift, "/cash-in"), till.cashier, body);
  ASSERT_EQ(in.status, 201) << in.raw;
  EXPECT_EQ(in.Str("type"), "cash_in");
  EXPECT_EQ(in.Str("amount"), "10000.5");
  EXPECT_EQ(in.Str("notes"), "");
  EXPECT_EQ(in.Int("created_by"), till.cashier);
  Answer out = Post(Shifts(till.shift, "/cash-out"), till.cashier, R"({"amount": "1"})");
  ASSERT_EQ(out.status, 201) << out.raw;
  EXPECT_EQ(out.Str("type"), "cash_out");
  EXPECT_TRUE(out.Data().at("notes").is_null());
}

// Follows one shift through sales, a void and a cancelled transfer to closing, checking the
// summary after each stage.
TEST_F(CashierRoutes, SummaryCountsTheShiftsSales) {
  const int64_t a = Store("A");
  Till till = OpenTill("kasir", a, "500000");
  ASSERT_EQ(Post(Shifts(till.shift, "/cash-in"), till.cashier, R"({"amount": 100000})").status,
            201);
  ASSERT_EQ(Post(Shifts(till.shift, "/cash-out"), till.cashier, R"({"amount": 50000})").status,
            201);
  // Starts the first stage: 500000 opening + 100000 in - 50000 out + 250000 cash sales = 800000
  // expected in the drawer.
  Pay(kInvoice, SaleInvoice(till.shift, "250000"), "250000", "cash");
  // One sale paid in two parts, 200000 and 100000. It adds 300000 to the non-cash sales but counts
  // as one transaction, so the first check expects 2 and not 3.
  const int64_t card_sale = SaleInvoice(till.shift, "300000");
  Pay(kInvoice, card_sale, "200000", "qris");
  Pay("invoice", card_sale, "100000", "kartu");  // the short kind counts too
  // Recorded against the order itself: not a payment of the shift's sales.
  Pay("App\\Models\\SalesOrder", OrderOf(card_sale), "999", "cash");
  // Another shift's sale.
  Till other = OpenTill("lain", a);
  Pay(kInvoice, SaleInvoice(other.shift, "1000"), "1000", "cash");

  // Holds only the figures that change between the stages. The opening cash, cash in and non-cash
  // sales are fixed inside the check.
  struct Figures {
    const char* expected_cash;
    const char* cash_sales;
    const char* cash_out;
    int64_t count;
  };
  // The ASSERT in here leaves only the lambda, so after a failed status the test itself still goes
  // on to the next stage.
  auto check = [&](const Figures& f, const char* when) {
    Answer s = Get(Shifts(till.shift, "/summary"), till.cashier);
    ASSERT_EQ(s.status, 200) << when << ": " << s.raw;
    EXPECT_EQ(s.Str("opening_cash"), "500000") << when;
    EXPECT_EQ(s.Str("cash_in"), "100000") << when;
    EXPECT_EQ(s.Str("cash_out"), f.cash_out) << when;
    EXPECT_EQ(s.Str("cash_sales"), f.cash_sales) << when;
    EXPECT_EQ(s.Str("non_cash_sales"), "300000") << when;
    EXPECT_EQ(s.Int("transaction_count"), f.count) << when;
    EXPECT_EQ(s.Int("sales_count"), f.count) << when;
    EXPECT_EQ(s.Str("expected_cash"), f.expected_cash) << when;
    const auto& breakdown = s.Data().at("payment_breakdown");
    EXPECT_EQ(breakdown.at("cash").as_string(), f.cash_sales) << when;
    EXPECT_EQ(breakdown.at("non_cash").as_string(), "300000") << when;
    // The difference belongs to a counted drawer, so the summary of an open shift must not carry
    // the field at all, not even as null.
    EXPECT_FALSE(s.Data().as_object().contains("difference")) << when;
    EXPECT_EQ(s.Str("cashier_name"), "") << when;
  };
  check({"800000", "250000", "50000", 2}, "as rung");
  // The total joins both kinds of payment: 250000 cash + 300000 non-cash.
  EXPECT_EQ(Get(Shifts(till.shift, "/summary"), till.cashier).Str("sales_total"), "550000");

  // A cash sale, then its void: the order is cancelled, a reversing payment
  // and the refund's cash_out entry are written. The till gave back what it
  // took, so the expected cash drops once.
  const int64_t voided = SaleInvoice(till.shift, "40000");
  Pay(kInvoice, voided, "40000", "cash");
  // The new sale raises both cash figures by 40000 and the count by one: 800000 becomes 840000 and
  // 250000 becomes 290000.
  check({"840000", "290000", "50000", 3}, "with a further cash sale");
  pool_->Exec("UPDATE sales_orders SET status = 'cancelled' WHERE id = $1", OrderOf(voided));
  Pay(kInvoice, voided, "-40000", "cash");
  ASSERT_EQ(Post(Shifts(till.shift, "/cash-out"), till.cashier, R"({"amount": 40000})").status,
            201);
  // After a void, the expected cash no longer follows from the displayed figures: 500000 + 100000
  // + 250000 - 90000 would be 760000. The 40000 taken is still counted as received and the
  // cash_out entry gives it back, so 840000 drops to 800000. Subtracting the reversing payment as
  // well would remove the same money twice.
  check({"800000", "250000", "90000", 2}, "after the void");

  // A cancelled sale's non-cash payments leave both figures too.
  const int64_t cancelled_card = SaleInvoice(till.shift, "5000");
  // No reversing payment is written for this sale, so it is the cancelled order status alone that
  // must keep its 5000 out of the non-cash sales and the count.
  Pay(kInvoice, cancelled_card, "5000", "transfer");
  pool_->Exec("UPDATE sales_orders SET status = 'cancelled' WHERE id = $1",
              OrderOf(cancelled_card));
  check({"800000", "250000", "90000", 2}, "with a cancelled transfer sale");

  // Closing counts the same expected cash.
  Answer closed = Post(Shifts(till.shift, "/close"), till.cashier, R"({"actual_cash": 800000})");
  ASSERT_EQ(closed.status, 200) << closed.raw;
  // The counted 800000 equals the expected cash of the last summary, so no override is needed.
  EXPECT_EQ(closed.Str("difference"), "0");
  EXPECT_EQ(closed.Data().at("closure_audit").as_array().at(0).at("expected_cash").as_string(),
            "800000");
}

TEST_F(CashierRoutes, EmptySummaryHasEmptyLists) {
  Till till = OpenTill("kasir", Store("A"));
  Answer s = Get(Shifts(till.shift, "/summary"), admin_);
  ASSERT_EQ(s.status, 200) << s.raw;
  // Clients get an empty array rather than null when there are no entries or closures.
  EXPECT_TRUE(s.Data().at("entries").is_array() && s.Data().at("entries").as_array().empty());
  EXPECT_TRUE(s.Data().at("closure_audit").is_array() &&
              s.Data().at("closure_audit").as_array().empty());
  EXPECT_EQ(s.Str("cash_in"), "0");
  EXPECT_EQ(s.Str("cash_out"), "0");
  EXPECT_EQ(s.Str("expected_cash"), "0");
  EXPECT_EQ(Get(Shifts(999999, "/summary"), admin_).status, 404);
}

// Closes a fresh till per case with a drawer expected to hold 100, and checks the answer, the
// audit row and the state after a refusal.
TEST_F(CashierRoutes, ClosingReconcilesTheCountedCash) {
  const int64_t a = Store("A");
  const std::string differs =
      "physical cash differs from expected cash; authorized override and reason required";
  struct Case {
    const char* name;
    int64_t caller;  // 0: the shift's cashier
    std::string body;
    int status;
    std::string message;
    const char* difference = "0";
    bool override_flag = false;
    const char* reason = "";
  };
  // The difference is counted minus expected cash: 99.99 - 100 = -0.01, and one cent is enough to
  // require an override. The owner may override with a reason, which is stored trimmed; a reason
  // of blanks counts as missing. The cashier may not override its own shift.
  const std::vector<Case> cases{
      {"exact cash", 0, R"({"actual_cash": "100"})", 200, ""},
      {"a cent short", 0, R"({"actual_cash": 99.99})", 409, differs},
      {"override by the cashier", 0, R"({"actual_cash": 99.99, "override": true,
        "override_reason": "hitung ulang"})",
       403, "cashier shift operation is not permitted"},
      {"override with a blank reason", owner_,
       R"({"actual_cash": 99.99, "override": true, "override_reason": "   "})", 400,
       "override_reason is required"},
      {"override by the owner", owner_,
       R"({"actual_cash": 99.99, "override": true, "override_reason": "  hitung ulang "})", 200, "",
       "-0.01", true, "hitung ulang"},
      {"an administrator without difference", admin_, R"({"actual_cash": 100})", 200, ""},
      {"a store manager of the store", -1, R"({"actual_cash": 100})", 403,
       "cashier shift operation is not permitted"},
  };
  // The manager is a member of the store, so its refusal cannot come from store scope. Belonging
  // to the store is not enough to close another person's shift.
  const int64_t manager = User("manager", "store_manager");
  Member(a, manager);
  int n = 0;
  for (const Case& c : cases) {
    Till till = OpenTill("kasir" + std::to_string(++n), a, "100");
    // Translates the markers of the table: 0 stands for the cashier created in this round, -1 for
    // the store manager, and other values are real user ids.
    const int64_t caller = c.caller == 0 ? till.cashier : c.caller == -1 ? manager : c.caller;
    Answer r = Post(Shifts(till.shift, "/close"), caller, c.body);
    ASSERT_EQ(r.status, c.status) << c.name << ": " << r.raw;
    const int64_t closures =
        Count("SELECT count(*) FROM cashier_shift_closures WHERE shift_id = $1", till.shift);
    if (c.status != 200) {
      EXPECT_EQ(r.message, c.message) << c.name;
      EXPECT_EQ(closures, 0) << c.name;
      // A refused close must leave the shift open, besides writing no closure row.
      EXPECT_EQ(Get(Shifts(till.shift), admin_).Str("status"), "open") << c.name;
      continue;
    }
    EXPECT_EQ(closures, 1) << c.name;
    EXPECT_EQ(r.Str("status"), "closed") << c.name;
    EXPECT_EQ(r.Str("variance"), c.difference) << c.name;
    EXPECT_EQ(r.Str("difference"), c.difference) << c.name;
    EXPECT_FALSE(r.Data().at("closed_at").is_null()) << c.name;
    const auto& audit = r.Data().at("closure_audit").as_array();
    ASSERT_EQ(audit.size(), 1u) << c.name;
    EXPECT_EQ(audit[0].at("expected_cash").as_string(), "100") << c.name;
    EXPECT_EQ(audit[0].at("difference").as_string(), c.difference) << c.name;
    EXPECT_EQ(audit[0].at("override").as_bool(), c.override_flag) << c.name;
    EXPECT_EQ(audit[0].at("reason").as_string(), c.reason) << c.name;
    // The audit names whoever closed the shift, which may be the owner or administrator instead of
    // the shift's cashier.
    EXPECT_EQ(audit[0].at("actor_id").as_int64(), caller) << c.name;

    // Post sends a new key, so this is a real second close and not a replay of the first answer.
    Answer again = Post(Shifts(till.shift, "/close"), caller, R"({"actual_cash": 100})");
    EXPECT_EQ(again.status, 409) << c.name;
    EXPECT_EQ(again.message, "shift is not open") << c.name;
  }

  // The shift does not exist, so a 400 here shows that the counted cash is checked before the
  // shift is looked up.
  for (const char* bad : {R"({"actual_cash": -1})", R"({"actual_cash": "100.001"})"}) {
    Answer r = Post(Shifts(999999, "/close"), admin_, bad);
    EXPECT_EQ(r.status, 400) << bad;
  }
  EXPECT_EQ(Post(Shifts(999999, "/close"), admin_, R"({"actual_cash": -1})").message,
            "actual_cash must be >= 0");
  EXPECT_EQ(Post(Shifts(999999, "/close"), admin_, R"({"actual_cash": 100.001})").message,
            "actual_cash must have at most 2 decimal places");
  // Zero is a valid count. The request passes validation and fails only on the unknown shift.
  EXPECT_EQ(Post(Shifts(999999, "/close"), admin_, R"({"actual_cash": 0})").status, 404);
}

// Closing notes are added to the opening notes and do not replace them.
TEST_F(CashierRoutes, ClosingNotesFollowTheOpeningNotes) {
  const int64_t a = Store("A");
  struct Case {
    const char* open_body;
    const char* close_notes;  // JSON, or nullptr for none
    const char* want;         // nullptr: null
  };
  int n = 0;
  // A newline joins the two only when both have text, so "buka" and "tutup" give "buka\ntutup",
  // while an empty side adds no stray newline. With no notes on either side the result stays null.
  for (const Case& c : std::vector<Case>{
           {R"({"notes": "buka"})", R"("tutup")", "buka\ntutup"},
           {R"({"notes": "buka"})", R"("")", "buka"},
           {R"({"notes": "buka"})", nullptr, "buka"},
           {"{}", R"("tutup")", "tutup"},
           {R"({"notes": ""})", R"("tutup")", "tutup"},
           {"{}", nullptr, nullptr},
       }) {
    const int64_t cashier = User("n" + std::to_string(++n), "cashier");
    Member(a, cashier);
    const int64_t shift = Open(cashier, c.open_body);
    // The body is put together by hand so that notes can be left out entirely, which is a
    // different case from sending an empty string. The count of 0 matches a shift opened without
    // cash, so the close needs no override.
    std::string body = R"({"actual_cash": 0)";
    if (c.close_notes) body += std::string(R"(, "notes": )") + c.close_notes;
    body += "}";
    Answer r = Post(Shifts(shift, "/close"), cashier, body);
    ASSERT_EQ(r.status, 200) << r.raw;
    if (c.want == nullptr) {
      EXPECT_TRUE(r.Data().at("notes").is_null()) << c.open_body;
    } else {
      EXPECT_EQ(r.Str("notes"), c.want) << c.open_body << " + " << body;
    }
  }
}

// Plays a close by hand in an open transaction, so that the cash-in is certain to arrive between
// its update and its commit.
TEST_F(CashierRoutes, CashInWaitsForACommittingCloseThenSeesItClosed) {
  Till till = OpenTill("kasir", Store("A"));
  Bearer(till.cashier);
  // A close holding the shift row, not yet committed.
  auto close = pool_->Begin();
  // The row lock lasts until the commit below. The cash-in route has to wait for this same row; if
  // it did not lock it, it could still read the shift as open and write an entry after the
  // closing.
  close->Exec("SELECT id FROM cashier_shifts WHERE id = $1 FOR UPDATE", till.shift);
  close->Exec(
      "INSERT INTO cashier_shift_closures (shift_id, expected_cash, actual_cash, difference, "
      "actor_id) VALUES ($1, 0, 0, 0, $2)",
      till.shift, till.cashier);
  close->Exec(
      "UPDATE cashier_shifts SET status = 'closed', closed_at = now(), actual_cash = 0, "
      "variance = 0 WHERE id = $1",
      till.shift);
  Answer in;
  std::thread writer(
      [&] { in = Post(Shifts(till.shift, "/cash-in"), till.cashier, R"({"amount": 5})"); });
  // The wait must be seen before the commit, as it proves that the request was really blocked. The
  // result is only stored here and checked after the join, because leaving the test with the
  // thread still joinable would end the process.
  const bool waited = SomeoneWaitsForALock();
  close->Commit();
  writer.join();
  EXPECT_TRUE(waited);
  // Once the lock is released, the request must judge the shift by its committed state, not by
  // what was true when it started waiting.
  EXPECT_EQ(in.status, 409) << in.raw;
  EXPECT_EQ(in.message, "shift is not open");
  EXPECT_EQ(Count("SELECT count(*) FROM cashier_drawer_entries WHERE shift_id = $1", till.shift),
            0);
}

// Competing closes must produce one closure row, with the others refused cleanly by the status
// check.
TEST_F(CashierRoutes, ParallelClosesCloseOnce) {
  Till till = OpenTill("kasir", Store("A"), "100");
  Bearer(till.cashier);
  // Both callers get their tokens before the threads start.
  Bearer(admin_);
  constexpr int kClients = 4;
  std::vector<Answer> answers(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      // Even indexes close as the cashier and odd ones as the administrator, so the race also runs
      // between different users. The count is exact for all of them, so a refusal can only mean
      // that the shift was already closed.
      answers[i] = Post(Shifts(till.shift, "/close"), i % 2 ? admin_ : till.cashier,
                        R"({"actual_cash": 100})");
    });
  }
  for (auto& t : threads) t.join();
  int closed = 0;
  for (const Answer& a : answers) {
    if (a.status == 200) {
      ++closed;
    } else {
      EXPECT_EQ(a.status, 409) << a.raw;
      EXPECT_EQ(a.message, "shift is not open");
    }
  }
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(Count("SELECT count(*) FROM cashier_shift_closures WHERE shift_id = $1", till.shift),
            1);
}

// Fixes the order of the guards on the writing routes, then checks that stored answers are
// replayed.
TEST_F(CashierRoutes, IdempotencyGuardComesBeforeThePermission) {
  Till till = OpenTill("kasir", Store("A"), "100");
  const int64_t outsider = User("gudang", "warehouse");
  for (const std::string& path :
       {std::string("/api/v1/cashier/shifts"), Shifts(till.shift, "/cash-in"),
        Shifts(till.shift, "/cash-out"), Shifts(till.shift, "/close")}) {
    // This caller lacks the permission too, so getting 422 instead of 403 shows that the missing
    // key is noticed first.
    Answer r = Call("POST", path, outsider, R"({"amount": 1})");
    EXPECT_EQ(r.status, 422) << path << ": " << r.raw;
    Answer keyed = Post(path, outsider, R"({"amount": 1})");
    EXPECT_EQ(keyed.status, 403) << path << ": " << keyed.raw;
    // This is the route permission's message. The service's own refusals read "cashier shift
    // operation is not permitted", so the request was stopped before reaching it.
    EXPECT_EQ(keyed.message, "Forbidden") << path;
  }

  // A stored answer is replayed: the entry is written once.
  const std::string key = NewKey();
  Answer first =
      Call("POST", Shifts(till.shift, "/cash-in"), till.cashier, R"({"amount": 50})", key);
  Answer again =
      Call("POST", Shifts(till.shift, "/cash-in"), till.cashier, R"({"amount": 50})", key);
  ASSERT_EQ(first.status, 201) << first.raw;
  EXPECT_EQ(again.status, 201);
  // The same entry id in both answers shows that the second one was replayed and not written anew.
  EXPECT_EQ(again.Int("id"), first.Int("id"));
  EXPECT_EQ(Count("SELECT count(*) FROM cashier_drawer_entries WHERE shift_id = $1", till.shift),
            1);

  // So is a refusal, even once the request would pass: the till now holds 150.
  const std::string close_key = NewKey();
  // The drawer holds 100 + 50 = 150, so counting 200 without an override is refused.
  Answer short_close = Call("POST", Shifts(till.shift, "/close"), till.cashier,
                            R"({"actual_cash": 200})", close_key);
  ASSERT_EQ(short_close.status, 409) << short_close.raw;
  ASSERT_EQ(Post(Shifts(till.shift, "/cash-in"), till.cashier, R"({"amount": 50})").status, 201);
  // The extra 50 brings the expected cash to 200, so this body would now succeed. The old key must
  // still return the stored refusal, unchanged to the byte.
  Answer replay = Call("POST", Shifts(till.shift, "/close"), till.cashier,
                       R"({"actual_cash": 200})", close_key);
  EXPECT_EQ(replay.status, 409);
  EXPECT_EQ(replay.raw, short_close.raw);
  // The same body under a new key is evaluated afresh and closes the shift, which proves that the
  // 409 above came from the stored answer.
  EXPECT_EQ(Post(Shifts(till.shift, "/close"), till.cashier, R"({"actual_cash": 200})").status,
            200);
}

}  // namespace
}  // namespace cashier
