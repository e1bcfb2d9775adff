// Payment vouchers over HTTP against a fresh database and the real Redis:
// creation refusals in their order, totals and numbering, posting and voiding
// under the row lock, the list's paging and the idempotency guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/context.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/finance/vouchers/handler.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpserver/server.hpp"
#include "pkg/middleware/idempotency.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/httpclient/httpclient.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace finance {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Drives the voucher routes through a real HTTP server backed by PostgreSQL and Redis, and checks
// status codes, messages and stored values. The fixture gives each test a new database, a server
// on a free port, three users and the ids of the seeded accounts. Tests send requests through one
// helper that adds the token and the idempotency key and parses the answer. A few tests also use
// the pool directly, to count rows, hold a row lock or change a user's permissions. Without the
// two test service addresses in the environment the tests are skipped.
constexpr const char* kAllVoucherRights =
    R"({"finance.payment-vouchers.view": true, "finance.payment-vouchers.create": true,
        "finance.payment-vouchers.post": true, "finance.payment-vouchers.void": true})";

// One parsed reply. Code and Message give an empty string when the body holds no error, so they
// can be compared safely on a success too. Data throws when there is no "data" member, so tests
// that go on to use it check the status first where a refusal is possible.
struct Answer {
  int status = 0;
  json::value body;
  std::string Code() const { return Error("code"); }
  std::string Message() const { return Error("message"); }
  const json::object& Data() const { return body.at("data").as_object(); }

 private:
  std::string Error(const char* key) const {
    if (!body.is_object() || !body.as_object().contains("error")) return "";
    return std::string(body.at("error").at(key).as_string());
  }
};

// Gives strings without their quotes and serializes other values, so an expected amount can be
// written as plain text. A JSON null becomes <null>, which keeps it apart from an empty string.
std::string Str(const json::value& v) {
  return v.is_null() ? "<null>" : v.is_string() ? std::string(v.as_string()) : json::serialize(v);
}

