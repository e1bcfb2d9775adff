// Every route that takes an RFC 3339 timestamp, through the routes as the
// composition root builds them: a time of a year no request may carry, or of
// no real day, time or offset, is refused and writes nothing; it was stored as
// another instant before (year 0000 became 1753).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "cmd/server/router_test_base.hpp"
#include "cmd/server/router_test_users.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/routecall.hpp"

namespace app {
namespace {

// Fixture that seeds the rows the timestamp routes refer to and signs in as an admin. SetUp runs
// in a fixed order: open the database, insert the rows, then build the routes, which may read rows
// while they are being built.
class RequestTimes : public RouterTest {
 protected:
  void SetUp() override {
    // When the test services are not set, Open has already marked the test as skipped, so SetUp
    // leaves before it touches the null pool. The 77000 offsets this fixture's shipment ids within
    // the block of its process.
    if (!Open("times", 77000)) return;
    admin_ = TestUser(*pool_, "admin@times.test", "admin");
    bearer_ = Bearer(admin_);
    employee_ = pool_
                    ->QueryRow("INSERT INTO employees (employee_number, name, user_id, "
                               "department, is_active) VALUES ('EMP-001', 'Sari', $1, 'sales', "
                               "true) RETURNING id",
                               admin_)
                    .Int64(0);
    // The literal ids of 1 hold because the database is fresh and each of these tables gets a
    // single row. Shipments differ: Open has moved their sequence, so process 1234 would get id
    // 123477001, and the id is read back below.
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
    BuildRoutes();
  }

  routecall::Answer Post(const std::string& path, const std::string& body) {
    return Call("POST", path, body, bearer_);
  }
  // First column of the first row as text. No row and a NULL both give "<null>", so a missing
  // value shows up as a failed comparison.
  std::string Text(const std::string& sql) {
    auto r = pool_->Query(sql);
    return r.Rows() == 0 || r.IsNull(0, 0) ? "<null>" : r.String(0, 0);
  }

  std::string bearer_;
  int64_t admin_ = 0, employee_ = 0, shipment_ = 0;
};

TEST_F(RequestTimes, EveryTimestampIsARealInstantOfTheHeldYears) {
  struct Time {
    const char* text;
    bool well_formed;  // a timestamp of a year out of range, not of an impossible value
  };
  // The first three are well formed but lie in years 0, 10000 and 1. The others name month 13, 29
  // February in 2026, which is no leap year, and an offset of 25 hours.
  const Time bad[] = {
      {"0000-01-01T00:00:00Z", true},       {"10000-01-01T00:00:00Z", true},
      {"0001-01-01T00:00:00Z", true},       {"2026-13-01T08:00:00Z", false},
      {"2026-02-29T08:00:00Z", false},      {"2026-03-10T08:00:00+25:00", false},
  };
  const std::string good = "2026-03-10T08:00:00+07:00";
  // Shared by both attendance routes and raised once per body, so no two requests ask for the same
  // employee and date. Seven clock_in bodies take 11 to 17 March, then seven clock_out bodies take
  // 18 to 24 April.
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
         // Only the second location carries the time under test. The count in the written query
         // therefore also shows that a refused time keeps the valid first location from being
         // stored.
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
         // The clock_in is a fixed valid time a day before the good one, so only clock_out can
         // cause a refusal, and the final attendance count cannot match this row through its
         // clock_in.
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
  // Each route gets the six bad times first and the good one last, so at the end the only accepted
  // time under test in its table is the good one.
  for (const Route& r : routes) {
    for (const Time& t : bad) {
      SCOPED_TRACE(std::string(r.name) + " " + t.text);
      // Row count and stored time before the request, compared again after a refusal to show that
      // nothing was written.
      const std::string before = Text(r.written);
      const routecall::Answer a = Post(r.path, r.body(t.text));
      if (r.unreadable_is_null && !t.well_formed) {
        // A planned time that does not read is stored as none, as before.
        EXPECT_EQ(a.status, r.ok_status) << a.raw;
        // Equal counts mean that no dispatch has a time yet. This holds only while the good time
        // is still to come, which is why it is sent after the bad ones.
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
  // 08:00 at +07:00 is 01:00 UTC. The latitude picks the location that was sent with a time; the
  // other one had none.
  EXPECT_EQ(Text("SELECT to_char(max(recorded_at) AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI') "
                 "FROM sales_locations WHERE latitude = -6.3"),
            "2026-03-10 01:00");
  // One row matches by clock_in, from the March requests, and one by clock_out, from the April
  // requests.
  EXPECT_EQ(Text("SELECT count(*) FROM attendances WHERE clock_in AT TIME ZONE 'UTC' = "
                 "'2026-03-10 01:00' OR clock_out AT TIME ZONE 'UTC' = '2026-03-10 01:00'"),
            "2");
  // The three unreadable times left dispatches without a schedule, so the filter leaves just the
  // one made with the good time.
  EXPECT_EQ(Text("SELECT to_char(scheduled_for AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI') FROM "
                 "dispatches WHERE scheduled_for IS NOT NULL"),
            "2026-03-10 01:00");
}

}  // namespace
}  // namespace app
