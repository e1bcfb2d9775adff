// Bearer authentication, the scope middleware and every route guard, each in
// front of a route this test mounts.
#include "internal/auth/middleware.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/auth/authtest_support.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/service.hpp"
#include "pkg/database/pgerror.hpp"

namespace auth {
namespace {

using httpserver::Request;
using httpserver::Response;
using testing::Answer;
using testing::Call;
using testing::FakeStore;
using namespace std::chrono_literals;

// One fixed instant for both the service's clock and the expiry times, so the cases one second
// either side of the limit, or exactly on it, give the same result on each run.
const TimePoint kNow = TimePoint(std::chrono::seconds(1'750'000'000));

// Access follows from the role with the ecommerce_admin flag off: "gm" gets erp, "cashier" pos,
// "buyer" ecommerce, "owner" and "admin" platform. No permission overrides are set, so the role
// matrix decides unless a test adds some.
User MakeUser(int64_t id, std::string role, bool active = true) {
  User u;
  u.id = id;
  u.name = "user" + std::to_string(id);
  u.role = std::move(role);
  u.is_active = active;
  u.application_access = DeriveApplicationAccess(u.role, false);
  return u;
}

// Echoes who the route saw: "user=<id> token=<id> scope=<wide|ids|none>".
void WhoAmI(Request& req, Response& res) {
  // A request without a user prints id 0, which lets the same route serve the anonymous cases.
  const User* u = UserFrom(req);
  std::string scope = "none";
  if (HasStoreScope(req)) {
    const auto& s = StoreScopeFrom(req);
    if (s.PlatformWide()) {
      scope = "wide";
    } else {
      scope = "";
      // Each id is followed by a comma, so stores 2 and 5 print as "2,5,". A loaded scope with no
      // stores prints nothing after "scope=", which keeps it apart from "none", where no scope was
      // loaded.
      for (auto id : *s.StoreIDs()) scope += std::to_string(id) + ",";
    }
  }
  res.Write("user=" + std::to_string(u ? u->id : 0) + " token=" + std::to_string(TokenIDFrom(req)) +
            " scope=" + scope);
}

// Runs the real service over an in-memory store, so the tests go through the actual token check
// and replace only the storage and the time.
class AuthMiddlewareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<FakeStore>();
    timeutil::BusinessClock clock(nullptr);
    // The clock is pinned before it is handed to the service, so expiry is judged against kNow.
    clock.SetClock([] { return kNow; });
    service_ = std::make_shared<Service>(store_, clock, 24h);
  }

  // A token whose row belongs to the user and expires at `expires`.
  std::string AddToken(int64_t token_id, User user, TimePoint expires) {
    // The text follows from the id, so 11 gives "TOKEN11". Using an id twice in one test would
    // replace the earlier row.
    std::string token = "TOKEN" + std::to_string(token_id);
    Token t;
    t.id = token_id;
    t.tokenable_type = std::string(kTokenableUser);
    t.tokenable_id = user.id;
    t.name = "api";
    t.token_hash = HashToken(token);
    t.expires_at = expires;
    // Rows are keyed by the hash, as the service looks them up; the plain token goes only to the
    // caller, for the request header.
    store_->tokens[t.token_hash] =
        TokenWithUser{t, std::make_shared<const User>(std::move(user))};
    return token;
  }

  // Shared with the service, so a test can alter rows, switch on failures or read the stamps after
  // the service was built.
  std::shared_ptr<FakeStore> store_;
  std::shared_ptr<Service> service_;
};

TEST_F(AuthMiddlewareTest, BearerExtraction) {
  struct Case {
    const char* header;  // nullptr: no header at all
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"Bearer ", std::nullopt},
      {"Bearer", std::nullopt},
      {"bearer abc", std::nullopt},
      {"BEARER abc", std::nullopt},
      {"abc", std::nullopt},
      {"Basic dXNlcjpwYXNz", std::nullopt},
      {"Bearer abc", "abc"},
      {"Bearer  abc", " abc"},  // taken as sent: it then fails as an unknown token
  };
  for (const auto& c : cases) {
    Request req;
    // A null header leaves the request without the field, which is a different case from a field
    // with an empty value.
    if (c.header) req.headers.Set("Authorization", c.header);
    auto got = BearerToken(req);
    // The view is copied into an owned string so that both sides of the comparison have the same
    // type.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.want)
        << (c.header ? c.header : "(none)");
  }
}

TEST_F(AuthMiddlewareTest, RequiredToken) {
  std::string valid = AddToken(11, MakeUser(1, "gm"), kNow + 1h);
  // Expiry equal to the current time is the boundary: this token still passes, while the next one,
  // a second older, is refused.
  std::string at_expiry = AddToken(12, MakeUser(1, "gm"), kNow);
  std::string expired = AddToken(13, MakeUser(1, "gm"), kNow - 1s);
  std::string disabled = AddToken(14, MakeUser(2, "gm", false), kNow + 1h);
  // Both faults at once show which answer wins: the expired token gives 401, so the disabled state
  // of the account is not revealed.
  std::string disabled_expired = AddToken(15, MakeUser(2, "gm", false), kNow - 1s);
  // User id 0 plays the row whose user no longer exists.
  std::string orphan = AddToken(16, MakeUser(0, "gm"), kNow + 1h);
  std::string foreign = AddToken(17, MakeUser(1, "gm"), kNow + 1h);
  // Only the owner type is changed on an otherwise valid row, so the 401 can come from nothing but
  // that check.
  store_->tokens[HashToken(foreign)].token.tokenable_type = "App\\Models\\Device";

  httpserver::Router r;
  // Middleware is mounted without extras here, so the route is reached as soon as the token
  // passes.
  r.Root().Sub("/api", {Middleware(service_)}).Get("/me", WhoAmI);

  struct Case {
    const char* name;
    std::string header;
    int status;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"missing", "", 401, "AUTHENTICATION_REQUIRED", "Unauthenticated"},
      {"prefix only", "Bearer ", 401, "AUTHENTICATION_REQUIRED", "Unauthenticated"},
      {"lower-case scheme", "bearer " + valid, 401, "AUTHENTICATION_REQUIRED", "Unauthenticated"},
      {"bare token", valid, 401, "AUTHENTICATION_REQUIRED", "Unauthenticated"},
      {"unknown", "Bearer NOSUCHTOKEN", 401, "AUTHENTICATION_REQUIRED", "Unauthenticated"},
      {"digest instead of token", "Bearer " + HashToken(valid), 401, "AUTHENTICATION_REQUIRED",
       "Unauthenticated"},
      {"expired", "Bearer " + expired, 401, "AUTHENTICATION_REQUIRED", "Unauthenticated"},
      {"expired and disabled", "Bearer " + disabled_expired, 401, "AUTHENTICATION_REQUIRED",
       "Unauthenticated"},
      {"user gone", "Bearer " + orphan, 401, "AUTHENTICATION_REQUIRED", "Unauthenticated"},
      {"not a user's token", "Bearer " + foreign, 401, "AUTHENTICATION_REQUIRED",
       "Unauthenticated"},
      {"disabled", "Bearer " + disabled, 403, "ACCOUNT_DISABLED", "Akun Anda telah dinonaktifkan"},
      {"valid", "Bearer " + valid, 200, "", ""},
      {"valid at the instant of expiry", "Bearer " + at_expiry, 200, "", ""},
  };
  // The name is printed with each failure because the cases share one loop and would otherwise
  // look alike.
  for (const auto& c : cases) {
    Answer a = Call(r, "/api/me", c.header);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.code, c.code) << c.name;
    EXPECT_EQ(a.message, c.message) << c.name;
  }
  // No scope middleware is mounted, so authentication alone must leave the scope at "none".
  EXPECT_EQ(Call(r, "/api/me", "Bearer " + valid).body, "user=1 token=11 scope=none");
  // Two stamps: one from the "valid" row of the table and one from the body check just above.
  // Another call with this token before this line would change the count.
  EXPECT_EQ(store_->touched[11], 2);
  EXPECT_EQ(store_->touched.count(13), 0u);  // refused tokens are not stamped
  EXPECT_EQ(store_->touched.count(14), 0u);

  // A failed stamp changes nothing; a failed look-up is no verdict on the
  // token: the client is told to try again, not signed out.
  store_->fail_touch = true;
  EXPECT_EQ(Call(r, "/api/me", "Bearer " + valid).status, 200);
  // Here the row exists and is valid, and only the look-up fails, so a 401 would be a wrong
  // statement about the token.
  store_->fail_lookup = true;
  Answer a = Call(r, "/api/me", "Bearer " + valid);
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.code, "INTERNAL_ERROR");
}