// GoogleTest builds a new fixture object for each test, so ids, keys and the database are not
// shared between them. The role matrix and Redis do outlive a test: the matrix is cleared at both
// ends, and the keys are made unique.
class Vouchers : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns before the server exists, which is why TearDown tests server_ before
    // shutting it down.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("vouchers")));
    // With an empty matrix the permission JSON given to each user decides alone what that user may
    // do, so nobody_ is refused by having none.
    auth::SetRoleMatrix({});  // only overrides grant anything
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    // A key is required, so a POST without one is refused instead of run unguarded. The callback
    // supplies the user's id from the request, or 0 when the request carries no user.
    middleware::Idempotency idem(
        redis_, {middleware::WithRequired(true), middleware::WithUserID([](const auto& req) {
                   const auth::User* u = auth::UserFrom(req);
                   return u ? u->id : int64_t{0};
                 })});
    auto router = std::make_shared<httpserver::Router>();
    // activity_log stays empty, which the route group accepts by leaving that step out.
    VoucherRouteDeps deps;
    deps.handler =
        std::make_shared<const VoucherHandler>(std::make_shared<const VoucherService>(pool_));
    deps.auth = auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    deps.idempotency = idem.Handler();
    PaymentVoucherRoutes(router->Root().Sub("/api/v1"), deps);
    httpserver::ServerOptions opts;
    // Port 0 lets the system choose a free port, which Call then reads from the server, so runs
    // side by side do not collide.
    opts.port = 0;
    opts.io_threads = 2;
    server_ = std::make_unique<httpserver::Server>(opts, router);
    server_->Listen();
    server_->Start();

    // Clerk and approver hold the same rights on purpose: telling them apart shows which user a
    // voucher records, not who is permitted.
    clerk_ = User("clerk@vouchers.test", kAllVoucherRights);
    approver_ = User("approver@vouchers.test", kAllVoucherRights);
    nobody_ = User("nobody@vouchers.test", std::nullopt);
    // The cash account and the two chart accounts are not inserted here; the fresh database must
    // already contain them under this name and these codes.
    cash_ = pool_->QueryRow("SELECT id FROM cash_accounts WHERE name = 'Kas Utama'").Int64(0);
    expense_ = pool_->QueryRow("SELECT id FROM accounts WHERE code = '5000'").Int64(0);
    salary_ = pool_->QueryRow("SELECT id FROM accounts WHERE code = '5100'").Int64(0);
  }
  void TearDown() override {
    if (server_) server_->Shutdown(std::chrono::steady_clock::now() + 10s);
    auth::SetRoleMatrix({});
  }

  int64_t User(const std::string& email, std::optional<std::string> perms) {
    // No test logs in with a password, since Call creates tokens directly, so the hash only has to
    // fill its column.
    auth::CreateUserParams p{"User " + email,  email, "$2b$10$notarealhash", "finance_test",
                             std::move(perms), true};
    return auth::CreateUser(*pool_, p).id;
  }
  // A user of 0 sends no Authorization header. The key has three cases: "auto" makes a new one, an
  // empty string sends none, and other text is sent as it is, which lets a test repeat a request
  // under the same key.
  Answer Call(const std::string& method, const std::string& target, int64_t user,
              const std::optional<std::string>& body = std::nullopt, std::string key = "auto") {
    testhttp::Call c;
    c.method = method;
    c.target = "/api/v1/payment-vouchers" + target;
    if (user)
      c.headers.push_back({"Authorization", "Bearer " + auth_->CreateAccessToken(user).token});
    c.headers.push_back({"Content-Type", "application/json"});
    // Answers stored in Redis outlive the database: every key is new unless given.
    if (key == "auto") key = testdb::UniquePrefix() + std::to_string(++keys_);
    // Only a POST carries the key; a GET is sent without one even when a key was made.
    if (method == "POST" && !key.empty()) c.headers.push_back({"Idempotency-Key", key});
    c.body = body;
    testhttp::Reply r = testhttp::Do(server_->Port(), c);
    Answer a;
    a.status = r.status;
    // The parser throws on empty input, so a reply without a body leaves a null value and its
    // status can still be checked.
    if (!r.body.empty()) a.body = json::parse(r.body);
    return a;
  }
  // A body with the given lines ([account, amount] pairs as JSON).
  std::string Body(const std::string& date, const std::string& lines,
                   const std::string& extra = "") {
    // Everything but the date and the lines is valid, so a refusal points at what the test passed
    // in. The extra text is pasted after the lines and must bring its own leading comma.
    return R"({"voucher_date": ")" + date + R"(", "account_id": )" + std::to_string(cash_) +
           R"(, "payee": "PT Sumber Air", "payment_method": "transfer", "lines": )" + lines +
           extra + "}";
  }
  // The amount is pasted in unquoted, so the caller chooses the JSON type: 100000 is sent as a
  // number and "\"50000.50\"" as a string.
  std::string Line(int64_t account, const std::string& amount) {
    return R"({"account_id": )" + std::to_string(account) + R"(, "amount": )" + amount + "}";
  }
  // A draft of one line; its id.
  int64_t Draft(const std::string& date = "2026-08-10") {
    Answer a = Call("POST", "", clerk_, Body(date, "[" + Line(expense_, "\"10\"") + "]"));
    // An ASSERT cannot be used in a function that returns a value, so a failed creation is
    // recorded here and the missing data then throws on the next line.
    EXPECT_EQ(a.status, 201) << Str(a.body);
    return a.Data().at("id").as_int64();
  }
  int64_t Count(const char* table) {
    // A table name cannot be a bound parameter, so it is joined into the text; callers pass
    // literals.
    return pool_->QueryRow(std::string("SELECT count(*) FROM ") + table).Int64(0);
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<redis::Client> redis_;
  std::shared_ptr<auth::Service> auth_;
  std::unique_ptr<httpserver::Server> server_;
  int64_t clerk_ = 0, approver_ = 0, nobody_ = 0, cash_ = 0, expense_ = 0, salary_ = 0;
  int keys_ = 0;
};

