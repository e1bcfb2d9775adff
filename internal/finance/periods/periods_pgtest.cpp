// Accounting periods through the /accounting/periods routes on a migrated
// database: path values, the month's summary, validation, close and reopen
// with their snapshot and log, the guards' order, and closes racing writes.
#include <functional>
#include <set>
#include <thread>

#include "internal/accounting/periods_http_pgtest.hpp"
#include "internal/finance/errors.hpp"
#include "internal/finance/cashflows/service.hpp"
#include "internal/finance/periods/handler.hpp"

namespace finance {
namespace {

using accounting::testing::AccountingHTTP;
using accounting::testing::Answer;
namespace json = boost::json;

// Drives the period routes end to end: requests pass through the mounted handler, service and
// repository to a real database, and the tests then compare the answers with the stored rows and
// logs. The fixture wires those objects before the routes exist, then creates an admin and a
// customer that the helpers rely on. Journals and deposits go in over HTTP so that the normal
// write guards apply, while one helper goes round them to plant inconsistent data. The later tests
// run closes, reopens and deposits on several threads and check that the outcome matches some
// serial order.
class Periods : public AccountingHTTP {
 protected:
  void BeforeRoutes() override {
    // A local copy lets the counter lambda hold the pool itself instead of the fixture.
    auto pool = pool_;
    auto fin = std::make_shared<const CashflowService>(
        std::make_shared<CashflowRepository>(pool_),
        [pool](std::string_view key, date::year_month_day bucket, database::DBTX* tx) {
          return seq::Next(tx ? *tx : *pool, key, bucket);
        },
        timeutil::BusinessClock(nullptr));
    // Kept so that a test can call the cash-flow service directly, without a route.
    fin_ = fin;
    auto handler = std::make_shared<const PeriodHandler>(
        std::make_shared<const PeriodService>(std::make_shared<PeriodRepository>(pool_)));
    // The idempotency middleware is copied here, so it must be set before this hook runs.
    periods_mount_ = [handler, idem = idempotency_](httpserver::Group& g) {
      PeriodRoutes(g, handler, idem);
    };
  }
  void SetUp() override {
    // The base runs first because the lines below need its pool and its user helpers.
    AccountingHTTP::SetUp();
    // A skip raised in the base SetUp returns from that function only; without this check the
    // inserts below would still run.
    if (IsSkipped()) return;
    admin_id_ = User("admin@example.com", "admin");
    admin_ = Bearer(admin_id_);
    customer_ = pool_->QueryRow("INSERT INTO customers (code, name) VALUES ('C-1', 'Budi') "
                                "RETURNING id")
                    .Int64(0);
  }

