// The /tickets routes through the router with real bearer authentication and
// the seeded role matrix, against a real database, and their e-mail notices
// against the SMTP fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/mailer/mailer.hpp"
#include "internal/notifications/notifications.hpp"
#include "internal/tickets/handler.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/httpserver/workerpool.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/fakes/smtp/fake_smtp.hpp"
#include "tests/support/clock.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/testdb.hpp"

namespace tickets {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using routecall::Answer;

constexpr const char* kSupport = "support@lumbira.test";

using testdb::At;

// One sent mail as the fake received it.
struct Mail {
  std::string to;
  std::string subject;
  std::string body;
};

// Splits the message at its first blank line and reads headers above it and body below. It expects
// a Subject header and a blank line to be present. Only the first recipient is kept, which is
// enough because the tests look at one address per mail.
Mail ReadMail(const fakesmtp::Session& s) {
  Mail m;
  m.to = s.recipients.empty() ? "" : s.recipients.front();
  const size_t split = s.message.find("\r\n\r\n");
  // The cut drops the line end of the last header too. If Subject is that last header, the search
  // for its line end finds nothing and the oversized length makes substr take the rest of the
  // head.
  const std::string head = s.message.substr(0, split);
  const size_t subj = head.find("Subject: ");
  m.subject = head.substr(subj + 9, head.find("\r\n", subj) - subj - 9);
  std::string body = s.message.substr(split + 4);
  std::string plain;
  // Turns CRLF into LF so that the expected texts can be written with plain "\n". A lone "\r" is
  // kept, so a stray one would still fail a comparison.
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    plain += body[i];
  }
  // Removes one final newline only, the one that closes the last line; a further blank line at the
  // end would show up in the comparison.
  if (!plain.empty() && plain.back() == '\n') plain.pop_back();
  m.body = plain;
  return m;
}

