// Fleet, driver accounts, dispatch and the filing of dispatched delivery
// orders into collection sheets, as the composition root wires them, over a
// fresh database and the real Redis. Parallel clients are threads calling
// the router at once.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cmd/server/app.hpp"
#include "cmd/server/router_test_config.hpp"
#include "cmd/server/router_test_users.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "internal/lhpp/fixture_ports.hpp"
#include "internal/lhpp/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Fixture that gives each test its own database and an in-process router on top of it. Tests seed
// rows through pool_, send requests through Call, Get or Dispatch, then check both the answer and
// the stored rows with Id and Text. Since the router works on the same pool, a row counts for the
// next request as soon as its insert returns.
class Dispatching : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp at once, so on a skipped test every member below keeps its
  // initial value, while TearDown still runs.
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("dispatch")));
    redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    // In a fresh database these rows get predictable ids: warehouse 1, customer 1, the active
    // truck as vehicle 1 and the inactive pickup as vehicle 2. NewDO, Body and the fleet tests
    // write those ids out as plain numbers, so a row inserted ahead of these would shift them.
    pool_->ExecScript(R"sql(
      INSERT INTO warehouses (code, name, is_active) VALUES ('W1', 'Gudang', true);
      INSERT INTO customers (code, name) VALUES ('C1', 'Budi');
      INSERT INTO fleet (plate_number, vehicle_name) VALUES ('B 1000 AA', 'Truk');
      INSERT INTO fleet (plate_number, vehicle_name, is_active) VALUES ('B 2000 BB', 'Pickup', false);
    )sql");
    // The process id separates test programs running side by side, and the fixture's address
    // separates fixtures that are alive at the same time within one process.
    dir_ = fs::temp_directory_path() / ("dispatch-test-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<uintptr_t>(this)));
    cfg_ = app::RouterTestConfig(dir_.string());
    // The database is new for each test but Redis is shared, so idempotency keys need a prefix of
    // their own to keep one run from meeting the keys of another.
    key_prefix_ = testdb::UniquePrefix();

    // Issues access tokens over the same database, so requests can carry a bearer token without
    // passing through the login route first.
    tokens_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                              timeutil::BusinessClock(nullptr),
                                              std::chrono::hours(1));
    admin_ = User("admin@dispatch.test", "admin");
    // This role gets 403 from the permission checks, which the tests use to tell a permission
    // refusal from a missing idempotency key (422).
    nobody_ = User("nobody@dispatch.test", "dispatch_test_nothing");
    driver_a_ = Driver("Andi");
    driver_b_ = Driver("Bayu");
    router_ = BuildRouter(Resources{pool_, redis_, cfg_,
                                    std::make_shared<logger::Logger>(
                                        logger::Level::Info, std::make_shared<logger::MemorySink>())});
  }
  void TearDown() override {
    // dir_ is still empty when SetUp was skipped, and then there is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  int64_t User(const std::string& email, const std::string& role) {
    return TestUser(*pool_, email, role);
  }
  int64_t Driver(const std::string& name) { return TestDriver(*pool_, name); }

  // Every request of the tests passes through here. User 0 sends no Authorization header, and
  // keyed = false leaves out the Idempotency-Key, which the driver and dispatch POST routes answer
  // with 422.
  routecall::Answer Call(const std::string& method, const std::string& path, int64_t user,
                         const std::string& body = {}, bool keyed = true) {
    httpserver::Request req = routecall::NewRequest(method, "/api/v1" + path, body);
    req.remote_ip = "127.0.0.9";
    if (user != 0) req.headers.Set("Authorization", bearers_(user));
    // A new number per call makes two identical bodies two separate requests. Tests that repeat
    // the same dispatch rely on this to get a new dispatch each time.
    if (keyed) req.headers.Set("Idempotency-Key", key_prefix_ + std::to_string(++keys_));
    return routecall::Run(*router_, req);
  }
  // Here user 0 stands for the admin, unlike in Call, where it means no token at all. Reads carry
  // no idempotency key.
  routecall::Answer Get(const std::string& path, int64_t user = 0) {
    return Call("GET", path, user == 0 ? admin_ : user, {}, false);
  }
  // Always sends a fresh key, so a test for a missing key has to use Call directly.
  routecall::Answer Dispatch(int64_t do_id, const std::string& body, int64_t user = 0) {
    return Call("POST", "/delivery-orders/" + std::to_string(do_id) + "/dispatch",
                user == 0 ? admin_ : user, body);
  }

  // Reads the first column of a single row, so the query should yield exactly one value, such as a
  // count or a lookup by id.
  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  std::string Text(const std::string& sql) { return pool_->QueryRow(sql).String(0); }

  // Ids of the sales order, its delivery order and the shipment made with it, which are the three
  // rows a dispatch moves forward.
  struct Order {
    int64_t so = 0;
    int64_t id = 0;
    int64_t shipment = 0;
  };
  // A confirmed sales order with one delivery order and one pending shipment.
  Order NewDO(const std::string& do_date = "2026-03-31", const std::string& status = "ready",
              const std::string& priority = "high") {
    // One number serves both SO-n and DO-n. The counter is a plain int, so orders are created on
    // the test's own thread before any client threads start.
    const int n = ++orders_;
    Order o;
    o.so = pool_
               ->QueryRow("INSERT INTO sales_orders (so_number, customer_id, warehouse_id, "
                          "order_date, status) VALUES ($1, 1, 1, '2026-03-01', 'confirmed') "
                          "RETURNING id",
                          "SO-" + std::to_string(n))
               .Int64(0);
    // The status is written straight into the row, so an order can start as completed or cancelled
    // without going through the steps that lead there.
    o.id = pool_
               ->QueryRow("INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, "
                          "warehouse_id, do_date, priority, status) VALUES ($1, $2, 1, 1, "
                          "$3::date, $4, $5) RETURNING id",
                          "DO-" + std::to_string(n), o.so, do_date, priority, status)
               .Int64(0);
    o.shipment = NewShipment(o.id);
    return o;
  }
  // Shipments have their own counter because one order can hold several. In the refusals test, the
  // first order owns SHP-1 from NewDO as well as SHP-4 and SHP-5 added later.
  int64_t NewShipment(int64_t do_id, const std::string& status = "pending") {
    const int n = ++shipments_;
    return pool_
        ->QueryRow("INSERT INTO shipments (shipment_number, delivery_order_id, status, "
                   "ship_date) VALUES ($1, $2, $3, '2026-04-02') RETURNING id",
                   "SHP-" + std::to_string(n), do_id, status)
        .Int64(0);
  }
  // extra is pasted in just before the closing brace, so it must be empty or begin with a comma.
  // Body(5, WithDriver(3)) gives {"shipment_id":5,"fleet_id":1,"driver_id":3}.
  static std::string Body(int64_t shipment, const std::string& extra = "", int64_t fleet = 1) {
    return R"({"shipment_id":)" + std::to_string(shipment) + R"(,"fleet_id":)" +
           std::to_string(fleet) + extra + "}";
  }
  static std::string WithDriver(int64_t driver) {
    return R"(,"driver_id":)" + std::to_string(driver);
  }

  // Everything a dispatch writes.
  std::string Footprint() {
    // Joins the counts and statuses into one text, so comparing it before and after a request
    // shows whether anything was left behind. In SQL, joining with a null gives null; the sheet
    // drivers and the counter sum are wrapped for that reason, but the three status lists are not,
    // so at least one order with a shipment must exist before this is called.
    return Text(
        "SELECT (SELECT count(*) FROM dispatches) || '/' || (SELECT count(*) FROM "
        "delivery_status_history) || '/' || (SELECT string_agg(status, ',' ORDER BY id) FROM "
        "shipments) || '/' || (SELECT string_agg(status, ',' ORDER BY id) FROM delivery_orders) "
        "|| '/' || (SELECT string_agg(status, ',' ORDER BY id) FROM sales_orders) || '/' || "
        "(SELECT count(*) FROM lhpp_groups) || '/' || (SELECT count(*) FROM lhpp_group_items) "
        "|| '/' || (SELECT count(*) FROM lhpp_group_history) || '/' || (SELECT "
        "COALESCE(string_agg(driver_id::text, ',' ORDER BY id), '') FROM lhpp_groups) || '/' || "
        "COALESCE((SELECT sum(counter) FROM document_number_sequences WHERE prefix = 'LHPP'), 0)");
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<redis::Client> redis_;
  config::Config cfg_;
  fs::path dir_;
  std::shared_ptr<const httpserver::Router> router_;
  std::shared_ptr<auth::Service> tokens_;
  // The lambda reads tokens_ only when it is called, so it may be set up here although SetUp fills
  // tokens_ later.
  routecall::Bearers bearers_{[this](int64_t id) { return tokens_->CreateAccessToken(id).token; }};
  std::string key_prefix_;
  // Atomic because the parallel tests run Call on several threads, and two requests sharing a key
  // would no longer count as separate ones.
  std::atomic<int> keys_{0};
  int orders_ = 0;
  int shipments_ = 0;
  int64_t admin_ = 0, nobody_ = 0, driver_a_ = 0, driver_b_ = 0;
};

