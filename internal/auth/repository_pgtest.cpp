// The identity store, the store queries, the scope rule and bearer
// authentication against a fresh, fully migrated database.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <functional>
#include <memory>
#include <string>

#include "internal/auth/authtest_support.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/errors.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "internal/auth/storequeries.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/testdb.hpp"

namespace auth {
namespace {

using namespace std::chrono_literals;
using testing::Call;

// Fixture for the whole suite. Each test gets its own fixture object, and with it its own
// database, so ids and row counts start afresh. The helpers insert rows through the query layer or
// plain SQL on the same pool that the repository and the service use, so a test can set up state
// one way and check it another.
class IdentityDB : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but TearDown still runs. The three
    // pointers below are then null, so TearDown must not use the pool.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("auth_identity")));
    repo_ = std::make_shared<Repository>(pool_);
    // The 24h is the lifetime of issued tokens; TokensAreStoredOnlyAsDigests checks it as the gap
    // between created_at and expires_at.
    service_ = std::make_shared<Service>(repo_, timeutil::BusinessClock(nullptr), 24h);
  }
  // The role matrix lives in the process, not in the database, so a fresh database does not reset
  // it. Without this call the grants loaded by RoleMatrixLoadAndFailedReload would still be in
  // force for a test that runs after it.
  void TearDown() override { SetRoleMatrix({}); }

  // `perms` is the raw JSON text of the overrides and may be malformed on purpose; nullopt stores
  // SQL NULL. The password is a placeholder, since these tests sign in by token and not by
  // password.
  int64_t AddUser(const std::string& email, const std::string& role, bool active = true,
                  std::optional<std::string> perms = std::nullopt) {
    CreateUserParams p{"User " + email,  email, "$2b$10$notarealhash", role,
                       std::move(perms), active};
    return CreateUser(*pool_, p).id;
  }
  // $1 fills both the code and the name. The returned id is needed before a store can be added,
  // because a store must point at an existing warehouse.
  int64_t AddWarehouse(const std::string& code) {
    return pool_->QueryRow("INSERT INTO warehouses (code, name) VALUES ($1, $1) RETURNING id", code)
        .Int64(0);
  }
  int64_t AddStore(const std::string& code, bool active, int64_t warehouse_id) {
    CreateStoreParams p;
    p.code = code;
    p.name = "Store " + code;
    p.is_active = active;
    p.warehouse_id = warehouse_id;
    return CreateStore(*pool_, p).id;
  }
  // The code is built from the user id, so user 7 gets "C7" and two users cannot collide; call it
  // once per user. The casts give $1 one type although it serves both as text and as a number.
  // CASE without ELSE yields NULL, which leaves the customer undeleted.
  void AddCustomer(int64_t user_id, bool ecom_admin, bool deleted = false) {
    pool_->Exec(
        "INSERT INTO customers (code, name, user_id, is_ecommerce_admin, deleted_at) "
        "VALUES ('C' || $1::bigint, 'Customer', $1::bigint, $2, CASE WHEN $3 THEN now() END)",
        user_id, ecom_admin, deleted);
  }
  // Returns a complete header value and inserts a new token row on each call, so two calls for one
  // user give two separate tokens. The prefix is seven characters long, which is why tests use
  // substr(7) to get the raw token back.
  std::string Bearer(int64_t user_id) {
    return "Bearer " + service_->CreateAccessToken(user_id).token;
  }

  std::shared_ptr<database::Pool> pool_;
  // Shared with the service, so a token the service issues can be read back or deleted here
  // directly.
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<Service> service_;
};

// Overrides are taken whole or dropped whole: one value that is not a boolean discards the valid
// entries next to it. A dropped set reads as nullopt, which is not the same as a stored "{}", an
// empty but present map.
TEST_F(IdentityDB, LoadsOverridesAsAWholeOrNotAtAll) {
  struct Case {
    const char* stored;  // nullptr: SQL NULL
    Permissions want;
  };
  // The fifth case shows the rule: "sales.pos.create" is a proper true, but "hr.clockin" holds the
  // string "yes", so neither survives. JSON null counts as no overrides, like SQL NULL, and an
  // array is refused because it is not an object.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"null", std::nullopt},
      {"{}", PermissionMap{}},
      {"{\"sales.*\": false, \"sales.pos.create\": true}",
       PermissionMap{{"sales.*", false}, {"sales.pos.create", true}}},
      {"{\"sales.pos.create\": true, \"hr.clockin\": \"yes\"}", std::nullopt},
      {"[\"sales.pos.create\"]", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::optional<std::string> stored;
    if (c.stored) stored = c.stored;
    int64_t id = AddUser("perm" + std::to_string(n++) + "@example.test", "gm", true, stored);
    EXPECT_EQ(repo_->UserByID(id).permissions, c.want) << (c.stored ? c.stored : "NULL");
  }
}

