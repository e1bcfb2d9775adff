// The /warehouse-deposits routes as the server wires them, through the router
// with real bearer authentication, the idempotency guard and the monthly
// counter, against a real database: creation with its refusals, numbering
// and amounts, receipt, the lists, the deposit state, and the races.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/server/deposits_wiring.hpp"
#include "cmd/server/kvseq.hpp"
#include "cmd/server/router_test_users.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/middleware/idempotency.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/clock.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using routecall::Answer;

using testdb::At;

// Wires the deposit routes by hand instead of through BuildDeposits, so that tests can move the
// clock and make the counter fail. Authentication, scope, the idempotency guard and the repository
// are the real ones. Invoice and Payment insert rows directly, while Create, Receive and Call go
// through the router.
class Deposits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("deposits")));
    // The matrix is shared by the whole process, so it is loaded from this test's own database
    // before any request is made.
    auth::SetRoleMatrix(auth::LoadRoleMatrix(*pool_));
    // Tokens run on a clock of their own, so moving the business date with SetNow does not make
    // them expire.
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    // Set before the first request, since now_ would otherwise still hold its zero value.
    SetNow(At(2026, 3, 10, 5));
    timeutil::BusinessClock clock(timeutil::LocateOrUTC("Asia/Jakarta"));
    // The lock is needed because the racing tests read the time from several threads.
    clock.SetClock([this] {
      std::lock_guard lock(clock_mu_);
      return now_;
    });
    // The wired counter, failing on demand.
    const MonthSequencer counter =
        DepositMonthSequencer(std::make_shared<const KVSeq>(pool_), clock);
    service_ = std::make_shared<const deposits::Service>(
        std::make_shared<deposits::Repository>(pool_),
        [this, counter](std::string_view key, timeutil::TimePoint at) -> int64_t {
          // Thrown before the real counter is asked, so a forced failure uses up no number.
          if (seq_fails_) throw std::runtime_error("counter down");
          return counter(key, at);
        },
        clock);
    redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    // The guard demands a key and files it under the user's id, with 0 standing for a request that
    // has no user.
    middleware::Idempotency idem(
        redis_, {middleware::WithRequired(true), middleware::WithUserID([](const auto& req) {
                   const auth::User* u = auth::UserFrom(req);
                   return u ? u->id : int64_t{0};
                 })});
    deposits::RouteDeps deps;
    deps.handler = std::make_shared<const deposits::Handler>(service_);
    deps.auth = auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    deps.idempotency = idem.Handler();
    deposits::Routes(router_.Root().Sub("/api/v1"), deps);
    // The database is new for each test but Redis is shared, so the prefix keeps keys from earlier
    // tests and runs from matching.
    key_prefix_ = testdb::UniquePrefix();

    admin_ = User("admin", "admin");
    driver_ = User("Pak Sopir", "employee");
    // The role is employee for driver and clerk alike; this column is what makes the account a
    // driver, and the clerk without it is refused as one.
    pool_->Exec("UPDATE users SET application_access = $2 WHERE id = $1", driver_,
                auth::kAppDriver);
    clerk_ = User("clerk", "employee");
    warehouse_ = pool_->QueryRow("INSERT INTO warehouses (code, name) VALUES ('WD1', 'Gudang Satu') "
                                 "RETURNING id").Int64(0);
    other_warehouse_ =
        pool_->QueryRow("INSERT INTO warehouses (code, name) VALUES ('WD2', 'Gudang Dua') "
                        "RETURNING id").Int64(0);
  }
  // Clears the process-wide matrix so that this database's roles do not carry over into the next
  // test.
  void TearDown() override { auth::SetRoleMatrix({}); }

  void SetNow(timeutil::TimePoint t) {
    std::lock_guard lock(clock_mu_);
    now_ = t;
  }

  // No token is made here; Call asks bearers_ for it when the account first sends something.
  int64_t User(const std::string& name, const std::string& role,
               std::optional<std::string> grants = std::nullopt) {
    return TestUser(*pool_, name + "@wd.test", role, std::move(grants), name);
  }

  Answer Call(const std::string& method, const std::string& target, int64_t user,
              const std::string& body = "") {
    httpserver::Request req = routecall::NewRequest(method, "/api/v1/warehouse-deposits" + target,
                                                    body);
    req.headers.Set("Authorization", bearers_(user));
    // A new key for each POST makes two identical bodies two separate requests rather than one and
    // its replay. The counter is atomic because racing threads call this at once.
    if (method == "POST") req.headers.Set("Idempotency-Key", key_prefix_ + std::to_string(++keys_));
    if (!body.empty()) req.headers.Set("Content-Type", "application/json");
    return routecall::Run(router_, req);
  }
  // User 0 stands for the admin, who is not known yet when default arguments are written.
  Answer Create(const std::string& body, int64_t user = 0) {
    return Call("POST", "", user ? user : admin_, body);
  }
  Answer Receive(int64_t id, int64_t user = 0) {
    return Call("POST", "/" + std::to_string(id) + "/receive", user ? user : admin_);
  }
  // Keeps the ids in the order given, which the locking tests rely on. extra is pasted in before
  // the closing brace and so must start with a comma: payments 7 and 9 with ,"driver_id":3 give
  // "payment_ids":[7,9],"driver_id":3.
  std::string Body(const std::vector<int64_t>& payments, const std::string& extra = "") {
    std::string ids;
    for (int64_t p : payments) ids += (ids.empty() ? "" : ",") + std::to_string(p);
    return "{\"warehouse_id\":" + std::to_string(warehouse_) + ",\"payment_ids\":[" + ids + "]" +
           extra + "}";
  }

  // An invoice of a fresh order of the named customer; the invoice id.
  int64_t Invoice(const std::string& customer, const std::string& number) {
    // DO UPDATE, though it changes nothing, makes RETURNING yield the id of an existing customer
    // too; DO NOTHING would return no row.
    const int64_t c = pool_->QueryRow(
        "INSERT INTO customers (code, name) VALUES ($1, $1) ON CONFLICT (code) DO UPDATE "
        "SET name = EXCLUDED.name RETURNING id", customer).Int64(0);
    // The order number comes from the invoice number, INV-A giving SO-INV-A, so each call within a
    // test should pass a new one.
    const int64_t so = pool_->QueryRow(
        "INSERT INTO sales_orders (so_number, customer_id, order_date, status) "
        "VALUES ('SO-' || $2::text, $1, '2026-03-01', 'confirmed') RETURNING id", c, number)
                           .Int64(0);
    return pool_->QueryRow(
        "INSERT INTO invoices (invoice_number, sales_order_id, customer_id, invoice_date, "
        "due_date, total_amount) VALUES ($1, $2, $3, '2026-03-01', '2026-03-15', 1000000) "
        "RETURNING id", number, so, c).Int64(0);
  }
  // The row starts without a deposit. The amount travels as text and is cast to numeric, so 100.50
  // is never rounded through a floating-point value.
  int64_t Payment(int64_t invoice, const std::string& method, const std::string& amount,
                  const std::string& date = "2026-03-09") {
    return pool_->QueryRow(
        "INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, amount, "
        "payment_method) VALUES ('PAY-' || nextval('payments_id_seq'), 'App\\Models\\Invoice', "
        "$1, $2::date, $3::numeric, $4) RETURNING id", invoice, date, amount, method).Int64(0);
  }
  int64_t Count(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  // Empty while the payment has not been deposited.
  std::optional<int64_t> DepositOf(int64_t payment) {
    return pool_->QueryRow("SELECT deposit_id FROM payments WHERE id = $1", payment)
        .OptionalInt64(0);
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<auth::Service> auth_;
  std::shared_ptr<redis::Client> redis_;
  std::shared_ptr<const deposits::Service> service_;
  httpserver::Router router_;
  std::mutex clock_mu_;
  // Guarded by clock_mu_: written through SetNow and read by the clock callback.
  timeutil::TimePoint now_{};
  std::atomic<bool> seq_fails_{false};
  // The callback reads auth_ when it is called, not when the fixture is constructed, so it works
  // although SetUp fills auth_ later.
  routecall::Bearers bearers_{[this](int64_t user) { return auth_->CreateAccessToken(user).token; }};
  std::string key_prefix_;
  std::atomic<int> keys_{0};
  int64_t admin_ = 0, driver_ = 0, clerk_ = 0, warehouse_ = 0, other_warehouse_ = 0;
};

// The cases share the one good payment, cash, so each refusal must leave it free or the later
// cases would fail for another reason.
TEST_F(Deposits, CreationRefusalsInOrderWriteNothing) {
  const int64_t inv = Invoice("Toko A", "INV-A");
  const int64_t cash = Payment(inv, "cash", "100");
  const int64_t transfer = Payment(inv, "transfer", "50");
  const int64_t taken = Payment(inv, "giro", "70");
  ASSERT_EQ(Create(Body({taken})).status, 201);
  // One message covers a repeated, unknown, wrongly paid or already deposited payment, so the
  // caller is not told which id was at fault.
  const std::string invalid =
      "salah satu pembayaran yang dipilih sudah tidak valid untuk disetor (mungkin sudah disetor "
      "oleh proses lain)";
  const std::string w = std::to_string(warehouse_);
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string message;
  };
  // Some bodies break two rules, and the expected message tells which is checked first. Warehouse
  // 0 with no payments reports the warehouse; no payments with a clerk as driver reports the
  // payments. The driver is therefore checked last of the three.
  const std::vector<Case> cases = {
      {"empty body", "", 400, "Invalid request payload"},
      {"undecodable", "{", 400, "Invalid request payload"},
      {"ids of the wrong type", R"({"warehouse_id":1,"payment_ids":"1"})", 400, "Invalid request payload"},
      {"warehouse 0 before no payments", R"({"warehouse_id":0,"payment_ids":[]})", 400, "gudang wajib dipilih"},
      {"no payments before the driver", "{\"warehouse_id\":" + w + ",\"driver_id\":" + std::to_string(clerk_) + "}", 400, "pilih minimal satu pembayaran untuk disetor"},
      {"not a driver account", Body({cash}, ",\"driver_id\":" + std::to_string(clerk_)), 400, "driver wajib dipilih"},
      {"unknown driver", Body({cash}, ",\"driver_id\":999999"), 400, "driver wajib dipilih"},
      {"one payment twice", Body({cash, cash}), 409, invalid},
      {"unknown payment", Body({cash, 999999}), 409, invalid},
      {"transfer", Body({cash, transfer}), 409, invalid},
      {"already deposited", Body({cash, taken}), 409, invalid},
      {"no such warehouse", R"({"warehouse_id":999999,"payment_ids":[)" + std::to_string(cash) + "]}", 400, "A referenced record does not exist."},
      {"not a date", Body({cash}, R"(,"deposit_date":"2026-02-30")"), 400, "One of the submitted dates is not a valid date."},
  };
  for (const Case& c : cases) {
    const Answer a = Create(c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw;
    EXPECT_EQ(a.message, c.message) << c.name;
  }
  // The one row is the deposit made above for the giro payment.
  EXPECT_EQ(Count("SELECT count(*) FROM warehouse_deposits"), 1);
  // The cases with the unknown warehouse and the impossible date name cash alone and pass the
  // payment checks, so a write left half done would show here.
  EXPECT_FALSE(DepositOf(cash));
  EXPECT_FALSE(DepositOf(transfer));
  // Without the permission.
  const Answer a = Create(Body({cash}), clerk_);
  // The admin could still deposit this payment, so the 403 concerns the clerk and not the body.
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(Call("GET", "", clerk_).status, 403);
}

// The steps share one counter, so adding or removing a creation, even a refused one, shifts the
// numbers expected after it.
TEST_F(Deposits, NumbersAmountsAndDates) {
  const int64_t inv = Invoice("Toko A", "INV-A");
  const int64_t cash = Payment(inv, "cash", "100.50");
  const int64_t giro = Payment(inv, "giro", "200.25");
  const int64_t transfer = Payment(inv, "transfer", "1");
  // 12:00 in Jakarta.
  Answer a = Create(Body({giro, cash}, ",\"driver_id\":" + std::to_string(driver_) +
                                           R"(,"notes":"  setor sore \n")"));
  ASSERT_EQ(a.status, 201) << a.raw;
  const json::value& d = a.Data();
  // The number joins the Jakarta date of creation to the month's counter, padded to four digits.
  EXPECT_EQ(d.at("deposit_number"), "WD-20260310-0001");
  // 200.25 + 100.50, summed as decimals and sent as a string.
  EXPECT_EQ(d.at("amount"), "300.75");
  // The body named no deposit date, so the business clock's day is used.
  EXPECT_EQ(d.at("deposit_date"), "2026-03-10");
  EXPECT_EQ(d.at("status"), "pending");
  EXPECT_EQ(d.at("driver_id"), driver_);
  EXPECT_EQ(d.at("driver_name"), "Pak Sopir");
  EXPECT_EQ(d.at("warehouse_name"), "Gudang Satu");
  // The body's \n is a JSON escape, so the notes end in a real line break, which is trimmed along
  // with the blanks.
  EXPECT_EQ(d.at("notes"), "setor sore");
  EXPECT_EQ(d.at("created_by"), admin_);
  EXPECT_EQ(d.at("created_by_name"), "admin");
  // A pending deposit leaves the member out instead of sending null.
  EXPECT_FALSE(d.as_object().contains("received_at"));
  EXPECT_EQ(DepositOf(cash), d.at("id").as_int64());
  EXPECT_EQ(DepositOf(giro), d.at("id").as_int64());

  // A refused creation uses up its number; another deposit date keeps
  // today's date in the number; driver 0 is no driver.
  const int64_t more = Payment(inv, "cash", "5");
  EXPECT_EQ(Create(Body({transfer})).status, 409);
  a = Create(Body({more}, R"(,"driver_id":0,"deposit_date":"2026-02-01")"));
  ASSERT_EQ(a.status, 201) << a.raw;
  // 0001 went to the first deposit and 0002 to the refused transfer.
  EXPECT_EQ(a.Data().at("deposit_number"), "WD-20260310-0003");
  EXPECT_EQ(a.Data().at("deposit_date"), "2026-02-01");
  EXPECT_FALSE(a.Data().as_object().contains("driver_id"));
  // Without a driver the id is left out, but the name is still sent, as an empty string.
  EXPECT_EQ(a.Data().at("driver_name"), "");

  // The month's counter runs on across days and starts again next month;
  // 18:00 UTC on March 31st is already April 1st in Jakarta.
  SetNow(At(2026, 3, 11, 5));
  a = Create(Body({Payment(inv, "cash", "1")}));
  // The day in the number moves on to the 11th while the count continues from 3 to 4.
  EXPECT_EQ(a.Data().at("deposit_number"), "WD-20260311-0004");
  SetNow(At(2026, 3, 31, 18));
  a = Create(Body({Payment(inv, "cash", "1")}));
  EXPECT_EQ(a.Data().at("deposit_number"), "WD-20260401-0001");
  EXPECT_EQ(a.Data().at("deposit_date"), "2026-04-01");

  // A counter that fails fails the deposit: no number outside the series,
  // and nothing written.
  seq_fails_ = true;
  a = Create(Body({Payment(inv, "cash", "1")}));
  EXPECT_EQ(a.status, 500) << a.raw;
  EXPECT_EQ(a.code, "INTERNAL_ERROR");
  seq_fails_ = false;
  a = Create(Body({Payment(inv, "cash", "1")}));
  ASSERT_EQ(a.status, 201) << a.raw;
  // April continues from 0001 to 0002, because the forced failure stopped before the real counter
  // was reached.
  EXPECT_EQ(a.Data().at("deposit_number"), "WD-20260401-0002");
}

TEST_F(Deposits, ReceiveOnceAndReads) {
  const int64_t inv = Invoice("Toko A", "INV-A");
  const int64_t id = Create(Body({Payment(inv, "cash", "10")})).Data().at("id").as_int64();
  // The keeper has the clerk's role plus this one grant, so the grant alone must be enough to
  // receive.
  const int64_t keeper = User("keeper", "employee", R"({"distribution.warehouse.receive": true})");
  Answer a = Receive(id, keeper);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.Data().at("status"), "received");
  EXPECT_EQ(a.Data().at("received_by"), keeper);
  EXPECT_EQ(a.Data().at("received_by_name"), "keeper");
  EXPECT_TRUE(a.Data().as_object().contains("received_at"));
  // The admin may receive deposits too, so this refusal is about the state and not the caller.
  a = Receive(id);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.message, "setoran sudah diterima atau tidak dalam status pending");
  // An id that was not created is told apart from a deposit already received: 404 against 409.
  a = Receive(id + 100);
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.message, "warehouse deposit not found");
  // The deposit is already received, so 403 instead of 409 shows that the permission is checked
  // before the state.
  EXPECT_EQ(Receive(id, clerk_).status, 403);
  for (const std::string& target : {std::string("/abc"), std::string("/abc/receive")}) {
    // "/abc" has four characters and is sent as GET; the longer "/abc/receive" goes as POST.
    a = Call(target.size() > 4 ? "POST" : "GET", target, admin_);
    EXPECT_EQ(a.status, 400) << target;
    EXPECT_EQ(a.message, "Invalid deposit ID") << target;
  }
  a = Call("GET", "/" + std::to_string(id), admin_);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Data().at("status"), "received");
  EXPECT_EQ(Call("GET", "/" + std::to_string(id + 100), admin_).status, 404);
}

