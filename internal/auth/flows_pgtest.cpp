// The /auth route group end to end through the router, against a fresh,
// fully migrated database: sign-in, sign-out, profile, registration,
// verification, password reset and the shared sign-in limit.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <tuple>

#include "cmd/server/foundation_routes.hpp"
#include "internal/auth/accounts.hpp"
#include "internal/auth/handler.hpp"
#include "internal/auth/hashpool.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/password.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/auth/storequeries.hpp"
#include "internal/auth/text.hpp"
#include "internal/auth/token.hpp"
#include "internal/mailer/mailer.hpp"
#include "pkg/database/database.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/golden/golden.hpp"
#include "tests/support/testdb.hpp"

namespace auth {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Counts every comparison and hash that the flows ask for.
class CountingHasher final : public PasswordHasher {
 public:
  // The counter rises before the pool is asked, so a call that throws is counted too.
  // ParallelGuessesStayWithinTheTries sends requests from several threads, hence the atomics.
  std::string Hash(std::string_view plain) const override {
    ++hashes;
    return pool_.Hash(plain);
  }
  bool Check(std::string_view hash, std::string_view plain) const override {
    ++checks;
    return pool_.Check(hash, plain);
  }
  // Earlier requests of a test hash and compare as well, so this is called right before the one
  // whose cost is checked.
  void Reset() { checks = hashes = 0; }

  mutable std::atomic<int> checks{0};
  mutable std::atomic<int> hashes{0};

 private:
  BcryptPool pool_{2};
};

// Keeps what would have been sent; `fail` makes every send throw.
class FakeMailer final : public mailer::Mailer {
 public:
  struct Mail {
    std::string to, subject, body;
  };
  // The failure check stands before the insertion, so a refused send leaves no entry for Count()
  // or Last() to find.
  void Send(const mailer::Context&, std::string_view to, std::string_view subject,
            std::string_view body) const override {
    if (fail) throw errors::Error(mailer::ErrDelivery);
    std::lock_guard lock(mu_);
    sent_.push_back({std::string(to), std::string(subject), std::string(body)});
  }
  std::vector<Mail> Sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  size_t Count() const { return Sent().size(); }
  // Throws when nothing was sent, which ends the test with a clear message where back() on an
  // empty vector would be undefined behaviour.
  Mail Last() const {
    auto all = Sent();
    if (all.empty()) throw std::runtime_error("no mail was sent");
    return all.back();
  }
  std::atomic<bool> fail{false};

