// The /galon routes as the composition root wires them, against a real
// database, Redis and the fake payment gateway: server prices from the
// settings, body decoding, numbering, store scope, the lifecycle with its
// sale journal in accounting, QRIS charges and polls, and the claims about
// concurrent requests.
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

#include "cmd/server/accounting_wiring.hpp"
#include "cmd/server/galon_wiring.hpp"
#include "cmd/server/gateway_wiring.hpp"
#include "cmd/server/router_test_users.hpp"
#include "internal/accounting/journals/service.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/sales/gateway/service.hpp"
#include "internal/settings/settings.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/middleware/idempotency.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/fakes/midtrans/fake_midtrans.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/clock.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// The fake gateway is constructed with this key and UseGateway configures the sales service with
// the same one, so both sides agree.
constexpr const char* kGalonKey = "SB-Mid-server-galon-routes";

// Adds short reads of the answer's data object. The converting constructor is deliberately
// implicit: Call returns the result of routecall::Run directly and relies on it.
struct GalonAnswer : routecall::Answer {
  GalonAnswer() = default;
  GalonAnswer(routecall::Answer a) : routecall::Answer(std::move(a)) {}
  // Turns a field into text so that expectations can be plain strings: null becomes "<null>", a
  // string is taken as it is, and the number 1 becomes "1". Null and the empty string therefore
  // stay distinguishable. A missing key throws instead of reading as empty.
  std::string Str(std::string_view key) const {
    const json::value& v = Data().at(key);
    if (v.is_null()) return "<null>";
    if (v.is_string()) return std::string(v.as_string());
    return json::serialize(v);
  }
  int64_t Int(std::string_view key) const { return Data().at(key).as_int64(); }
};

using testdb::At;