TEST_F(Deposits, ListFilters) {
  const int64_t inv = Invoice("Toko A", "INV-A");
  // Each deposit gets a payment of its own, since a payment can be deposited just once.
  auto make = [&](int64_t warehouse, const std::string& date, const std::string& notes) {
    const std::string body = "{\"warehouse_id\":" + std::to_string(warehouse) +
                             ",\"payment_ids\":[" + std::to_string(Payment(inv, "cash", "1")) +
                             "],\"deposit_date\":\"" + date + "\",\"notes\":\"" + notes + "\"}";
    const Answer a = Create(body);
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.Data().at("id").as_int64();
  };
  const int64_t first = make(warehouse_, "2026-03-01", "pagi");
  // The note holds a real percent sign but sits in the other warehouse. The search for %25 within
  // the first warehouse still finds both of its deposits, so the sign works as a wildcard there.
  const int64_t second = make(other_warehouse_, "2026-03-05", "50% tunai");
  const int64_t third = make(warehouse_, "2026-03-09", "sore");
  // The fillers bring the total to 25, enough for a second page, and their January date keeps them
  // out of the date filters below.
  for (int i = 0; i < 22; ++i) make(other_warehouse_, "2026-01-01", "isi");
  ASSERT_EQ(Receive(third).status, 200);

  auto ids = [](const Answer& a) {
    std::vector<int64_t> out;
    // An empty list arrives as null rather than an empty array.
    if (a.Data().is_null()) return out;
    for (const auto& d : a.Data().as_array()) out.push_back(d.at("id").as_int64());
    return out;
  };
  auto total = [](const Answer& a) {
    return a.body.at("meta").at("pagination").at("total").as_int64();
  };
  const std::string w = std::to_string(warehouse_);
  struct Case {
    std::string query;
    std::vector<int64_t> want;
  };
  // A warehouse_id that is no number is ignored, so just the status counts in the second case.
  // Status must match in case, while the search finds "pagi" from PAGI. In the last case all 25
  // numbers carry 20260310, the day of creation, and date_from leaves the three March deposits.
  const std::vector<Case> cases = {
      {"?warehouse_id=" + w, {third, first}},
      {"?warehouse_id=x&status=received", {third}},
      {"?status=Received", {}},
      {"?date_from=2026-03-05&date_to=2026-03-08", {second}},
      {"?search=PAGI", {first}},
      {"?search=%25&warehouse_id=" + w, {third, first}},
      {"?search=WD-20260310&date_from=2026-03-01", {third, second, first}},
  };
  for (const Case& c : cases) {
    const Answer a = Call("GET", c.query, admin_);
    ASSERT_EQ(a.status, 200) << c.query << a.raw;
    EXPECT_EQ(ids(a), c.want) << c.query;
    // These results fit on one page, so the total equals the number of rows.
    EXPECT_EQ(total(a), static_cast<int64_t>(c.want.size())) << c.query;
  }
  // An empty result: data null, total 0.
  Answer a = Call("GET", "?status=cancelled", admin_);
  EXPECT_TRUE(a.Data().is_null()) << a.raw;
  EXPECT_EQ(total(a), 0);
  // Page sizes outside 1..100 give 20; page 0 is page 1.
  for (const char* q : {"?per_page=0", "?per_page=101", "?per_page=x&page=0"}) {
    a = Call("GET", q, admin_);
    // With 25 deposits stored, 20 rows can come only from the page size.
    EXPECT_EQ(ids(a).size(), 20u) << q;
    EXPECT_EQ(a.body.at("meta").at("pagination").at("per_page"), 20) << q;
    EXPECT_EQ(a.body.at("meta").at("pagination").at("current_page"), 1) << q;
    EXPECT_EQ(total(a), 25) << q;
  }
  a = Call("GET", "?page=2", admin_);
  // The fillers have earlier deposit dates than first but were created after it. Its place at the
  // very end shows that the list runs by creation, newest first, and not by deposit date.
  EXPECT_EQ(ids(a).back(), first);
  // A date that is not one: the shared 400.
  EXPECT_EQ(Call("GET", "?date_from=soon", admin_).status, 400);
}