// Each body fails at the first rule it breaks, in the documented order, and
// no refusal leaves a voucher, a line or a counter step behind.
TEST_F(Vouchers, CreateRefusalsInOrderLeaveNothing) {
  const std::string ok_line = Line(expense_, "\"100\"");
  const std::string cash = std::to_string(cash_);
  struct Case {
    const char* name;
    std::string body;
    const char* message;
  };
  // Several bodies break two rules at once to pin the order. An empty payee with method "Cash"
  // must answer about the payee, and 30 February without lines must answer about the lines,
  // because the service parses the date last. From the line without an account onward, the header
  // checks pass and the refusal comes after a number was drawn. The amounts beyond 15 digits count
  // two decimals, leaving 13 before the point: 10000000000000 has 14, and two lines of
  // 9999999999999 fit singly but sum to 19999999999998.
  const Case cases[] = {
      {"not JSON", "{", "invalid JSON body"},
      {"payee of the wrong type", R"({"payee": 5})", "invalid JSON body"},
      {"amount that is no number", Body("2026-08-26", R"([{"account_id": 1, "amount": "x"}])"),
       "invalid JSON body"},
      {"empty payee before a bad method",
       R"({"voucher_date": "2026-08-26", "payee": "", "payment_method": "Cash"})",
       "payee and voucher_date are required"},
      {"no voucher date", R"({"payee": "A", "payment_method": "cash"})",
       "payee and voucher_date are required"},
      {"method with a capital letter before missing lines",
       R"({"voucher_date": "2026-08-26", "payee": "A", "payment_method": "Cash"})",
       "payment_method must be cash, transfer, giro, cheque, qris or kartu"},
      {"no lines before a bad date",
       R"({"voucher_date": "2026-02-30", "payee": "A", "payment_method": "cash", "account_id": )" +
           cash + "}",
       "account_id and at least one allocation line are required"},
      {"empty lines",
       R"({"voucher_date": "2026-08-26", "payee": "A", "payment_method": "cash", "account_id": )" +
           cash + R"(, "lines": []})",
       "account_id and at least one allocation line are required"},
      {"no cash account",
       R"({"voucher_date": "2026-08-26", "payee": "A", "payment_method": "cash", "lines": [)" +
           ok_line + "]}",
       "account_id and at least one allocation line are required"},
      {"30 February", Body("2026-02-30", "[" + ok_line + "]"), "voucher_date must be YYYY-MM-DD"},
      {"day first", Body("26-08-2026", "[" + ok_line + "]"), "voucher_date must be YYYY-MM-DD"},
      {"line without account", Body("2026-08-26", "[" + ok_line + R"(, {"amount": "5"}])"),
       "allocation lines need account_id and positive amount"},
      {"second line of 0", Body("2026-08-26", "[" + ok_line + "," + Line(salary_, "0") + "]"),
       "allocation lines need account_id and positive amount"},
      {"negative line", Body("2026-08-26", "[" + Line(salary_, "\"-5\"") + "]"),
       "allocation lines need account_id and positive amount"},
      {"unknown cash account",
       R"({"voucher_date": "2026-08-26", "payee": "A", "payment_method": "cash", "account_id": 999999, "lines": [)" +
           ok_line + "]}",
       "A referenced record does not exist."},
      {"unknown chart account", Body("2026-08-26", "[" + ok_line + "," + Line(999999, "1") + "]"),
       "A referenced record does not exist."},
      {"line rounding to 0.00", Body("2026-08-26", "[" + Line(expense_, "\"0.001\"") + "]"),
       "allocation lines need account_id and positive amount"},
      {"payee over 200 characters",
       R"({"voucher_date": "2026-08-26", "payee": ")" + std::string(201, 'p') +
           R"(", "payment_method": "cash", "account_id": )" + cash + R"(, "lines": [)" + ok_line +
           "]}",
       "One of the submitted values is too long."},
      {"line beyond 15 digits",
       Body("2026-08-26", "[" + Line(expense_, "\"10000000000000\"") + "]"),
       "One of the submitted numbers is out of range."},
      {"total beyond 15 digits",
       Body("2026-08-26", "[" + Line(expense_, "\"9999999999999\"") + "," +
                              Line(salary_, "\"9999999999999\"") + "]"),
       "One of the submitted numbers is out of range."},
  };
  // EXPECT lets the loop go on after a mismatch, and the case name in each message tells which
  // body it was.
  for (const Case& c : cases) {
    Answer a = Call("POST", "", clerk_, c.body);
    EXPECT_EQ(a.status, 400) << c.name << ": " << Str(a.body);
    EXPECT_EQ(a.Code(), "VALIDATION_ERROR") << c.name;
    EXPECT_EQ(a.Message(), c.message) << c.name;
  }
  // The header is inserted before the lines are checked, so these zero counts show that the
  // rollback removes it along with earlier good lines.
  EXPECT_EQ(Count("payment_vouchers"), 0);
  EXPECT_EQ(Count("payment_voucher_lines"), 0);
  // The refusals after the draw gave their number back.
  Answer first = Call("POST", "", clerk_, Body("2026-08-26", "[" + ok_line + "]"));
  ASSERT_EQ(first.status, 201) << Str(first.body);
  // Had one of the late refusals kept its number, this first success would carry a higher counter
  // than 0001.
  EXPECT_EQ(Str(first.Data().at("voucher_number")), "VPC-202608-0001");
}