// Wires the galon routes with real accounting, settings, auth and idempotency over a new database
// per test, with a fake payment gateway behind the sales service. Requests go from Call through
// router_ to the handler, and tests check both the answers and the rows in pool_. Time for galon
// comes from now_, which SetNow moves.
class GalonRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so no test sees a half-built
    // fixture.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("galon_routes")));
    // The row has to exist before LoadRoleMatrix reads the permissions below; inserted later, the
    // viewer role would be missing from the loaded matrix.
    pool_->Exec(
        "INSERT INTO role_permissions (role, permission) VALUES ('galon_viewer', "
        "'galon.transactions.view')");
    auth::SetRoleMatrix(auth::LoadRoleMatrix(*pool_));
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    // 05:00 UTC is noon in Jakarta, so the UTC and the business date agree until a test moves the
    // clock on purpose.
    SetNow(At(2026, 3, 10, 5));
    timeutil::BusinessClock clock(timeutil::JakartaZone());
    // Requests on several threads read the time at once, hence the lock shared with SetNow. This
    // clock goes to galon alone; auth and accounting get clocks of their own, which SetNow does
    // not move.
    clock.SetClock([this] {
      std::lock_guard lock(clock_mu_);
      return now_;
    });
    // Galon and accounting draw their numbers from the same counter object, as both receive this
    // pointer.
    auto seq = std::make_shared<const KVSeq>(pool_);
    accounting_ = BuildAccounting(pool_, seq, timeutil::BusinessClock(timeutil::JakartaZone()));
    settings_ = settings::NewHandler(pool_);
    // The sales core gets a null first argument and an empty Seq, because these tests use nothing
    // of sales but its gateway. UseGateway then supplies the gateway's configuration.
    sales_ = std::make_shared<sales::gateway::Service>(
        std::make_shared<const sales::Core>(nullptr, sales::Seq{}, timeutil::JakartaClock()));
    UseGateway(true);

    // Each optional input is set, so server prices, journals and QRIS are all active in these
    // tests.
    GalonInputs in;
    in.pool = pool_;
    in.seq = seq;
    in.loc = clock;
    in.prices = GalonPriceList(settings_);
    in.accounting = accounting_.journals;
    in.qris = std::make_shared<const GalonQRISAdapter>(GalonQRISOverSales(sales_));
    BuiltGalon built = BuildGalon(in);

    redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    // A key is required on guarded requests, and the user id is handed to the guard with it. A
    // request without a signed-in user counts as user 0.
    middleware::Idempotency idem(
        redis_, {middleware::WithRequired(true), middleware::WithUserID([](const auto& req) {
                   const auth::User* u = auth::UserFrom(req);
                   return u ? u->id : int64_t{0};
                 })});
    galon::RouteDeps deps;
    deps.handler = built.handler;
    // The scope middleware is chained into the auth step, so the caller's stores are loaded from
    // the database before the handler runs. The Member calls below decide what it finds.
    deps.auth = auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    deps.idempotency = idem.Handler();
    galon::Routes(router_.Root().Sub("/api/v1"), deps);
    // The database is new for each test but Redis is shared between runs. Without a prefix of its
    // own, a key such as "1" could meet one left behind by an earlier test.
    key_prefix_ = testdb::UniquePrefix();

    // The users cover the cases of store scope: the admin and the viewer belong to no store,
    // cashiers A and B to one each, and cashier-ab to both. One store binds new rows to it, while
    // the admin's rows have none.
    admin_ = User("admin", "admin");
    store_a_ = Store("GA");
    store_b_ = Store("GB");
    cashier_a_ = User("cashier-a", "cashier");
    Member(store_a_, cashier_a_);
    cashier_b_ = User("cashier-b", "cashier");
    Member(store_b_, cashier_b_);
    cashier_ab_ = User("cashier-ab", "cashier");
    Member(store_a_, cashier_ab_);
    Member(store_b_, cashier_ab_);
    viewer_ = User("viewer", "galon_viewer");
    // Creations that name no customer fall back to customer 1, so the tests need the migrated
    // default customer to hold exactly that id.
    ASSERT_EQ(pool_->QueryRow("SELECT id FROM customers WHERE code = 'CUS-000'").Int64(0), 1);
  }
  // The role matrix is global to the process; emptying it keeps this test's roles from leaking
  // into later ones.
  void TearDown() override { auth::SetRoleMatrix({}); }

  // Turning the gateway off passes a configuration with neither key nor address, which the routes
  // answer with "payment gateway is disabled". It replaces the configuration of the service
  // already wired, so nothing has to be rebuilt.
  void UseGateway(bool on) {
    sales::MidtransConfig cfg;
    if (on) {
      cfg.ServerKey = kGalonKey;
      cfg.CoreBaseURL = fake_.CoreURL();
    }
    sales_->WithMidtrans(cfg);
  }
  void SetNow(timeutil::TimePoint t) {
    std::lock_guard lock(clock_mu_);
    now_ = t;
  }
  int64_t User(const std::string& name, const std::string& role) {
    return TestUser(*pool_, name + "@example.com", role, std::nullopt, name);
  }
  int64_t Store(const std::string& code) {
    // The warehouse comes first because the store row refers to its id. The code doubles as the
    // name in both inserts.
    const int64_t warehouse =
        pool_->QueryRow("INSERT INTO warehouses (code, name) VALUES ($1, $1) RETURNING id", code)
            .Int64(0);
    return pool_
        ->QueryRow(
            "INSERT INTO stores (code, name, is_active, warehouse_id) VALUES ($1, $1, true, $2) "
            "RETURNING id",
            code, warehouse)
        .Int64(0);
  }
  void Member(int64_t store, int64_t user) {
    pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)", store, user);
  }
  std::string Bearer(int64_t user) { return bearers_(user); }
  // The counter is atomic because Parallel calls this from many threads, and two requests must not
  // end up with the same key.
  std::string NewKey() { return key_prefix_ + std::to_string(++keys_); }

  // An empty key leaves the Idempotency-Key header out altogether, which is how a test reaches the
  // guard's 422. Log lines of the request land in sink_, where tests can search them.
  GalonAnswer Call(const std::string& method, const std::string& target, int64_t user,
              const std::string& body = "", const std::string& key = "") {
    httpserver::Request req = routecall::NewRequest(method, target, body);
    req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info, sink_));
    req.headers.Set("Authorization", Bearer(user));
    if (!key.empty()) req.headers.Set("Idempotency-Key", key);
    if (!body.empty()) req.headers.Set("Content-Type", "application/json");
    return routecall::Run(router_, req);
  }
  GalonAnswer Get(const std::string& target, int64_t user) { return Call("GET", target, user); }
  // Takes a new key each time, so posting the same target twice really runs it twice. With a
  // repeated key the second post would test the idempotency guard and not the transaction's own
  // state rules.
  GalonAnswer Post(const std::string& target, int64_t user, const std::string& body = "") {
    return Call("POST", target, user, body, NewKey());
  }
  // Builds the address of one transaction: id 7 with "/qris" gives /api/v1/galon/7/qris.
  static std::string Path(int64_t id, const char* tail = "") {
    return "/api/v1/galon/" + std::to_string(id) + tail;
  }
  GalonAnswer Create(int64_t user, const std::string& body) {
    return Post("/api/v1/galon", user, body);
  }
  // A pending transaction through the route; its id.
  int64_t Pending(int64_t user, const std::string& body) {
    // A failed creation is recorded but does not stop the test, since ASSERT cannot be used in a
    // function that returns a value; the caller then goes on with id 0.
    GalonAnswer a = Create(user, body);
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.status == 201 ? a.Int("id") : 0;
  }
  std::string Number(int64_t id) {
    return pool_->QueryRow("SELECT transaction_number FROM galon_transactions WHERE id = $1", id)
        .String(0);
  }
  // The journals booked for a transaction number: "type/status/store" each.
  int64_t Journals(const std::string& number) {
    // Returns how many journals carry the number as their reference, whatever their type. A sale
    // and the later refund of its deposit share the reference, so together they count as 2.
    return pool_->QueryRow("SELECT count(*) FROM journal_entries WHERE reference = $1", number)
        .Int64(0);
  }
  // The lines of the number's journal of a type: "account dept debit credit".
  std::vector<std::string> Lines(const std::string& number, const std::string& type) {
    // The casts fix two decimals, so 12000 reads as 12000.00. Ordering by line id keeps the order
    // of booking, which the expected lists depend on.
    auto r = pool_->Query(
        "SELECT a.code || ' ' || d.code || ' ' || (l.debit::numeric(20,2))::text || ' ' || "
        "(l.credit::numeric(20,2))::text FROM journal_entries j "
        "JOIN journal_lines l ON l.journal_entry_id = j.id JOIN accounts a ON a.id = l.account_id "
        "LEFT JOIN accounting_departments d ON d.id = l.department_id "
        "WHERE j.reference = $1 AND j.journal_type = $2 ORDER BY l.id",
        number, type);
    std::vector<std::string> out;
    for (int i = 0; i < r.Rows(); ++i) out.push_back(r.String(i, 0));
    return out;
  }
  // Changes what the fake gateway will report and leaves the database alone; the transaction moves
  // when it is next polled. The amount is a constant 12000.00, the price of two refills at 6000,
  // even for rows with another total. The "txn-" id is what the log test searches for.
  void SettleAtGateway(const std::string& number, const std::string& status = "settlement") {
    fake_.SetStatus(number, {{"transaction_status", status},
                             {"transaction_id", "txn-" + number},
                             {"gross_amount", "12000.00"}});
  }
  bool Logged(std::string_view message) {
    for (const auto& l : sink_->Lines()) {
      if (l.find(message) != std::string::npos) return true;
    }
    return false;
  }
  bool SomeoneWaitsForALock() { return testdb::SomeoneWaitsForALock(*pool_); }
  // Runs n requests at once; their statuses.
  std::vector<int> Parallel(int n, const std::function<GalonAnswer(int)>& call) {
    // The vector has its full size before any thread starts, and each thread writes just its own
    // element, so the results need no lock. They are read after all threads are joined.
    std::vector<int> statuses(n);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        // Acts as a starting gate: each thread yields until all n have arrived, so the calls
        // overlap instead of running one after another.
        ++ready;
        while (ready < n) std::this_thread::yield();
        statuses[i] = call(i).status;
      });
    }
    for (auto& t : threads) t.join();
    return statuses;
  }

  // Members are destroyed in reverse order of declaration, so the fake gateway, declared first,
  // outlives the services that call it.
  fakemidtrans::Server fake_{kGalonKey};
  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<auth::Service> auth_;
  BuiltAccounting accounting_;
  std::shared_ptr<settings::Handler> settings_;
  std::shared_ptr<sales::gateway::Service> sales_;
  std::shared_ptr<redis::Client> redis_;
  std::shared_ptr<logger::MemorySink> sink_ = std::make_shared<logger::MemorySink>();
  httpserver::Router router_;
  std::mutex clock_mu_;
  timeutil::TimePoint now_{};
  // The lambda is stored before auth_ exists and reads it when called, so a token can be made only
  // after SetUp has created the auth service.
  routecall::Bearers bearers_{
      [this](int64_t user) { return auth_->CreateAccessToken(user).token; }};
  std::string key_prefix_;
  std::atomic<int> keys_{0};
  int64_t admin_ = 0, store_a_ = 0, store_b_ = 0, cashier_a_ = 0, cashier_b_ = 0,
          cashier_ab_ = 0, viewer_ = 0;
};