// ---- fleet ----

TEST_F(Dispatching, VehiclesAreCheckedStoredAsSentAndReadBackRounded) {
  struct Case {
    const char* body;
    int status;
    const char* message;
  };
  // Spaces and a tab count as blank for both required fields. The third body repeats the plate of
  // seeded vehicle 1, and the fourth sends a weight of 10^16, too large to be stored.
  const Case refused[] = {
      {R"({"plate_number":"   ","vehicle_name":"Truk"})", 400, "plate_number is required"},
      {R"({"plate_number":"B 9","vehicle_name":" \t"})", 400, "vehicle_name is required"},
      {R"({"plate_number":"B 1000 AA","vehicle_name":"Lagi"})", 400,
       "A record with this value already exists."},
      {R"({"plate_number":"B 8","vehicle_name":"X","capacity_weight":"10000000000000000"})", 400,
       "One of the submitted numbers is out of range."},
  };
  for (const Case& c : refused) {
    const auto a = Call("POST", "/fleet", admin_, c.body, false);
    EXPECT_EQ(a.status, c.status) << c.body << a.raw;
    EXPECT_EQ(a.message, c.message) << c.body;
  }
  // Only the two vehicles from SetUp remain, so none of the refused requests stored a row.
  EXPECT_EQ(Id("SELECT count(*) FROM fleet"), 2);

  // Surrounding blanks are kept, so the padded plate is another plate.
  const auto padded = Call("POST", "/fleet", admin_,
                           R"({"plate_number":" B 1000 AA ","vehicle_name":"Truk 2",)"
                           R"("capacity_weight":12.345,"vehicle_type":""})",
                           false);
  ASSERT_EQ(padded.status, 201) << padded.raw;
  const auto& v = padded.Data();
  EXPECT_EQ(v.at("plate_number").as_string(), " B 1000 AA ");
  EXPECT_EQ(v.at("is_active").as_bool(), true);
  // The create answer echoes the weight as it was sent, while the later read returns the stored
  // value, rounded to two decimals: 12.345 becomes 12.35. Weights are sent back as strings.
  EXPECT_EQ(v.at("capacity_weight").as_string(), "12.345");
  // A field left out comes back as null, whereas the empty vehicle_type that was sent stays an
  // empty string.
  EXPECT_TRUE(v.at("capacity_volume").is_null());
  EXPECT_EQ(v.at("vehicle_type").as_string(), "");
  const auto read = Get("/fleet/" + std::to_string(v.at("id").as_int64()));
  ASSERT_EQ(read.status, 200) << read.raw;
  EXPECT_EQ(read.Data().at("capacity_weight").as_string(), "12.35");
  EXPECT_EQ(read.Data().at("plate_number").as_string(), " B 1000 AA ");

  // An id that is not a number gets the same 404 as an id that does not exist, rather than a 400.
  EXPECT_EQ(Get("/fleet/abc").status, 404);
  EXPECT_EQ(Get("/fleet/999").message, "Not found");
  // No permission: refused before anything is read or written.
  EXPECT_EQ(Get("/fleet", nobody_).status, 403);
  EXPECT_EQ(Call("POST", "/fleet", nobody_, R"({"plate_number":"Z","vehicle_name":"Z"})", false)
                .status,
            403);
}