// A database that cannot answer (unreachable, pool full or closed, a statement
// cancelled by its time-out) is no verdict on the token: 503 with Retry-After,
// never the 401 that signs the client out.
TEST_F(AuthMiddlewareTest, UnreachableDatabaseIsAServerError) {
  // Replaces just the look-up, which throws the given error, so each case meets the middleware's
  // error handling by the same path.
  struct DownStore : FakeStore {
    errors::Error err;
    explicit DownStore(errors::Error e) : err(std::move(e)) {}
    TokenWithUser TokenByHash(const std::string&) override { throw err; }
  };
  // Some errors are bare and some wrapped with context, so recognising them must not depend on the
  // outermost error alone.
  const errors::Error cases[] = {
      errors::Error(&database::ErrConnection, "server closed the connection unexpectedly"),
      errors::Error(database::ErrPoolTimeout),
      errors::Wrap("token by hash", errors::Error(database::ErrPoolClosed)),
      errors::Wrap("token by hash",
                   database::PgError({.severity = "ERROR",
                                      .code = "57014",
                                      .message = "canceling statement due to statement timeout"})),
  };
  for (const auto& err : cases) {
    auto service = std::make_shared<Service>(std::make_shared<DownStore>(err),
                                             timeutil::BusinessClock(nullptr), 24h);
    // Both kinds of middleware are mounted because the optional one must not fall back to an
    // anonymous pass when a token was sent but could not be checked.
    httpserver::Router r;
    r.Root().Sub("/api", {Middleware(service)}).Get("/me", WhoAmI);
    r.Root().Sub("/open", {OptionalMiddleware(service)}).Get("/me", WhoAmI);
    for (const char* path : {"/api/me", "/open/me"}) {
      Answer a = Call(r, path, "Bearer TOKEN1");
      // An outage, or a pool that stayed full, answers "try again later".
      EXPECT_EQ(a.status, 503) << err.what() << " " << path;
      // Only the presence of the header is checked, since the waiting time may differ with the
      // kind of failure.
      EXPECT_FALSE(a.retry_after.empty()) << err.what() << " " << path;
      EXPECT_EQ(a.code, "INTERNAL_ERROR") << err.what() << " " << path;
      EXPECT_EQ(a.message, "Something went wrong") << err.what() << " " << path;
    }
  }
}

