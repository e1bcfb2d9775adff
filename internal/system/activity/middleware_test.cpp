// The activity log's pure rules: path classification and the middleware
// against a fake writer.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <memory>
#include <string>
#include <vector>

#include "internal/auth/context.hpp"
#include "internal/system/activity/middleware.hpp"
#include "pkg/logger/logger.hpp"

namespace sysadmin {
namespace {

// Pins the rules of Classify one path at a time. In PUT /api/v1/products/5/units/7 the first word
// is the module, the later word joins the action as put/units, and 7 replaces 5 as the id because
// the last number wins.
TEST(Classify, PathsAndMethods) {
  struct Case {
    const char* method;
    const char* path;
    const char* module;
    const char* action;
    // Empty when no segment of the path fits int64_t. 99999999999999999999 overflows, so it counts
    // as a word and ends up in the module instead.
    std::optional<int64_t> id;
  };
  const Case cases[] = {
      {"POST", "/api/v1/sales-orders", "sales-orders", "post", std::nullopt},
      {"PUT", "/api/v1/sales-orders/12/confirm", "sales-orders", "put/confirm", 12},
      {"POST", "/api/v1/auth/logout", "auth", "post/logout", std::nullopt},
      {"POST", "/api/v1/hr/leaves/5/approve", "hr/leaves", "post/approve", 5},
      {"DELETE", "/api/v1/activity-logs", "activity-logs", "delete", std::nullopt},
      {"PUT", "/api/v1/products/5/units/7", "products", "put/units", 7},
      {"POST", "/api/v1/pos/receipt", "pos", "post/receipt", std::nullopt},
      {"POST", "/api/v1/cashier/shifts", "cashier/shifts", "post", std::nullopt},
      {"POST", "/api/v1/Cashier/Shifts/Close", "Cashier/Shifts", "post/close", std::nullopt},
      {"DELETE", "/api/v1/items/-5", "items", "delete", -5},
      {"POST", "/api/v1/users/3/toggle", "users", "post/toggle", 3},
      {"PATCH", "/api/v1/", "", "patch", std::nullopt},
      {"POST", "/uploads", "uploads", "post", std::nullopt},
      {"PUT", "/api/v1//stores//4/", "stores", "put", 4},
      {"PUT", "/api/v1/x/99999999999999999999", "x/99999999999999999999", "put", std::nullopt},
  };
  // The method and path are streamed so that a failure names the row of the table.
  for (const auto& c : cases) {
    Classification got = Classify(c.path, c.method);
    EXPECT_EQ(got.module, c.module) << c.method << " " << c.path;
    EXPECT_EQ(got.action, c.action) << c.method << " " << c.path;
    EXPECT_EQ(got.id, c.id) << c.method << " " << c.path;
  }
}


// An active user of the given role. Through passes id 5, so 5 is the user_id that rows and
// warnings must carry, not the default 7.
auth::User UserWithRole(std::string role, int64_t id = 7) {
  auth::User u;
  u.id = id;
  u.role = std::move(role);
  u.is_active = true;
  return u;
}

// ---- The middleware against a fake writer

struct FakeWriter : LogWriter {
  std::vector<CreateActivityLogParams> rows;
  bool fail = false;
  void InsertLog(const CreateActivityLogParams& p) override {
    // Throws before the push, so a failed insert leaves rows empty.
    if (fail) throw errors::Text("value too long for type character varying(45)");
    rows.push_back(p);
  }
};

// The defaults describe a request that is recorded: a signed-in POST answered 201 with an id in
// its body. A test changes only the fields it is about.
struct Scenario {
  std::string method = "POST";
  std::string path = "/api/v1/sales-orders";
  bool signed_in = true;
  int status = 201;
  std::string content_type = "application/json; charset=utf-8";
  // The default path holds no number, so the recorded id comes from here.
  std::string body = R"({"data":{"id":77},"meta":{}})";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string peer = "203.0.113.7";
};

struct Outcome {
  httpserver::Response res;
  std::vector<std::string> log_lines;
  // Rows written before the answer went: the row waits for it.
  size_t rows_before_answer = 0;
};

// Sends one request through the middleware in the server's order: the middleware around a handler,
// then the work left for after the answer. The trusted networks decide whether X-Forwarded-For
// counts; with the empty default it does not.
Outcome Through(const Scenario& s, FakeWriter& writer, std::vector<std::string> trusted = {}) {
  // The deleter does nothing because the writer belongs to the test and lives on its stack.
  auto mw = ActivityLogMiddleware(std::shared_ptr<LogWriter>(&writer, [](LogWriter*) {}),
                                  middleware::NewClientIPFunc(trusted), DefaultSkipList());
  auto sink = std::make_shared<logger::MemorySink>();
  httpserver::Request req;
  req.method = s.method;
  req.path = s.path;
  req.remote_ip = s.peer;
  req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Debug, sink));
  for (const auto& [k, v] : s.headers) req.headers.Set(k, v);
  // The user is in the context before the middleware is called; without this step no row is
  // expected.
  if (s.signed_in) auth::ToContext(req, UserWithRole("admin", 5), 1);
  Outcome run;
  // Plays the handler: the middleware judges the request by the status, content type and body set
  // here.
  mw(req, run.res, [&](httpserver::Request&, httpserver::Response& res) {
    res.headers.Set("Content-Type", s.content_type);
    res.status = s.status;
    res.body = s.body;
  });
  // Counted between the middleware and the deferred work. Read after RunAfterAnswer it would
  // include the row and prove nothing about the order.
  run.rows_before_answer = writer.rows.size();
  run.res.RunAfterAnswer();
  // Taken last, since a failed insert is logged during the deferred work.
  run.log_lines = sink->Lines();
  return run;
}