TEST_F(Vouchers, TotalIsTheSumOfTheStoredLinesInTheOrderSent) {
  // The salary line, code 5100, is sent before the expense line, code 5000, so getting them back
  // in that order shows that the lines are not sorted by account code. One amount is a JSON number
  // and the other a string, and both must be accepted.
  Answer a = Call(
      "POST", "", clerk_,
      Body("2026-08-26", "[" + Line(salary_, "100000") + "," + Line(expense_, "\"50000.50\"") + "]",
           R"(, "reference": "", "description": "Gaji dan listrik")"));
  ASSERT_EQ(a.status, 201) << Str(a.body);
  // The creation answer holds just the id, the number, the total and the status; the full voucher
  // has to be read separately.
  EXPECT_EQ(a.Data().size(), 4u);
  // Creation formats the total with two fixed decimals, while the read further down gives the same
  // amount as 150000.5.
  EXPECT_EQ(Str(a.Data().at("total_amount")), "150000.50");
  EXPECT_EQ(Str(a.Data().at("status")), "draft");
  const int64_t id = a.Data().at("id").as_int64();

  Answer got = Call("GET", "/" + std::to_string(id), clerk_);
  ASSERT_EQ(got.status, 200) << Str(got.body);
  const json::object& v = got.Data().at("voucher").as_object();
  // One member for each of the 16 columns in the shared header list, so a column added there has
  // to be counted here.
  EXPECT_EQ(v.size(), 16u);
  EXPECT_EQ(Str(v.at("total_amount")), "150000.5");
  EXPECT_EQ(Str(v.at("voucher_number")), Str(a.Data().at("voucher_number")));
  EXPECT_EQ(Str(v.at("voucher_date")), "2026-08-26");
  EXPECT_EQ(Str(v.at("reference")), "");  // empty stays empty
  EXPECT_TRUE(v.at("attachment_key").is_null());
  EXPECT_EQ(v.at("created_by").as_int64(), clerk_);
  EXPECT_TRUE(v.at("approved_by").is_null());
  EXPECT_TRUE(v.at("approved_at").is_null());
  const json::array& lines = got.Data().at("lines").as_array();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Str(lines[0].at("amount")), "100000");
  EXPECT_EQ(Str(lines[0].at("account_code")), "5100");
  EXPECT_EQ(Str(lines[0].at("account_name")), "Beban Gaji");
  EXPECT_TRUE(lines[0].at("reference").is_null());  // absent is null
  EXPECT_EQ(Str(lines[1].at("amount")), "50000.5");
  EXPECT_EQ(Str(lines[1].at("account_code")), "5000");

  // Three lines of 0.005 are stored as 0.01 each; the total is what they show.
  Answer halves =
      Call("POST", "", clerk_,
           Body("2026-08-27", "[" + Line(expense_, "\"0.005\"") + "," + Line(expense_, "0.005") +
                                  "," + Line(expense_, "\"0.005\"") + "]"));
  ASSERT_EQ(halves.status, 201) << Str(halves.body);
  // Summing the amounts as sent would give 0.015; each line is rounded first, so the total is 3
  // times 0.01.
  EXPECT_EQ(Str(halves.Data().at("total_amount")), "0.03");
  // Reading the voucher back checks the total written by the update, not just the sum that
  // creation returned.
  Answer back = Call("GET", "/" + std::to_string(halves.Data().at("id").as_int64()), clerk_);
  EXPECT_EQ(Str(back.Data().at("voucher").at("total_amount")), "0.03");
  for (const auto& line : back.Data().at("lines").as_array())
    EXPECT_EQ(Str(line.at("amount")), "0.01");
}