TEST_F(AuthMiddlewareTest, RefusalUsesTheStandardErrorBodyWithoutDetails) {
  httpserver::Router r;
  r.Root().Sub("/api", {Middleware(service_)}).Get("/me", WhoAmI);
  // The whole body is compared, trailing newline included, so an added field or a leaked detail
  // would fail the test.
  EXPECT_EQ(Call(r, "/api/me").body,
            "{\"error\":{\"code\":\"AUTHENTICATION_REQUIRED\",\"message\":\"Unauthenticated\"}}\n");
}

TEST_F(AuthMiddlewareTest, OptionalToken) {
  std::string valid = AddToken(21, MakeUser(3, "cashier"), kNow + 1h);
  std::string disabled = AddToken(22, MakeUser(4, "cashier", false), kNow + 1h);
  std::string expired = AddToken(23, MakeUser(3, "cashier"), kNow - 1h);
  httpserver::Router r;
  r.Root().Sub("/pub", {OptionalMiddleware(service_)}).Get("/x", WhoAmI);

  struct Case {
    const char* name;
    std::string header;
    int status;
    std::string body_or_code;
  };
  // The line runs between no usable token and a bad one: "Bearer " and "Basic abc" pass on as user
  // 0, while an unknown, expired or disabled one is refused although the route is open to
  // anonymous callers.
  const Case cases[] = {
      {"no token", "", 200, "user=0 token=0 scope=none"},
      {"prefix only", "Bearer ", 200, "user=0 token=0 scope=none"},
      {"other scheme", "Basic abc", 200, "user=0 token=0 scope=none"},
      {"valid", "Bearer " + valid, 200, "user=3 token=21 scope=none"},
      {"unknown is refused", "Bearer WRONG", 401, "AUTHENTICATION_REQUIRED"},
      {"expired is refused", "Bearer " + expired, 401, "AUTHENTICATION_REQUIRED"},
      {"disabled", "Bearer " + disabled, 403, "ACCOUNT_DISABLED"},
  };
  for (const auto& c : cases) {
    Answer a = Call(r, "/pub/x", c.header);
    EXPECT_EQ(a.status, c.status) << c.name;
    // The last column holds the full body when 200 is expected and the error code otherwise.
    EXPECT_EQ(a.status == 200 ? a.body : a.code, c.body_or_code) << c.name;
  }
}

