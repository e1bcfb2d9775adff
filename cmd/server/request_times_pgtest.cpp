// Every route that takes an RFC 3339 timestamp, through the routes as the
// composition root builds them: a time of a year no request may carry, or of
// no real day, time or offset, is refused and writes nothing; it was stored as
// another instant before (year 0000 became 1753).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "cmd/server/app.hpp"
#include "cmd/server/router_test_config.hpp"
#include "cmd/server/router_test_users.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

class RequestTimes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("times")));
    // Shipment ids of their own: the latest-position cache in the shared
    // Redis is keyed by them.
    pool_->Exec("SELECT setval('shipments_id_seq', $1::bigint)",
                static_cast<int64_t>(::getpid()) * 100000 + 77000);
    dir_ = fs::temp_directory_path() / ("times-test-" + std::to_string(::getpid()));
    cfg_ = app::RouterTestConfig(dir_.string());
    key_prefix_ = testdb::UniquePrefix();
    auth::Service tokens(std::make_shared<auth::Repository>(pool_),
                         timeutil::BusinessClock(nullptr), std::chrono::hours(1));
    admin_ = TestUser(*pool_, "admin@times.test", "admin");
    bearer_ = "Bearer " + tokens.CreateAccessToken(admin_).token;
    employee_ = pool_
                    ->QueryRow("INSERT INTO employees (employee_number, name, user_id, "
                               "department, is_active) VALUES ('EMP-001', 'Sari', $1, 'sales', "
                               "true) RETURNING id",
                               admin_)
                    .Int64(0);
    pool_->ExecScript(R"sql(
      INSERT INTO warehouses (code, name, is_active) VALUES ('W1', 'Gudang', true);
      INSERT INTO customers (code, name) VALUES ('C1', 'Budi');
      INSERT INTO fleet (plate_number, vehicle_name) VALUES ('B 1000 AA', 'Truk');
      INSERT INTO sales_orders (so_number, customer_id, warehouse_id, order_date, status)
        VALUES ('SO-1', 1, 1, '2026-03-01', 'confirmed');
      INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, warehouse_id, do_date,
        priority, status) VALUES ('DO-1', 1, 1, 1, '2026-03-31', 'normal', 'ready');
      INSERT INTO shipments (shipment_number, delivery_order_id, status, ship_date)
        VALUES ('SHP-1', 1, 'pending', '2026-04-02');
    )sql");
    shipment_ = pool_->QueryRow("SELECT id FROM shipments").Int64(0);
    router_ = BuildRouter(Resources{pool_, std::shared_ptr<redis::Client>(
                                               redis::New(testdb::RedisURL())),
                                    cfg_,
                                    std::make_shared<logger::Logger>(
                                        logger::Level::Info,
                                        std::make_shared<logger::MemorySink>())});
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  routecall::Answer Post(const std::string& path, const std::string& body) {
    httpserver::Request req = routecall::NewRequest("POST", "/api/v1" + path, body);
    req.remote_ip = "127.0.0.9";
    req.headers.Set("Authorization", bearer_);
    req.headers.Set("Content-Type", "application/json");
    req.headers.Set("Idempotency-Key", key_prefix_ + std::to_string(++keys_));
    return routecall::Run(*router_, req);
  }
  std::string Text(const std::string& sql) {
    auto r = pool_->Query(sql);
    return r.Rows() == 0 || r.IsNull(0, 0) ? "<null>" : r.String(0, 0);
  }

  std::shared_ptr<database::Pool> pool_;
  config::Config cfg_;
  fs::path dir_;
  std::shared_ptr<const httpserver::Router> router_;
  std::string bearer_, key_prefix_;
  std::atomic<int> keys_{0};
  int64_t admin_ = 0, employee_ = 0, shipment_ = 0;
};

