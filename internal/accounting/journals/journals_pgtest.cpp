// The journal routes through the router with real bearer authentication, the
// seeded role grants, the store scope and the shared idempotency guard on
// Redis; and the create/post contract other subsystems call.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "internal/accounting/errors.hpp"
#include "internal/accounting/journals/handler.hpp"
#include "internal/accounting/periods_http_pgtest.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/middleware/idempotency.hpp"
#include "pkg/redis/redis.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/support/testdb.hpp"

namespace accounting {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Every journal that counts has two or more lines summing to its equal,
// positive totals; every reversed journal has one posted mirror pointing back.
constexpr std::string_view kLedgerViolations =
    "SELECT (SELECT count(*) FROM journal_entries e "
    "  LEFT JOIN LATERAL (SELECT count(*) AS n, coalesce(sum(debit), 0) AS d, "
    "  coalesce(sum(credit), 0) AS c FROM journal_lines WHERE journal_entry_id = e.id) l ON true "
    "  WHERE e.status IN ('posted', 'reversed') AND NOT (l.n >= 2 AND l.d = l.c "
    "  AND l.d = e.total_debit AND l.c = e.total_credit AND e.total_debit > 0)) + "
    "(SELECT count(*) FROM journal_entries o WHERE o.status = 'reversed' AND "
    "  (SELECT count(*) FROM journal_entries v WHERE v.reversal_of = o.id "
    "   AND v.status = 'posted' AND o.reversal_entry_id = v.id) <> 1)";

// Turns both tables into one text, rows in id order, so that comparing two strings shows any
// change of a column. The coalesce is needed because string_agg over no rows is NULL, and NULL
// would swallow the whole concatenation.
constexpr std::string_view kSnapshot =
    "SELECT coalesce((SELECT string_agg(e::text, '|' ORDER BY e.id) FROM journal_entries e), '') "
    "|| '#' || coalesce((SELECT string_agg(l::text, '|' ORDER BY l.id) FROM journal_lines l), '')";

using testing::Answer;

// The defaults let a case leave out department and description, which Body then leaves out of the
// JSON as well.
struct L {
  std::string account;
  std::string debit;
  std::string credit;
  std::string department = "";
  std::string description = "";
};

// Builds a request body from header fields in extra plus type, date and lines; the latter win if
// extra holds the same key. An empty date sends no entry_date, and amounts go out as JSON strings.
std::string Body(const std::string& type, const std::string& date, const std::vector<L>& lines,
                 json::object extra = {}) {
  json::object o = std::move(extra);
  o["journal_type"] = type;
  if (!date.empty()) o["entry_date"] = date;
  json::array arr;
  for (const L& l : lines) {
    json::object x{{"account_code", l.account}, {"debit", l.debit}, {"credit", l.credit}};
    // An absent key is sent instead of an empty one, so these bodies exercise the case of a field
    // not given.
    if (!l.department.empty()) x["department_code"] = l.department;
    if (!l.description.empty()) x["description"] = l.description;
    arr.push_back(std::move(x));
  }
  o["lines"] = std::move(arr);
  return json::serialize(o);
}

// A balanced two-line body.
std::string Balanced(const std::string& type, const std::string& date,
                     const std::string& amount = "100", json::object extra = {}) {
  // Debits 110401 and credits 4100 with the same amount, so the journal can be posted as it
  // stands.
  return Body(type, date, {{"110401", amount, "0"}, {"4100", "0", amount}}, std::move(extra));
}

// Sends requests to the journal routes and ends each test with a check of the whole ledger, so a
// test that passes its own expectations still fails if it leaves a counted journal out of balance
// or a reversal without its mirror.
class Journals : public testing::AccountingHTTP {
 protected:
  void TearDown() override {
    // Without a pool there is no ledger to look at, and the query would go through a null pointer.
    if (pool_) {
      EXPECT_EQ(pool_->QueryRow(kLedgerViolations).Int64(0), 0) << "ledger invariants";
    }
    // The base is torn down last, after the query that needs the pool.
    AccountingHTTP::TearDown();
  }

  // The warehouse comes first because the store row refers to it. The code serves as the name as
  // well, so each code can be used once per test.
  int64_t NewStore(const std::string& code) {
    int64_t w = pool_->QueryRow("INSERT INTO warehouses (code, name) VALUES ($1, $1) RETURNING id",
                                "W-" + code)
                    .Int64(0);
    return pool_->QueryRow(
                    "INSERT INTO stores (code, name, warehouse_id) VALUES ($1, $1, $2) RETURNING id",
                    code, w)
        .Int64(0);
  }
  // Membership is what narrows a user: the finance users below see one store after a single row
  // here, while the default user has none and sees the lot.
  void Member(int64_t store, int64_t user) {
    pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)", store, user);
  }

