// The general ledger and the trial balance: through the router with real
// bearer authentication, the seeded grants and the store scope, over journals
// written by the journal engine.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <map>
#include <random>
#include <set>

#include "internal/accounting/routes.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpserver/stream.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/testdb.hpp"

namespace accounting {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Checks the ledger's figures, filters, access rules and output bytes against a real PostgreSQL
// database. Each test starts on a fresh database, books journals through the fixture, then reads
// them back over HTTP, or straight from the ledger service where two computations are compared.
// Expected amounts are worked out by hand for small books; for random ones the ledger is held
// against the trial balance and against itself. The role matrix is shared by the whole process, so
// the fixture loads it before a test and clears it afterwards.
struct Answer {
  int status = 0;
  std::string body;
  httpserver::Headers headers;
  // Parses the body anew on each call and throws when it is not JSON, so it does not suit CSV
  // answers.
  json::value Json() const { return json::parse(body); }
  // Works on successful answers only: at() throws when there is no data member, which is why tests
  // assert the status first where it could fail.
  json::object Data() const { return Json().at("data").as_object(); }
  std::string Message() const {
    json::value v = Json();
    return std::string(v.at("error").at("message").as_string());
  }
};

// Amounts travel as JSON strings, so tests compare their exact text; a value of another kind
// throws.
std::string Str(const json::value& v, std::string_view key) {
  return std::string(v.at(key).as_string());
}

// Amounts are written as text and parsed to decimals by Book, so no binary rounding slips in. The
// unused side is given as "0".
struct Line {
  std::string account;
  std::string debit;
  std::string credit;
  std::string description = "";
};

class Ledger : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, but TearDown still runs, so it must cope with a
    // fixture that was never filled.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("ledger")));
    // The grants come from the fresh database, so the roles used below carry the permissions
    // seeded there.
    auth::SetRoleMatrix(auth::LoadRoleMatrix(*pool_));
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    auto pool = pool_;
    Seq seq = [pool](std::string_view key, date::year_month_day bucket, database::DBTX* tx) {
      // A number is drawn on the caller's transaction when there is one, so that it commits or
      // rolls back with the journal; otherwise the pool is used.
      return seq::Next(tx ? *tx : *pool, key, bucket);
    };
    auto book = std::make_shared<const JournalBook>(std::make_shared<BookRepository>(pool_), seq,
                                                    timeutil::BusinessClock(nullptr));
    svc_ = std::make_shared<const JournalService>(std::make_shared<JournalRepository>(pool_),
                                                  book);
    ledger_ = std::make_shared<const LedgerService>(std::make_shared<LedgerRepository>(pool_));
    auto handler = std::make_shared<const LedgerHandler>(ledger_);
    RouteDeps deps;
    deps.ledger = handler;
    // The store scope is loaded after the bearer is known, as part of the same middleware, so
    // every route behind deps.auth sees it.
    deps.auth = auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    auto& api = router_.Root().Sub("/api/v1");
    Routes(api, deps);
    // The trial balance sits outside the accounting group, so it is mounted here by hand with the
    // same authentication.
    ReportRoutes(api.Sub("/reports", {deps.auth}), handler);
    admin_ = Bearer(User("admin@example.com", "admin"));
  }
  // Clears the process-wide matrix so that later suites do not inherit this database's grants.
  void TearDown() override { auth::SetRoleMatrix({}); }

  // The password hash is a dummy because no test logs in: Bearer issues tokens straight from the
  // user id. perms is a JSON object of grants added for this user, as in {"finance.reports.view":
  // true}.
  int64_t User(const std::string& email, const std::string& role,
               std::optional<std::string> perms = std::nullopt) {
    auth::CreateUserParams p{"User " + email, email, "$2b$10$notarealhash", role,
                             std::move(perms), true};
    return auth::CreateUser(*pool_, p).id;
  }
  std::string Bearer(int64_t id) { return "Bearer " + auth_->CreateAccessToken(id).token; }
  // A store row refers to a warehouse, so one is inserted first; the code doubles as the name in
  // both tables.
  int64_t NewStore(const std::string& code) {
    int64_t w = pool_->QueryRow("INSERT INTO warehouses (code, name) VALUES ($1, $1) RETURNING id",
                                "W-" + code)
                    .Int64(0);
    return pool_->QueryRow(
                    "INSERT INTO stores (code, name, warehouse_id) VALUES ($1, $1, $2) RETURNING id",
                    code, w)
        .Int64(0);
  }
  // Adds an account directly, for tests that need a name or a code of their own beside the seeded
  // chart.
  void Account(const std::string& code, const std::string& name, const std::string& type,
               const std::string& normal_balance) {
    pool_->Exec("INSERT INTO accounts (code, name, type, normal_balance) VALUES ($1, $2, $3, $4)",
                code, name, type, normal_balance);
  }

  // A journal through the engine, posted unless asked to stay a draft.
  Journal Book(const std::string& date, const std::vector<Line>& lines, bool post = true,
               const std::string& type = "general", std::optional<int64_t> store = std::nullopt,
               const std::string& reference = "", const std::string& description = "") {
    std::vector<JournalLineInput> in;
    for (const Line& l : lines) {
      in.push_back({l.account, "", decimal::Decimal::Parse(l.debit),
                    decimal::Decimal::Parse(l.credit), l.description});
    }
    // The empty context carries no user, so no role limits the journal type. Creating and posting
    // are two separate transactions; with post false the journal simply stays a draft.
    Journal j = svc_->CreateJournal(Context{}, std::nullopt, type, date, reference, description,
                                    store, "", std::nullopt, in);
    if (post) j = svc_->PostJournal(Context{}, j.id, std::nullopt);
    return j;
  }
  void Reverse(int64_t id) { svc_->ReverseJournal(Context{}, id, "koreksi", nullptr); }

  // Sends one request through the whole router. An empty bearer still sets the header, which is
  // how the 401 case is made.
  Answer Get(const std::string& target, const std::string& bearer,
             const std::string& accept = "") {
    httpserver::Request req = routecall::NewRequest("GET", target, "");
    req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info, sink_));
    req.headers.Set("Authorization", bearer);
    if (!accept.empty()) req.headers.Set("Accept", accept);
    httpserver::Response res;
    router_.Handle(req, res);
    // The ledger only registers a producer while the request is handled; draining runs it, so body
    // holds the complete answer.
    routecall::Drain(req, res);
    // A status of 0 means the handler never set one, which is read as 200.
    return {res.status == 0 ? 200 : res.status, res.body, res.headers};
  }
  // Journals on random days of 2024's first five months, over eight accounts,
  // three stores (or none) and three types: drafts, posted and reversed.
  std::vector<int64_t> RandomBook(int journals, unsigned seed) {
    // The seed is fixed by the caller, so a failing book can be produced again with the same
    // build. The stores are returned for use in filters.
    const std::vector<int64_t> stores = {NewStore("P1"), NewStore("P2"), NewStore("P3")};
    const std::vector<std::string> accounts = {"1000.01.01", "1000.03.01", "110401", "120102",
                                               "210102",     "3000.01",    "4100",   "5000.01"};
    const std::vector<std::string> types = {"general", "cash_receipt", "bank_disbursement"};
    std::mt19937 rng(seed);
    // Gives an index from 0 to n - 1; n must be at least 1, or the upper bound would wrap around.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    for (int i = 0; i < journals; ++i) {
      char date[11];
      // Days stop at 28 so that every month drawn, February included, has them. The buffer fits
      // the ten characters of the date and the closing null.
      std::snprintf(date, sizeof date, "2024-%02zu-%02zu", 1 + pick(5), 1 + pick(28));
      // The decimals are not padded: a draw of 5 gives "12.5", which is 12.50 and not 12.05. Any
      // result is a valid amount above zero.
      const std::string amount_a = std::to_string(1 + pick(900)) + "." + std::to_string(pick(100));
      const std::string amount_b = std::to_string(1 + pick(500));
      // Both amounts appear once on each side, so the journal balances whatever accounts are
      // drawn, even when one account is drawn several times.
      std::vector<Line> lines = {{accounts[pick(accounts.size())], amount_a, "0"},
                                 {accounts[pick(accounts.size())], amount_b, "0"},
                                 {accounts[pick(accounts.size())], "0", amount_a},
                                 {accounts[pick(accounts.size())], "0", amount_b}};
      const size_t kind = pick(10);  // 0: draft, 1: reversed, else posted
      std::optional<int64_t> store;
      // Four outcomes for three stores: a draw of 3 leaves the journal without a store.
      if (size_t s = pick(4); s < stores.size()) store = stores[s];
      Journal j = Book(date, lines, kind != 0, types[pick(types.size())], store);
      // Only posted journals can be reversed; kind 1 was posted by Book just above, since only
      // kind 0 stays a draft.
      if (kind == 1) Reverse(j.id);
    }
    return stores;
  }
  Answer LedgerAs(const std::string& query, const std::string& bearer) {
    return Get("/api/v1/accounting/ledger" + query, bearer);
  }
  json::object LedgerJSON(const std::string& query) {
    Answer a = LedgerAs(query, admin_);
    // EXPECT is used because the fatal ASSERT macros need a function returning void. On failure an
    // empty object comes back, and the next at() on it throws.
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? a.Data() : json::object{};
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<auth::Service> auth_;
  std::shared_ptr<const JournalService> svc_;
  std::shared_ptr<const LedgerService> ledger_;
  httpserver::Router router_;
  std::string admin_;
  std::shared_ptr<logger::MemorySink> sink_ = std::make_shared<logger::MemorySink>();
};