TEST_F(Dispatching, FleetListFiltersAndPages) {
  // The new vehicles take ids 3 to 25, after the two from SetUp. The first_id values in the cases
  // depend on that sequence.
  for (int i = 0; i < 23; ++i) {
    pool_->Exec("INSERT INTO fleet (plate_number, vehicle_name) VALUES ($1, 'V')",
                "P " + std::to_string(i));
  }
  // 25 vehicles: 24 active, 1 inactive (id 2).
  struct Case {
    std::string query;
    size_t rows;
    int64_t total;
    int64_t page;
    int64_t per_page;
    int64_t first_id;
  };
  // An active value that is not recognised, such as yes, applies no filter at all. A per_page of 0
  // or 500 falls back to 20, while 100 is accepted, and a page below 1 becomes page 1. Page 3 of
  // 10 skips 20 rows, so it starts at id 21 and holds the last 5; page 9 lies past the end and is
  // empty, yet still reports itself as page 9.
  const Case cases[] = {
      {"", 20, 25, 1, 20, 1},
      {"?active=0", 1, 1, 1, 20, 2},
      {"?active=false", 1, 1, 1, 20, 2},
      {"?active=True", 20, 24, 1, 20, 1},
      {"?active=yes", 20, 25, 1, 20, 1},
      {"?per_page=0", 20, 25, 1, 20, 1},
      {"?per_page=500", 20, 25, 1, 20, 1},
      {"?per_page=100", 25, 25, 1, 100, 1},
      {"?page=0&per_page=10", 10, 25, 1, 10, 1},
      {"?page=-1&per_page=10", 10, 25, 1, 10, 1},
      {"?page=3&per_page=10", 5, 25, 3, 10, 21},
      {"?page=9&per_page=10", 0, 25, 9, 10, 0},
  };
  for (const Case& c : cases) {
    const auto a = Get("/fleet" + c.query);
    ASSERT_EQ(a.status, 200) << c.query << a.raw;
    const auto& rows = a.Data().as_array();
    EXPECT_EQ(rows.size(), c.rows) << c.query;
    const auto& pg = a.body.at("meta").at("pagination");
    EXPECT_EQ(pg.at("total").as_int64(), c.total) << c.query;
    EXPECT_EQ(pg.at("current_page").as_int64(), c.page) << c.query;
    EXPECT_EQ(pg.at("per_page").as_int64(), c.per_page) << c.query;
    // first_id 0 marks a case that expects no rows, so there is no first row to compare.
    if (c.first_id != 0 && !rows.empty()) {
      EXPECT_EQ(rows[0].at("id").as_int64(), c.first_id) << c.query;
    }
  }
}

// ---- driver accounts ----