  // Sends a request as the admin. Leaving the key out lets Call use its default, which the
  // idempotency guard accepts; an empty string instead is answered as a missing header.
  Answer P(const std::string& method, const std::string& target, const std::string& body = "",
           std::optional<std::string> key = std::nullopt) {
    return Call(method, "/periods" + target, body, admin_, key);
  }
  // A journal of two lines dated `date`; posted unless asked for a draft.
  int64_t Journal(const std::string& date, const std::string& amount, bool post = true) {
    // Both lines carry the same amount, one as debit and one as credit, so the journal balances
    // and can be posted.
    const std::string body = json::serialize(json::object{
        {"journal_type", "general"},
        {"entry_date", date},
        {"lines", json::array{json::object{{"account_code", "110401"}, {"debit", amount}},
                              json::object{{"account_code", "4000.01"}, {"credit", amount}}}}});
    Answer a = Call("POST", "/journals", body, admin_);
    // EXPECT rather than ASSERT, because the fatal form can't be used in a function that returns a
    // value.
    EXPECT_EQ(a.status, 201) << a.Message();
    if (post) {
      EXPECT_EQ(
          Call("POST", "/journals/" + std::to_string(a.ID()) + "/post", "", admin_).status, 200);
    }
    return a.ID();
  }
  // A posted journal whose header totals differ from its lines, written past the guards.
  void BrokenJournal(const std::string& date) {
    auto tx = pool_->Begin();
    // In the replica role PostgreSQL doesn't fire ordinary triggers, so the mismatch can be
    // stored. LOCAL ends the setting with the transaction, and the pooled connection goes back to
    // normal.
    tx->Exec("SET LOCAL session_replication_role = replica");
    // The header says 90 on both sides while the lines below say 100. Debit equals credit in each
    // place; the fault to be detected is the gap between header and lines.
    const int64_t id = tx->QueryRow("INSERT INTO journal_entries (journal_number, journal_type, "
                                    "entry_date, status, total_debit, total_credit) VALUES "
                                    "('JU-BROKEN-' || nextval('journal_entries_id_seq'), "
                                    "'general', $1::date, 'posted', 90, 90) RETURNING id",
                                    date)
                           .Int64(0);
    // The account ids are looked up by code, one SELECT for each side. A code absent from the
    // chart would insert no line rather than fail.
    tx->Exec("INSERT INTO journal_lines (journal_entry_id, account_id, debit, credit) "
             "SELECT $1::bigint, id, 100, 0 FROM accounts WHERE code = '110401' UNION ALL "
             "SELECT $1::bigint, id, 0, 100 FROM accounts WHERE code = '4000.01'",
             id);
    tx->Commit();
  }
  int64_t Logs(int year, int month) {
    return pool_->QueryRow("SELECT count(*) FROM accounting_period_logs WHERE period_year = $1::int "
                           "AND period_month = $2::int",
                           year, month)
        .Int64(0);
  }
  std::string Row(int year, int month) {
    // The whole row is cast to text, so comparing two reads reveals a change in any column,
    // timestamps included.
    return std::string(pool_
                           ->QueryRow("SELECT p::text FROM accounting_periods p WHERE period_year "
                                      "= $1::int AND period_month = $2::int",
                                      year, month)
                           .String(0));
  }
  // Each accepted deposit puts one posted journal in the month of its date; the race test counts
  // on that one-to-one match.
  Answer Deposit(const std::string& date) {
    return Call("POST", "/advances",
                json::serialize(json::object{{"type", "sales"},
                                             {"amount", "10"},
                                             {"customer_id", customer_},
                                             {"advance_date", date}}));
  }