// The settings start at 6000 for a refill, 50000 for a gallon and 5000 for delivery, and the
// expected unit prices are sums of these. A delivered refill is 6000 + 5000 = 11000, a gallon with
// contents 50000 + 6000 = 56000. A loan costs nothing itself, so a delivered one is 5000.
TEST_F(GalonRoutes, PricesComeFromTheSettings) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string unit_price;  // or the error message
    std::string deposit = "0";
    std::string loan = "0";
  };
  // A price in the request is checked but then replaced: -1 is refused, while 1 turns into 6000. A
  // deposit of 1000.005 is stored as 1000.01, yet loan_amount keeps all three decimals. A quantity
  // of 0.004 rounds to zero and is refused. A deposit on a refill leaves loan_amount at 0.
  const std::vector<Case> cases = {
      {"refill delivered", R"({"type":"refill","fulfillment_mode":"delivery","quantity":2})", 201,
       "11000"},
      {"refill collected", R"({"type":"refill","fulfillment_mode":"pickup","quantity":2})", 201,
       "6000"},
      {"gallon with contents", R"({"type":"buy_galon_plus_contents","fulfillment_mode":"pickup"})",
       201, "56000"},
      {"gallon alone", R"({"type":"buy_galon","fulfillment_mode":"pickup"})", 201, "50000"},
      {"loan collected", R"({"type":"borrow_galon","fulfillment_mode":"pickup"})", 201, "0"},
      {"loan delivered", R"({"type":"borrow_galon","fulfillment_mode":"delivery"})", 201, "5000"},
      {"request price replaced", R"({"type":"refill","unit_price":1})", 201, "6000"},
      {"negative request price", R"({"type":"refill","unit_price":-1})", 400,
       "unit_price must be >= 0"},
      {"negative deposit", R"({"type":"refill","deposit_amount":"-1"})", 400,
       "deposit_amount must be >= 0"},
      {"loan keeps the deposit as given", R"({"type":"borrow_galon","deposit_amount":"1000.005"})",
       201, "0", "1000.01", "1000.005"},
      {"refill deposit is no loan", R"({"type":"refill","deposit_amount":35000})", 201, "6000",
       "35000", "0"},
      {"quantity rounding to zero", R"({"type":"refill","quantity":"0.004"})", 400,
       "One of the submitted values is not allowed."},
      {"unknown product", R"({"type":"refill","product_id":999999})", 400, "product not found"},
      {"unknown customer", R"({"type":"refill","customer_id":999999})", 400, "customer not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GalonAnswer a = Create(admin_, c.body);
    ASSERT_EQ(a.status, c.status) << a.raw;
    // For a refused case the unit_price column holds the expected error message, and there is no
    // row to check further.
    if (c.status != 201) {
      EXPECT_EQ(a.message, c.unit_price);
      continue;
    }
    EXPECT_EQ(a.Str("unit_price"), c.unit_price);
    EXPECT_EQ(a.Str("deposit_amount"), c.deposit);
    EXPECT_EQ(a.Str("loan_amount"), c.loan);
    EXPECT_EQ(a.Str("status"), "pending");
    EXPECT_EQ(a.Data().at("loan_returned"), false);
  }
  // The subtotal the charge and the journal read: 2 x 11000.
  const int64_t delivered = Pending(admin_, R"({"type":"refill","fulfillment":"antar","quantity":2})");
  EXPECT_EQ(pool_->QueryRow("SELECT (quantity * unit_price)::numeric(12,0)::text FROM "
                            "galon_transactions WHERE id = $1",
                            delivered)
                .String(0),
            "22000");

  // A settings change applies to the next creation.
  httpserver::Request put = routecall::NewRequest(
      "PUT", "/api/v1/settings",
      R"({"galon":{"hargaIsi":7000,"hargaGalon":50000,"deposit":35000,"biayaAntar":5000}})");
  httpserver::Response res;
  // The settings handler is called directly, without the router or a token. The galon service was
  // built before this change and still charges 7000 next, which shows that it does not hold on to
  // old prices.
  settings_->Update(put, res);
  ASSERT_EQ(routecall::Read(res).status, 200) << res.body;
  EXPECT_EQ(Create(admin_, R"({"type":"refill"})").Str("unit_price"), "7000");
}