 private:
  mutable std::mutex mu_;
  mutable std::vector<Mail> sent_;
};

// What a test sees of a response. Code() and Message() yield an empty string unless the body holds
// an error object, so a success can be compared with an empty code. Data() throws when there is no
// data object, as after a 204 with its null body.
struct Answer {
  int status = 0;
  json::value body;  // null when there was none
  std::string Code() const { return Str("error", "code"); }
  std::string Message() const { return Str("error", "message"); }
  const json::object& Data() const { return body.at("data").as_object(); }
  std::string Str(std::string_view a, std::string_view b) const {
    // Each level is checked for its type before the next look-up, so a null body, an absent member
    // and a value that is not a string all come out as the empty string instead of an exception.
    const auto* v = body.is_object() ? body.as_object().if_contains(a) : nullptr;
    if (!v || !v->is_object()) return "";
    const auto* w = v->as_object().if_contains(b);
    return w && w->is_string() ? std::string(w->as_string()) : "";
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Builds an address in the IPv6 documentation range from six random bytes. Bytes 0x0a and 0xbc
// print as the group abc, since %x drops leading zeros, and two bytes give at most four digits.
std::string RandomPeer() {
  unsigned char r[6];
  RAND_bytes(r, sizeof r);
  char buf[64];
  std::snprintf(buf, sizeof buf, "2001:db8:%x%x:%x%x:%x%x::7", r[0], r[1], r[2], r[3], r[4], r[5]);
  return buf;
}

// Takes the month in the process's local zone. For March 2025 tm_year is 125 and tm_mon is 2, and
// the added 1900 and 1 turn these offsets into 202503.
std::string YearMonthHere() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d", local.tm_year + 1900, local.tm_mon + 1);
  return buf;
}

// User 42 in March 2025 gives MBR-202503-000042. The tests use it to predict the number a
// registration will write, and to occupy that number beforehand.
std::string MemberNumberFor(int64_t user_id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "-%06lld", static_cast<long long>(user_id));
  return "MBR-" + YearMonthHere() + buf;
}

// Verification codes are drawn at random, so the requests that carry them differ.
golden::Masks FlowMasks() {
  golden::Masks m = golden::Masks::Default().WithDates();
  // After optional spaces the value must begin with a digit and go on with digits or spaces. So a
  // code with spaces around it or one digit short is masked too, while an error code such as
  // FORBIDDEN or an unquoted number stays visible in the recording.
  m.patterns.emplace_back(std::regex(R"re("code":" *[0-9][0-9 ]*")re"), R"("code":"<code>")");
  return m;
}

// Fixture for the whole route group: a new database per test, the services wired over it, and one
// router. Tests act through Call and its shorthands and look at the effects through pool_, mail_
// and hasher_. What Call records is compared with the golden data at the end, so a changed answer
// can fail a test even where no expectation names it.
class Flows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("auth_flows")));
    tokens_ = std::make_shared<const Service>(std::make_shared<Repository>(pool_),
                                              timeutil::BusinessClock(nullptr), 24h);
    hasher_ = std::make_shared<CountingHasher>();
    mail_ = std::make_shared<FakeMailer>();
    auto service = std::make_shared<AccountService>(
        tokens_, std::make_shared<AccountRepository>(pool_), hasher_);
    // The base address ends in two slashes, yet LastResetToken expects exactly one before
    // reset-password, so the service has to trim what it is given.
    service->WithMailer(mail_).WithStorefrontURL("https://shop.test//");
    handler_ = std::make_shared<Handler>(service);
    handler_->WithStoreResolver(UserStoreResolver(pool_))
        .WithStoreDetailsResolver(UserStoreDetailsResolver(pool_))
        .WithCustomerFlagsResolver(UserCustomerFlags(pool_));
    peer_ = RandomPeer();
    router_ = Build(nullptr);
  }
  void TearDown() override {
    // TearDown also runs when SetUp skipped, and then there is no recording to compare.
    if (!IsSkipped()) {
      EXPECT_EQ(golden_.Check(), "");
    }
  }

  // Mounts the same handler on a new router, so a test can add a second one with a real limiter
  // while users and tokens stay shared. The activity middleware captures this for its counter; the
  // router must therefore not outlive the fixture.
  std::unique_ptr<httpserver::Router> Build(httpserver::Middleware login_limiter) {
    auto r = std::make_unique<httpserver::Router>();
    auto& api = r->Root().Sub("/api/v1");
    auto authenticated = Middleware(tokens_, {ScopeMiddleware(StoreScopeLoader(pool_))});
    auto activity = [this](httpserver::Request& req, httpserver::Response& res,
                           const httpserver::Handler& next) {
      ++logged_;
      next(req, res);
    };
    Routes(api, handler_, {std::move(login_limiter), authenticated, activity});
    return r;
  }

  // Sends one request through the router in the calling thread, with no network between. A path is
  // relative to the group: /me becomes /api/v1/auth/me. An empty token leaves out the
  // Authorization header, and a null router means router_.
  Answer Call(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& token = "", const Headers& headers = {},
              const httpserver::Router* router = nullptr) {
    httpserver::Request req;
    req.method = method;
    req.path = req.target = "/api/v1/auth" + path;
    req.remote_ip = peer_;
    req.request_id = "req-1";
    req.body = body;
    if (!token.empty()) req.headers.Set("Authorization", "Bearer " + token);
    for (const auto& [k, v] : headers) req.headers.Set(k, v);
    httpserver::Response res;
    (router ? router : router_.get())->Handle(req, res);
    // Only the sequential part is recorded: parallel calls come in any order.
    if (std::this_thread::get_id() == main_thread_) {
      Headers got;
      for (const auto& f : res.headers.Fields()) got.emplace_back(f.name, f.value);
      golden_.Add(method, req.target, body, res.status == 0 ? 200 : res.status, got, res.body);
    }
    Answer a;
    // Handlers may leave the status at 0, which stands for 200; the recording applies the same
    // rule.
    a.status = res.status == 0 ? 200 : res.status;
    // An empty body stays the JSON null, which the sign-out test relies on. Anything that is not
    // JSON makes parse throw and fails the test.
    if (!res.body.empty()) a.body = json::parse(res.body);
    return a;
  }
  Answer Post(const std::string& path, const json::object& body, const Headers& headers = {}) {
    return Call("POST", path, json::serialize(body), "", headers);
  }
  Answer Login(const std::string& email, const std::string& password, const std::string& app = "",
               const Headers& headers = {}) {
    json::object b{{"email", email}, {"password", password}};
    // An empty app is left out of the body altogether, so the header cases test an absent member
    // and not an empty one.
    if (!app.empty()) b["app"] = app;
    return Post("/login", b, headers);
  }
  std::string TokenOf(const std::string& email, const std::string& password) {
    auto a = Login(email, password);
    EXPECT_EQ(a.status, 200) << json::serialize(a.body);
    return a.status == 200 ? std::string(a.Data().at("token").as_string()) : "";
  }

  int64_t AddUser(const std::string& email, const std::string& role, const std::string& password,
                  bool active = true) {
    CreateUserParams p{"User " + role, email, HashPassword(password), role, std::nullopt, active};
    return CreateUser(*pool_, p).id;
  }
  int64_t AddUnverifiedBuyer(const std::string& email, const std::string& password) {
    return CreateEcommerceUser(*pool_, "Pembeli", email, HashPassword(password)).id;
  }
  int64_t Count(std::string_view sql, int64_t id) { return pool_->QueryRow(sql, id).Int64(0); }
  int64_t Scalar(std::string_view sql) { return pool_->QueryRow(sql).Int64(0); }
  int64_t TokensOf(int64_t user_id) {
    return Count("SELECT count(*) FROM personal_access_tokens WHERE tokenable_id = $1", user_id);
  }
  // The six-digit code of the last verification mail.
  std::string LastCode() {
    auto m = mail_->Last();
    EXPECT_EQ(m.subject, "Kode Verifikasi Lumbira");
    // The match points into m.body, which is why the mail is kept in a local variable. The pattern
    // wants the six digits alone on an indented line between blank lines; without a match the
    // group is missing and the result is empty.
    std::smatch match;
    EXPECT_TRUE(std::regex_search(m.body, match, std::regex("adalah:\n\n    ([0-9]{6})\n\n")))
        << m.body;
    return match.size() > 1 ? match[1].str() : "";
  }
  std::string LastResetToken() {
    auto m = mail_->Last();
    EXPECT_EQ(m.subject, "Reset Kata Sandi Lumbira");
    // Expects 32 upper-case hex digits in a link that fills its paragraph. The escaped dot and
    // question mark stand for themselves in the pattern.
    std::smatch match;
    EXPECT_TRUE(std::regex_search(
        m.body, match,
        std::regex("\n\nhttps://shop\\.test/reset-password\\?token=([0-9A-F]{32})\n\n")))
        << m.body;
    return match.size() > 1 ? match[1].str() : "";
  }
  Answer Register(json::object body) { return Post("/register", body); }
  // A body for a private customer, returned by value so that a test can change it. Its password
  // has eight lower-case letters, which registration takes although ProfileReadAndChange refuses
  // the same one as too simple.
  json::object Individual(const std::string& email) {
    return {{"account_type", "individual"},
            {"name", "Budi"},
            {"email", email},
            {"password", "abcdefgh"}};
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<const Service> tokens_;
  std::shared_ptr<CountingHasher> hasher_;
  std::shared_ptr<FakeMailer> mail_;
  std::shared_ptr<Handler> handler_;
  std::unique_ptr<httpserver::Router> router_;
  std::string peer_;
  std::atomic<int> logged_{0};
  // Every answer of a test, held to tests/golden/data/auth/.
  std::thread::id main_thread_ = std::this_thread::get_id();
  golden::Recorder golden_{golden::CurrentTestName("auth"), FlowMasks()};
};