// Returns a pointer into the report, so the report must outlive it. A null result means the
// account is not listed, which several tests check for.
const json::object* FindAccount(const json::object& report, std::string_view code) {
  for (const auto& a : report.at("accounts").as_array()) {
    if (a.at("account_code").as_string() == code) return &a.as_object();
  }
  return nullptr;
}

// Collects one text field of the entries in the order of the answer, so a comparison also checks
// the sorting.
std::vector<std::string> Texts(const json::array& entries, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.emplace_back(e.at(key).as_string());
  return out;
}

// Keeps the answer's order, so comparing with a literal list checks both which accounts appear and
// how they are sorted.
std::vector<std::string> Codes(const json::object& report) {
  std::vector<std::string> out;
  for (const auto& a : report.at("accounts").as_array()) {
    out.emplace_back(a.at("account_code").as_string());
  }
  return out;
}

// Opening 1000 on both sides, then a debit of 500 and a credit of 200 in the period.
TEST_F(Ledger, RunningBalancesOpeningsAndStatuses) {
  // Falls before the period, so it shows only as openings: 300 for 5000.01 and -300 for
  // 1000.01.01, whose normal side is debit but which was credited.
  Book("2024-01-15", {{"5000.01", "300", "0"}, {"1000.01.01", "0", "300"}});
  // Nets to zero before the period: left out.
  Book("2024-01-20", {{"5000.02", "100", "0"}, {"1000.01.02", "0", "100"}});
  Book("2024-01-25", {{"1000.01.02", "100", "0"}, {"5000.02", "0", "100"}});
  // Balances are signed by the account's normal side, so debit account 110401 and credit account
  // 4100 both open at a positive 1000.
  Book("2024-02-10", {{"110401", "1000", "0"}, {"4100", "0", "1000"}});
  // Moves 110401 from 1000 to 1500 and 4100 from 1000 down to 500, as a debit lowers a credit
  // account.
  Book("2024-03-05", {{"110401", "500", "0"}, {"4100", "500", "0"}, {"3000.01", "0", "1000"}});
  // Takes 110401 from 1500 to 1300 and brings 4100 from 500 to 700; the 400 debited to 3000.01
  // balances the two credits.
  Book("2024-03-06", {{"110401", "0", "200"}, {"4100", "0", "200"}, {"3000.01", "400", "0"}});
  Journal draft = Book("2024-03-12", {{"5000.04", "70", "0"}, {"1000.01.01", "0", "70"}}, false);

  json::object r = LedgerJSON("?date_from=2024-03-01&date_to=2024-03-31");
  EXPECT_EQ(Str(r, "date_from"), "2024-03-01");
  EXPECT_EQ(Str(r, "date_to"), "2024-03-31");
  // Missing on purpose are 1000.01.02 and 5000.02, whose earlier movements cancel out and which
  // have no entries in March, and 5000.04, touched only by the draft.
  EXPECT_EQ(Codes(r), (std::vector<std::string>{"1000.01.01", "110401", "3000.01", "4100",
                                                "5000.01"}));
  const json::object* debit_side = FindAccount(r, "110401");
  ASSERT_NE(debit_side, nullptr);
  EXPECT_EQ(Str(*debit_side, "normal_balance"), "debit");
  EXPECT_EQ(Str(*debit_side, "opening_balance"), "1000");
  EXPECT_EQ(Texts(debit_side->at("entries").as_array(), "balance"),
            (std::vector<std::string>{"1500", "1300"}));
  EXPECT_EQ(Str(*debit_side, "ending_balance"), "1300");
  const json::object* credit_side = FindAccount(r, "4100");
  ASSERT_NE(credit_side, nullptr);
  EXPECT_EQ(Str(*credit_side, "opening_balance"), "1000");
  EXPECT_EQ(Texts(credit_side->at("entries").as_array(), "balance"),
            (std::vector<std::string>{"500", "700"}));
  EXPECT_EQ(Str(*credit_side, "ending_balance"), "700");
  // Activity only before the period: listed with no entries, a negative one too.
  for (auto [code, balance] : {std::pair{"5000.01", "300"}, std::pair{"1000.01.01", "-300"}}) {
    const json::object* a = FindAccount(r, code);
    ASSERT_NE(a, nullptr) << code;
    EXPECT_EQ(Str(*a, "opening_balance"), balance) << code;
    EXPECT_EQ(Str(*a, "ending_balance"), balance) << code;
    EXPECT_TRUE(a->at("entries").as_array().empty()) << code;
  }
  // Debits are 500 + 500 + 400 and credits 1000 + 200 + 200. The openings from January and
  // February add nothing.
  EXPECT_EQ(Str(r, "total_debit"), "1400") << "the period's entries only";
  EXPECT_EQ(Str(r, "total_credit"), "1400");

  // Only date_to: no openings, entries from the first journal.
  json::object to_only = LedgerJSON("?date_to=2024-03-31");
  for (const auto& a : to_only.at("accounts").as_array()) {
    EXPECT_EQ(Str(a, "opening_balance"), "0") << a;
  }
  // The same ending as with a start date: 0 + 1000 + 500 - 200, the February debit now being an
  // entry instead of the opening.
  EXPECT_EQ(Str(*FindAccount(to_only, "110401"), "ending_balance"), "1300");
  EXPECT_NE(FindAccount(to_only, "5000.02"), nullptr) << "listed with its entries";

  // A draft only with status=draft, in the entries and in the openings.
  EXPECT_EQ(FindAccount(r, "5000.04"), nullptr);
  json::object drafts = LedgerJSON("?status=draft");
  EXPECT_EQ(Codes(drafts), (std::vector<std::string>{"1000.01.01", "5000.04"}));
  EXPECT_EQ(Texts(FindAccount(drafts, "5000.04")->at("entries").as_array(), "status"),
            (std::vector<std::string>{"draft"}));
  // The draft is dated the 12th, so a period from the 13th turns it into openings: 70 on the
  // debited account, -70 on the credited one.
  json::object draft_openings = LedgerJSON("?status=draft&date_from=2024-03-13");
  EXPECT_EQ(Str(*FindAccount(draft_openings, "5000.04"), "opening_balance"), "70");
  EXPECT_EQ(Str(*FindAccount(draft_openings, "1000.01.01"), "opening_balance"), "-70");
  EXPECT_NE(draft.id, 0);

  // A reversed journal and its reversal both count and cancel out.
  Journal wrong = Book("2024-03-10", {{"5000.03", "50", "0"}, {"1000.01.02", "0", "50"}});
  Reverse(wrong.id);
  json::object all = LedgerJSON("");
  const json::object* reversed = FindAccount(all, "5000.03");
  ASSERT_NE(reversed, nullptr);
  EXPECT_EQ(Texts(reversed->at("entries").as_array(), "status"),
            (std::vector<std::string>{"reversed", "posted"}));
  // The debit of 50 comes first by date, then the reversal's credit of 50 brings the balance to 0.
  // The account stays listed because it has entries.
  EXPECT_EQ(Texts(reversed->at("entries").as_array(), "balance"),
            (std::vector<std::string>{"50", "0"}));
  EXPECT_EQ(Str(*reversed, "ending_balance"), "0");
  EXPECT_EQ(Str(all, "total_debit"), Str(all, "total_credit"));

  // Unknown filter values match nothing.
  for (const char* q : {"?status=void", "?journal_type=payroll", "?account_code=nope",
                        "?account_type=asset%20"}) {
    json::object empty = LedgerJSON(q);
    EXPECT_TRUE(empty.at("accounts").as_array().empty()) << q;
    EXPECT_EQ(Str(empty, "total_debit"), "0") << q;
  }
}

