// The accounting period tables on a migrated database: their checks, a close
// snapshot that is written once and never changed, and the lock a closed
// month puts on its journals, in SQL and through the journal routes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/accounting/periods_http_pgtest.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/testdb.hpp"

namespace accounting {
namespace {

// Checks the rules of the accounting periods at two levels. PeriodTables sends raw SQL to a fresh
// database that holds one user and one open period, March 2026, and its Try helper turns a refusal
// into strings the tests can compare. JournalLock sends the same kind of changes through the
// journal routes and checks status and message. In both, the journals of March are stored while
// the month is still open, then the month is locked, and then it is reopened to show that the
// refusals end.
class PeriodTables : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is not run, so nothing touches the pool_
    // that is still null.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = database::New(testdb::FreshDatabase("period_tables"));
    // March 2026 is the only period at the start, which lets the first two tests read and update
    // the table without a WHERE. The log rows name actor 1, this user, while 99 matches nobody.
    pool_->ExecScript(
        "INSERT INTO users (name, email, password) VALUES ('Ana', 'ana@example.com', 'x');"
        "INSERT INTO accounting_periods (period_year, period_month) VALUES (2026, 3);");
  }

  // SQLSTATE, constraint and message of a refused statement; empty when it passed.
  struct Refusal {
    std::string code, constraint, message;
  };
  // An accepted statement keeps its effect, and SnapshotIsWrittenOnce builds on that. Only PgError
  // becomes a Refusal; any other exception fails the test.
  Refusal Try(const std::string& sql) {
    try {
      pool_->Exec(sql);
    } catch (const database::PgError& e) {
      return {std::string(e.Code()), std::string(e.Constraint()), std::string(e.PgMessage())};
    }
    return {};
  }

  std::unique_ptr<database::Pool> pool_;
};