TEST_F(Dispatching, DriverAccountsArePickedByNameAndCannotSignIn) {
  // SetUp has already created Andi and Bayu as drivers. Moving them to another access empties the
  // picker, so the lists checked below hold only accounts made in this test.
  pool_->Exec("UPDATE users SET application_access = 'erp' WHERE application_access = 'driver'");
  // No driver at all: an empty list, not an error.
  auto picker = Get("/distribution/drivers");
  ASSERT_EQ(picker.status, 200) << picker.raw;
  EXPECT_TRUE(picker.Data().as_array().empty());

  EXPECT_EQ(Call("POST", "/distribution/drivers", admin_, R"({"name":"  \t "})").message,
            "name is required");
  // Blanks around the name are cut off, unlike the plate number of a vehicle, which keeps them.
  const auto first = Call("POST", "/distribution/drivers", admin_, R"({"name":"  Cahyo  "})");
  ASSERT_EQ(first.status, 201) << first.raw;
  EXPECT_EQ(first.Data().at("name").as_string(), "Cahyo");
  // Names need not be unique: the second Cahyo gets an account and an email of its own.
  const auto second = Call("POST", "/distribution/drivers", admin_, R"({"name":"Cahyo"})");
  ASSERT_EQ(second.status, 201) << second.raw;
  const int64_t c1 = first.Data().at("id").as_int64();
  const int64_t c2 = second.Data().at("id").as_int64();
  // The count is 2 only if both rows meet every condition and their emails differ. The address
  // ends in the reserved .invalid domain, so no mail can reach it, and the password column holds a
  // bcrypt-style hash rather than an empty value.
  EXPECT_EQ(Id("SELECT count(DISTINCT email) FROM users WHERE id IN (" + std::to_string(c1) +
               "," + std::to_string(c2) + ") AND email LIKE 'driver.%@drivers.invalid' AND "
               "role = 'employee' AND application_access = 'driver' AND is_active AND "
               "email_verified_at IS NULL AND password LIKE '$2%'"),
            2);

  // A deactivated driver and an ordinary employee stay off the picker; the
  // employee appears once its access becomes driver.
  const int64_t gone = Call("POST", "/distribution/drivers", admin_, R"({"name":"Agus"})")
                           .Data().at("id").as_int64();
  pool_->Exec("UPDATE users SET is_active = false WHERE id = $1", gone);
  const int64_t employee = User("dewi@dispatch.test", "employee");
  pool_->Exec("UPDATE users SET name = 'Dewi' WHERE id = $1", employee);
  // Asks the route again on each call, so the same lambda shows the picker before and after the
  // employee's access changes.
  auto names = [&] {
    std::vector<std::string> out;
    const auto listed = Get("/distribution/drivers");
    for (const auto& row : listed.Data().as_array()) {
      out.emplace_back(row.at("name").as_string());
    }
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"Cahyo", "Cahyo"}));
  pool_->Exec("UPDATE users SET application_access = 'driver' WHERE id = $1", employee);
  EXPECT_EQ(names(), (std::vector<std::string>{"Cahyo", "Cahyo", "Dewi"}));

  // Tried as a new user would: no password opens the account.
  const std::string email =
      Text("SELECT email FROM users WHERE id = " + std::to_string(c1));
  for (const char* password : {"password", "Cahyo", "driver", "00000000"}) {
    const auto a = Call("POST", "/auth/login", 0,
                        R"({"email":")" + email + R"(","password":")" + password + R"("})", false);
    EXPECT_EQ(a.status, 401) << password << a.raw;
  }

  // The guard runs before the permission: no key is refused even for a user
  // without the permission.
  EXPECT_EQ(Call("POST", "/distribution/drivers", nobody_, R"({"name":"X"})", false).status, 422);
  EXPECT_EQ(Call("POST", "/distribution/drivers", nobody_, R"({"name":"X"})").status, 403);
  EXPECT_EQ(Get("/distribution/drivers", nobody_).status, 403);
}

// ---- dispatch ----