// The counter is the voucher date's month, whenever the voucher is entered.
TEST_F(Vouchers, NumbersFollowTheVoucherDatesMonth) {
  struct Step {
    const char* date;
    const char* number;
  };
  // The months alternate to show two independent counters. Within a month the number follows the
  // order of entry and not the day: 1 August is entered after 26 August and so gets 0002.
  const Step steps[] = {{"2026-09-02", "VPC-202609-0001"},
                        {"2026-08-26", "VPC-202608-0001"},
                        {"2026-09-30", "VPC-202609-0002"},
                        {"2026-08-01", "VPC-202608-0002"}};
  for (const Step& s : steps) {
    Answer a = Call("POST", "", clerk_, Body(s.date, "[" + Line(expense_, "1") + "]"));
    // Stopping at the first failure avoids misleading errors, since each later number depends on
    // the earlier vouchers having been stored.
    ASSERT_EQ(a.status, 201) << s.date << ": " << Str(a.body);
    EXPECT_EQ(Str(a.Data().at("voucher_number")), s.number) << s.date;
  }
}

TEST_F(Vouchers, PostThenVoidKeepsTheApproval) {
  const int64_t id = Draft();
  const std::string path = "/" + std::to_string(id);
  // Voiding needs the status posted, so a draft cannot jump straight to voided. The refusal must
  // also leave the draft as it was, or the post that follows would fail.
  Answer voided_draft = Call("POST", path + "/void", clerk_);
  EXPECT_EQ(voided_draft.status, 409);
  EXPECT_EQ(voided_draft.Code(), "FORBIDDEN");
  EXPECT_EQ(voided_draft.Message(), "only posted vouchers can be voided");

  // The poster is not the creator, so approved_by cannot pass by accident with the clerk's id.
  Answer posted = Call("POST", path + "/post", approver_);
  ASSERT_EQ(posted.status, 200) << Str(posted.body);
  // Comparing the serialized text fixes the member order and shows that nothing besides id and
  // status is sent.
  EXPECT_EQ(json::serialize(posted.Data()),
            R"({"id":)" + std::to_string(id) + R"(,"status":"posted"})");
  // The object is copied because the Answer it comes from is a temporary that ends with this
  // statement; a reference would dangle.
  json::object after_post = Call("GET", path, clerk_).Data().at("voucher").as_object();
  EXPECT_EQ(after_post.at("approved_by").as_int64(), approver_);
  EXPECT_FALSE(after_post.at("approved_at").is_null());

  // The same user posting again still gets a refusal: a repeat under a new idempotency key is a
  // new request and meets the status check.
  Answer again = Call("POST", path + "/post", approver_);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.Code(), "FORBIDDEN");
  EXPECT_EQ(again.Message(), "only draft vouchers can be posted");

  // The clerk voids what the approver posted. If voiding recorded its own user or time, the two
  // approval comparisons below would fail.
  Answer voided = Call("POST", path + "/void", clerk_);
  ASSERT_EQ(voided.status, 200) << Str(voided.body);
  EXPECT_EQ(Str(voided.Data().at("status")), "voided");
  json::object after_void = Call("GET", path, clerk_).Data().at("voucher").as_object();
  EXPECT_EQ(after_void.at("status").as_string(), "voided");
  EXPECT_EQ(after_void.at("approved_by"), after_post.at("approved_by"));
  EXPECT_EQ(after_void.at("approved_at"), after_post.at("approved_at"));

  // voided is final.
  EXPECT_EQ(Call("POST", path + "/void", clerk_).Message(), "only posted vouchers can be voided");
  EXPECT_EQ(Call("POST", path + "/post", clerk_).Message(), "only draft vouchers can be posted");
}