  // target below /api/v1/accounting/journals; key: none draws a fresh key; "" sends none.
  Answer Call(const std::string& method, const std::string& target, const std::string& body = "",
              std::optional<std::string> bearer = std::nullopt,
              std::optional<std::string> key = std::nullopt) {
    // Hides the base method of the same name, so the qualified call is needed; without it this
    // would call itself without end.
    return AccountingHTTP::Call(method, "/journals" + target, body, std::move(bearer),
                                std::move(key));
  }
  // Sends a fresh key with each call, so two equal bodies make two journals and not one replayed
  // answer.
  Answer Create(const std::string& body, std::optional<std::string> bearer = std::nullopt) {
    return Call("POST", "/", body, bearer);
  }
  // Creates as the default user. A refusal is recorded and answered with 0, an id that finds no
  // journal, so the test runs on and its later checks fail too.
  int64_t Draft(const std::string& body) {
    Answer a = Create(body);
    EXPECT_EQ(a.status, 201) << a.Message();
    return a.status == 201 ? a.ID() : 0;
  }
  // Takes the draft through the post route. The body must balance, or the post answers 409 and the
  // id returned is still that of a draft.
  int64_t Posted(const std::string& body) {
    int64_t id = Draft(body);
    EXPECT_EQ(Call("POST", "/" + std::to_string(id) + "/post").status, 200);
    return id;
  }
  std::string Snapshot() { return std::string(pool_->QueryRow(kSnapshot).String(0)); }
};

// Collects one field of the lines in the order of the answer. as_string throws on null, so an
// expected "" also proves that an empty field is sent as text.
std::vector<std::string> LineTexts(const json::object& journal, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& l : journal.at("lines").as_array()) {
    out.emplace_back(l.at(key).as_string());
  }
  return out;
}

// Follows one journal through its whole life over HTTP and checks at each step what is kept, what
// is replaced and what the reversal derives from it.
TEST_F(Journals, CreateUpdatePostReverse) {
  // The first line has a department and a text, the second neither. The update below drops these
  // lines, so nothing of them may remain.
  Answer first = Create(Body("general", "2026-09-03",
                             {{"110401", "250.50", "0", "KANTOR PUSAT", "stok masuk"},
                              {"4100", "0", "250.50"}},
                             {{"reference", "INV-1"}, {"description", "Koreksi"}}));
  ASSERT_EQ(first.status, 201) << first.Message();
  EXPECT_EQ(first.Str("journal_number"), "JU-20260903-0001");
  EXPECT_EQ(first.Str("status"), "draft");
  // The date in the number is the entry date, but the counter runs on within the month: 0001 on
  // the 3rd, then 0002 on the 28th. A cash_receipt has its own prefix and starts at 0001.
  EXPECT_EQ(Create(Balanced("general", "2026-09-28")).Str("journal_number"), "JU-20260928-0002");
  EXPECT_EQ(Create(Balanced("cash_receipt", "2026-09-15")).Str("journal_number"),
            "KM-20260915-0001");

  const std::string id = std::to_string(first.ID());
  // Changes the type, the date, the lines and the description, and sends no reference. The new
  // lines balance at 75 against 50 and 25, which the post below needs.
  Answer updated = Call("PUT", "/" + id,
                        Body("cash_receipt", "2026-09-04",
                             {{"1000.01.01", "75", "0", "", "setoran"},
                              {"4100", "0", "50", "KANTOR PUSAT"},
                              {"4100.01", "0", "25"}},
                             {{"description", "Koreksi kas"}}));
  ASSERT_EQ(updated.status, 200) << updated.Message();
  EXPECT_EQ(updated.Str("journal_number"), "JU-20260903-0001") << "the number stays";
  EXPECT_EQ(updated.Str("journal_type"), "cash_receipt");
  EXPECT_EQ(updated.Str("entry_date"), "2026-09-04");
  EXPECT_EQ(updated.Str("reference"), "") << "an absent reference clears it";
  // The new lines replace the old ones and come back in the order they were sent.
  EXPECT_EQ(LineTexts(updated.Data(), "account_code"),
            (std::vector<std::string>{"1000.01.01", "4100", "4100.01"}));
  EXPECT_EQ(LineTexts(updated.Data(), "department_code"),
            (std::vector<std::string>{"", "KANTOR PUSAT", ""}));

  Answer posted = Call("POST", "/" + id + "/post");
  ASSERT_EQ(posted.status, 200) << posted.Message();
  EXPECT_EQ(posted.Str("status"), "posted");
  // The poster is taken from the bearer token; the request names nobody.
  EXPECT_EQ(pool_->QueryRow("SELECT posted_by FROM journal_entries WHERE id = $1", first.ID())
                .Int64(0),
            finance_id_);

  Answer reversed = Call("POST", "/" + id + "/reverse", R"({"reason":"salah input"})");
  ASSERT_EQ(reversed.status, 200) << reversed.Message();
  EXPECT_EQ(reversed.ID(), first.ID()) << "the answer is the reversed journal";
  EXPECT_EQ(reversed.Str("status"), "reversed");
  EXPECT_FALSE(reversed.Data().at("reversed_at").is_null());
  // The pointer to the mirror comes from the answer itself; as_int64 throws if it is null, which
  // ends the test here.
  const int64_t rev_id = reversed.Data().at("reversal_entry_id").as_int64();

  Answer rev = Call("GET", "/" + std::to_string(rev_id));
  ASSERT_EQ(rev.status, 200);
  // The mirror's number is built from the original's and keeps its JU prefix, although the update
  // had made the journal a cash_receipt.
  EXPECT_EQ(rev.Str("journal_number"), "REV-JU-20260903-0001");
  EXPECT_EQ(rev.Str("reference"), "REV:JU-20260903-0001");
  EXPECT_EQ(rev.Str("description"), "Pembalik JU-20260903-0001: salah input");
  // The reversal is dated on the day it is made and not on the original's 2026-09-04.
  EXPECT_EQ(rev.Str("entry_date"), Today());
  EXPECT_EQ(rev.Str("status"), "posted");
  EXPECT_EQ(rev.Str("journal_type"), "cash_receipt");
  // The mirror shows the original in the same field, so a reader can follow the pair from either
  // end.
  EXPECT_EQ(rev.Data().at("reversal_entry_id").as_int64(), first.ID());
  EXPECT_EQ(LineTexts(rev.Data(), "account_code"),
            (std::vector<std::string>{"1000.01.01", "4100", "4100.01"}));
  // The original had debits 75, 0, 0 and credits 0, 50, 25. The mirror keeps the lines in place
  // and swaps the two columns.
  EXPECT_EQ(LineTexts(rev.Data(), "debit"), (std::vector<std::string>{"0", "50", "25"}));
  EXPECT_EQ(LineTexts(rev.Data(), "credit"), (std::vector<std::string>{"75", "0", "0"}));
  // A line with a text of its own keeps it behind the prefix. The other two had none and take the
  // header's "Koreksi kas".
  EXPECT_EQ(LineTexts(rev.Data(), "description"),
            (std::vector<std::string>{"Reversal: setoran", "Reversal: Koreksi kas",
                                      "Reversal: Koreksi kas"}));

  // Without a reason; a header without description leaves "Reversal: ".
  int64_t other = Posted(Balanced("general", "2026-09-05"));
  ASSERT_EQ(Call("POST", "/" + std::to_string(other) + "/reverse", "{}").status, 200);
  // The lines are joined without an ORDER BY, which is harmless because both texts are the same.
  auto row = pool_->QueryRow(
      "SELECT description, (SELECT string_agg(description, ',') FROM journal_lines "
      "WHERE journal_entry_id = v.id) FROM journal_entries v WHERE reversal_of = $1",
      other);
  EXPECT_EQ(row.String(0), "Reversal manual");
  EXPECT_EQ(row.String(1), "Reversal: ,Reversal: ");
}