TEST_F(Dispatching, RefusalsComeInOrderAndLeaveNothing) {
  const Order o = NewDO();
  const Order other = NewDO();
  const Order completed = NewDO("2026-03-31", "completed");
  const int64_t delivered = NewShipment(o.id, "delivered");
  const int64_t cancelled = NewShipment(o.id, "cancelled");
  // This shipment is finished and so is its order, which makes both checks fail at once; the
  // message then shows which of the two runs first.
  const int64_t done_shipment = NewShipment(completed.id, "delivered");
  struct Case {
    const char* name;
    int64_t do_id;
    std::string body;
    int status;
    std::string message;
  };
  // Several cases break more than one rule, and the expected answer tells which check comes first.
  // Fleet 0 together with unknown order 999 gives the 400 for the fleet, not the 404. The last two
  // cases have a valid order and shipment, so only the missing vehicle or driver row can refuse
  // them.
  const Case cases[] = {
      {"fleet 0 before the order is read", 999, Body(o.shipment, "", 0), 400,
       "fleet is required for dispatch"},
      {"unknown order", 999, Body(o.shipment), 404, "Not found"},
      {"shipment 0", o.id, Body(0), 404, "Not found"},
      {"unknown shipment", o.id, Body(999), 404, "Not found"},
      {"shipment of another order", o.id, Body(other.shipment), 400,
       "shipment does not belong to this delivery order"},
      {"delivered shipment", o.id, Body(delivered), 409,
       "pengiriman ini sudah selesai atau dibatalkan"},
      {"cancelled shipment", o.id, Body(cancelled), 409,
       "pengiriman ini sudah selesai atau dibatalkan"},
      {"shipment before the order's status", completed.id, Body(done_shipment), 409,
       "pengiriman ini sudah selesai atau dibatalkan"},
      {"completed order", completed.id, Body(completed.shipment), 409,
       "delivery order tidak dapat didispatch ulang (status sudah selesai atau dibatalkan)"},
      {"priority in capitals", o.id, Body(o.shipment, R"(,"priority":"Urgent")"), 400,
       "priority must be urgent, high, normal or low"},
      {"unknown fleet", o.id, Body(o.shipment, "", 999), 400,
       "A referenced record does not exist."},
      {"unknown driver", o.id, Body(o.shipment, WithDriver(99999)), 400,
       "A referenced record does not exist."},
  };
  pool_->Exec("UPDATE delivery_orders SET status = 'cancelled' WHERE id = $1", other.id);
  const Order cancelled_do = NewDO("2026-03-31", "cancelled");
  // Taken after all the seeding, so any difference later on can only come from the dispatch
  // requests.
  const std::string before = Footprint();
  for (const Case& c : cases) {
    const auto a = Dispatch(c.do_id, c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw;
    EXPECT_EQ(a.message, c.message) << c.name;
  }
  const auto a = Dispatch(cancelled_do.id, Body(cancelled_do.shipment));
  EXPECT_EQ(a.status, 409) << a.raw;
  EXPECT_EQ(Footprint(), before);
  // The guard before the permission.
  EXPECT_EQ(Call("POST", "/delivery-orders/1/dispatch", nobody_, Body(o.shipment), false).status,
            422);
  // With a key present the request gets past the guard, so it is the permission that refuses it.
  EXPECT_EQ(Dispatch(o.id, Body(o.shipment), nobody_).status, 403);
  EXPECT_EQ(Footprint(), before);
}

TEST_F(Dispatching, DispatchesQueueAndPutEverythingInTransit) {
  const Order o = NewDO("2026-03-31", "ready", "high");
  struct Step {
    std::string extra;
    int32_t queue_order;
  };
  // Given places are kept; an absent one follows the latest dispatch.
  const Step steps[] = {{"", 1}, {"", 2}, {R"(,"queue_order":7)", 7}, {"", 8},
                        {R"(,"queue_order":5)", 5}, {R"(,"queue_order":2)", 2}, {"", 3}};
  // An absent place is the latest dispatch's place plus one, not the highest plus one. After 1 and
  // 2, the given 7 is followed by 8; then 5 and 2 are given, and the next absent one becomes 3
  // rather than 9. Places can therefore repeat within an order, as 2 does here.
  for (const Step& s : steps) {
    const auto a = Dispatch(o.id, Body(o.shipment, s.extra));
    ASSERT_EQ(a.status, 201) << a.raw;
    EXPECT_EQ(a.Data().at("queue_order").as_int64(), s.queue_order) << s.extra;
  }
  const auto first = Dispatch(o.id, Body(o.shipment, R"(,"scheduled_for":"2026-04-03T08:30:00+07:00")"));
  ASSERT_EQ(first.status, 201) << first.raw;
  const auto& d = first.Data();
  // The body names no priority, so the one stored on the delivery order applies. A priority in the
  // body wins over it, as the later dispatch with low shows.
  EXPECT_EQ(d.at("priority").as_string(), "high");  // the order's own
  EXPECT_EQ(d.at("status").as_string(), "dispatched");
  EXPECT_EQ(d.at("dispatcher_id").as_int64(), admin_);
  EXPECT_TRUE(d.at("driver_id").is_null());
  // The answer repeats the text with its +07:00 offset, while the row keeps the instant: 08:30 at
  // +07:00 is stored as 01:30 UTC.
  EXPECT_EQ(d.at("scheduled_for").as_string(), "2026-04-03T08:30:00+07:00");
  const std::string at(d.at("dispatched_at").as_string());
  // Whole seconds in UTC: ten characters of date, a T, eight of time and a Z make 20. Fractions of
  // a second or a numeric offset would change the length.
  EXPECT_EQ(at.size(), 20u) << at;
  EXPECT_EQ(at.back(), 'Z') << at;
  EXPECT_EQ(at[10], 'T') << at;
  EXPECT_EQ(Text("SELECT to_char(scheduled_for AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI') FROM "
                 "dispatches WHERE id = " + std::to_string(d.at("id").as_int64())),
            "2026-04-03 01:30");

  // Not RFC 3339: answered as sent, stored as null. Also an inactive vehicle
  // and a user who is no driver are accepted.
  const auto loose = Dispatch(o.id, Body(o.shipment, R"(,"scheduled_for":"2026-04-03 08:30:00","priority":"low")" + WithDriver(nobody_), 2));
  ASSERT_EQ(loose.status, 201) << loose.raw;
  EXPECT_EQ(loose.Data().at("scheduled_for").as_string(), "2026-04-03 08:30:00");
  EXPECT_EQ(loose.Data().at("priority").as_string(), "low");
  EXPECT_EQ(Id("SELECT count(*) FROM dispatches WHERE scheduled_for IS NULL AND id = " +
               std::to_string(loose.Data().at("id").as_int64())),
            1);

  EXPECT_EQ(Text("SELECT status FROM shipments WHERE id = " + std::to_string(o.shipment)),
            "in_transit");
  EXPECT_EQ(Text("SELECT status FROM delivery_orders WHERE id = " + std::to_string(o.id)),
            "in_transit");
  EXPECT_EQ(Text("SELECT status FROM sales_orders WHERE id = " + std::to_string(o.so)), "shipped");
  // One "dispatch assigned" row per dispatch, also once already in transit.
  EXPECT_EQ(Text("SELECT string_agg(from_status || '>' || to_status, ',' ORDER BY id) FROM "
                 "delivery_status_history WHERE reason = 'dispatch assigned' AND "
                 "reference_type = 'dispatch' AND changed_by = " + std::to_string(admin_)),
            "ready>in_transit,in_transit>in_transit,in_transit>in_transit,in_transit>in_transit,"
            "in_transit>in_transit,in_transit>in_transit,in_transit>in_transit,"
            "in_transit>in_transit,in_transit>in_transit");

  // The single read lists the dispatches by queue order, then id.
  const auto read = Get("/delivery-orders/" + std::to_string(o.id));
  ASSERT_EQ(read.status, 200) << read.raw;
  // Nine dispatches were made, with places 1, 2, 7, 8, 5, 2, 3 and then 4 and 5 for the two
  // scheduled ones. Sorted, that gives the list below with both repeats kept.
  std::vector<int64_t> places;
  for (const auto& x : read.Data().at("dispatches").as_array()) {
    places.push_back(x.at("queue_order").as_int64());
  }
  EXPECT_EQ(places, (std::vector<int64_t>{1, 2, 2, 3, 4, 5, 5, 7, 8}));
  const auto& listed = read.Data().at("dispatches").as_array()[0];
  EXPECT_EQ(std::string(listed.at("dispatched_at").as_string()).back(), 'Z');
}

// ---- filing into collection sheets ----

TEST_F(Dispatching, FilingFollowsTheDriver) {
  const Order o = NewDO("2026-03-31");
  // No driver, or driver 0: nothing is filed.
  ASSERT_EQ(Dispatch(o.id, Body(o.shipment)).status, 201);
  // A driver_id of 0 is treated like an absent one and stored as null, so it never reaches the
  // check for an existing driver.
  const auto zero = Dispatch(o.id, Body(o.shipment, WithDriver(0)));
  ASSERT_EQ(zero.status, 201) << zero.raw;
  EXPECT_TRUE(zero.Data().at("driver_id").is_null());
  EXPECT_EQ(Id("SELECT count(*) FROM dispatches WHERE driver_id IS NULL"), 2);
  EXPECT_EQ(Id("SELECT count(*) FROM lhpp_groups"), 0);
  EXPECT_EQ(Id("SELECT count(*) FROM lhpp_group_history"), 0);

  // The first dispatch with a driver creates the sheet. Its date and the 202603 in its number come
  // from the order's do_date, 2026-03-31, not from the day of the dispatch, and created_by stays
  // null although the admin sent the request.
  ASSERT_EQ(Dispatch(o.id, Body(o.shipment, WithDriver(driver_a_))).status, 201);
  EXPECT_EQ(Text("SELECT lhpp_number || ' ' || lhpp_date || ' ' || driver_id || ' ' || status "
                 "|| ' ' || (created_by IS NULL) FROM lhpp_groups"),
            "LHPP-202603-000001 2026-03-31 " + std::to_string(driver_a_) + " active true");
  EXPECT_EQ(Text("SELECT delivery_order_id || ' ' || (added_by IS NULL) FROM lhpp_group_items"),
            std::to_string(o.id) + " true");
  // Each history row becomes one piece of text, with a dash for the columns that may be null. The
  // other columns are not wrapped: a null in one of them would make the whole piece null, and
  // string_agg would drop that row without a sign.
  const std::string history =
      "SELECT string_agg(action || ' ' || reason || ' ' || COALESCE(from_group_id::text, '-') || "
      "' ' || to_group_id || ' ' || COALESCE(from_driver_id::text, '-') || ' ' || to_driver_id "
      "|| ' ' || COALESCE(changed_by::text, '-'), ';' ORDER BY id) FROM lhpp_group_history";
  const std::string a = std::to_string(driver_a_), b = std::to_string(driver_b_);
  const std::string g = std::to_string(Id("SELECT id FROM lhpp_groups"));
  // Read as action, reason, from group, to group, from driver, to driver, changed by: a new sheet
  // has no earlier group or driver.
  EXPECT_EQ(Text(history), "created dispatch - " + g + " - " + a + " -");

  // The same driver again: nothing changes.
  ASSERT_EQ(Dispatch(o.id, Body(o.shipment, WithDriver(driver_a_))).status, 201);
  EXPECT_EQ(Id("SELECT count(*) FROM lhpp_group_history"), 1);

  // Another driver while alone on the sheet: the sheet moves, same number and date.
  ASSERT_EQ(Dispatch(o.id, Body(o.shipment, WithDriver(driver_b_))).status, 201);
  EXPECT_EQ(Text("SELECT lhpp_number || ' ' || lhpp_date || ' ' || driver_id FROM lhpp_groups"),
            "LHPP-202603-000001 2026-03-31 " + b);
  // From group and to group are the same here, because only the driver on the sheet changes and
  // the order stays where it was.
  EXPECT_EQ(Text(history), "created dispatch - " + g + " - " + a + " -;driver_changed re-dispatch " +
                               g + " " + g + " " + a + " " + b + " -");

  // Shared with another order (a merge, made by hand until merges exist):
  // another driver is refused and nothing of the dispatch stays.
  const Order mate = NewDO("2026-03-31");
  pool_->Exec("INSERT INTO lhpp_group_items (group_id, delivery_order_id) VALUES ($1, $2)",
              std::stoll(g), mate.id);
  // Recorded after the second order has joined the sheet, so the comparison covers only the
  // refused dispatch. By then the order is already in transit, and the dispatch and history counts
  // are what would reveal a partial write.
  const std::string before = Footprint();
  const auto refused = Dispatch(o.id, Body(o.shipment, WithDriver(driver_a_)));
  EXPECT_EQ(refused.status, 422) << refused.raw;
  EXPECT_EQ(refused.code, "BUSINESS_RULE_VIOLATION");
  EXPECT_EQ(refused.message,
            "DO ini sudah masuk LHPP bersama DO lain; pisahkan dulu sebelum ganti driver");
  EXPECT_EQ(Footprint(), before);

  // A voided sheet frees its orders: the next dispatch makes a new sheet.
  pool_->ExecScript("DELETE FROM lhpp_group_items; UPDATE lhpp_groups SET status = 'voided', "
                    "voided_at = now()");
  // The voided sheet keeps its number, so the new one takes the next, 000002, even though the
  // order, driver and date are the same as before.
  ASSERT_EQ(Dispatch(o.id, Body(o.shipment, WithDriver(driver_a_))).status, 201);
  EXPECT_EQ(Text("SELECT string_agg(lhpp_number || ' ' || status, ',' ORDER BY id) FROM "
                 "lhpp_groups"),
            "LHPP-202603-000001 voided,LHPP-202603-000002 active");
}

TEST_F(Dispatching, FailedFilingGivesTheSheetNumberBack) {
  const Order o = NewDO("2026-03-31");
  // A sheet that already holds the next number (a counter behind the stored
  // numbers) fails the insert of the new sheet and with it the dispatch.
  pool_->Exec("INSERT INTO lhpp_groups (lhpp_number, driver_id, lhpp_date) VALUES "
              "('LHPP-202603-000001', $1, '2026-03-01')",
              driver_b_);
  // No counter row exists yet, so the counter part reads 0 and the service's first number for the
  // month would be 000001, the one the stored sheet already has.
  const std::string before = Footprint();
  const auto a = Dispatch(o.id, Body(o.shipment, WithDriver(driver_a_)));
  EXPECT_EQ(a.status, 400) << a.raw;
  EXPECT_EQ(a.message, "A record with this value already exists.");
  EXPECT_EQ(Footprint(), before);
  // Drawing a number creates a counter row. Its absence shows that the number is drawn in the same
  // transaction as the dispatch and is undone with it, so a failed filing leaves no gap.
  EXPECT_EQ(Id("SELECT count(*) FROM document_number_sequences WHERE prefix = 'LHPP'"), 0);

  // A bad date text fails the filing before anything is looked up.
  const lhpp::Service sheets(std::make_shared<lhpp::Repository>(pool_), nullptr,
                            lhpp::UnusedPorts());
  try {
    // Called directly because a delivery order's date passes through a date cast on insert, so
    // text without the leading zeros, like this, would not come out of the dispatch route.
    sheets.Grouper(*pool_, driver_a_, o.id, "2026-3-5");
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    // rfind with start position 0 returns 0 only if the message begins with this text, so whatever
    // follows the prefix is left open.
    EXPECT_EQ(std::string(e.what()).rfind("lhpp: bad group date \"2026-3-5\"", 0), 0u) << e.what();
  }
}

// ---- parallel clients ----

TEST_F(Dispatching, ParallelDispatchesOfOneOrderTakeConsecutivePlaces) {
  const Order o = NewDO();
  constexpr int kClients = 8;
  std::vector<std::thread> clients;
  // Both vectors get their full size before the threads start, so each client writes only its own
  // element and needs no lock. They are read only after all threads have joined.
  std::vector<int> statuses(kClients);
  std::vector<int64_t> places(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      const auto a = Dispatch(o.id, Body(o.shipment, WithDriver(driver_a_)));
      statuses[i] = a.status;
      if (a.status == 201) places[i] = a.Data().at("queue_order").as_int64();
    });
  }
  for (auto& t : clients) t.join();
  std::set<int64_t> seen;
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(statuses[i], 201);
    seen.insert(places[i]);
  }
  // Eight different values with a lowest of 1 and a highest of 8 must be exactly 1 to 8. Since a
  // place derives from the latest dispatch, two clients reading the same latest one would both get
  // the same number and shrink the set.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kClients));
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), kClients);
  // All eight name the same order and driver, so the first one files it and the others find it
  // already on that driver's sheet.
  EXPECT_EQ(Id("SELECT count(*) FROM lhpp_groups"), 1);
}

