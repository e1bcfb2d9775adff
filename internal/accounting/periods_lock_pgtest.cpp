// The accounting period tables on a migrated database: their checks, and a
// close snapshot that is written once and never changed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pkg/database/database.hpp"
#include "tests/support/testdb.hpp"

namespace accounting {
namespace {

// Runs raw SQL against the period tables, so the refusals checked here come from the database
// itself and not from service code. Each test starts from a fresh database with one user and one
// period, March 2026.
class PeriodTables : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = database::New(testdb::FreshDatabase("period_tables"));
    pool_->ExecScript(
        "INSERT INTO users (name, email, password) VALUES ('Ana', 'ana@example.com', 'x');"
        "INSERT INTO accounting_periods (period_year, period_month) VALUES (2026, 3);");
  }

  // SQLSTATE, constraint and message of a refused statement; empty when it passed.
  struct Refusal {
    std::string code, constraint, message;
  };
  // Runs one statement and turns a PostgreSQL refusal into values to compare. Other exceptions
  // pass through and fail the test, so a lost connection is not taken for a refused statement.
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

// Each case names the constraint besides the SQLSTATE, because months 0 and 13 and the status
// 'closed' share one code and the name shows which rule refused them. User id 99 does not exist,
// which triggers the two foreign key cases.
TEST_F(PeriodTables, ChecksAndDefaults) {
  struct Case {
    const char* sql;
    std::string_view code;
    const char* constraint;
  };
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
    EXPECT_EQ(r.code, c.code) << r.message;
    EXPECT_EQ(r.constraint, c.constraint);
  }
  // No WHERE is needed: the cases above were all refused, so the March row is still the single
  // period. The 9 is the column's attribute number in the table, which ties this check to the
  // column order of the migration.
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
  // Writing the same snapshot value again is accepted; the rule is about a changed value, not
  // about naming the column in an UPDATE.
  EXPECT_EQ(Try("UPDATE accounting_periods SET status = 'reopened', reopen_reason = 'x', "
                "close_snapshot = '{\"a\": 1}'")
                .code,
            "");
  // Both a different value and a reset to null count as changes.
  const char* const kChanges[] = {
      "UPDATE accounting_periods SET close_snapshot = '{\"a\": 2}'",
      "UPDATE accounting_periods SET close_snapshot = NULL",
  };
  for (const char* sql : kChanges) {
    SCOPED_TRACE(sql);
    const Refusal r = Try(sql);
    // P0001 is the SQLSTATE of a PL/pgSQL RAISE EXCEPTION without a code of its own, so the
    // message is what identifies this rule.
    EXPECT_EQ(r.code, "P0001");
    EXPECT_EQ(r.message, "accounting_period_snapshot_immutable");
  }
  // The refused updates must also have left the stored value as first written.
  EXPECT_EQ(pool_->QueryRow("SELECT close_snapshot::text FROM accounting_periods").String(0), "{\"a\": 1}");
}

}  // namespace
}  // namespace accounting