// Each body breaks a rule on lines, type or date and must be turned away with its exact message,
// before a row is written or a number drawn.
TEST_F(Journals, LineRulesRefuseWithoutWritingOrDrawing) {
  // The drawer cash rule applies to this type, so most bodies use it and the counter checked at
  // the end is the one they would have moved.
  const std::string kk = "cash_disbursement";
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"one line", Body(kk, "2026-10-05", {{"110401", "10", "0"}}),
       "validation error: jurnal minimal memiliki 2 baris"},
      {"empty account", Body(kk, "2026-10-05", {{"110401", "10", "0"}, {"", "0", "10"}}),
       "validation error: account_code wajib diisi pada setiap baris"},
      {"drawer cash", Body(kk, "2026-10-05", {{"5000.04", "10", "0"}, {"1000.01.01", "0", "10"}}),
       "validation error: akun kas laci POS (1000.01.01) tidak dapat dipilih pada jurnal "
       "pengeluaran kas (BKK); gunakan kas kecil operasional (1000.01.02) atau modul arus kas "
       "POS"},
      {"both zero", Body(kk, "2026-10-05", {{"5000.04", "10", "0"}, {"110401", "0", "0"}}),
       "validation error: setiap baris harus memiliki debit atau kredit bernilai lebih dari 0 "
       "(akun 110401)"},
      {"both sides", Body(kk, "2026-10-05", {{"5000.04", "10", "0"}, {"110401", "5", "10"}}),
       "validation error: baris tidak boleh memiliki debit dan kredit sekaligus (akun 110401)"},
      {"unknown account", Body(kk, "2026-10-05", {{"5000.04", "10", "0"}, {"9999", "0", "10"}}),
       "validation error: akun 9999 tidak ditemukan"},
      {"header account", Body(kk, "2026-10-05", {{"5000.04", "10", "0"}, {"1010", "0", "10"}}),
       "validation error: akun 1010 adalah header (tidak dapat diposting)"},
      {"unknown department",
       Body(kk, "2026-10-05",
            {{"5000.04", "10", "0", "KANTOR PUSAT"}, {"110401", "0", "10", "NOPE"}}),
       "validation error: departemen NOPE tidak ditemukan"},
      {"unknown type", Balanced("bonus", "2026-10-05"),
       "validation error: journal_type bonus tidak dikenal"},
      {"entry date", Balanced(kk, "2026-10-5"),
       "tanggal harus menggunakan format YYYY-MM-DD: entry_date 2026-10-5"},
  };
  // Taken once before the loop and compared after it. It covers journals and lines but not the
  // number counters, which is why the two creates at the end are needed.
  const std::string before = Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Create(c.body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body.at("error").at("code").as_string(), "VALIDATION_ERROR");
    EXPECT_EQ(a.Message(), c.message);
  }
  EXPECT_EQ(Snapshot(), before) << "nothing written";
  // No number was consumed; the drawer cash is fine outside cash disbursements.
  EXPECT_EQ(Create(Body(kk, "2026-10-20", {{"5000.04", "10", "0"}, {"1000.01.02", "0", "10"}}))
                .Str("journal_number"),
            "KK-20261020-0001");
  // The same account 1000.01.01 that a cash disbursement refuses is accepted on a general journal.
  // Its number 0001 also shows that the general counter had not moved.
  EXPECT_EQ(Create(Body("general", "2026-10-05", {{"5000.04", "10", "0"}, {"1000.01.01", "0", "10"}}))
                .Str("journal_number"),
            "JU-20261005-0001");
}