class TicketRoutes : public ::testing::Test {
 protected:
  // The order matters: Build reads the pool, the auth service, the sink and the fake server's
  // address, so all of them must exist first. Without a database URL the skip returns here and
  // leaves these members null; the test body then does not run.
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("tickets")));
    // The matrix is set through a free function and so lives outside the fixture. It is loaded
    // from the freshly made database, so the tests run with the roles seeded there.
    auth::SetRoleMatrix(auth::LoadRoleMatrix(*pool_));
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    sink_ = std::make_shared<logger::MemorySink>();
    fakesmtp::Options o;
    // Neither STARTTLS nor AUTH is offered, which matches the mailer settings in Build: they name
    // a host, a port and a sender but no credentials.
    o.offer_starttls = false;
    o.offer_auth = false;
    smtp_ = std::make_unique<fakesmtp::Server>(o);
    Build(false);
    gm_ = User("Gina", "gm", "gina@lumbira.test");
    cashier_ = User("Caca", "cashier", "caca@lumbira.test");
    buyer_ = User("Budi", "buyer", "budi@lumbira.test");
  }
  // Clears the shared matrix so that it does not carry over into the next test. It also runs after
  // a skipped SetUp, so it must not touch the members that are null then.
  void TearDown() override { auth::SetRoleMatrix({}); }

  // The routes over a fresh service: notices sent within the call, or queued
  // on a pool with a short deadline.
  void Build(bool async, std::chrono::milliseconds timeout = 15s) {
    mailer::SMTPSettings s;
    s.host = smtp_->Address();
    s.port = std::to_string(smtp_->Port());
    s.from = "noreply@lumbira.test";
    NoticeOptions n;
    n.mailer = std::make_shared<const mailer::SMTPMailer>(s);
    // Padded on purpose: the tests compare recipients with the bare kSupport, so they pass only if
    // the spaces are stripped before sending.
    n.support_email = std::string("  ") + kSupport + " ";
    n.log = std::make_shared<logger::Logger>(logger::Level::Info, sink_);
    // The timeout argument has an effect only here; a synchronous build ignores it. The job's
    // result from TryPost is handed back to the service, which thereby learns whether the pool
    // took the notice.
    if (async) {
      n.run_async = [this](std::function<void()> job) { return mail_pool_.TryPost(std::move(job)); };
      n.async_timeout = timeout;
    }
    // Ticket creation may run on several threads while a test moves now_, so both sides take mu_.
    // The lambda holds the fixture's pointer, so the router built from it must not outlive the
    // fixture.
    auto repo = std::make_shared<Repository>(pool_, [this] {
      std::lock_guard lock(mu_);
      return now_;
    });
    router_ = std::make_unique<httpserver::Router>();
    RouteDeps deps;
    deps.handler = std::make_shared<const Handler>(
        std::make_shared<const Service>(repo, std::move(n)));
    // Requests pass through the real token check and the store scope loader, so a test user needs
    // a row in the database and a token, not a faked identity.
    deps.auth = auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    Routes(router_->Root().Sub("/api/v1"), deps);
  }

  // Inserts the user directly, bypassing the API. The password 'x' is only a filler because the
  // tests get their tokens from the auth service and do not log in. The role has to be one the
  // loaded matrix knows for its permissions to apply.
  int64_t User(const std::string& name, const std::string& role, const std::string& email) {
    return pool_
        ->QueryRow(
            "INSERT INTO users (name, email, password, role, is_active) "
            "VALUES ($1, $2, 'x', $3, true) RETURNING id",
            name, email, role)
        .Int64(0);
  }

  std::string Bearer(int64_t user) { return bearers_(user); }

  // Runs one request through the router in the calling thread and returns its answer. The JSON
  // content type is set only when there is a body, so a GET goes out without one.
  Answer Call(const std::string& method, const std::string& target, int64_t user,
              const std::string& body = "") {
    httpserver::Request req = routecall::NewRequest(method, target, body);
    req.headers.Set("Authorization", Bearer(user));
    if (!body.empty()) req.headers.Set("Content-Type", "application/json");
    return routecall::Run(*router_, req);
  }

  // A ticket through the route; its id.
  int64_t Create(int64_t user, const std::string& title = "Printer macet",
                 const std::string& extra = "") {
    json::object b{{"title", title}, {"description", "Tidak bisa cetak struk"}};
    std::string body = json::serialize(b);
    // Drops the closing brace, then appends the extra members and a new brace: {"title":"a"} with
    // "priority":"high" becomes {"title":"a","priority":"high"}. So extra must be bare members,
    // without braces of its own.
    if (!extra.empty()) body = body.substr(0, body.size() - 1) + "," + extra + "}";
    Answer a = Call("POST", "/api/v1/tickets", user, body);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. On failure the id is 0, which the ticket routes refuse, so later checks fail as
    // well.
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.status == 201 ? a.Data().at("id").as_int64() : 0;
  }

  // The tail is appended as it stands and must bring its own slash: T(7, "/comments") gives
  // "/api/v1/tickets/7/comments".
  std::string T(int64_t id, const char* tail = "") {
    return "/api/v1/tickets/" + std::to_string(id) + tail;
  }

  // The fake records a session once its connection has closed, which may be
  // just after the mailer returned: wait for the number expected first.
  std::vector<Mail> Mails(size_t expected = 0) {
    // The number is a total since the fake started, not a count of new mails, so callers add what
    // they expect to what was there before. With 0 it returns what has been recorded so far,
    // without waiting.
    if (expected > 0) smtp_->WaitForSessions(expected, 10s);
    std::vector<Mail> out;
    for (const auto& s : smtp_->Sessions()) {
      // A session that broke off before the message was accepted is no mail. The list can
      // therefore be shorter than the number of sessions waited for.
      if (s.message_accepted) out.push_back(ReadMail(s));
    }
    return out;
  }
  size_t Sessions() { return smtp_->Sessions().size(); }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<auth::Service> auth_;
  std::shared_ptr<logger::MemorySink> sink_;
  std::unique_ptr<fakesmtp::Server> smtp_;
  // Members are destroyed in reverse order, so this pool goes before the fake server, the sink and
  // the database pool declared above it. Keep it below them, as its jobs use them.
  httpserver::WorkerPool mail_pool_{2, 100};
  std::unique_ptr<httpserver::Router> router_;
  std::mutex mu_;
  // 05:00 UTC is 12:00 in UTC+7, the same calendar day in both, so tests that leave the clock
  // alone get numbers starting with "TKT-20260310-".
  timeutil::TimePoint now_ = At(2026, 3, 10, 5, 0);
  // The callback reads auth_ when a token is needed, not at construction, when the pointer is
  // still null. SetUp has to fill it before the first Call.
  routecall::Bearers bearers_{
      [this](int64_t user) { return auth_->CreateAccessToken(user).token; }};
  int64_t gm_ = 0, cashier_ = 0, buyer_ = 0;
};

