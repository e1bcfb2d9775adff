// The cash position of the book and the all-time balances of chart codes.
#include "internal/finance/cashflows/pgtest_fixture.hpp"

namespace finance::cashtesting {
namespace {

// Fixture with one reader free of any store and one bound to a single store, both holding the view
// permission. The tests write entries or journals straight into the database, read them back
// through the two balance routes, and compare sums as exact text.
class Balances : public CashDB {
 protected:
  void SetUp() override {
    CashDB::SetUp();
    // A skip raised in the base SetUp ends only that function, so without this check the lines
    // below would still run and try to create users and stores.
    if (IsSkipped()) return;
    const char* view = R"({"finance.cashflows.view": true})";
    admin_ = User("admin@balances.test", view);
    store_ = Store("A");
    cashier_ = User("cashier@balances.test", view);
    Member(cashier_, store_);
  }
  struct Position {
    std::string account_id, date_from, date_to, opening, cash_in, cash_out, current;
    bool operator==(const Position&) const = default;
  };
  // Asks for the cash position and returns its seven fields as text. On any status but 200 it
  // records a failure and returns empty strings, so the fields of an error body are not read.
  Position Get(const std::string& query, int64_t user) {
    Answer a = Call("GET", "/cashflow-balances" + query, user);
    EXPECT_EQ(a.status, 200) << a.raw;
    if (a.status != 200) return {};
    return {a.Text("account_id"), a.Text("date_from"), a.Text("date_to"), a.Text("opening"),
            a.Text("cash_in"),    a.Text("cash_out"),  a.Text("current")};
  }
  // A journal with one line per (account code, debit, credit), written around
  // the journal guards: the tests need every status, not only reachable ones.
  void Journal(const std::string& status,
               const std::vector<std::tuple<std::string, std::string, std::string>>& lines) {
    auto tx = pool_->Begin();
    // In PostgreSQL the replica role stops ordinary triggers from firing, foreign-key triggers
    // included. SET LOCAL ends with the transaction, so the pooled connection goes back with its
    // guards on.
    tx->Exec("SET LOCAL session_replication_role = replica");
    const int64_t id =
        tx->QueryRow(
              "INSERT INTO journal_entries (journal_number, journal_type, entry_date, status) "
              "VALUES ('JT-' || nextval('journal_entries_id_seq')::text, 'general', "
              "DATE '2026-08-01', $1) RETURNING id",
              status)
            .Int64(0);
    // Each line looks up its account by code. A code missing from accounts selects no row and
    // inserts nothing without an error, so a mistyped code shows up only as a wrong sum.
    for (const auto& [code, debit, credit] : lines) {
      tx->Exec(
          "INSERT INTO journal_lines (journal_entry_id, account_id, debit, credit) SELECT $1, "
          "id, $3::numeric, $4::numeric FROM accounts WHERE code = $2",
          id, code, debit, credit);
    }
    tx->Commit();
  }
  std::vector<std::vector<std::string>> Accounts(const std::string& query, int64_t user) {
    Answer a = Call("GET", "/cashflow-balances/accounts" + query, user);
    EXPECT_EQ(a.status, 200) << a.raw;
    std::vector<std::vector<std::string>> out;
    for (const auto& row : a.body.at("data").as_array()) {
      out.push_back({std::string(row.at("code").as_string()),
                     std::string(row.at("debit").as_string()),
                     std::string(row.at("credit").as_string()),
                     std::string(row.at("balance").as_string())});
    }
    // Sorting puts rows in code order, so the expected tables do not depend on the order of the
    // answer.
    std::sort(out.begin(), out.end());
    return out;
  }
  int64_t admin_ = 0, cashier_ = 0, store_ = 0;
};

TEST_F(Balances, CashPositionPeriodsFallbacksAndScope) {
  const int64_t kas = CashAccount("Kas Utama");
  const int64_t bank = CashAccount("Bank BCA");
  // The first, second and fourth entries have no store and so are company-level. The third names a
  // store but no account. The 20.255 expense counts as 20.26 in the sums below.
  Insert({.type = "income", .date = "2026-07-31", .amount = "100.10", .account = kas});
  Insert({.type = "expense", .date = "2026-07-15", .amount = "300", .account = bank});
  Insert({.type = "income", .date = "2026-08-01", .amount = "50", .store = store_});
  Insert({.type = "expense", .date = "2026-08-31", .amount = "20.255", .account = kas});
  Insert({.type = "income", .date = "2026-09-01", .amount = "1000", .store = store_,
          .account = kas});

  struct Case {
    std::string query;
    Position want;
    int64_t user = 0;  // 0: the administrator
  };
  // Opening sums what lies before date_from, and current is opening plus cash in minus cash out.
  // For August: 100.10 - 300 = -199.90, then + 50.00 - 20.26 = -170.16. A malformed date_to is
  // echoed and sets no upper limit, so September's 1000 joins in; a malformed date_from gives
  // zeros throughout. An account_id of zero, below zero or not a number filters nothing. The
  // scoped cashier sees 50 + 1000 = 1050.
  const Case cases[] = {
      {"", {"", "1970-01-01", "", "0.00", "1150.10", "320.26", "829.84"}},
      {"?date_from=2026-08-01&date_to=2026-08-31",
       {"", "2026-08-01", "2026-08-31", "-199.90", "50.00", "20.26", "-170.16"}},
      {"?date_from=2026-08-01&date_to=31-08-2026",
       {"", "2026-08-01", "31-08-2026", "-199.90", "1050.00", "20.26", "829.84"}},
      {"?date_from=2026-13-01", {"", "2026-13-01", "", "0.00", "0.00", "0.00", "0.00"}},
      {"?account_id=" + std::to_string(kas) + "&date_from=2026-08-01",
       {std::to_string(kas), "2026-08-01", "", "100.10", "1000.00", "20.26", "1079.84"}},
      {"?account_id=0", {"0", "1970-01-01", "", "0.00", "1150.10", "320.26", "829.84"}},
      {"?account_id=-3", {"-3", "1970-01-01", "", "0.00", "1150.10", "320.26", "829.84"}},
      {"?account_id=abc", {"abc", "1970-01-01", "", "0.00", "1150.10", "320.26", "829.84"}},
      {"?account_id=" + std::to_string(CashAccount("Kas Kecil")),
       {std::to_string(CashAccount("Kas Kecil")), "1970-01-01", "", "0.00", "0.00", "0.00",
        "0.00"}},
      // Company-level entries are left out for a scoped caller.
      {"", {"", "1970-01-01", "", "0.00", "1050.00", "0.00", "1050.00"}, cashier_},
      {"?date_from=2026-09-01",
       {"", "2026-09-01", "", "50.00", "1000.00", "0.00", "1050.00"}, cashier_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + (c.user ? " (scoped)" : ""));
    const Position got = Get(c.query, c.user ? c.user : admin_);
    // Comparing field by field makes a failure name the sum that is off.
    EXPECT_EQ(got.account_id, c.want.account_id);
    EXPECT_EQ(got.date_from, c.want.date_from);
    EXPECT_EQ(got.date_to, c.want.date_to);
    EXPECT_EQ(got.opening, c.want.opening);
    EXPECT_EQ(got.cash_in, c.want.cash_in);
    EXPECT_EQ(got.cash_out, c.want.cash_out);
    EXPECT_EQ(got.current, c.want.current);
  }
  // Malformed parameters are never refused.
  const Position odd = Get("?account_id=%FF&date_from=%00&date_to=%C3", admin_);
  // The undecodable date_from gives zeros just as month 13 did, while Get itself checks that the
  // status is still 200.
  EXPECT_EQ(odd.opening, "0.00");
  EXPECT_EQ(odd.cash_in, "0.00");
  const int64_t nobody = User("nobody@balances.test", std::nullopt);
  EXPECT_EQ(Call("GET", "/cashflow-balances", nobody).status, 403);
  EXPECT_EQ(Call("GET", "/cashflow-balances/accounts?codes=110302", nobody).status, 403);
  EXPECT_EQ(Call("GET", "/cashflow-balances", 0).status, 401);
}

// Posted and reversed journals count, drafts and voided ones do not. So 110302 has 500 + 20.5 =
// 520.50 in debit without the draft's 7, and 120101 stays at zero although a draft and a voided
// journal touch it.
TEST_F(Balances, AccountBalancesByCodeOverCountedJournals) {
  Journal("posted", {{"110302", "500", "0"}, {"210102", "0", "500"}});
  Journal("reversed", {{"110302", "20.5", "0"}, {"4000.01", "0", "20.5"}});
  Journal("draft", {{"110302", "7", "0"}, {"120101", "0", "7"}});
  Journal("voided", {{"120101", "9", "0"}, {"4000.01", "0", "9"}});
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    std::string query;
    Rows rows;
  };
  // Codes are split at commas and trimmed, and a repeated code gives one row. An existing code
  // without counted lines gives a row of zeros, an unknown one gives no row. Balance is debit
  // minus credit whatever the kind of account, hence -500.00 for 210102.
  const Case cases[] = {
      {"?codes=%20110302%20,%20120101", {{"110302", "520.50", "0.00", "520.50"},
                                          {"120101", "0.00", "0.00", "0.00"}}},
      {"?codes=210102,210102,NOPE,", {{"210102", "0.00", "500.00", "-500.00"}}},
      {"?codes=1010", {{"1010", "0.00", "0.00", "0.00"}}},
      {"", {}},
      {"?codes=", {}},
      {"?codes=NOPE", {}},
      {"?codes=%27)%20OR%201=1--", {}},
      // Bytes no stored code holds match nothing and fail nothing.
      {"?codes=%FF,110302,a%00b", {{"110302", "520.50", "0.00", "520.50"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Accounts(c.query, admin_), c.rows);
    // The scoped cashier gets the same rows as the administrator: unlike the cash position, these
    // balances are not narrowed by store.
    EXPECT_EQ(Accounts(c.query, cashier_), c.rows);
  }
  Answer none = Call("GET", "/cashflow-balances/accounts?codes=NOPE", admin_);
  EXPECT_TRUE(none.body.at("data").is_array());

  // The query the reports call: one row per existing code with its name.
  const auto rows = AccountBalancesByCode(*pool_, {"4000.01", "4000.01", "missing"});
  // Stops the test when the row count is wrong, because the lines below index rows[0].
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].code, "4000.01");
  EXPECT_FALSE(rows[0].name.empty());
  EXPECT_EQ(rows[0].credit.StringFixed(2), "20.50");
  EXPECT_TRUE(rows[0].debit.IsZero());
}

}  // namespace
}  // namespace finance::cashtesting
