/*
 * Gives database-backed tests of the auth routes a complete in-process stack: real services on a
 * new database, with wrappers around hashing and SQL and a fake mailer that count or keep what
 * passes through. SetUp wires the services to handlers, and Build mounts the handlers on a router.
 * A test then sends requests through Call, which returns a parsed Answer and records the exchange,
 * and TearDown compares the recording with the golden data. Helpers that prepare rows use the pool
 * directly, so they leave the statement and hash counts alone.
 */
#pragma once
// The /auth route group end to end through the router, against a fresh,
// fully migrated database: the fixture of the sessions, registration and
// reset tests and of the group's own tests in cmd/server. Every answer of a
// test is held to tests/golden/data/auth/.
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
#include <span>
#include <string_view>
#include <thread>
#include <tuple>

#include "internal/auth/routes/routes.hpp"
#include "internal/auth/hashpool.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/password.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/registration/handler.hpp"
#include "internal/auth/registration/service.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/reset/handler.hpp"
#include "internal/auth/reset/service.hpp"
#include "internal/auth/reset/store.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/auth/sessions/handler.hpp"
#include "internal/auth/sessions/service.hpp"
#include "internal/auth/storequeries.hpp"
#include "internal/auth/text.hpp"
#include "internal/auth/token.hpp"
#include "internal/mailer/mailer.hpp"
#include "pkg/database/database.hpp"
#include "tests/golden/golden.hpp"
#include "tests/support/testdb.hpp"
#include "tests/support/textmatch.hpp"

namespace auth::flowstest {

using namespace std::chrono_literals;
namespace json = boost::json;

// Counts every comparison and hash that the flows ask for.
class CountingHasher final : public PasswordHasher {
 public:
  // Counts before it delegates, so a hash that throws is counted too. The counters are mutable
  // because the interface makes this method const, and atomic because a test may send requests
  // from several threads.
  std::string Hash(std::string_view plain) const override {
    ++hashes;
    return pool_.Hash(plain);
  }
  bool Check(std::string_view hash, std::string_view plain) const override {
    ++checks;
    return pool_.Check(hash, plain);
  }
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
  // The failure check comes first, so a send that throws leaves no entry and Count() stays as it
  // was. The views are copied into strings because the caller's buffers need not outlive the call.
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
  // Works on a copy of the list, so the result stays valid while other threads send. With no mail
  // it throws, where back() on an empty vector would be undefined.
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

// Passes every statement on to the pool and counts it by its text, so that a
// test can tell what one request cost.
class CountingDB final : public database::DBTX {
 public:
  explicit CountingDB(std::shared_ptr<database::DBTX> db) : db_(std::move(db)) {}
  // The key is the text without the parameters: one SELECT run for two ids is one entry with the
  // count 2. Counting comes first, so a statement that fails is included.
  database::Result Run(std::string_view sql, std::span<const database::Param> params) override {
    Count(sql);
    return db_->Run(sql, params);
  }
  std::vector<database::Result> RunPipeline(std::span<const database::Statement> stmts) override {
    // A batch of three statements adds three counts, although it goes on as one call.
    for (const auto& s : stmts) Count(s.sql);
    return db_->RunPipeline(stmts);
  }
  std::vector<database::Outcome> RunEach(std::span<const database::Statement> stmts) override {
    for (const auto& s : stmts) Count(s.sql);
    return db_->RunEach(stmts);
  }
  void ExecScript(std::string_view sql) override {
    Count(sql);
    db_->ExecScript(sql);
  }
  // The statements run since the last call, each with how often it ran.
  std::map<std::string, int> Take() {
    std::lock_guard lock(mu_);
    // The exchange under the lock hands over the map and leaves an empty one in one step, so no
    // count is lost between two calls.
    return std::exchange(runs_, {});
  }