TEST_F(Deposits, UndepositedPayments) {
  const int64_t a_inv = Invoice("Toko Anggrek", "INV-A1");
  const int64_t b_inv = Invoice("Warung Budi", "INV-B1");
  // The payment dates are the 1st, 8th and 5th of March, so the newest-first order a_new, b_pay,
  // a_old differs from the order of insertion.
  const int64_t a_old = Payment(a_inv, "cash", "10", "2026-03-01");
  const int64_t a_new = Payment(a_inv, "giro", "20", "2026-03-08");
  Payment(a_inv, "transfer", "30", "2026-03-08");
  const int64_t b_pay = Payment(b_inv, "cash", "40", "2026-03-05");
  const int64_t b_done = Payment(b_inv, "cash", "50", "2026-03-05");
  ASSERT_EQ(Create(Body({b_done})).status, 201);
  // A payment of another kind is not offered.
  pool_->Exec("INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, "
              "amount, payment_method) VALUES ('PAY-G', 'galon', $1, '2026-03-09', 5, 'cash')",
              a_inv);
  // Toko Anggrek's order went out with the driver on March 7th.
  const int64_t order = pool_->QueryRow("SELECT sales_order_id FROM invoices WHERE id = $1", a_inv)
                            .Int64(0);
  // The driver filter reaches a payment through its invoice's order, so the test needs the whole
  // chain from delivery order and shipment to dispatch.
  const int64_t do_id = pool_->QueryRow(
      "INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, warehouse_id, do_date, "
      "status) SELECT 'DO-X1', id, customer_id, $2, '2026-03-07', 'in_transit' FROM sales_orders "
      "WHERE id = $1 RETURNING id", order, warehouse_).Int64(0);
  const int64_t shipment =
      pool_->QueryRow("INSERT INTO shipments (shipment_number, delivery_order_id, status, "
                      "ship_date) VALUES ('SHP-X1', $1, 'in_transit', '2026-03-07') RETURNING id",
                      do_id)
          .Int64(0);
  const int64_t fleet =
      pool_->QueryRow("INSERT INTO fleet (plate_number, vehicle_name) VALUES ('B 9 DEP', 'Van') "
                      "RETURNING id")
          .Int64(0);
  // This row ties the driver to Toko Anggrek's order; Warung Budi's has none, so its payment drops
  // out when the driver is given.
  pool_->Exec("INSERT INTO dispatches (delivery_order_id, shipment_id, fleet_id, driver_id, "
              "status) VALUES ($1, $2, $3, $4, 'dispatched')",
              do_id, shipment, fleet, driver_);

  auto ids = [](const Answer& a) {
    std::vector<int64_t> out;
    if (a.Data().is_null()) return out;
    for (const auto& d : a.Data().as_array()) out.push_back(d.at("payment_id").as_int64());
    return out;
  };
  const std::string drv = std::to_string(driver_);
  struct Case {
    std::string query;
    std::vector<int64_t> want;
  };
  // The date counts only together with a driver, and means the day the goods went out: March 8th
  // finds nothing although a_new was paid that day. Driver 0 is no driver, so its date is ignored
  // as well. The search covers customer name and invoice number in either case, and the underscore
  // in T_ko matches one character of Toko.
  const std::vector<Case> cases = {
      {"", {a_new, b_pay, a_old}},
      {"?date=2026-01-01", {a_new, b_pay, a_old}},
      {"?driver_id=" + drv, {a_new, a_old}},
      {"?driver_id=" + drv + "&date=2026-03-07", {a_new, a_old}},
      {"?driver_id=" + drv + "&date=2026-03-08", {}},
      {"?driver_id=0&date=2026-03-08", {a_new, b_pay, a_old}},
      {"?driver_id=" + std::to_string(clerk_), {}},
      {"?search=warung", {b_pay}},
      {"?search=inv-a", {a_new, a_old}},
      {"?search=%25", {a_new, b_pay, a_old}},
      {"?search=T_ko", {a_new, a_old}},
  };
  for (const Case& c : cases) {
    const Answer a = Call("GET", "/undeposited-payments" + c.query, admin_);
    ASSERT_EQ(a.status, 200) << c.query << a.raw;
    EXPECT_EQ(ids(a), c.want) << c.query;
    if (c.want.empty()) {
      EXPECT_TRUE(a.Data().is_null()) << c.query;
    }
  }
  const Answer row = Call("GET", "/undeposited-payments?search=warung", admin_);
  EXPECT_EQ(row.Data().at(0).at("invoice_number"), "INV-B1");
  EXPECT_EQ(row.Data().at(0).at("customer_name"), "Warung Budi");
  EXPECT_EQ(row.Data().at(0).at("payment_date"), "2026-03-05");
  // Amounts are strings without padding zeros, so 40 and not 40.00.
  EXPECT_EQ(row.Data().at(0).at("amount"), "40");
  // The list is capped rather than paged, so it carries no pagination block.
  EXPECT_FALSE(row.body.at("meta").as_object().contains("pagination"));

  // At most 200 rows.
  pool_->Exec("INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, "
              "amount, payment_method) SELECT 'PAY-M' || g, 'App\\Models\\Invoice', $1, "
              "'2026-02-01', 1, 'cash' FROM generate_series(1, 210) g", b_inv);
  // The 210 new payments join the three already offered, and 213 rows are cut to 200.
  EXPECT_EQ(ids(Call("GET", "/undeposited-payments", admin_)).size(), 200u);
}