// Covers how the creation body is read: the alternative field names, which one wins when two are
// given, the defaults, and the wrong types that are refused. The admin creates the rows, so store
// scope plays no part in the outcome.
TEST_F(GalonRoutes, CreationBodyDecoding) {
  // A second customer is needed because the default one has id 1, and reading that back could not
  // show that customerId was used.
  const int64_t customer =
      pool_->QueryRow("INSERT INTO customers (code, name) VALUES ('CUS-G7', 'Galon') RETURNING id")
          .Int64(0);
  // The product must exist, since a creation that names an unknown product is refused.
  const int64_t product =
      pool_->QueryRow("INSERT INTO products (code, name) VALUES ('GLN-P', 'Galon') RETURNING id")
          .Int64(0);
  const std::string c = std::to_string(customer);
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::map<std::string, std::string> want;  // or {"message": text}
  };
  // An explicit type wins over a service id. The fulfillment field turns exactly "antar" into
  // delivery and "Antar" into pickup, whereas an unknown fulfillment_mode is an error. A
  // customer_id of 0 gives way to customerId, but an empty gallon_code still hides gallonCode and
  // is stored as null. Codes are trimmed and put in capitals, so " gl-001 " becomes GL-001. A
  // quantity of -3, like a missing one, becomes 1.
  const std::vector<Case> cases = {
      {"service id, antar, code",
       R"({"serviceId":"isi_ulang","fulfillment":"antar","gallonCode":" gl-001 "})",
       201,
       {{"type", "refill"},
        {"fulfillment_mode", "delivery"},
        {"quantity", "1"},
        {"customer_id", "1"},
        {"gallon_code", "GL-001"}}},
      {"type beats service id", R"({"type":"refill","service_id":"pinjam_galon"})", 201,
       {{"type", "refill"}}},
      {"beli galon", R"({"service_id":"beli_galon","product_id":)" + std::to_string(product) + "}",
       201, {{"type", "buy_galon_plus_contents"}, {"product_id", std::to_string(product)}}},
      {"mode is exact", R"({"type":"refill","fulfillment_mode":"Delivery"})", 400,
       {{"message", "fulfillment_mode must be pickup or delivery"}}},
      {"Antar is pickup", R"({"type":"refill","fulfillment":"Antar"})", 201,
       {{"fulfillment_mode", "pickup"}}},
      {"negative quantity is one", R"({"type":"refill","quantity":-3})", 201, {{"quantity", "1"}}},
      {"camel customer", R"({"type":"refill","customer_id":0,"customerId":)" + c + "}", 201,
       {{"customer_id", c}}},
      {"empty code hides the camel one", R"({"type":"refill","gallon_code":"","gallonCode":"X"})",
       201, {{"gallon_code", "<null>"}}},
      {"notes kept", R"({"type":"refill","notes":"depan"})", 201, {{"notes", "depan"}}},
      {"unknown service", R"({"serviceId":"antar_saja"})", 400,
       {{"message",
         "type must be refill, buy_galon, buy_galon_plus_contents or borrow_galon"}}},
      {"customer as text", R"({"type":"refill","customer_id":"1"})", 400, {}},
      {"notes as number", R"({"type":"refill","notes":5})", 400, {}},
      {"code as number", R"({"type":"refill","gallonCode":3})", 400, {}},
      {"quantity as object", R"({"type":"refill","quantity":{}})", 400, {}},
      {"no body", "", 400, {{"message", "Request body is required."}}},
      {"not json", "{", 400, {}},
      {"store, loan and creator are not read",
       R"({"type":"borrow_galon","deposit_amount":"100","store_id":)" +
           std::to_string(store_a_) + R"(,"loan_amount":"9","created_by":1})",
       201,
       {{"store_id", "<null>"},
        {"loan_amount", "100"},
        {"created_by", std::to_string(admin_)}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    GalonAnswer a = Create(admin_, k.body);
    ASSERT_EQ(a.status, k.status) << a.raw;
    if (k.status != 201) {
      EXPECT_EQ(a.code, "VALIDATION_ERROR");
      // A refused case with an empty map has its status and code checked but leaves the message
      // text open.
      if (auto m = k.want.find("message"); m != k.want.end()) {
        EXPECT_EQ(a.message, m->second);
      }
      continue;
    }
    for (const auto& [key, value] : k.want) EXPECT_EQ(a.Str(key), value) << key;
  }
}

TEST_F(GalonRoutes, NumbersPerBusinessMonthWithoutGaps) {
  // The month in the number comes from galon's clock, so moving it to August is enough to start a
  // new series at 000001.
  SetNow(At(2026, 8, 20, 5));
  EXPECT_EQ(Number(Pending(admin_, R"({"type":"refill"})")), "GLN-202608-000001");
  EXPECT_EQ(Number(Pending(admin_, R"({"type":"refill"})")), "GLN-202608-000002");
  // 23:00 UTC on 31 August is already September in Jakarta.
  SetNow(At(2026, 8, 31, 23));
  EXPECT_EQ(Number(Pending(admin_, R"({"type":"refill"})")), "GLN-202609-000001");
  // A creation refused by the database gives its number back.
  EXPECT_EQ(Create(admin_, R"({"type":"refill","quantity":"0.004"})").status, 400);
  EXPECT_EQ(Number(Pending(admin_, R"({"type":"refill"})")), "GLN-202609-000002");

  // Another month gives the parallel run a counter that starts from nothing, so the expected
  // numbers are exactly 1 to 20.
  SetNow(At(2026, 10, 5, 5));
  std::vector<int> statuses =
      Parallel(20, [&](int) { return Create(cashier_a_, R"({"type":"refill"})"); });
  for (int s : statuses) EXPECT_EQ(s, 201);
  auto r = pool_->Query(
      "SELECT transaction_number FROM galon_transactions WHERE transaction_number LIKE "
      "'GLN-202610-%' ORDER BY 1");
  ASSERT_EQ(r.Rows(), 20);
  // The number is padded to six digits, which makes text order the same as numeric order. Row i
  // must then hold i + 1; a gap or a duplicate among the parallel creations would break the match.
  for (int i = 0; i < 20; ++i) {
    char want[32];
    std::snprintf(want, sizeof want, "GLN-202610-%06d", i + 1);
    EXPECT_EQ(r.String(i, 0), want);
  }
}

TEST_F(GalonRoutes, StoreScopeHidesOtherStores) {
  const std::string body = R"({"type":"borrow_galon","gallon_code":"SC-1","quantity":2})";
  // The same gallon code is used for three rows: one in store A, one in store B and one without a
  // store. What a caller sees of the code then depends on scope alone.
  const int64_t row_a = Pending(cashier_a_, body);
  const int64_t row_b = Pending(cashier_b_, body);
  const int64_t row_none = Pending(admin_, body);
  EXPECT_EQ(Get(Path(row_a), admin_).Str("store_id"), std::to_string(store_a_));
  EXPECT_EQ(Get(Path(row_b), admin_).Str("store_id"), std::to_string(store_b_));
  EXPECT_EQ(Get(Path(row_none), admin_).Str("store_id"), "<null>");
  // Several stores cannot bind a new row.
  GalonAnswer several = Create(cashier_ab_, body);
  EXPECT_EQ(several.status, 404);
  // The refusal reads the same as for a hidden row and does not mention the caller's several
  // stores.
  EXPECT_EQ(several.message, "Not found");

  GalonAnswer list = Get("/api/v1/galon", cashier_a_);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.Data().as_array().size(), 1u);
  EXPECT_EQ(list.Data().as_array()[0].at("id").as_int64(), row_a);
  EXPECT_EQ(Get("/api/v1/galon", admin_).Data().as_array().size(), 3u);
  EXPECT_EQ(Get("/api/v1/galon/by-code/SC-1", cashier_a_).Data().as_array().size(), 1u);
  EXPECT_EQ(Get("/api/v1/galon/by-code/SC-1", admin_).Data().as_array().size(), 3u);
  EXPECT_EQ(Get("/api/v1/galon/by-code/SC-1/info", cashier_a_).Int("refill_count"), 1);
  EXPECT_EQ(Get("/api/v1/galon/by-code/SC-1/info", admin_).Int("refill_count"), 3);
  // The viewer belongs to no store and is not narrowed to one, so all three rows count, just as
  // for the admin.
  EXPECT_EQ(Get("/api/v1/galon/by-code/SC-1/info", viewer_).Int("refill_count"), 3);
  // The code is looked up in lower case here and still finds SC-1, as lookups ignore case.
  EXPECT_EQ(Get("/api/v1/galon/by-code/sc-1/info", cashier_b_).Int("refill_count"), 1);

  // A row without a store is as hidden from a cashier as one of another store. Reads, polls and
  // actions all answer 404, so the caller cannot tell such a row from one that does not exist.
  for (int64_t hidden : {row_b, row_none}) {
    EXPECT_EQ(Get(Path(hidden), cashier_a_).status, 404);
    EXPECT_EQ(Get(Path(hidden, "/payment-status"), cashier_a_).status, 404);
    for (const char* tail : {"/qris", "/complete", "/cancel", "/return"}) {
      GalonAnswer a = Post(Path(hidden, tail), cashier_a_);
      EXPECT_EQ(a.status, 404) << tail << " " << a.raw;
      EXPECT_EQ(a.message, "Not found");
    }
  }
  EXPECT_EQ(Get(Path(row_b), cashier_ab_).status, 200);
  // Completed loans count as lent, for the visible rows only.
  ASSERT_EQ(Post(Path(row_b, "/complete"), admin_).status, 200);
  ASSERT_EQ(Post(Path(row_none, "/complete"), admin_).status, 200);
  // The figure adds up quantities, not rows: the two completed loans of 2 gallons make 4 for the
  // admin. Store A's own loan is still pending, so its cashier reads 0.
  EXPECT_EQ(Get("/api/v1/galon/status", cashier_a_).Int("dipinjam"), 0);
  EXPECT_EQ(Get("/api/v1/galon/status", admin_).Int("dipinjam"), 4);
}