// Tries each action on a journal in the wrong state and demands that the answer is the right
// conflict and that no stored row differs afterwards.
TEST_F(Journals, StateRulesLeaveRowsUnchanged) {
  const std::string kDraftOnly = "hanya jurnal draft yang dapat diubah atau dihapus";
  const std::string kUnbalanced = "total debit dan kredit harus seimbang dan bernilai lebih dari 0";
  const std::string kPostedOnly = "hanya jurnal posted yang dapat dibatalkan atau dibalikkan";
  const std::string kVoid = "posted journal must be corrected with a linked reversal";
  const std::string posted = std::to_string(Posted(Balanced("general", "2026-09-03")));
  // 10 against 9 is accepted as a draft, since creation checks the lines one by one and leaves the
  // balance to the post.
  const std::string unbalanced = std::to_string(
      Draft(Body("general", "2026-09-03", {{"110401", "10", "0"}, {"4100", "0", "9"}})));
  // Two credit lines and no debit: each line is valid alone, but the totals are 0 against 20.
  const std::string credits = std::to_string(
      Draft(Body("general", "2026-09-03", {{"110401", "0", "10"}, {"4100", "0", "10"}})));
  // A second journal is needed because the one above has to stay posted for its own cases.
  const std::string reversed = std::to_string(Posted(Balanced("general", "2026-09-04")));
  ASSERT_EQ(Call("POST", "/" + reversed + "/reverse", "{}").status, 200);

  struct Case {
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string message;
  };
  // Void answers the same 409 for journal 999999 as for an existing one, so it does not look the
  // journal up. Post and update do, and answer 404.
  const std::vector<Case> cases = {
      {"PUT", "/" + posted, Balanced("general", "2026-09-03"), 409, kDraftOnly},
      {"DELETE", "/" + posted, "", 409, kDraftOnly},
      {"POST", "/" + posted + "/post", "", 409, kDraftOnly},
      {"POST", "/" + unbalanced + "/post", "", 409, kUnbalanced},
      {"POST", "/" + credits + "/post", "", 409, kUnbalanced},
      {"POST", "/" + unbalanced + "/reverse", "{}", 409, kPostedOnly},
      {"POST", "/" + reversed + "/reverse", "{}", 409, kPostedOnly},
      {"POST", "/" + posted + "/void", "", 409, kVoid},
      {"POST", "/999999/void", "", 409, kVoid},
      {"POST", "/999999/post", "", 404, "Not found"},
      {"PUT", "/999999", Balanced("general", "2026-09-03"), 404, "Not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // Taken anew for each case, so a row that changes is reported under the call that changed it.
    const std::string before = Snapshot();
    Answer a = Call(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.Message(), c.message);
    EXPECT_EQ(Snapshot(), before);
  }

  // The empty key sends no Idempotency-Key at all. Deleting works without one, unlike the other
  // writes.
  Answer deleted = Call("DELETE", "/" + unbalanced, "", std::nullopt, "");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.Data().at("message").as_string(), "Jurnal draft berhasil dihapus");
  EXPECT_EQ(Call("GET", "/" + unbalanced).status, 404);
}