TEST_F(PeriodTables, ChecksAndDefaults) {
  struct Case {
    const char* sql;
    std::string_view code;
    const char* constraint;
  };
  // Each statement breaks one rule: months 0 and 13 lie just outside 1 to 12, 'closed' is no
  // status, March 2026 is already there, and user 99 does not exist. Refused statements leave no
  // row, so their order does not matter.
  const Case cases[] = {
      {"INSERT INTO accounting_periods (period_year, period_month) VALUES (2026, 0)",
       database::kCheckViolation, "accounting_periods_period_month_check"},
      {"INSERT INTO accounting_periods (period_year, period_month) VALUES (2026, 13)",
       database::kCheckViolation, "accounting_periods_period_month_check"},
      {"INSERT INTO accounting_periods (period_year, period_month, status) VALUES (2026, 4, 'closed')",
       database::kCheckViolation, "accounting_periods_status_check"},
      {"INSERT INTO accounting_periods (period_year, period_month) VALUES (2026, 3)",
       database::kUniqueViolation, "accounting_periods_period_year_period_month_key"},
      {"UPDATE accounting_periods SET locked_by = 99", database::kForeignKeyViolation,
       "accounting_periods_locked_by_fkey"},
      {"INSERT INTO accounting_period_logs (period_year, period_month, action, actor_id)"
       " VALUES (2026, 3, 'close', 99)",
       database::kForeignKeyViolation, "accounting_period_logs_actor_id_fkey"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const Refusal r = Try(c.sql);
    // A statement that wrongly passes gives an empty code and fails here too.
    EXPECT_EQ(r.code, c.code) << r.message;
    EXPECT_EQ(r.constraint, c.constraint);
  }
  // The single row is still March, because the inserts above were refused. The 9 is the column's
  // number in the table, not a name, so the description is found only while that column keeps its
  // place.
  const database::Row row = pool_->QueryRow(
      "SELECT status, close_snapshot IS NULL, col_description('accounting_periods'::regclass, 9) "
      "FROM accounting_periods");
  EXPECT_EQ(row.String(0), "open");
  EXPECT_TRUE(row.Bool(1));
  EXPECT_EQ(row.String(2),
            "Immutable close-time summary for the monthly close subset; populated once when status "
            "becomes locked.");
  // The log keeps any number of rows for one month.
  EXPECT_EQ(Try("INSERT INTO accounting_period_logs (period_year, period_month, action, actor_id)"
                " VALUES (2026, 3, 'close', 1), (2026, 3, 'close', 1)")
                .code,
            "");
}

TEST_F(PeriodTables, SnapshotIsWrittenOnce) {
  // Unset, it may be written; then other columns still change.
  EXPECT_EQ(Try("UPDATE accounting_periods SET close_snapshot = '{\"a\": 1}'").code, "");
  // Naming the snapshot with its old value passes, so the refusal depends on a changed value and
  // not on the column being mentioned.
  EXPECT_EQ(Try("UPDATE accounting_periods SET status = 'reopened', reopen_reason = 'x', "
                "close_snapshot = '{\"a\": 1}'")
                .code,
            "");
  // NULL has to be refused as well: a cleared snapshot would count as unset and could then be
  // written again.
  const char* const kChanges[] = {
      "UPDATE accounting_periods SET close_snapshot = '{\"a\": 2}'",
      "UPDATE accounting_periods SET close_snapshot = NULL",
  };
  for (const char* sql : kChanges) {
    SCOPED_TRACE(sql);
    const Refusal r = Try(sql);
    // P0001 is PostgreSQL's general code for a raised exception, so only the message tells which
    // rule refused.
    EXPECT_EQ(r.code, "P0001");
    EXPECT_EQ(r.message, "accounting_period_snapshot_immutable");
  }
  EXPECT_EQ(pool_->QueryRow("SELECT close_snapshot::text FROM accounting_periods").String(0), "{\"a\": 1}");
}

TEST_F(PeriodTables, LockedMonthRefusesJournalWrites) {
  // JU-A sits on the last day of March and JU-B on the first of April, the two sides of the
  // border. April has a row that stays open, unlike January 2027, which has none.
  pool_->ExecScript(
      "INSERT INTO accounting_periods (period_year, period_month) VALUES (2026, 4), (2026, 12);"
      "INSERT INTO journal_entries (journal_number, journal_type, entry_date) VALUES "
      "('JU-A', 'general', '2026-03-31'), ('JU-B', 'general', '2026-04-01'),"
      " ('JU-C', 'general', '2026-12-31');");
  struct Case {
    const char* name;
    const char* sql;
    bool refused;
  };
  // The two moves test both dates of an update: JU-A is refused for the date it leaves, JU-B for
  // the date it would get.
  const Case cases[] = {
      {"insert into the month", "INSERT INTO journal_entries (journal_number, journal_type, "
                                "entry_date) VALUES ('JU-X', 'general', '2026-03-01')", true},
      {"insert into the next month", "INSERT INTO journal_entries (journal_number, journal_type, "
                                     "entry_date) VALUES ('JU-Y', 'general', '2026-04-30')", false},
      {"insert into a month without a row", "INSERT INTO journal_entries (journal_number, "
                                            "journal_type, entry_date) VALUES ('JU-Z', 'general', "
                                            "'2027-01-01')", false},
      {"change a header of the month", "UPDATE journal_entries SET description = 'x' "
                                       "WHERE journal_number = 'JU-A'", true},
      {"move out of the month", "UPDATE journal_entries SET entry_date = '2026-04-02' "
                                "WHERE journal_number = 'JU-A'", true},
      {"move into the month", "UPDATE journal_entries SET entry_date = '2026-03-02' "
                              "WHERE journal_number = 'JU-B'", true},
      {"delete from the month", "DELETE FROM journal_entries WHERE journal_number = 'JU-A'", true},
      {"change a header of the next month", "UPDATE journal_entries SET description = 'y' "
                                            "WHERE journal_number = 'JU-B'", false},
  };
  for (const char* status : {"locked", "reopened"}) {
    // Runs outside the case transactions, so it outlasts their rollback. After the loop March is
    // left reopened, and only December can refuse the inserts below.
    pool_->Exec("UPDATE accounting_periods SET status = $1 WHERE period_month = 3", std::string(status));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(status) + ": " + c.name);
      // Each statement on its own and undone, so the cases do not depend on each other.
      auto tx = pool_->Begin();
      std::string message;
      try {
        tx->Exec(c.sql);
      } catch (const database::PgError& e) {
        message = e.PgMessage();
      }
      const bool locked = std::string(status) == "locked";
      // "move into the month" expects accounting_period_locked under 'locked' and an empty message
      // under 'reopened'; a case with refused false expects an empty message both times.
      EXPECT_EQ(message, (c.refused && locked) ? "accounting_period_locked" : "");
    }
  }
  // December ends on the 31st: the next year's January is not part of it.
  pool_->Exec("UPDATE accounting_periods SET status = 'locked' WHERE period_month = 12");
  EXPECT_EQ(Try("INSERT INTO journal_entries (journal_number, journal_type, entry_date) "
                "VALUES ('JU-J', 'general', '2027-01-01')")
                .message,
            "");
  EXPECT_EQ(Try("INSERT INTO journal_entries (journal_number, journal_type, entry_date) "
                "VALUES ('JU-D', 'general', '2026-12-01')")
                .message,
            "accounting_period_locked");
}