TEST_F(TicketRoutes, CreationNormalisesOrRefusesItsValues) {
  struct Case {
    std::string extra;
    int status;
    std::string key;
    std::string want;  // the stored value, or the error message
  };
  // Unknown values are not treated alike: an unknown category or priority is refused, an unknown
  // source_app is stored as "erp", and an empty category becomes "other". The 256-character title
  // ends in a 400 rather than the 422 of the other refusals.
  const std::vector<Case> cases{
      {R"("category":" Akun & Pembayaran ")", 201, "category", "billing"},
      {R"("category":"BUG")", 201, "category", "bug"},
      {R"("category":"")", 201, "category", "other"},
      {R"("category":"misc")", 422, "", "kategori tiket tidak valid"},
      {R"("priority":"urgent")", 422, "", "prioritas tiket tidak valid"},
      {R"("priority":" HIGH ")", 201, "priority", "high"},
      {R"("source_app":"POS")", 201, "source_app", "pos"},
      {R"("source_app":"mobile")", 201, "source_app", "erp"},
      {R"("title":"   ")", 422, "", "judul tiket wajib diisi"},
      {R"("title":")" + std::string(256, 'x') + R"(")", 400, "",
       "One of the submitted values is too long."},
  };
  for (const Case& c : cases) {
    json::object b{{"title", "Judul"}, {"description", "Isi"}};
    std::string body = json::serialize(b);
    // The extra member follows the default ones, so a case with its own "title" sends that key
    // twice. The two title cases rely on the later value winning over "Judul".
    body = body.substr(0, body.size() - 1) + "," + c.extra + "}";
    Answer a = Call("POST", "/api/v1/tickets", cashier_, body);
    // Stops at the first wrong status, since the checks below would otherwise read data or a
    // message that the answer does not have.
    ASSERT_EQ(a.status, c.status) << c.extra << " " << a.raw;
    if (c.status == 201) {
      EXPECT_EQ(a.Data().at(c.key).as_string(), c.want) << c.extra;
    } else {
      EXPECT_EQ(a.message, c.want) << c.extra;
    }
  }
  // Defaults: metadata {}, status open, no assignee, the reporter copied.
  Answer a = Call("GET", T(Create(cashier_)), cashier_);
  const json::object& t = a.Data().at("ticket").as_object();
  EXPECT_EQ(json::serialize(t.at("metadata")), "{}");
  EXPECT_EQ(t.at("status").as_string(), "open");
  // Absent values have two forms: the assignee's id is present as null, while resolved_at and the
  // assignee's name are left out altogether. An empty comment list is null, not [].
  EXPECT_TRUE(t.at("assigned_to_id").is_null());
  EXPECT_FALSE(t.contains("resolved_at"));
  EXPECT_FALSE(t.contains("assigned_to_name"));
  EXPECT_EQ(t.at("reporter_email").as_string(), "caca@lumbira.test");
  EXPECT_TRUE(a.Data().at("comments").is_null());
  // Nothing half-written by the refusals.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM tickets").Int64(0), 7);
}