// Two filters decide what a user sees: the journal types of the role and the stores of the user. A
// journal hidden by either answers 404, as if it did not exist.
TEST_F(Journals, RoleTableAndStoreScope) {
  const int64_t s1 = NewStore("S1"), s2 = NewStore("S2");
  const std::string manager =
      Bearer(User("manager@example.com", "store_manager", R"({"accounting.journals.post": true})"));
  // Creating names the forbidden type openly, as a 400; reading and posting an existing journal of
  // that type below only says 404.
  Answer refused = Create(Balanced("bank_receipt", "2026-09-03"), manager);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.Message(),
            "validation error: role store_manager tidak memiliki akses untuk journal_type "
            "bank_receipt");

  // The default user makes one journal of each of four types, two of which the manager's role may
  // not see.
  const std::string bank = std::to_string(Draft(Balanced("bank_receipt", "2026-09-03")));
  Draft(Balanced("general", "2026-09-03"));
  Draft(Balanced("cash_receipt", "2026-09-03"));
  Draft(Balanced("bank_disbursement", "2026-09-03"));
  EXPECT_EQ(Call("GET", "/" + bank, "", manager).status, 404);
  EXPECT_EQ(Call("POST", "/" + bank + "/post", "", manager).status, 404);
  Answer mine = Call("GET", "/", "", manager);
  ASSERT_EQ(mine.status, 200);
  std::set<std::string> types;
  for (const auto& j : mine.List()) types.emplace(j.at("journal_type").as_string());
  EXPECT_EQ(types, (std::set<std::string>{"general", "cash_receipt"}));
  // The total is 2 and not 4, so the role filter reaches the count as well as the rows. Otherwise
  // paging would give away the hidden journals.
  EXPECT_EQ(mine.Pagination().at("total").as_int64(), 2);
  // Asking for a forbidden type narrows the list to nothing instead of raising an error.
  Answer none = Call("GET", "/?journal_type=bank_receipt", "", manager);
  EXPECT_TRUE(none.List().empty());
  EXPECT_EQ(none.Pagination().at("total").as_int64(), 0);

  // Store scope.
  const int64_t at_s1 =
      Draft(Balanced("general", "2026-09-05", "10", {{"store_id", s1}}));
  // The store id is sent as text here and as a number in the journal before; both forms are
  // accepted.
  const int64_t at_s2 =
      Draft(Balanced("general", "2026-09-05", "10", {{"store_id", std::to_string(s2)}}));
  const int64_t no_store = Draft(Balanced("general", "2026-09-05"));
  // A finance user may use the bank types, so what this user cannot see is due to the store and
  // not to the role.
  const int64_t scoped_id = User("scoped@example.com", "finance");
  Member(s1, scoped_id);
  const std::string scoped = Bearer(scoped_id);
  Answer list = Call("GET", "/", "", scoped);
  ASSERT_EQ(list.status, 200);
  // Six other journals exist by now. Five have no store and one belongs to S2, and a user bound to
  // S1 sees neither kind.
  ASSERT_EQ(list.List().size(), 1u);
  EXPECT_EQ(list.List()[0].at("id").as_int64(), at_s1);
  EXPECT_TRUE(Call("GET", "/?store_id=" + std::to_string(s2), "", scoped).List().empty());
  // The default user finds the same ids, which proves that the 404 comes from the scope and not
  // from missing rows.
  for (int64_t hidden : {no_store, at_s2}) {
    EXPECT_EQ(Call("GET", "/" + std::to_string(hidden), "", scoped).status, 404);
    EXPECT_EQ(Call("GET", "/" + std::to_string(hidden)).status, 200);
  }
  // No store is sent. The user has exactly one, so the journal is bound to it.
  Answer bound = Create(Balanced("general", "2026-09-06"), scoped);
  ASSERT_EQ(bound.status, 201);
  EXPECT_EQ(bound.Data().at("store_id").as_int64(), s1);
  // Naming a store outside the caller's scope answers 404, the same as for a hidden journal.
  EXPECT_EQ(Create(Balanced("general", "2026-09-06", "10", {{"store_id", s2}}), scoped).status,
            404);
  const int64_t both_id = User("both@example.com", "finance");
  Member(s1, both_id);
  Member(s2, both_id);
  // With two stores the service does not choose one, so a journal without a store_id is refused.
  EXPECT_EQ(Create(Balanced("general", "2026-09-06"), Bearer(both_id)).status, 404);
  // The default user is not limited to stores, so the unknown id passes the scope and fails as a
  // bad reference, 400 and not 404.
  Answer missing = Create(Balanced("general", "2026-09-06", "10", {{"store_id", 999999}}));
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.Message(), "referensi tidak ditemukan");
}