TEST_F(AuthMiddlewareTest, ExtrasRunInsideTheCheckFirstOutermost) {
  std::string valid = AddToken(31, MakeUser(5, "gm"), kNow + 1h);
  std::vector<std::string> trace;
  auto tag = [&trace](std::string name) -> httpserver::Middleware {
    // The name is captured by value because the parameter is gone once tag returns; the trace is
    // captured by reference so that both extras write to the same list.
    return [&trace, name](Request& req, Response& res, const httpserver::Handler& next) {
      trace.push_back(name + (UserFrom(req) ? "+user" : "-user"));
      next(req, res);
    };
  };
  httpserver::Router r;
  r.Root().Sub("/api", {Middleware(service_, {tag("first"), tag("second")})}).Get("/x", WhoAmI);
  EXPECT_EQ(Call(r, "/api/x").status, 401);
  // Checked before the signed-in call, while the list can only hold entries made by the refused
  // request.
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(Call(r, "/api/x", "Bearer " + valid).status, 200);
  // The order shows that the first extra is outermost, and "+user" that the user was on the
  // request before either ran.
  EXPECT_EQ(trace, (std::vector<std::string>{"first+user", "second+user"}));
}

TEST_F(AuthMiddlewareTest, ScopeMiddleware) {
  std::string admin = AddToken(41, MakeUser(6, "admin"), kNow + 1h);
  std::string clerk = AddToken(42, MakeUser(7, "store_manager"), kNow + 1h);
  std::string closed = AddToken(43, MakeUser(8, "store_manager"), kNow + 1h);
  std::string broken = AddToken(44, MakeUser(9, "store_manager"), kNow + 1h);
  // Covers the loader's outcomes by user id: nullopt for platform-wide, a list of stores, an empty
  // list for no store, and a throw for user 9.
  ScopeLoader loader = [](const User& u) -> std::optional<std::vector<int64_t>> {
    if (u.id == 6) return std::nullopt;
    if (u.id == 7) return std::vector<int64_t>{5, 2};
    if (u.id == 8) return std::vector<int64_t>{};
    throw errors::Text("connection lost");
  };
  httpserver::Router r;
  r.Root().Sub("/api", {Middleware(service_, {ScopeMiddleware(loader)})}).Get("/x", WhoAmI);
  // Mounted without authentication, so the loader is not called for want of a user.
  r.Root().Sub("/open", {ScopeMiddleware(loader)}).Get("/x", WhoAmI);

  EXPECT_EQ(Call(r, "/api/x", "Bearer " + admin).body, "user=6 token=41 scope=wide");
  // The loader returned 5 before 2, yet the scope lists them in ascending order.
  EXPECT_EQ(Call(r, "/api/x", "Bearer " + clerk).body, "user=7 token=42 scope=2,5,");
  EXPECT_EQ(Call(r, "/api/x", "Bearer " + closed).body, "user=8 token=43 scope=");
  // A plain text error is not taken for a database outage, so this is a 500 with the scope
  // message, not the 503 of a lost connection.
  Answer a = Call(r, "/api/x", "Bearer " + broken);
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.code, "INTERNAL_ERROR");
  EXPECT_EQ(a.message, "Gagal memuat cakupan toko");
  // Without a user the scope middleware passes the request on untouched.
  EXPECT_EQ(Call(r, "/open/x").body, "user=0 token=0 scope=none");
}