// Walks through pairs of role and target application. A sign-in that fits answers 200 with a
// working token; one that does not answers 403 and leaves no token row behind. The buyer made by
// AddUser counts as verified, unlike those of AddUnverifiedBuyer.
TEST_F(Flows, SignsInToEachApplication) {
  const std::string pw = "Rahasia-123";
  const std::map<std::string, std::string> email = {{"admin", "admin@erp.test"},
                                                    {"sales", "sales@erp.test"},
                                                    {"cashier", "kasir@erp.test"},
                                                    {"buyer", "buyer@shop.test"}};
  for (const auto& [role, e] : email) AddUser(e, role, pw);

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
    std::string access;   // application_access answered
  };
  // The cases show how the target is chosen. The body wins over X-Application, and that over
  // X-App: with erp in the first header and pos in the second, sales gets in, while X-App alone
  // with pos refuses the same user. Spaces and letter case do not matter, so "ERP " means erp.
  // Without these, Origin or Referer can decide, and an origin that points to no application
  // leaves the user signed in under the role's own access.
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
    // Accounts recur in the table, so the token count is compared with the one before this case
    // and not with a fixed number.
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
    EXPECT_FALSE(d.contains("employee"));
    EXPECT_EQ(a.body.at("meta").at("request_id").as_string(), "req-1");
    EXPECT_EQ(TokensOf(uid), before + 1);
    std::string token(d.at("token").as_string());
    EXPECT_EQ(Call("GET", "/me", "", token).status, 200);
  }
  // The first sign-in stamped the time; later ones within the hour leave it.
  EXPECT_EQ(Count("SELECT count(*) FROM users WHERE last_login_at IS NULL AND id = $1",
                  pool_->QueryRow("SELECT id FROM users WHERE email = 'sales@erp.test'").Int64(0)),
            0);
}

// An unknown address and a wrong password must not be told apart: same status, same body, and one
// password comparison each, so the time spent does not differ by a whole bcrypt run. A disabled
// account answers 403 whether the password is right or wrong, also after one comparison.
TEST_F(Flows, WrongPasswordAndUnknownEmailAnswerAlikeAtOneComparison) {
  AddUser("staff@erp.test", "sales", "Rahasia-123");
  AddUser("gone@erp.test", "sales", "Rahasia-123", /*active=*/false);
  struct Case {
    std::string email, password;
    int status;
    std::string code;
  };
  // A leading space or a capital first letter is enough to miss the account, since sign-in neither
  // trims nor lower-cases the address. Registration, by contrast, does both.
  const Case cases[] = {
      {"nobody@erp.test", "Rahasia-123", 401, "AUTHENTICATION_REQUIRED"},
      {"staff@erp.test", "rahasia-123", 401, "AUTHENTICATION_REQUIRED"},
      {" staff@erp.test", "Rahasia-123", 401, "AUTHENTICATION_REQUIRED"},  // used exactly as sent
      {"Staff@erp.test", "Rahasia-123", 401, "AUTHENTICATION_REQUIRED"},
      {"gone@erp.test", "Rahasia-123", 403, "ACCOUNT_DISABLED"},
      {"gone@erp.test", "wrong-one", 403, "ACCOUNT_DISABLED"},
      {"staff@erp.test", "Rahasia-123", 200, ""},
  };
  std::string refused_body;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email + " / " + c.password);
    hasher_->Reset();
    auto a = Login(c.email, c.password);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.Code(), c.code);
    EXPECT_EQ(hasher_->checks.load(), 1);
    EXPECT_EQ(hasher_->hashes.load(), 0);
    if (c.status == 401) {
      EXPECT_EQ(a.Message(), "Email tidak terdaftar atau password salah");
      // The first 401 sets the reference, and each later one has to match it byte for byte, which
      // works because Call sends a fixed request id.
      if (refused_body.empty()) refused_body = json::serialize(a.body);
      EXPECT_EQ(json::serialize(a.body), refused_body);
    }
    if (c.status == 403) {
      EXPECT_EQ(a.Message(), "Akun Anda telah dinonaktifkan");
    }
  }

  // Bodies that never reach the look-up.
  hasher_->Reset();
  // These three requests stop at the form of the body, so they must not cost a comparison.
  EXPECT_EQ(Login("staff@erp.test", "").Message(), "Email and password are required");
  EXPECT_EQ(Call("POST", "/login", "").Message(), "Request body is required.");
  EXPECT_EQ(Call("POST", "/login", "{\"email\": 5}").Message(),
            "Field \"email\" has the wrong type.");
  EXPECT_EQ(hasher_->checks.load(), 0);
}

// The password is right and the address unconfirmed. With no target or the storefront, the answer
// names the address to verify, in the letter case it was created with. With erp as target the
// answer is the ordinary FORBIDDEN, and none of the three attempts leaves a token.
TEST_F(Flows, UnverifiedBuyerIsToldToVerify) {
  AddUnverifiedBuyer("Pembeli@Shop.test", "Rahasia-123");
  for (std::string app : {"", "ecommerce"}) {
    auto a = Login("Pembeli@Shop.test", "Rahasia-123", app);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.Code(), "EMAIL_NOT_VERIFIED");
    EXPECT_EQ(a.Message(), "Email belum diverifikasi");
    EXPECT_EQ(json::serialize(a.body.at("error").at("details")),
              R"({"email":["Pembeli@Shop.test"]})");
  }
  // Aimed at the back office, the application gate answers instead.
  auto erp = Login("Pembeli@Shop.test", "Rahasia-123", "erp");
  EXPECT_EQ(erp.status, 403);
  EXPECT_EQ(erp.Code(), "FORBIDDEN");
  EXPECT_EQ(
      Count("SELECT count(*) FROM personal_access_tokens WHERE tokenable_id = $1",
            pool_->QueryRow("SELECT id FROM users WHERE email = 'Pembeli@Shop.test'").Int64(0)),
      0);
}

// Two sign-ins give two independent tokens. Signing out with the first makes it useless at once,
// also for a second sign-out, while the other one keeps working.
TEST_F(Flows, SignOutRevokesTheTokenInUseOnly) {
  AddUser("staff@erp.test", "sales", "Rahasia-123");
  const std::string first = TokenOf("staff@erp.test", "Rahasia-123");
  const std::string second = TokenOf("staff@erp.test", "Rahasia-123");
  const int before = logged_;
  auto out = Call("POST", "/logout", "", first);
  EXPECT_EQ(out.status, 204);
  EXPECT_TRUE(out.body.is_null());
  EXPECT_EQ(logged_, before + 1);  // the signed-in routes pass the activity log
  EXPECT_EQ(Call("GET", "/me", "", first).status, 401);
  EXPECT_EQ(Call("POST", "/logout", "", first).status, 401);
  EXPECT_EQ(Call("GET", "/me", "", second).status, 200);
  EXPECT_EQ(Call("POST", "/logout", "").status, 401);
}