TEST_F(GalonRoutes, LifecycleAndReturns) {
  struct Step {
    const char* action;  // "complete" or "cancel"
    int status;
    const char* then;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Completed and cancelled are both final. After the first step succeeds, a repeat as well as the
  // opposite action gets 409 and leaves the status where it was.
  const std::vector<Case> cases = {
      {"complete once", {{"/complete", 200, "completed"}, {"/complete", 409, "completed"},
                         {"/cancel", 409, "completed"}}},
      {"cancel once", {{"/cancel", 200, "cancelled"}, {"/complete", 409, "cancelled"},
                       {"/cancel", 409, "cancelled"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t id = Pending(cashier_a_, R"({"type":"refill"})");
    const std::string created = Get(Path(id), cashier_a_).Str("updated_at");
    SetNow(At(2026, 3, 10, 6));
    for (const Step& s : c.steps) {
      GalonAnswer a = Post(Path(id, s.action), cashier_a_);
      EXPECT_EQ(a.status, s.status) << s.action << " " << a.raw;
      if (s.status == 409) {
        EXPECT_EQ(a.code, "BUSINESS_RULE_VIOLATION");
        EXPECT_EQ(a.message, "invalid galon transaction status");
      }
      EXPECT_EQ(Get(Path(id), cashier_a_).Str("status"), s.then);
    }
    // A status change stamps updated_at.
    EXPECT_NE(Get(Path(id), cashier_a_).Str("updated_at"), created);
  }

  const int64_t refill = Pending(cashier_a_, R"({"type":"refill"})");
  // A return on a refill is refused for its type with 400, not with the 409 that a wrong status
  // gives.
  GalonAnswer refused = Post(Path(refill, "/return"), cashier_a_);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.message, "only borrow_galon transactions can be returned");

  // A loan can be returned while still pending. The return sets loan_returned and leaves the
  // status alone, so the two are tracked separately.
  const int64_t loan = Pending(cashier_a_, R"({"type":"borrow_galon","deposit_amount":0})");
  const std::string before = Get(Path(loan), cashier_a_).Str("updated_at");
  GalonAnswer returned = Post(Path(loan, "/return"), cashier_a_);
  ASSERT_EQ(returned.status, 200) << returned.raw;
  EXPECT_EQ(returned.Data().at("loan_returned"), true);
  EXPECT_EQ(returned.Str("status"), "pending");
  EXPECT_EQ(returned.Str("updated_at"), before);  // a return leaves updated_at alone
  GalonAnswer twice = Post(Path(loan, "/return"), cashier_a_);
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.message, "loan already returned");

  // Cancelling does not block a return either, and a second return is refused as usual. No
  // completion booked a deposit here, so the return has nothing to reverse and no journal appears.
  const int64_t cancelled = Pending(cashier_a_, R"({"type":"borrow_galon"})");
  ASSERT_EQ(Post(Path(cancelled, "/cancel"), cashier_a_).status, 200);
  EXPECT_EQ(Post(Path(cancelled, "/return"), cashier_a_).status, 200);
  EXPECT_EQ(Post(Path(cancelled, "/return"), cashier_a_).message, "loan already returned");
  EXPECT_EQ(Journals(Number(cancelled)), 0);
}

// Two refills at 6000 give a sale of 12000. A deposit of 35000 raises the debit to 47000, set
// against 12000 on the sales account 4000.02 and 35000 on the deposit account 2000.02, so both
// sides balance.
TEST_F(GalonRoutes, CompletionPostsTheSaleJournal) {
  struct Case {
    const char* name;
    std::string body;
    std::string completion;
    std::vector<std::string> lines;
  };
  // The payment method is trimmed but compared by exact case: " qris " debits 1000.02.01, while
  // "QRIS" and a missing body both end up on the cash account 1000.01.01.
  const std::vector<Case> cases = {
      {"cash refill", R"({"type":"refill","quantity":2})", "",
       {"1000.01.01 KANTOR PUSAT 12000.00 0.00", "4000.02 KANTOR PUSAT 0.00 12000.00"}},
      {"with a deposit", R"({"type":"refill","quantity":2,"deposit_amount":35000})",
       R"({"payment_method":"cash"})",
       {"1000.01.01 KANTOR PUSAT 47000.00 0.00", "4000.02 KANTOR PUSAT 0.00 12000.00",
        "2000.02 KANTOR PUSAT 0.00 35000.00"}},
      {"qris", R"({"type":"refill","quantity":2})", R"({"payment_method":" qris "})",
       {"1000.02.01 KANTOR PUSAT 12000.00 0.00", "4000.02 KANTOR PUSAT 0.00 12000.00"}},
      {"QRIS is cash", R"({"type":"refill","quantity":2})", R"({"payment_method":"QRIS"})",
       {"1000.01.01 KANTOR PUSAT 12000.00 0.00", "4000.02 KANTOR PUSAT 0.00 12000.00"}},
      {"free pickup loan books nothing", R"({"type":"borrow_galon","deposit_amount":0})", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t id = Pending(cashier_a_, c.body);
    GalonAnswer a = Post(Path(id, "/complete"), cashier_a_, c.completion);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.Str("status"), "completed");
    const std::string number = Number(id);
    EXPECT_EQ(Lines(number, "cash_receipt"), c.lines);
    // A pickup loan without a deposit totals zero, so the completion succeeds without creating a
    // journal at all.
    EXPECT_EQ(Journals(number), c.lines.empty() ? 0 : 1);
    if (c.lines.empty()) continue;
    auto j = pool_->QueryRow(
        "SELECT status, source_type, description, created_by, posted_by, store_id "
        "FROM journal_entries WHERE reference = $1",
        number);
    EXPECT_EQ(j.String(0), "posted");
    EXPECT_EQ(j.String(1), "galon");
    EXPECT_EQ(j.String(2), "Penjualan depot galon " + number);
    // The caller who completes the sale is recorded both as the creator and as the poster of the
    // journal.
    EXPECT_EQ(j.Int64(3), cashier_a_);
    EXPECT_EQ(j.Int64(4), cashier_a_);
    EXPECT_EQ(j.Int64(5), store_a_);  // bound from the caller's one store
  }

  // A body that is not JSON names no payment method: refused, nothing booked.
  const int64_t unreadable = Pending(cashier_a_, R"({"type":"refill","quantity":2})");
  EXPECT_EQ(Post(Path(unreadable, "/complete"), cashier_a_, "{not json").status, 400);
  EXPECT_EQ(Get(Path(unreadable), cashier_a_).Str("status"), "pending");
  EXPECT_EQ(Journals(Number(unreadable)), 0);

  // A caller of several stores books in the row's own store.
  const int64_t of_b = Pending(cashier_b_, R"({"type":"refill"})");
  ASSERT_EQ(Post(Path(of_b, "/complete"), cashier_ab_).status, 200);
  EXPECT_EQ(pool_->QueryRow("SELECT store_id FROM journal_entries WHERE reference = $1",
                            Number(of_b))
                .Int64(0),
            store_b_);
}

TEST_F(GalonRoutes, RefusedJournalLeavesTheRowPending) {
  const int64_t id = Pending(admin_, R"({"type":"refill","quantity":2})");
  // Blocking the sales account makes accounting refuse the journal. Since the completion and the
  // journal share a transaction, the status change must disappear with it.
  pool_->Exec("UPDATE accounts SET is_postable = false WHERE code = '4000.02'");
  GalonAnswer refused = Post(Path(id, "/complete"), admin_);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.code, "VALIDATION_ERROR");
  // The text is accounting's own, naming the account, and is passed on to the caller unchanged.
  EXPECT_EQ(refused.message, "validation error: akun 4000.02 adalah header (tidak dapat diposting)");
  EXPECT_EQ(Get(Path(id), admin_).Str("status"), "pending");
  EXPECT_EQ(Journals(Number(id)), 0);

  pool_->Exec("UPDATE accounts SET is_postable = true WHERE code = '4000.02'");
  // The retry works because the refused attempt left the row pending. The single journal counted
  // below shows that neither the refusal nor the repeated completion booked anything.
  EXPECT_EQ(Post(Path(id, "/complete"), admin_).status, 200);
  EXPECT_EQ(Post(Path(id, "/complete"), admin_).status, 409);
  EXPECT_EQ(Journals(Number(id)), 1);
}

TEST_F(GalonRoutes, ReturnReversesABookedDeposit) {
  const int64_t loan =
      Pending(cashier_a_, R"({"type":"borrow_galon","deposit_amount":35000})");
  // The sale journal of this loan holds just the deposit, as a pickup loan has a price of 0.
  // Paying by QRIS decides which account the refund is taken from.
  ASSERT_EQ(Post(Path(loan, "/complete"), cashier_a_, R"({"payment_method":"qris"})").status, 200);
  ASSERT_EQ(Post(Path(loan, "/return"), cashier_a_).status, 200);
  const std::string number = Number(loan);
  // The refund mirrors the deposit: 2000.02 is debited and 1000.02.01, the account that received
  // the money, is credited.
  EXPECT_EQ(Lines(number, "general"),
            (std::vector<std::string>{"2000.02 KANTOR PUSAT 35000.00 0.00",
                                      "1000.02.01 KANTOR PUSAT 0.00 35000.00"}));
  EXPECT_EQ(pool_->QueryRow("SELECT status || '/' || store_id::text FROM journal_entries "
                            "WHERE reference = $1 AND journal_type = 'general'",
                            number)
                .String(0),
            "posted/" + std::to_string(store_a_));

  // A refused reversal keeps the gallon out.
  const int64_t other = Pending(cashier_a_, R"({"type":"borrow_galon","deposit_amount":100})");
  ASSERT_EQ(Post(Path(other, "/complete"), cashier_a_).status, 200);
  // The account is blocked after the completion, so the sale journal is already posted and only
  // the reversal can be refused.
  pool_->Exec("UPDATE accounts SET is_postable = false WHERE code = '2000.02'");
  EXPECT_EQ(Post(Path(other, "/return"), cashier_a_).status, 400);
  EXPECT_EQ(Get(Path(other), cashier_a_).Data().at("loan_returned"), false);
  pool_->Exec("UPDATE accounts SET is_postable = true WHERE code = '2000.02'");
  GalonAnswer back = Post(Path(other, "/return"), cashier_a_);
  EXPECT_EQ(back.status, 200) << back.raw;
  // One sale journal and one reversal; the refused return left none behind.
  EXPECT_EQ(Journals(Number(other)), 2);
}

// Follows a payment through the gateway: a charge, a poll while it is pending, the settlement that
// completes the row, an expiry that cancels it, and the gateway's errors. Polling is what moves
// the row, since the fake gateway does not call back.
TEST_F(GalonRoutes, QRISChargeAndPolls) {
  const int64_t id = Pending(cashier_a_, R"({"type":"refill","quantity":2,"deposit_amount":35000})");
  const std::string number = Number(id);
  GalonAnswer charge = Post(Path(id, "/qris"), cashier_a_);
  ASSERT_EQ(charge.status, 200) << charge.raw;
  EXPECT_FALSE(charge.Str("transaction_id").empty());
  EXPECT_FALSE(charge.Str("qr_url").empty());
  auto charges = fake_.RequestsTo("/v2/charge");
  ASSERT_EQ(charges.size(), 1u);
  const json::object sent = json::parse(charges[0].body).as_object();
  // The charge covers goods and deposit together, 2 x 6000 + 35000 = 47000, sent without decimals.
  // The transaction number serves as the gateway's order id, so later status requests use it too.
  EXPECT_EQ(json::serialize(sent.at("transaction_details").at("gross_amount")), "47000");
  EXPECT_EQ(sent.at("transaction_details").at("order_id").as_string(), number);

  GalonAnswer pending = Get(Path(id, "/payment-status"), cashier_a_);
  ASSERT_EQ(pending.status, 200) << pending.raw;
  EXPECT_EQ(pending.Str("order_status"), "pending");
  EXPECT_EQ(pending.Str("payment_status"), "pending");

  SettleAtGateway(number);
  GalonAnswer settled = Get(Path(id, "/payment-status"), cashier_a_);
  ASSERT_EQ(settled.status, 200) << settled.raw;
  EXPECT_EQ(settled.Str("order_status"), "completed");
  EXPECT_EQ(settled.Str("payment_status"), "settled");
  EXPECT_EQ(settled.Data().at("transaction").at("status").as_string(), "completed");
  EXPECT_EQ(Lines(number, "cash_receipt").front(), "1000.02.01 KANTOR PUSAT 47000.00 0.00");
  // Once the row is completed a poll is answered from the row itself. The count of status requests
  // must therefore stay the same across the next poll, and the journal count stays at 1.
  const size_t asked = fake_.RequestsTo("/v2/" + number + "/status").size();
  EXPECT_EQ(Get(Path(id, "/payment-status"), cashier_a_).Str("payment_status"), "settled");
  EXPECT_EQ(fake_.RequestsTo("/v2/" + number + "/status").size(), asked);
  EXPECT_EQ(Journals(number), 1);
  EXPECT_EQ(Post(Path(id, "/qris"), cashier_a_).status, 409);

  const int64_t expired = Pending(cashier_a_, R"({"type":"refill"})");
  // No charge is needed first, because the fake's status can be set for any number. An expired
  // payment cancels the transaction during the poll.
  SettleAtGateway(Number(expired), "expire");
  GalonAnswer failed = Get(Path(expired, "/payment-status"), cashier_a_);
  EXPECT_EQ(failed.Str("order_status"), "cancelled");
  EXPECT_EQ(failed.Str("payment_status"), "failed");
  EXPECT_EQ(Get(Path(expired), cashier_a_).Str("status"), "cancelled");

  // No charge was made and no status set for this number, so the gateway does not know the order
  // and its message comes back with 400.
  const int64_t never = Pending(cashier_a_, R"({"type":"refill"})");
  GalonAnswer unknown = Get(Path(never, "/payment-status"), cashier_a_);
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.message, "snap order reference unknown to the gateway");

  // The gateway answers HTTP 200 here but carries status_code 500 in its body. The failure has to
  // be recognised from the body, and its status_message becomes the caller's message.
  fake_.ScriptCharge([](const json::object&) {
    return std::optional(
        fakemidtrans::Answer{200, R"({"status_code":"500","status_message":"down"})"});
  });
  GalonAnswer down = Post(Path(never, "/qris"), cashier_a_);
  EXPECT_EQ(down.status, 400);
  EXPECT_EQ(down.message, "down");

  // The last check covers the poll as well: with the gateway off, a pending row cannot be looked
  // up any more than it can be charged.
  UseGateway(false);
  GalonAnswer disabled = Post(Path(never, "/qris"), cashier_a_);
  EXPECT_EQ(disabled.status, 400);
  EXPECT_EQ(disabled.message, "payment gateway is disabled");
  EXPECT_EQ(Get(Path(never, "/payment-status"), cashier_a_).message,
            "payment gateway is disabled");
}