// Each guard in front of its own test route, behind authentication.
class GuardTest : public AuthMiddlewareTest {
 protected:
  void SetUp() override {
    // The base set-up has to run as well, since it creates the store and service that Bearer and
    // the routes use.
    AuthMiddlewareTest::SetUp();
    // Roles missing here, such as "finance", "buyer" and "custom_role", are granted nothing by the
    // matrix; "owner" and "admin" pass without it.
    SetRoleMatrix({{"cashier", {"sales.pos.create"}}, {"gm", {"sales.*"}}});
  }
  // The matrix is shared by the whole process, so it is emptied to keep these grants out of other
  // tests.
  void TearDown() override { SetRoleMatrix({}); }

  // The user is taken by value, so a changed access applies to this token only and the caller's
  // user can be reused in later rows.
  std::string Bearer(User u, std::string access = "") {
    if (!access.empty()) u.application_access = std::move(access);
    return "Bearer " + AddToken(next_token_++, std::move(u), kNow + 1h);
  }

  // Goes up with each token, so every header made in a test has its own row in the store.
  int64_t next_token_ = 100;
};

TEST_F(GuardTest, EachGuard) {
  httpserver::Router r;
  auto& api = r.Root().Sub("/api", {Middleware(service_)});
  api.Get("/perm", WhoAmI, {RequirePermission("sales.sales-orders.view")});
  // The cashier lacks the first code and holds the second, so a pass shows that the search goes on
  // after a miss.
  api.Get("/anyperm", WhoAmI, {RequireAnyPermission({"inventory.stock.view", "sales.pos.create"})});
  api.Get("/app", WhoAmI, {RequireApp("ecommerce")});
  api.Get("/anyapp", WhoAmI, {RequireAnyApp({"pos", "erp"})});
  api.Get("/role", WhoAmI, {RequireRole({"gm", "custom_role"})});
  api.Get("/admin", WhoAmI, {RequireAdmin()});

  User gm = MakeUser(1, "gm");
  User cashier = MakeUser(2, "cashier");
  User owner = MakeUser(3, "owner");
  // The role has no entry in the matrix, so this user's pass on the permission route can come only
  // from the override set on the next line.
  User all_override = MakeUser(4, "finance");
  all_override.permissions = PermissionMap{{"sales.sales-orders.view", true}};
  User custom = MakeUser(5, "custom_role");
  User buyer = MakeUser(6, "buyer");
  // Later given "pos" as stored access: the app guard reads that value and not the role, so even
  // an owner is refused there.
  User owner_pos = MakeUser(7, "owner");

  struct Case {
    const char* name;
    const char* path;
    std::string header;
    int status;
    const char* message;  // empty when passed
  };
  // Each guard gets passes and refusals. For the role grant, the gm's "sales.*" covers
  // "sales.sales-orders.view"; the cashier holds only "sales.pos.create" and is refused. The admin
  // route refuses the finance user because overrides do not change the role.
  const std::vector<Case> cases = {
      {"permission: role grant", "/api/perm", Bearer(gm), 200, ""},
      {"permission: exact override", "/api/perm", Bearer(all_override), 200, ""},
      {"permission: owner", "/api/perm", Bearer(owner), 200, ""},
      {"permission: refused", "/api/perm", Bearer(cashier), 403, "Forbidden"},
      {"any permission: second code", "/api/anyperm", Bearer(cashier), 200, ""},
      {"any permission: none", "/api/anyperm", Bearer(custom), 403, "Forbidden"},
      {"app: ecommerce", "/api/app", Bearer(buyer), 200, ""},
      {"app: ecommerce_admin", "/api/app", Bearer(gm, "ecommerce_admin"), 200, ""},
      {"app: platform", "/api/app", Bearer(owner), 200, ""},
      {"app: erp refused", "/api/app", Bearer(gm), 403, "Forbidden: application access required"},
      {"app: pos refused", "/api/app", Bearer(cashier), 403,
       "Forbidden: application access required"},
      {"app: owner with stored pos", "/api/app", Bearer(owner_pos, "pos"), 403,
       "Forbidden: application access required"},
      {"any app: pos", "/api/anyapp", Bearer(cashier), 200, ""},
      {"any app: erp", "/api/anyapp", Bearer(gm), 200, ""},
      {"any app: ecommerce refused", "/api/anyapp", Bearer(buyer), 403,
       "Forbidden: application access required"},
      {"role: named", "/api/role", Bearer(gm), 200, ""},
      {"role: custom named", "/api/role", Bearer(custom), 200, ""},
      {"role: owner not named", "/api/role", Bearer(owner), 403, "Forbidden: role unauthorized"},
      {"admin: owner", "/api/admin", Bearer(owner), 200, ""},
      {"admin: gm with every override", "/api/admin", Bearer(all_override), 403,
       "Forbidden: role unauthorized"},
  };
  for (const auto& c : cases) {
    Answer a = Call(r, c.path, c.header);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.message, c.message) << c.name;
    // The message alone differs between guards; the code must be the same for each refusal.
    if (c.status == 403) {
      EXPECT_EQ(a.code, "FORBIDDEN") << c.name;
    }
  }
}

