// The /geo handlers over the two clients and the fake services on loopback:
// what goes out on the wire, and how each kind of failure is answered and
// logged without its text reaching the client.
#include "internal/geo/geo.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/geo/handler.hpp"
#include "pkg/httpserver/hangup.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/trace/trace.hpp"
#include "tests/fakes/geocoding/fake_geocoding.hpp"
#include "tests/fakes/routing/fake_routing.hpp"
#include "tests/support/routecall.hpp"

namespace geo {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Far below the 5 s delay of the slow modes, so those tests hit the client's time-out quickly.
constexpr auto kShort = 300ms;

// Runs the real handler and clients against two fake servers. Each test gets a fresh fixture, so
// recorded requests and log lines start empty.
class Geo : public ::testing::Test {
 protected:
  Geo()
      : handler_(std::make_shared<OSRMRouter>(routing_.BaseURL(), kShort),
                 std::make_shared<NominatimGeocoder>(geocoding_.BaseURL(), "", kShort)) {}

  // Calls the handler method directly, without the router, so the login and permission checks take
  // no part. The request logs into sink_, where ProviderErrors counts, and carries the given
  // hang-up probe.
  routecall::Answer Call(const Handler& h, const std::string& target,
                         Abandoned abandoned = nullptr) {
    httpserver::Request req = routecall::NewRequest("GET", target, "");
    req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info, sink_));
    httpserver::SetHangUpProbe(req, std::move(abandoned));
    httpserver::Response res;
    // rfind with position 0 only matches at the start, so this is a prefix test; any other target
    // goes to Geocode.
    if (target.rfind("/geo/route", 0) == 0) {
      h.Route(req, res);
    } else {
      h.Geocode(req, res);
    }
    return routecall::Read(res);
  }
  routecall::Answer Call(const std::string& target) { return Call(handler_, target); }

  // The sink is not cleared between calls, so this is a running total for the whole test.
  int ProviderErrors() const {
    int n = 0;
    for (const std::string& line : sink_->Lines()) {
      if (line.find("geo_provider_error") != std::string::npos) ++n;
    }
    return n;
  }

  // Looking up "reason" throws when the key is absent, so a successful answer passed here fails
  // the test.
  static std::string Reason(const routecall::Answer& a) {
    return std::string(a.Data().at("reason").as_string());
  }

  // The order matters: members are built from top to bottom, and handler_ needs the base URLs of
  // both servers, so it must stay below them.
  fakerouting::Server routing_;
  fakegeocoding::Server geocoding_;
  std::shared_ptr<logger::MemorySink> sink_ = std::make_shared<logger::MemorySink>();
  Handler handler_;
};

// A valid trip that tests extend with further parameters by appending "&...".
const std::string kTrip = "/geo/route?from_lat=-6.2&from_lng=106.8&to_lat=-6.9&to_lng=107.6";

TEST_F(Geo, UnusableEndPointsAnswerNotConfiguredWithoutAsking) {
  const Handler none(nullptr, nullptr);
  EXPECT_EQ(Reason(Call(none, kTrip)), "routing provider not configured");
  // In turn: a missing to_lng, a latitude above 90, text that is no number, and a longitude above
  // 180.
  for (const char* target : {
           "/geo/route?from_lat=-6.2&from_lng=106.8&to_lat=-6.9",
           "/geo/route?from_lat=91&from_lng=106.8&to_lat=-6.9&to_lng=107.6",
           "/geo/route?from_lat=abc&from_lng=106.8&to_lat=-6.9&to_lng=107.6",
           "/geo/route?from_lat=-6.2&from_lng=180.5&to_lat=-6.9&to_lng=107.6",
       }) {
    SCOPED_TRACE(target);
    auto a = Call(target);
    EXPECT_EQ(a.status, 200);
    EXPECT_FALSE(a.Data().at("available").as_bool());
    EXPECT_EQ(Reason(a), "routing provider not configured");
  }
  // The answer alone can't show that the service was left alone; the empty request list does.
  EXPECT_TRUE(routing_.Requests().empty());
}