TEST_F(GalonRoutes, ViewerMayOnlyPoll) {
  const int64_t id = Pending(admin_, R"({"type":"borrow_galon","deposit_amount":"100"})");
  for (const std::string& target :
       {std::string("/api/v1/galon"), Path(id, "/qris"), Path(id, "/complete"),
        Path(id, "/cancel"), Path(id, "/return")}) {
    // Sent without a key, the request gets 422 even though this user is not allowed the action, so
    // the idempotency guard answers before the permission check. With a key, the same request gets
    // as far as the 403.
    EXPECT_EQ(Call("POST", target, viewer_, "{}").status, 422) << target;
    GalonAnswer a = Post(target, viewer_, "{}");
    EXPECT_EQ(a.status, 403) << target;
    EXPECT_EQ(a.message, "Forbidden");
  }
  SettleAtGateway(Number(id));
  // The poll itself completes the row and books the journal, so a caller with view permission
  // alone can trigger the completion once the gateway reports a settlement. The deposit of 100
  // gives the journal an amount to book.
  GalonAnswer poll = Get(Path(id, "/payment-status"), viewer_);
  ASSERT_EQ(poll.status, 200) << poll.raw;
  EXPECT_EQ(poll.Str("order_status"), "completed");
  EXPECT_EQ(Journals(Number(id)), 1);
}