TEST(ActivityMiddleware, WhatIsRecorded) {
  struct Case {
    const char* name;
    Scenario s;
    bool recorded;
  };
  // Starts from the recorded default and applies one change, so a missing row is down to that
  // change.
  auto with = [](auto f) {
    Scenario s;
    f(s);
    return s;
  };
  const Case cases[] = {
      {"created", Scenario{}, true},
      {"GET never", with([](Scenario& s) {
         s.method = "GET";
         s.status = 200;
       }),
       false},
      {"refused 422", with([](Scenario& s) { s.status = 422; }), false},
      {"refused 403", with([](Scenario& s) { s.status = 403; }), false},
      {"redirect 302", with([](Scenario& s) { s.status = 302; }), true},
      {"no user", with([](Scenario& s) { s.signed_in = false; }), false},
      {"dashboard skipped", with([](Scenario& s) {
         s.method = "PUT";
         s.path = "/api/v1/dashboard/widgets";
       }),
       false},
      {"location ping skipped",
       with([](Scenario& s) { s.path = "/api/v1/sales-tracking/locations/ping"; }), false},
      {"no status written is 200", with([](Scenario& s) {
         s.method = "DELETE";
         // Zero means the handler set no status; the request still counts as successful and is
         // recorded.
         s.status = 0;
       }),
       true},
  };
  for (const auto& c : cases) {
    FakeWriter w;
    const Outcome run = Through(c.s, w);
    EXPECT_EQ(run.rows_before_answer, 0u) << c.name;
    EXPECT_EQ(w.rows.size(), c.recorded ? 1u : 0u) << c.name;
  }
}

TEST(ActivityMiddleware, RowContent) {
  FakeWriter w;
  Scenario s;
  s.headers = {{"User-Agent", "ua/1.0"}, {"X-Forwarded-For", "198.51.100.9"}};
  Through(s, w);
  // Stops the test here, as rows[0] below would be out of range on an empty vector.
  ASSERT_EQ(w.rows.size(), 1u);
  const auto& p = w.rows[0];
  EXPECT_EQ(p.user_id, 5);
  EXPECT_EQ(p.module, "sales-orders");
  EXPECT_EQ(p.action, "post");
  EXPECT_EQ(p.description, "POST /api/v1/sales-orders");
  EXPECT_EQ(p.model_type, "sales-orders");
  // The path has no number, so 77 is taken from data.id of the default body.
  EXPECT_EQ(p.model_id, 77);
  // The peer is not a trusted proxy: its own address, not the header's.
  EXPECT_EQ(p.ip_address, "203.0.113.7");
  EXPECT_EQ(p.user_agent, "ua/1.0");
  EXPECT_FALSE(p.old_values.has_value());
  EXPECT_FALSE(p.new_values.has_value());
}

