// The administration package's shared pure rules: text cuts, the role rules,
// the error mapping and the label map.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/auth/context.hpp"
#include "internal/system/errors.hpp"
#include "internal/system/http.hpp"
#include "internal/system/labels.hpp"
#include "internal/system/rules.hpp"
#include "internal/system/text.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/logger/logger.hpp"

namespace sysadmin {
namespace {

// Calls the package's pure functions directly and compares their texts, flags and error kinds with
// fixed expectations; even the database error is built in memory. Most tests hold a local table of
// cases and loop over it, printing the failing input. UserWithRole supplies accounts for the role
// rules, and Respond sends an exception through the HTTP error mapping and reads status, code and
// message back from the JSON body. The tests share no state, so they can run in any order.
TEST(Text, CutUTF8KeepsWholeCharacters) {
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  };
  // Spelled as raw bytes, so the limits in the table can be counted in bytes whatever encoding the
  // source file has.
  const std::string e_acute = "\xC3\xA9";       // 2 bytes
  const std::string rupee = "\xE2\x82\xB9";     // 3 bytes
  const std::string face = "\xF0\x9F\x98\x80";  // 4 bytes
  // With "ab" plus the 2-byte character and a limit of 3, the cut falls inside that character and
  // moves back to 2; at 4 the text fits unchanged. Two 4-byte characters cut at 7 step back over
  // three bytes to 4, leaving one whole character.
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
  // A control byte without a short escape such as \n comes out as \x and two hex digits.
  EXPECT_EQ(Quote(std::string("x\x01y", 3)), "\"x\\x01y\"");
  EXPECT_EQ(Quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  // 0xFF can't start a UTF-8 sequence, so it is escaped, in lower-case hex, while the valid
  // two-byte character above passes through as it is.
  EXPECT_EQ(Quote("bad\xFF"), "\"bad\\xff\"");

  EXPECT_EQ(ValidUTF8("caf\xC3\xA9"), "caf\xC3\xA9");
  // The literal is split because a hex escape swallows every hex digit after it: written in one
  // piece, the b would become part of the escape.
  EXPECT_EQ(ValidUTF8("a\xFF"
                      "b"),
            "a\xEF\xBF\xBD"
            "b");
  // The explicit length of 3 is needed, since a string built from the bare literal would end at
  // the NUL.
  EXPECT_EQ(ValidUTF8(std::string("a\0b", 3)),
            "a\xEF\xBF\xBD"
            "b");
  // A lead byte with nothing after it is a truncated sequence and gives one replacement character.
  EXPECT_EQ(ValidUTF8("\xC3"), "\xEF\xBF\xBD");
}

// The account exists only in memory. The default id is nonzero because Actor::UserID() returns 0
// when nobody is signed in.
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
  // A role may not hand out itself in the store_manager, gm, bm and cashier rows, and rights don't
  // pass down the chain: gm may assign store_manager but not employee, which store_manager may.
  // The admin, owner and finance rows are accepted even for a custom or empty role. With nobody
  // signed in, only the empty role passes.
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
    // Declared outside the if because Actor keeps only a pointer to the user, which must still be
    // alive when the guard runs.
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
      // Kinds are compared by address, so a refusal for some other reason fails here even though
      // the flag would match.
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

  // For a manager, no map, an empty map and an override set to false all pass; only switching a
  // permission on is refused.
  EXPECT_NO_THROW(GuardPermissionsGrant(as_manager, std::nullopt));
  EXPECT_NO_THROW(GuardPermissionsGrant(as_manager, auth::PermissionMap{}));
  EXPECT_NO_THROW(
      GuardPermissionsGrant(as_manager, auth::PermissionMap{{"sales.pos.create", false}}));
  EXPECT_NO_THROW(GuardPermissionsGrant(as_admin, auth::PermissionMap{{"sales.pos.create", true}}));
  EXPECT_THROW(GuardPermissionsGrant(as_manager, auth::PermissionMap{{"sales.pos.create", true}}),
               errors::Error);
  // Without a signed-in user even a false override is refused, unlike the same map from the
  // manager above.
  EXPECT_THROW(GuardPermissionsGrant(Actor{}, auth::PermissionMap{{"sales.pos.create", false}}),
               errors::Error);