TEST_F(Vouchers, UnknownIdsAreNotFound) {
  // The ids cover text, zero, a negative number, a well-formed id with no row, and a 20-digit
  // number too large for 64 bits. All must answer 404 in the same words, so a malformed id looks
  // no different from an absent one.
  for (const char* id : {"abc", "0", "999999", "-1", "99999999999999999999"}) {
    // The reading route and both transitions are tried with each id, which makes 15 requests in
    // all.
    for (const auto& [method, suffix] : std::vector<std::pair<std::string, std::string>>{
             {"GET", ""}, {"POST", "/post"}, {"POST", "/void"}}) {
      Answer a = Call(method, std::string("/") + id + suffix, clerk_);
      EXPECT_EQ(a.status, 404) << method << " " << id << suffix;
      EXPECT_EQ(a.Code(), "NOT_FOUND");
      EXPECT_EQ(a.Message(), "Not found");
    }
  }
}

// Two posts of one draft at once: the row lock lets one through. The test
// holds the row until both requests wait on it, so both have started before
// either reads the status.
TEST_F(Vouchers, ParallelPostsOfOneDraftPostOnce) {
  const int64_t id = Draft();
  const std::string path = "/" + std::to_string(id) + "/post";
  // This transaction must stay open until both requests are waiting. Released sooner, one post
  // could finish before the other began and the test would no longer exercise the lock.
  auto holder = pool_->Begin();
  holder->Exec("SELECT 1 FROM payment_vouchers WHERE id = $1 FOR UPDATE", id);
  auto post = [&](int64_t user) { return Call("POST", path, user); };
  // The async policy starts a thread at once. A deferred call would not run until get(), so the
  // wait for two blocked sessions could not be met.
  auto a = std::async(std::launch::async, post, clerk_);
  auto b = std::async(std::launch::async, post, approver_);
  // Both posts should wait for the row.
  testdb::WaitForLockWaiters(*pool_, {.sessions = 2, .exactly = true});
  // Committing frees the row without having changed it, so the first post to get the lock still
  // finds a draft.
  holder->Commit();
  std::vector<int> statuses{a.get().status, b.get().status};
  // Either request may win the lock, so the statuses are sorted before the comparison.
  std::sort(statuses.begin(), statuses.end());
  // The loser gets the row after the winner's commit, finds it posted and is refused with 409.
  EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
}

