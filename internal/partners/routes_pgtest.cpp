// The /customers and /suppliers route groups through the router with real
// bearer authentication, the composite sales-access check and, where Redis is
// available, the shared idempotency guard.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/access/access.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/password.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/partners/handler.hpp"
#include "internal/partners/loginhooks.hpp"
#include "pkg/database/database.hpp"
#include "pkg/middleware/idempotency.hpp"
#include "pkg/redis/redis.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/golden/golden.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/testdb.hpp"

namespace partners {
namespace {

using namespace std::chrono_literals;

using routecall::Answer;

// Drives the customer and supplier routes end to end on a fresh database, from bearer token to
// stored row. SetUp wires pool, auth service, partner service and handler into the router with
// their middleware. The tests seed rows with AddUser and AddCustomer, turn user ids into headers
// with Bearer and send requests through Call. Call also feeds a golden recorder, which TearDown
// checks. The activity middleware and the first test share logged_, guarded by mu_. Without a
// database URL the tests skip, and without Redis the password reset tests do.
class PartnerRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("partner_routes")));
    // The matrix is process-wide, so it is emptied before the test and again in TearDown. With it
    // empty, a role such as warehouse grants nothing by itself and a 403 or 200 depends on the
    // overrides a test hands to AddUser.
    auth::SetRoleMatrix({});  // only overrides and the administrator roles grant anything
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    // The sequence callback captures this local copy, so it shares ownership of the pool instead
    // of depending on the fixture.
    auto pool = pool_;
    auto service = std::make_shared<Service>(
        std::make_shared<Repository>(pool_),
        [pool](std::string_view key, date::year_month_day bucket, database::DBTX* tx) {
          // Draws inside the given transaction, or straight on the pool when there is none.
          // Service::NextCode passes nullptr, so code allocation takes the pool branch.
          return seq::Next(tx ? *tx : *pool, key, bucket);
        },
        CustomerLoginHooks{DeactivateCustomerUser(), PurgeCustomerTokens()});
    auto handler = std::make_shared<Handler>(service);

    // Without a Redis URL redis_ stays null. The guard is still built with it, and the reset tests
    // look at redis_ to decide whether to skip.
    if (!testdb::RedisURL().empty()) {
      redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    }
    // A key is mandatory where the guard applies, which is why a reset without one expects 422.
    // The callback gives the guard the signed-in user's id, or 0 when the request has no user.
    middleware::Idempotency idem(
        redis_, {middleware::WithRequired(true), middleware::WithUserID([](const auto& req) {
                   const auth::User* u = auth::UserFrom(req);
                   return u ? u->id : int64_t{0};
                 })});

    auto authenticated =
        auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    // Stands in for the activity log: records who it saw, inside authentication.
    httpserver::Middleware activity = [this](httpserver::Request& req, httpserver::Response& res,
                                             const httpserver::Handler& next) {
      // The handler runs first, so a line is written only after the inner chain has returned. A
      // request refused by authentication does not get this far and leaves no line.
      next(req, res);
      std::lock_guard lock(mu_);
      const auth::User* u = auth::UserFrom(req);
      logged_.push_back(req.method + " " + req.path + " by " + (u ? std::to_string(u->id) : "-"));
    };
    auto& api = router_.Root().Sub("/api/v1");
    // Customers also need the sales-access check and the idempotency guard, whereas suppliers get
    // only authentication and the activity log. Creating a customer in these tests sends no key
    // and still expects 201, so the guard is not demanded on that route.
    MountCustomers(api, handler,
                   {authenticated, activity, accesspolicy::RequireSalesAccess, idem.Handler()});
    MountSuppliers(api, handler, authenticated, activity);
  }
  void TearDown() override {
    auth::SetRoleMatrix({});
    // TearDown also runs for skipped tests. Those made no calls worth comparing, so checking their
    // recordings would report a false difference.
    if (!IsSkipped()) {
      EXPECT_EQ(golden_.Check(), "");
    }
  }

  // Inserts the user directly, with a fixed text in place of a password hash that
  // PasswordResetNeedsAPlatformWideCaller later compares against. The perms argument is the JSON
  // text of per-user overrides, and leaving it out gives the user only what the role grants.
  int64_t AddUser(const std::string& email, const std::string& role,
                  std::optional<std::string> perms = std::nullopt) {
    auth::CreateUserParams p{"User " + email,  email, "$2b$10$notarealhash", role,
                             std::move(perms), true};
    return auth::CreateUser(*pool_, p).id;
  }
  // Writes the row directly and so bypasses the service's checks and code sequence. The name is
  // built from the code, for example CUS-U1 becomes "Customer CUS-U1", which the profile test
  // relies on. The casts give $1 one type in both places it is used.
  int64_t AddCustomer(const std::string& code, std::optional<int64_t> user, bool ecom_admin) {
    return pool_
        ->QueryRow(
            "INSERT INTO customers (code, name, user_id, is_ecommerce_admin) "
            "VALUES ($1::text, 'Customer ' || $1::text, $2, $3) RETURNING id",
            code, user, ecom_admin)
        .Int64(0);
  }
  // Issues the token without a password login, so it works although AddUser stores no usable hash.
  std::string Bearer(int64_t user_id) {
    return "Bearer " + auth_->CreateAccessToken(user_id).token;
  }

  // Sends one request through the whole router and returns the parsed answer. An empty bearer, key
  // or body leaves out its header altogether, so the "no body" case is sent without a Content-Type
  // too.
  Answer Call(const std::string& method, const std::string& target, const std::string& bearer,
              const std::string& body = "", const std::string& idem_key = "") {
    httpserver::Request req = routecall::NewRequest(method, target, body);
    if (!bearer.empty()) req.headers.Set("Authorization", bearer);
    if (!idem_key.empty()) req.headers.Set("Idempotency-Key", idem_key);
    if (!body.empty()) req.headers.Set("Content-Type", "application/json");
    httpserver::Response res;
    router_.Handle(req, res);
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& f : res.headers.Fields()) headers.emplace_back(f.name, f.value);
    // A status still at 0 after the handler is recorded as 200. The recording happens before
    // parsing, so the golden data holds the body exactly as sent.
    golden_.Add(method, target, body, res.status == 0 ? 200 : res.status, headers, res.body);
    return routecall::Read(res);
  }

  std::shared_ptr<database::Pool> pool_;
  // Every answer of a test, held to tests/golden/data/partners/.
  golden::Recorder golden_{golden::CurrentTestName("partners"), golden::Masks::Default().WithDates()};
  std::shared_ptr<auth::Service> auth_;
  std::shared_ptr<redis::Client> redis_;
  httpserver::Router router_;
  std::mutex mu_;
  std::vector<std::string> logged_;
};

