// Sales vouchers against a real database: the create and status rules, the
// list and the code check through the handler, and redemption on a caller's
// transaction.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <barrier>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/vouchers/handler.hpp"
#include "internal/sales/vouchers/service.hpp"
#include "internal/sales/store.hpp"
#include "internal/sales/testsupport_checks.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/support/testdb.hpp"

namespace sales::vouchers {
namespace {

using httpserver::Request;
using httpserver::Response;

using test_checks::D;
using test_checks::Failure;

// What a test reads from a handler's response, filled in by Call. The body stays JSON null when
// the response had none, and message is set only for a status of 400 or above.
struct Answer {
  int status = 0;
  boost::json::value body;
  std::string message;
};

// 2025-06-10 20:00 UTC is already 2025-06-11 in the business zone (UTC+7).
const timeutil::TimePoint kNow = date::sys_days{date::year{2025} / 6 / 10} + std::chrono::hours(20);

// Each test runs against its own fresh database with the real repository, service and handler on
// top, so row counts and drawn voucher numbers do not depend on other tests. The clock is fixed at
// kNow, which makes every "today" in the expectations 2025-06-11.
class Vouchers : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the members left null
    // below are not touched.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("sales_vouchers")));
    // The number source captures this local by value, so it shares ownership of the pool instead
    // of reaching it through the fixture.
    auto pool = pool_;
    timeutil::BusinessClock clock = timeutil::JakartaClock();
    // The fixed time goes in before the clock is handed to the service.
    clock.SetClock([] { return kNow; });
    service_ = std::make_shared<Service>(
        std::make_shared<Repository>(pool_),
        [pool](std::string_view key, date::year_month_day bucket, database::DBTX* db) {
          // With a caller's connection the number is drawn on it, inside that caller's
          // transaction; without one the pool is used.
          return seq::Next(db ? *db : *pool, key, bucket);
        },
        clock);
    handler_ = std::make_shared<Handler>(service_);
    // The id comes from the database and is then the acting user in both Ctx and Call, which is
    // what lets CreateRules compare created_by with it.
    user_ = pool_
                ->QueryRow("INSERT INTO users (name, email, password, role) VALUES ('Ani', "
                           "'ani@example.com', 'x', 'admin') RETURNING id")
                .Int64(0);
  }

  Context Ctx() {
    auto u = std::make_shared<auth::User>();
    u->id = user_;
    u->role = "admin";
    return Context{u, std::nullopt};
  }

  // Goes straight to the service, past the handler's parsing. A refusal comes out as an exception,
  // so a test that expects one wraps the call in Failure. The empty default status is stored as
  // available.
  SalesVoucher Make(const std::string& number, const std::string& amount = "50000",
                    const std::string& status = "",
                    std::optional<std::string> expired_at = std::nullopt) {
    SalesVoucherInput in;
    in.voucher_number = number;
    in.type = "promotion";
    in.amount = D(amount);
    in.status = status;
    in.expired_at = std::move(expired_at);
    return service_->CreateSalesVoucher(Ctx(), in);
  }

  // Reads the column through the pool, not through a test's transaction, so it sees only what has
  // been committed.
  std::string Status(int64_t id) {
    return std::string(
        pool_->QueryRow("SELECT status FROM sales_vouchers WHERE id = $1", id).Text(0));
  }