// Runs every role against four customer links and with or without a stored "pos", and compares the
// loaded value with DeriveApplicationAccess. That function is thus the reference here, so the
// block after the loops repeats key cases with literal results.
TEST_F(IdentityDB, DerivedApplicationAccessForEveryRole) {
  std::vector<std::string> roles(kAllRoles.begin(), kAllRoles.end());
  // Covers a role name outside the built-in list, which must still load and derive some access.
  roles.push_back("custom_role");
  enum Link { kNone, kPlain, kAdmin, kDeletedAdmin };
  int n = 0;
  for (const auto& role : roles) {
    for (Link link : {kNone, kPlain, kAdmin, kDeletedAdmin}) {
      for (bool stored_pos : {false, true}) {
        int64_t id = AddUser("u" + std::to_string(n++) + "@example.test", role);
        // kAdmin and kDeletedAdmin both set the storefront flag; they differ only in deleted_at.
        // The expectation below passes true for kAdmin alone, so a soft-deleted customer must not
        // grant storefront administration.
        if (link != kNone) AddCustomer(id, link != kPlain, link == kDeletedAdmin);
        if (stored_pos) SetUserApplicationAccess(*pool_, "pos", id);
        std::string want = stored_pos ? "pos" : DeriveApplicationAccess(role, link == kAdmin);
        EXPECT_EQ(repo_->UserByID(id).application_access, want)
            << role << " link " << link << " stored pos " << stored_pos;
      }
    }
  }
  // The cases the rules single out, spelled out.
  int64_t cashier = AddUser("cashier@example.test", "cashier");
  // The storefront flag changes the result for a buyer but not for a cashier, whose own access
  // stays "pos".
  AddCustomer(cashier, true);
  EXPECT_EQ(repo_->UserByID(cashier).application_access, "pos");
  int64_t buyer = AddUser("buyer@example.test", "buyer");
  AddCustomer(buyer, true);
  EXPECT_EQ(repo_->UserByID(buyer).application_access, "ecommerce_admin");
  int64_t admin = AddUser("admin@example.test", "admin");
  SetUserApplicationAccess(*pool_, "pos", admin);
  EXPECT_EQ(repo_->UserByID(admin).application_access, "pos");
  int64_t driver = AddUser("driver@example.test", "employee");
  // Of the stored values only "pos" overrides the derived one. A stored "driver" is ignored and
  // the employee role decides, giving "erp".
  SetUserApplicationAccess(*pool_, "driver", driver);
  EXPECT_EQ(repo_->UserByID(driver).application_access, "erp");
}

// The order of the memberships must not matter, so they are added out of order: store C first,
// then the closed A, then B. "First" refers to the order of the stores themselves.
TEST_F(IdentityDB, WarehouseOfTheFirstActiveStore) {
  int64_t w1 = AddWarehouse("W1");
  int64_t w2 = AddWarehouse("W2");
  int64_t w3 = AddWarehouse("W3");
  int64_t closed = AddStore("A", false, w1);
  int64_t first = AddStore("B", true, w2);
  int64_t later = AddStore("C", true, w3);
  int64_t u = AddUser("clerk@example.test", "store_manager");
  EXPECT_FALSE(repo_->UserByID(u).warehouse_id.has_value());
  AddStoreUser(*pool_, later, u);
  AddStoreUser(*pool_, closed, u);
  // Closed store A comes before C but is passed over, so the warehouse is that of C.
  EXPECT_EQ(repo_->UserByID(u).warehouse_id, w3);
  AddStoreUser(*pool_, first, u);
  // B has the newest membership yet wins over C, because B comes earlier among the active stores.
  EXPECT_EQ(repo_->UserByID(u).warehouse_id, w2);
}

// Authentication reads the token, its user and the user's stores in one
// statement, and sign-in the user with its parts; the user must come out as
// the one-by-one reads give it, also when a part cannot be read.
TEST_F(IdentityDB, TokenAndSignInLoadTheSameUserAsTheSeparateReads) {
  int64_t w1 = AddWarehouse("W1");
  int64_t w2 = AddWarehouse("W2");
  int64_t open_store = AddStore("O", true, w2);
  int64_t closed_store = AddStore("X", false, w1);
  // One user to build: its role, its store memberships in insertion order, and what is stored
  // about its access.
  struct Case {
    const char* name;
    const char* role;
    std::vector<int64_t> stores;
    const char* stored_access;  // nullptr: column default
    bool storefront_admin = false;
  };
  const std::vector<Case> cases = {
      {"no stores", "gm", {}, nullptr},
      {"open and closed store", "store_manager", {closed_store, open_store}, nullptr},
      {"closed store only", "store_manager", {closed_store}, nullptr},
      {"stored pos wins", "cashier", {open_store}, "pos"},
      {"administrator", "admin", {open_store}, nullptr},
      {"storefront administrator", "buyer", {}, nullptr, true},
  };
  // Compares field by field so that a mismatch names the field. It uses EXPECT and not ASSERT, so
  // one run reports all differences under the case name set by SCOPED_TRACE.
  auto same_user = [](const User& got, const User& want) {
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.email, want.email);
    EXPECT_EQ(got.password, want.password);
    EXPECT_EQ(got.role, want.role);
    EXPECT_EQ(got.is_active, want.is_active);
    EXPECT_EQ(got.application_access, want.application_access);
    EXPECT_EQ(got.warehouse_id, want.warehouse_id);
    EXPECT_EQ(got.created_at, want.created_at);
  };
  int n = 0;
  std::vector<std::string> emails;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emails.push_back("case" + std::to_string(++n) + "@example.test");
    int64_t u = AddUser(emails.back(), c.role);
    for (int64_t s : c.stores) AddStoreUser(*pool_, s, u);
    if (c.stored_access) SetUserApplicationAccess(*pool_, c.stored_access, u);
    if (c.storefront_admin) AddCustomer(u, true);
    same_user(repo_->UserByEmail(emails.back()), repo_->UserByID(u));
    NewAccessToken issued = service_->CreateAccessToken(u);
    // The store is asked by digest, so the raw token has to be hashed first; passing it as it is
    // would match no row.
    TokenWithUser got = repo_->TokenByHash(HashToken(issued.token));
    User want = repo_->UserByID(u);
    EXPECT_EQ(got.token.id, issued.row.id);
    EXPECT_EQ(got.user->id, want.id);
    EXPECT_EQ(got.user->email, want.email);
    EXPECT_EQ(got.user->role, want.role);
    EXPECT_EQ(got.user->is_active, want.is_active);
    EXPECT_EQ(got.user->application_access, want.application_access);
    EXPECT_EQ(got.user->warehouse_id, want.warehouse_id);
    EXPECT_EQ(got.user->created_at, want.created_at);
    // The token read fills the membership list even for a user with no stores. An empty list means
    // "read, and there are none", while nullopt would mean the list is not there. ASSERT guards
    // the dereference below.
    ASSERT_TRUE(got.user->store_memberships.has_value());
    std::vector<std::pair<int64_t, bool>> memberships;
    // Builds the expected list from the separate query, closed stores included with their flag.
    // Since vectors are compared, the order must agree too.
    for (const auto& m : StoreMembershipsForUser(*pool_, u)) {
      memberships.emplace_back(m.store_id, m.is_active);
    }
    EXPECT_EQ(*got.user->store_memberships, memberships);
    // The scope must come out the same from the user carried by the token and from the one loaded
    // by id; otherwise a user's visible stores would depend on how the user was read.
    EXPECT_EQ(LoadStoreScope(*pool_, *got.user), LoadStoreScope(*pool_, want));
  }
  // A part that cannot be read counts as absent, as in the one-by-one reads.
  pool_->Exec("ALTER TABLE customers RENAME TO customers_moved");
  // The customers table cannot be read during this second pass. Both reads must still succeed and
  // agree, instead of one of them failing.
  for (const std::string& email : emails) {
    SCOPED_TRACE(email);
    const User got = repo_->UserByEmail(email);
    same_user(got, repo_->UserByID(got.id));
  }
  // The last case is the buyer with the storefront flag. With customers unreadable the flag counts
  // as false, so the access drops to that of an ordinary buyer. This proves the loop above really
  // ran without that part.
  EXPECT_EQ(repo_->UserByEmail(emails.back()).application_access,
            DeriveApplicationAccess("buyer", false));
  pool_->Exec("ALTER TABLE customers_moved RENAME TO customers");
}