  int64_t admin_id_ = 0;
  std::string admin_;
  int64_t customer_ = 0;
  std::shared_ptr<const CashflowService> fin_;
};

TEST_F(Periods, PathValues) {
  struct Case {
    const char* path;
    bool valid;
  };
  // The bad paths fail at two levels. 40000, abc, 3.0 and the blank before 3 don't parse as 16-bit
  // numbers, while 0, 13 and -2026 do parse and are refused by the service's range check. Both
  // must give the same answer.
  const Case cases[] = {
      {"/2026/0", false},   {"/2026/13", false},  {"/0/3", false},      {"/40000/3", false},
      {"/abc/3", false},    {"/2026/x", false},   {"/2026/3.0", false}, {"/2026.5/3", false},
      {"/-2026/3", false},  {"/2026/ 3", false},  {"/2026/03", true},   {"/2026/3", true},
      {"/+2026/3", true},   {"/0002026/003", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (const char* suffix : {"/preview", "", "/history"}) {
      Answer a = P("GET", std::string(c.path) + suffix);
      if (c.valid) {
        // A valid month has no row yet, so the plain read answers 404; the point is just that the
        // path itself was accepted.
        EXPECT_NE(a.status, 400) << a.Message();
      } else {
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.Code(), "VALIDATION_ERROR");
        EXPECT_EQ(a.Message(), "invalid accounting period");
      }
    }
  }
  // 03 and 3 name the same month.
  Period(2026, 3);
  EXPECT_EQ(P("GET", "/2026/03").ID(), P("GET", "/2026/3").ID());
}

// The service's own checks, before any store call, and their answers.
TEST_F(Periods, ServiceChecksComeFirst) {
  // The month starts locked, so a reopen that slipped past the checks would change the status read
  // at the end.
  Period(2026, 1, "locked");
  // The service is called directly because some of these inputs can't reach it over HTTP: the
  // handler answers a blank reason itself, with a message that differs in its capital letter.
  PeriodService svc(std::make_shared<PeriodRepository>(pool_));
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {"year 0", [&] { svc.GetAccountingPeriod(0, 1); }, "invalid accounting period"},
      {"month 13", [&] { svc.PreviewAccountingPeriod(2026, 13); }, "invalid accounting period"},
      {"no user on close", [&] { svc.CloseAccountingPeriod(2026, 1, 0); },
       "invalid accounting period"},
      {"no user on reopen", [&] { svc.ReopenAccountingPeriod(2026, 1, 0, "x"); },
       "invalid accounting period"},
      {"empty reason", [&] { svc.ReopenAccountingPeriod(2026, 1, admin_id_, ""); },
       "alasan pembukaan kembali periode wajib diisi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httpserver::Request req;
    req.request_id = "req-1";
    httpserver::Response res;
    try {
      c.call();
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      // The caught exception goes through the shared mapping, so the status and code a client
      // would see are checked along with the message.
      httpresponse::Respond(req, res, e);
    }
    EXPECT_EQ(res.status, 400);
    const json::value body = json::parse(res.body);
    EXPECT_EQ(body.at("error").at("code").as_string(), "VALIDATION_ERROR");
    EXPECT_EQ(body.at("error").at("message").as_string(), c.message);
  }
  EXPECT_EQ(Text("SELECT status FROM accounting_periods"), "locked");
}

TEST_F(Periods, EmptyMonthsAndMissingRows) {
  Answer list = P("GET", "/");
  ASSERT_EQ(list.status, 200);
  // With no rows the list is an empty array, whereas the history of a month without logs is null.
  EXPECT_TRUE(list.DataValue().is_array());
  EXPECT_TRUE(list.List().empty());
  EXPECT_TRUE(P("GET", "/2026/5/history").DataValue().is_null());
  Answer get = P("GET", "/2026/5");
  EXPECT_EQ(get.status, 404);
  EXPECT_EQ(get.Message(), "Not found");
  Answer preview = P("GET", "/2026/5/preview");
  ASSERT_EQ(preview.status, 200);
  // Comparing the serialized text also fixes the field order and the decimals being written as
  // strings.
  EXPECT_EQ(json::serialize(preview.DataValue()),
            R"({"cashflow_in":"0","cashflow_out":"0","net_cashflow":"0","cashflow_count":0,)"
            R"("sales_count":0,"sales_total":"0","journal_count":0,"journal_debit":"0",)"
            R"("journal_credit":"0","unposted_journals":0,"is_balanced":true})");
  Answer v = P("POST", "/2026/5/validate");
  ASSERT_EQ(v.status, 200);
  // A month with no row and no journals can be closed, and its issues are null rather than an
  // empty list.
  EXPECT_TRUE(v.Data().at("can_close").as_bool());
  EXPECT_TRUE(v.Data().at("issues").is_null());
  // Only a close makes the month's row; a reopen has nothing to lift.
  EXPECT_EQ(P("POST", "/2026/5/reopen", R"({"reason":"x"})").status, 404);
  EXPECT_EQ(Count("SELECT count(*) FROM accounting_period_logs"), 0);

  // A row answers its dates, zero cash-flow figures, and no history.
  Period(2028, 2);
  Period(2026, 12);
  Period(2027, 1);
  Answer feb = P("GET", "/2028/2");
  ASSERT_EQ(feb.status, 200);
  EXPECT_EQ(feb.Str("status"), "open");
  EXPECT_EQ(feb.Str("start_date"), "2028-02-01");
  EXPECT_EQ(feb.Str("end_date"), "2028-02-29");
  EXPECT_EQ(feb.Str("cashflow_in"), "0");
  EXPECT_EQ(feb.Data().at("cashflow_count").as_int64(), 0);
  // These fields are dropped by the JSON rules when empty, so the keys must be missing, not null.
  for (const char* absent : {"locked_at", "locked_by", "reopened_at", "reopened_by",
                             "reopen_reason", "snapshot", "history"}) {
    EXPECT_FALSE(feb.Data().contains(absent)) << absent;
  }
  EXPECT_EQ(P("GET", "/2026/12").Str("end_date"), "2026-12-31");
  // A stored snapshot that is empty or no object is left out as well.
  for (const char* stored : {"{}", "[1]", "\"text\""}) {
    SCOPED_TRACE(stored);
    // The trigger protects a stored snapshot from updates, so it is switched off just for this
    // planted value.
    pool_->Exec("ALTER TABLE accounting_periods DISABLE TRIGGER accounting_period_snapshot_immutable");
    pool_->Exec("UPDATE accounting_periods SET close_snapshot = $1::jsonb WHERE period_year = 2027",
                std::string(stored));
    pool_->Exec("ALTER TABLE accounting_periods ENABLE TRIGGER accounting_period_snapshot_immutable");
    EXPECT_FALSE(P("GET", "/2027/1").Data().contains("snapshot"));
  }
  std::vector<std::string> order;
  const Answer all = P("GET", "/");
  for (const auto& p : all.List()) {
    order.push_back(std::to_string(p.at("period_year").as_int64()) + "-" +
                    std::to_string(p.at("period_month").as_int64()));
  }
  // Newest month first, across years: 2027-1 comes before 2026-12 although its month number is
  // lower.
  EXPECT_EQ(order, (std::vector<std::string>{"2028-2", "2027-1", "2026-12"}));
}

// A new installation has no period rows: the close makes the month's row,
// and a close that fails leaves none behind.
TEST_F(Periods, CloseOfAMonthWithoutARow) {
  // The draft blocks the April close, so the zero count below shows that a refused close leaves no
  // period row.
  Journal("2026-04-10", "10", false);
  Answer blocked = P("POST", "/2026/4/close");
  EXPECT_EQ(blocked.status, 409);
  EXPECT_EQ(Count("SELECT count(*) FROM accounting_periods"), 0);
  EXPECT_EQ(P("GET", "/2026/4").status, 404);

  Journal("2026-05-10", "10");
  EXPECT_EQ(P("GET", "/2026/5").status, 404);
  EXPECT_EQ(P("POST", "/2026/5/reopen", R"({"reason":"x"})").status, 404);
  Answer closed = P("POST", "/2026/5/close");
  ASSERT_EQ(closed.status, 200) << closed.Message();
  EXPECT_EQ(closed.Str("status"), "locked");
  EXPECT_EQ(closed.Data().at("locked_by").as_int64(), admin_id_);
  EXPECT_EQ(closed.Data().at("history").as_array().size(), 1u);
  EXPECT_EQ(closed.Data().at("snapshot").at("journal_count").as_int64(), 1);
  Answer got = P("GET", "/2026/5");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.Str("status"), "locked");
  Answer reopened = P("POST", "/2026/5/reopen", R"({"reason":"koreksi"})");
  ASSERT_EQ(reopened.status, 200) << reopened.Message();
  EXPECT_EQ(reopened.Str("status"), "reopened");
  EXPECT_EQ(Logs(2026, 5), 2);