// Checks who may do what on the customer routes, by permission override, by storefront
// administrator flag and by administrator role.
TEST_F(PartnerRoutes, CustomerRoutesCheckPermissionsAndSalesAccess) {
  // This customer has no login user, so the delete further down is tested for a customer nobody
  // can sign in as.
  int64_t target = AddCustomer("CUS-900", std::nullopt, false);
  const std::string item = "/api/v1/customers/" + std::to_string(target);

  std::string staff = Bearer(AddUser("staff@example.com", "warehouse"));
  std::string creator = Bearer(
      AddUser("creator@example.com", "warehouse", R"({"masterdata.customers.create": true})"));
  std::string reader =
      Bearer(AddUser("reader@example.com", "warehouse", R"({"masterdata.customers.read": true})"));
  // Both buyers have the same role and no overrides. Only is_ecommerce_admin on their customer
  // rows differs, so the opposite results for them come from that flag.
  int64_t ecom_user = AddUser("ecom@example.com", "buyer");
  AddCustomer("CUS-U1", ecom_user, true);
  std::string ecom_admin = Bearer(ecom_user);
  int64_t buyer_user = AddUser("buyer@example.com", "buyer");
  AddCustomer("CUS-U2", buyer_user, false);
  std::string buyer = Bearer(buyer_user);
  std::string admin = Bearer(AddUser("admin@example.com", "admin"));

  const std::string body = R"({"name": "Toko Baru", "is_active": true})";
  struct Case {
    const char* name;
    std::string method, path, bearer, body;
    int status;
    const char* message;
  };
  // The cases run in order against the same customer. The reads and updates of item must come
  // before "administrator deletes", and the 404 cases after it depend on that delete having
  // happened.
  const Case cases[] = {
      {"no token", "GET", "/api/v1/customers", "", "", 401, "Unauthenticated"},
      {"staff without the permission", "GET", "/api/v1/customers", staff, "", 403, "Forbidden"},
      {"buyer is no sales user", "GET", item, buyer, "", 403, "Forbidden"},
      {"reader lists", "GET", "/api/v1/customers", reader, "", 200, ""},
      {"reader cannot update", "PUT", item, reader, body, 403, "Forbidden"},
      {"storefront administrator lists", "GET", "/api/v1/customers", ecom_admin, "", 200, ""},
      {"storefront administrator searches", "GET", "/api/v1/customers/search?q=900", ecom_admin, "",
       200, ""},
      {"storefront administrator reads", "GET", item, ecom_admin, "", 200, ""},
      {"storefront administrator updates", "PUT", item, ecom_admin, body, 200, ""},
      {"storefront administrator cannot create", "POST", "/api/v1/customers", ecom_admin, body, 403,
       "Forbidden"},
      {"storefront administrator cannot delete", "DELETE", item, ecom_admin, "", 403, "Forbidden"},
      {"creator creates", "POST", "/api/v1/customers", creator, body, 201, ""},
      {"creator cannot read", "GET", item, creator, "", 403, "Forbidden"},
      {"administrator deletes", "DELETE", item, admin, "", 204, ""},
      {"deleting twice", "DELETE", item, admin, "", 404, "Not found"},
      {"a deleted customer is not found", "GET", item, admin, "", 404, "Not found"},
      {"an id that is no number", "GET", "/api/v1/customers/abc", admin, "", 404, "Not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call(c.method, c.path, c.bearer, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.message, c.message);
  }
  // Only successful writes reach past the handler with a status below 400, and
  // the log always sees the signed-in user.
  std::lock_guard lock(mu_);
  // A line ending in " by -" would mean the activity log ran without a user. The "no token"
  // request is the one that would produce it if the log were placed outside authentication.
  for (const auto& line : logged_) EXPECT_EQ(line.find(" by -"), std::string::npos) << line;
}

// Covers the shape of list and search answers, and how bad input is turned into messages.
TEST_F(PartnerRoutes, CustomerAnswersListSearchAndDecodeFailures) {
  std::string admin = Bearer(AddUser("admin@example.com", "admin"));
  for (const char* name : {"Alfa", "Beta", "Gamma"}) {
    Answer a = Call("POST", "/api/v1/customers", admin,
                    std::string(R"({"name": ")") + name +
                        R"(", "credit_limit": 1250.555, "payment_terms": 7, "is_active": true})");
    ASSERT_EQ(a.status, 201);
    // The limit is sent as the number 1250.555, rounded to two places by ToWrite in the service,
    // and returned as text, so the comparison is with a string.
    EXPECT_EQ(a.body.at("data").at("credit_limit"), "1250.56");
    EXPECT_EQ(a.body.at("meta").at("request_id"), "req-1");
  }
  // Four matches at two per page make two pages, so page 2 is the last one and is full.
  Answer list = Call("GET", "/api/v1/customers?per_page=2&page=2&search=a", admin);
  ASSERT_EQ(list.status, 200);
  // "a" matches Alfa, Beta, Gamma and Pelanggan Umum (CUS-000).
  EXPECT_EQ(boost::json::serialize(list.body.at("meta").at("pagination")),
            R"({"current_page":2,"per_page":2,"total":4,"last_page":2})");
  EXPECT_EQ(list.body.at("data").as_array().size(), 2u);

  // Unusable paging values do not fail the request. Both fall back, to 20 rows per page and to
  // page 1.
  Answer fallback = Call("GET", "/api/v1/customers?per_page=abc&page=-1", admin);
  EXPECT_EQ(fallback.body.at("meta").at("pagination").at("per_page"), 20);
  EXPECT_EQ(fallback.body.at("meta").at("pagination").at("current_page"), 1);

  // A lower-case query matches the upper-case codes. The limit cuts the result to two rows, and a
  // search answer carries no pagination block.
  Answer search = Call("GET", "/api/v1/customers/search?q=cus-00&limit=2", admin);
  ASSERT_EQ(search.status, 200);
  EXPECT_EQ(search.body.at("data").as_array().size(), 2u);
  EXPECT_FALSE(search.body.at("meta").as_object().contains("pagination"));

  struct Case {
    const char* name;
    std::string body;
    const char* message;
  };
  // The failures come from different stages but must share status 400 and the code
  // VALIDATION_ERROR. The first ones fail while decoding the body, the negative limit and blank
  // name fail in the service, and the last two are refused by the database: a phone of 21
  // characters and a sales person id that does not exist.
  const Case cases[] = {
      {"no body", "", "Request body is required."},
      {"not JSON", "{", "Request body is not in the expected format."},
      {"broken JSON", "{]", "Request body is not valid JSON."},
      {"wrong type", R"({"name": 5})", "Field \"name\" has the wrong type."},
      {"decimal text that is no number", R"({"name": "X", "credit_limit": "abc"})",
       "Request body is not in the expected format."},
      {"negative limit", R"({"name": "X", "credit_limit": "-1"})",
       "credit_limit must not be negative"},
      {"blank name", R"({"name": "  "})", "name is required"},
      {"too long for the column", R"({"name": "X", "phone": "012345678901234567890"})",
       "One of the submitted values is too long."},
      {"unknown sales person", R"({"name": "X", "assigned_sales_id": 999})",
       "A referenced record does not exist."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call("POST", "/api/v1/customers", admin, c.body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.code, "VALIDATION_ERROR");
    EXPECT_EQ(a.message, c.message);
  }
  // An unknown status is refused rather than ignored, unlike the paging values above.
  Answer bad_status = Call("GET", "/api/v1/customers?status=archived", admin);
  EXPECT_EQ(bad_status.status, 400);
  EXPECT_EQ(bad_status.message, "status must be active or inactive");
}

// Follows one password reset through the guard, the access check, the password rules and a replay.
TEST_F(PartnerRoutes, PasswordResetIsGuardedBeforeTheAccessCheckAndReplays) {
  if (!redis_) GTEST_SKIP() << "TEST_REDIS_URL is not set";
  int64_t buyer_user = AddUser("buyer@example.com", "buyer");
  int64_t customer = AddCustomer("CUS-901", buyer_user, false);
  // Taken before the reset, so the same token can show afterwards that the old session has ended.
  std::string buyer_token = Bearer(buyer_user);
  int64_t ecom_user = AddUser("ecom@example.com", "buyer");
  AddCustomer("CUS-U1", ecom_user, true);
  std::string ecom_admin = Bearer(ecom_user);
  std::string staff = Bearer(AddUser("staff@example.com", "warehouse"));
  const std::string path = "/api/v1/customers/" + std::to_string(customer) + "/reset-password";
  const std::string body = R"({"password": "Str0ng-pass"})";

  // The guard runs first: no key answers 422 even for a user without access.
  Answer no_key = Call("POST", path, staff, body);
  EXPECT_EQ(no_key.status, 422);
  EXPECT_EQ(no_key.message, "Idempotency-Key header is required");
  // With a key the same user passes the guard and is stopped by the access check instead. The
  // unique prefix keeps the key from meeting an answer left in Redis by another run.
  EXPECT_EQ(Call("POST", path, staff, body, testdb::UniquePrefix() + "k").status, 403);

  // This password gets past the length check and is refused by the weakness check, as the message
  // shows.
  Answer weak = Call("POST", path, ecom_admin, R"({"password": "password123"})",
                     testdb::UniquePrefix() + "weak");
  EXPECT_EQ(weak.status, 400);
  EXPECT_EQ(weak.message, "password is too common or too simple to be allowed");

  // The key is kept in a variable because the second call must repeat it exactly to count as a
  // replay.
  const std::string key = testdb::UniquePrefix() + "reset";
  Answer first = Call("POST", path, ecom_admin, body, key);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(boost::json::serialize(first.body.at("data")), R"({"reset":true})");
  // Every earlier session of the buyer is gone.
  EXPECT_EQ(Call("GET", "/api/v1/customers/me", buyer_token).status, 401);

  // A repeat replays the stored answer without hashing again.
  pool_->Exec("UPDATE users SET password = 'untouched' WHERE id = $1", buyer_user);
  Answer again = Call("POST", path, ecom_admin, body, key);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(pool_->QueryRow("SELECT password FROM users WHERE id = $1", buyer_user).String(0),
            "untouched");
}

// Buyers belong to no store: only platform-wide staff may set their password.
TEST_F(PartnerRoutes, PasswordResetNeedsAPlatformWideCaller) {
  // The reset route needs an idempotency key, so this test cannot run without Redis either.
  if (!redis_) GTEST_SKIP() << "TEST_REDIS_URL is not set";
  int64_t buyer_user = AddUser("buyer@example.com", "buyer");
  int64_t customer = AddCustomer("CUS-902", buyer_user, false);
  // Both cashiers have the same role and the same grant. The store_users row given to one of them
  // below is the only difference, so it must be what decides between 403 and 200.
  const char* kGrants = R"({"masterdata.customers.update": true})";
  int64_t store_cashier = AddUser("cashier@example.com", "cashier", kGrants);
  int64_t free_cashier = AddUser("free@example.com", "cashier", kGrants);
  // The warehouse exists only because the store row needs a warehouse id.
  int64_t wh = pool_->QueryRow("INSERT INTO warehouses (code, name) VALUES ('W1', 'W1') "
                               "RETURNING id")
                   .Int64(0);
  int64_t store = pool_->QueryRow("INSERT INTO stores (code, name, warehouse_id) "
                                  "VALUES ('S1', 'S1', $1) RETURNING id",
                                  wh)
                      .Int64(0);
  pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)", store, store_cashier);
  const std::string path = "/api/v1/customers/" + std::to_string(customer) + "/reset-password";
  const std::string body = R"({"password": "Str0ng-pass"})";
  // Reads the column anew on each call, so it can be compared before and after a reset.
  auto stored_hash = [&] {
    return pool_->QueryRow("SELECT password FROM users WHERE id = $1", buyer_user).String(0);
  };
  std::string buyer_token = Bearer(buyer_user);

  Answer scoped = Call("POST", path, Bearer(store_cashier), body, testdb::UniquePrefix() + "s");
  EXPECT_EQ(scoped.status, 403);
  EXPECT_EQ(scoped.code, "FORBIDDEN");
  EXPECT_EQ(scoped.message, "Forbidden");
  // The status alone would not prove that nothing was written, so the stored text must still be
  // the one AddUser put there.
  EXPECT_EQ(stored_hash(), "$2b$10$notarealhash");
  EXPECT_EQ(Call("GET", "/api/v1/customers/me", buyer_token).status, 200);  // session kept
  // Refused before the customer is looked up: a missing one answers the same.
  EXPECT_EQ(Call("POST", "/api/v1/customers/999999/reset-password", Bearer(store_cashier), body,
                 testdb::UniquePrefix() + "m")
                .status,
            403);

  // The cashier without a store passes. A changed hash confirms that the reset really ran.
  Answer platform = Call("POST", path, Bearer(free_cashier), body, testdb::UniquePrefix() + "p");
  EXPECT_EQ(platform.status, 200) << platform.message;
  EXPECT_NE(stored_hash(), "$2b$10$notarealhash");
}