// Covers how the list reads its query: lenient on paging, strict on dates. It also covers the
// lookups by source and by id.
TEST_F(Journals, ListPagingSearchDatesAndLookups) {
  // The dates run from 2026-01-02 to 2026-02-10, one a day, so T-40 is the latest of the forty.
  // With the draft below the list holds 41.
  pool_->Exec(
      "INSERT INTO journal_entries (journal_number, journal_type, entry_date) "
      "SELECT 'T-' || g, 'general', date '2026-01-01' + g FROM generate_series(1, 40) g");
  Draft(Balanced("general", "2026-09-03"));
  struct Paging {
    std::string query;
    int64_t page;
    int64_t per_page;
    size_t rows;
  };
  // A per_page outside 1 to 100 falls back to 20 and is not cut to the nearest limit: 101 gives
  // 20, not 100. Page 3 of 20 holds the one row left after 40. On the largest int64 page the
  // product of page and size would overflow, and the answer must still be an empty page that
  // echoes the number.
  for (const Paging& c : std::vector<Paging>{{"per_page=0", 1, 20, 20},
                                             {"per_page=101", 1, 20, 20},
                                             {"per_page=-5", 1, 20, 20},
                                             {"per_page=abc", 1, 20, 20},
                                             {"page=0", 1, 20, 20},
                                             {"page=-1", 1, 20, 20},
                                             {"page=abc", 1, 20, 20},
                                             {"page=3&per_page=20", 3, 20, 1},
                                             {"per_page=100", 1, 100, 41},
                                             {"page=9223372036854775807", 9223372036854775807,
                                              20, 0}}) {
    SCOPED_TRACE(c.query);
    Answer a = Call("GET", "/?" + c.query);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.List().size(), c.rows);
    EXPECT_EQ(a.Pagination().at("current_page").as_int64(), c.page);
    EXPECT_EQ(a.Pagination().at("per_page").as_int64(), c.per_page);
    EXPECT_EQ(a.Pagination().at("total").as_int64(), 41);
    // Dividing and adding one equals rounding up only because 41 is a multiple of neither 20 nor
    // 100: 41 / 20 + 1 is 3 and 41 / 100 + 1 is 1. Another row count may need another formula.
    EXPECT_EQ(a.Pagination().at("last_page").as_int64(), 41 / c.per_page + 1);
  }
  // The draft was inserted last but also has the latest date. T-40 before T-39 fits the same
  // order, newest first.
  Answer newest = Call("GET", "/?per_page=2");
  EXPECT_EQ(newest.List()[0].at("journal_number").as_string(), "JU-20260903-0001");
  EXPECT_EQ(newest.List()[1].at("journal_number").as_string(), "T-40");

  // The search text is in lower case while the number is stored as JU, so matching ignores case.
  // The rows of the list carry their lines too.
  Answer found = Call("GET", "/?search=ju-20260903");
  ASSERT_EQ(found.List().size(), 1u);
  EXPECT_EQ(found.List()[0].at("lines").as_array().size(), 2u);
  // %25 decodes to a single %, which acts as a wildcard in the search, so the 41 journals match.
  EXPECT_EQ(Call("GET", "/?search=%25").Pagination().at("total").as_int64(), 41);

  struct DateCase {
    std::string query;
    int status;
    std::string message;
  };
  // The first date lacks its padding and the second does not exist in the calendar; both are
  // refused by name. A range that ends before it starts is valid and simply empty.
  for (const DateCase& c : std::vector<DateCase>{
           {"date_from=2024-1-5", 400,
            "tanggal harus menggunakan format YYYY-MM-DD: date_from 2024-1-5"},
           {"date_to=2024-02-30", 400,
            "tanggal harus menggunakan format YYYY-MM-DD: date_to 2024-02-30"},
           {"date_from=2024-03-31&date_to=2024-03-01", 200, ""}}) {
    SCOPED_TRACE(c.query);
    Answer a = Call("GET", "/?" + c.query);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.Message(), c.message);
    // An empty result has last_page 0, where the full lists above had at least 1.
    if (a.status == 200) {
      EXPECT_TRUE(a.List().empty());
      EXPECT_EQ(a.Pagination().at("last_page").as_int64(), 0);
    }
  }
  // Both ends belong to the range: the 5th, 6th and 7th make three rows.
  EXPECT_EQ(Call("GET", "/?date_from=2026-01-05&date_to=2026-01-07").List().size(), 3u);

  // By source: the newer of two journals of one source wins.
  Draft(Balanced("general", "2026-09-04", "10", {{"source_type", "manual"}, {"source_id", 12}}));
  // The same source as the journal before, with the id as text this time. "manual" may own several
  // journals, so both inserts pass and the lookup has to choose.
  const int64_t newer =
      Draft(Balanced("general", "2026-09-04", "10", {{"source_type", "manual"}, {"source_id", "12"}}));
  // A missing type, a missing id, an id without leading digits and an empty type share one
  // message.
  for (const char* q : {"?source_type=manual", "?source_id=12", "?source_type=manual&source_id=abc",
                        "?source_type=&source_id=12"}) {
    SCOPED_TRACE(q);
    Answer a = Call("GET", std::string("/by-source") + q);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.Message(), "source_type dan source_id wajib diisi");
    EXPECT_FALSE(a.body.at("error").as_object().contains("details"));
  }
  // "12abc" is read up to its last leading digit and counts as 12, while "abc" above has none and
  // is refused.
  Answer by = Call("GET", "/by-source?source_type=manual&source_id=12abc");
  ASSERT_EQ(by.status, 200);
  EXPECT_EQ(by.ID(), newer);
  EXPECT_FALSE(by.body.at("meta").as_object().contains("pagination"));
  // An id that is no positive number answers like an unknown journal and not as a validation
  // error.
  for (const char* id : {"abc", "0", "-3"}) {
    EXPECT_EQ(Call("GET", std::string("/") + id).status, 404) << id;
  }
}

// The key is checked before the permission, and the permission before the body or the journal. A
// repeated key must give back the first result without a second write.
TEST_F(Journals, IdempotencyGuardFirst) {
  const std::string nobody = Bearer(User("cashier@example.com", "cashier"));
  // No journal 1 exists and the body is empty, but neither matters: the calls are refused before
  // they get that far.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/"}, {"PUT", "/1"}, {"POST", "/1/post"}, {"POST", "/1/void"},
           {"POST", "/1/reverse"}}) {
    SCOPED_TRACE(method + path);
    // The cashier lacks the permission as well, so 422 instead of 403 shows which check comes
    // first.
    Answer a = Call(method, path, "{}", nobody, "");
    EXPECT_EQ(a.status, 422);
    EXPECT_EQ(a.Message(), "Idempotency-Key header is required");
    EXPECT_EQ(Call(method, path, "{}", nobody).status, 403) << "with a key, the permission";
  }
  const std::string body = Balanced("general", "2026-09-03");
  // Both calls share key and body. The second must repeat the 201 with the same id, and the row
  // count proves that nothing was written for it.
  Answer first = Call("POST", "/", body, std::nullopt, "same");
  Answer again = Call("POST", "/", body, std::nullopt, "same");
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(again.ID(), first.ID());
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM journal_entries").Int64(0), 1);
  EXPECT_EQ(Call("DELETE", "/" + std::to_string(first.ID()), "", std::nullopt, "").status, 200);
}

