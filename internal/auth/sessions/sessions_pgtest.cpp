// Sign-in, sign-out and the profile through the /auth routes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "internal/auth/flows_fixture.hpp"

namespace auth::flowstest {
namespace {

// Each case signs in through the route and compares the user's token count before and after:
// unchanged after a refusal, one higher after a success.
TEST_F(Flows, SignsInToEachApplication) {
  const std::string pw = "Rahasia-123";
  const std::map<std::string, std::string> email = {{"admin", "admin@erp.test"},
                                                    {"sales", "sales@erp.test"},
                                                    {"cashier", "kasir@erp.test"},
                                                    {"buyer", "buyer@shop.test"}};
  // The accounts share one password, so a case differs from the others only by role, target and
  // headers.
  for (const auto& [role, e] : email) AddUser(e, role, pw);

  // The texts are spelled out again here, so a change to the handler's wording fails the test.
  const std::string kStore =
      "Akun Anda tidak memiliki izin untuk mengakses B2B Storefront. Hanya "
      "akun pelanggan (Buyer) yang diizinkan.";
  const std::string kERP =
      "Akun ini tidak memiliki hak akses ke aplikasi ERP. Hubungi administrator.";
  const std::string kPOS =
      "Akun ini tidak memiliki hak akses ke aplikasi POS. Hubungi administrator.";
  const std::string kOther = "Akun Anda tidak memiliki akses ke aplikasi ini";
  struct Case {
    std::string role, app;
    Headers headers;
    std::string refusal;  // empty: signed in
    // Left empty in the refused cases, where it is not checked.
    std::string access;   // application_access answered
  };
  // The targets cover an exact name, one that needs trimming and lowering ("ERP "), an unknown one
  // ("gudang", which gets the general text) and none at all, which lets the user in with the
  // access they have.
  const Case cases[] = {
      {"admin", "erp", {}, "", "platform"},
      {"admin", "pos", {}, "", "platform"},
      {"admin", "ecommerce", {}, kStore, ""},  // not a storefront role
      {"sales", "", {}, "", "erp"},
      {"sales", "ERP ", {}, "", "erp"},
      {"sales", "pos", {}, kPOS, ""},
      {"sales", "gudang", {}, kOther, ""},
      {"cashier", "pos", {}, "", "pos"},
      {"cashier", "erp", {}, kERP, ""},
      {"buyer", "ecommerce", {}, "", "ecommerce"},
      {"buyer", "", {}, "", "ecommerce"},
      {"buyer", "erp", {}, kERP, ""},
      // Where the target comes from when the body has none.
      {"cashier", "", {{"X-Application", " POS"}}, "", "pos"},
      {"sales", "erp", {{"X-Application", "pos"}}, "", "erp"},
      {"sales", "", {{"X-Application", "erp"}, {"X-App", "pos"}}, "", "erp"},
      {"sales", "", {{"X-App", "pos"}}, kPOS, ""},
      {"cashier", "", {{"Origin", "http://10.0.0.5:3001"}}, kERP, ""},
      {"sales", "", {{"Referer", "https://kasir.example/pos/login"}}, kPOS, ""},
      {"sales", "", {{"Origin", "https://shop.example"}}, "", "erp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role + " -> '" + c.app + "'");
    const int64_t uid =
        pool_->QueryRow("SELECT id FROM users WHERE email = $1", email.at(c.role)).Int64(0);
    // Tokens pile up over the cases, since the same user signs in several times, so the count is
    // compared with this start value and not with a fixed number.
    const int64_t before = TokensOf(uid);
    auto a = Login(email.at(c.role), pw, c.app, c.headers);
    if (!c.refusal.empty()) {
      EXPECT_EQ(a.status, 403);
      EXPECT_EQ(a.Code(), "FORBIDDEN");
      EXPECT_EQ(a.Message(), c.refusal);
      EXPECT_EQ(TokensOf(uid), before);  // the refused token does not stay behind
      continue;
    }
    ASSERT_EQ(a.status, 200) << json::serialize(a.body);
    const auto& d = a.Data();
    EXPECT_EQ(d.at("user").at("email").as_string(), email.at(c.role));
    EXPECT_EQ(d.at("user").at("application_access").as_string(), c.access);
    EXPECT_FALSE(d.at("user").as_object().contains("password"));
    EXPECT_TRUE(d.at("permissions").is_object());
    // The "employee" key belongs to the profile read; the sign-in answer leaves it out altogether.
    EXPECT_FALSE(d.contains("employee"));
    EXPECT_EQ(a.body.at("meta").at("request_id").as_string(), "req-1");
    EXPECT_EQ(TokensOf(uid), before + 1);
    std::string token(d.at("token").as_string());
    // Shows that the token handed out really authenticates, beyond a row having been added.
    EXPECT_EQ(Call("GET", "/me", "", token).status, 200);
  }
  // The first sign-in stamped the time; later ones within the hour leave it.
  EXPECT_EQ(Count("SELECT count(*) FROM users WHERE last_login_at IS NULL AND id = $1",
                  pool_->QueryRow("SELECT id FROM users WHERE email = 'sales@erp.test'").Int64(0)),
            0);
}

// Bcrypt dominates the cost of a sign-in, so an outcome that skipped the comparison would answer
// noticeably faster and give away whether the account exists. The hasher's counters check that
// each outcome costs the same.
TEST_F(Flows, WrongPasswordAndUnknownEmailAnswerAlikeAtOneComparison) {
  AddUser("staff@erp.test", "sales", "Rahasia-123");
  AddUser("gone@erp.test", "sales", "Rahasia-123", /*active=*/false);
  struct Case {
    std::string email, password;
    int status;
    std::string code;
  };
  // The disabled account answers 403 with the right password and with a wrong one, because the
  // service tests is_active before the real password and compares against the dummy hash instead.
  const Case cases[] = {
      {"nobody@erp.test", "Rahasia-123", 401, "AUTHENTICATION_REQUIRED"},
      {"staff@erp.test", "rahasia-123", 401, "AUTHENTICATION_REQUIRED"},
      {" staff@erp.test", "Rahasia-123", 401, "AUTHENTICATION_REQUIRED"},  // used exactly as sent
      {"Staff@erp.test", "Rahasia-123", 401, "AUTHENTICATION_REQUIRED"},
      {"gone@erp.test", "Rahasia-123", 403, "ACCOUNT_DISABLED"},
      {"gone@erp.test", "wrong-one", 403, "ACCOUNT_DISABLED"},
      {"staff@erp.test", "Rahasia-123", 200, ""},
  };
  // Keeps the first 401 body. The later ones must match it as a whole, so that no field tells an
  // unknown e-mail from a wrong password.
  std::string refused_body;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email + " / " + c.password);
    // Clears what the set-up and the previous case counted, so the checks below see this sign-in
    // alone.
    hasher_->Reset();
    auto a = Login(c.email, c.password);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.Code(), c.code);
    EXPECT_EQ(hasher_->checks.load(), 1);
    EXPECT_EQ(hasher_->hashes.load(), 0);
    if (c.status == 401) {
      EXPECT_EQ(a.Message(), "Email tidak terdaftar atau password salah");
      if (refused_body.empty()) refused_body = json::serialize(a.body);
      EXPECT_EQ(json::serialize(a.body), refused_body);
    }
    if (c.status == 403) {
      EXPECT_EQ(a.Message(), "Akun Anda telah dinonaktifkan");
    }
  }

