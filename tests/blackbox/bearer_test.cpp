// The bearer check through the built server on a one-row read: a token that
// signs in is read and stamped in one statement, once per request; a refused
// one (expired, revoked, unknown, of another owner, of a disabled user) gets
// its refusal and no stamp.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <map>
#include <memory>
#include <string>

#include "internal/auth/password.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/token.hpp"
#include "pkg/database/database.hpp"
#include "tests/blackbox/process.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/testdb.hpp"

namespace {

// Signs users in through a running server process, spoils the resulting tokens in different ways,
// and sends each one as a bearer header to the same warehouse read. The test keeps its own pool on
// the server's database, so it can alter token rows by SQL and count updates there without relying
// on what the server reports. That count comes from a trigger installed on the token table before
// the server starts. The order matters: tokens are made, then altered, then the trigger's log is
// emptied, and only then do the counted requests begin.
constexpr const char* kBearerPassword = "s3cret-pass";

TEST(Bearer, TokenRulesOnAOneRowReadStampOnlyWhatSignsIn) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  const std::string db = testdb::FreshDatabase("bearer");
  auto pool = database::New(db);
  const std::string hash = auth::HashPassword(kBearerPassword);
  auth::CreateUser(*pool, {"Admin", "admin@example.test", hash, "admin", std::nullopt, true});
  const int64_t off =
      auth::CreateUser(*pool, {"Off", "off@example.test", hash, "admin", std::nullopt, true}).id;
  const int64_t warehouse =
      pool->QueryRow("INSERT INTO warehouses (code, name) VALUES ('WH-B', 'Gudang') RETURNING id")
          .Int64(0);
  pool->Exec("CREATE TABLE test_token_touches (token text NOT NULL)");
  // The function has to return NEW: in a BEFORE row trigger a null result would cancel the update,
  // and the stamp under test would be lost.
  pool->Exec(
      "CREATE FUNCTION test_note_touch() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "INSERT INTO test_token_touches VALUES (NEW.token); RETURN NEW; END $$");
  pool->Exec(
      "CREATE TRIGGER test_note_touch BEFORE UPDATE ON personal_access_tokens "
      "FOR EACH ROW EXECUTE FUNCTION test_note_touch()");

  testproc::TestServer server("bearer", {{"DATABASE_URL", db}, {"REDIS_URL", testdb::RedisURL()}});
  ASSERT_TRUE(server.Healthy()) << server.Process().RawOutput();
  const uint16_t port = server.Port();
  auto sign_in = [&](const char* email) { return testproc::SignIn(port, email, kBearerPassword); };
  // The table holds the hash of a token, so the plain token is hashed before it is bound to $1.
  // Exactly one changed row is required, otherwise the case would run with an unaltered token.
  auto set = [&](const char* sql, const std::string& token) {
    ASSERT_EQ(pool->Exec(sql, auth::HashToken(token)), 1) << sql;
  };

  const std::string valid = sign_in("admin@example.test");
  const std::string expired = sign_in("admin@example.test");
  set("UPDATE personal_access_tokens SET expires_at = now() - interval '1 second' "
      "WHERE token = $1",
      expired);
  // This token is revoked by the server's own logout, not by SQL, so the case covers what logout
  // really leaves behind.
  const std::string revoked = sign_in("admin@example.test");
  testhttp::Call logout;
  logout.method = "POST";
  logout.target = "/api/v1/auth/logout";
  logout.headers = {{"Authorization", "Bearer " + revoked}};
  ASSERT_LT(testhttp::Do(port, logout).status, 300);
  const std::string other_owner = sign_in("admin@example.test");
  set("UPDATE personal_access_tokens SET tokenable_type = 'App\\Models\\Customer' "
      "WHERE token = $1",
      other_owner);
  const std::string disabled = sign_in("off@example.test");
  // The user is disabled only after signing in, so the token itself is unaltered and the owner's
  // state alone gives 403 instead of 401.
  pool->Exec("UPDATE users SET is_active = false WHERE id = $1", off);
  // The two altering updates above fired the trigger as well. Without this delete the expired and
  // other-owner tokens would start at 1 and fail the expected 0.
  pool->Exec("DELETE FROM test_token_touches");

  struct Case {
    const char* name;
    std::string token;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"valid", valid, 200, ""},
      {"expired", expired, 401, "AUTHENTICATION_REQUIRED"},
      {"revoked", revoked, 401, "AUTHENTICATION_REQUIRED"},
      {"unknown", "AAAAAAAAAAAAAAAAAAAAAAAAAA", 401, "AUTHENTICATION_REQUIRED"},
      {"of another owner", other_owner, 401, "AUTHENTICATION_REQUIRED"},
      {"user disabled", disabled, 403, "ACCOUNT_DISABLED"},
  };
  const std::string target = "/api/v1/warehouses/" + std::to_string(warehouse);
  // Two rounds tell one stamp per request from one per token: the valid token must stand at 1
  // after the first round and 2 after the second, while the refused ones stay at 0.
  for (int round = 1; round <= 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", request " + std::to_string(round));
      const testhttp::Reply r =
          testhttp::Get(port, target, {{"Authorization", "Bearer " + c.token}});
      ASSERT_EQ(r.status, c.status) << r.body;
      if (c.status == 200) {
        EXPECT_EQ(boost::json::parse(r.body).at("data").at("id").as_int64(), warehouse);
      } else {
        EXPECT_EQ(boost::json::parse(r.body).at("error").at("code").as_string(), c.code);
      }
      const int64_t stamps =
          pool->QueryRow("SELECT count(*) FROM test_token_touches WHERE token = $1",
                         auth::HashToken(c.token))
              .Int64(0);
      EXPECT_EQ(stamps, c.status == 200 ? round : 0);
    }
  }
  // The total over all tokens is one valid token times two rounds. It would also catch a stamp on
  // a row that belongs to none of the cases.
  EXPECT_EQ(pool->QueryRow("SELECT count(*) FROM test_token_touches").Int64(0), 2);
}

}  // namespace