TEST_F(Dispatching, ParallelDispatchesToOneDriverMakeSeparateSheets) {
  constexpr int kClients = 6;
  std::vector<Order> orders;
  // Created before any thread starts, because NewDO increments counters that are not atomic.
  for (int i = 0; i < kClients; ++i) orders.push_back(NewDO("2026-04-02"));
  std::vector<std::thread> clients;
  std::vector<int> statuses(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      statuses[i] = Dispatch(orders[i].id, Body(orders[i].shipment, WithDriver(driver_a_))).status;
    });
  }
  for (auto& t : clients) t.join();
  for (int s : statuses) EXPECT_EQ(s, 201);
  // One driver and one date still give a sheet per order: dispatching does not gather orders onto
  // a sheet that is already there.
  EXPECT_EQ(Id("SELECT count(DISTINCT lhpp_number) FROM lhpp_groups WHERE driver_id = " +
               std::to_string(driver_a_) + " AND lhpp_date = '2026-04-02'"),
            kClients);
  // Numbers are padded with zeros, so the largest text is also the largest number. Six different
  // numbers with 000006 on top mean that the parallel clients left no gap and that the count for
  // 202604 began at 1.
  EXPECT_EQ(Text("SELECT max(lhpp_number) FROM lhpp_groups"), "LHPP-202604-000006");
  EXPECT_EQ(Id("SELECT count(DISTINCT group_id) FROM lhpp_group_items"), kClients);
}