 private:
  void Count(std::string_view sql) {
    std::lock_guard lock(mu_);
    ++runs_[std::string(sql)];
  }
  std::shared_ptr<database::DBTX> db_;
  std::mutex mu_;
  std::map<std::string, int> runs_;
};

// One response as a test reads it. Code() and Message() give an empty string where the body has no
// error object, so a success can be compared with an empty code. Data() throws when the body has
// no data object, as after a 204.
struct Answer {
  int status = 0;
  json::value body;  // null when there was none
  std::string Code() const { return Str("error", "code"); }
  std::string Message() const { return Str("error", "message"); }
  const json::object& Data() const { return body.at("data").as_object(); }
  std::string Str(std::string_view a, std::string_view b) const {
    const auto* v = body.is_object() ? body.as_object().if_contains(a) : nullptr;
    if (!v || !v->is_object()) return "";
    const auto* w = v->as_object().if_contains(b);
    return w && w->is_string() ? std::string(w->as_string()) : "";
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Builds a client address inside the IPv6 documentation range. Each byte is printed without
// padding, so 0x0a and 0xbc form the group abc, and two bytes never exceed the four digits a group
// may have.
inline std::string RandomPeer() {
  unsigned char r[6];
  RAND_bytes(r, sizeof r);
  char buf[64];
  std::snprintf(buf, sizeof buf, "2001:db8:%x%x:%x%x:%x%x::7", r[0], r[1], r[2], r[3], r[4], r[5]);
  return buf;
}

inline std::string YearMonthHere() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d", local.tm_year + 1900, local.tm_mon + 1);
  return buf;
}

// User 42 in March 2025 gives MBR-202503-000042. The padding is a minimum, so ids above 999999
// keep all their digits.
inline std::string MemberNumberFor(int64_t user_id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "-%06lld", static_cast<long long>(user_id));
  return "MBR-" + YearMonthHere() + buf;
}

// Verification codes are drawn at random, so the requests that carry them differ.
inline golden::Masks FlowMasks() {
  golden::Masks m = golden::Masks::Default().WithDates();
  // After optional spaces the value must start with a digit, so error codes such as FORBIDDEN stay
  // in the recording while a six-digit code is masked.
  m.patterns.emplace_back(R"re("code":" *[0-9][0-9 ]*")re", R"("code":"<code>")");
  return m;
}

class Flows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    // The answers hold no role grants; suites that build the whole app earlier
    // in the same binary leave the seeded matrix published.
    SetRoleMatrix({});
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("auth_flows")));
    // Token, sign-in and scope queries go through this counting handle. Registration and reset get
    // the pool itself, so the statements of their own repositories are not counted.
    db_ = std::make_shared<CountingDB>(pool_);
    tokens_ = std::make_shared<const Service>(std::make_shared<Repository>(db_),
                                              timeutil::BusinessClock(nullptr), 24h);
    hasher_ = std::make_shared<CountingHasher>();
    mail_ = std::make_shared<FakeMailer>();
    auto sessions = std::make_shared<SessionHandler>(
        std::make_shared<const SessionService>(tokens_, hasher_), UserAccountParts(db_));
    auto registration = std::make_shared<RegistrationService>(
        tokens_, std::make_shared<RegistrationRepository>(pool_), hasher_);
    registration->WithMail(auth::AccountMailer(mail_));
    auto reset =
        std::make_shared<ResetService>(tokens_, std::make_shared<ResetRepository>(pool_), hasher_);
    // The base address ends in two slashes, while LastResetToken expects one before
    // reset-password: the service has to trim them.
    reset->WithMail(auth::AccountMailer(mail_)).WithStorefrontURL("https://shop.test//");
    handlers_ = {sessions, std::make_shared<const RegistrationHandler>(registration),
                 std::make_shared<const ResetHandler>(reset)};
    peer_ = RandomPeer();
    router_ = Build(nullptr);
  }
  void TearDown() override {
    if (!IsSkipped()) {
      EXPECT_EQ(golden_.Check(), "");
    }
  }

  // A test may build a second router over the same handlers with its own limiter; router_ gets a
  // null one. The activity lambda captures this, so a router must not outlive the fixture.
  std::unique_ptr<httpserver::Router> Build(httpserver::Middleware login_limiter) {
    auto r = std::make_unique<httpserver::Router>();
    auto& api = r->Root().Sub("/api/v1");
    auto authenticated = Middleware(tokens_, {ScopeMiddleware(StoreScopeLoader(db_))});
    auto activity = [this](httpserver::Request& req, httpserver::Response& res,
                           const httpserver::Handler& next) {
      ++logged_;
      next(req, res);
    };
    auth::MountAuth(api, handlers_, {std::move(login_limiter), authenticated, activity});
    return r;
  }

  // Runs one request through a router in the calling thread, without a socket. A null router means
  // router_, an empty token sends no Authorization header, and a path such as /me is completed to
  // /api/v1/auth/me.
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
    // A handler that sets no status leaves 0, which counts as 200 here and in the recording.
    a.status = res.status == 0 ? 200 : res.status;
    if (!res.body.empty()) a.body = json::parse(res.body);
    return a;
  }
  Answer Post(const std::string& path, const json::object& body, const Headers& headers = {}) {
    return Call("POST", path, json::serialize(body), "", headers);
  }
  Answer Login(const std::string& email, const std::string& password, const std::string& app = "",
               const Headers& headers = {}) {
    json::object b{{"email", email}, {"password", password}};
    if (!app.empty()) b["app"] = app;
    return Post("/login", b, headers);
  }
  // Each call signs in anew and so asks for a further token. On failure it returns an empty
  // string, with which Call sends no token at all.
  std::string TokenOf(const std::string& email, const std::string& password) {
    auto a = Login(email, password);
    EXPECT_EQ(a.status, 200) << json::serialize(a.body);
    return a.status == 200 ? std::string(a.Data().at("token").as_string()) : "";
  }

  // Hashes with HashPassword rather than hasher_, so preparing accounts does not raise the
  // counters a test is about to read.
  int64_t AddUser(const std::string& email, const std::string& role, const std::string& password,
                  bool active = true) {
    CreateUserParams p{"User " + role, email, HashPassword(password), role, std::nullopt, active};
    return CreateUser(*pool_, p).id;
  }
  int64_t AddUnverifiedBuyer(const std::string& email, const std::string& password) {
    return CreateEcommerceUser(*pool_, "Pembeli", email, HashPassword(password)).id;
  }
  // The warehouse the tests' stores belong to.
  int64_t AddWarehouse() {
    return pool_
        ->QueryRow("INSERT INTO warehouses (code, name) VALUES ('GDG-1', 'Gudang') RETURNING id")
        .Int64(0);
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
    // The code must stand alone on an indented line between blank lines. Without a match the
    // expectation fails and the caller gets an empty string.
    const auto match = textmatch::Search(m.body, "adalah:\n\n    ([0-9]{6})\n\n");
    EXPECT_TRUE(match) << m.body;
    return match ? (*match)[1] : "";
  }
  std::string LastResetToken() {
    auto m = mail_->Last();
    EXPECT_EQ(m.subject, "Reset Kata Sandi Lumbira");
    const auto match =
        textmatch::Search(m.body, "\n\nhttps://shop\\.test/reset-password\\?token=([0-9A-F]{32})\n\n");
    EXPECT_TRUE(match) << m.body;
    return match ? (*match)[1] : "";
  }
  Answer Register(json::object body) { return Post("/register", body); }
  json::object Individual(const std::string& email) {
    return {{"account_type", "individual"},
            {"name", "Budi"},
            {"email", email},
            {"password", "abcdefgh"}};
  }

  std::shared_ptr<database::Pool> pool_;
  // The handle of the sign-in and profile routes: the pool, with a count.
  std::shared_ptr<CountingDB> db_;
  std::shared_ptr<const Service> tokens_;
  std::shared_ptr<CountingHasher> hasher_;
  std::shared_ptr<FakeMailer> mail_;
  auth::AuthHandlers handlers_;
  std::unique_ptr<httpserver::Router> router_;
  std::string peer_;
  // Counts the requests that reached the activity middleware, over all routers this fixture has
  // built.
  std::atomic<int> logged_{0};
  // Every answer of a test, held to tests/golden/data/auth/.
  std::thread::id main_thread_ = std::this_thread::get_id();
  golden::Recorder golden_{golden::CurrentTestName("auth"), FlowMasks()};
};

}  // namespace auth::flowstest
