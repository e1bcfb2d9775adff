// Tracking events, the shipment lookup, the latest position with its Redis
// cache and the distribution map, through the routes as the composition root
// builds them, over a fresh database and the real Redis.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/server/app.hpp"
#include "cmd/server/router_test_config.hpp"
#include "cmd/server/router_test_users.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "internal/distribution/tracking_service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/fakes/silent/silent.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// The callers the tests sign in as. kStaff has a role that the fixture grants nothing, kBuyer and
// kOtherBuyer are tied to customers C1 and C2 by Seed(), and kLoneBuyer stays a buyer without a
// customer.
enum class TrackWho { kAdmin, kStaff, kBuyer, kOtherBuyer, kLoneBuyer };

// Cuts the time down to whole seconds, so the text may lie up to a second before the given moment
// but never after it. The tests around the five-minute limit rely on that direction.
std::string Iso(std::chrono::system_clock::time_point t) {
  return date::format("%FT%TZ", date::floor<std::chrono::seconds>(t));
}

// Gives each test a fresh database, a router from BuildRouter over it and five users with bearer
// tokens. Redis is shared with other tests, which is why shipment ids and idempotency keys are
// made distinct. Seed() is a separate call because the empty-map test needs a system without any
// places or shipments.
class Tracking : public ::testing::Test {
 protected:
  // The order matters: the pool comes first because the sequence, the grant, the users and the
  // tokens all go through it, and the router comes last because it takes the pool, Redis, the
  // configuration and the log sink. A skip returns at once and leaves the other members unset.
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("tracking")));
    redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    // Shipment ids of their own, so that cache keys in the shared Redis do
    // not meet those of a parallel test.
    pool_->Exec("SELECT setval('shipments_id_seq', $1::bigint)",
                static_cast<int64_t>(::getpid()) * 100000 + (++runs_) * 1000);
    pool_->ExecScript(R"sql(
      INSERT INTO role_permissions (role, permission) VALUES ('buyer', 'distribution.tracking.lookup');
    )sql");
    // The process id separates test processes running side by side, and the fixture's address
    // separates fixtures alive at the same time in one process.
    dir_ = fs::temp_directory_path() / ("tracking-test-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<uintptr_t>(this)));
    cfg_ = app::RouterTestConfig(dir_.string());
    key_prefix_ = testdb::UniquePrefix();
    // Tokens come straight from the auth service over the same database, so these tests do not
    // depend on a login route.
    auth::Service tokens(std::make_shared<auth::Repository>(pool_),
                         timeutil::BusinessClock(nullptr), std::chrono::hours(1));
    auto add = [&](TrackWho who, const char* email, const char* role) {
      const int64_t id = TestUser(*pool_, email, role);
      ids_[who] = id;
      bearer_[who] = "Bearer " + tokens.CreateAccessToken(id).token;
    };
    add(TrackWho::kAdmin, "admin@trk.test", "admin");
    add(TrackWho::kStaff, "staff@trk.test", "trk_test_nothing");
    add(TrackWho::kBuyer, "buyer@trk.test", "buyer");
    add(TrackWho::kOtherBuyer, "other@trk.test", "buyer");
    add(TrackWho::kLoneBuyer, "lone@trk.test", "buyer");
    sink_ = std::make_shared<logger::MemorySink>();
    router_ = Build(redis_);
  }
  // This also runs after a skipped SetUp, when dir_ is still empty and there is nothing to remove.
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Takes Redis as an argument so that a test can put another router over the same database with
  // no client, or with one that cannot connect.
  std::shared_ptr<const httpserver::Router> Build(std::shared_ptr<redis::Client> redis) {
    return BuildRouter(Resources{pool_, std::move(redis), cfg_,
                                 std::make_shared<logger::Logger>(logger::Level::Info, sink_)});
  }

  routecall::Answer Call(const httpserver::Router& router, const std::string& method,
                         const std::string& path, TrackWho who, const std::string& body = {}) {
    httpserver::Request req = routecall::NewRequest(method, "/api/v1" + path, body);
    req.remote_ip = "127.0.0.9";
    // at() only reads the map, so the threads of the parallel test can share it; operator[] might
    // insert and would then race.
    req.headers.Set("Authorization", bearer_.at(who));
    if (method == "POST") {
      // A new key for each POST lets a repeated body reach the service again. With a reused key
      // the idempotency guard could answer in its place, and the de-duplication tests would prove
      // nothing about provider references.
      req.headers.Set("Idempotency-Key", key_prefix_ + std::to_string(++keys_));
      req.headers.Set("Content-Type", "application/json");
    }
    return routecall::Run(router, req);
  }
  routecall::Answer Get(const std::string& path, TrackWho who = TrackWho::kAdmin) {
    return Call(*router_, "GET", path, who);
  }
  routecall::Answer Post(int64_t shipment, const std::string& body, TrackWho who = TrackWho::kAdmin) {
    return Call(*router_, "POST", "/shipments/" + std::to_string(shipment) + "/tracking/events",
                who, body);
  }

  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  std::string Text(const std::string& sql) { return std::string(pool_->QueryRow(sql).Text(0)); }
  // Counts the stored rows directly, so a test can tell an answer that repeats an earlier event
  // from one that added a row.
  int64_t Events(int64_t shipment) {
    return pool_->QueryRow("SELECT count(*) FROM shipment_tracking_events WHERE shipment_id = $1",
                           shipment)
        .Int64(0);
  }

  // Two customers, each with a sales order and a delivery order; the first
  // delivery order has two shipments, the second one.
  void Seed() {
    pool_->ExecScript(R"sql(
      INSERT INTO warehouses (code, name, is_active) VALUES ('W1', 'Gudang', true);
      INSERT INTO customers (code, name) VALUES ('C1', 'Budi'), ('C2', 'Sari');
      INSERT INTO sales_orders (so_number, customer_id, warehouse_id, order_date, status)
        SELECT 'SO-' || c.code, c.id, 1, CURRENT_DATE, 'confirmed' FROM customers c
        WHERE c.code IN ('C1', 'C2');
      INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, warehouse_id, do_date,
        status) SELECT CASE so.so_number WHEN 'SO-C1' THEN 'DO-202603-000001'
        ELSE 'DO-202603-000002' END, so.id, so.customer_id, 1, CURRENT_DATE, 'in_transit'
        FROM sales_orders so WHERE so.so_number IN ('SO-C1', 'SO-C2');
    )sql");
    // These links give two of the buyers something to own, by way of user, customer, delivery
    // order and shipment. The buyer cases of the lookup and of the latest position rest on them.
    pool_->Exec("UPDATE customers SET user_id = $1 WHERE code = 'C1'", ids_[TrackWho::kBuyer]);
    pool_->Exec("UPDATE customers SET user_id = $1 WHERE code = 'C2'", ids_[TrackWho::kOtherBuyer]);
    // s1_ and s2_ belong to kBuyer and s3_ to kOtherBuyer. Only s3_ is pending, which the map test
    // needs for a vehicle that is not yet under way.
    s1_ = Shipment("DO-202603-000001", "000001", "in_transit");
    s2_ = Shipment("DO-202603-000001", "000002", "in_transit");
    s3_ = Shipment("DO-202603-000002", "000003", "pending");
  }
  // One serial yields all three numbers: "000001" gives SHP-202603-000001, TRK-202603-000001 and
  // BAR-202603-000001. The row is built from a SELECT on the delivery order, so an unknown
  // do_number inserts nothing; the delivery orders must be seeded first.
  int64_t Shipment(const std::string& do_number, const std::string& serial,
                   const std::string& status) {
    return pool_
        ->QueryRow(
            "INSERT INTO shipments (shipment_number, delivery_order_id, status, ship_date, "
            "tracking_number, barcode) SELECT 'SHP-202603-' || $2::text, id, $3, '2026-03-10', "
            "'TRK-202603-' || $2::text, 'BAR-202603-' || $2::text FROM delivery_orders "
            "WHERE do_number = $1 RETURNING id",
            do_number, serial, status)
        .Int64(0);
  }
  // An event written straight into the table.
  void Event(int64_t shipment, const std::string& at, std::optional<double> lat = std::nullopt,
             std::optional<double> lng = std::nullopt) {
    // Going past the service lets a test fix the event time and skip validation. It also leaves a
    // cached latest position as it was. Coordinates left out are stored as NULL, which makes an
    // event without a position.
    pool_->Exec(
        "INSERT INTO shipment_tracking_events (shipment_id, event_time, status, source, latitude, "
        "longitude) VALUES ($1, $2::timestamptz, 'in_transit', 'driver_mobile', $3, $4)",
        shipment, at, lat, lng);
  }

  // Counts the fixtures of this process to space out their shipment ids. With process id 4321 the
  // first test sets the sequence to 432101000, so its first shipment gets 432101001, and the
  // second test sets it to 432102000. Each test thus has 1000 ids before it meets the next one's
  // range.
  static inline std::atomic<int> runs_{0};
  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<redis::Client> redis_;
  config::Config cfg_;
  fs::path dir_;
  std::shared_ptr<logger::MemorySink> sink_;
  std::shared_ptr<const httpserver::Router> router_;
  std::map<TrackWho, std::string> bearer_;
  std::map<TrackWho, int64_t> ids_;
  std::string key_prefix_;
  // Atomic because the parallel test draws keys from several threads at once.
  std::atomic<int> keys_{0};
  int64_t s1_ = 0, s2_ = 0, s3_ = 0;
};