TEST_F(IdentityDB, MissingRowsAreNotFound) {
  // True only when the call throws an error that is ErrNotFound. A call that returns normally, or
  // that fails with a different errors::Error, gives false; an exception of another type escapes
  // and fails the test.
  auto is_not_found = [](auto&& fn) {
    try {
      fn();
    } catch (const errors::Error& e) {
      return errors::Is(e, ErrNotFound);
    }
    return false;
  };
  EXPECT_TRUE(is_not_found([&] { repo_->UserByID(999); }));
  EXPECT_TRUE(is_not_found([&] { repo_->UserByEmail("nobody@example.test"); }));
  EXPECT_TRUE(is_not_found([&] { repo_->TokenByHash(HashToken("x")); }));
  EXPECT_TRUE(is_not_found([&] { repo_->UpdateProfile(999, "n", std::nullopt, std::nullopt); }));
  EXPECT_TRUE(is_not_found([&] { repo_->SalesUserIDByEmployeeCode("EMP-001"); }));
  // E-mail is matched exactly.
  AddUser("Case@example.test", "gm");
  EXPECT_TRUE(is_not_found([&] { repo_->UserByEmail("case@example.test"); }));
  EXPECT_EQ(repo_->UserByEmail("Case@example.test").email, "Case@example.test");
}

// Checks the stored row column by column, then that the raw token signs in while the stored digest
// does not.
TEST_F(IdentityDB, TokensAreStoredOnlyAsDigests) {
  int64_t u = AddUser("tok@example.test", "gm");
  NewAccessToken issued = service_->CreateAccessToken(u);
  // The interval test leaves a minute either way around the 24h lifetime, so the two timestamps
  // need not come from the same instant: 23:59:30 passes, 23:58 does not. Later lines read the
  // columns by position, so their order matters.
  auto r = pool_->Query(
      "SELECT token, tokenable_type, tokenable_id, name, abilities, "
      "expires_at - created_at BETWEEN interval '23 hours 59 minutes' AND interval '24 hours 1 "
      "minute', last_used_at IS NULL FROM personal_access_tokens");
  ASSERT_EQ(r.Rows(), 1);
  std::string stored = r.String(0, 0);
  EXPECT_EQ(stored, HashToken(issued.token));
  // The digest must be exactly 64 characters of lowercase hex, and the raw token must not appear
  // inside it.
  EXPECT_EQ(stored.size(), 64u);
  EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(stored.find(issued.token), std::string::npos);
  EXPECT_EQ(r.String(0, 1), "App\\Models\\User");
  EXPECT_EQ(r.Int64(0, 2), u);
  EXPECT_EQ(r.String(0, 3), "api");
  EXPECT_EQ(r.String(0, 4), "*");
  EXPECT_TRUE(r.Bool(0, 5));
  EXPECT_TRUE(r.Bool(0, 6));
  // Nothing else in the database holds the token either.
  EXPECT_EQ(
      pool_->QueryRow("SELECT count(*) FROM personal_access_tokens WHERE token = $1", issued.token)
          .Int64(0),
      0);

  // Signing in also stamps last_used_at, which was NULL in the query above and is checked again
  // below. The table holds a single row, so that check needs no WHERE.
  Authenticated a = service_->Authenticate(issued.token);
  EXPECT_EQ(a.user->id, u);
  EXPECT_EQ(a.token_id, issued.row.id);
  EXPECT_FALSE(pool_->QueryRow("SELECT last_used_at IS NULL FROM personal_access_tokens").Bool(0));
  // The stored digest is not a credential.
  EXPECT_THROW(service_->Authenticate(stored), errors::Error);
}