// Runs the calls at once and answers their statuses.
std::vector<int> Parallel(const std::vector<std::function<int()>>& calls) {
  // Sized before the threads start, so each writes its own element and the vector does not move;
  // no lock is needed.
  std::vector<int> out(calls.size());
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (size_t i = 0; i < calls.size(); ++i) {
    // The index is captured by value because the loop changes it while earlier threads are already
    // waiting. An exception leaving a call would end the whole process, so the calls answer a
    // status instead.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      out[i] = calls[i]();
    });
  }
  // Opens the gate once the threads have been created, so the early ones get no head start.
  go = true;
  for (auto& t : threads) t.join();
  // Which call wins is up to chance. Sorting makes the result comparable: one success and one
  // conflict is {200, 409} either way.
  std::sort(out.begin(), out.end());
  return out;
}

// Posting, reversing and numbering must each hold when calls arrive together: one winner for a
// change of state, and no gap or repeat in the numbers.
TEST_F(Journals, ConcurrentPostsReversalsAndNumbers) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::string id = std::to_string(Draft(Balanced("general", "2026-08-03")));
    // Each call sends its own fresh key, so the loser is stopped by the journal's state and not by
    // the idempotency guard.
    auto post = [&] { return Call("POST", "/" + id + "/post").status; };
    EXPECT_EQ(Parallel({post, post}), (std::vector<int>{200, 409}));
    auto reverse = [&] { return Call("POST", "/" + id + "/reverse", "{}").status; };
    EXPECT_EQ(Parallel({reverse, reverse}), (std::vector<int>{200, 409}));
    // Counts the rows as well as the answers, since a second mirror could exist even if its caller
    // had been told 409.
    EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM journal_entries WHERE reversal_of = $1",
                              std::stoll(id))
                  .Int64(0),
              1);
    EXPECT_EQ(pool_->QueryRow(kLedgerViolations).Int64(0), 0);
  }

  // The same body twenty times, so the creates compete for one counter, that of bank receipts in
  // July.
  std::vector<std::function<int()>> creates(20, [&] {
    return Create(Balanced("bank_receipt", "2026-07-09")).status;
  });
  EXPECT_EQ(Parallel(creates), std::vector<int>(20, 201));
  auto numbers = pool_->Query(
      "SELECT journal_number FROM journal_entries WHERE journal_type = 'bank_receipt' "
      "ORDER BY journal_number");
  ASSERT_EQ(numbers.Rows(), 20);
  // The numbers must run from 0001 to 0020 without a gap. Sorting them as text works because the
  // counter is padded to four digits.
  for (int i = 0; i < 20; ++i) {
    char want[32];
    std::snprintf(want, sizeof want, "BM-20260709-%04d", i + 1);
    EXPECT_EQ(numbers.String(i, 0), want);
  }
  EXPECT_EQ(pool_->QueryRow(kLedgerViolations).Int64(0), 0);
}

// ---- the contract other subsystems call ----

Context Caller(int64_t id, const std::string& role, std::optional<std::vector<int64_t>> stores) {
  // Builds the context that a request would otherwise supply. No store list means no limit, while
  // a list confines the caller to those stores.
  auth::User u;
  u.id = id;
  u.role = role;
  Context ctx;
  ctx.user = std::make_shared<const auth::User>(std::move(u));
  // An arbitrary value that the test below finds again after AsSystem.
  ctx.token_id = 7;
  ctx.scope = auth::NewStoreScope(std::move(stores));
  return ctx;
}

// Debits the given account and credits 1000.03.01 with 40 each. The {} is a zero Decimal, so each
// line has one side only.
std::vector<JournalLineInput> TwoLines(const std::string& debit_account) {
  decimal::Decimal amount = decimal::Decimal::Parse("40");
  return {{debit_account, "KANTOR PUSAT", amount, {}, "a"},
          {"1000.03.01", "KANTOR PUSAT", {}, amount, "b"}};
}