TEST(ActivityMiddleware, CreatedIDFromTheAnswer) {
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::string content_type;
    std::string body;
    std::optional<int64_t> want;
  };
  // The 70000 padding characters push the body past the 65536 bytes captured, so no id is found
  // although it stands near the front.
  std::string big = R"({"data":{"id":9,"pad":")" + std::string(70000, 'x') + R"("}})";
  const Case cases[] = {
      {"json data.id", "POST", "/api/v1/sales-orders", "application/json", R"({"data":{"id":77}})",
       77},
      {"not json", "POST", "/api/v1/sales-orders", "text/plain", R"({"data":{"id":77}})",
       std::nullopt},
      {"no data", "POST", "/api/v1/sales-orders", "application/json", R"({"meta":{}})",
       std::nullopt},
      {"id as text", "POST", "/api/v1/sales-orders", "application/json", R"({"data":{"id":"77"}})",
       std::nullopt},
      {"body beyond the capture", "POST", "/api/v1/sales-orders", "application/json", big,
       std::nullopt},
      {"path id wins", "POST", "/api/v1/sales-orders/12/confirm", "application/json",
       R"({"data":{"id":77}})", 12},
      {"only POST reads the body", "PUT", "/api/v1/sales-orders", "application/json",
       R"({"data":{"id":77}})", std::nullopt},
  };
  for (const auto& c : cases) {
    FakeWriter w;
    Scenario s;
    s.method = c.method;
    s.path = c.path;
    s.content_type = c.content_type;
    s.body = c.body;
    s.status = 200;
    Through(s, w);
    // An id that cannot be found leaves model_id empty; the row itself is still written.
    ASSERT_EQ(w.rows.size(), 1u) << c.name;
    EXPECT_EQ(w.rows[0].model_id, c.want) << c.name;
  }
}

TEST(ActivityMiddleware, LongAndBrokenValuesAreMadeToFit) {
  FakeWriter w;
  Scenario s;
  s.peer = "10.0.0.1";
  std::string long_forwarded(80, 'a');
  // The user agent literal is split because a hex escape takes in every hex digit that follows,
  // and the a of agent is one.
  s.headers = {{"X-Forwarded-For", long_forwarded},
               {"User-Agent",
                "bad\xFF"
                "agent"}};
  s.path = "/api/v1/stores/\xFF/users";
  Through(s, w, {"10.0.0.0/8"});
  ASSERT_EQ(w.rows.size(), 1u);
  // Of the 80 characters sent, the first 45 are kept.
  EXPECT_EQ(w.rows[0].ip_address, std::string(kIPAddressChars, 'a'));
  // The invalid byte becomes U+FFFD, which is EF BF BD in UTF-8, and the text around it stays.
  EXPECT_EQ(w.rows[0].user_agent,
            "bad\xEF\xBF\xBD"
            "agent");
  EXPECT_EQ(w.rows[0].module, "stores/\xEF\xBF\xBD");
}

TEST(ActivityMiddleware, AFailedInsertIsLoggedAndTheAnswerStands) {
  FakeWriter w;
  w.fail = true;
  Outcome run = Through(Scenario{}, w);
  EXPECT_EQ(run.res.status, 201);
  EXPECT_EQ(run.res.body, Scenario{}.body);
  // Exactly one line is expected, and the parse below needs it to exist.
  ASSERT_EQ(run.log_lines.size(), 1u);
  auto line = boost::json::parse(run.log_lines[0]).as_object();
  EXPECT_EQ(line.at("level"), "WARN");
  EXPECT_EQ(line.at("msg"), "audit_log_insert_failed");
  EXPECT_EQ(line.at("module"), "sales-orders");
  EXPECT_EQ(line.at("action"), "post");
  EXPECT_EQ(line.at("user_id"), 5);
  EXPECT_TRUE(line.contains("err"));
}

}  // namespace
}  // namespace sysadmin