  // Bodies that never reach the look-up.
  hasher_->Reset();
  // The empty password is refused by the handler's own check; the missing body and the wrongly
  // typed field are refused while decoding.
  EXPECT_EQ(Login("staff@erp.test", "").Message(), "Email and password are required");
  EXPECT_EQ(Call("POST", "/login", "").Message(), "Request body is required.");
  EXPECT_EQ(Call("POST", "/login", "{\"email\": 5}").Message(),
            "Field \"email\" has the wrong type.");
  // No comparison at all: these requests were turned away before the service was called.
  EXPECT_EQ(hasher_->checks.load(), 0);
}

TEST_F(Flows, UnverifiedBuyerIsToldToVerify) {
  AddUnverifiedBuyer("Pembeli@Shop.test", "Rahasia-123");
  // Neither value counts as aimed elsewhere: no target, or the storefront the buyer may use. Both
  // therefore reach the verification check.
  for (std::string app : {"", "ecommerce"}) {
    auto a = Login("Pembeli@Shop.test", "Rahasia-123", app);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.Code(), "EMAIL_NOT_VERIFIED");
    EXPECT_EQ(a.Message(), "Email belum diverifikasi");
    // The address comes back with its capitals, as it was sent.
    EXPECT_EQ(json::serialize(a.body.at("error").at("details")),
              R"({"email":["Pembeli@Shop.test"]})");
  }
  // Aimed at the back office, the application gate answers instead.
  auto erp = Login("Pembeli@Shop.test", "Rahasia-123", "erp");
  // The service skips the verification check for an application the buyer cannot use and issues a
  // token; the gate then refuses the sign-in and deletes that token.
  EXPECT_EQ(erp.status, 403);
  EXPECT_EQ(erp.Code(), "FORBIDDEN");
  // Covers both ways of ending with no token: the first two sign-ins threw before one was issued,
  // and the third had its token revoked.
  EXPECT_EQ(
      Count("SELECT count(*) FROM personal_access_tokens WHERE tokenable_id = $1",
            pool_->QueryRow("SELECT id FROM users WHERE email = 'Pembeli@Shop.test'").Int64(0)),
      0);
}