// The list against the rule read directly, when the newest cash payments are
// of invoices without an order (so not offered) and when they are the oldest:
// the same rows in the same order either way, searches and the cap included.
TEST_F(Deposits, UndepositedPaymentsBehindPaymentsThatAreNotOffered) {
  const int64_t a_inv = Invoice("Toko Anggrek", "INV-A1");
  const int64_t b_inv = Invoice("Warung Budi", "INV-B1");
  // The column list leaves out sales_order_id, so this invoice has no order and the join in the
  // rule below drops its payments.
  const int64_t loose = pool_->QueryRow(
      "INSERT INTO invoices (invoice_number, customer_id, invoice_date, due_date, total_amount) "
      "SELECT 'INV-L1', customer_id, '2026-03-01', '2026-03-15', 1000 FROM invoices "
      "WHERE id = $1 RETURNING id", b_inv).Int64(0);
  // 250 offered payments over January and February, two a day on some days,
  // with transfers among them; then 1,500 newer cash payments of the loose
  // invoice, and one deposited payment of an order's invoice.
  pool_->Exec("INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, "
              "amount, payment_method) SELECT 'PAY-Q' || g, 'App\\Models\\Invoice', "
              "CASE WHEN g % 5 = 0 THEN $2::bigint ELSE $1::bigint END, DATE '2026-01-01' + g / 5, g, "
              "(ARRAY['cash', 'giro', 'transfer'])[1 + g % 3] FROM generate_series(1, 375) g",
              a_inv, b_inv);
  // With 1,500 rows against a cap of 200, a reader that took the newest cash payments first and
  // dropped the unfit ones afterwards would come back short.
  pool_->Exec("INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, "
              "amount, payment_method) SELECT 'PAY-L' || g, 'App\\Models\\Invoice', $1, "
              "DATE '2026-03-01' + g % 9, 1, 'cash' FROM generate_series(1, 1500) g",
              loose);
  // Deposited at once, so this payment must be missing from the list although it is recent and
  // belongs to an order.
  ASSERT_EQ(Create(Body({Payment(a_inv, "cash", "5", "2026-03-09")})).status, 201);

  // The expected answer as one plain query. The id decides between payments of the same date,
  // which makes the order exact and lets whole lists be compared. A null pattern switches the
  // search off.
  const std::string rule =
      "SELECT p.id FROM payments p JOIN invoices i ON i.id = p.payable_id "
      "JOIN sales_orders so ON so.id = i.sales_order_id JOIN customers c ON c.id = so.customer_id "
      "WHERE p.payable_type = 'App\\Models\\Invoice' AND p.deposit_id IS NULL "
      "AND p.payment_method IN ('cash', 'giro') AND ($1::text IS NULL OR c.name ILIKE $1::text "
      "OR i.invoice_number ILIKE $1::text) ORDER BY p.payment_date DESC, p.id DESC LIMIT 200";
  auto want = [&](const std::optional<std::string>& search) {
    std::vector<int64_t> out;
    // The text goes in unescaped, so % and _ act as wildcards here as they must in the route. No
    // search passes null.
    const database::Result r = pool_->Query(rule, search ? "%" + *search + "%" : search);
    for (int i = 0; i < r.Rows(); ++i) out.push_back(r.Int64(i, 0));
    return out;
  };
  auto got = [&](const std::string& query) {
    const Answer a = Call("GET", "/undeposited-payments" + query, admin_);
    EXPECT_EQ(a.status, 200) << query << a.raw;
    std::vector<int64_t> out;
    if (a.status == 200 && !a.Data().is_null()) {
      for (const auto& d : a.Data().as_array()) out.push_back(d.at("payment_id").as_int64());
    }
    return out;
  };
  struct Case {
    std::string query;
    std::optional<std::string> search;
    size_t size;
  };
  // Of the 375 payments every third is a transfer, which leaves 250. Every fifth belongs to Warung
  // Budi: 75, less 25 transfers, gives 50. Toko Anggrek has the other 200, so its full result
  // lands exactly on the cap.
  const std::vector<Case> cases = {
      {"", std::nullopt, 200},
      {"?date=2026-01-01", std::nullopt, 200},
      {"?search=warung", "warung", 50},
      {"?search=INV-A", "INV-A", 200},
      {"?search=inv-l", "inv-l", 0},
      {"?search=%25", "%", 200},
      {"?search=T_ko", "T_ko", 200},
      {"?search=nobody", "nobody", 0},
  };
  // The order matters, because the second layout rewrites the dates for good.
  for (const char* layout : {"newest", "oldest"}) {
    SCOPED_TRACE(layout);
    if (std::string(layout) == "oldest") {
      // Moves just the payments without an order to the first nine days of 2025, behind all the
      // offered ones; the expected rows stay the same.
      pool_->Exec("UPDATE payments SET payment_date = DATE '2025-01-01' + (id % 9)::int "
                  "WHERE payable_id = $1", loose);
    }
    for (const Case& c : cases) {
      const std::vector<int64_t> w = want(c.search);
      // Checks the rule itself first, so that two lists that are equal but wrongly empty do not
      // pass.
      EXPECT_EQ(w.size(), c.size) << c.query;
      EXPECT_EQ(got(c.query), w) << c.query;
    }
  }
}