// 23:30 UTC plus seven hours is 06:30 on the 11th, so a number built from the UTC date would
// wrongly read 20260310. The second ticket shows that the counter goes on within the day.
TEST_F(TicketRoutes, NumbersCountTheDaySevenHoursAheadOfUTC) {
  {
    std::lock_guard lock(mu_);
    now_ = At(2026, 3, 10, 23, 30);  // already the 11th in UTC+7
  }
  Answer first = Call("GET", T(Create(cashier_)), cashier_);
  EXPECT_EQ(first.Data().at("ticket").at("ticket_number").as_string(), "TKT-20260311-0001");
  Answer second = Call("GET", T(Create(cashier_)), cashier_);
  EXPECT_EQ(second.Data().at("ticket").at("ticket_number").as_string(), "TKT-20260311-0002");
}

// Releases twenty creations at once against one day's counter. Reading the last number and adding
// one without protection would let two threads take the same one, which shows up as a failed
// request or a missing distinct number.
TEST_F(TicketRoutes, ParallelCreationsOnOneDayGetDistinctNumbers) {
  constexpr int kN = 20;
  std::vector<std::thread> threads;
  std::atomic<int> created{0};
  for (int i = 0; i < kN; ++i) {
    threads.emplace_back([&] {
      Answer a = Call("POST", "/api/v1/tickets", cashier_,
                      R"({"title":"Serentak","description":"Bersamaan"})");
      // The threads only count successes, and the assertions wait until after the join. The atomic
      // is needed because all threads share the counter.
      if (a.status == 201) ++created;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), kN);
  EXPECT_EQ(pool_->QueryRow("SELECT count(DISTINCT ticket_number) FROM tickets "
                            "WHERE ticket_number LIKE 'TKT-20260310-%'")
                .Int64(0),
            kN);
  // max() compares text, which agrees with numeric order here because the counters are padded to
  // four digits. Twenty distinct numbers whose highest is 0020 also mean that the counter left no
  // gaps.
  EXPECT_EQ(pool_->QueryRow("SELECT max(ticket_number) FROM tickets").String(0),
            "TKT-20260310-0020");
}

// Checks the same rule twice, for single tickets and for lists. The second buyer is there to show
// that sharing the buyer role gives no access to another buyer's ticket.
TEST_F(TicketRoutes, ReadersSeeWhatTheirRoleAllows) {
  const int64_t buyer2 = User("Bela", "buyer", "bela@lumbira.test");
  const int64_t of_buyer = Create(buyer_);
  const int64_t of_cashier = Create(cashier_);
  struct Case {
    int64_t reader;
    int64_t ticket;
    int status;
  };
  for (const Case& c : std::vector<Case>{{gm_, of_buyer, 200},
                                         {cashier_, of_buyer, 200},
                                         {buyer_, of_buyer, 200},
                                         {buyer_, of_cashier, 403},
                                         {buyer2, of_buyer, 403}}) {
    Answer a = Call("GET", T(c.ticket), c.reader);
    EXPECT_EQ(a.status, c.status) << c.reader << " " << c.ticket << " " << a.raw;
    if (c.status == 403) {
      EXPECT_EQ(a.message, "tidak memiliki hak akses tiket ini");
    }
  }
  // Lists: managers and viewers see all, buyers only their own.
  EXPECT_EQ(Call("GET", "/api/v1/tickets", gm_).body.at("meta").at("pagination").at("total"), 2);
  EXPECT_EQ(Call("GET", "/api/v1/tickets", cashier_).body.at("meta").at("pagination").at("total"),
            2);
  Answer mine = Call("GET", "/api/v1/tickets", buyer2);
  EXPECT_EQ(mine.body.at("meta").at("pagination").at("total"), 0);
  // A list without rows answers with null data and a total of 0, not with an empty array, so
  // clients have to handle null.
  EXPECT_TRUE(mine.Data().is_null());
  // Ids that are no positive number.
  for (const char* bad : {"abc", "-5", "0"}) {
    Answer a = Call("GET", std::string("/api/v1/tickets/") + bad, gm_);
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_EQ(a.message, "ID tiket tidak valid") << bad;
  }
  EXPECT_EQ(Call("GET", T(999999), gm_).message, "tiket tidak ditemukan");
}

// Reading and commenting are separate rights: the cashier may open any ticket, as the reader test
// shows, yet may comment only on tickets the cashier reported. Managers may comment on other
// people's tickets too.
TEST_F(TicketRoutes, CommentsFollowTheReporterAndManagerRules) {
  const int64_t id = Create(buyer_);
  // A viewer is not the reporter: no comment.
  Answer refused = Call("POST", T(id, "/comments"), cashier_, R"({"comment":"saya bantu"})");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.message, "tidak memiliki hak akses tiket ini");
  EXPECT_EQ(Call("POST", T(id, "/comments"), buyer_, R"({"comment":"   "})").message,
            "komentar tiket wajib diisi");
  // A reporter's internal request is stored public; a manager's stays internal.
  Answer own = Call("POST", T(id, "/comments"), buyer_, R"({"comment":"tolong","is_internal":true})");
  ASSERT_EQ(own.status, 201) << own.raw;
  EXPECT_FALSE(own.Data().at("is_internal").as_bool());
  Answer note = Call("POST", T(id, "/comments"), gm_, R"({"comment":"cek gudang","is_internal":true})");
  ASSERT_EQ(note.status, 201) << note.raw;
  EXPECT_TRUE(note.Data().at("is_internal").as_bool());
  // The ticket now has the buyer's public comment and the manager's internal one, so the buyer
  // counts 1 and the manager 2.
  EXPECT_EQ(Call("GET", T(id), buyer_).Data().at("comments").as_array().size(), 1u);
  EXPECT_EQ(Call("GET", T(id), gm_).Data().at("comments").as_array().size(), 2u);
  // All comments internal: a non-manager reads null.
  const int64_t other = Create(buyer_);
  Call("POST", T(other, "/comments"), gm_, R"({"comment":"rahasia","is_internal":true})");
  EXPECT_TRUE(Call("GET", T(other), buyer_).Data().at("comments").is_null());
}