TEST_F(Ledger, FiltersApplyToEntriesAndOpenings) {
  const int64_t s1 = NewStore("S1"), s2 = NewStore("S2");
  // Maps journal ids, which the database assigns, to short labels, so the expected sets can be
  // written as "F2:4100".
  std::map<int64_t, std::string> names;
  auto book = [&](const std::string& name, const std::string& date, const std::string& type,
                  std::optional<int64_t> store, const std::string& ref, const std::string& desc,
                  const std::vector<Line>& lines) {
    names[Book(date, lines, true, type, store, ref, desc).id] = name;
  };
  book("F1", "2024-01-10", "general", s1, "INV-Alpha", "Sewa gudang",
       {{"5000.01", "100", "0", "Listrik Januari"}, {"1000.01.01", "0", "100"}});
  book("F4", "2024-01-20", "cash_receipt", s2, "", "Setoran awal",
       {{"1000.01.01", "400", "0"}, {"4100", "0", "400"}});
  book("F2", "2024-03-10", "cash_receipt", s2, "RCV-1", "Setoran",
       {{"1000.01.01", "200", "0"}, {"4100", "0", "200", "Diskon 10% khusus"}});
  book("F3", "2024-03-15", "bank_receipt", std::nullopt, "", "Bunga bank",
       {{"1000.03.01", "300", "0"}, {"7100.99", "0", "300"}});
  // The number is made by the engine and cannot be written down beforehand, so it is read back
  // through its reference.
  const std::string f2_number =
      pool_->QueryRow("SELECT journal_number FROM journal_entries WHERE reference = 'RCV-1'")
          .String(0);

  // Openings hold only accounts with a non-zero opening, so an account listed solely for its
  // entries needs no line there.
  struct Case {
    std::string name;
    std::string query;
    std::set<std::string> entries;              // journal:account
    std::map<std::string, std::string> openings;  // account -> opening balance
  };
  const std::string s2q = std::to_string(s2);
  // With the start date added below, F1 and F4 become openings while F2 and F3 are entries;
  // unfiltered, 1000.01.01 opens at -100 + 400 = 300. A search that hits the journal brings in
  // both of its lines, but one that hits a line description brings only that line: "LISTRIK" finds
  // 5000.01 and not its counterpart. A store id such as 2x counts as 0 and filters nothing.
  const std::vector<Case> cases = {
      {"journal_type", "journal_type=cash_receipt",
       {"F2:1000.01.01", "F2:4100"},
       {{"1000.01.01", "400"}, {"4100", "400"}}},
      {"account_code", "account_code=1000.01.01", {"F2:1000.01.01"}, {{"1000.01.01", "300"}}},
      {"account_type", "account_type=revenue", {"F2:4100", "F3:7100.99"}, {{"4100", "400"}}},
      {"reference, any case", "search=alpha", {}, {{"5000.01", "100"}, {"1000.01.01", "-100"}}},
      {"line description", "search=LISTRIK", {}, {{"5000.01", "100"}}},
      {"percent as wildcard", "search=diskon%25khusus", {"F2:4100"}, {}},
      {"journal description", "search=setoran",
       {"F2:1000.01.01", "F2:4100"},
       {{"1000.01.01", "400"}, {"4100", "400"}}},
      {"journal number", "search=" + f2_number.substr(0, 11), {"F2:1000.01.01", "F2:4100"}, {}},
      {"store", "store_id=" + s2q,
       {"F2:1000.01.01", "F2:4100"},
       {{"1000.01.01", "400"}, {"4100", "400"}}},
      {"store id not a number", "store_id=2x",
       {"F2:1000.01.01", "F2:4100", "F3:1000.03.01", "F3:7100.99"},
       {{"1000.01.01", "300"}, {"4100", "400"}, {"5000.01", "100"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shared start date makes every case check the filter twice, on the openings and on the
    // entries.
    json::object r = LedgerJSON("?date_from=2024-03-01&" + c.query);
    std::set<std::string> entries;
    std::map<std::string, std::string> openings;
    for (const auto& a : r.at("accounts").as_array()) {
      const std::string code(a.at("account_code").as_string());
      // Zero openings are skipped to match the convention of the expected map.
      if (Str(a, "opening_balance") != "0") openings[code] = Str(a, "opening_balance");
      for (const auto& e : a.at("entries").as_array()) {
        entries.insert(names[e.at("entry_id").as_int64()] + ":" + code);
      }
    }
    // Sets are compared, so entry order is not checked here; a journal missing from names would
    // show up as a label starting with a colon.
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(openings, c.openings);
  }

  // A scoped user sees the journals of its stores only, in entries and
  // openings; its trial balance still covers every journal.
  const int64_t scoped =
      User("scoped@example.com", "finance", R"({"finance.reports.view": true})");
  // This row is what ties the user to S2. F1 belongs to S1 and F3 to no store, so both must vanish
  // from its ledger.
  pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)", s2, scoped);
  const std::string scoped_bearer = Bearer(scoped);
  Answer mine = LedgerAs("?date_from=2024-03-01", scoped_bearer);
  ASSERT_EQ(mine.status, 200) << mine.body;
  const json::object mine_data = mine.Data();
  std::set<std::string> seen;
  for (const auto& a : mine_data.at("accounts").as_array()) {
    for (const auto& e : a.at("entries").as_array()) {
      seen.insert(names[e.at("entry_id").as_int64()] + ":" + Str(a, "account_code"));
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{"F2:1000.01.01", "F2:4100"}));
  EXPECT_EQ(Codes(mine_data), (std::vector<std::string>{"1000.01.01", "4100"}));
  ASSERT_NE(FindAccount(mine_data, "1000.01.01"), nullptr);
  // 400 and not 300: F1's credit of 100 belongs to S1 and is left out of the opening as well as of
  // the entries.
  EXPECT_EQ(Str(*FindAccount(mine_data, "1000.01.01"), "opening_balance"), "400");
  // The requested store is combined with the user's scope, so a store outside it gives an empty
  // list instead of widening the view.
  EXPECT_EQ(LedgerAs("?store_id=" + std::to_string(s1), scoped_bearer).Data().at("accounts"),
            json::array{});
  Answer tb_scoped = Get("/api/v1/reports/trial-balance", scoped_bearer);
  Answer tb_admin = Get("/api/v1/reports/trial-balance", admin_);
  ASSERT_EQ(tb_scoped.status, 200) << tb_scoped.body;
  EXPECT_EQ(tb_scoped.Data(), tb_admin.Data());
  // All four journals count: 100 + 400 + 200 + 300. With the scope applied it would have been 600.
  EXPECT_EQ(Str(tb_scoped.Data(), "total_debit"), "1000");
}

TEST_F(Ledger, CSVDownload) {
  // The comma in the name forces quoting in the CSV. The codes are new, so no seeded account mixes
  // into the expected rows.
  Account("9100", "Kas, Besar", "asset", "debit");
  Account("9200", "Pendapatan Toko", "revenue", "credit");
  // The reference begins with a space and the description holds quotes: the first must survive
  // unchanged inside quotes, the second must come out doubled.
  Journal first = Book("2024-03-05", {{"9100", "1234.5", "0"}, {"9200", "0", "1234.5"}}, true,
                       "general", std::nullopt, " R1", "Bayar \"cepat\"");
  // Only the 9200 line has a description of its own, "retur"; the 9100 line falls back on the
  // journal's, which starts with = and must come out with a leading apostrophe. Each account ends
  // at 1234.50 - 2000.00 = -765.50 on its own normal side.
  Journal second = Book("2024-03-06", {{"9200", "2000", "0", "retur"}, {"9100", "0", "2000"}},
                        true, "general", std::nullopt, "R2", "=HYPERLINK(\"x\")");
  const std::string n1 = first.journal_number, n2 = second.journal_number;
  Answer a = LedgerAs("?format=csv&date_from=2024-03-01&date_to=2024-03-31", admin_);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.headers.Get("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(a.headers.Get("Content-Disposition"),
            "attachment; filename=\"ledger-2024-03-01-2024-03-31.csv\"");
  // The byte-order mark and the formula guard of the other spreadsheet
  // downloads; amounts, negative ones too, stay numbers.
  EXPECT_EQ(a.body,
            "\xEF\xBB\xBF"
            "account_code,account_name,account_type,date,journal_number,journal_type,status,"
            "reference,description,debit,credit,balance\n"
            "9100,\"Kas, Besar\",asset,2024-03-05," + n1 +
                ",general,posted,\" R1\",\"Bayar \"\"cepat\"\"\",1234.50,0.00,1234.50\n"
                "9100,\"Kas, Besar\",asset,2024-03-06," + n2 +
                ",general,posted,R2,\"'=HYPERLINK(\"\"x\"\")\",0.00,2000.00,-765.50\n"
                "9200,Pendapatan Toko,revenue,2024-03-05," + n1 +
                ",general,posted,\" R1\",\"Bayar \"\"cepat\"\"\",0.00,1234.50,1234.50\n"
                "9200,Pendapatan Toko,revenue,2024-03-06," + n2 +
                ",general,posted,R2,retur,2000.00,0.00,-765.50\n"
                ",,,,,,,,TOTAL,3234.50,3234.50,\n");

  struct Name {
    std::string query, file;
  };
  // With one date missing its dash stays, so the name still tells which end is open; with both
  // missing the plain name is used.
  for (const Name& n : std::vector<Name>{{"", "ledger.csv"},
                                         {"&date_to=2024-03-31", "ledger--2024-03-31.csv"},
                                         {"&date_from=2024-03-06", "ledger-2024-03-06-.csv"}}) {
    Answer f = LedgerAs("?format=csv" + n.query, admin_);
    EXPECT_EQ(f.headers.Get("Content-Disposition"), "attachment; filename=\"" + n.file + "\"")
        << n.query;
  }
  // Asked for as the other exports are: Accept: text/csv.
  Answer accepted = Get("/api/v1/accounting/ledger?date_from=2024-03-01&date_to=2024-03-31",
                        admin_, "application/json;q=0.5, text/csv");
  EXPECT_EQ(accepted.headers.Get("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(accepted.body, a.body);
  // No matching account still gives a complete file: the mark, the header record and a TOTAL
  // record of zeros.
  Answer empty = LedgerAs("?format=csv&account_code=none", admin_);
  EXPECT_EQ(empty.body,
            "\xEF\xBB\xBF"
            "account_code,account_name,account_type,date,journal_number,journal_type,status,"
            "reference,description,debit,credit,balance\n,,,,,,,,TOTAL,0.00,0.00,\n");

  // The format value is compared exactly, so upper case falls through to JSON. There the total is
  // 3234.5, while the CSV pads it to two decimals.
  Answer upper = LedgerAs("?format=CSV", admin_);
  EXPECT_EQ(upper.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(Str(upper.Data(), "total_debit"), "3234.5");

  struct Bad {
    std::string query, message;
  };
  const std::string kFormat = "tanggal harus menggunakan format YYYY-MM-DD";
  // The encoded line break decodes to CR and LF and must be refused, as the dates become part of a
  // header value. The last case has the right shape but names a day that does not exist.
  for (const Bad& b : std::vector<Bad>{
           {"format=csv&date_to=31-03-2024", kFormat + ": date_to 31-03-2024"},
           {"format=csv&date_from=2024-03-01x", kFormat + ": date_from 2024-03-01x"},
           {"format=csv&date_from=2024-03-01%0D%0AX-Evil:%201",
            kFormat + ": date_from 2024-03-01\r\nX-Evil: 1"},
           {"date_from=2024-02-30", kFormat + ": date_from 2024-02-30"}}) {
    Answer r = LedgerAs("?" + b.query, admin_);
    EXPECT_EQ(r.status, 400) << b.query;
    EXPECT_EQ(r.Message(), b.message) << b.query;
    // The refusal happens before any download header is set, so even a CSV request gets its error
    // as plain JSON.
    EXPECT_FALSE(r.headers.Has("Content-Disposition")) << b.query;
    EXPECT_EQ(r.headers.Get("Content-Type"), "application/json; charset=utf-8") << b.query;
  }
}

TEST_F(Ledger, TrialBalanceAndAccess) {
  // This journal and the next cancel each other, leaving 5000.02 and 1000.01.02 with 100 on both
  // sides.
  Book("2024-01-20", {{"5000.02", "100", "0"}, {"1000.01.02", "0", "100"}});
  Book("2024-01-25", {{"1000.01.02", "100", "0"}, {"5000.02", "0", "100"}});
  Book("2024-02-10", {{"110401", "1000.25", "0"}, {"4100", "0", "1000.25"}});
  // Stays a draft, so its 5 must appear in no figure below.
  Book("2024-02-11", {{"110401", "5", "0"}, {"4100", "0", "5"}}, false);

  Answer all = Get("/api/v1/reports/trial-balance?date_to=2024-12-31", admin_);
  ASSERT_EQ(all.status, 200) << all.body;
  json::object tb = all.Data();
  EXPECT_EQ(Str(tb, "date_from"), "");
  EXPECT_EQ(Str(tb, "date_to"), "2024-12-31");
  const int64_t petty =
      pool_->QueryRow("SELECT id FROM accounts WHERE code = '1000.01.02'").Int64(0);
  // Comparing the serialized text pins the order of the members and the amounts being strings,
  // which a comparison of parsed objects would not. The id is looked up above because the database
  // assigns it.
  EXPECT_EQ(json::serialize(tb.at("accounts").as_array().at(0)),
            "{\"account_id\":" + std::to_string(petty) +
                ",\"account_code\":\"1000.01.02\",\"account_name\":\"Kas Kecil Operasional\","
                "\"account_type\":\"asset\",\"normal_balance\":\"debit\",\"debit\":\"100\","
                "\"credit\":\"100\"}");
  EXPECT_EQ(Codes(tb), (std::vector<std::string>{"1000.01.02", "110401", "4100", "5000.02"}));
  const json::object* even = FindAccount(tb, "5000.02");
  ASSERT_NE(even, nullptr) << "equal debits and credits are still listed";
  EXPECT_EQ(Str(*even, "debit"), "100");
  EXPECT_EQ(Str(*even, "credit"), "100");
  EXPECT_EQ(Str(*FindAccount(tb, "110401"), "debit"), "1000.25") << "the draft does not count";
  // 100 for 1000.01.02, 100 for 5000.02 and 1000.25 for 110401; the totals add gross debits and
  // credits, not net balances.
  EXPECT_EQ(Str(tb, "total_debit"), "1200.25");
  EXPECT_EQ(Str(tb, "total_credit"), "1200.25");

  json::object feb = Get("/api/v1/reports/trial-balance?date_from=2024-02-01&date_to=2024-02-29",
                         admin_)
                         .Data();
  // Only movements inside the range count: the January accounts are gone and nothing is carried
  // over as an opening.
  EXPECT_EQ(Codes(feb), (std::vector<std::string>{"110401", "4100"}));

  json::object none =
      Get("/api/v1/reports/trial-balance?date_from=2025-01-01&date_to=2025-01-31", admin_).Data();
  EXPECT_EQ(none.at("accounts"), json::array{});
  EXPECT_EQ(Str(none, "total_debit"), "0");
  EXPECT_EQ(Str(none, "total_credit"), "0");

  // Month and day need two digits, so this date is refused although it can be read.
  Answer bad = Get("/api/v1/reports/trial-balance?date_from=2024-1-1", admin_);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.Message(), "tanggal harus menggunakan format YYYY-MM-DD: date_from 2024-1-1");

  // The ledger needs accounting.ledger.view, the trial balance finance.reports.view.
  const std::string finance = Bearer(User("finance@example.com", "finance"));
  // The employee role gets this one extra grant, which makes the user the mirror image of the
  // finance user: trial balance but no ledger.
  const std::string reports =
      Bearer(User("reports@example.com", "employee", R"({"finance.reports.view": true})"));
  struct Access {
    std::string target, bearer;
    int status;
  };
  // Each of the two users is refused on one route and admitted on the other, so a 403 proves the
  // missing permission and not a broken login. The empty bearer stops earlier, with 401.
  for (const Access& c : std::vector<Access>{
           {"/api/v1/reports/trial-balance", finance, 403},
           {"/api/v1/reports/trial-balance", reports, 200},
           {"/api/v1/reports/trial-balance", "", 401},
           {"/api/v1/accounting/ledger", finance, 200},
           {"/api/v1/accounting/ledger", reports, 403}}) {
    EXPECT_EQ(Get(c.target, c.bearer).status, c.status) << c.target << " " << c.bearer;
  }
}

// Randomised journals over several months and stores: the trial balance
// balances for any range, and the ledger agrees with it and with itself.
TEST_F(Ledger, AgreesWithTrialBalanceOnRandomJournals) {
  RandomBook(60, 37);

  // Reduces a report to code and ending balance; comparing two such maps also requires the same
  // set of accounts.
  auto ending = [&](const LedgerReport& r) {
    std::map<std::string, decimal::Decimal> out;
    for (const LedgerAccount& a : r.accounts) out[a.account_code] = a.ending_balance;
    return out;
  };
  auto trial = [&](const std::string& from, const std::string& to) {
    return ledger_->TrialBalance(Context{}, from, to);
  };
  // The fifth range runs backwards on purpose: it is accepted and must balance as well. Open ends
  // matter because reversals are dated on the day of the run, beyond the closed ranges.
  const std::vector<std::pair<std::string, std::string>> ranges = {
      {"", ""},           {"2024-02-01", "2024-03-31"}, {"", "2024-02-14"},
      {"2024-04-10", ""}, {"2024-05-31", "2024-01-01"}, {"2024-03-07", "2024-03-07"}};
  for (const auto& [from, to] : ranges) {
    SCOPED_TRACE(from + ".." + to);
    accounting::TrialBalance tb = trial(from, to);
    EXPECT_EQ(tb.total_debit, tb.total_credit);
  }
  for (const std::string to : {"2024-01-31", "2024-03-15", "2024-05-31", ""}) {
    SCOPED_TRACE(to);
    // No start date is set, so there are no openings and each ending is the plain sum of movements
    // up to the end date, which the trial balance can reproduce.
    LedgerFilter f;
    f.DateTo = to;
    std::map<std::string, decimal::Decimal> ledger = ending(ledger_->Ledger(Context{}, f));
    std::map<std::string, decimal::Decimal> from_tb;
    for (const TrialBalanceRow& row : trial("", to).accounts) {
      // The trial balance gives gross sides, so they are netted in the ledger's sign: debit 300
      // and credit 500 give -200 on a debit account and 200 on a credit one.
      from_tb[row.account_code] =
          row.normal_balance == "debit" ? row.debit - row.credit : row.credit - row.debit;
    }
    EXPECT_EQ(ledger, from_tb);
  }
  for (const auto& [day, before] :
       std::vector<std::pair<std::string, std::string>>{{"2024-02-01", "2024-01-31"},
                                                        {"2024-03-15", "2024-03-14"},
                                                        {"2024-05-01", "2024-04-30"}}) {
    SCOPED_TRACE(day);
    LedgerFilter opening_filter;
    opening_filter.DateFrom = day;
    std::map<std::string, decimal::Decimal> openings;
    for (const LedgerAccount& a : ledger_->Ledger(Context{}, opening_filter).accounts) {
      // Zeros are dropped on both sides because the two reports list different accounts at zero:
      // one for its later entries, the other for earlier movements that cancelled out.
      if (!a.opening_balance.IsZero()) openings[a.account_code] = a.opening_balance;
    }
    LedgerFilter ending_filter;
    ending_filter.DateTo = before;
    std::map<std::string, decimal::Decimal> endings;
    for (const auto& [code, balance] : ending(ledger_->Ledger(Context{}, ending_filter))) {
      if (!balance.IsZero()) endings[code] = balance;
    }
    EXPECT_EQ(openings, endings);
  }
}

// The answer is produced as the lines are read; it must be the same, byte
// for byte, as the whole report written at once, JSON and CSV, over a book
// that needs several reads of the cursor, with and without filters.
TEST_F(Ledger, StreamedAnswersAreTheWholeReportsBytes) {
  // Brings drafts, reversals and store-less journals into the comparison; the stores are kept for
  // the store filter below.
  const std::vector<int64_t> stores = RandomBook(40, 11);
  // Angle brackets, an ampersand, quotes and a comma in one name exercise the JSON escaping and
  // the CSV quoting together.
  Account("0900", "Kas <Besar> & \"Kecil\", Pusat", "asset", "debit");
  // Its code sorts after the others in use, so with a later start date the stream must still write
  // an account without entries after the last entry.
  Account("9900", "Lama", "expense", "debit");
  Book("2024-02-03", {{"0900", "12.34", "0"}, {"4100", "0", "12.34"}});
  Book("2023-12-30", {{"9900", "7", "0"}, {"4100", "0", "7"}});  // an opening only
  // Many posted lines, written past the guards: more than one batch of the cursor.
  {
    auto tx = pool_->Begin();
    // In this mode PostgreSQL does not fire ordinary triggers, foreign key checks included. LOCAL
    // ends it with the transaction, so the journals booked later are guarded again.
    tx->Exec("SET LOCAL session_replication_role = replica");
    // Makes 2600 journals of two lines each, 5200 lines, every journal debiting 10 and crediting
    // 10. The dates spread over 40 days from 2024-03-01, and every third journal belongs to the
    // first store, the others to none.
    tx->Exec(
        "WITH e AS (INSERT INTO journal_entries (journal_number, journal_type, entry_date, status, "
        "total_debit, total_credit, store_id) SELECT 'JU-BULK-' || g, 'general', "
        "DATE '2024-03-01' + (g % 40), 'posted', 10, 10, CASE WHEN g % 3 = 0 THEN $1::bigint END "
        "FROM generate_series(1, 2600) g RETURNING id) "
        "INSERT INTO journal_lines (journal_entry_id, account_id, debit, credit, description) "
        "SELECT e.id, a.id, CASE WHEN a.code = '110401' THEN 10 ELSE 0 END, "
        "CASE WHEN a.code = '110401' THEN 0 ELSE 10 END, 'baris ' || e.id FROM e "
        "CROSS JOIN accounts a WHERE a.code IN ('110401', '4100')",
        stores[0]);
    tx->Commit();
  }
  // The queries vary the shape as well as the filter: many entries, accounts with openings only,
  // and no account at all, where the list must close straight after it opens.
  const std::string queries[] = {
      "",
      "date_from=2024-02-01",
      "date_to=2024-03-15",
      "date_from=2024-02-01&date_to=2024-03-31",
      "date_from=2024-06-01",
      "account_code=110401&date_from=2024-03-10",
      "account_type=revenue",
      "journal_type=cash_receipt",
      "status=draft",
      "status=reversed&date_from=2024-02-01",
      "search=BULK-1&date_from=2024-03-20",
      "store_id=" + std::to_string(stores[0]),
      "account_code=none",
  };
  for (const std::string& q : queries) {
    SCOPED_TRACE(q);
    // The filter is parsed by the handler's own function, so both reports start from the same
    // values; the path plays no part.
    httpserver::Request req = routecall::NewRequest("GET", "/x?" + q, "");
    const LedgerReport whole = ledger_->Ledger(Context{}, LedgerFilterFromQuery(req));

    Answer streamed = LedgerAs("?" + q, admin_);
    ASSERT_EQ(streamed.status, 200) << streamed.body;
    httpserver::Response want;
    // The request id is part of the envelope and differs per request, so it is taken from the
    // streamed answer; otherwise the bytes could never match.
    httpresponse::OK(want, 200, std::string(streamed.Json().at("meta").at("request_id").as_string()),
                     whole);
    EXPECT_EQ(streamed.body, want.body);
    EXPECT_EQ(streamed.headers.Get("Content-Type"), want.headers.Get("Content-Type"));

    Answer csv = LedgerAs("?format=csv&" + q, admin_);
    ASSERT_EQ(csv.status, 200) << csv.body;
    httpserver::Response want_csv;
    WriteLedgerCSV(want_csv, whole);
    // Equality here also shows that the pieces sent by the stream join without a lost or repeated
    // record.
    EXPECT_EQ(csv.body, want_csv.body);
    EXPECT_EQ(csv.headers.Get("Content-Disposition"), want_csv.headers.Get("Content-Disposition"));
  }
}

// A client that goes away mid-answer: the producer stops, and the cursor's
// transaction and connection are given back at once.
TEST_F(Ledger, AnAbandonedStreamFreesItsConnection) {
  {
    auto tx = pool_->Begin();
    tx->Exec("SET LOCAL session_replication_role = replica");
    // 5000 journals give 10000 lines, far more than a few pieces of output, so the stream cannot
    // finish before the client leaves.
    tx->Exec(
        "WITH e AS (INSERT INTO journal_entries (journal_number, journal_type, entry_date, status, "
        "total_debit, total_credit) SELECT 'JU-BULK-' || g, 'general', DATE '2024-03-01', "
        "'posted', 10, 10 FROM generate_series(1, 5000) g RETURNING id) "
        "INSERT INTO journal_lines (journal_entry_id, account_id, debit, credit) "
        "SELECT e.id, a.id, CASE WHEN a.code = '110401' THEN 10 ELSE 0 END, "
        "CASE WHEN a.code = '110401' THEN 0 ELSE 10 END FROM e "
        "CROSS JOIN accounts a WHERE a.code IN ('110401', '4100')");
    tx->Commit();
  }
  // The test counts sessions on the pool while the stream it drives holds one.
  auto open_in_db = [&] {
    return testdb::SecondSession([&] {
      // The pattern also matches transactions that are idle after an error. The counting query
      // itself is active, so it does not count its own session.
      return pool_
          ->QueryRow("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                     "AND state LIKE 'idle in transaction%'")
          .Int64(0);
    });
  };
  for (const std::string format : {"", "&format=csv"}) {
    SCOPED_TRACE(format);
    // The dummy parameter x lets the format be appended with an ampersand in both rounds.
    httpserver::Request req = routecall::NewRequest("GET", "/api/v1/accounting/ledger?x=1" + format, "");
    req.headers.Set("Authorization", admin_);
    httpserver::Response res;
    // Unlike Get, this does not drain the answer, so the producer stays pending and can be driven
    // by hand.
    router_.Handle(req, res);
    ASSERT_EQ(res.status, 200);
    httpserver::BodyProducer produce = httpserver::TakeBodyStream(req);
    ASSERT_TRUE(static_cast<bool>(produce));
    EXPECT_EQ(open_in_db(), 1);  // the snapshot waits for the server to send it
    size_t sent = 0;
    int writes = 0;
    produce([&](std::string_view bytes) {
      sent += bytes.size();
      // The first call returns true and the second false, which is how a writer reports that
      // nothing more can be sent.
      return ++writes < 2;  // the client is gone after the first piece
    });
    // Exactly two: after a refused piece the producer must return without trying another, not even
    // the closing one.
    EXPECT_EQ(writes, 2);
    // Each piece is handed over soon after it passes 32 KiB, so two stay far below 200 KiB; a
    // larger sum would mean the output is gathered whole.
    EXPECT_LT(sent, 200u << 10);
    // The producer holds the stream, so dropping it must end the transaction; the counts below
    // would stay at one if something else kept the stream alive.
    produce = nullptr;
    EXPECT_EQ(open_in_db(), 0);
    // Checks the pool's own books too: the session is not merely out of its transaction, the
    // connection has been handed back.
    EXPECT_EQ(pool_->Stats().in_use_conns, 0);
  }
}

}  // namespace
}  // namespace accounting