TEST_F(GuardTest, OrderAroundEachGuard) {
  // An admin would pass every guard below if active, so a refusal of this token must come from
  // authentication.
  std::string disabled = Bearer(MakeUser(9, "admin", false));
  bool reached = false;
  auto handler = [&reached](Request&, Response& res) {
    reached = true;
    res.Write("ok");
  };
  // Each guard is set up so that an active admin passes and a buyer does not, which lets the loop
  // use the same two users throughout.
  const std::vector<std::pair<const char*, httpserver::Middleware>> guards = {
      {"permission", RequirePermission("sales.pos.create")},
      {"any permission", RequireAnyPermission({"sales.pos.create"})},
      {"app", RequireApp("erp")},
      {"any app", RequireAnyApp({"erp"})},
      {"role", RequireRole({"admin"})},
      {"admin", RequireAdmin()},
  };
  for (const auto& [name, guard] : guards) {
    // A new router for each guard, because the same paths are mounted again.
    httpserver::Router r;
    r.Root().Sub("/opt", {OptionalMiddleware(service_)}).Get("/x", handler, {guard});
    r.Root().Sub("/req", {Middleware(service_)}).Get("/x", handler, {guard});
    r.Root().Get("/bare", handler, {guard});
    // The previous round ended with the handler reached, so the flag has to be cleared before the
    // refusals are checked.
    reached = false;
    // No user in the context: 401, never 403, and the handler is not reached.
    for (const char* path : {"/opt/x", "/bare"}) {
      // One path has optional authentication in front and the other none at all; the guard must
      // answer both alike.
      Answer a = Call(r, path);
      EXPECT_EQ(a.status, 401) << name << " " << path;
      EXPECT_EQ(a.code, "AUTHENTICATION_REQUIRED") << name << " " << path;
    }
    // Authentication answers before the guard sees anything.
    EXPECT_EQ(Call(r, "/req/x", "Bearer WRONG").code, "AUTHENTICATION_REQUIRED") << name;
    EXPECT_EQ(Call(r, "/req/x", disabled).code, "ACCOUNT_DISABLED") << name;
    EXPECT_FALSE(reached) << name;
    // A refused user never reaches the handler either.
    EXPECT_EQ(Call(r, "/req/x", Bearer(MakeUser(10, "buyer"))).code, "FORBIDDEN") << name;
    EXPECT_FALSE(reached) << name;
    // Last in the round, because it sets the flag. It also shows that the earlier refusals did not
    // come from a guard that lets nobody through.
    EXPECT_EQ(Call(r, "/req/x", Bearer(MakeUser(11, "admin"))).status, 200) << name;
    EXPECT_TRUE(reached) << name;
  }
}

}  // namespace
}  // namespace auth