  // Two closes of a month without a row: one closes, the other finds it locked.
  std::vector<Answer> answers(2);
  {
    std::vector<std::thread> t;
    // The loop variable is a reference, so the capture binds to the vector element and stays valid
    // after the iteration ends.
    for (auto& a : answers) t.emplace_back([&] { a = P("POST", "/2025/4/close"); });
    for (auto& th : t) th.join();
  }
  for (const Answer& a : answers) {
    // Both calls succeed because closing a locked month is a no-op; the single log and single row
    // below show that only one of them did the work.
    EXPECT_EQ(a.status, 200) << a.Message();
    EXPECT_EQ(a.Str("status"), "locked");
  }
  EXPECT_EQ(Logs(2025, 4), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM accounting_periods WHERE period_year = 2025"), 1);
}

TEST_F(Periods, SummaryOfAMonth) {
  Journal("2026-12-01", "100");
  Journal("2026-12-31", "250.50");
  const int64_t reversed = Journal("2026-12-15", "40");
  // Reversing leaves the original journal in December's totals and adds a second journal with
  // today's date.
  ASSERT_EQ(Call("POST", "/journals/" + std::to_string(reversed) + "/reverse",
                 R"({"reason":"salah"})", admin_)
                .status,
            200);
  // The neighbouring days carry 999 each, so a bound that is off by one day would show clearly in
  // the totals.
  Journal("2027-01-01", "999");
  Journal("2026-11-30", "999");
  // A draft adds to the unposted count but not to the journal count or the sums.
  Journal("2026-12-20", "5", false);
  // Sales orders in a zone seven hours ahead of UTC: the bounds are midnight UTC.
  pool_->Exec(
      "INSERT INTO sales_orders (so_number, customer_id, order_date, status, total_amount, "
      "created_at) VALUES "
      "('SO-1', $1, '2026-03-31', 'confirmed', 100, '2026-03-31 23:30:00+07'), "
      "('SO-2', $1, '2026-04-01', 'paid', 50, '2026-04-01 03:00:00+07'), "
      "('SO-3', $1, '2026-04-01', 'delivered', 7, '2026-04-01 07:00:00+07'), "
      "('SO-4', $1, '2026-03-15', 'draft', 1000, '2026-03-15 10:00:00+07'), "
      "('SO-5', $1, '2026-03-15', 'cancelled', 1000, '2026-03-15 10:00:00+07')",
      customer_);
  Answer dec = P("GET", "/2026/12/preview");
  ASSERT_EQ(dec.status, 200);
  // The reversal is dated today and belongs to its own month.
  const bool reversal_in_december = Today().starts_with("2026-12");
  // The three journals give 100 + 250.50 + 40 = 390.5. When the test runs in December 2026 the
  // reversal adds a fourth journal and another 40, making 430.5.
  EXPECT_EQ(dec.Data().at("journal_count").as_int64(), reversal_in_december ? 4 : 3);
  EXPECT_EQ(dec.Str("journal_debit"), reversal_in_december ? "430.5" : "390.5");
  EXPECT_EQ(dec.Str("journal_credit"), dec.Str("journal_debit"));
  EXPECT_EQ(dec.Data().at("unposted_journals").as_int64(), 1);
  EXPECT_TRUE(dec.Data().at("is_balanced").as_bool());
  Answer march = P("GET", "/2026/3/preview");
  EXPECT_EQ(march.Data().at("sales_count").as_int64(), 2);
  EXPECT_EQ(march.Str("sales_total"), "150");
  Answer april = P("GET", "/2026/4/preview");
  EXPECT_EQ(april.Data().at("sales_count").as_int64(), 1);
  EXPECT_EQ(april.Str("sales_total"), "7");
}

TEST_F(Periods, ValidationIssuesInOrder) {
  Period(2026, 6);
  Period(2026, 7, "locked");
  Journal("2026-06-02", "10", false);
  Journal("2026-06-03", "10", false);
  Journal("2026-06-04", "30");
  BrokenJournal("2026-06-05");
  Answer june = P("POST", "/2026/6/validate");
  ASSERT_EQ(june.status, 200);
  EXPECT_FALSE(june.Data().at("can_close").as_bool());
  // The totals come from the lines, 30 + 100 = 130 on each side, so the message shows equal
  // figures: the imbalance was found in the broken header. The raw strings use an x delimiter
  // because the text holds a parenthesis followed by a quote, which would end a plain one.
  EXPECT_EQ(json::serialize(june.Data().at("issues")),
            R"x(["Terdapat 2 jurnal draft yang belum diposting",)x"
            R"x("Jurnal tidak seimbang: Total Debit (130) tidak sama dengan Kredit (130)"])x");
  EXPECT_FALSE(june.Data().at("summary").at("is_balanced").as_bool());
  Answer july = P("POST", "/2026/7/validate");
  EXPECT_FALSE(july.Data().at("can_close").as_bool());
  // July has no journals, so being locked already is its only issue.
  EXPECT_EQ(json::serialize(july.Data().at("issues")),
            R"(["Periode ini sudah dalam status terkunci"])");
}

TEST_F(Periods, CloseRefusesBlockedMonthsWritingNothing) {
  Period(2026, 6);
  Period(2026, 8);
  // Three drafts, dated the 10th to the 12th.
  for (int i = 0; i < 3; ++i) Journal("2026-06-1" + std::to_string(i), "10", false);
  BrokenJournal("2026-08-05");
  struct Case {
    int month;
    const char* message;
  };
  // Drafts are reported with their number; June has three. August has no draft, just the
  // mismatched journal, and gets the bare message.
  for (const Case& c : {Case{6, "accounting period has blocking journal issues: 3 draft journals "
                                "remain"},
                        Case{8, "accounting period has blocking journal issues"}}) {
    SCOPED_TRACE(c.month);
    const std::string before = Row(2026, c.month);
    Answer a = P("POST", "/2026/" + std::to_string(c.month) + "/close");
    EXPECT_EQ(a.status, 409);
    EXPECT_EQ(a.Code(), "BUSINESS_RULE_VIOLATION");
    EXPECT_EQ(a.Message(), c.message);
    // The unchanged row and the absent log show that the refusal left no partial write behind.
    EXPECT_EQ(Row(2026, c.month), before);
    EXPECT_EQ(Logs(2026, c.month), 0);
  }
}

TEST_F(Periods, CloseReopenClose) {
  Period(2026, 9);
  Journal("2026-09-10", "125.5");
  Answer closed = P("POST", "/2026/9/close");
  ASSERT_EQ(closed.status, 200) << closed.Message();
  EXPECT_EQ(closed.Str("status"), "locked");
  EXPECT_EQ(closed.Data().at("locked_by").as_int64(), admin_id_);
  EXPECT_TRUE(closed.Data().contains("locked_at"));
  // A reference into the answer's own data, so it is valid only while closed lives.
  const json::object& snap = closed.Data().at("snapshot").as_object();
  std::vector<std::string> keys;
  for (const auto& kv : snap) keys.emplace_back(kv.key());
  // The keys must come out alphabetically. PostgreSQL's jsonb orders keys by length first, so this
  // order has to be made after the read.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "cashflow_count", "cashflow_in", "cashflow_out", "closed_at",
                      "closed_by_name", "closed_by_user_id", "is_balanced", "journal_count",
                      "journal_credit", "journal_debit", "net_cashflow", "period_month",
                      "period_year", "sales_count", "sales_total", "unposted_journals"}));
  EXPECT_EQ(snap.at("journal_count").as_int64(), 1);
  EXPECT_EQ(snap.at("journal_debit").as_string(), "125.5");
  EXPECT_EQ(snap.at("unposted_journals").as_int64(), 0);
  EXPECT_TRUE(snap.at("is_balanced").as_bool());
  EXPECT_EQ(snap.at("closed_by_name").as_string(), "User admin@example.com");
  EXPECT_EQ(snap.at("period_month").as_int64(), 9);
  EXPECT_EQ(snap.at("closed_at").as_string().size(), 20u);  // YYYY-MM-DDTHH:MM:SSZ
  // The join needs no further condition because there is one period and one log at this point.
  // Comparing as jsonb ignores key order and spacing.
  EXPECT_EQ(Text("SELECT (p.close_snapshot = l.snapshot)::text FROM accounting_periods p, "
                 "accounting_period_logs l WHERE p.period_month = 9"),
            "true");
  const json::array& history = closed.Data().at("history").as_array();
  // A fatal check, since the lines below index into the array.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].at("action").as_string(), "close");
  EXPECT_EQ(history[0].at("actor_name").as_string(), "User admin@example.com");
  EXPECT_FALSE(history[0].as_object().contains("reason"));

  // A second close changes nothing.
  const std::string row = Row(2026, 9);
  EXPECT_EQ(P("POST", "/2026/9/close").status, 200);
  // The full row is compared, so even a refreshed timestamp on the second close would fail.
  EXPECT_EQ(Row(2026, 9), row);
  EXPECT_EQ(Logs(2026, 9), 1);

  // Reopen needs a reason that is more than blanks.
  for (const char* body : {R"({"reason":"   "})", R"({"reason":"\u00a0\t\u3000"})", "",
                           "not json", R"({"reason":5})"}) {
    SCOPED_TRACE(body);
    Answer a = P("POST", "/2026/9/reopen", body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.Code(), "VALIDATION_ERROR");
    EXPECT_EQ(a.Message(), "Alasan pembukaan kembali periode wajib diisi");
  }
  EXPECT_EQ(Row(2026, 9), row);
  Answer reopened = P("POST", "/2026/9/reopen", R"({"reason":"  salah input\u00a0 "})");
  ASSERT_EQ(reopened.status, 200) << reopened.Message();
  EXPECT_EQ(reopened.Str("status"), "reopened");
  // Only the ends are trimmed, including the no-break space; the blank between the words stays.
  EXPECT_EQ(reopened.Str("reopen_reason"), "salah input");
  EXPECT_EQ(reopened.Data().at("reopened_by").as_int64(), admin_id_);
  // A reopen keeps who locked the month, when, and the snapshot; it adds its own fields beside
  // them.
  EXPECT_EQ(reopened.Str("locked_at"), closed.Str("locked_at"));
  EXPECT_EQ(reopened.Data().at("locked_by").as_int64(), admin_id_);
  EXPECT_EQ(reopened.Data().at("snapshot"), closed.Data().at("snapshot"));
  const json::array& h2 = reopened.Data().at("history").as_array();
  ASSERT_EQ(h2.size(), 2u);
  // History runs newest first, so the reopen comes before the close it lifted.
  EXPECT_EQ(h2[0].at("action").as_string(), "reopen");
  EXPECT_EQ(h2[0].at("reason").as_string(), "salah input");
  EXPECT_FALSE(h2[0].as_object().contains("snapshot"));
  // Reopening a month that is not locked changes nothing.
  const std::string reopened_row = Row(2026, 9);
  // The repeat answers 200 but is a no-op: the new reason is not stored and no log is added.
  EXPECT_EQ(P("POST", "/2026/9/reopen", R"({"reason":"lagi"})").status, 200);
  EXPECT_EQ(Row(2026, 9), reopened_row);
  EXPECT_EQ(Logs(2026, 9), 2);

  // The month takes journals again; closing it again keeps the first snapshot in
  // the row and logs the new one.
  Journal("2026-09-20", "10");
  Answer again = P("POST", "/2026/9/close");
  ASSERT_EQ(again.status, 200) << again.Message();
  EXPECT_EQ(again.Str("status"), "locked");
  // The row still holds the first snapshot, with one journal. The history below differs: its
  // newest close counts two journals and its oldest one.
  EXPECT_EQ(again.Data().at("snapshot"), closed.Data().at("snapshot"));
  Answer hist = P("GET", "/2026/9/history");
  ASSERT_EQ(hist.List().size(), 3u);
  EXPECT_EQ(hist.List()[0].at("action").as_string(), "close");
  EXPECT_EQ(hist.List()[0].at("snapshot").at("journal_count").as_int64(), 2);
  EXPECT_EQ(hist.List()[2].at("snapshot").at("journal_count").as_int64(), 1);
}