// A member of the wrong JSON type gives a 400 on each of these routes. A null is judged by the
// route: it is refused as the e-mail of a sign-in, but on PUT /me it does not stand in the way,
// and the request with the new name answers 200.
TEST_F(Flows, BodyMembersOfTheWrongTypeAreNamed) {
  AddUser("staff@erp.test", "sales", "Rahasia-123");
  std::string token = TokenOf("staff@erp.test", "Rahasia-123");
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
  };
  const Case cases[] = {
      {"POST", "/login", R"({"email":"staff@erp.test","password":1})", 400},
      {"POST", "/login", R"({"email":"staff@erp.test","password":"Rahasia-123","app":[]})", 400},
      {"POST", "/login", R"({"email":null,"password":"x"})", 400},
      {"POST", "/login", R"(["staff@erp.test"])", 400},
      {"POST", "/login", "null", 400},
      {"PUT", "/me", R"({"name":"Baru","current_password":false})", 400},
      {"PUT", "/me", R"({"name":"Baru","email":null})", 200},
      {"POST", "/register", R"({"account_type":"personal","referral_code":7})", 400},
      {"POST", "/register", R"({"referral_sales_id":3})", 400},
      {"POST", "/verify-email", R"({"email":"a@b.c","code":123456})", 400},
      {"POST", "/resend-verification", R"({"email":{}})", 400},
      {"POST", "/forgot-password", R"({"email":true})", 400},
      {"POST", "/reset-password", R"({"token":"t","password":["x"]})", 400},
  };
  for (const auto& c : cases) {
    // The token goes along just for /me, the one route in the table that needs a sign-in; the
    // others are called anonymously.
    auto a = Call(c.method, c.path, c.body, std::string(c.path) == "/me" ? token : "");
    EXPECT_EQ(a.status, c.status) << c.path << " " << c.body;
  }
}

TEST_F(Flows, StoreDetailsShowAddressAndPhoneWhenSet) {
  const int64_t uid = AddUser("staff@erp.test", "sales", "Rahasia-123");
  const int64_t wh =
      pool_->QueryRow("INSERT INTO warehouses (code, name) VALUES ('GDG-1', 'Gudang') RETURNING id")
          .Int64(0);
  // The second store has an empty address and phone, which the answer must leave out rather than
  // show as empty strings.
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
  // Once the JSON is parsed, angle brackets and ampersand are the stored characters, with no HTML
  // entities in their place.
  EXPECT_EQ(details[0].at("address"), "Jl. <Satu> & Dua");
  EXPECT_EQ(details[0].at("phone"), "0812");
  EXPECT_FALSE(details[1].as_object().contains("address"));
  EXPECT_FALSE(details[1].as_object().contains("phone"));
}