// Sends requests through the real middleware. Only a disabled account is told so, with 403; a
// missing, malformed, unknown, expired or orphaned token gives the same 401 and code, so the
// answer does not reveal which it was.
TEST_F(IdentityDB, BearerAuthenticationOverTheDatabase) {
  int64_t active = AddUser("active@example.test", "gm");
  int64_t disabled = AddUser("disabled@example.test", "gm", false);
  int64_t gone = AddUser("gone@example.test", "gm");
  std::string valid = Bearer(active);
  std::string valid2 = Bearer(active);
  std::string off = Bearer(disabled);
  std::string orphan = Bearer(gone);
  // The token had to be issued while the user still existed. The request then carries a
  // well-formed token whose owner is gone.
  DeleteUser(*pool_, gone);
  // Built by hand because the service issues tokens that expire 24h ahead, and this one must
  // already be a minute past its expiry.
  Token old;
  old.tokenable_type = std::string(kTokenableUser);
  old.tokenable_id = active;
  old.name = "api";
  old.token_hash = HashToken("EXPIREDTOKEN");
  old.abilities = "*";
  old.expires_at = std::chrono::system_clock::now() - 1min;
  repo_->InsertToken(old);

  httpserver::Router r;
  r.Root()
      .Sub("/api", {Middleware(service_, {ScopeMiddleware(StoreScopeLoader(pool_))})})
      .Get("/me", [](httpserver::Request& req, httpserver::Response& res) {
        // Writes the user id and token id that the middleware attached to the request; reaching
        // this line at all means the request was let through.
        res.Write(std::to_string(UserFrom(req)->id) + "/" + std::to_string(TokenIDFrom(req)));
      });

  struct Case {
    const char* name;
    std::string header;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"missing", "", 401, "AUTHENTICATION_REQUIRED"},
      {"malformed", "Token " + valid.substr(7), 401, "AUTHENTICATION_REQUIRED"},
      {"unknown", "Bearer AAAAAAAAAAAAAAAAAAAAAAAAAA", 401, "AUTHENTICATION_REQUIRED"},
      {"expired", "Bearer EXPIREDTOKEN", 401, "AUTHENTICATION_REQUIRED"},
      {"user deleted", orphan, 401, "AUTHENTICATION_REQUIRED"},
      {"disabled", off, 403, "ACCOUNT_DISABLED"},
      {"valid", valid, 200, ""},
  };
  for (const auto& c : cases) {
    auto a = Call(r, "/api/me", c.header);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.code, c.code) << c.name;
  }
  // Two tokens of one user are independent: deleting one leaves the other.
  const logger::Logger quiet(logger::Level::Error, std::make_shared<logger::MemorySink>());
  // Signing in once with the raw token is a way to learn its row id, which DeleteToken needs. The
  // quiet logger keeps any log line in memory.
  repo_->DeleteToken(service_->Authenticate(valid.substr(7)).token_id, quiet);
  EXPECT_EQ(Call(r, "/api/me", valid).status, 401);
  EXPECT_EQ(Call(r, "/api/me", valid2).status, 200);
}

