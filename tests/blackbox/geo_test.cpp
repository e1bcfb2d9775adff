// Routing and geocoding through the built server, configured from the
// environment against the fake services: base URLs with trailing slashes,
// the exact provider name, the geocoder off by default, and an outgoing call
// that ends when its client hangs up.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "internal/auth/password.hpp"
#include "internal/auth/queries.hpp"
#include "pkg/database/database.hpp"
#include "tests/blackbox/process.hpp"
#include "tests/fakes/geocoding/fake_geocoding.hpp"
#include "tests/fakes/routing/fake_routing.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Starts the server with a different environment in each test and watches it from both ends: the
// JSON a client receives and the requests the fake services recorded. An unconfigured provider is
// not an HTTP error here; the answer is still 200, with a reason in its data, so one helper reads
// both outcomes. SetUp prepares only the database and the user. A test has to call Start before
// any request, because Start sets the port and the bearer header.
constexpr const char* kGeoPassword = "s3cret-pass";
const std::string kTrip = "/api/v1/geo/route?from_lat=-6.2&from_lng=106.8&to_lat=-6.9&to_lng=107.6";

class GeoServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    db_ = testdb::FreshDatabase("geo_bb");
    auto pool = database::New(db_);
    auth::CreateUser(*pool, {"Admin", "admin@geo.test", auth::HashPassword(kGeoPassword), "admin",
                             std::nullopt, true});
  }
  // The pointer is empty when SetUp skipped the test, so the clean exit is checked only for a
  // server that was made.
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0);
    }
    server_.reset();
  }

  // The map is taken by value so that the database URL can be added to the test's own settings
  // before they are moved into the server.
  void Start(std::map<std::string, std::string> env) {
    env["DATABASE_URL"] = db_;
    server_ = std::make_unique<testproc::TestServer>("geo", std::move(env));
    port_ = server_->Port();
    ASSERT_TRUE(server_->Healthy()) << server_->Process().RawOutput();
    bearer_ = "Bearer " + testproc::SignIn(port_, "admin@geo.test", kGeoPassword);
  }

  // A status other than 200 is recorded together with the body. If that body has no data member,
  // at() throws, which also ends the test as failed.
  json::value Data(const std::string& target) {
    const auto reply = testhttp::Get(port_, target, {{"Authorization", bearer_}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body).at("data");
  }

  std::string db_;
  uint16_t port_ = 0;
  std::string bearer_;
  std::unique_ptr<testproc::TestServer> server_;
  fakerouting::Server routing_;
  fakegeocoding::Server geocoding_;
};

TEST_F(GeoServer, TrailingSlashesOfTheBaseURLsLeaveOneSlashOnTheWire) {
  Start({{"ROUTING_PROVIDER", "osrm"},
         {"ROUTING_BASE_URL", routing_.BaseURL() + "//"},
         {"GEOCODER_ENABLED", "true"},
         {"GEOCODER_BASE_URL", geocoding_.BaseURL() + "/"}});
  EXPECT_TRUE(Data(kTrip).at("available").as_bool());
  const auto routed = routing_.Requests();
  ASSERT_EQ(routed.size(), 1u);
  // The query gives latitude first, but the router's path wants longitude first with six decimals:
  // from_lat=-6.2 and from_lng=106.8 become 106.800000,-6.200000. The base URL ended in two
  // slashes, and the path still starts with one.
  EXPECT_EQ(routed[0].path, "/route/v1/driving/106.800000,-6.200000;107.600000,-6.900000");
  EXPECT_EQ(routed[0].query, "overview=simplified&geometries=geojson");
  EXPECT_EQ(routed[0].headers.at("user-agent"), "lumbira-erp");

  EXPECT_TRUE(Data("/api/v1/geo/geocode?q=Kota%20Bandung").at("available").as_bool());
  EXPECT_TRUE(Data("/api/v1/geo/geocode?point_lat=-6.9&point_lng=107.6").at("available").as_bool());
  const auto geocoded = geocoding_.Requests();
  ASSERT_EQ(geocoded.size(), 2u);
  EXPECT_EQ(geocoded[0].path, "/search");
  // The client's %20 is decoded and encoded again as a plus sign, so the query is rebuilt by the
  // server and not passed through.
  EXPECT_EQ(geocoded[0].query, "q=Kota+Bandung&format=jsonv2&limit=5&addressdetails=0");
  EXPECT_EQ(geocoded[1].path, "/reverse");
  EXPECT_EQ(geocoded[0].headers.at("user-agent"), "lumbira-erp");
}

TEST_F(GeoServer, OnlyTheExactProviderNameBuildsARouterAndTheGeocoderIsOffByDefault) {
  // The base URL is a working one, so the upper-case name is the only reason for having no router.
  // No geocoder setting is given, which leaves its default in force.
  Start({{"ROUTING_PROVIDER", "OSRM"}, {"ROUTING_BASE_URL", routing_.BaseURL()}});
  EXPECT_EQ(Data(kTrip).at("reason").as_string(), "routing provider not configured");
  EXPECT_EQ(Data("/api/v1/geo/geocode?q=Bandung").at("reason").as_string(),
            "geocoder not configured (self-host Nominatim or wire a provider)");
  // The reasons alone would not show that nothing was sent; the empty request lists do.
  EXPECT_TRUE(routing_.Requests().empty());
  EXPECT_TRUE(geocoding_.Requests().empty());
}

TEST_F(GeoServer, AnEmptyBaseURLBuildsNoRouter) {
  // Once trailing slashes are removed, a lone slash leaves an empty base URL, which counts as not
  // configured even though the provider name is right.
  Start({{"ROUTING_PROVIDER", "osrm"}, {"ROUTING_BASE_URL", "/"}});
  EXPECT_EQ(Data(kTrip).at("reason").as_string(), "routing provider not configured");
}

TEST_F(GeoServer, AClientThatHangsUpEndsTheOutgoingCall) {
  Start({{"ROUTING_PROVIDER", "osrm"}, {"ROUTING_BASE_URL", routing_.BaseURL()}});
  // The times are staggered so that the cause is certain: the client leaves after 500 ms, the log
  // line must come within 5 s, the routing time-out is 10 s and the fake would answer after 30 s.
  // Only the hang-up can end the call that early.
  routing_.SetMode(fakerouting::Mode::kSlow, 30s);
  testhttp::Call call;
  call.target = kTrip;
  call.headers = {{"Authorization", bearer_}};
  call.timeout = 500ms;
  EXPECT_THROW(testhttp::Do(port_, call), std::runtime_error);
  // Well before the routing time-out of 10 seconds.
  testproc::ServerProcess& process = server_->Process();
  ASSERT_TRUE(process.WaitForLog("geo_provider_error", 5s)) << process.RawOutput();
  const auto line = process.FindLog("geo_provider_error");
  // The text of the error is checked too, since the same log event could report another kind of
  // provider failure.
  EXPECT_NE(std::string(line->at("err").as_string()).find("abandoned"), std::string::npos);
}

}  // namespace