// Asks the service directly rather than a route.
TEST_F(Deposits, DepositState) {
  const int64_t inv = Invoice("Toko A", "INV-A");
  const int64_t pending = Create(Body({Payment(inv, "cash", "1")})).Data().at("id").as_int64();
  const int64_t received = Create(Body({Payment(inv, "cash", "1")})).Data().at("id").as_int64();
  ASSERT_EQ(Receive(received).status, 200);
  struct Case {
    std::optional<int64_t> deposit;
    std::string_view want;
  };
  // No deposit at all has a state of its own, while an id without a row counts as pending.
  const std::vector<Case> cases = {
      {std::nullopt, "belum_disetor"}, {pending, "pending"}, {received, "received"},
      {received + 100, "pending"}};
  for (const Case& c : cases) {
    EXPECT_EQ(service_->DepositState(c.deposit), c.want) << c.deposit.value_or(0);
  }
  // The sheets' lookup answers every listed id in one read.
  const std::map<int64_t, std::string> batch = {
      {pending, "pending"}, {received, "received"}, {received + 100, "pending"}};
  // Comparing whole maps also catches an id that is missing or one that was not asked for.
  EXPECT_EQ(service_->DepositStates({pending, received, received + 100}), batch);
  // A lookup that cannot read fails: a deposit it cannot read is not pending.
  pool_->Exec("ALTER TABLE warehouse_deposits RENAME TO warehouse_deposits_away");
  // With the table renamed the query itself fails. That must not end up as the pending given for
  // an id without a row.
  EXPECT_THROW(service_->DepositState(received), std::exception);
  EXPECT_THROW(service_->DepositStates({received}), std::exception);
  pool_->Exec("ALTER TABLE warehouse_deposits_away RENAME TO warehouse_deposits");
}