TEST_F(TicketRoutes, UpdatesAreForManagersAndStampResolution) {
  const int64_t id = Create(cashier_);
  Answer guard = Call("PATCH", T(id), cashier_, R"({"status":"closed"})");
  EXPECT_EQ(guard.status, 403);
  // The plain "Forbidden" differs from the ticket message that a refused reader or commenter gets.
  // The cashier is refused here even as the ticket's own reporter.
  EXPECT_EQ(guard.message, "Forbidden");

  // Spaces and capitals in the status are normalised before storing. Closing sets resolved_at, and
  // the reopening below removes it again instead of keeping the old time.
  Answer closed = Call("PATCH", T(id), gm_, R"({"status":" Closed "})");
  ASSERT_EQ(closed.status, 200) << closed.raw;
  EXPECT_EQ(closed.Data().at("status").as_string(), "closed");
  EXPECT_TRUE(closed.Data().as_object().contains("resolved_at"));
  Answer reopened = Call("PATCH", T(id), gm_, R"({"status":"open"})");
  EXPECT_FALSE(reopened.Data().as_object().contains("resolved_at"));
  // Priority and assignee only: the status and its stamp stay.
  Answer assigned =
      Call("PATCH", T(id), gm_, R"({"priority":"critical","assigned_to_id":)" + std::to_string(gm_) + "}");
  ASSERT_EQ(assigned.status, 200) << assigned.raw;
  EXPECT_EQ(assigned.Data().at("assigned_to_name").as_string(), "Gina");
  EXPECT_EQ(assigned.Data().at("status").as_string(), "open");

  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  // An empty status or priority counts as a given but invalid value, unlike the empty category at
  // creation. An assignee of 0 does not mean "nobody": it is looked up as a user and fails as a
  // missing reference.
  for (const Case& c : std::vector<Case>{
           {R"({"status":""})", 422, "status tiket tidak valid"},
           {R"({"priority":""})", 422, "prioritas tiket tidak valid"},
           {R"({"assigned_to_id":0})", 400, "A referenced record does not exist."},
       }) {
    Answer a = Call("PATCH", T(id), gm_, c.body);
    EXPECT_EQ(a.status, c.status) << c.body << " " << a.raw;
    EXPECT_EQ(a.message, c.message) << c.body;
  }
  EXPECT_EQ(Call("PATCH", T(999999), gm_, R"({"status":"open"})").status, 404);
  EXPECT_EQ(Call("PATCH", "/api/v1/tickets/abc", gm_, R"({"status":"open"})").message,
            "ID tiket tidak valid");
}