TEST_F(Flows, SignOutRevokesTheTokenInUseOnly) {
  AddUser("staff@erp.test", "sales", "Rahasia-123");
  const std::string first = TokenOf("staff@erp.test", "Rahasia-123");
  const std::string second = TokenOf("staff@erp.test", "Rahasia-123");
  // Read after both sign-ins, so the difference below belongs to the sign-out alone.
  const int before = logged_;
  auto out = Call("POST", "/logout", "", first);
  EXPECT_EQ(out.status, 204);
  EXPECT_TRUE(out.body.is_null());
  EXPECT_EQ(logged_, before + 1);  // the signed-in routes pass the activity log
  EXPECT_EQ(Call("GET", "/me", "", first).status, 401);
  // The second sign-out fails at authentication, because the token it presents no longer exists.
  EXPECT_EQ(Call("POST", "/logout", "", first).status, 401);
  // Tokens are deleted by id, so the same user's other session goes on.
  EXPECT_EQ(Call("GET", "/me", "", second).status, 200);
  EXPECT_EQ(Call("POST", "/logout", "").status, 401);
}

TEST_F(Flows, StoreDetailsShowAddressAndPhoneWhenSet) {
  const int64_t uid = AddUser("staff@erp.test", "sales", "Rahasia-123");
  const int64_t wh = AddWarehouse();
  // The second store has an empty address and phone, to show what the answer does with unset
  // values.
  for (auto [code, address, phone] : {std::tuple{"TK-1", "Jl. <Satu> & Dua", "0812"},
                                      std::tuple{"TK-2", "", ""}}) {
    CreateStoreParams sp;
    sp.code = code;
    sp.name = std::string("Toko ") + code;
    sp.address = address;
    sp.phone = phone;
    sp.warehouse_id = wh;
    AddStoreUser(*pool_, CreateStore(*pool_, sp).id, uid);
  }
  auto a = Login("staff@erp.test", "Rahasia-123");
  ASSERT_EQ(a.status, 200);
  const auto& details = a.Data().at("store_details").as_array();
  ASSERT_EQ(details.size(), 2u);
  // The store created first has the lower id and so comes first. The markup characters in its
  // address must come through the JSON unchanged.
  EXPECT_EQ(details[0].at("address"), "Jl. <Satu> & Dua");
  EXPECT_EQ(details[0].at("phone"), "0812");
  // An empty store address or phone drops its key, unlike the linked customer's address, which is
  // answered as "".
  EXPECT_FALSE(details[1].as_object().contains("address"));
  EXPECT_FALSE(details[1].as_object().contains("phone"));
}