// The token is read and its last use stamped in one round trip: the stamp is
// written once for a token that signs in and never for one that is refused,
// with the expiry judged to the same instant as the answer.
TEST_F(IdentityDB, LastUseIsStampedWithTheReadOnlyForAcceptedTokens) {
  // A trigger notes each update of a token row here, so the test can count the stamps.
  // last_used_at alone could not show that a token was stamped twice.
  pool_->Exec("CREATE TABLE test_token_touches (token_id bigint NOT NULL)");
  // Any row in this table makes the trigger raise an error before it notes anything, which
  // simulates a stamp that cannot be written. It stays empty until the end of the test.
  pool_->Exec("CREATE TABLE test_touch_blocked (blocked boolean)");
  pool_->Exec(
      "CREATE FUNCTION test_note_touch() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF EXISTS (SELECT 1 FROM test_touch_blocked) THEN RAISE EXCEPTION 'stamp blocked'; END IF; "
      "INSERT INTO test_token_touches VALUES (NEW.id); RETURN NEW; END $$");
  // The trigger runs before the update and returns NEW; a BEFORE trigger that returned NULL would
  // silently cancel the stamp being counted.
  pool_->Exec(
      "CREATE TRIGGER test_note_touch BEFORE UPDATE ON personal_access_tokens "
      "FOR EACH ROW EXECUTE FUNCTION test_note_touch()");
  auto touches = [&](int64_t token_id) {
    return pool_->QueryRow("SELECT count(*) FROM test_token_touches WHERE token_id = $1", token_id)
        .Int64(0);
  };

  // A clock between two microseconds: an expiry at its microsecond is past.
  const TimePoint now =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + 250ms +
      std::chrono::nanoseconds(500);
  // The database keeps microseconds, so the half microsecond matters. With now at .2500005 s,
  // now_us is .250001 s. An expiry at now_us is still ahead and is accepted; one microsecond less
  // is .250000 s, already past, and is refused. Both the store and the service must draw the line
  // there.
  const TimePoint now_us = std::chrono::ceil<std::chrono::microseconds>(now);
  timeutil::BusinessClock clock(nullptr);
  // Freezes the service at the same instant that is passed to TokenForRequest, so the direct read
  // and the request judge expiry alike.
  clock.SetClock([now] { return now; });
  auto service = std::make_shared<Service>(repo_, clock, 24h);

  const int64_t active = AddUser("stamp@example.test", "gm");
  const int64_t disabled = AddUser("stampoff@example.test", "gm", false);
  const int64_t gone = AddUser("stampgone@example.test", "gm");
  struct Case {
    const char* name;
    int64_t user;
    std::string_view type;
    TimePoint expires;
    int status;
    const char* code;
  };
  // Two cases sign in; the rest are each refused for one reason. The wrong owner type uses the id
  // of an active user, so only the type can cause the refusal.
  const Case cases[] = {
      {"valid", active, kTokenableUser, now + 1h, 200, ""},
      {"expires at the answer's microsecond", active, kTokenableUser, now_us, 200, ""},
      {"expired a moment before", active, kTokenableUser, now_us - 1us, 401,
       "AUTHENTICATION_REQUIRED"},
      {"expired an hour ago", active, kTokenableUser, now - 1h, 401, "AUTHENTICATION_REQUIRED"},
      {"wrong owner type", active, "App\\Models\\Customer", now + 1h, 401,
       "AUTHENTICATION_REQUIRED"},
      {"disabled user", disabled, kTokenableUser, now + 1h, 403, "ACCOUNT_DISABLED"},
      {"user deleted", gone, kTokenableUser, now + 1h, 401, "AUTHENTICATION_REQUIRED"},
      {"revoked", active, kTokenableUser, now + 1h, 401, "AUTHENTICATION_REQUIRED"},
  };
  httpserver::Router r;
  r.Root()
      .Sub("/api", {Middleware(service)})
      .Get("/me", [](httpserver::Request& req, httpserver::Response& res) {
        res.Write(std::to_string(UserFrom(req)->id));
      });
  const logger::Logger quiet(logger::Level::Error, std::make_shared<logger::MemorySink>());
  std::vector<std::pair<std::string, int64_t>> accepted;  // raw token, id
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = "STAMPTOKEN" + std::to_string(++n);
    Token row;
    row.tokenable_type = std::string(c.type);
    row.tokenable_id = c.user;
    row.name = "api";
    row.token_hash = HashToken(raw);
    row.abilities = "*";
    row.expires_at = c.expires;
    const int64_t id = repo_->InsertToken(row);
    // The token is inserted before its user or the token itself is removed, so the read looks for
    // something that did exist.
    if (c.user == gone) DeleteUser(*pool_, gone);
    if (std::string_view(c.name) == "revoked") repo_->DeleteToken(id, quiet);
    const bool signs_in = c.status == 200;

    // The store's own answer: stamped in the same round trip, or not at all.
    if (std::string_view(c.name) == "revoked" || c.user == gone) {
      // A revoked token or a deleted user leaves nothing to return, so the read throws. The other
      // refused tokens are still returned, untouched, and it is the caller that turns them down.
      EXPECT_THROW(repo_->TokenForRequest(HashToken(raw), now), errors::Error);
    } else {
      TokenWithUser got = repo_->TokenForRequest(HashToken(raw), now);
      EXPECT_EQ(got.touched, signs_in);
      EXPECT_FALSE(got.token.last_used_at.has_value());  // read as it was before the stamp
    }
    EXPECT_EQ(touches(id), signs_in ? 1 : 0);

    testing::Answer a = Call(r, "/api/me", "Bearer " + raw);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.code, c.code);
    // Each accepted request adds one stamp: one from the direct read above and one from this call,
    // so 2. A middleware that stamped again after a touched read would make it 3.
    EXPECT_EQ(touches(id), signs_in ? 2 : 0);
    if (signs_in) accepted.emplace_back(raw, id);
  }
  ASSERT_EQ(accepted.size(), 2u);
  // Only the token row moves: its last use, nothing else.
  auto row = pool_->QueryRow(
      "SELECT last_used_at IS NOT NULL, updated_at = created_at FROM personal_access_tokens "
      "WHERE id = $1",
      accepted[0].second);
  EXPECT_TRUE(row.Bool(0));
  EXPECT_TRUE(row.Bool(1));
  // Two accepted tokens with two stamps each make 4, so no other token row was updated either.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM test_token_touches").Int64(0), 4);

  // A stamp that cannot be written leaves the request signed in, unstamped.
  pool_->Exec("INSERT INTO test_touch_blocked VALUES (true)");
  const auto& [raw, id] = accepted[0];
  // The trigger now raises an error, yet the read must still return the token and its user, with
  // touched false. The count below stays at 2 because the error comes before the trigger's insert.
  TokenWithUser got = repo_->TokenForRequest(HashToken(raw), now);
  EXPECT_FALSE(got.touched);
  EXPECT_EQ(got.token.id, id);
  testing::Answer a = Call(r, "/api/me", "Bearer " + raw);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, std::to_string(active));
  EXPECT_EQ(touches(id), 2);
}

// A signed-in user is built once and shared while its rows stay the same; any
// change to what the token read returns, made by whichever process, is seen
// by the next request.
TEST_F(IdentityDB, SharedUserFollowsEveryChangeOfItsRows) {
  // All changes below are made with plain SQL, past the repository and the service, as another
  // process would make them. A cache that was cleared only by the repository's own writes would
  // fail here.
  const int64_t w = AddWarehouse("WH-SHARE");
  const int64_t store = AddStore("SHARE", true, w);
  // The override denies "sales.*" at first, so the first change, which grants "sales.pos.create",
  // has a visible effect.
  const int64_t u = AddUser("share@example.test", "gm", true, "{\"sales.*\": false}");
  const std::string token = service_->CreateAccessToken(u).token;
  auto sign_in = [&] { return service_->Authenticate(token).user; };

  const std::shared_ptr<const User> first = sign_in();
  EXPECT_EQ(sign_in().get(), first.get());  // unchanged rows: the same user
  EXPECT_FALSE(first->Can("sales.pos.create"));

  // A change, and a predicate that must be false before it and true after it.
  struct Change {
    const char* name;
    const char* sql;  // $1: the user's id
    std::function<bool(const User&)> seen;
  };
  // The changes build on each other and their order counts: "store closed" needs the membership
  // added just before it. Every statement is run with the user id as its argument, hence the
  // otherwise idle "$1 > 0" in the last one.
  const Change changes[] = {
      {"overrides", "UPDATE users SET permissions = '{\"sales.pos.create\": true}' WHERE id = $1",
       [](const User& x) { return x.Can("sales.pos.create"); }},
      {"stored access", "UPDATE users SET application_access = 'pos' WHERE id = $1",
       [](const User& x) { return x.application_access == "pos"; }},
      {"role", "UPDATE users SET role = 'cashier' WHERE id = $1",
       [](const User& x) { return x.role == "cashier"; }},
      {"name", "UPDATE users SET name = 'Renamed' WHERE id = $1",
       [](const User& x) { return x.name == "Renamed"; }},
      {"password", "UPDATE users SET password = '$2b$10$another' WHERE id = $1",
       [](const User& x) { return x.password == "$2b$10$another"; }},
      {"store membership",
       "INSERT INTO store_users (store_id, user_id) SELECT id, $1 FROM stores WHERE code = 'SHARE'",
       [store, w](const User& x) {
         return x.store_memberships ==
                    std::optional<std::vector<std::pair<int64_t, bool>>>({{store, true}}) &&
                x.warehouse_id == w;
       }},
      {"store closed", "UPDATE stores SET is_active = false WHERE code = 'SHARE' AND $1 > 0",
       [store](const User& x) {
         // A closed store stays in the membership list with its flag false, while the warehouse
         // disappears, since only active stores supply one.
         return x.store_memberships ==
                    std::optional<std::vector<std::pair<int64_t, bool>>>({{store, false}}) &&
                !x.warehouse_id;
       }},
  };
  std::shared_ptr<const User> before = first;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    // Without this check a predicate that was already true would let a stale user pass.
    EXPECT_FALSE(c.seen(*before));
    pool_->Exec(c.sql, u);
    const std::shared_ptr<const User> after = sign_in();
    // `before` still owns the old user, so its memory cannot be reused and different addresses
    // really mean different objects. The sign-in after that must return the new object again,
    // which shows that sharing resumes.
    EXPECT_NE(after.get(), before.get());
    EXPECT_TRUE(c.seen(*after));
    EXPECT_EQ(sign_in().get(), after.get());
    before = after;
  }
  // Disabled since the last request: refused at once.
  pool_->Exec("UPDATE users SET is_active = false WHERE id = $1", u);
  try {
    // Authenticate must throw here even though a shared user that was active is still held. The
    // catch then checks the reason, which EXPECT_THROW could not do.
    sign_in();
    ADD_FAILURE() << "a disabled user signed in";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrAccountDisabled)) << e.what();
  }
}