// Two deposits over the same payments, picked in opposite orders: one takes
// them, the other waits and is refused; nothing deadlocks.
TEST_F(Deposits, RacingDepositsAndReceipts) {
  const int64_t inv = Invoice("Toko A", "INV-A");
  for (int round = 0; round < 5; ++round) {
    // Each round needs new payments, since the winner of the last one has used up its pair.
    const int64_t p1 = Payment(inv, "cash", "1"), p2 = Payment(inv, "giro", "2");
    Answer first, second;
    // Each thread fills its own answer, which is read only after both joins.
    std::thread t1([&] { first = Create(Body({p1, p2})); });
    std::thread t2([&] { second = Create(Body({p2, p1})); });
    t1.join();
    t2.join();
    // Either thread may win, so the two statuses are compared without regard to order.
    EXPECT_EQ((std::multiset<int>{first.status, second.status}), (std::multiset<int>{201, 409}))
        << first.raw << second.raw;
    // Together with the single 201 this shows that one deposit took both payments and they were
    // not split.
    EXPECT_EQ(DepositOf(p1), DepositOf(p2));
  }
  // One deposit per round: the refused creations left no row behind.
  EXPECT_EQ(Count("SELECT count(*) FROM warehouse_deposits"), 5);

  for (int round = 0; round < 5; ++round) {
    const int64_t id = Create(Body({Payment(inv, "cash", "1")})).Data().at("id").as_int64();
    Answer first, second;
    std::thread t1([&] { first = Receive(id); });
    std::thread t2([&] { second = Receive(id); });
    t1.join();
    t2.join();
    // Both requests aim at the same pending deposit, so whichever comes second finds it received
    // and gets 409.
    EXPECT_EQ((std::multiset<int>{first.status, second.status}), (std::multiset<int>{200, 409}));
  }
}