// The cash-flow book meets a closed month at the database, and a reopened
// month takes its entries again.
TEST_F(Periods, ClosedMonthRefusesCashflowWrites) {
  Period(2026, 10);
  const int64_t account =
      pool_->QueryRow("SELECT id FROM cash_accounts ORDER BY id LIMIT 1").Int64(0);
  const auth::StoreScope everywhere;
  auto entry = [&](const std::string& date) {
    CashflowInput in;
    in.type = "income";
    in.category = "sales";
    in.transaction_date = date;
    in.amount = decimal::Decimal::Parse("50");
    in.account_id = account;
    return fin_->CreateCashflow(&everywhere, in);
  };
  // Written while the month is open, so there is an entry to try deleting once it is locked.
  const Cashflow before = entry("2026-10-05");
  ASSERT_EQ(P("POST", "/2026/10/close").status, 200);

  // Runs a write that must fail, and checks that the failure is the locked-period error, not just
  // some exception.
  auto refused = [&](const char* what, const std::function<void()>& write) {
    SCOPED_TRACE(what);
    try {
      write();
      ADD_FAILURE() << "write accepted in a locked month";
    } catch (const std::exception& e) {
      EXPECT_TRUE(errors::Is(e, ErrAccountingPeriodLocked)) << e.what();
    }
  };
  refused("insert", [&] { entry("2026-10-20"); });
  refused("delete", [&] { fin_->DeleteCashflow(&everywhere, before.id); });
  // One entry left means the refused insert added nothing and the refused delete removed nothing.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM cashflows").Int64(0), 1);

  ASSERT_EQ(P("POST", "/2026/10/reopen", R"({"reason":"koreksi"})").status, 200);
  EXPECT_NO_THROW(entry("2026-10-20"));
  EXPECT_NO_THROW(fin_->DeleteCashflow(&everywhere, before.id));
}