// The journal routes against a locked month.
class JournalLock : public testing::AccountingHTTP {
 protected:
  // Debit and credit carry the same amount, so the journal balances and a refusal cannot come from
  // its totals.
  std::string Body(const std::string& date, const std::string& amount = "100") {
    return testing::json::serialize(testing::json::object{
        {"journal_type", "general"},
        {"entry_date", date},
        {"lines", testing::json::array{
                      testing::json::object{{"account_code", "110401"}, {"debit", amount}},
                      testing::json::object{{"account_code", "4000.01"}, {"credit", amount}}}}});
  }
  // Works only for a month that takes journals, so it is called before the lock is set.
  int64_t Journal(const std::string& date, bool post) {
    testing::Answer a = Call("POST", "/journals", Body(date));
    EXPECT_EQ(a.status, 201) << a.Message();
    if (post) {
      EXPECT_EQ(Call("POST", "/journals/" + std::to_string(a.ID()) + "/post").status, 200);
    }
    return a.ID();
  }
};

TEST_F(JournalLock, RoutesAnswerTheLock) {
  Period(2026, 3);
  const int64_t posted = Journal("2026-03-11", true);
  // Left as a draft, since the cases move it by PUT and a posted journal would be refused for its
  // status.
  const int64_t other = Journal("2026-04-05", false);
  const std::string p = "/journals/" + std::to_string(posted);
  const std::string o = "/journals/" + std::to_string(other);
  struct Case {
    const char* name;
    std::string method, target, body;
    int locked_status;
    const char* locked_message;
  };
  // Editing or deleting the posted journal gets the message that only drafts may be changed or
  // deleted, even though its month is locked too. Reversing has no such draft rule, so there the
  // lock answers. A null message is not compared.
  const Case cases[] = {
      {"create in the month", "POST", "/journals", Body("2026-03-20"), 409,
       "accounting period is locked"},
      {"move a draft into the month", "PUT", o, Body("2026-03-05", "70"), 409,
       "accounting period is locked"},
      {"edit a posted journal", "PUT", p, Body("2026-03-11", "80"), 409,
       "hanya jurnal draft yang dapat diubah atau dihapus"},
      {"delete a posted journal", "DELETE", p, "", 409,
       "hanya jurnal draft yang dapat diubah atau dihapus"},
      {"reverse a posted journal", "POST", p + "/reverse", "{\"reason\":\"salah\"}", 409,
       "accounting period is locked"},
      {"create in the next month", "POST", "/journals", Body("2026-04-01"), 201, nullptr},
  };
  Period(2026, 3, "locked");
  // The requests are not undone; only the last case leaves a new journal, dated in April.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Answer a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.locked_status) << a.Message();
    if (c.locked_message) {
      EXPECT_EQ(a.Message(), c.locked_message);
    }
  }
  // The one row is the posted journal: neither the refused create nor the moved draft reached
  // March.
  EXPECT_EQ(Count("SELECT count(*) FROM journal_entries WHERE entry_date < '2026-04-01'"), 1);
  EXPECT_EQ(Text("SELECT status FROM journal_entries WHERE id = " + std::to_string(posted)),
            "posted");

  // Reopened, the month takes them all again.
  Period(2026, 3, "reopened");
  EXPECT_EQ(Call("POST", "/journals", Body("2026-03-20")).status, 201);
  EXPECT_EQ(Call("PUT", o, Body("2026-03-05", "70")).status, 200);
  // Possible because the refused reversal above left the journal posted.
  EXPECT_EQ(Call("POST", p + "/reverse", "{\"reason\":\"salah\"}").status, 200);
}

}  // namespace
}  // namespace accounting