TEST_F(Geo, RouteSendsOneGetThroughTheUsableViaPointsInOrder) {
  // via2 is out of range and skipped; via7 is never read.
  auto a = Call(kTrip +
                "&via1_lat=-6.5&via1_lng=107&via2_lat=95&via2_lng=107&via3_lat=-6.6&via3_lng=107.1"
                "&via7_lat=-6.7&via7_lng=107.2");
  ASSERT_EQ(a.status, 200) << a.raw;
  const auto sent = routing_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  // Start, via1, via3, end: the rejected via2 leaves no gap and doesn't stop via3 from being read.
  EXPECT_EQ(sent[0].path,
            "/route/v1/driving/106.800000,-6.200000;107.000000,-6.500000;107.100000,-6.600000;"
            "107.600000,-6.900000");
  EXPECT_EQ(sent[0].query, "overview=simplified&geometries=geojson");
  EXPECT_EQ(sent[0].headers.at("user-agent"), "lumbira-erp");
  const json::object& d = a.Data().as_object();
  EXPECT_TRUE(d.at("available").as_bool());
  EXPECT_EQ(d.at("distance_m").to_number<double>(), 1234.5);
  EXPECT_EQ(d.at("duration_s").to_number<double>(), 321.5);
  EXPECT_EQ(d.at("source").as_string(), "osrm");
  // Four points, as many as were sent: two ends and two via points.
  ASSERT_EQ(d.at("geometry").as_array().size(), 4u);
  EXPECT_EQ(d.at("geometry").as_array()[0], json::parse("[106.8,-6.2]"));
}

TEST_F(Geo, RoutingFailuresAnswerUnavailableAndLogOnce) {
  const fakerouting::Mode modes[] = {fakerouting::Mode::kCode, fakerouting::Mode::kNoRoutes,
                                     fakerouting::Mode::kGarbage, fakerouting::Mode::kSlow,
                                     fakerouting::Mode::kReset};
  // Raised before each comparison, so the expected totals run 1, 2, 3, 4, 5: one log line for each
  // failing call.
  int logged = 0;
  for (auto mode : modes) {
    SCOPED_TRACE(static_cast<int>(mode));
    routing_.SetMode(mode, 5s);
    auto a = Call(kTrip);
    EXPECT_EQ(a.status, 200);
    EXPECT_FALSE(a.Data().at("available").as_bool());
    EXPECT_EQ(Reason(a), "provider unavailable");
    // Neither the fake's text nor the router's own "osrm code=" message may appear anywhere in the
    // raw answer, headers of the envelope included.
    EXPECT_EQ(a.raw.find("secret"), std::string::npos);
    EXPECT_EQ(a.raw.find("osrm code"), std::string::npos);
    EXPECT_EQ(ProviderErrors(), ++logged);
  }
}

// GetJSON decodes the body whatever the status, so code "Ok" with a route is enough even at 500.
TEST_F(Geo, AnOkBodySentWithStatus500IsUsed) {
  routing_.SetMode(fakerouting::Mode::kOkAt500);
  auto a = Call(kTrip);
  EXPECT_TRUE(a.Data().at("available").as_bool()) << a.raw;
  EXPECT_EQ(ProviderErrors(), 0);
}

TEST_F(Geo, AnAbandonedRequestEndsItsOutgoingCall) {
  // The router's own time-out is long; the hang-up ends the call first.
  const Handler patient(std::make_shared<OSRMRouter>(routing_.BaseURL(), 20s), nullptr);
  routing_.SetMode(fakerouting::Mode::kSlow, 20s);
  const auto start = std::chrono::steady_clock::now();
  // The probe says "hung up" from the first time it is asked. Router and fake both wait 20 s, so
  // finishing within 5 s shows that the probe ended the call.
  auto a = Call(patient, kTrip, [] { return true; });
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(Reason(a), "provider unavailable");
}