TEST_F(IdentityDB, TokenDeletionThatFindsNothingIsLoggedAndSucceeds) {
  int64_t u = AddUser("del@example.test", "gm");
  auto sink = std::make_shared<logger::MemorySink>();
  const logger::Logger log(logger::Level::Debug, sink);
  NewAccessToken t = service_->CreateAccessToken(u);
  // A second token, so that after the first is deleted DeleteTokensByUser still has one to remove
  // and logs nothing.
  service_->CreateAccessToken(u);
  repo_->DeleteToken(t.row.id, log);
  EXPECT_TRUE(sink->Lines().empty());
  repo_->DeleteToken(t.row.id, log);
  // The log holds one line after this, from the repeated DeleteToken above. The same call further
  // down finds no tokens left and adds the second.
  repo_->DeleteTokensByUser(u, log);
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM personal_access_tokens").Int64(0), 0);
  EXPECT_EQ(sink->Lines().size(), 1u);
  repo_->DeleteTokensByUser(u, log);
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 2u);
  // Log lines are JSON objects. They name the token or the user concerned and a count of 0, so a
  // deletion that did nothing can be traced.
  auto first = boost::json::parse(lines[0]).as_object();
  EXPECT_EQ(first.at("level").as_string(), "WARN");
  EXPECT_EQ(first.at("msg").as_string(),
            "token_already_deleted");
  EXPECT_EQ(first.at("token_id").as_int64(), t.row.id);
  EXPECT_EQ(first.at("deleted_tokens").as_int64(), 0);
  auto second = boost::json::parse(lines[1]).as_object();
  EXPECT_EQ(second.at("msg").as_string(),
            "token_revocation_matched_nothing");
  EXPECT_EQ(second.at("user_id").as_int64(), u);
  EXPECT_EQ(second.at("deleted_tokens").as_int64(), 0);
}

TEST_F(IdentityDB, LastLoginMovesAtMostOnceAnHour) {
  int64_t u = AddUser("login@example.test", "gm");
  // Starts three hours back so that the later stamps, up to t0 + 61min, still lie in the past.
  auto t0 = std::chrono::system_clock::now() - 3h;
  auto updated_before = repo_->UserByID(u).updated_at;
  repo_->UpdateLastLogin(u, t0);
  auto stamp = [&] { return *repo_->UserByID(u).last_login_at; };
  // Compared in whole seconds, because the database does not keep the full precision of the system
  // clock.
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(stamp()),
            std::chrono::floor<std::chrono::seconds>(t0));
  // 59 minutes is within the hour, so t0 stays; 61 minutes is beyond it and replaces t0.
  repo_->UpdateLastLogin(u, t0 + 59min);
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(stamp()),
            std::chrono::floor<std::chrono::seconds>(t0));
  repo_->UpdateLastLogin(u, t0 + 61min);
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(stamp()),
            std::chrono::floor<std::chrono::seconds>(t0 + 61min));
  // Recording a login must not count as a change to the account, so updated_at stays where it was
  // before the first stamp.
  EXPECT_EQ(repo_->UserByID(u).updated_at, updated_before);
}

TEST_F(IdentityDB, ProfileChange) {
  int64_t u = AddUser("prof@example.test", "buyer");
  // nullopt means "leave as it is", not "clear": the e-mail keeps its value when only a name is
  // given.
  repo_->UpdateProfile(u, "New Name", std::nullopt, std::nullopt);
  User after = repo_->UserByID(u);
  EXPECT_EQ(after.name, "New Name");
  EXPECT_EQ(after.email, "prof@example.test");
}