TEST_F(Flows, ProfileReadAndChange) {
  const int64_t uid = AddUser("staff@erp.test", "sales", "Rahasia-123");
  std::string token = TokenOf("staff@erp.test", "Rahasia-123");

  auto me = Call("GET", "/me", "", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_TRUE(me.Data().at("employee").is_null());
  // The profile read passes an empty token to the summary, which leaves the key out.
  EXPECT_FALSE(me.Data().contains("token"));
  EXPECT_FALSE(me.Data().contains("stores"));  // no active store
  // An empty store_details list is still shown, whereas the empty list of store ids above is left
  // out.
  EXPECT_EQ(json::serialize(me.Data().at("store_details")), "[]");
  // With no linked customer the object holds the flag alone, without an id, name or address.
  EXPECT_EQ(json::serialize(me.Data().at("customer")), R"({"is_ecommerce_admin":false})");
  EXPECT_FALSE(me.Data().at("user").as_object().contains("warehouse_id"));

  // A store membership shows in the summary with its warehouse.
  const int64_t wh = AddWarehouse();
  CreateStoreParams sp;
  sp.code = "TK-1";
  sp.name = "Toko Satu";
  sp.warehouse_id = wh;
  const int64_t store = CreateStore(*pool_, sp).id;
  AddStoreUser(*pool_, store, uid);
  // The same token is used again: the parts are looked up on each request, so the new membership
  // shows without a new sign-in.
  me = Call("GET", "/me", "", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(json::serialize(me.Data().at("stores")), "[" + std::to_string(store) + "]");
  EXPECT_EQ(me.Data().at("store_details").at(0).at("code").as_string(), "TK-1");
  EXPECT_FALSE(me.Data().at("store_details").at(0).as_object().contains("address"));
  // The user was given no warehouse of their own, so the summary fills in that of the first store.
  EXPECT_EQ(me.Data().at("user").at("warehouse_id").as_int64(), wh);

  struct Case {
    json::object body;
    std::string message;
  };
  // The cases follow the order of the service's rules. "Abcde1!" has 7 characters and fails on
  // length before its missing current_password is noticed; "abcdefgh" has 8, passes the length
  // rule and fails as too simple. Only the last case gets as far as comparing the current
  // password.
  const Case refusals[] = {
      {{}, "nothing to update"},
      {{{"current_password", "Rahasia-123"}}, "nothing to update"},
      {{{"password", "Abcde1!"}}, "password must be at least 8 characters"},
      {{{"password", "Password123"}, {"current_password", "Rahasia-123"}},
       "password is too common or too simple to be allowed"},
      {{{"password", "abcdefgh"}, {"current_password", "Rahasia-123"}},
       "password is too common or too simple to be allowed"},
      {{{"password", "Baru-Sekali-9"}}, "current_password is required to change password"},
      {{{"password", "Baru-Sekali-9"}, {"current_password", "wrong"}}, "invalid credentials"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(json::serialize(c.body));
    auto a = Call("PUT", "/me", json::serialize(c.body), token);
    // A wrong current password is a 400 as well, and the session survives it: the same token
    // serves the next request.
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.Code(), "VALIDATION_ERROR");
    EXPECT_EQ(a.Message(), c.message);
  }

  // Name only: kept exactly as sent; the session stays.
  auto renamed = Call("PUT", "/me", R"({"name":"  Siti  "})", token);
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.Data().at("name").as_string(), "  Siti  ");
  EXPECT_EQ(Call("GET", "/me", "", token).Data().at("user").at("name").as_string(), "  Siti  ");

  // A new password ends every session, this one included.
  const std::string other = TokenOf("staff@erp.test", "Rahasia-123");
  auto changed =
      Call("PUT", "/me", R"({"password":"Baru-Sekali-9","current_password":"Rahasia-123"})", token);
  // The tokens are deleted before the answer is built, yet the request succeeds, since the service
  // reloads the user by id and needs no token for that.
  ASSERT_EQ(changed.status, 200);
  EXPECT_EQ(changed.Data().at("email").as_string(), "staff@erp.test");
  EXPECT_EQ(Call("GET", "/me", "", token).status, 401);
  EXPECT_EQ(Call("GET", "/me", "", other).status, 401);
  // The old password no longer signs in and the new one does, so the stored hash was really
  // replaced.
  EXPECT_EQ(Login("staff@erp.test", "Rahasia-123").status, 401);
  EXPECT_EQ(Login("staff@erp.test", "Baru-Sekali-9").status, 200);
}

// The profile answer needs the token with its user and the last-use touch
// (two statements, one round trip), the user's active store ids and details,
// the storefront flag and the linked customer (the last four sent together):
// six statements in two round trips, none of them twice, whoever asks.
// Sign-in and the profile read each read the user and its parts once: what
// the user row, authentication and the answer need is never read twice.
TEST_F(Flows, SignInAndProfileReadRunEachStatementOnce) {
  const int64_t wh = AddWarehouse();
  auto store = [&](const char* code, bool active) {
    CreateStoreParams sp;
    sp.code = code;
    sp.name = std::string("Toko ") + code;
    sp.is_active = active;
    sp.warehouse_id = wh;
    return CreateStore(*pool_, sp).id;
  };
  const int64_t open = store("TK-1", true);
  // An inactive store: membership in it must not add a statement or a round trip.
  const int64_t closed = store("TK-2", false);

  struct Case {
    std::string name, email, role;
    std::vector<int64_t> stores;
    bool storefront_admin;
    const char* stored_access;  // nullptr: the column default
  };
  const Case cases[] = {
      {"store manager in an open and a closed store", "manager@erp.test", "store_manager",
       {open, closed}, false, nullptr},
      {"storefront administrator", "admin@shop.test", "buyer", {}, true, nullptr},
      {"cashier with stored pos access", "kasir@erp.test", "cashier", {open}, false, "pos"},
      {"administrator", "admin@erp.test", "admin", {open}, false, nullptr},
  };
  // Each request's statements, counted from the pool: none runs twice, and
  // every round trip the request made on the pool is in the count.
  auto expect_each_once = [&](int64_t acquires, int statements, int round_trips) {
    int total = 0;
    for (const auto& [sql, runs] : db_->Take()) {
      EXPECT_EQ(runs, 1) << sql;
      total += runs;
    }
    EXPECT_EQ(total, statements);
    EXPECT_EQ(pool_->Stats().acquires - acquires, round_trips);
  };
  // Sign-in: the user with its parts, the token, the last sign-in, and the
  // answer's stores, store details and customer (flag and row), the last
  // four sent together.
  constexpr int kSignInStatements = 7;
  // Three statements go out one at a time (user, token, last sign-in) and the four look-ups of the
  // parts go together: 3 + 4 = 7 statements in 3 + 1 = 4 round trips.
  constexpr int kSignInRoundTrips = 4;
  constexpr int kStatements = 6;
  constexpr int kRoundTrips = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t uid = AddUser(c.email, c.role, "Rahasia-123");
    for (int64_t s : c.stores) AddStoreUser(*pool_, s, uid);
    if (c.storefront_admin) {
      // The user id inside the code keeps it different for each user. Both uses of $1 are cast to
      // bigint so that the parameter has one type.
      pool_->Exec(
          "INSERT INTO customers (code, name, phone, city, user_id, is_ecommerce_admin) "
          "VALUES ('CUS-' || $1::bigint, 'Toko Maju', '0812', 'Bandung', $1::bigint, true)",
          uid);
    }
    if (c.stored_access) SetUserApplicationAccess(*pool_, c.stored_access, uid);
    // Discards the statements recorded during set-up, which would otherwise be counted as part of
    // the sign-in.
    db_->Take();
    const int64_t before_sign_in = pool_->Stats().acquires;
    const std::string token = TokenOf(c.email, "Rahasia-123");
    expect_each_once(before_sign_in, kSignInStatements, kSignInRoundTrips);

    const int64_t acquires = pool_->Stats().acquires;
    auto me = Call("GET", "/me", "", token);
    ASSERT_EQ(me.status, 200) << json::serialize(me.body);
    expect_each_once(acquires, kStatements, kRoundTrips);
  }
}