TEST_F(RequestTimes, EveryTimestampIsARealInstantOfTheHeldYears) {
  struct Time {
    const char* text;
    bool well_formed;  // a timestamp of a year out of range, not of an impossible value
  };
  const Time bad[] = {
      {"0000-01-01T00:00:00Z", true},       {"10000-01-01T00:00:00Z", true},
      {"0001-01-01T00:00:00Z", true},       {"2026-13-01T08:00:00Z", false},
      {"2026-02-29T08:00:00Z", false},      {"2026-03-10T08:00:00+25:00", false},
  };
  const std::string good = "2026-03-10T08:00:00+07:00";
  int day = 0;
  struct Route {
    const char* name;
    std::string path;
    std::function<std::string(const std::string&)> body;
    int ok_status;
    std::string refusal;   // the route's own refusal of a time that does not read
    std::string written;   // what the route writes
    bool unreadable_is_null;  // the route stores a time that does not read as none
  };
  const Route routes[] = {
      {"tracking event", "/shipments/" + std::to_string(shipment_) + "/tracking/events",
       [](const std::string& t) {
         return R"({"status":"in_transit","source":"manual","event_time":")" + t + "\"}";
       },
       201, "event_time cannot be more than 5 minutes in the future",
       "SELECT count(*) || ' ' || COALESCE(min(event_time)::text, '') FROM "
       "shipment_tracking_events",
       false},
      {"location ping", "/sales-tracking/locations/ping",
       [](const std::string& t) {
         return R"({"locations":[{"latitude":-6.2,"longitude":106.8},)"
                R"({"latitude":-6.3,"longitude":106.9,"recorded_at":")" +
                t + "\"}]}";
       },
       204, "recorded_at must be an RFC 3339 timestamp",
       "SELECT count(*) || ' ' || COALESCE(min(recorded_at)::text, '') FROM sales_locations",
       false},
      {"attendance clock_in", "/hr/attendance",
       [&](const std::string& t) {
         return R"({"employee_id":)" + std::to_string(employee_) +
                R"(,"attendance_date":"2026-03-)" + std::to_string(10 + ++day) +
                R"(","clock_in":")" + t + "\"}";
       },
       201, "Request body is not in the expected format.",
       "SELECT count(*) || ' ' || COALESCE(min(clock_in)::text, '') FROM attendances", false},
      {"attendance clock_out", "/hr/attendance",
       [&](const std::string& t) {
         return R"({"employee_id":)" + std::to_string(employee_) +
                R"(,"attendance_date":"2026-04-)" + std::to_string(10 + ++day) +
                R"(","clock_in":"2026-03-09T08:00:00+07:00","clock_out":")" + t + "\"}";
       },
       201, "Request body is not in the expected format.",
       "SELECT count(*) || ' ' || COALESCE(max(clock_out)::text, '') FROM attendances", false},
      {"dispatch scheduled_for", "/delivery-orders/1/dispatch",
       [&](const std::string& t) {
         return R"({"shipment_id":)" + std::to_string(shipment_) +
                R"(,"fleet_id":1,"scheduled_for":")" + t + "\"}";
       },
       201, "One of the submitted dates is not a valid date.",
       "SELECT count(*) || ' ' || count(scheduled_for) FROM dispatches", true},
  };
  for (const Route& r : routes) {
    for (const Time& t : bad) {
      SCOPED_TRACE(std::string(r.name) + " " + t.text);
      const std::string before = Text(r.written);
      const routecall::Answer a = Post(r.path, r.body(t.text));
      if (r.unreadable_is_null && !t.well_formed) {
        // A planned time that does not read is stored as none, as before.
        EXPECT_EQ(a.status, r.ok_status) << a.raw;
        EXPECT_EQ(Text("SELECT count(*) FROM dispatches WHERE scheduled_for IS NULL"),
                  Text("SELECT count(*) FROM dispatches"));
        continue;
      }
      EXPECT_EQ(a.status, 400) << a.raw;
      EXPECT_EQ(a.message, r.refusal) << a.raw;
      EXPECT_EQ(Text(r.written), before);
    }
    SCOPED_TRACE(std::string(r.name) + " " + good);
    const routecall::Answer a = Post(r.path, r.body(good));
    EXPECT_EQ(a.status, r.ok_status) << a.raw;
  }
  // The accepted times are the instants sent.
  EXPECT_EQ(Text("SELECT to_char(event_time AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI') FROM "
                 "shipment_tracking_events"),
            "2026-03-10 01:00");
  EXPECT_EQ(Text("SELECT to_char(max(recorded_at) AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI') "
                 "FROM sales_locations WHERE latitude = -6.3"),
            "2026-03-10 01:00");
  EXPECT_EQ(Text("SELECT count(*) FROM attendances WHERE clock_in AT TIME ZONE 'UTC' = "
                 "'2026-03-10 01:00' OR clock_out AT TIME ZONE 'UTC' = '2026-03-10 01:00'"),
            "2");
  EXPECT_EQ(Text("SELECT to_char(scheduled_for AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI') FROM "
                 "dispatches WHERE scheduled_for IS NOT NULL"),
            "2026-03-10 01:00");
}

}  // namespace
}  // namespace app