TEST_F(GalonRoutes, SettlementOfARowCompletedMeanwhileIsLogged) {
  const int64_t id = Pending(admin_, R"({"type":"refill","quantity":2})");
  const std::string number = Number(id);
  SettleAtGateway(number);
  // Hold the row, so the poll asks the gateway and then waits for it.
  std::unique_ptr<database::Tx> held = pool_->Begin();
  held->Exec("SELECT 1 FROM galon_transactions WHERE id = $1 FOR UPDATE", id);
  GalonAnswer poll;
  // The poll runs on its own thread because it blocks on the row held above. Its answer is read
  // after the join, so the two threads do not touch it at the same time.
  std::thread poller([&] { poll = Get(Path(id, "/payment-status"), admin_); });
  ASSERT_TRUE(SomeoneWaitsForALock());
  // The row changes while the poll is waiting, and the commit lets the poll go on. It then finds a
  // cancelled row that the gateway calls paid, answers 409 and must not complete it.
  held->Exec("UPDATE galon_transactions SET status = 'cancelled' WHERE id = $1", id);
  held->Commit();
  poller.join();
  EXPECT_EQ(poll.status, 409);
  EXPECT_EQ(Get(Path(id), admin_).Str("status"), "cancelled");
  bool found = false;
  for (const auto& line : sink_->Lines()) {
    // Other requests log to the same sink, so unrelated lines are skipped. The warning has to name
    // the transaction, the gateway's payment id and the amount, which together identify money
    // received for a row that was not completed.
    if (line.find("galon_qris_settlement_unreconciled") == std::string::npos) continue;
    found = true;
    EXPECT_NE(line.find("\"level\":\"WARN\""), std::string::npos) << line;
    EXPECT_NE(line.find(number), std::string::npos) << line;
    EXPECT_NE(line.find("txn-" + number), std::string::npos) << line;
    EXPECT_NE(line.find("12000"), std::string::npos) << line;
  }
  EXPECT_TRUE(found);
}

