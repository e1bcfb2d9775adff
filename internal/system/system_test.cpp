// The administration package's pure rules: path classification, text cuts,
// the role rules, the error mapping and the activity-log middleware against a
// fake writer.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/auth/context.hpp"
#include "internal/system/errors.hpp"
#include "internal/system/handler.hpp"
#include "internal/system/labels.hpp"
#include "internal/system/middleware.hpp"
#include "internal/system/service.hpp"
#include "internal/system/text.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/logger/logger.hpp"

namespace sysadmin {
namespace {

TEST(Classify, PathsAndMethods) {
  struct Case {
    const char* method;
    const char* path;
    const char* module;
    const char* action;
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
  for (const auto& c : cases) {
    Classification got = Classify(c.path, c.method);
    EXPECT_EQ(got.module, c.module) << c.method << " " << c.path;
    EXPECT_EQ(got.action, c.action) << c.method << " " << c.path;
    EXPECT_EQ(got.id, c.id) << c.method << " " << c.path;
  }
}

TEST(Text, CutUTF8KeepsWholeCharacters) {
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  };
  const std::string e_acute = "\xC3\xA9";       // 2 bytes
  const std::string rupee = "\xE2\x82\xB9";     // 3 bytes
  const std::string face = "\xF0\x9F\x98\x80";  // 4 bytes
  const Case cases[] = {
      {"short", 255, "short"},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"ab" + e_acute, 3, "ab"},
      {"ab" + e_acute, 4, "ab" + e_acute},
      {"a" + rupee + "b", 2, "a"},
      {"a" + rupee + "b", 3, "a"},
      {"a" + rupee + "b", 4, "a" + rupee},
      {face + face, 7, face},
      {std::string(254, 'x') + e_acute, 255, std::string(254, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(CutUTF8(c.in, c.max), c.want) << c.in << " / " << c.max;
}

TEST(Text, QuoteAndValidUTF8) {
  EXPECT_EQ(Quote("store_admin"), "\"store_admin\"");
  EXPECT_EQ(Quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(Quote(std::string("x\x01y", 3)), "\"x\\x01y\"");
  EXPECT_EQ(Quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  EXPECT_EQ(Quote("bad\xFF"), "\"bad\\xff\"");

  EXPECT_EQ(ValidUTF8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(ValidUTF8("a\xFF"
                      "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(ValidUTF8(std::string("a\0b", 3)),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(ValidUTF8("\xC3"), "\xEF\xBF\xBD");
}

auth::User UserWithRole(std::string role, int64_t id = 7) {
  auth::User u;
  u.id = id;
  u.role = std::move(role);
  u.is_active = true;
  return u;
}

TEST(Rules, AssignableRoles) {
  struct Case {
    const char* acting;  // nullptr: nobody signed in
    const char* role;
    bool ok;
  };
  const Case cases[] = {
      {"store_manager", "cashier", true},
      {"store_manager", "employee", true},
      {"store_manager", "sales", false},
      {"store_manager", "store_manager", false},
      {"gm", "store_manager", true},
      {"gm", "bm", true},
      {"gm", "gm", false},
      {"gm", "employee", false},
      {"bm", "spv", true},
      {"bm", "bm", false},
      {"spv", "sales", false},
      {"cashier", "cashier", false},
      {"admin", "owner", true},
      {"owner", "custom_role", true},
      {"finance", "", true},
      {nullptr, "", true},
      {nullptr, "cashier", false},
  };
  for (const auto& c : cases) {
    auth::User u;
    Actor a;
    if (c.acting) {
      u = UserWithRole(c.acting);
      a.user = &u;
    }
    bool ok = true;
    try {
      GuardAssignableRole(a, c.role);
    } catch (const errors::Error& e) {
      ok = false;
      EXPECT_EQ(e.KindOf(), &ErrRoleNotAssignable);
    }
    EXPECT_EQ(ok, c.ok) << (c.acting ? c.acting : "(none)") << " -> " << c.role;
  }
}

TEST(Rules, OverrideGuards) {
  auth::User admin = UserWithRole("admin");
  auth::User manager = UserWithRole("store_manager");
  Actor as_admin{&admin, std::nullopt, nullptr};
  Actor as_manager{&manager, std::nullopt, nullptr};

  EXPECT_NO_THROW(GuardPermissionsGrant(as_manager, std::nullopt));
  EXPECT_NO_THROW(GuardPermissionsGrant(as_manager, auth::PermissionMap{}));
  EXPECT_NO_THROW(
      GuardPermissionsGrant(as_manager, auth::PermissionMap{{"sales.pos.create", false}}));
  EXPECT_NO_THROW(GuardPermissionsGrant(as_admin, auth::PermissionMap{{"sales.pos.create", true}}));
  EXPECT_THROW(GuardPermissionsGrant(as_manager, auth::PermissionMap{{"sales.pos.create", true}}),
               errors::Error);
  EXPECT_THROW(GuardPermissionsGrant(Actor{}, auth::PermissionMap{{"sales.pos.create", false}}),
               errors::Error);

  EXPECT_NO_THROW(
      RejectUnknownPermissions(auth::PermissionMap{{"hr.*", true}, {"cart.add", false}}));
  try {
    RejectUnknownPermissions(
        auth::PermissionMap{{"zz.unknown", true}, {"foo.*", true}, {"cart.add", true}});
    FAIL() << "unknown keys passed";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrUnknownPermission));
    EXPECT_STREQ(e.what(), "unknown permission \"foo.*\"");
  }
}

TEST(Rules, NewRoleNames) {
  struct Case {
    std::string name;
    const errors::Kind* kind;  // nullptr: accepted
    std::string message;
  };
  const Case cases[] = {
      {"store_admin", nullptr, ""},
      {std::string(32, 'a'), nullptr, ""},
      {"r2_d2", nullptr, ""},
      {std::string(33, 'a'), &ErrInvalidRoleName,
       "role \"" + std::string(33, 'a') +
           "\" must match ^[a-z][a-z0-9_]*$ and be at most 32 characters: invalid role name"},
      {"Admin", &ErrInvalidRoleName,
       "role \"Admin\" must match ^[a-z][a-z0-9_]*$ and be at most 32 characters: invalid role "
       "name"},
      {" promotor", &ErrInvalidRoleName,
       "role \" promotor\" must match ^[a-z][a-z0-9_]*$ and be at most 32 characters: invalid "
       "role name"},
      {"2fast", &ErrInvalidRoleName,
       "role \"2fast\" must match ^[a-z][a-z0-9_]*$ and be at most 32 characters: invalid role "
       "name"},
      {"admin", &ErrBuiltinRole, "role \"admin\" is a builtin role: builtin role"},
      {"store_manager", &ErrBuiltinRole, "role \"store_manager\" is a builtin role: builtin role"},
      {"", &ErrRoleNameRequired, "role name is required"},
      {"   ", &ErrRoleNameRequired, "role name is required"},
  };
  for (const auto& c : cases) {
    try {
      ValidateNewRoleName(c.name);
      EXPECT_EQ(c.kind, nullptr) << c.name;
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.KindOf(), c.kind) << c.name;
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  for (auto role : auth::kAllRoles) EXPECT_TRUE(IsBuiltinRole(role)) << role;
  EXPECT_FALSE(IsBuiltinRole("Admin"));
  EXPECT_FALSE(IsBuiltinRole("promotor"));
}

struct ErrorAnswer {
  int status = 0;
  std::string code;
  std::string message;
};

ErrorAnswer Respond(const std::exception& err) {
  httpserver::Request req;
  const logger::Logger quiet(logger::Level::Error, std::make_shared<logger::MemorySink>());
  req.SetLogger(std::make_shared<logger::Logger>(quiet));
  httpserver::Response res;
  RespondError(req, res, err);
  auto v = boost::json::parse(res.body);
  return {res.status, std::string(v.at("error").at("code").as_string()),
          std::string(v.at("error").at("message").as_string())};
}

TEST(RespondError, Table) {
  database::PgErrorFields unique;
  unique.code = "23505";
  unique.message = "duplicate key value violates unique constraint";
  struct Case {
    std::shared_ptr<std::exception> err;
    int status;
    const char* code;
    const char* message;
  };
  auto E = [](auto e) { return std::shared_ptr<std::exception>(new auto(std::move(e))); };
  const Case cases[] = {
      {E(errors::Error(ErrNotFound)), 404, "NOT_FOUND", "Not found"},
      {E(errors::Wrap("load store 9", errors::Error(ErrNotFound))), 404, "NOT_FOUND", "Not found"},
      {E(errors::Error(ErrInUse)), 409, "CONFLICT", "in use"},
      {E(errors::Error(&ErrInUse, "role \"x\" is still assigned to 3 user(s): in use")), 409,
       "CONFLICT", "role \"x\" is still assigned to 3 user(s): in use"},
      {E(errors::Error(ErrConflict)), 409, "CONFLICT", "conflict"},
      {E(errors::Error(ErrEmailRegistered)), 409, "CONFLICT", "Email already registered"},
      {E(errors::Error(ErrLastAdmin)), 403, "FORBIDDEN",
       "cannot demote, deactivate or delete the last active admin"},
      {E(errors::Error(ErrStoreOutOfScope)), 403, "FORBIDDEN",
       "store is outside your outlet scope"},
      {E(errors::Error(ErrRoleNotAssignable)), 403, "FORBIDDEN", "you may not assign that role"},
      {E(errors::Error(&ErrUnknownPermission, "unknown permission \"foo.*\"")), 400,
       "VALIDATION_ERROR", "unknown permission \"foo.*\""},
      {E(errors::Error(ErrPermissionRequired)), 400, "VALIDATION_ERROR", "permission is required"},
      {E(errors::Error(ErrNothingToUpdate)), 422, "VALIDATION_ERROR", "nothing to update"},
      {E(errors::Error(ErrInvalidRole)), 422, "VALIDATION_ERROR", "invalid role"},
      {E(errors::Text("name is required")), 400, "VALIDATION_ERROR", "name is required"},
      {E(database::PgError(unique)), 400, "VALIDATION_ERROR",
       "A record with this value already exists."},
  };
  for (const auto& c : cases) {
    ErrorAnswer a = Respond(*c.err);
    EXPECT_EQ(a.status, c.status) << c.err->what();
    EXPECT_EQ(a.code, c.code) << c.err->what();
    EXPECT_EQ(a.message, c.message) << c.err->what();
  }
}

TEST(PathID, ReadsSignedDecimals) {
  struct Case {
    const char* text;
    int64_t want;
  };
  const Case cases[] = {{"42", 42},
                        {"-7", -7},
                        {"abc", 0},
                        {"", 0},
                        {"4x", 0},
                        {"99999999999999999999", INT64_MAX},
                        {"-99999999999999999999", INT64_MIN}};
  for (const auto& c : cases) {
    httpserver::Request req;
    req.path_params = {{"id", c.text}};
    EXPECT_EQ(PathID(req), c.want) << c.text;
  }
}

// The label map is fixed: its names become part of a statement, so each must
// be a plain identifier, and an unknown module has no source.
TEST(Labels, FixedMapOfPlainIdentifiers) {
  auto plain = [](const std::string& s) {
    if (s.empty() || s.size() > 63 || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
  };
  const auto sources = LabelSources();
  EXPECT_EQ(sources.size(), 22u);
  std::set<std::string> modules;
  for (const auto& [module, source] : sources) {
    EXPECT_TRUE(modules.insert(module).second) << module;
    EXPECT_TRUE(plain(source.table)) << module;
    EXPECT_TRUE(plain(source.column)) << module;
    ASSERT_TRUE(LabelSourceFor(module).has_value()) << module;
    EXPECT_EQ(LabelSourceFor(module)->table, source.table);
  }
  EXPECT_EQ(LabelSourceFor("fleets")->table, "fleet");
  EXPECT_EQ(LabelSourceFor("pos")->column, "so_number");
  EXPECT_FALSE(LabelSourceFor("test-widgets").has_value());
  EXPECT_FALSE(LabelSourceFor("Users").has_value());
  EXPECT_EQ(LabelQuery(*LabelSourceFor("cashier/shifts")),
            "SELECT id, \"shift_number\"::text FROM \"cashier_shifts\" WHERE id = ANY($1::bigint[])");
}

// ---- The middleware against a fake writer

struct FakeWriter : LogWriter {
  std::vector<CreateActivityLogParams> rows;
  bool fail = false;
  void InsertLog(const CreateActivityLogParams& p) override {
    if (fail) throw errors::Text("value too long for type character varying(45)");
    rows.push_back(p);
  }
};

struct Scenario {
  std::string method = "POST";
  std::string path = "/api/v1/sales-orders";
  bool signed_in = true;
  int status = 201;
  std::string content_type = "application/json; charset=utf-8";
  std::string body = R"({"data":{"id":77},"meta":{}})";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string peer = "203.0.113.7";
};

struct Outcome {
  httpserver::Response res;
  std::vector<std::string> log_lines;
};

Outcome Through(const Scenario& s, FakeWriter& writer, std::vector<std::string> trusted = {}) {
  auto mw = ActivityLogMiddleware(std::shared_ptr<LogWriter>(&writer, [](LogWriter*) {}),
                                  middleware::NewClientIPFunc(trusted), DefaultSkipList());
  auto sink = std::make_shared<logger::MemorySink>();
  httpserver::Request req;
  req.method = s.method;
  req.path = s.path;
  req.remote_ip = s.peer;
  req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Debug, sink));
  for (const auto& [k, v] : s.headers) req.headers.Set(k, v);
  if (s.signed_in) auth::ToContext(req, UserWithRole("admin", 5), 1);
  Outcome run;
  mw(req, run.res, [&](httpserver::Request&, httpserver::Response& res) {
    res.headers.Set("Content-Type", s.content_type);
    res.status = s.status;
    res.body = s.body;
  });
  run.log_lines = sink->Lines();
  return run;
}

TEST(ActivityMiddleware, WhatIsRecorded) {
  struct Case {
    const char* name;
    Scenario s;
    bool recorded;
  };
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
         s.status = 0;
       }),
       true},
  };
  for (const auto& c : cases) {
    FakeWriter w;
    Through(c.s, w);
    EXPECT_EQ(w.rows.size(), c.recorded ? 1u : 0u) << c.name;
  }
}

TEST(ActivityMiddleware, RowContent) {
  FakeWriter w;
  Scenario s;
  s.headers = {{"User-Agent", "ua/1.0"}, {"X-Forwarded-For", "198.51.100.9"}};
  Through(s, w);
  ASSERT_EQ(w.rows.size(), 1u);
  const auto& p = w.rows[0];
  EXPECT_EQ(p.user_id, 5);
  EXPECT_EQ(p.module, "sales-orders");
  EXPECT_EQ(p.action, "post");
  EXPECT_EQ(p.description, "POST /api/v1/sales-orders");
  EXPECT_EQ(p.model_type, "sales-orders");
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
    ASSERT_EQ(w.rows.size(), 1u) << c.name;
    EXPECT_EQ(w.rows[0].model_id, c.want) << c.name;
  }
}

TEST(ActivityMiddleware, LongAndBrokenValuesAreMadeToFit) {
  FakeWriter w;
  Scenario s;
  s.peer = "10.0.0.1";
  std::string long_forwarded(80, 'a');
  s.headers = {{"X-Forwarded-For", long_forwarded},
               {"User-Agent",
                "bad\xFF"
                "agent"}};
  s.path = "/api/v1/stores/\xFF/users";
  Through(s, w, {"10.0.0.0/8"});
  ASSERT_EQ(w.rows.size(), 1u);
  EXPECT_EQ(w.rows[0].ip_address, std::string(kIPAddressChars, 'a'));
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
  ASSERT_EQ(run.log_lines.size(), 1u);
  auto line = boost::json::parse(run.log_lines[0]).as_object();
  EXPECT_EQ(line.at("level"), "WARN");
  EXPECT_EQ(line.at("msg"), "audit log insert failed");
  EXPECT_EQ(line.at("module"), "sales-orders");
  EXPECT_EQ(line.at("action"), "post");
  EXPECT_EQ(line.at("user_id"), 5);
  EXPECT_TRUE(line.contains("err"));
}

}  // namespace
}  // namespace sysadmin