// A body with several faults must be answered for the first one only, in the order status, source,
// position, accuracy, time. The first case is wrong in status, source and position and still gets
// the status message; the seventh has a bad accuracy and a bad time and gets the accuracy message.
TEST_F(Tracking, RecordingRefusesInOrderAndWritesNothing) {
  Seed();
  const auto now = std::chrono::system_clock::now();
  struct Case {
    std::string body;
    std::string message;
  };
  const std::string kStatus =
      "tracking status must be pending, in_transit, delivered, failed or cancelled";
  const std::string kSource = "tracking source must be driver_mobile, third_party or manual";
  const std::string kPosition = "latitude and longitude must be supplied together and within range";
  const std::string kAccuracy = "accuracy_m must be >= 0";
  const std::string kTime = "event_time cannot be more than 5 minutes in the future";
  // Six minutes ahead stays over the limit of five even after Iso() drops the fraction, with
  // nearly a minute to spare for the requests before it. A date without a time of day is refused
  // with the same message as a time too far ahead.
  const Case cases[] = {
      {R"({"status":"moving","source":"sms","latitude":1})", kStatus},
      {R"({"status":"IN_TRANSIT","source":"manual"})", kStatus},
      {R"({"status":"in_transit","source":"sms","latitude":1})", kSource},
      {R"({"status":"in_transit","source":"manual","latitude":1,"accuracy_m":-1})", kPosition},
      {R"({"status":"in_transit","source":"manual","latitude":90.0000001,"longitude":0})",
       kPosition},
      {R"({"status":"in_transit","source":"manual","latitude":0,"longitude":180.5})", kPosition},
      {R"({"status":"in_transit","source":"manual","accuracy_m":-0.01,"event_time":"x"})",
       kAccuracy},
      {R"({"status":"in_transit","source":"manual","event_time":"2026-03-10"})", kTime},
      {R"({"status":"in_transit","source":"manual","event_time":")" + Iso(now + 6min) + "\"}",
       kTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto a = Post(s1_, c.body);
    EXPECT_EQ(a.status, 400) << a.raw;
    EXPECT_EQ(a.code, "VALIDATION_ERROR");
    EXPECT_EQ(a.message, c.message);
  }
  // Checked once after the loop: not one of the nine refused bodies may have left a row.
  EXPECT_EQ(Events(s1_), 0);
  // The body is valid here, so only the id can be at fault. An id that is not a number is answered
  // like a shipment that does not exist, with 404 and not 400.
  for (const std::string path : {"/shipments/999999999/tracking/events",
                                 "/shipments/abc/tracking/events"}) {
    auto a = Call(*router_, "POST", path, TrackWho::kAdmin, R"({"status":"pending","source":"manual"})");
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.message, "Not found");
  }
}