// A deposit takes its payments by ascending id and a receipt its deposit;
// each waits for the row another writer holds and checks it again once it is
// free.
TEST_F(Deposits, DepositsAndReceiptsWaitForHeldRowsThenCheckThemAgain) {
  const int64_t inv = Invoice("Toko A", "INV-A");
  // The first round just holds the row and the second also changes it, which separates waiting for
  // the lock from checking again after it.
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "taken meanwhile" : "unchanged");
    const int64_t p1 = Payment(inv, "cash", "1"), p2 = Payment(inv, "giro", "2");
    auto holder = pool_->Begin();
    // Holds the higher id, so a creation that locks in ascending order gets p1 and then stops at
    // p2.
    holder->Exec("SELECT 1 FROM payments WHERE id = $1 FOR UPDATE", p2);
    bool waited = false;
    const Answer created = testdb::WhileHeld<Answer>(
        *pool_, *holder, [&] { return Create(Body({p2, p1})); },
        [&] {
          // The body lists p2 first. Had the rows been taken in that order, the creation would be
          // waiting at p2 with p1 still unlocked.
          EXPECT_TRUE(testdb::RowLocked(*pool_, "payments", p1));  // the lower id first
          if (changed) {
            // Must run on the holder's own transaction, because from another connection the update
            // would wait for the very lock it holds.
            holder->Exec("UPDATE payments SET payment_method = 'transfer' WHERE id = $1", p2);
          }
        },
        waited);
    EXPECT_TRUE(waited);
    // The payment was still a giro when the request arrived, so a check made before the wait alone
    // would have answered 201.
    EXPECT_EQ(created.status, changed ? 409 : 201) << created.raw;
    // p1 stayed valid throughout, yet it must remain free when p2 is refused: a deposit takes all
    // its payments or none.
    EXPECT_EQ(DepositOf(p1).has_value(), !changed);
    EXPECT_EQ(DepositOf(p2).has_value(), !changed);
  }

  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "received meanwhile" : "unchanged");
    const int64_t id = Create(Body({Payment(inv, "cash", "1")})).Data().at("id").as_int64();
    auto holder = pool_->Begin();
    // A receipt changes the deposit's own row, so that is the row to hold here.
    holder->Exec("SELECT 1 FROM warehouse_deposits WHERE id = $1 FOR UPDATE", id);
    bool waited = false;
    const Answer received = testdb::WhileHeld<Answer>(
        *pool_, *holder, [&] { return Receive(id); },
        [&] {
          if (changed) {
            // Sets the status but leaves received_by null, which lets the count below tell the
            // holder's change from a receipt made by the request.
            holder->Exec("UPDATE warehouse_deposits SET status = 'received' WHERE id = $1", id);
          }
        },
        waited);
    EXPECT_TRUE(waited);
    EXPECT_EQ(received.status, changed ? 409 : 200) << received.raw;
    // 1 when the waiting request went through and recorded its user; 0 when it was refused and
    // left the holder's row untouched.
    EXPECT_EQ(Count("SELECT count(*) FROM warehouse_deposits WHERE received_by IS NOT NULL AND id = " +
                    std::to_string(id)),
              changed ? 0 : 1);
  }
}

}  // namespace
}  // namespace app