TEST_F(Periods, IdempotencyGuardComesFirst) {
  Period(2026, 10);
  const std::string viewer = Bearer(User("viewer@example.com", "finance"));
  for (const char* action : {"/close", "/reopen"}) {
    SCOPED_TRACE(action);
    // The empty key gives 422 even though this user lacks the permission, which proves that the
    // key is checked first. With a key, the same user gets as far as the 403.
    Answer no_key = Call("POST", std::string("/periods/2026/10") + action, R"({"reason":"x"})",
                         viewer, "");
    EXPECT_EQ(no_key.status, 422);
    EXPECT_EQ(no_key.Message(), "Idempotency-Key header is required");
    Answer keyed = Call("POST", std::string("/periods/2026/10") + action, R"({"reason":"x"})",
                        viewer);
    EXPECT_EQ(keyed.status, 403);
  }
  // The reads are the permission's alone.
  EXPECT_EQ(Call("GET", "/periods/2026/10", "", viewer).status, 403);
  EXPECT_EQ(Call("GET", "/periods/2026/10", "", admin_).status, 200);
}

TEST_F(Periods, CloseRacingJournalWrites) {
  // Each round: deposits dated in the month race its close.
  for (int month = 1; month <= 4; ++month) {
    SCOPED_TRACE(month);
    Period(2025, month);
    const std::string date = "2025-0" + std::to_string(month) + "-15";
    // The six writers update these counters at the same time, so they must be atomic.
    std::atomic<int> accepted{0}, refused{0}, other{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 6; ++i) {
      writers.emplace_back([&] {
        for (int k = 0; k < 3; ++k) {
          Answer a = Deposit(date);
          if (a.status == 201) {
            ++accepted;
          } else if (a.status == 409 && a.Message() == "accounting period is locked") {
            ++refused;
          } else {
            // Anything but a created deposit or a clean refusal, such as a deadlock or server
            // error, lands here and fails the test.
            ++other;
          }
        }
      });
    }
    // Runs on the main thread while the writers are busy, so deposits may land on either side of
    // the lock.
    Answer close = P("POST", "/2025/" + std::to_string(month) + "/close");
    // The joins come before the fatal check: an early return with running threads would destroy
    // joinable std::thread objects and terminate the process.
    for (auto& t : writers) t.join();
    ASSERT_EQ(close.status, 200) << close.Message();
    EXPECT_EQ(other.load(), 0);
    // Six writers with three deposits each make 18, so no attempt went uncounted.
    EXPECT_EQ(accepted.load() + refused.load(), 18);
    const int64_t in_month = Count(
        "SELECT count(*) FROM journal_entries WHERE status IN ('posted', 'reversed') "
        "AND entry_date = '" + date + "'");
    EXPECT_EQ(in_month, accepted.load());
    // The snapshot must hold exactly the accepted deposits. One that committed after the figures
    // were taken would make the table's count larger than the snapshot's.
    EXPECT_EQ(close.Data().at("snapshot").at("journal_count").as_int64(), in_month);
    // A refused deposit must not leave a draft journal behind.
    EXPECT_EQ(Count("SELECT count(*) FROM journal_entries WHERE status = 'draft'"), 0);
  }
}