// The answer to a POST gives the numbers as they were sent, while a later read gives them as the
// columns hold them: 12.345 becomes 12.35, 359.994 becomes 359.99 and 1.23456789 becomes
// 1.2345679. A client must not expect the two to be equal.
TEST_F(Tracking, AcceptedEventsAnswerAsSentAndReadAsStored) {
  Seed();
  const auto now = std::chrono::system_clock::now();
  // Latitude 90, longitude -180 and accuracy 0 sit exactly on their limits and must pass. So must
  // a time five minutes ahead: it is counted from a moment already past when the request is
  // checked, and Iso() only moves it earlier.
  auto edge = Post(s1_, R"({"status":"delivered","source":"manual","latitude":90,)"
                        R"("longitude":-180,"accuracy_m":0,"speed_mps":12.345,)"
                        R"("heading_deg":359.994,"note":"tiba","event_time":")" +
                            Iso(now + 5min) + "\"}");
  ASSERT_EQ(edge.status, 201) << edge.raw;
  const json::object& e = edge.Data().as_object();
  EXPECT_EQ(e.at("speed_mps").to_number<double>(), 12.345);
  EXPECT_EQ(e.at("heading_deg").to_number<double>(), 359.994);
  EXPECT_EQ(e.at("latitude").to_number<double>(), 90);
  EXPECT_EQ(e.at("accuracy_m").to_number<double>(), 0);
  EXPECT_EQ(e.at("created_by").as_int64(), ids_[TrackWho::kAdmin]);
  // A reference left out of the body comes back as an explicit null, not as a missing key.
  EXPECT_TRUE(e.at("provider_ref").is_null());
  // Recorded second but dated an hour back, so that the order of recording and the order of event
  // times differ.
  auto past = Post(s1_, R"({"status":"in_transit","source":"driver_mobile","latitude":1.23456789,)"
                        R"("longitude":2,"event_time":")" + Iso(now - 1h) + "\"}");
  ASSERT_EQ(past.status, 201) << past.raw;
  EXPECT_EQ(past.Data().at("latitude").to_number<double>(), 1.23456789);

  auto summary = Get("/shipments/" + std::to_string(s1_) + "/tracking");
  ASSERT_EQ(summary.status, 200) << summary.raw;
  // The first event recorded must lead, since its time is the later one. Sorting by id would put
  // the second one on top.
  const json::array& history = summary.Data().at("history").as_array();
  ASSERT_EQ(history.size(), 2u);
  // Newest first; the columns' rounding shows on reading.
  EXPECT_EQ(history[0].at("id"), e.at("id"));
  EXPECT_EQ(history[0].at("speed_mps").to_number<double>(), 12.35);
  EXPECT_EQ(history[0].at("heading_deg").to_number<double>(), 359.99);
  EXPECT_EQ(history[0].at("note").as_string(), "tiba");
  EXPECT_EQ(history[1].at("latitude").to_number<double>(), 1.2345679);
  // The event time is spliced in from the POST answer, so the comparison does not depend on how
  // the time is written. With no live provider in play the position comes from the log and is_live
  // is false.
  EXPECT_EQ(summary.Data().at("latest"),
            json::parse(R"({"latitude":90,"longitude":-180,"accuracy_m":0,"event_time":)" +
                        json::serialize(e.at("event_time")) +
                        R"(,"source":"manual","is_live":false})"));
  EXPECT_EQ(summary.Data().at("shipment").at("tracking_number").as_string(), "TRK-202603-000001");
  // A log only: the shipment and its delivery order keep their statuses.
  EXPECT_EQ(Text("SELECT status FROM shipments WHERE id = " + std::to_string(s1_)), "in_transit");
  EXPECT_EQ(Text("SELECT status FROM delivery_orders WHERE do_number = 'DO-202603-000001'"),
            "in_transit");
}