TEST_F(Dispatching, DispatchWaitsForALockedEditOfItsSheet) {
  const Order o = NewDO("2026-03-31");
  ASSERT_EQ(Dispatch(o.id, Body(o.shipment, WithDriver(driver_a_))).status, 201);
  const int64_t group = Id("SELECT id FROM lhpp_groups");

  // An edit holds the sheet (its orders first, then the sheet itself).
  lhpp::Service sheets(std::make_shared<lhpp::Repository>(pool_), nullptr, lhpp::UnusedPorts());
  // The edit runs in a transaction of its own, and the locks taken through q last until its
  // commit.
  auto edit = sheets.Repo().Begin();
  lhpp::Queries q(*edit);
  const lhpp::LockedGroups locked = sheets.LockForMutation(q, {group});
  ASSERT_EQ(locked.members.at(group), (std::vector<int64_t>{o.id}));

  routecall::Answer answer;
  // answer is written by this thread and read only after join.
  std::thread client([&] { answer = Dispatch(o.id, Body(o.shipment, WithDriver(driver_b_))); });
  // Makes sure the dispatch is really blocked before the edit goes on; without it the commit could
  // come first and the test would pass without any waiting.
  ASSERT_TRUE(testdb::SomeoneWaitsForALock(*pool_));
  q.UpdateGroupDriver(group, driver_a_);
  edit->Commit();
  client.join();
  EXPECT_EQ(answer.status, 201) << answer.raw;
  // The edit wrote driver A first and the dispatch wrote driver B after it, so the later writer's
  // driver is the one that stays.
  EXPECT_EQ(Id("SELECT driver_id FROM lhpp_groups"), driver_b_);
}