// Follows one account through its profile: reading it, gaining a store, refused changes, a new
// name and last a new password. The order matters, because the password change ends the session
// that the earlier steps use.
TEST_F(Flows, ProfileReadAndChange) {
  const int64_t uid = AddUser("staff@erp.test", "sales", "Rahasia-123");
  std::string token = TokenOf("staff@erp.test", "Rahasia-123");

  auto me = Call("GET", "/me", "", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_TRUE(me.Data().at("employee").is_null());
  EXPECT_FALSE(me.Data().contains("token"));
  // Absence takes three forms in this answer: stores is left out, store_details is an empty array
  // and employee is null.
  EXPECT_FALSE(me.Data().contains("stores"));  // no active store
  EXPECT_EQ(json::serialize(me.Data().at("store_details")), "[]");
  EXPECT_EQ(json::serialize(me.Data().at("customer")), R"({"is_ecommerce_admin":false})");
  EXPECT_FALSE(me.Data().at("user").as_object().contains("warehouse_id"));

  // A store membership shows in the summary with its warehouse.
  const int64_t wh =
      pool_->QueryRow("INSERT INTO warehouses (code, name) VALUES ('GDG-1', 'Gudang') RETURNING id")
          .Int64(0);
  CreateStoreParams sp;
  sp.code = "TK-1";
  sp.name = "Toko Satu";
  sp.warehouse_id = wh;
  const int64_t store = CreateStore(*pool_, sp).id;
  AddStoreUser(*pool_, store, uid);
  me = Call("GET", "/me", "", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(json::serialize(me.Data().at("stores")), "[" + std::to_string(store) + "]");
  EXPECT_EQ(me.Data().at("store_details").at(0).at("code").as_string(), "TK-1");
  EXPECT_FALSE(me.Data().at("store_details").at(0).as_object().contains("address"));
  EXPECT_EQ(me.Data().at("user").at("warehouse_id").as_int64(), wh);

  struct Case {
    json::object body;
    std::string message;
  };
  // The checks run in a fixed order. "Abcde1!" has seven characters and comes without the current
  // password, and the length is what gets reported; "Baru-Sekali-9" passes the rules, so the
  // missing current password is named. A wrong current password is a 400 here, not the 401 of a
  // sign-in. Sending current_password alone changes nothing and is treated like an empty body.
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
  ASSERT_EQ(changed.status, 200);
  EXPECT_EQ(changed.Data().at("email").as_string(), "staff@erp.test");
  // Both tokens are dead, the one that made the change and the one from another sign-in.
  // Afterwards the old password is refused and the new one accepted.
  EXPECT_EQ(Call("GET", "/me", "", token).status, 401);
  EXPECT_EQ(Call("GET", "/me", "", other).status, 401);
  EXPECT_EQ(Login("staff@erp.test", "Rahasia-123").status, 401);
  EXPECT_EQ(Login("staff@erp.test", "Baru-Sekali-9").status, 200);
}

TEST_F(Flows, StorefrontAdministratorIsShownAsSuch) {
  const int64_t uid = AddUser("admin@shop.test", "buyer", "Rahasia-123");
  // The account's role is plain buyer; the flag on this customer row is what turns
  // application_access into ecommerce_admin.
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
  // No address was inserted, yet the customer summary answers an empty string and does not drop
  // the member, unlike store_details.
  EXPECT_EQ(c.at("address").as_string(), "");
  EXPECT_EQ(c.at("city").as_string(), "Bandung");
}

// Six routes draw on a single budget per client. One call to each of them uses it up, and the next
// is refused whichever of them it goes to. The test needs Redis besides the database and is
// skipped without it.
TEST_F(Flows, TheSixAccountRoutesShareTheSignInLimit) {
  if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
  AddUser("staff@erp.test", "sales", "Rahasia-123");
  const std::string token = TokenOf("staff@erp.test", "Rahasia-123");

  config::Config cfg;
  cfg.RateLimitGenericPerMin = 1000;
  // Equal to the number of public routes below, so that each is reached once before the limit
  // applies.
  cfg.RateLimitLoginPerMinute = 6;
  cfg.RateLimitTrackingPerMin = 1;
  cfg.IdempotencyTTLHours = 24;
  app::FoundationInputs in;
  in.cfg = &cfg;
  in.redis = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
  const app::Foundation f = app::BuildFoundation(in);
  auto limited = Build(f.login_limiter);

  const char* kPublic[] = {"/login",           "/register",
                           "/verify-email",    "/resend-verification",
                           "/forgot-password", "/reset-password"};
  auto minute = [] {
    return std::chrono::duration_cast<std::chrono::minutes>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Counters live per minute: a run that straddles a minute is run again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each attempt takes a new address, since calls of a discarded run that fell into the new
    // minute would count against the next one.
    peer_ = RandomPeer();
    const auto start = minute();
    std::vector<int> statuses;
    for (const char* path : kPublic)
      statuses.push_back(Call("POST", path, "", "", {}, limited.get()).status);
    auto seventh = Call("POST", "/login", "", "", {}, limited.get());
    auto signed_in = Call("GET", "/me", "", token, {}, limited.get());
    // A change of minute would have split the calls over two counters and left room for the
    // seventh, so the run is discarded before its statuses are checked.
    if (minute() != start) continue;
    for (int s : statuses) EXPECT_EQ(s, 400);  // each reached its handler
    EXPECT_EQ(seventh.status, 429);
    EXPECT_EQ(seventh.Code(), "RATE_LIMITED");
    EXPECT_EQ(Call("POST", "/verify-email", "{}", "", {}, limited.get()).status, 429);
    EXPECT_EQ(signed_in.status, 200);  // the bearer routes have no budget of their own
    return;
  }
  FAIL() << "every attempt straddled a minute";
}

// Follows one registration into its rows: user, customer, membership with its first history entry,
// and stored code, plus the mail. Spaces around name, address and phone are trimmed and the
// address is lower-cased before they are written.
TEST_F(Flows, RegistrationWritesItsRows) {
  auto a = Register({{"account_type", "individual"},
                     {"name", " Budi "},
                     {"email", "  Budi@Example.COM "},
                     {"password", "abcdefgh"},  // only the length rule applies here
                     {"phone", " 0812 "}});
  ASSERT_EQ(a.status, 201) << json::serialize(a.body);
  EXPECT_EQ(
      json::serialize(a.Data()),
      R"({"email":"budi@example.com","verification_required":true,"message":)"
      R"("Kode verifikasi telah dikirim ke email Anda. Masukkan kode untuk mengaktifkan akun."})");

  auto u = pool_->QueryRow(
      "SELECT id, name, role, application_access, is_active, email_verified_at IS NULL AS "
      "unverified "
      "FROM users WHERE email = 'budi@example.com'");
  const int64_t uid = u.Int64("id");
  EXPECT_EQ(u.String("name"), "Budi");
  EXPECT_EQ(u.String("role"), "buyer");
  EXPECT_EQ(u.String("application_access"), "ecommerce");
  EXPECT_TRUE(u.Bool("is_active"));
  EXPECT_TRUE(u.Bool("unverified"));

  auto c = pool_->QueryRow(
      "SELECT id, code, name, contact_person, phone, email, tax_number IS NULL AS no_tax, "
      "customer_type, credit_limit::text AS credit_limit, payment_terms, assigned_sales_id IS NULL "
      "AS no_sales, is_active FROM customers WHERE user_id = $1",
      uid);
  // The code is derived from the user id, so user 7 becomes CUS-U7.
  // RegistrationWritesAllRowsOrNone uses this to provoke a clash.
  EXPECT_EQ(c.String("code"), "CUS-U" + std::to_string(uid));
  EXPECT_EQ(c.String("name"), "Budi");
  EXPECT_EQ(c.String("contact_person"), "Budi");
  EXPECT_EQ(c.String("phone"), "0812");
  EXPECT_EQ(c.String("email"), "budi@example.com");
  EXPECT_TRUE(c.Bool("no_tax"));
  EXPECT_EQ(c.String("customer_type"), "retail");
  EXPECT_EQ(c.String("credit_limit"), "0.00");
  EXPECT_EQ(c.Int64("payment_terms"), 30);
  EXPECT_TRUE(c.Bool("no_sales"));
  EXPECT_TRUE(c.Bool("is_active"));

  // The inner join also demands the history entry, without which no row would come back. The date
  // is compared in the database, so its time zone decides what today is.
  auto m = pool_->QueryRow(
      "SELECT m.id, m.member_number, m.tier, m.joined_date = CURRENT_DATE AS today, m.is_active, "
      "m.notes, m.points, h.from_tier IS NULL AS no_from, h.to_tier, h.reason "
      "FROM memberships m JOIN membership_tier_history h ON h.membership_id = m.id "
      "WHERE m.customer_id = $1",
      c.Int64("id"));
  EXPECT_EQ(m.String("member_number"), MemberNumberFor(uid));
  EXPECT_EQ(m.String("tier"), "bronze");
  EXPECT_TRUE(m.Bool("today"));
  EXPECT_TRUE(m.Bool("is_active"));
  EXPECT_EQ(m.String("notes"), "Auto-enrolled buyer membership");
  EXPECT_EQ(m.Int64("points"), 0);
  EXPECT_TRUE(m.Bool("no_from"));
  EXPECT_EQ(m.String("to_tier"), "bronze");
  EXPECT_EQ(m.String("reason"), "membership created");

  auto mail = mail_->Last();
  EXPECT_EQ(mail.to, "budi@example.com");
  const std::string code = LastCode();
  EXPECT_EQ(mail.body, "Halo Budi,\n\nKode verifikasi akun Lumbira Anda adalah:\n\n    " + code +
                           "\n\nKode berlaku 10 menit. Jangan bagikan kode ini kepada siapa pun "
                           "\xe2\x80\x94 pihak Lumbira tidak pernah meminta kode ini.\n\nJika Anda "
                           "tidak merasa mendaftar, abaikan email ini.");
  // Only the code's bcrypt hash is kept.
  auto stored = pool_->QueryRow(
      "SELECT code_hash, attempts FROM email_verification_codes WHERE email = 'budi@example.com' "
      "AND purpose = 'register'");
  EXPECT_NE(stored.String("code_hash"), code);
  EXPECT_TRUE(CheckPassword(stored.String("code_hash"), code));
  EXPECT_EQ(stored.Int64("attempts"), 0);

  // The same address again, in other letter case.
  auto again = Register(Individual("BUDI@example.com"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.Code(), "CONFLICT");
  EXPECT_EQ(again.Message(), "Email sudah terdaftar. Silakan masuk.");
}

TEST_F(Flows, BusinessRegistrationTakesTermsAndReferral) {
  const int64_t sales_user = AddUser("sales1@erp.test", "sales", "Rahasia-123");
  // This user gets two employee rows below, an inactive one in sales and an active one in finance,
  // so each of the two referral refusals has a single cause.
  const int64_t retired_user = AddUser("sales2@erp.test", "sales", "Rahasia-123");
  const int64_t sales_emp =
      pool_
          ->QueryRow(
              "INSERT INTO employees (employee_number, user_id, name, department) "
              "VALUES ('SLS-001', $1, 'Sales Satu', 'sales') RETURNING id",
              sales_user)
          .Int64(0);
  pool_->Exec(
      "INSERT INTO employees (employee_number, user_id, name, department, is_active) "
      "VALUES ('SLS-002', $1, 'Sales Dua', 'sales', false)",
      retired_user);
  pool_->Exec(
      "INSERT INTO employees (employee_number, user_id, name, department) "
      "VALUES ('FIN-001', $1, 'Keuangan', 'finance')",
      retired_user);

  json::object business{{"account_type", "business"},  {"name", "Rina"},
                        {"email", "rina@maju.id"},     {"password", "abcdefgh"},
                        {"company_name", " CV Maju "}, {"tax_number", "01.234"},
                        {"referral_code", " sls-001 "}};
  // The referral code is sent in lower case with spaces around it and must still find SLS-001. The
  // customer row then takes the trimmed company as its name and the person as its contact.
  auto a = Register(business);
  ASSERT_EQ(a.status, 201) << json::serialize(a.body);
  auto c = pool_->QueryRow(
      "SELECT c.name, c.contact_person, c.tax_number, c.customer_type, c.credit_limit::text AS "
      "credit_limit, c.payment_terms, c.assigned_sales_id FROM customers c JOIN users u ON "
      "u.id = c.user_id WHERE u.email = 'rina@maju.id'");
  EXPECT_EQ(c.String("name"), "CV Maju");
  EXPECT_EQ(c.String("contact_person"), "Rina");
  EXPECT_EQ(c.String("tax_number"), "01.234");
  EXPECT_EQ(c.String("customer_type"), "wholesale");
  EXPECT_EQ(c.String("credit_limit"), "50000000.00");
  EXPECT_EQ(c.Int64("payment_terms"), 30);
  EXPECT_EQ(c.Int64("assigned_sales_id"), sales_emp);

  struct Case {
    json::object body;
    std::string message;
  };
  // Takes the body by value and replaces one member, so that each case differs from the accepted
  // form in one point.
  auto with = [](json::object o, std::string_view key, json::value v) {
    o[key] = std::move(v);
    return o;
  };
  const std::string kInvalid = "Data pendaftaran tidak lengkap atau tidak valid";
  const std::string kReferral = "Kode referral sales tidak valid";
  const json::object fresh = with(business, "email", "baru@maju.id");
  // The account type must match exactly: neither a capital letter nor a leading space is forgiven,
  // although the referral code tolerates both. "Abc-123" is one character short of eight, and the
  // malformed address has no dot in its domain.
  const Case refusals[] = {
      {with(fresh, "account_type", "Business"), kInvalid},
      {with(fresh, "account_type", " business"), kInvalid},
      {with(fresh, "account_type", "individual"), kInvalid},  // with a referral code
      {with(fresh, "company_name", "   "), kInvalid},
      {with(fresh, "name", " "), kInvalid},
      {with(fresh, "email", "baru@maju"), kInvalid},
      {with(fresh, "password", "Abc-123"), kInvalid},
      {with(fresh, "referral_code", "SLS-404"), kReferral},
      {with(fresh, "referral_code", "SLS-002"), kReferral},  // inactive
      {with(fresh, "referral_code", "FIN-001"), kReferral},  // not in sales
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(json::serialize(c.body));
    auto r = Register(c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Code(), "VALIDATION_ERROR");
    EXPECT_EQ(r.Message(), c.message);
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM users WHERE email = 'baru@maju.id'"), 0);
}

// Makes the customer or the membership insert fail by taking its unique value in advance, then
// checks that no table kept a row of the attempt and no mail went out.
TEST_F(Flows, RegistrationWritesAllRowsOrNone) {
  struct Case {
    std::string name;
    // Prepares a clash for the user id that the next registration will get.
    std::function<void(int64_t next_user_id)> clash;
  };
  const Case cases[] = {
      {"customer code taken",
       [this](int64_t next) {
         pool_->Exec("INSERT INTO customers (code, name) VALUES ($1, 'Lama')",
                     "CUS-U" + std::to_string(next));
       }},
      {"member number taken",
       [this](int64_t next) {
         const int64_t customer =
             pool_
                 ->QueryRow(
                     "INSERT INTO customers (code, name) VALUES ($1, 'Anggota') RETURNING id",
                     "OLD-" + std::to_string(next))
                 .Int64(0);
         pool_->Exec(
             "INSERT INTO memberships (member_number, customer_id, tier, joined_date) "
             "VALUES ($1, $2, 'gold', CURRENT_DATE)",
             MemberNumberFor(next), customer);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string email = "gagal" + std::to_string(++n) + "@shop.test";
    // nextval uses up a value, and the following insert gets the one after it: if this returns 7,
    // the registration gets user 8 and the clash is prepared for CUS-U8. A sequence does not roll
    // back, so after the failure the retry gets 9 and misses the clash.
    const int64_t next = pool_->QueryRow("SELECT nextval('users_id_seq')").Int64(0) + 1;
    c.clash(next);
    // Counted after the clash was prepared, because its own rows must not show up as a difference.
    const int64_t customers = pool_->QueryRow("SELECT count(*) FROM customers").Int64(0);
    const int64_t memberships = pool_->QueryRow("SELECT count(*) FROM memberships").Int64(0);
    const size_t mails = mail_->Count();

    auto a = Register(Individual(email));
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.Code(), "INTERNAL_ERROR");
    EXPECT_EQ(a.Message(), "Something went wrong");
    EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM users WHERE email = $1", email).Int64(0), 0);
    EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM users WHERE id = $1", next).Int64(0), 0);
    EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM customers").Int64(0), customers);
    EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM memberships").Int64(0), memberships);
    EXPECT_EQ(
        pool_->QueryRow("SELECT count(*) FROM email_verification_codes WHERE email = $1", email)
            .Int64(0),
        0);
    EXPECT_EQ(mail_->Count(), mails);

    // A new attempt takes a new user id and gets through.
    auto retry = Register(Individual(email));
    EXPECT_EQ(retry.status, 201) << json::serialize(retry.body);
  }

  // A mail server that fails does not fail the registration.
  mail_->fail = true;
  EXPECT_EQ(Register(Individual("tanpa-surat@shop.test")).status, 201);
  EXPECT_EQ(Scalar("SELECT count(*) FROM email_verification_codes WHERE email = "
                   "'tanpa-surat@shop.test'"),
            1);
}

// Goes through the life of a code: malformed input, five wrong tries, lockout, renewal, expiry,
// replacement and success. The steps build on each other's rows, so their order cannot be changed
// freely.
TEST_F(Flows, VerificationCodeTriesExpiryAndResend) {
  ASSERT_EQ(Register(Individual("sari@shop.test")).status, 201);
  const std::string first = LastCode();
  // The wrong code must differ from the random one, so the choice moves to 000001 in the one case
  // where 000000 was drawn.
  const std::string wrong = first == "000000" ? "000001" : "000000";
  auto verify = [this](const std::string& email, const std::string& code) {
    return Post("/verify-email", {{"email", email}, {"code", code}});
  };
  auto attempts = [this] {
    return pool_
        ->QueryRow("SELECT attempts FROM email_verification_codes WHERE email = 'sari@shop.test'")
        .Int64(0);
  };
  const std::string kWrong = "Kode verifikasi salah atau kedaluwarsa";

  // Not six characters: refused without counting.
  auto shortish = verify("sari@shop.test", first.substr(0, 5) + " ");
  EXPECT_EQ(shortish.status, 400);
  EXPECT_EQ(shortish.Message(), kWrong);
  EXPECT_EQ(attempts(), 0);
  EXPECT_EQ(verify("sari@", first).Message(), "Email tidak valid");

  // The fifth wrong try still gets the ordinary answer; the lock shows with the request after it,
  // even though that one carries the right code.
  for (int i = 1; i <= 5; ++i) {
    auto a = verify("sari@shop.test", wrong);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.Message(), kWrong);
    EXPECT_EQ(attempts(), i);
  }
  auto locked = verify("sari@shop.test", first);  // right, but too late
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.Code(), "RATE_LIMITED");
  EXPECT_EQ(locked.Message(), "Terlalu banyak percobaan. Minta kode baru.");

  const std::string kResent =
      "Jika email terdaftar dan belum terverifikasi, kode verifikasi baru telah dikirim.";
  auto resent = Post("/resend-verification", {{"email", " SARI@shop.test "}});
  EXPECT_EQ(resent.status, 200);
  EXPECT_EQ(resent.Data().at("message").as_string(), kResent);
  // A new code starts with a full set of tries, which lifts the lock.
  EXPECT_EQ(attempts(), 0);
  const std::string second = LastCode();

  // Ten minutes are over.
  pool_->Exec(
      "UPDATE email_verification_codes SET expires_at = now() - interval '1 second' "
      "WHERE email = $1",
      std::string("sari@shop.test"));
  EXPECT_EQ(verify("sari@shop.test", second).Message(), kWrong);

  ASSERT_EQ(Post("/resend-verification", {{"email", "sari@shop.test"}}).status, 200);
  const std::string third = LastCode();
  EXPECT_EQ(verify("sari@shop.test", second).Message(), kWrong);  // replaced
  // Sends spaces around both values and capitals in the address. Both are normalised before the
  // comparison, and the answer is a full sign-in with a token.
  auto ok = verify(" Sari@Shop.test ", " " + third + " ");
  ASSERT_EQ(ok.status, 200) << json::serialize(ok.body);
  EXPECT_TRUE(ok.Data().at("user").at("email_verified_at").is_null());  // as read before
  EXPECT_TRUE(ok.Data().at("permissions").is_object());
  const std::string token(ok.Data().at("token").as_string());
  EXPECT_EQ(Call("GET", "/me", "", token).status, 200);
  EXPECT_EQ(Scalar("SELECT count(*) FROM users WHERE email = 'sari@shop.test' AND "
                   "email_verified_at IS NOT NULL"),
            1);
  // The code is deleted once used, so the repeated request below is answered from the user's
  // state, with 409 instead of the wrong-code message.
  EXPECT_EQ(Scalar("SELECT count(*) FROM email_verification_codes"), 0);
  EXPECT_EQ(Login("sari@shop.test", "abcdefgh", "ecommerce").status, 200);

  auto twice = verify("sari@shop.test", third);
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.Message(), "Email sudah terverifikasi. Silakan masuk.");

  // Verified, unknown and malformed addresses: the same answer, nothing sent.
  const size_t mails = mail_->Count();
  for (std::string email : {"sari@shop.test", "siapa@shop.test", "bukan-email", ""}) {
    auto a = Post("/resend-verification", {{"email", email}});
    EXPECT_EQ(a.status, 200) << email;
    EXPECT_EQ(a.Data().at("message").as_string(), kResent);
  }
  EXPECT_EQ(mail_->Count(), mails);
}

// Six requests race for the single try that is left. The check of the counter and its increase
// must act as one step: one request gets 400 and raises 4 to 5, the other five find 5 and get 429.
// If the steps were separate, several requests could read 4 and be let through.
TEST_F(Flows, ParallelGuessesStayWithinTheTries) {
  ASSERT_EQ(Register(Individual("tebak@shop.test")).status, 201);
  const std::string code = LastCode();
  const std::string wrong = code == "000000" ? "000001" : "000000";
  pool_->Exec("UPDATE email_verification_codes SET attempts = 4 WHERE email = $1",
              std::string("tebak@shop.test"));
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and the storage does not move
  // under them.
  std::vector<int> statuses(6);
  for (size_t i = 0; i < statuses.size(); ++i) {
    threads.emplace_back([&, i] {
      statuses[i] = Post("/verify-email", {{"email", "tebak@shop.test"}, {"code", wrong}}).status;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 5);
  EXPECT_EQ(pool_->QueryRow("SELECT attempts FROM email_verification_codes").Int64(0), 5);
}

TEST_F(Flows, ResetTokenIsSingleUseAndLivesOneHour) {
  const int64_t uid = AddUser("user@erp.test", "sales", "Rahasia-123");
  const std::string session = TokenOf("user@erp.test", "Rahasia-123");
  auto forgot = [this](const std::string& email) {
    return Post("/forgot-password", {{"email", email}});
  };
  auto reset = [this](const std::string& token, const std::string& password) {
    return Post("/reset-password", {{"token", token}, {"password", password}});
  };
  const std::string kAsked = "Jika email terdaftar, tautan reset telah dikirim.";

  auto asked = forgot("  USER@erp.test ");
  ASSERT_EQ(asked.status, 200);
  EXPECT_EQ(asked.Data().at("message").as_string(), kAsked);
  const std::string token = LastResetToken();
  // The request had capitals and spaces in it; the mail goes to the address in its stored form.
  EXPECT_EQ(mail_->Last().to, "user@erp.test");
  EXPECT_EQ(mail_->Last().body,
            "Halo User sales,\n\nKami menerima permintaan reset kata sandi untuk akun Anda.\nKlik "
            "tautan berikut untuk membuat kata sandi baru (berlaku 1 jam):\n\n"
            "https://shop.test/reset-password?token=" +
                token +
                "\n\nJika Anda tidak meminta ini, abaikan email ini \xe2\x80\x94 kata sandi Anda "
                "tidak akan berubah.");
  // Only the digest is stored.
  EXPECT_EQ(pool_->QueryRow("SELECT token FROM password_reset_tokens WHERE email = 'user@erp.test'")
                .String(0),
            HashToken(token));

  struct Case {
    std::string token, password, message;
  };
  // Missing values are reported first, then breaches of the password rules, and an unknown token
  // last. The real token appears with four refused passwords and still works afterwards, so a
  // refused password must not use it up.
  const Case refusals[] = {
      {"", "Baru-Sekali-9", "token dan password baru wajib diisi"},
      {token, "", "token dan password baru wajib diisi"},
      {token, "Abc-123", "password must be at least 8 characters"},
      {token, "QWERTY123", "password is too common or too simple to be allowed"},
      {token, "abcdefghij", "password is too common or too simple to be allowed"},
      {"0123456789ABCDEF0123456789ABCDEF", "Baru-Sekali-9", "invalid credentials"},
  };
  for (const auto& c : refusals) {
    auto a = reset(c.token, c.password);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.Code(), "VALIDATION_ERROR");
    EXPECT_EQ(a.Message(), c.message);
  }

  // Lower case and spaces around it still match; every session ends.
  auto done = reset("  " + LowerText(token) + "\n", "Baru-Sekali-9");
  ASSERT_EQ(done.status, 200) << json::serialize(done.body);
  EXPECT_EQ(done.Data().at("message").as_string(),
            "Kata sandi berhasil diubah. Silakan masuk dengan kata sandi baru.");
  EXPECT_EQ(Call("GET", "/me", "", session).status, 401);
  EXPECT_EQ(TokensOf(uid), 0);
  EXPECT_EQ(Login("user@erp.test", "Baru-Sekali-9").status, 200);
  EXPECT_EQ(reset(token, "Lain-Lagi-77").Message(), "invalid credentials");  // used

  // A second request voids the first link.
  forgot("user@erp.test");
  // Read before the next request, because LastResetToken looks at the latest mail alone.
  const std::string older = LastResetToken();
  forgot("user@erp.test");
  const std::string newer = LastResetToken();
  EXPECT_EQ(reset(older, "Lain-Lagi-77").Message(), "invalid credentials");

  // Exactly an hour old is over; a minute younger still works.
  auto age = [this](const char* interval) {
    // Moves the creation time into the past in place of waiting. The interval travels as text and
    // is cast by the database, and without a WHERE the statement ages whatever tokens are stored.
    pool_->Exec("UPDATE password_reset_tokens SET created_at = now() - $1::interval",
                std::string(interval));
  };
  age("1 hour");
  EXPECT_EQ(reset(newer, "Lain-Lagi-77").Message(), "invalid credentials");
  age("59 minutes");
  // The same token was refused a moment ago as too old, so that refusal must not have deleted it.
  EXPECT_EQ(reset(newer, "Lain-Lagi-77").status, 200);

  // A disabled account still gets its link, which then does nothing.
  pool_->Exec("UPDATE users SET is_active = false WHERE id = $1", uid);
  const size_t mails = mail_->Count();
  EXPECT_EQ(forgot("user@erp.test").status, 200);
  EXPECT_EQ(mail_->Count(), mails + 1);
  // The link is new and unused, so the refusal comes from the account's state; the request for it
  // gave no hint of that.
  EXPECT_EQ(reset(LastResetToken(), "Lain-Lagi-88").Message(), "invalid credentials");

  // Unknown addresses, and stored addresses that are not lower case, send nothing.
  AddUser("Campur@ERP.test", "sales", "Rahasia-123");
  // The request is lower-cased before the look-up, so the mixed-case row is not found even when
  // the address is typed exactly as stored.
  for (std::string email : {"siapa@erp.test", "Campur@ERP.test"}) {
    auto a = forgot(email);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.Data().at("message").as_string(), kAsked);
  }
  EXPECT_EQ(mail_->Count(), mails + 1);
  // Blank input is the exception to the uniform answer: spaces alone are trimmed to nothing and
  // give a 400.
  auto empty = forgot("   ");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.Message(), "email wajib diisi");
}

}  // namespace
}  // namespace auth