TEST_F(TicketRoutes, ListsPageSearchAndFilter) {
  Create(cashier_, "Diskon 50% tidak jalan");
  Create(cashier_, "Harga salah");
  Create(buyer_, "Diskon 5 persen");
  // "%25" decodes to "%", which as a pattern matches any run of characters. The search thus finds
  // titles containing "50", and "Diskon 5 persen" has no such text.
  Answer found = Call("GET", "/api/v1/tickets?search=50%25", gm_);
  ASSERT_EQ(found.status, 200) << found.raw;
  ASSERT_EQ(found.Data().as_array().size(), 1u);
  EXPECT_EQ(found.Data().as_array()[0].at("title").as_string(), "Diskon 50% tidak jalan");
  // The search text is a pattern: "_" stands for any one character ("0" or " ").
  EXPECT_EQ(Call("GET", "/api/v1/tickets?search=Diskon%205_", gm_).Data().as_array().size(), 2u);

  // Three tickets at two per page make two pages, so page 9 lies past the end. It is still a 200
  // with null data, and the total and last page stay correct.
  Answer past = Call("GET", "/api/v1/tickets?page=9&per_page=2", gm_);
  EXPECT_EQ(past.status, 200);
  EXPECT_TRUE(past.Data().is_null());
  EXPECT_EQ(past.body.at("meta").at("pagination").at("total"), 3);
  EXPECT_EQ(past.body.at("meta").at("pagination").at("last_page"), 2);
  // Unusable paging values fall back to defaults instead of failing: "abc" gives page 1, and 500
  // per page gives 20 rather than some upper limit.
  Answer fallback = Call("GET", "/api/v1/tickets?page=abc&per_page=500", gm_);
  EXPECT_EQ(fallback.body.at("meta").at("pagination").at("per_page"), 20);
  EXPECT_EQ(fallback.body.at("meta").at("pagination").at("current_page"), 1);
  EXPECT_EQ(Call("GET", "/api/v1/tickets?status=closed", gm_).body.at("meta").at("pagination").at("total"), 0);
}

// Creates one ticket per status and expects three of the six on the bell. It calls the provider
// directly with a hand-built cashier, so neither a route nor a token is involved in the reading.
TEST_F(TicketRoutes, TheBellListsOpenTriagedAndInProgressTickets) {
  std::map<std::string, int64_t> ids;
  for (const char* status : {"open", "triaged", "in_progress", "waiting_reporter", "resolved",
                             "closed"}) {
    ids[status] = Create(cashier_, status);
    // The answer is not checked here. A refused change would leave its ticket open, and the extra
    // id would then make the final comparison fail.
    Call("PATCH", T(ids[status]), gm_, std::string(R"({"status":")") + status + "\"}");
  }
  auth::User viewer;
  viewer.id = cashier_;
  viewer.role = "cashier";
  std::set<std::string> shown;
  for (const auto& item : notifications::NewProvider(pool_)(viewer)) shown.insert(item.id);
  EXPECT_EQ(shown, (std::set<std::string>{"tkt-" + std::to_string(ids["open"]),
                                          "tkt-" + std::to_string(ids["triaged"]),
                                          "tkt-" + std::to_string(ids["in_progress"])}));
}