// A provider reference is unique within one shipment. The second "ref-1" on s1_ answers 201 with
// the id of the first event and adds no row, so a provider may send again without harm; the same
// reference on s2_ makes an event of its own.
TEST_F(Tracking, ProviderReferencesDeduplicatePerShipment) {
  Seed();
  // Left open after provider_ref, so that each call adds its own value and the closing brace.
  const std::string body = R"({"status":"in_transit","source":"third_party","provider_ref":)";
  auto first = Post(s1_, body + R"("ref-1"})");
  auto again = Post(s1_, body + R"("ref-1"})");
  auto elsewhere = Post(s2_, body + R"("ref-1"})");
  ASSERT_EQ(first.status, 201) << first.raw;
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(again.Data().at("id"), first.Data().at("id"));
  EXPECT_NE(elsewhere.Data().at("id"), first.Data().at("id"));
  EXPECT_EQ(Events(s1_), 1);
  EXPECT_EQ(Events(s2_), 1);

  // An empty reference is stored as such and collides with the next empty one.
  auto empty = Post(s3_, body + R"(""})");
  auto empty_again = Post(s3_, body + R"(""})");
  ASSERT_EQ(empty.status, 201) << empty.raw;
  EXPECT_EQ(empty_again.status, 201) << empty_again.raw;
  EXPECT_EQ(empty_again.Data().at("id"), empty.Data().at("id"));
  EXPECT_EQ(Text("SELECT provider_ref FROM shipment_tracking_events WHERE shipment_id = " +
                 std::to_string(s3_)),
            "");
  // Null never de-duplicates.
  Post(s3_, body + "null}");
  Post(s3_, body + "null}");
  // One row for the two empty references and one for each of the two nulls: 1 + 2 = 3.
  EXPECT_EQ(Events(s3_), 3);
}