  // Calls a handler method with a body, path parameters and a query string.
  template <class M>
  Answer Call(M method, const std::string& body,
              std::vector<std::pair<std::string, std::string>> params = {},
              const std::string& query = "") {
    // The method is called without the router, so path parameters and the signed-in user are put
    // on the request by hand. Method and path are the same for every call, whichever handler
    // method is under test.
    Request req;
    req.method = "POST";
    req.path = "/api/v1/sales-vouchers";
    // The query is passed without its question mark; it is added here for the target, while
    // raw_query gets the bare text.
    req.target = req.path + (query.empty() ? "" : "?" + query);
    req.raw_query = query;
    req.request_id = "rid-1";
    for (auto& [k, v] : params) req.path_params.emplace_back(k, v);
    req.body = body;
    req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info,
                                                   std::make_shared<logger::MemorySink>()));
    auto u = std::make_shared<auth::User>();
    u->id = user_;
    u->role = "admin";
    auth::ToContext(req, u, 1);
    Response res;
    ((*handler_).*method)(req, res);
    Answer a;
    // A handler that sets no status leaves 0, which is read as 200.
    a.status = res.status == 0 ? 200 : res.status;
    // An empty body, as with a 204, is not valid JSON and must not reach the parser.
    if (!res.body.empty()) a.body = boost::json::parse(res.body);
    // at() throws when the error envelope lacks a member, so an error answer of the wrong shape
    // fails the test instead of giving an empty message.
    if (a.status >= 400) a.message = std::string(a.body.at("error").at("message").as_string());
    return a;
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<Service> service_;
  std::shared_ptr<Handler> handler_;
  int64_t user_ = 0;
};