// Walks a supplier from creation to deletion, with a separate user for each level of permission.
TEST_F(PartnerRoutes, SupplierCrudAndPermissions) {
  std::string viewer =
      Bearer(AddUser("viewer@example.com", "warehouse", R"({"masterdata.suppliers.view": true})"));
  std::string editor = Bearer(
      AddUser("editor@example.com", "warehouse",
              R"({"masterdata.suppliers.view": true, "masterdata.suppliers.create": true, )"
              R"("masterdata.suppliers.update": true, "masterdata.suppliers.delete": true})"));
  std::string reader =
      Bearer(AddUser("reader@example.com", "warehouse", R"({"masterdata.suppliers.read": true})"));

  EXPECT_EQ(Call("GET", "/api/v1/suppliers", "").status, 401);
  EXPECT_EQ(Call("GET", "/api/v1/suppliers", reader).status, 403);  // the read code is .view
  EXPECT_EQ(Call("POST", "/api/v1/suppliers", viewer, R"({"name": "X"})").status, 403);

  // Each value sent here is changed on the way in: the name loses its outer spaces, terms of 0
  // become 30 and 100.005 is rounded to 100.01. The omitted is_active ends up false.
  Answer created =
      Call("POST", "/api/v1/suppliers", editor,
           R"({"name": " PT Sumber ", "payment_terms": 0, "credit_limit": "100.005"})");
  ASSERT_EQ(created.status, 201);
  const auto& d = created.body.at("data");
  EXPECT_EQ(d.at("code"), "SUP-001");
  EXPECT_EQ(d.at("name"), "PT Sumber");
  EXPECT_EQ(d.at("payment_terms"), 30);
  EXPECT_EQ(d.at("credit_limit"), "100.01");
  EXPECT_EQ(d.at("is_active"), false);
  const std::string item = "/api/v1/suppliers/" + std::to_string(d.at("id").as_int64());

  // The create answer is built from the written values without reading the row back. Comparing it
  // with a fresh GET proves that the two agree.
  Answer got = Call("GET", item, viewer);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body.at("data"), d);
  EXPECT_EQ(Call("PUT", item, viewer, R"({"name": "Y"})").status, 403);
  EXPECT_EQ(Call("DELETE", item, viewer).status, 403);

  Answer updated = Call("PUT", item, editor, R"({"name": "PT Sumber Baru", "is_active": true})");
  EXPECT_EQ(updated.status, 200);
  EXPECT_EQ(updated.body.at("data").at("name"), "PT Sumber Baru");
  // An update carries no code, so the one drawn at creation must survive it.
  EXPECT_EQ(updated.body.at("data").at("code"), "SUP-001");

  // The supplier was created inactive, so a total of 1 also proves that the update made it active.
  // A per_page of 0 falls back to 20.
  Answer list = Call("GET", "/api/v1/suppliers?status=active&per_page=0", viewer);
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(boost::json::serialize(list.body.at("meta").at("pagination")),
            R"({"current_page":1,"per_page":20,"total":1,"last_page":1})");
  // The status filter is case-sensitive: "active" is accepted above and "Active" is refused.
  EXPECT_EQ(Call("GET", "/api/v1/suppliers?status=Active", viewer).message,
            "status must be active or inactive");

  EXPECT_EQ(Call("DELETE", item, editor).status, 204);
  Answer twice = Call("DELETE", item, editor);
  EXPECT_EQ(twice.status, 404);
  EXPECT_EQ(twice.message, "Not found");
  EXPECT_EQ(Call("GET", item, viewer).status, 404);
  EXPECT_EQ(Call("POST", "/api/v1/suppliers", editor, R"({"name": "  "})").message,
            "name is required");
}