TEST_F(Tracking, ParallelPostsOfOneReferenceLeaveOneRow) {
  Seed();
  constexpr int kClients = 8;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed. The answers are read after the joins.
  std::vector<routecall::Answer> answers(kClients);
  std::vector<std::thread> threads;
  // Holds the threads back until all eight have been started. Without it the first posts could
  // finish before the last thread exists, and nothing would collide.
  std::atomic<bool> go{false};
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      answers[i] = Post(s1_, R"({"status":"in_transit","source":"third_party","provider_ref":"p-1"})");
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  std::set<int64_t> ids;
  // A post that loses the race must still answer 201 with the id of the winner's row, not with a
  // conflict or a server error.
  for (const auto& a : answers) {
    EXPECT_EQ(a.status, 201) << a.raw;
    if (a.status == 201) ids.insert(a.Data().at("id").as_int64());
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(Events(s1_), 1);
}

// The summary does not search back for an older position. The event at 09:00 has none, so latest
// is null although the one at 08:00 has coordinates, while the history still lists both.
TEST_F(Tracking, SummaryLatestFollowsTheNewestEventOnly) {
  Seed();
  // A shipment without events still has a summary, with status 200, an empty history and a null
  // latest. The /tracking/latest route answers 404 in the same situation.
  auto none = Get("/shipments/" + std::to_string(s1_) + "/tracking");
  ASSERT_EQ(none.status, 200) << none.raw;
  EXPECT_TRUE(none.Data().at("history").as_array().empty());
  EXPECT_TRUE(none.Data().at("latest").is_null());
  EXPECT_EQ(none.Data().at("real_time"), json::parse(R"({"available":false,"provider":null})"));
  EXPECT_FALSE(none.Data().at("shipment").as_object().contains("items"));
  Event(s1_, "2026-03-10T08:00:00Z", -6.2, 106.8);
  Event(s1_, "2026-03-10T09:00:00Z");
  auto blind = Get("/shipments/" + std::to_string(s1_) + "/tracking");
  EXPECT_EQ(blind.Data().at("history").as_array().size(), 2u);
  EXPECT_TRUE(blind.Data().at("latest").is_null());
  EXPECT_EQ(Get("/shipments/abc/tracking").status, 404);
  EXPECT_EQ(Get("/shipments/" + std::to_string(s1_) + "/tracking", TrackWho::kStaff).status, 403);
}

// A live-location provider for the test: answers as set, or fails.
class TestProvider : public distribution::LocationProvider {
 public:
  // kNothing is a working provider that has no position to give, and kFail one that throws. The
  // service has to treat both as a reason to use the recorded events.
  enum class Mode { kAnswer, kNothing, kFail };
  explicit TestProvider(Mode mode) : mode_(mode) {}
  // Active in all three modes, so the fallback cases turn on what Latest() does and not on a
  // provider that was switched off.
  bool Active() const override { return true; }
  std::optional<distribution::LiveLocation> Latest(int64_t) const override {
    if (mode_ == Mode::kFail) throw std::runtime_error("gps down");
    if (mode_ == Mode::kNothing) return std::nullopt;
    return distribution::LiveLocation{-6.5, 107.5, 4, timeutil::TimePoint{}, "gps"};
  }
  std::string Name() const override { return "test-gps"; }

 private:
  Mode mode_;
};

// Calls the service directly, because the provider has to be attached to it by hand. The recorded
// latitude -6.2 and the live -6.5 differ so that the result shows which source was used.
TEST_F(Tracking, AnActiveProviderAnswersLiveAndAFailingOneFallsThrough) {
  Seed();
  Event(s1_, "2026-03-10T08:00:00Z", -6.2, 106.8);
  // Builds a new service for each mode over the same database, so no provider carries over from
  // one case to the next. No location cache is attached.
  auto service = [&](TestProvider::Mode mode) {
    distribution::Tracking t(std::make_shared<distribution::TrackingRepository>(pool_));
    t.WithLocationProvider(std::make_shared<TestProvider>(mode));
    return t.GetShipmentTracking(s1_);
  };
  const auto live = service(TestProvider::Mode::kAnswer);
  EXPECT_TRUE(live.real_time.available);
  EXPECT_EQ(live.real_time.provider, "test-gps");
  ASSERT_TRUE(live.latest);
  EXPECT_TRUE(live.latest->is_live);
  EXPECT_EQ(live.latest->latitude, -6.5);
  EXPECT_EQ(live.latest->source, "gps");
  // No answer and an exception must end alike: the recorded -6.2, not marked live, and real-time
  // data reported as unavailable. An error in the provider must not reach the caller.
  for (auto mode : {TestProvider::Mode::kNothing, TestProvider::Mode::kFail}) {
    const auto recorded = service(mode);
    EXPECT_FALSE(recorded.real_time.available);
    ASSERT_TRUE(recorded.latest);
    EXPECT_FALSE(recorded.latest->is_live);
    EXPECT_EQ(recorded.latest->latitude, -6.2);
  }
}

// Covers how the form of a number decides what it is matched against, and how buyers are limited
// to their own shipments. The form is case-sensitive: shp-202603-000002 must be found as the
// barcode of s2_. Its upper-case form is the shipment number of that same shipment, so only
// matched_by tells the two readings apart.
TEST_F(Tracking, LookupClassifiesTheNumberAndNarrowsForBuyers) {
  Seed();
  // A barcode that looks like a lower-case shipment number.
  pool_->Exec("UPDATE shipments SET barcode = 'shp-202603-000002' WHERE id = $1", s2_);
  struct Case {
    std::string q;
    TrackWho who;
    int status;
    std::string matched_by;
    std::vector<int64_t> shipments;
  };
  // The near misses each break the pattern in one place: lower-case letters, five digits for year
  // and month, seven digits in the serial, or a month of 99. No barcode or tracking number equals
  // them either, so they answer 404.
  const Case cases[] = {
      {"DO-202603-000001", TrackWho::kAdmin, 200, "do_number", {s1_, s2_}},
      {"  SHP-202603-000003 ", TrackWho::kAdmin, 200, "shipment_number", {s3_}},
      {"TRK-202603-000001", TrackWho::kAdmin, 200, "tracking_number", {s1_}},
      {"BAR-202603-000003", TrackWho::kAdmin, 200, "barcode", {s3_}},
      {"shp-202603-000002", TrackWho::kAdmin, 200, "barcode", {s2_}},
      {"do-202603-000001", TrackWho::kAdmin, 404, "", {}},
      {"SHP-20260-000001", TrackWho::kAdmin, 404, "", {}},
      {"SHP-202603-0000011", TrackWho::kAdmin, 404, "", {}},
      {"SHP-202699-000001", TrackWho::kAdmin, 404, "", {}},
      {"DO-202699-000001", TrackWho::kAdmin, 404, "", {}},
      // Buyers: their own shipments only; none without a customer.
      {"DO-202603-000001", TrackWho::kBuyer, 200, "do_number", {s1_, s2_}},
      {"DO-202603-000001", TrackWho::kOtherBuyer, 404, "", {}},
      {"SHP-202603-000003", TrackWho::kBuyer, 404, "", {}},
      {"SHP-202603-000003", TrackWho::kOtherBuyer, 200, "shipment_number", {s3_}},
      {"TRK-202603-000001", TrackWho::kLoneBuyer, 404, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q + " as " + std::to_string(static_cast<int>(c.who)));
    std::string encoded;
    // Only blanks need escaping, as the cases otherwise hold just letters, digits and hyphens.
    for (char ch : c.q) encoded += ch == ' ' ? std::string("%20") : std::string(1, ch);
    auto a = Get("/tracking/lookup?q=" + encoded, c.who);
    ASSERT_EQ(a.status, c.status) << a.raw;
    // A buyer asking for another customer's shipment gets the same status and message as for an
    // unknown number, so the answer does not reveal that the shipment exists.
    if (c.status != 200) {
      EXPECT_EQ(a.message, "Not found");
      continue;
    }
    EXPECT_EQ(a.Data().at("matched_by").as_string(), c.matched_by);
    // The answer must echo the number trimmed. For "  SHP-202603-000003 " the first non-blank is
    // at 2 and the last at 18, which gives a length of 18 - 2 + 1 = 17.
    const auto first = c.q.find_first_not_of(' ');
    EXPECT_EQ(a.Data().at("query").as_string(),
              c.q.substr(first, c.q.find_last_not_of(' ') - first + 1));
    // Compared as a list and not as a set, so the two shipments of one delivery order must come as
    // s1_ and then s2_.
    std::vector<int64_t> got;
    for (const auto& s : a.Data().at("shipments").as_array()) {
      got.push_back(s.at("shipment").at("id").as_int64());
    }
    EXPECT_EQ(got, c.shipments);
  }
  // A query that is blank after trimming is a bad request with 400, unlike a number that matches
  // nothing.
  for (const std::string q : {"", "%20%20%20"}) {
    auto blank = Get("/tracking/lookup?q=" + q);
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(blank.message, "q is required");
  }
}

TEST_F(Tracking, LatestIsCachedForItsLifeAndNeverShownToAnotherBuyer) {
  Seed();
  const std::string path = "/shipments/" + std::to_string(s1_) + "/tracking/latest";
  // The key is made from the shipment alone and not from the caller, so one entry serves
  // everybody. Ownership therefore has to be checked on each read, also when the entry is there.
  const std::string key = distribution::Tracking::CacheKey(s1_);
  // Redis outlives the test database, so an entry from an earlier run with the same ids could
  // still be there.
  redis_->Command({"DEL", key});
  auto none = Get(path);
  EXPECT_EQ(none.status, 404);
  // A missing position must not be cached. Otherwise the first event recorded afterwards would
  // stay hidden for the life of the entry.
  EXPECT_TRUE(redis_->Command({"GET", key}).IsNil());

  Event(s1_, "2026-03-10T08:00:00Z", -6.2, 106.8);
  // The buyer's read fills the cache, and the administrator's reads below are answered from that
  // same entry.
  auto first = Get(path, TrackWho::kBuyer);
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.Data().at("latitude").to_number<double>(), -6.2);
  // The entry is given 60 seconds, and the lower bound leaves ten for a slow run. TTL answers -1
  // for a key without expiry and -2 for a missing key, so both of these fail the first check too.
  const int64_t ttl = redis_->Command({"TTL", key}).Int();
  EXPECT_GT(ttl, 50);
  EXPECT_LE(ttl, 60);
  // Within the entry's life a newer event does not show yet.
  Event(s1_, "2026-03-10T09:00:00Z", -6.3, 106.9);
  EXPECT_EQ(Get(path).Data().at("latitude").to_number<double>(), -6.2);
  EXPECT_EQ(Get(path).Data(), first.Data());
  // Another buyer, or one without a customer, is refused while the entry lives.
  EXPECT_EQ(Get(path, TrackWho::kOtherBuyer).status, 404);
  EXPECT_EQ(Get(path, TrackWho::kLoneBuyer).status, 404);
  // After expiry the newest event shows.
  redis_->Command({"DEL", key});
  EXPECT_EQ(Get(path).Data().at("latitude").to_number<double>(), -6.3);
  EXPECT_EQ(Get("/shipments/abc/tracking/latest").status, 404);
  redis_->Command({"DEL", key});
}