TEST_F(TicketRoutes, ANewTicketMailsTheReporterAndSupportInFull) {
  const int64_t id = Create(cashier_, "Printer macet",
                            R"("category":"hardware","source_app":"pos","source_path":"/pos/kasir")");
  const json::object t = Call("GET", T(id), cashier_).Data().at("ticket").as_object();
  const std::string number(t.at("ticket_number").as_string());
  // The injected clock only decides the day in the number, so the mail's time has to be derived
  // from the stored created_at. It passes through the same WIBTime formatter the expected text
  // needs.
  const std::string when = WIBTime(database::scan::ParseTimestamp(
      pool_->QueryRow("SELECT created_at::text FROM tickets WHERE id = $1", id).String(0)));
  std::vector<Mail> mails = Mails(2);
  ASSERT_EQ(mails.size(), 2u);
  // The two go out as jobs of their own and may arrive in either order.
  std::stable_partition(mails.begin(), mails.end(),
                        [](const Mail& m) { return m.to == "caca@lumbira.test"; });
  const std::string subject = "[Lumbira Support] Tiket Baru #" + number + ": Printer macet";
  EXPECT_EQ(mails[0].to, "caca@lumbira.test");
  EXPECT_EQ(mails[0].subject, subject);
  // No priority was sent, so "medium" is the default. The reporter's text names only the
  // application, while the support text also gives the reporter and the source path.
  EXPECT_EQ(mails[0].body,
            "Halo Caca,\n\nTiket bantuan Anda telah berhasil dibuat dengan rincian berikut:\n\n"
            "Nomor Tiket : " + number + "\nJudul       : Printer macet\n"
            "Kategori    : hardware\nPrioritas   : medium\nAplikasi    : pos\n"
            "Status      : OPEN\nWaktu       : " + when + "\n\nDeskripsi:\nTidak bisa cetak struk\n\n"
            "---\nTim Lumbira Support akan segera meninjau dan menindaklanjuti laporan Anda.");
  EXPECT_EQ(mails[1].to, kSupport);
  EXPECT_EQ(mails[1].subject, subject);
  EXPECT_EQ(mails[1].body,
            "Tiket bantuan baru telah dibuat di sistem:\n\nNomor Tiket : " + number +
                "\nPelapor     : Caca (caca@lumbira.test)\nJudul       : Printer macet\n"
                "Kategori    : hardware\nPrioritas   : medium\nAplikasi    : pos (/pos/kasir)\n"
                "Status      : OPEN\nWaktu       : " + when +
                "\n\nDeskripsi:\nTidak bisa cetak struk\n\n---\n"
                "Silakan tanggapi tiket ini melalui portal ERP Lumbira.");
}

TEST_F(TicketRoutes, NoticesGoToWhomTheEventConcerns) {
  const int64_t id = Create(buyer_, "Pesanan\r\nbelum sampai");
  std::vector<Mail> created = Mails(2);
  ASSERT_EQ(created.size(), 2u);
  // A line break would end the Subject header early. Both "\r" and "\n" become a space, hence the
  // two spaces in the expected subject, while the body keeps the break.
  EXPECT_EQ(created[0].subject.find('\n'), std::string::npos);
  EXPECT_NE(created[0].subject.find("Pesanan  belum sampai"), std::string::npos) << created[0].subject;

  // Returns the mails that came after the first "before" ones. It waits for the expected total
  // first, so with 0 expected it looks only at what has already been recorded.
  auto sent_since = [&](size_t before, size_t expected) {
    std::vector<Mail> all = Mails(before + expected);
    return std::vector<Mail>(all.begin() + static_cast<long>(before), all.end());
  };
  struct Step {
    std::string what;
    int64_t user;
    std::string method, path, body;
    std::vector<std::string> to;
  };
  // Sending a status mails the reporter even when it does not change, while priority or assignee
  // alone mail nobody. Comments go to the other side: the reporter's to support, a manager's
  // public one to the reporter, an internal one to nobody.
  const std::vector<Step> steps{
      {"status, unchanged", gm_, "PATCH", T(id), R"({"status":"open"})", {"budi@lumbira.test"}},
      {"priority alone", gm_, "PATCH", T(id), R"({"priority":"high"})", {}},
      {"assignee alone", gm_, "PATCH", T(id), R"({"assigned_to_id":)" + std::to_string(gm_) + "}", {}},
      {"reporter's comment", buyer_, "POST", T(id, "/comments"), R"({"comment":"kapan?"})", {kSupport}},
      {"staff reply", gm_, "POST", T(id, "/comments"), R"({"comment":"besok"})", {"budi@lumbira.test"}},
      {"internal note", gm_, "POST", T(id, "/comments"), R"({"comment":"x","is_internal":true})", {}},
  };
  for (const Step& s : steps) {
    const size_t before = Mails().size();
    Answer a = Call(s.method, s.path, s.user, s.body);
    ASSERT_LT(a.status, 300) << s.what << " " << a.raw;
    std::vector<std::string> to;
    for (const Mail& m : sent_since(before, s.to.size())) to.push_back(m.to);
    EXPECT_EQ(to, s.to) << s.what;
  }
  // The exact status and reply texts.
  std::vector<Mail> all = Mails(5);
  const std::string number(Call("GET", T(id), gm_).Data().at("ticket").at("ticket_number").as_string());
  EXPECT_EQ(all[2].subject, "[Lumbira Support] Status Tiket #" + number + " Diperbarui: OPEN");
  EXPECT_EQ(all[2].body, "Halo Budi,\n\nStatus tiket bantuan Anda #" + number +
                             " (Pesanan\nbelum sampai) telah diperbarui menjadi: OPEN.\n\n---\n"
                             "Terima kasih telah menggunakan layanan Lumbira.");

  // A manager's reply on the manager's own ticket is a reporter's comment.
  const int64_t own = Create(gm_, "Milik manajer");
  // The manager's new ticket adds two mails, to the manager and to support, which brings the total
  // from five to seven before the comment is sent.
  const size_t before = Mails(7).size();
  Call("POST", T(own, "/comments"), gm_, R"({"comment":"catatan"})");
  std::vector<Mail> after = sent_since(before, 1);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].to, kSupport);
  EXPECT_EQ(after[0].body.substr(0, after[0].body.find('\n')),
            "Pelapor menambahkan komentar baru pada tiket #" +
                std::string(Call("GET", T(own), gm_).Data().at("ticket").at("ticket_number").as_string()) +
                " (Milik manajer):");
}