TEST_F(GalonRoutes, ReadsAndFixedRoutes) {
  // A store of its own keeps the depot figures apart.
  const int64_t store = Store("GD");
  const int64_t clerk = User("clerk", "cashier");
  Member(store, clerk);
  // Asks the route again at each use, so the figures follow the changes made between calls.
  auto status = [&] { return Get("/api/v1/galon/status", clerk); };
  const int64_t loan = Pending(clerk, R"({"type":"borrow_galon","quantity":2})");
  EXPECT_EQ(status().Int("dipinjam"), 0);  // pending loans are not out yet
  ASSERT_EQ(Post(Path(loan, "/complete"), clerk).status, 200);
  EXPECT_EQ(status().Int("dipinjam"), 2);
  const int64_t refill = Pending(clerk, R"({"type":"refill","fulfillment":"antar","quantity":3})");
  Pending(clerk, R"({"type":"borrow_galon","fulfillment":"antar","quantity":"1.5"})");
  // The pending deliveries are 3 and 1.5, and the sum is rounded, not each row.
  EXPECT_EQ(status().Int("pengiriman"), 5);  // 4.5 rounds half away from zero
  ASSERT_EQ(Post(Path(refill, "/complete"), clerk).status, 200);
  ASSERT_EQ(Post(Path(loan, "/return"), clerk).status, 200);
  GalonAnswer s = status();
  EXPECT_EQ(s.Int("dipinjam"), 0);
  // With the refill completed, the loan of 1.5 is the one pending delivery left, and it rounds to
  // 2. The returned loan no longer counts as lent.
  EXPECT_EQ(s.Int("pengiriman"), 2);
  EXPECT_TRUE(s.Data().at("diToko").is_null());
  // Checked on the raw text because the order of the keys matters here, and reading parsed fields
  // would not show it.
  EXPECT_EQ(s.raw.find("\"diToko\":null,\"dipinjam\":0,\"pengiriman\":2") != std::string::npos,
            true)
      << s.raw;

  GalonAnswer units = Get("/api/v1/galon/units", clerk);
  EXPECT_EQ(units.status, 200);
  EXPECT_TRUE(units.Data().as_array().empty());
  GalonAnswer services = Get("/api/v1/galon/services", clerk);
  // Comparing serialized text pins the order of the services and of the keys within each, besides
  // their values.
  EXPECT_EQ(json::serialize(services.Data()),
            R"([{"description":"Mengisi ulang galon yang dibawa","id":"isi_ulang",)"
            R"("name":"Isi Ulang Galon","usesGallon":true},)"
            R"({"description":"Pembelian galon baru beserta isinya","id":"beli_galon",)"
            R"("name":"Beli Galon Baru","usesGallon":false},)"
            R"({"description":"Meminjam galon dengan deposit yang dikembalikan",)"
            R"("id":"pinjam_galon","name":"Pinjam / Deposit Galon","usesGallon":true}])");
  // An id that is not a number gets the same 404 as an unknown transaction, not a validation
  // error.
  GalonAnswer abc = Get("/api/v1/galon/abc", clerk);
  EXPECT_EQ(abc.status, 404);
  EXPECT_EQ(abc.message, "Not found");

  GalonAnswer missing = Get("/api/v1/galon/by-code/NOPE", clerk);
  EXPECT_EQ(missing.status, 200);
  EXPECT_TRUE(missing.Data().as_array().empty());
  // An unknown code has an empty history with status 200, but no info to show, hence 404.
  EXPECT_EQ(Get("/api/v1/galon/by-code/NOPE/info", clerk).status, 404);

  // Newest first in the history.
  const int64_t first = Pending(clerk, R"({"type":"refill","gallon_code":"gl-001"})");
  SetNow(At(2026, 3, 11, 5));
  const int64_t second = Pending(clerk, R"({"type":"refill","gallonCode":"GL-001"})");
  ASSERT_EQ(Post(Path(second, "/cancel"), clerk).status, 200);
  GalonAnswer history = Get("/api/v1/galon/by-code/gl-001", clerk);
  ASSERT_EQ(history.Data().as_array().size(), 2u);
  EXPECT_EQ(history.Data().as_array()[0].at("id").as_int64(), second);
  EXPECT_EQ(history.Data().as_array()[1].at("id").as_int64(), first);
  GalonAnswer info = Get("/api/v1/galon/by-code/gl-001/info", clerk);
  EXPECT_EQ(info.Str("code"), "GL-001");
  EXPECT_EQ(info.Int("refill_count"), 2);  // the cancelled one counts too

  // The clerk already has five rows in this store: two loans, a refill and the two GL-001 refills.
  // With 21 more the total is 26, so the second page of 20 holds 6.
  for (int i = 0; i < 21; ++i) Pending(clerk, R"({"type":"refill"})");
  GalonAnswer page = Get("/api/v1/galon?page=2&per_page=500", clerk);
  ASSERT_EQ(page.status, 200);
  const json::object& pg = page.body.at("meta").at("pagination").as_object();
  EXPECT_EQ(pg.at("current_page").as_int64(), 2);
  // A per_page of 500 is out of range and falls back to 20.
  EXPECT_EQ(pg.at("per_page").as_int64(), 20);
  EXPECT_EQ(pg.at("total").as_int64(), 26);
  EXPECT_EQ(page.Data().as_array().size(), 6u);
  GalonAnswer filtered = Get("/api/v1/galon?status=cancelled&type=refill&page=0", clerk);
  // Page 0 is read as page 1. The filters combine, and the cancelled GL-001 refill is the one row
  // that matches both.
  EXPECT_EQ(filtered.body.at("meta").at("pagination").at("current_page").as_int64(), 1);
  ASSERT_EQ(filtered.Data().as_array().size(), 1u);
  // The status filter compares exact case, so "Cancelled" matches nothing and gives an empty list.
  EXPECT_EQ(Get("/api/v1/galon?status=Cancelled", clerk).Data().as_array().size(), 0u);
}

TEST_F(GalonRoutes, StartCheckNamesUnusableAccounts) {
  // A sink of its own keeps the lines of this check apart from those logged by requests, so they
  // can be counted.
  auto sink = std::make_shared<logger::MemorySink>();
  logger::Logger log(logger::Level::Info, sink);
  CheckGalonAccounts(*pool_, log);
  EXPECT_TRUE(sink->Lines().empty());  // the migrated chart has all four
  // Joins the account's properties into one string: name "Kas QRIS", type asset, normal balance
  // debit, then true for postable, active and having no parent.
  EXPECT_EQ(pool_->QueryRow("SELECT name || type || normal_balance || is_postable::text || "
                            "is_active::text || (parent_id IS NULL)::text FROM accounts "
                            "WHERE code = '1000.02.01'")
                .String(0),
            "Kas QRISassetdebittruetruetrue");
  pool_->Exec("UPDATE accounts SET is_postable = false WHERE code = '4000.02'");
  // Changing the code makes the account missing under the one galon uses, without deleting a row.
  // The other account still exists but cannot be posted to, so the check has one example of each
  // problem.
  pool_->Exec("UPDATE accounts SET code = '1000.02.99' WHERE code = '1000.02.01'");
  CheckGalonAccounts(*pool_, log);
  const auto lines = sink->Lines();
  // There is one line per unusable account, with 1000.02.01 reported before 4000.02; the accounts
  // that are still in order add none.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("1000.02.01"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("missing"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("4000.02"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("not postable"), std::string::npos) << lines[1];
}

TEST_F(GalonRoutes, ConcurrentTransitionsBookOnce) {
  const int64_t id = Pending(cashier_a_, R"({"type":"refill","quantity":2})");
  // Each request carries its own idempotency key, so the guard cannot merge them. The row's status
  // alone must let one completion through and turn the other nine away with 409.
  std::vector<int> statuses =
      Parallel(10, [&](int) { return Post(Path(id, "/complete"), cashier_a_); });
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 9);
  EXPECT_EQ(Journals(Number(id)), 1);

  const int64_t settled = Pending(cashier_a_, R"({"type":"refill","quantity":2})");
  SettleAtGateway(Number(settled));
  // The first thread polls a settled payment while the second completes the same row by hand.
  // Either may win, but the row must be completed and booked once.
  statuses = Parallel(2, [&](int i) {
    return i == 0 ? Get(Path(settled, "/payment-status"), cashier_a_)
                  : Post(Path(settled, "/complete"), cashier_a_);
  });
  // The later of the two finds the row completed: 409, or "settled" when the
  // poll reads it only after the completion committed.
  EXPECT_GE(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(Get(Path(settled), cashier_a_).Str("status"), "completed");
  EXPECT_EQ(Journals(Number(settled)), 1);

  const int64_t loan = Pending(cashier_a_, R"({"type":"borrow_galon","deposit_amount":100})");
  ASSERT_EQ(Post(Path(loan, "/complete"), cashier_a_).status, 200);
  // The same race on returns: one call sets loan_returned, and the other seven get 400 because the
  // loan is already back. A second refund would raise the journal count below to 3.
  statuses = Parallel(8, [&](int) { return Post(Path(loan, "/return"), cashier_a_); });
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 7);
  EXPECT_EQ(Journals(Number(loan)), 2);  // the sale and one refund
}

}  // namespace
}  // namespace app