  // A wildcard over a known module counts as known, and the flag's value makes no difference.
  EXPECT_NO_THROW(
      RejectUnknownPermissions(auth::PermissionMap{{"hr.*", true}, {"cart.add", false}}));
  try {
    // Two of the three keys are unknown, but the message names just one: foo.*, which sorts before
    // zz.unknown although it is listed after it.
    RejectUnknownPermissions(
        auth::PermissionMap{{"zz.unknown", true}, {"foo.*", true}, {"cart.add", true}});
    // FAIL returns from the test, so a call that doesn't throw can't slip through.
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
  // Length 32 is the last accepted and 33 the first refused. Names are not trimmed before the
  // pattern check, so " promotor" is invalid, while a name of blanks alone is reported as missing.
  // Builtin names fit the pattern but have a kind of their own.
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
      // Reached only if nothing was thrown, so a row that expects a kind fails here.
      EXPECT_EQ(c.kind, nullptr) << c.name;
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.KindOf(), c.kind) << c.name;
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  for (auto role : auth::kAllRoles) EXPECT_TRUE(IsBuiltinRole(role)) << role;
  // The comparison is case-sensitive: "admin" is builtin, "Admin" is not.
  EXPECT_FALSE(IsBuiltinRole("Admin"));
  EXPECT_FALSE(IsBuiltinRole("promotor"));
}

struct ErrorAnswer {
  int status = 0;
  std::string code;
  std::string message;
};

// Runs one error through the shared mapping as a handler would. The logger writes to a memory
// sink, which keeps logged errors out of the test output. A body without error.code or
// error.message makes at() throw, and the test fails.
ErrorAnswer Respond(const std::exception& err) {
  httpserver::Request req;
  const logger::Logger quiet(logger::Level::Error, std::make_shared<logger::MemorySink>());
  req.SetLogger(std::make_shared<logger::Logger>(quiet));
  httpserver::Response res;
  httpresponse::Respond(req, res, err);
  auto v = boost::json::parse(res.body);
  return {res.status, std::string(v.at("error").at("code").as_string()),
          std::string(v.at("error").at("message").as_string())};
}

// The values carry their answers; the shared mapping answers the rest.
TEST(Answers, Table) {
  // 23505 is PostgreSQL's code for a unique violation. The last row of the table expects a general
  // sentence in place of the database's own message.
  database::PgErrorFields unique;
  unique.code = "23505";
  unique.message = "duplicate key value violates unique constraint";
  struct Case {
    // Held through the base class so that one table can mix error types.
    std::shared_ptr<std::exception> err;
    int status;
    const char* code;
    const char* message;
  };
  // new auto allocates the argument's concrete type, so the error isn't sliced down to
  // std::exception and the mapping can still recognise it.
  auto E = [](auto e) { return std::shared_ptr<std::exception>(new auto(std::move(e))); };
  // Wrapping keeps the kind: "load store 9" around a not-found error still answers 404, and the
  // added text stays hidden. An error built with its own message shows that message instead of the
  // kind's text. VALIDATION_ERROR goes with 400 or 422 depending on the kind, so both status and
  // code need checking.
  const Case cases[] = {
      {E(errors::Error(ErrNotFound)), 404, "NOT_FOUND", "Not found"},
      {E(errors::Wrap("load store 9", errors::Error(ErrNotFound))), 404, "NOT_FOUND", "Not found"},
      {E(errors::Error(ErrInUse)), 409, "CONFLICT", "in use"},
      {E(errors::Error(&ErrInUse, "role \"x\" is still assigned to 3 user(s): in use")), 409,
       "CONFLICT", "role \"x\" is still assigned to 3 user(s): in use"},
      {E(errors::Error(ErrStoreInUse)), 409, "CONFLICT",
       "Toko tidak dapat dihapus karena sudah memiliki riwayat transaksi (pesanan penjualan/kasir). "
       "Silakan nonaktifkan toko melalui tombol Edit."},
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
  // Text that isn't a number from end to end reads as 0, so "4x" doesn't become 4. Numbers too
  // large for 64 bits stop at the limit on their side of zero.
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
  // PostgreSQL identifiers hold at most 63 bytes. Capitals are refused as well, and so is a
  // leading digit.
  auto plain = [](const std::string& s) {
    if (s.empty() || s.size() > 63 || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
  };
  const auto sources = LabelSources();
  // Pins the size of the map: adding or removing a module must change this number too.
  EXPECT_EQ(sources.size(), 22u);
  std::set<std::string> modules;
  for (const auto& [module, source] : sources) {
    // insert reports false for a name already in the set, which catches a module listed twice.
    EXPECT_TRUE(modules.insert(module).second) << module;
    EXPECT_TRUE(plain(source.table)) << module;
    EXPECT_TRUE(plain(source.column)) << module;
    // ASSERT rather than EXPECT, because the next line dereferences the optional and must not run
    // on an empty one.
    ASSERT_TRUE(LabelSourceFor(module).has_value()) << module;
    EXPECT_EQ(LabelSourceFor(module)->table, source.table);
  }
  // The module name need not be the table name, and the lookup is exact: "Users" with a capital
  // finds nothing.
  EXPECT_EQ(LabelSourceFor("fleets")->table, "fleet");
  EXPECT_EQ(LabelSourceFor("pos")->column, "so_number");
  EXPECT_FALSE(LabelSourceFor("test-widgets").has_value());
  EXPECT_FALSE(LabelSourceFor("Users").has_value());
  // Table and column are written into the statement as quoted identifiers, while the ids travel as
  // one array parameter.
  EXPECT_EQ(LabelQuery(*LabelSourceFor("cashier/shifts")),
            "SELECT id, \"shift_number\"::text AS label FROM \"cashier_shifts\" "
            "WHERE id = ANY($1::bigint[])");
}

}  // namespace
}  // namespace sysadmin