TEST_F(TicketRoutes, ReporterAddressesDecideWhoIsMailed) {
  // Without an address only support hears of the ticket.
  const int64_t silent = User("Sepi", "cashier", "");
  const size_t before = Mails().size();
  Create(silent);
  std::vector<Mail> mails = Mails(before + 1);
  ASSERT_EQ(mails.size() - before, 1u);
  EXPECT_EQ(mails.back().to, kSupport);
  // The support mailbox as reporter: one notice, and its comments none.
  const int64_t desk = User("Meja", "cashier", kSupport);
  const int64_t id = Create(desk);
  // The first ticket added one mail and this one adds only one more, although reporter and support
  // would normally get one each: the same address is not mailed twice.
  EXPECT_EQ(Mails(before + 2).size() - before, 2u);
  Call("POST", T(id, "/comments"), desk, R"({"comment":"lanjut"})");
  // A mail that should not come cannot be waited for by number, so the test allows a short time
  // for a late session before counting again.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Mails().size() - before, 2u);
}

TEST_F(TicketRoutes, AStalledMailServerNeverHoldsTheRequest) {
  fakesmtp::Options o;
  o.offer_starttls = false;
  o.offer_auth = false;
  o.behaviour = fakesmtp::Behaviour::kStallAfterEhlo;
  // The mailer settings hold a copy of the fake's address and port, so the new server takes effect
  // only through the Build below. The database and its users stay as SetUp left them.
  smtp_ = std::make_unique<fakesmtp::Server>(o);
  Build(true, 4s);
  const auto start = std::chrono::steady_clock::now();
  Create(cashier_);
  // Well inside the mail deadline: the request never waited for the server.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  smtp_->WaitForSessions(2, 10s);
  bool logged = false;
  // The failure is logged from a background job once its deadline has passed, so the sink is
  // polled, for up to about 15 seconds (600 rounds of 25ms).
  for (int i = 0; i < 600 && !logged; ++i) {
    for (const auto& line : sink_->Lines()) {
      if (line.find("\"ticket_email_failed\"") != std::string::npos) logged = true;
    }
    if (!logged) std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(logged);
  // The ticket stays stored although its notices failed, so a mail failure does not undo the
  // creation.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM tickets").Int64(0), 1);
}

}  // namespace
}  // namespace tickets