// Checks that a buyer's profile update changes just the keys that were sent, and that the address
// pointers tell a missing key from a null one.
TEST_F(PartnerRoutes, BuyerProfilePartialUpdateWithTriStateAddresses) {
  int64_t buyer_user = AddUser("buyer@example.com", "buyer");
  AddCustomer("CUS-U1", buyer_user, false);
  int64_t other_user = AddUser("other@example.com", "buyer");
  std::string buyer = Bearer(buyer_user);
  // Creates one address for any user, so the test has both an address the buyer owns and one that
  // belongs to somebody else.
  auto address = [&](int64_t user) {
    return pool_
        ->QueryRow(
            "INSERT INTO buyer_addresses (user_id, label, contact_name, line1) "
            "VALUES ($1, 'Kantor', 'Ana', 'Jl. Mawar 1') RETURNING id",
            user)
        .Int64(0);
  };
  std::string own = std::to_string(address(buyer_user));
  std::string foreign = std::to_string(address(other_user));

  // The warehouse user is refused at the access check. The administrator gets past it but has no
  // customer row, so the answer is 404 instead.
  EXPECT_EQ(Call("GET", "/api/v1/customers/me", Bearer(AddUser("staff@example.com", "warehouse")))
                .message,
            "Forbidden: application access required");
  EXPECT_EQ(
      Call("GET", "/api/v1/customers/me", Bearer(AddUser("admin@example.com", "admin"))).status,
      404);

  Answer got = Call("GET", "/api/v1/customers/me", buyer);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body.at("data").at("code"), "CUS-U1");
  // AddCustomer sets no phone, which gives the cases below a null to start from.
  EXPECT_TRUE(got.body.at("data").at("phone").is_null());

  // The *_after fields hold the profile expected after the request, including after a refused one.
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* message;
    const char* name_after;
    const char* phone_after;    // nullptr: JSON null
    std::string billing_after;  // "null" or the id
  };
  // The cases keep pointers from c_str(), so this string has to outlive the array.
  const std::string bad_format = "Request body is not in the expected format.";
  // Each case starts from the state the previous one left, so their order matters. Billing begins
  // as null, is set to the buyer's own address in the second case, stays through the cases that
  // omit or misuse it, and is cleared by the explicit null at the end.
  const Case cases[] = {
      {"an empty object changes nothing", "{}", 200, "", "Customer CUS-U1", nullptr, "null"},
      {"set billing to an own address", R"({"billing_address_id": )" + own + "}", 200, "",
       "Customer CUS-U1", nullptr, own},
      {"leaving the key out keeps it", R"({"phone": ""})", 200, "", "Customer CUS-U1", "", own},
      {"a null name keeps the name", R"({"name": null, "phone": "0812"})", 200, "",
       "Customer CUS-U1", "0812", own},
      {"the pointer as a string", R"({"billing_address_id": "12"})", 400, bad_format.c_str(),
       "Customer CUS-U1", "0812", own},
      {"the pointer as a fraction", R"({"billing_address_id": 1.5})", 400, bad_format.c_str(),
       "Customer CUS-U1", "0812", own},
      {"another buyer's address", R"({"name": "X", "billing_address_id": )" + foreign + "}", 400,
       "validation failed: billing_address_id must be one of your saved addresses",
       "Customer CUS-U1", "0812", own},
      {"a blank name", R"({"name": "   "})", 400, "validation failed: name tidak boleh kosong",
       "Customer CUS-U1", "0812", own},
      {"a name is stored as sent", R"({"name": " PT Baru "})", 200, "", " PT Baru ", "0812", own},
      {"null clears the pointer", R"({"billing_address_id": null})", 200, "", " PT Baru ", "0812",
       "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call("PUT", "/api/v1/customers/me", buyer, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.message, c.message);
    // Reading the profile back shows that a refused request wrote nothing. The case with another
    // buyer's address also sends the name "X", yet the name must stay "Customer CUS-U1".
    auto p = Call("GET", "/api/v1/customers/me", buyer).body.at("data");
    EXPECT_EQ(p.at("name"), c.name_after);
    // An empty phone and a missing one are different results: sending "" stores an empty string,
    // not null.
    if (c.phone_after) {
      EXPECT_EQ(p.at("phone"), c.phone_after);
    } else {
      EXPECT_TRUE(p.at("phone").is_null());
    }
    // Comparing serialized JSON lets one text field cover both outcomes, the word null or the
    // digits of the id.
    EXPECT_EQ(boost::json::serialize(p.at("billing_address_id")), c.billing_after);
  }
}

}  // namespace
}  // namespace partners