// The first target has no question at all and would be a 400 with a geocoder; here it gets 200,
// because the missing port is checked first.
TEST_F(Geo, GeocodingDisabledAnswersItsReasonBeforeLookingAtTheQuestion) {
  const Handler none(nullptr, nullptr);
  for (const char* target : {"/geo/geocode", "/geo/geocode?q=Bandung",
                             "/geo/geocode?point_lat=-6.9&point_lng=107.6"}) {
    SCOPED_TRACE(target);
    auto a = Call(none, target);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(Reason(a), "geocoder not configured (self-host Nominatim or wire a provider)");
  }
}

TEST_F(Geo, ForwardWinsOverAPointAndReadsTheHits) {
  // The second hit covers two fallbacks: its unreadable latitude becomes 0, and its importance of
  // 0 drops the key from the JSON below.
  geocoding_.SetHits({{"Jalan Merdeka, Bandung", "-6.9147", "107.6098", 0.5},
                      {"Merdeka", "not a number", "107.1", 0}});
  auto a = Call("/geo/geocode?q=%20Jalan%20Merdeka%20&point_lat=-6.9&point_lng=107.6");
  ASSERT_EQ(a.status, 200) << a.raw;
  const auto sent = geocoding_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/search");
  // The outer spaces are trimmed by the handler, and the inner one becomes "+" in QueryEscape. The
  // single request to /search shows that the valid point was ignored.
  EXPECT_EQ(sent[0].query, "q=Jalan+Merdeka&format=jsonv2&limit=5&addressdetails=0");
  EXPECT_EQ(sent[0].headers.at("user-agent"), "lumbira-erp");
  EXPECT_TRUE(a.Data().at("available").as_bool());
  EXPECT_EQ(a.Data().at("results"),
            json::parse(R"([{"label":"Jalan Merdeka, Bandung","lat":-6.9147,"lng":107.6098,)"
                        R"("importance":0.5},{"label":"Merdeka","lat":0,"lng":107.1}])"));
}

// Both peers' work joins the trace of the request that asked for it: the
// caller's trace id and tracestate, each call a span of its own whose parent
// is the server's span, logged with both ids (the address looked up stays out
// of the log); outside a request nothing is sent.
TEST_F(Geo, CallsCarryTheRequestsTraceContext) {
  trace::Context in;
  ASSERT_TRUE(trace::Parse("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", &in));
  trace::Request req(in);
  req.SetState("congo=t61rcWkgMzE");
  auto sink = std::make_shared<logger::MemorySink>();
  // The peer_call lines are looked for in the process-wide default logger, not in the fixture's
  // sink, so the default is swapped here and put back after the two calls.
  const auto before = logger::Default();
  logger::SetDefault(std::make_shared<logger::Logger>(logger::Level::Info, sink));
  {
    // The trace context holds only while this scope lives. The route call after the block
    // therefore runs outside any request.
    trace::Scope scope(&req);
    ASSERT_EQ(Call(kTrip).status, 200);
    ASSERT_EQ(Call("/geo/geocode?q=Bandung").status, 200);
  }
  logger::SetDefault(before);
  ASSERT_EQ(Call(kTrip).status, 200);
  const auto routed = routing_.Requests();
  const auto looked_up = geocoding_.Requests();
  // One route call inside the scope and one after it; index 1 is the one without trace headers.
  ASSERT_EQ(routed.size(), 2u);
  ASSERT_EQ(looked_up.size(), 1u);
  std::vector<json::object> calls;
  for (const std::string& line : sink->Lines()) {
    json::object o = json::parse(line).as_object();
    if (o.at("msg") == "peer_call") calls.push_back(std::move(o));
  }
  ASSERT_EQ(calls.size(), 2u);
  std::set<std::string> spans;
  // Log lines follow call order, so calls[0] belongs to the route and calls[1] to the lookup.
  for (size_t i = 0; i < 2; ++i) {
    const auto& sent = i == 0 ? routed[0] : looked_up[0];
    trace::Context out;
    ASSERT_TRUE(trace::Parse(sent.headers.at("traceparent"), &out));
    EXPECT_EQ(out.TraceID(), in.TraceID());
    // The outgoing span must be new: neither the server's span nor the caller's span that came in.
    EXPECT_NE(out.SpanID(), req.context().SpanID());
    EXPECT_NE(out.SpanID(), in.SpanID());
    EXPECT_EQ(sent.headers.at("tracestate"), "congo=t61rcWkgMzE");
    spans.insert(std::string(out.SpanID()));
    const json::object& logged = calls[i];
    EXPECT_EQ(logged.at("trace_id").as_string(), in.TraceID());
    EXPECT_EQ(logged.at("span_id").as_string(), out.SpanID());
    EXPECT_EQ(logged.at("parent_span_id").as_string(), req.context().SpanID());
    EXPECT_EQ(logged.at("status").as_int64(), 200);
    EXPECT_EQ(logged.at("method").as_string(), "GET");
    EXPECT_EQ(std::string(logged.at("peer").as_string()).find('?'), std::string::npos) << logged;
  }
  // A set drops duplicates, so size 2 proves that the two calls did not share a span id.
  EXPECT_EQ(spans.size(), 2u);
  // Without a scope the headers are absent altogether, not sent empty.
  EXPECT_EQ(routed[1].headers.count("traceparent"), 0u);
  EXPECT_EQ(routed[1].headers.count("tracestate"), 0u);
}