TEST_F(IdentityDB, SalesEmployeeByNumber) {
  int64_t seller = AddUser("seller@example.test", "sales");
  int64_t idle = AddUser("idle@example.test", "sales", false);
  // Inserts an employee and returns the id of the employee row, not that of the linked user.
  auto employee = [&](const char* number, const char* dept, bool active, bool deleted,
                      std::optional<int64_t> user) {
    return pool_
        ->QueryRow(
            "INSERT INTO employees (employee_number, name, department, is_active, deleted_at, "
            "user_id) VALUES ($1, $1, $2, $3, CASE WHEN $4 THEN now() END, $5) RETURNING id",
            number, dept, active, deleted, user)
        .Int64(0);
  };
  // The only row that meets every condition. Each of the five after it breaks exactly one:
  // department, active flag, deletion, an inactive user, or no user at all.
  int64_t good = employee("EMP-SALES-0001", "sales", true, false, seller);
  employee("EMP-OPS-0001", "operations", true, false, seller);
  employee("EMP-SALES-0002", "sales", false, false, seller);
  employee("EMP-SALES-0003", "sales", true, true, seller);
  employee("EMP-SALES-0004", "sales", true, false, idle);
  employee("EMP-SALES-0005", "sales", true, false, std::nullopt);
  // The number is matched without regard to case, and the result is the employee row's id.
  EXPECT_EQ(repo_->SalesUserIDByEmployeeCode("emp-sales-0001"), good);
  for (const char* n :
       {"EMP-OPS-0001", "EMP-SALES-0002", "EMP-SALES-0003", "EMP-SALES-0004", "EMP-SALES-0005"}) {
    EXPECT_THROW(repo_->SalesUserIDByEmployeeCode(n), errors::Error) << n;
  }
}

TEST_F(IdentityDB, StoreQueries) {
  int64_t w1 = AddWarehouse("WH-1");
  int64_t w2 = AddWarehouse("WH-2");
  int64_t open = AddStore("S1", true, w1);
  int64_t closed = AddStore("S2", false, w2);
  int64_t u = AddUser("member@example.test", "cashier");
  int64_t other = AddUser("other@example.test", "cashier");

  AddStoreUser(*pool_, open, u);
  // Kept to prove that adding the same member again leaves the first row in place, creation time
  // included, instead of replacing it.
  auto first_created = ListStoreUsers(*pool_, open).at(0).created_at;
  AddStoreUser(*pool_, open, u);  // no error, first insert kept
  AddStoreUser(*pool_, closed, u);
  AddStoreUser(*pool_, open, other);
  auto members = ListStoreUsers(*pool_, open);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].user_id, u);
  EXPECT_EQ(members[0].created_at, first_created);
  EXPECT_EQ(members[0].user_email, "member@example.test");
  EXPECT_EQ(members[0].user_role, "cashier");

  // The user belongs to both stores, but only the open one is listed here and in the details
  // below.
  EXPECT_EQ(StoresForUser(*pool_, u), std::vector<int64_t>{open});
  auto details = StoreDetailsForUser(*pool_, u);
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].code, "S1");
  EXPECT_EQ(details[0].warehouse_id, w1);
  EXPECT_TRUE(IsStoreActive(*pool_, open));
  EXPECT_FALSE(IsStoreActive(*pool_, closed));
  // An unknown store counts as not active; it is not an error.
  EXPECT_FALSE(IsStoreActive(*pool_, 999));
  EXPECT_TRUE(IsUserInActiveStore(*pool_, u, open));
  EXPECT_FALSE(IsUserInActiveStore(*pool_, u, closed));
  EXPECT_EQ(WarehouseForStore(*pool_, open), w1);
  EXPECT_FALSE(WarehouseForStore(*pool_, closed).has_value());
  // Unlike WarehouseForStore, this one includes closed stores. The input gives w2, w1, w2; the
  // result drops the duplicate and comes back in ascending order.
  EXPECT_EQ(WarehousesForStores(*pool_, {closed, open, closed}), (std::vector<int64_t>{w1, w2}));
  EXPECT_TRUE(WarehousesForStores(*pool_, {}).empty());
  // Membership alone is asked here, so a closed store counts, while IsUserInActiveStore above says
  // no for the same pair. An empty list matches nobody.
  EXPECT_TRUE(UserInStores(*pool_, u, {closed}));
  EXPECT_FALSE(UserInStores(*pool_, other, {closed}));
  EXPECT_FALSE(UserInStores(*pool_, u, {}));

  // warehouse_id is left unset on purpose: the update must keep the stored w1 and not clear it.
  UpdateStoreParams up;
  up.id = open;
  up.code = "S1";
  up.name = "Renamed";
  up.is_active = true;
  up.latitude = decimal::Decimal::Parse("-6.2");
  up.longitude = decimal::Decimal::Parse("106.8166667");
  auto updated = UpdateStore(*pool_, up);
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->name, "Renamed");
  EXPECT_EQ(updated->warehouse_id, w1);
  EXPECT_EQ(updated->longitude->String(), "106.8166667");
  up.id = 999;
  // An id that matches no store gives an empty result instead of an exception.
  EXPECT_FALSE(UpdateStore(*pool_, up).has_value());
  EXPECT_EQ(GetStoreByID(*pool_, open)->name, "Renamed");
  auto list = ListStores(*pool_);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, open);
  auto locations = ListStoreLocations(*pool_);
  ASSERT_EQ(locations.size(), 2u);
  EXPECT_EQ(locations[0].latitude->String(), "-6.2");
  EXPECT_FALSE(locations[1].latitude.has_value());

  // The result is the number of rows removed, so repeating the removal gives 0 and no error.
  EXPECT_EQ(RemoveStoreUser(*pool_, open, other), 1);
  EXPECT_EQ(RemoveStoreUser(*pool_, open, other), 0);
  // Deleting a user or a store removes their memberships.
  DeleteUser(*pool_, u);
  EXPECT_TRUE(ListStoreUsers(*pool_, closed).empty());
  // The first member went with their user, so another is added to give DeleteStore a membership to
  // remove. The table is empty afterwards.
  AddStoreUser(*pool_, closed, other);
  EXPECT_EQ(DeleteStore(*pool_, closed), 1);
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM store_users").Int64(0), 0);
  // A store needs an existing warehouse, and a warehouse in use cannot go.
  CreateStoreParams bad;
  bad.code = "S9";
  bad.name = "No warehouse";
  bad.warehouse_id = 999;
  // True only if the insert fails on the foreign key. Success or any other failure gives false, so
  // a store refused for a different reason does not pass.
  EXPECT_TRUE([&] {
    try {
      CreateStore(*pool_, bad);
    } catch (const std::exception& e) {
      return database::HasCode(e, database::kForeignKeyViolation);
    }
    return false;
  }());
}