TEST_F(Periods, ParallelClosesAndReopens) {
  Period(2025, 5);
  std::vector<Answer> answers(4);
  {
    std::vector<std::thread> t;
    for (auto& a : answers) t.emplace_back([&] { a = P("POST", "/2025/5/close"); });
    for (auto& th : t) th.join();
  }
  for (const Answer& a : answers) EXPECT_EQ(a.status, 200) << a.Message();
  // All four closes answer 200, but just the one that found the month open writes a log.
  EXPECT_EQ(Logs(2025, 5), 1);

  // A close and a reopen at once end as one of the two orders would.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Rounds alternate between the two unlocked states a close can start from.
    Period(2025, 6, round % 2 ? "reopened" : "open");
    // Clears the previous round's logs, so the action list below covers this round alone.
    pool_->Exec("DELETE FROM accounting_period_logs WHERE period_month = 6");
    Answer close, reopen;
    std::thread a([&] { close = P("POST", "/2025/6/close"); });
    std::thread b([&] { reopen = P("POST", "/2025/6/reopen", R"({"reason":"koreksi"})"); });
    a.join();
    b.join();
    EXPECT_EQ(close.status, 200);
    // The reopen succeeds in either order, because reopening an unlocked month is a no-op.
    EXPECT_EQ(reopen.status, 200);
    const std::string status = Text("SELECT status FROM accounting_periods WHERE period_month = 6");
    const std::string actions = Text(
        "SELECT string_agg(action, ',' ORDER BY id) FROM accounting_period_logs "
        "WHERE period_month = 6");
    // If the close wins, the reopen then lifts it and both are logged. If the reopen wins, it
    // finds nothing locked and logs nothing, and the close leaves the month locked with a single
    // log.
    EXPECT_TRUE((status == "reopened" && actions == "close,reopen") ||
                (status == "locked" && actions == "close"))
        << status << " " << actions;
  }
}

}  // namespace
}  // namespace finance