// Covers two different paths. With a null client BuildTracking attaches no cache at all, while
// with an unreachable server the cache is attached and its calls fail. In both, each new event
// must show at once; a working cache would still give -6.2 where -6.3 is expected.
TEST_F(Tracking, WithoutRedisOrWithItStoppedEveryReadAsksTheDatabase) {
  Seed();
  const auto without = Build(nullptr);
  const auto stopped =
      Build(std::shared_ptr<redis::Client>(redis::New(
          "redis://127.0.0.1:" + std::to_string(silent::ClosedPort()))));
  const std::string path = "/shipments/" + std::to_string(s2_) + "/tracking/latest";
  for (const auto& router : {without, stopped}) {
    // Both routers share one database and one shipment, so the events left by the first round are
    // removed to let the second start from 404 again.
    pool_->Exec("DELETE FROM shipment_tracking_events WHERE shipment_id = $1", s2_);
    EXPECT_EQ(Call(*router, "GET", path, TrackWho::kAdmin).status, 404);
    Event(s2_, "2026-03-10T08:00:00Z", -6.2, 106.8);
    EXPECT_EQ(Call(*router, "GET", path, TrackWho::kAdmin).Data().at("latitude").to_number<double>(),
              -6.2);
    Event(s2_, "2026-03-10T09:00:00Z", -6.3, 106.9);
    EXPECT_EQ(Call(*router, "GET", path, TrackWho::kAdmin).Data().at("latitude").to_number<double>(),
              -6.3);
  }
}