TEST_F(Geo, BlankQueryAsksReverseWithAPointAndIsRefusedWithout) {
  // Two encoded spaces trim to nothing, so the point decides and the request goes to /reverse.
  auto a = Call("/geo/geocode?q=%20%20&point_lat=-6.9&point_lng=107.6");
  ASSERT_EQ(a.status, 200) << a.raw;
  const auto sent = geocoding_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/reverse");
  EXPECT_EQ(sent[0].query, "lat=-6.900000&lon=107.600000&format=jsonv2");
  EXPECT_EQ(a.Data(), json::parse(R"({"available":true,"address":{"label":"Jalan Merdeka 1, Bandung"}})"));

  // Latitude 95 is out of range and counts as no point, which leaves no question to answer.
  auto refused = Call("/geo/geocode?q=%20&point_lat=95&point_lng=107.6");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.code, "VALIDATION_ERROR");
  EXPECT_EQ(refused.message,
            "provide ?q= for forward geocoding or ?point_lat=&point_lng= for reverse");
}

// A search without hits and a place without a name are valid answers: available stays true and
// nothing is logged as a provider error.
TEST_F(Geo, EmptyAndErrorAnswersAreNoFailures) {
  auto none = Call("/geo/geocode?q=nowhere");
  EXPECT_EQ(none.Data(), json::parse(R"({"available":true,"results":[]})"));
  geocoding_.SetReverseName("");
  // Zero is a real coordinate: 0,0 must be looked up, not taken for a missing point.
  auto unnamed = Call("/geo/geocode?point_lat=0&point_lng=0");
  EXPECT_EQ(unnamed.Data(), json::parse(R"({"available":true,"address":{"label":""}})"));
  EXPECT_EQ(ProviderErrors(), 0);
}

TEST_F(Geo, GeocodingFailuresAnswerUnavailable) {
  geocoding_.SetMode(fakegeocoding::Mode::kGarbage);
  EXPECT_EQ(Reason(Call("/geo/geocode?q=Bandung")), "provider unavailable");
  geocoding_.SetMode(fakegeocoding::Mode::kSlow, 5s);
  EXPECT_EQ(Reason(Call("/geo/geocode?point_lat=-6.9&point_lng=107.6")), "provider unavailable");
  // One line from each port's method, Forward on garbage and Reverse on the time-out.
  EXPECT_EQ(ProviderErrors(), 2);
}

}  // namespace
}  // namespace geo