// Shows how memberships decide the scope. An administrator, or a user with no memberships at all,
// is platform-wide; a user with memberships is limited to those stores that are active.
TEST_F(IdentityDB, StoreScopeFailsClosed) {
  int64_t w = AddWarehouse("WH");
  int64_t s1 = AddStore("S1", true, w);
  int64_t s2 = AddStore("S2", true, w);
  int64_t admin = AddUser("admin@example.test", "admin");
  int64_t loose = AddUser("loose@example.test", "store_manager");
  int64_t scoped = AddUser("scoped@example.test", "store_manager");
  int64_t stranded = AddUser("stranded@example.test", "store_manager");
  AddStoreUser(*pool_, s1, admin);
  // Added in reverse so that the expected "s1,s2," shows the ids sorted and not in order of
  // insertion.
  AddStoreUser(*pool_, s2, scoped);
  AddStoreUser(*pool_, s1, scoped);
  AddStoreUser(*pool_, s2, stranded);

  httpserver::Router r;
  r.Root()
      .Sub("/api", {Middleware(service_, {ScopeMiddleware(StoreScopeLoader(pool_))})})
      .Get("/scope", [](httpserver::Request& req, httpserver::Response& res) {
        const auto& s = StoreScopeFrom(req);
        std::string out = s.PlatformWide() ? "wide" : "only:";
        if (!s.PlatformWide()) {
          for (auto id : *s.StoreIDs()) out += std::to_string(id) + ",";
        }
        // Asks for a binding without naming a store. It succeeds for a platform-wide scope or one
        // with a single store; with two stores the choice is ambiguous, and with none there is
        // nothing to bind to.
        auto b = s.ResolveStoreBinding(std::nullopt);
        out += b.ok ? " bind-ok" : " bind-refused";
        res.Write(out);
      });
  const std::string ids = std::to_string(s1) + "," + std::to_string(s2) + ",";
  EXPECT_EQ(Call(r, "/api/scope", Bearer(admin)).body, "wide bind-ok");
  EXPECT_EQ(Call(r, "/api/scope", Bearer(loose)).body, "wide bind-ok");
  EXPECT_EQ(Call(r, "/api/scope", Bearer(scoped)).body, "only:" + ids + " bind-refused");
  EXPECT_EQ(Call(r, "/api/scope", Bearer(stranded)).body,
            "only:" + std::to_string(s2) + ", bind-ok");

  // Deactivating the only store narrows the scope to nothing; it never widens it.
  pool_->Exec("UPDATE stores SET is_active = false WHERE id = $1", s2);
  // The user still has a membership row, so an empty list of stores must not be mistaken for
  // having no memberships, which would mean platform-wide.
  EXPECT_EQ(Call(r, "/api/scope", Bearer(stranded)).body, "only: bind-refused");
  // Losing one of two stores leaves a single candidate, so the binding that was refused before now
  // succeeds.
  EXPECT_EQ(Call(r, "/api/scope", Bearer(scoped)).body, "only:" + std::to_string(s1) + ", bind-ok");
  // The list of active stores alone cannot tell this user from one who never had a store. The row
  // count after it shows the membership that makes the difference.
  EXPECT_TRUE(StoresForUser(*pool_, stranded).empty());
  EXPECT_EQ(
      pool_->QueryRow("SELECT count(*) FROM store_users WHERE user_id = $1", stranded).Int64(0), 1);

  // A failing scope read stops the request with 500 before the handler.
  pool_->Exec("ALTER TABLE store_users RENAME TO store_users_moved");
  auto a = Call(r, "/api/scope", Bearer(scoped));
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.message, "Gagal memuat cakupan toko");
}

TEST_F(IdentityDB, RoleMatrixLoadAndFailedReload) {
  pool_->Exec("DELETE FROM role_permissions");  // start from none, not the seeded grants
  pool_->Exec(
      "INSERT INTO role_permissions (role, permission) VALUES ('gm', 'sales.*'), "
      "('gm', 'hr.clockin'), ('cashier', 'sales.pos.create')");
  const logger::Logger quiet(logger::Level::Error, std::make_shared<logger::MemorySink>());
  ASSERT_TRUE(ReloadRoleMatrix(*pool_, quiet));
  // The grants come back sorted, not in the order they were inserted above.
  EXPECT_EQ(GlobsFor("gm"), (Grants{"hr.clockin", "sales.*"}));
  User gm;
  // A user built in memory with only a role and no overrides, so the answers of Can come from the
  // process-wide matrix; "sales.reports.view" is covered by "sales.*".
  gm.role = "gm";
  EXPECT_TRUE(gm.Can("sales.reports.view"));

  auto sink = std::make_shared<logger::MemorySink>();
  const logger::Logger log(logger::Level::Debug, sink);
  pool_->Exec("ALTER TABLE role_permissions RENAME TO role_permissions_moved");
  // A failed reload reports false and logs one error line, and does not throw. Clearing the matrix
  // first would take every role's grants away during a database outage.
  EXPECT_FALSE(ReloadRoleMatrix(*pool_, log));
  EXPECT_TRUE(gm.Can("sales.reports.view"));  // the previous matrix stays
  ASSERT_EQ(sink->Lines().size(), 1u);
  auto line = boost::json::parse(sink->Lines()[0]).as_object();
  EXPECT_EQ(line.at("level").as_string(), "ERROR");
  EXPECT_EQ(line.at("msg").as_string(), "role_matrix_load_failed");
  EXPECT_TRUE(line.contains("err"));
}

}  // namespace
}  // namespace auth