// Runs without Seed(). Each list must be present and empty, not null or left out, so that a client
// can loop over it unchecked.
TEST_F(Tracking, MapOfAnEmptySystemHasFourEmptyLists) {
  auto a = Get("/distribution/map");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.Data(), json::parse(R"({"warehouses":[],"stores":[],"fleets":[],"shipments":[]})"));
  EXPECT_EQ(Get("/distribution/map", TrackWho::kStaff).status, 403);
}

TEST_F(Tracking, MapShowsPlacesVehiclesAndActiveShipments) {
  Seed();
  // W1 gets a latitude but no longitude, and half a position must show as none. W2 and S1 are
  // inactive yet are expected on the map with is_active false, and S2 has no coordinates at all.
  pool_->ExecScript(R"sql(
    UPDATE warehouses SET latitude = -6.2 WHERE code = 'W1';
    INSERT INTO warehouses (code, name, address, city, is_active, latitude, longitude,
      coordinate_precision) VALUES ('W2', 'Cabang', 'Jl. Asia Afrika 1', 'Bandung', false,
      -6.9, 107.6, 'street');
    INSERT INTO stores (code, name, warehouse_id, is_active, latitude, longitude,
      coordinate_precision) VALUES ('S1', 'Toko', 1, false, -6.25, 106.85, 'exact'),
      ('S2', 'Kios', 1, true, NULL, NULL, NULL);
    INSERT INTO fleet (plate_number, vehicle_name) VALUES ('D 1234 AB', 'Truk 1'),
      ('D 5678 CD', 'Pickup');
  )sql");
  // Truck 1 carries s1 and s2 (both in transit); the pickup carries s3 (pending).
  pool_->ExecScript(
      "INSERT INTO dispatches (delivery_order_id, shipment_id, fleet_id, priority) "
      "SELECT delivery_order_id, id, CASE WHEN id = " + std::to_string(s3_) +
      " THEN 2 ELSE 1 END, CASE WHEN id = " + std::to_string(s3_) +
      " THEN 'low' ELSE 'urgent' END FROM shipments");
  const int64_t delivered = Shipment("DO-202603-000002", "000004", "delivered");
  const int64_t failed = Shipment("DO-202603-000002", "000005", "failed");
  const int64_t cancelled = Shipment("DO-202603-000002", "000006", "cancelled");
  // These positions are newer than those of the open shipments, so a closed shipment that slipped
  // into the map would come with a visible position.
  for (int64_t closed : {delivered, failed, cancelled}) {
    Event(closed, "2026-03-10T10:00:00Z", -7, 107);
  }
  Event(s1_, "2026-03-10T08:00:00Z", -6.3, 106.9);
  Event(s3_, "2026-03-10T07:00:00Z", -6.1, 106.7);
  // The second, newer event of s3_ has no position. It checks that the map does not fall back to
  // the coordinates from 07:00.
  Event(s3_, "2026-03-10T07:30:00Z");

  auto a = Get("/distribution/map");
  ASSERT_EQ(a.status, 200) << a.raw;
  const json::value& d = a.Data();
  // Empty fields are treated in two ways: W1 has no address or city key at all, while its missing
  // coordinates are written out as null.
  EXPECT_EQ(d.at("warehouses"),
            json::parse(R"([{"id":1,"code":"W1","name":"Gudang","is_active":true,"latitude":null,)"
                        R"("longitude":null,"coordinate_precision":null},{"id":2,"code":"W2",)"
                        R"("name":"Cabang","address":"Jl. Asia Afrika 1","city":"Bandung",)"
                        R"("is_active":false,"latitude":-6.9,"longitude":107.6,)"
                        R"("coordinate_precision":"street"}])"));
  const json::array& stores = d.at("stores").as_array();
  ASSERT_EQ(stores.size(), 2u);
  EXPECT_FALSE(stores[0].at("is_active").as_bool());
  EXPECT_EQ(stores[0].at("latitude").to_number<double>(), -6.25);
  EXPECT_EQ(stores[0].at("coordinate_precision").as_string(), "exact");
  EXPECT_FALSE(stores[0].as_object().contains("address"));
  EXPECT_TRUE(stores[1].at("latitude").is_null());
  // s2 has no event yet: the truck shows no position; the pickup's shipment is pending.
  EXPECT_EQ(d.at("fleets"),
            json::parse(R"([{"fleet_id":1,"plate_number":"D 1234 AB","vehicle_name":"Truk 1",)"
                        R"("priority":"urgent","latitude":null,"longitude":null,)"
                        R"("last_fix_at":null}])"));
  const json::array& shipments = d.at("shipments").as_array();
  // Six shipments exist, but the delivered, failed and cancelled ones are left out. The remaining
  // three cover the cases in turn: s1_ with a position, s2_ without any event, and s3_ with an
  // event but no position.
  ASSERT_EQ(shipments.size(), 3u);
  EXPECT_EQ(shipments[0].at("shipment_id").as_int64(), s1_);
  EXPECT_EQ(shipments[0].at("do_number").as_string(), "DO-202603-000001");
  EXPECT_EQ(shipments[0].at("ship_date").as_string(), "2026-03-10");
  EXPECT_EQ(shipments[0].at("latitude").to_number<double>(), -6.3);
  EXPECT_TRUE(shipments[1].at("latitude").is_null());
  EXPECT_TRUE(shipments[1].at("last_fix_at").is_null());
  // The newest event of s3 has no position: null coordinates with its time.
  EXPECT_EQ(shipments[2].at("status").as_string(), "pending");
  EXPECT_TRUE(shipments[2].at("latitude").is_null());
  EXPECT_EQ(shipments[2].at("last_fix_at").as_string(), "2026-03-10T07:30:00Z");

  // Once s2 has an event the truck shows the newest of its two; once s3 is
  // in transit the pickup appears.
  Event(s2_, "2026-03-10T09:00:00Z", -6.4, 107.0);
  pool_->Exec("UPDATE shipments SET status = 'in_transit' WHERE id = $1", s3_);
  auto later = Get("/distribution/map");
  const json::array& fleets = later.Data().at("fleets").as_array();
  ASSERT_EQ(fleets.size(), 2u);
  EXPECT_EQ(fleets[0].at("latitude").to_number<double>(), -6.4);
  EXPECT_EQ(fleets[0].at("last_fix_at").as_string(), "2026-03-10T09:00:00Z");
  EXPECT_EQ(fleets[1].at("fleet_id").as_int64(), 2);
  EXPECT_EQ(fleets[1].at("priority").as_string(), "low");
  // The vehicle follows the same rule as its shipment: the newest event counts even without a
  // position, so the coordinates are null beside the time 07:30, and the position from 07:00 is
  // not used.
  EXPECT_TRUE(fleets[1].at("latitude").is_null());
  EXPECT_EQ(fleets[1].at("last_fix_at").as_string(), "2026-03-10T07:30:00Z");
}