// Five inputs are refused and three stored. An accepted input must also come back with its number
// trimmed, the business date filled in and no expiry.
TEST_F(Vouchers, CreateRules) {
  struct Case {
    const char* name;
    const char* type;
    const char* amount;
    const char* status;
    const char* error;  // "" when accepted
    const char* stored_status;
  };
  const Case cases[] = {
      {"unknown type", "percent", "1000", "", "type must be promotion, member_discount or sales_voucher", ""},
      {"type in capitals", "Promotion", "1000", "", "type must be promotion, member_discount or sales_voucher", ""},
      {"zero amount", "promotion", "0", "", "amount must be > 0", ""},
      {"negative amount", "promotion", "-5", "", "amount must be > 0", ""},
      {"unknown status", "promotion", "1000", "void", "status must be available, used or expired", ""},
      {"status defaults", "member_discount", "1000", "", "", "available"},
      {"created used", "sales_voucher", "1000", "used", "", "used"},
      {"created expired", "promotion", "1000", "expired", "", "expired"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SalesVoucherInput in;
    // The counter gives each case its own number, so no case can fail as a duplicate of an earlier
    // one. The spaces around it are there to be trimmed: case 6 sends "  V-RULE-6 " and expects
    // "V-RULE-6".
    in.voucher_number = "  V-RULE-" + std::to_string(++n) + " ";
    in.type = c.type;
    in.amount = D(c.amount);
    in.status = c.status;
    // Stays empty when the create throws inside Failure, which is how the loop tells a refused
    // case from a stored one.
    std::optional<SalesVoucher> v;
    const std::string err = Failure([&] { v = service_->CreateSalesVoucher(Ctx(), in); });
    EXPECT_EQ(err, c.error);
    if (!v) continue;
    EXPECT_EQ(v->voucher_number, "V-RULE-" + std::to_string(n));  // trimmed
    EXPECT_EQ(v->status, c.stored_status);
    EXPECT_EQ(v->voucher_date, "2025-06-11");  // today in the business zone
    EXPECT_EQ(v->created_by, user_);
    EXPECT_FALSE(v->expired_at);
  }
  // Only the last three cases were accepted, so three rows also prove that a refused create leaves
  // nothing behind.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM sales_vouchers").Int64(0), 3);
}

TEST_F(Vouchers, CreateNumbersAndDates) {
  Make("V-1");
  // The number is the caller's own here, so a repeat is refused and not replaced by a drawn one.
  EXPECT_EQ(Failure([&] { Make("V-1"); }), "voucher_number already exists");
  // No number: the month's next VCH number; a rollback returns nothing drawn.
  EXPECT_EQ(Make("").voucher_number, "VCH-202506-000001");
  // A number of blanks is trimmed to empty and treated as missing, so it draws the next one after
  // 000001. The 202506 part follows the fixed clock.
  EXPECT_EQ(Make("  ").voucher_number, "VCH-202506-000002");

  // Day-first expiry is stored as no expiry; a real one is kept.
  EXPECT_FALSE(Make("V-2", "1000", "", "31-12-2025").expired_at);
  EXPECT_EQ(Make("V-3", "1000", "", "2025-12-31").expired_at, "2025-12-31");

  // A day-first voucher date reaches the not-null column and is refused there.
  Answer a = Call(&Handler::CreateSalesVoucher,
                  R"({"voucher_number":"V-4","type":"promotion","amount":"1000",)"
                  R"("voucher_date":"31-12-2025"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.message, "A required value is missing.");
  // The amount as a number, and the answer's shape.
  a = Call(&Handler::CreateSalesVoucher,
           R"({"voucher_number":"V-5","type":"promotion","amount":1234.5,"voucher_date":"2025-01-02"})");
  // Stops the test on a refusal, with the body printed, because the lines below read members that
  // an error answer does not have.
  ASSERT_EQ(a.status, 201) << a.body;
  const auto& d = a.body.at("data").as_object();
  EXPECT_EQ(d.at("voucher_date").as_string(), "2025-01-02");
  // The amount went in as a JSON number and comes back as a string with its digits unchanged.
  EXPECT_EQ(d.at("amount").as_string(), "1234.5");
  EXPECT_TRUE(d.at("description").is_null());
  EXPECT_TRUE(d.at("expired_at").is_null());
}

// Covers the moves between statuses, a status in the wrong case, a voucher past its date and an
// unknown id. Leaving a status for the same one is refused, and nothing in the table returns to
// available.
TEST_F(Vouchers, StatusTable) {
  struct Case {
    const char* from;
    const char* to;
    const char* error;
  };
  const Case cases[] = {
      {"available", "available", "invalid status transition: available -> available"},
      {"available", "used", ""},
      {"available", "expired", ""},
      {"used", "available", "invalid status transition: used -> available"},
      {"used", "used", "invalid status transition: used -> used"},
      {"used", "expired", ""},
      {"expired", "available", "invalid status transition: expired -> available"},
      {"expired", "expired", "invalid status transition: expired -> expired"},
      {"available", "Used", "status must be available, used or expired"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    // Creation accepts used and expired directly, so each case starts in its from status without
    // depending on the transitions being tested.
    const SalesVoucher v = Make("S-" + std::to_string(++n), "1000", c.from);
    EXPECT_EQ(Failure([&] { service_->UpdateSalesVoucherStatus(v.id, c.to); }), c.error);
    // A refused change must leave the stored status as it was: used -> available still reads used,
    // while used -> expired reads expired.
    EXPECT_EQ(Status(v.id), *c.error ? c.from : c.to);
  }
  // Past its date a voucher cannot be used, yet it can be retired.
  const SalesVoucher old = Make("S-OLD", "1000", "", "2025-06-10");
  EXPECT_EQ(Failure([&] { service_->UpdateSalesVoucherStatus(old.id, "used"); }),
            "cannot use expired voucher");
  EXPECT_EQ(service_->UpdateSalesVoucherStatus(old.id, "expired").status, "expired");
  EXPECT_EQ(Failure([&] { service_->UpdateSalesVoucherStatus(424242, "used"); }), "not found");
}

// The first delete moves the voucher to expired and returns it; a second delete of the same
// voucher answers 204 without a body.
TEST_F(Vouchers, DeleteRetiresThenAnswersNoContent) {
  const SalesVoucher used = Make("D-1", "1000", "used");
  const std::vector<std::pair<std::string, std::string>> id{{"id", std::to_string(used.id)}};
  Answer a = Call(&Handler::DeleteSalesVoucher, "", id);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body.at("data").at("status").as_string(), "expired");
  a = Call(&Handler::DeleteSalesVoucher, "", id);
  EXPECT_EQ(a.status, 204);
  EXPECT_TRUE(a.body.is_null());
  // An id that was never stored is a 404, which keeps it apart from the 204 for a voucher already
  // retired.
  EXPECT_EQ(Call(&Handler::DeleteSalesVoucher, "", {{"id", "999999"}}).status, 404);
  // PUT /{id} needs a status; PUT /{id}/status passes it on as given.
  a = Call(&Handler::UpdateSalesVoucher, R"({})", id);
  // The voucher is expired by now, yet both answers below speak of the status in the body, so that
  // check comes before the transition check.
  EXPECT_EQ(a.message, "status is required");
  a = Call(&Handler::UpdateSalesVoucherStatus, R"({"status":""})", id);
  EXPECT_EQ(a.message, "status must be available, used or expired");
}

// Stores 24 vouchers: 22 numbered VCH-2025-101 to VCH-2025-122, one in lower case and one with
// another prefix. The totals below are counted from these.
TEST_F(Vouchers, ListSearchesLooselyWhileLookupsMatchExactly) {
  for (int i = 1; i <= 22; ++i) Make("VCH-2025-" + std::to_string(100 + i));
  Make("vch-2025-LOWER");
  Make("OTHER-1", "1000", "used");

  Answer a = Call(&Handler::ListSalesVouchers, "", {}, "per_page=500");
  ASSERT_EQ(a.status, 200);
  // A per_page of 500 is not honoured and the page holds 20 rows, while the total still counts all
  // 24.
  EXPECT_EQ(a.body.at("data").as_array().size(), 20u);
  EXPECT_EQ(a.body.at("meta").at("pagination").at("total").as_int64(), 24);
  // Newest first.
  EXPECT_EQ(a.body.at("data").as_array()[0].at("voucher_number").as_string(), "OTHER-1");

  a = Call(&Handler::ListSalesVouchers, "", {}, "search=vch-2025&per_page=100");
  // The search ignores case, so it finds the 22 upper-case numbers and vch-2025-LOWER but not
  // OTHER-1.
  EXPECT_EQ(a.body.at("meta").at("pagination").at("total").as_int64(), 23);
  a = Call(&Handler::ListSalesVouchers, "", {}, "q=VCH-2025&code=lower&page=0");
  // Only vch-2025-LOWER contains "lower", and page=0 is accepted rather than refused.
  EXPECT_EQ(a.body.at("meta").at("pagination").at("total").as_int64(), 1);
  a = Call(&Handler::ListSalesVouchers, "", {}, "status=used&type=promotion");
  // Make gives every voucher the type promotion, so it is the status that narrows this to OTHER-1.
  EXPECT_EQ(a.body.at("meta").at("pagination").at("total").as_int64(), 1);
  a = Call(&Handler::ListSalesVouchers, "", {}, "page=3&per_page=10");
  // 24 rows at 10 a page split into 10, 10 and 4, so page 3 is the last.
  EXPECT_EQ(a.body.at("data").as_array().size(), 4u);
  EXPECT_EQ(a.body.at("meta").at("pagination").at("last_page").as_int64(), 3);

  EXPECT_EQ(Call(&Handler::GetSalesVoucherByNumber, "", {{"voucher_number", "VCH-2025-101"}}).status,
            200);
  EXPECT_EQ(Call(&Handler::GetSalesVoucherByNumber, "", {{"voucher_number", "vch-2025-101"}}).status,
            404);
  // An id that is not a number is answered like an unknown one, with 404 and not 400.
  EXPECT_EQ(Call(&Handler::GetSalesVoucherByID, "", {{"id", "abc"}}).status, 404);
}

// This check only answers whether a code is valid. PAST-1 passes here, whereas Redemption below
// shows a voucher past its date being refused when it is locked.
TEST_F(Vouchers, CodeCheck) {
  Make("OK-1", "25000");
  Make("USED-1", "25000", "used");
  Make("PAST-1", "25000", "", "2025-01-01");
  struct Case {
    const char* body;
    int status;
    const char* message;
    // Empty for a request that is refused outright, which has no data to look at.
    std::optional<bool> valid;
  };
  const Case cases[] = {
      {R"({"code":""})", 400, "code is required", std::nullopt},
      {R"({"code":"ok-1"})", 200, "", false},  // exact, case included
      {R"({"code":" OK-1"})", 200, "", false},  // not trimmed
      {R"({"code":"OK-1","subtotal":1})", 200, "", true},
      {R"({"code":"USED-1"})", 200, "", false},
      {R"({"code":"PAST-1"})", 200, "", true},  // the date is not consulted here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = Call(&Handler::ValidateSalesVoucher, c.body);
    ASSERT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.message, c.message);
    if (!c.valid) continue;
    const auto& d = a.body.at("data").as_object();
    EXPECT_EQ(d.at("valid").as_bool(), *c.valid);
    // An answer that carries the voucher must offer its full amount as the discount; comparing the
    // serialized text checks type and digits together. An answer without the voucher must give the
    // reason instead.
    if (d.contains("voucher")) {
      EXPECT_EQ(boost::json::serialize(d.at("discount_amount")),
                boost::json::serialize(d.at("voucher").at("amount")));
    } else {
      EXPECT_EQ(d.at("reason").as_string(), "voucher tidak ditemukan");
    }
  }
}

// TODAY expires on the business date itself and is still usable, so the expiry date is the last
// valid day. YESTERDAY is refused although it is still 2025-06-10 in UTC, which shows that the
// business zone decides.
TEST_F(Vouchers, Redemption) {
  Make("TODAY", "50000", "", "2025-06-11");
  Make("YESTERDAY", "50000", "", "2025-06-10");  // still today in UTC
  Make("SPENT", "50000", "used");
  struct Case {
    const char* code;
    const char* error;
  };
  const Case cases[] = {
      {"TODAY", ""},
      {"YESTERDAY", "voucher is not usable: YESTERDAY expired"},
      {"SPENT", "voucher is not usable: SPENT is used"},
      {"today", "voucher is not usable: today not found"},
      {"NOPE", "voucher is not usable: NOPE not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Each case has its own transaction, which ends uncommitted with the iteration, so a lock
    // taken here cannot hold up a later case.
    auto tx = pool_->Begin();
    try {
      const SalesVoucher v = service_->LockVoucherForRedemption(*tx, c.code);
      EXPECT_EQ(v.amount, D("50000"));
      // Reached only when nothing was thrown, so a case that expected a refusal fails here.
      EXPECT_EQ(std::string(c.error), "");
    } catch (const errors::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
      // An unknown code is the same kind of error as a used or expired one, so a caller can test
      // for one kind and leave the detail to the text.
      EXPECT_TRUE(errors::Is(e, ErrVoucherNotUsable));
    }
  }

  // Marked used only when the caller commits.
  const int64_t id = service_->GetSalesVoucherByNumber("TODAY").id;
  {
    auto tx = pool_->Begin();
    // Locking and marking share the caller's transaction; the end of the block drops it without a
    // commit, so the status change must vanish.
    service_->MarkVoucherUsed(*tx, service_->LockVoucherForRedemption(*tx, "TODAY").id);
  }  // rolled back
  EXPECT_EQ(Status(id), "available");
  {
    auto tx = pool_->Begin();
    service_->MarkVoucherUsed(*tx, service_->LockVoucherForRedemption(*tx, "TODAY").id);
    tx->Commit();
  }
  EXPECT_EQ(Status(id), "used");
}

// Two threads try to redeem the same voucher, each in its own transaction. Exactly one may
// succeed, and the other must get the ordinary refusal.
TEST_F(Vouchers, OneCodeRedeemedOnceUnderConcurrency) {
  Make("RACE", "1000");
  std::atomic<int> used{0}, refused{0};
  // Holds both threads until each has started, so that their transactions overlap as far as
  // possible.
  std::barrier start(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      try {
        auto tx = pool_->Begin();
        // The lookup takes the lock and the marking follows in the same transaction, so the later
        // thread has to meet the earlier one's committed status.
        service_->MarkVoucherUsed(*tx, service_->LockVoucherForRedemption(*tx, "RACE").id);
        tx->Commit();
        // Counted only after the commit has returned, so a failed commit does not pass as a
        // redemption.
        ++used;
      } catch (const errors::Error& e) {
        // Any other error raises neither counter, and the totals below then fail.
        if (errors::Is(e, ErrVoucherNotUsable)) ++refused;
      }
    });
  }
  // The threads use the counters, the barrier and the fixture by reference, so they must finish
  // before the counts are read and the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(used.load(), 1);
  EXPECT_EQ(refused.load(), 1);
}

}  // namespace
}  // namespace sales::vouchers