TEST_F(Vouchers, ListFiltersPagesAndReadsPageSizes) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(Draft());
  // Posting drafts 0, 2 and 3 leaves gaps, so the filtered page cannot be right merely by taking
  // neighbouring rows.
  for (int i : {0, 2, 3})
    ASSERT_EQ(Call("POST", "/" + std::to_string(ids[i]) + "/post", clerk_).status, 200);

  // Three vouchers match but the page holds two. Newest first, these are ids[3] and ids[2], while
  // the total still counts ids[0].
  Answer posted = Call("GET", "?status=posted&per_page=2", clerk_);
  ASSERT_EQ(posted.status, 200) << Str(posted.body);
  // Paging values are part of the data here and not of the reply's meta object.
  EXPECT_FALSE(posted.body.at("meta").as_object().contains("pagination"));
  EXPECT_EQ(posted.Data().at("total").as_int64(), 3);
  const json::array& items = posted.Data().at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at("id").as_int64(), ids[3]);
  EXPECT_EQ(items[1].at("id").as_int64(), ids[2]);
  EXPECT_EQ(Str(items[0].at("account_name")), "Kas Utama");
  EXPECT_EQ(Str(items[0].at("status")), "posted");

  struct Case {
    const char* query;
    int64_t page, per_page;
    size_t items;  // 0: items is null
  };
  // With five vouchers, page 2 of 3 skips three and holds the last two, and page 3 starts at
  // offset 6 and is empty. A size that is zero, negative or not a number falls back to 20, while
  // 500 is taken as given. The sizes beyond 32 bits must be echoed unchanged although the query
  // runs with a smaller limit; in the last case the product of page and size would overflow 64
  // bits.
  const Case cases[] = {
      {"", 1, 20, 5},
      {"?page=2&per_page=3", 2, 3, 2},
      {"?page=3&per_page=3", 3, 3, 0},
      {"?per_page=0", 1, 20, 5},
      {"?per_page=-5", 1, 20, 5},
      {"?per_page=x&page=y", 1, 20, 5},
      {"?per_page=500", 1, 500, 5},
      {"?status=voided", 1, 20, 0},
      // Beyond the query's 32-bit limit and offset.
      {"?per_page=3000000000", 1, 3000000000, 5},
      {"?page=2&per_page=3000000000", 2, 3000000000, 0},
      {"?page=9223372036854775807&per_page=9223372036854775807", 9223372036854775807,
       9223372036854775807, 0},
  };
  for (const Case& c : cases) {
    Answer a = Call("GET", c.query, clerk_);
    ASSERT_EQ(a.status, 200) << c.query << ": " << Str(a.body);
    EXPECT_EQ(a.Data().at("page").as_int64(), c.page) << c.query;
    EXPECT_EQ(a.Data().at("per_page").as_int64(), c.per_page) << c.query;
    // The total ignores paging, so it stays 5 even on pages past the end. Only the voided filter,
    // which matches nothing, brings it to 0.
    EXPECT_EQ(a.Data().at("total").as_int64(), std::string(c.query) == "?status=voided" ? 0 : 5)
        << c.query;
    // An empty page is sent as null and not as an empty array, so a client must handle both forms.
    if (c.items == 0) {
      EXPECT_TRUE(a.Data().at("items").is_null()) << c.query;
    } else {
      EXPECT_EQ(a.Data().at("items").as_array().size(), c.items) << c.query;
    }
  }
}

// The guard runs before the permission check: no key is refused for anyone,
// and a refusal is stored and replayed.
TEST_F(Vouchers, GuardComesBeforeThePermission) {
  const std::string body = Body("2026-08-26", "[" + Line(expense_, "1") + "]");
  for (int64_t user : {nobody_, clerk_}) {
    // Voucher 1 does not exist in this fresh database, yet the answer is about the key, which
    // shows that the guard also precedes the lookup.
    for (const std::string path : {"", "/1/post", "/1/void"}) {
      Answer a = Call("POST", path, user, body, /*key=*/"");
      EXPECT_EQ(a.status, 422) << path;
      EXPECT_EQ(a.Message(), "Idempotency-Key header is required") << path;
    }
  }
  // The key is named so that the same request can be sent twice; the unique prefix keeps it clear
  // of answers stored in Redis by earlier runs.
  const std::string key = testdb::UniquePrefix() + "refused";
  Answer refused = Call("POST", "", nobody_, body, key);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.Message(), "Forbidden");
  // From here on the user has the rights, so a second 403 can only be the stored answer and not a
  // fresh permission check.
  pool_->Exec("UPDATE users SET permissions = $2::jsonb WHERE id = $1", nobody_,
              std::string(kAllVoucherRights));
  Answer replay = Call("POST", "", nobody_, body, key);
  EXPECT_EQ(replay.status, 403);
  // The replay must not run the handler, so there is still no voucher.
  EXPECT_EQ(Count("payment_vouchers"), 0);
  // Same user and body under a new key: success proves that the granted rights had taken effect
  // and that the key alone caused the replay.
  EXPECT_EQ(Call("POST", "", nobody_, body).status, 201);  // a new key runs

  // GET requests need no key, so these two calls reach the checks themselves: a known user without
  // rights is Forbidden, and a request without a token is Unauthenticated.
  const int64_t reader = User("reader@vouchers.test", std::nullopt);
  EXPECT_EQ(Call("GET", "", reader).Message(), "Forbidden");
  EXPECT_EQ(Call("GET", "", 0).Message(), "Unauthenticated");
}

}  // namespace
}  // namespace finance