// Events stamped at the same moment: the later recorded (higher id) is the
// newest, for the map's shipments and vehicles and for the latest position.
TEST_F(Tracking, EventsOfOneMomentAreOrderedByTheirId) {
  Seed();
  pool_->Exec("INSERT INTO fleet (plate_number, vehicle_name) VALUES ('D 1 T', 'Truk')");
  // Only s1_ gets a vehicle, so the position of the one fleet entry can come from no other
  // shipment.
  pool_->Exec("INSERT INTO dispatches (delivery_order_id, shipment_id, fleet_id, priority) "
              "SELECT delivery_order_id, id, 1, 'normal' FROM shipments WHERE id = $1",
              s1_);
  Event(s1_, "2026-03-10T08:00:00Z", -6.1, 106.1);
  Event(s1_, "2026-03-10T08:00:00Z", -6.2, 106.2);
  // Recorded last, so it has the highest id, but it is an hour older. Ordering by id alone would
  // give -6.3, and taking the first event of 08:00 would give -6.1; only time first and then id
  // gives -6.2.
  Event(s1_, "2026-03-10T07:00:00Z", -6.3, 106.3);
  auto map = Get("/distribution/map");
  ASSERT_EQ(map.status, 200) << map.raw;
  EXPECT_EQ(map.Data().at("shipments").at(0).at("shipment_id").as_int64(), s1_);
  EXPECT_EQ(map.Data().at("shipments").at(0).at("latitude").to_number<double>(), -6.2);
  EXPECT_EQ(map.Data().at("fleets").at(0).at("latitude").to_number<double>(), -6.2);
  // The first read of this route in the test, made after all three events are stored, so no
  // earlier read here can have cached one of the others.
  auto latest = Get("/shipments/" + std::to_string(s1_) + "/tracking/latest");
  ASSERT_EQ(latest.status, 200) << latest.raw;
  EXPECT_EQ(latest.Data().at("latitude").to_number<double>(), -6.2);
}

}  // namespace
}  // namespace app