// A dispatch takes the sales order, the delivery order and the shipment in
// that order, waits for whichever another writer holds and checks it again
// once it is free: a refused one leaves nothing.
TEST_F(Dispatching, DispatchWaitsForHeldRowsThenChecksThemAgain) {
  enum Row { kSalesOrder, kDeliveryOrder, kShipment, kNone };
  // Both lambdas treat anything that is not a sales or delivery order as a shipment, kNone
  // included, so kNone has to be tested for before they are called.
  const auto table = [](Row r) {
    return r == kSalesOrder ? "sales_orders" : r == kDeliveryOrder ? "delivery_orders" : "shipments";
  };
  const auto id_of = [](const Order& o, Row r) {
    return r == kSalesOrder ? o.so : r == kDeliveryOrder ? o.id : o.shipment;
  };
  struct Case {
    Row held;     // the row another writer holds
    Row taken;    // a row the dispatch already holds while it waits
    Row free;     // a row it has not taken yet
    Row changed;  // the row the holder changes
    std::string set;
    int status;
  };
  // In the first case the holder locks only the sales order, yet cancels the delivery order: that
  // works because the dispatch is stopped at the sales order and has not locked the delivery order
  // yet. The priority case changes nothing that forbids a dispatch, so it ends in 201.
  const Case cases[] = {
      {kSalesOrder, kNone, kDeliveryOrder, kDeliveryOrder, "status = 'cancelled'", 409},
      {kDeliveryOrder, kSalesOrder, kShipment, kDeliveryOrder, "status = 'completed'", 409},
      {kDeliveryOrder, kSalesOrder, kShipment, kDeliveryOrder, "priority = 'low'", 201},
      {kShipment, kDeliveryOrder, kNone, kShipment, "status = 'delivered'", 409},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(table(c.held)) + " " + c.set);
    const Order o = NewDO();
    auto holder = pool_->Begin();
    // FOR UPDATE keeps the row locked until the holder's transaction ends, so a dispatch that
    // wants to lock the same row has to wait.
    holder->Exec(std::string("SELECT 1 FROM ") + table(c.held) + " WHERE id = $1 FOR UPDATE",
                 id_of(o, c.held));
    bool waited = false;
    const routecall::Answer a = testdb::WhileHeld<routecall::Answer>(
        *pool_, *holder, [&] { return Dispatch(o.id, Body(o.shipment, WithDriver(driver_a_))); },
        [&] {
          // Together the two checks pin down the order of locking: the earlier row is already
          // locked while the dispatch waits, and the later one is not. Taking the rows in another
          // order would fail one of them.
          if (c.taken != kNone) {
            EXPECT_TRUE(testdb::RowLocked(*pool_, table(c.taken), id_of(o, c.taken)));
          }
          if (c.free != kNone) {
            EXPECT_FALSE(testdb::RowLocked(*pool_, table(c.free), id_of(o, c.free)));
          }
          // Runs in the holder's transaction, so other connections cannot see the new value until
          // that transaction commits. A dispatch that relied on what it had read before waiting
          // would miss it.
          holder->Exec(std::string("UPDATE ") + table(c.changed) + " SET " + c.set + " WHERE id = $1",
                       id_of(o, c.changed));
        },
        waited);
    EXPECT_TRUE(waited);
    EXPECT_EQ(a.status, c.status) << a.raw;
    const std::string dispatched = "SELECT count(*) FROM dispatches WHERE delivery_order_id = " +
                                   std::to_string(o.id);
    // Each case has an order of its own, so the counts are not affected by the cases before it:
    // one dispatch and one sheet item after a 201, none after a 409.
    EXPECT_EQ(Id(dispatched), c.status == 201 ? 1 : 0);
    EXPECT_EQ(Id("SELECT count(*) FROM lhpp_group_items WHERE delivery_order_id = " +
                 std::to_string(o.id)),
              c.status == 201 ? 1 : 0);
    // The order's priority as it stood once the wait was over.
    if (c.status == 201) {
      // The order was created with priority high and the body names none, so low can only come
      // from reading the order after the holder's change.
      EXPECT_EQ(a.Data().at("priority").as_string(), "low");
    }
  }
}

}  // namespace
}  // namespace app