// Other parts of the program book on behalf of users whose role could not. AsSystem lifts the
// limit on types but keeps the identity and the store scope.
TEST_F(Journals, ContractForOtherSubsystems) {
  const int64_t cashier = User("kasir@example.com", "cashier");
  const Context own = Caller(cashier, "cashier", std::nullopt);
  try {
    svc_->CreateJournal(own, cashier, "bank_disbursement", "", "R", "D", std::nullopt, "",
                        std::nullopt, TwoLines("5000.04"));
    // Reached only if nothing was thrown. ADD_FAILURE does not end the test, so the rest still
    // runs.
    ADD_FAILURE() << "the cashier's own role may not use bank_disbursement";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrValidation));
  }
  // Only the check of the role is given up; user and token stay, so the journal can still be
  // traced to the cashier.
  const Context system = AsSystem(own);
  EXPECT_EQ(system.user->id, cashier);
  EXPECT_EQ(system.token_id, 7);
  // The same call that was refused above now passes. The empty entry date becomes today, and a
  // caller without a store limit leaves the store unset.
  Journal made = svc_->CreateJournal(system, cashier, "bank_disbursement", "", "R", "D",
                                     std::nullopt, "supplier_payment", 5, TwoLines("5000.04"));
  EXPECT_EQ(made.status, "draft");
  EXPECT_EQ(made.entry_date, Today());
  EXPECT_FALSE(made.store_id);
  // Posting is a call of its own with the poster given as an argument, and it is recorded beside
  // the creator.
  Journal posted = svc_->PostJournal(system, made.id, cashier);
  EXPECT_EQ(posted.status, "posted");
  auto who = pool_->QueryRow("SELECT created_by, posted_by FROM journal_entries WHERE id = $1",
                             made.id);
  EXPECT_EQ(who.Int64(0), cashier);
  EXPECT_EQ(who.Int64(1), cashier);

  // Without a user no type is refused.
  EXPECT_EQ(svc_->CreateJournal(Context{}, std::nullopt, "bank_receipt", "2026-09-01", "", "",
                                std::nullopt, "", std::nullopt, TwoLines("5000.04"))
                .journal_type,
            "bank_receipt");

  // The store scope still binds.
  const int64_t s1 = NewStore("S1"), s2 = NewStore("S2");
  // No store is passed, yet the journal gets S1, the caller's only one. AsSystem does not widen
  // the scope.
  EXPECT_EQ(svc_->CreateJournal(AsSystem(Caller(cashier, "cashier", std::vector<int64_t>{s1})),
                                cashier, "general", "", "", "", std::nullopt, "", std::nullopt,
                                TwoLines("5000.04"))
                .store_id,
            std::optional<int64_t>(s1));
  try {
    svc_->CreateJournal(AsSystem(Caller(cashier, "cashier", std::vector<int64_t>{s1, s2})),
                        cashier, "general", "", "", "", std::nullopt, "", std::nullopt,
                        TwoLines("5000.04"));
    ADD_FAILURE() << "several stores bind none";
  } catch (const errors::Error& e) {
    // Same outcome as over HTTP: with S1 and S2 to choose from the service picks neither.
    EXPECT_TRUE(errors::Is(e, ErrNotFound));
  }

  // The two calls commit separately: a failing post leaves the draft.
  std::vector<JournalLineInput> lopsided = TwoLines("5000.04");
  // 40 against 39: both lines are valid alone, so the draft is stored and only the post can refuse
  // it.
  lopsided[1].credit = decimal::Decimal::Parse("39");
  Journal draft = svc_->CreateJournal(system, cashier, "general", "", "", "", std::nullopt, "",
                                      std::nullopt, lopsided);
  try {
    svc_->PostJournal(system, draft.id, cashier);
    ADD_FAILURE() << "unbalanced";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrUnbalanced));
  }
  // The draft was committed by the first call, so a caller that wants both or neither has to use
  // the variants on its own transaction.
  EXPECT_EQ(svc_->GetJournal(system, draft.id).status, "draft");
}

// Journals booked with their own document share its transaction: a rollback
// takes the journal and its number away, a commit keeps the posted journal.
TEST_F(Journals, InsideACallersTransaction) {
  const Context system = AsSystem(Caller(finance_id_, "cashier", std::nullopt));
  {
    // The block ends the life of this transaction without a commit, which rolls it back.
    auto tx = pool_->Begin();
    JournalEntry row = svc_->CreateJournalOn(system, *tx, finance_id_, "general", "2026-11-02",
                                             "", "", std::nullopt, "payroll", 3,
                                             TwoLines("5000.02"));
    // The post runs on the same transaction and so sees the draft, which no other connection can
    // see yet.
    EXPECT_EQ(svc_->PostJournalOn(system, *tx, row.id, finance_id_).status, "posted");
  }  // rolled back
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM journal_entries").Int64(0), 0);
  auto tx = pool_->Begin();
  // The same payroll source 3 again. It collides with nothing, because the rolled-back row has
  // left the unique index too.
  JournalEntry row = svc_->CreateJournalOn(system, *tx, finance_id_, "general", "2026-11-02", "",
                                           "", std::nullopt, "payroll", 3, TwoLines("5000.02"));
  svc_->PostJournalOn(system, *tx, row.id, finance_id_);
  tx->Commit();
  // Still 0001 although a number was drawn before: the counter is raised inside the caller's
  // transaction and went back with it.
  EXPECT_EQ(row.journal_number, "JU-20261102-0001");
  // This read is outside the transaction, so it finds the journal only because of the commit.
  EXPECT_EQ(svc_->GetJournal(system, row.id).status, "posted");
  // One journal per payroll source.
  try {
    svc_->CreateJournal(system, finance_id_, "general", "2026-11-03", "", "", std::nullopt,
                        "payroll", 3, TwoLines("5000.02"));
    ADD_FAILURE() << "a second payroll journal";
  } catch (const errors::Error& e) {
    // The service turns the refused duplicate into its own error, so a caller need not know the
    // SQLSTATE. The later date makes no difference, since only the source counts.
    EXPECT_TRUE(errors::Is(e, ErrCodeTaken));
  }
}

}  // namespace
}  // namespace accounting