// A look-up that fails, here through a renamed column, leaves only its own
// part out of the profile answer; the other parts are answered as before.
TEST_F(Flows, FailedLookUpLeavesOnlyItsPartOut) {
  const int64_t uid = AddUser("staff@erp.test", "sales", "Rahasia-123");
  const int64_t wh = AddWarehouse();
  CreateStoreParams sp;
  sp.code = "TK-1";
  sp.name = "Toko Satu";
  sp.phone = "0812";
  sp.warehouse_id = wh;
  AddStoreUser(*pool_, CreateStore(*pool_, sp).id, uid);
  pool_->Exec(
      "INSERT INTO customers (code, name, phone, city, user_id, is_ecommerce_admin) "
      "VALUES ('CUS-X', 'Toko Maju', '0812', 'Bandung', $1, true)",
      uid);
  const std::string token = TokenOf("staff@erp.test", "Rahasia-123");
  // The answer with every column in place is the reference that the unaffected parts are compared
  // with.
  auto whole = Call("GET", "/me", "", token);
  ASSERT_EQ(whole.status, 200) << json::serialize(whole.body);

  // When only the flag's look-up fails, the linked customer's fields stay and the flag falls back
  // to false.
  json::object flag_lost = whole.Data().at("customer").as_object();
  flag_lost["is_ecommerce_admin"] = false;
  struct Case {
    std::string table, column, part;
    std::optional<json::value> answered;  // of the failed part; nullopt: left out
  };
  // Each column is read by the look-up of one part. Without stores.phone the details fail but the
  // store ids are still read; without customers.city the linked customer's fields are lost and the
  // flag stays true.
  const Case cases[] = {
      {"stores", "phone", "store_details", std::nullopt},
      {"customers", "is_ecommerce_admin", "customer", flag_lost},
      {"customers", "city", "customer", json::object{{"is_ecommerce_admin", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table + "." + c.column);
    // The renamed column makes the four reads fail when sent together, which leads the resolver to
    // run them one by one.
    pool_->Exec("ALTER TABLE " + c.table + " RENAME COLUMN " + c.column + " TO gone");
    auto me = Call("GET", "/me", "", token);
    // The name is restored before any assertion, because a failing ASSERT leaves the test at once
    // and the next case needs the column back.
    pool_->Exec("ALTER TABLE " + c.table + " RENAME COLUMN gone TO " + c.column);
    ASSERT_EQ(me.status, 200) << json::serialize(me.body);
    for (const char* part : {"stores", "store_details", "customer"}) {
      SCOPED_TRACE(part);
      const json::value* got = me.Data().if_contains(part);
      const json::value* want = whole.Data().if_contains(part);
      if (part == c.part) want = c.answered ? &*c.answered : nullptr;
      // Presence is compared first, so that the values below are read only when both sides have
      // the part.
      ASSERT_EQ(got != nullptr, want != nullptr);
      if (got) {
        EXPECT_EQ(*got, *want);
      }
    }
  }
}

TEST_F(Flows, StorefrontAdministratorIsShownAsSuch) {
  // The role alone gives plain "ecommerce" access; the flag on the customer row below is what
  // changes the access shown.
  const int64_t uid = AddUser("admin@shop.test", "buyer", "Rahasia-123");
  pool_->Exec(
      "INSERT INTO customers (code, name, phone, city, user_id, is_ecommerce_admin) "
      "VALUES ('CUS-X', 'Toko Maju', '0812', 'Bandung', $1, true)",
      uid);
  auto a = Login("admin@shop.test", "Rahasia-123", "ecommerce");
  ASSERT_EQ(a.status, 200) << json::serialize(a.body);
  EXPECT_EQ(a.Data().at("user").at("application_access").as_string(), "ecommerce_admin");
  const auto& c = a.Data().at("customer");
  EXPECT_EQ(c.at("is_ecommerce_admin").as_bool(), true);
  EXPECT_EQ(c.at("name").as_string(), "Toko Maju");
  // The insert sets no address. The linked customer's missing text is answered as an empty string,
  // with its key kept.
  EXPECT_EQ(c.at("address").as_string(), "");
  EXPECT_EQ(c.at("city").as_string(), "Bandung");
}

// Every account summary shows its stores and customer: a handler without the
// resolver of those parts is refused when it is built.
TEST(SessionHandler, WithoutTheAccountPartsItIsRefused) {
  // The null resolver becomes an empty std::function, and that is what the constructor refuses; it
  // does not test the service pointer.
  EXPECT_THROW(SessionHandler(nullptr, nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace auth::flowstest
