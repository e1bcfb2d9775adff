// The counter lifts of employee and payslip numbers: raised to the highest
// number of their own form, never lowered, other forms ignored.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pkg/database/database.hpp"
#include "tests/support/testdb.hpp"

namespace hr {
namespace {

// The path is relative to the working directory. A missing file is recorded as a failure and
// yields empty text, because EXPECT_TRUE does not stop the test.
std::string Script(const char* path) {
  std::ifstream f(path);
  EXPECT_TRUE(f) << "run from the project root";
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(CounterMigrations, RaiseToTheHighestNumberOfTheirForm) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  auto pool = database::New(testdb::FreshDatabase("hr_counters"));
  auto counter = [&](const std::string& key, const std::string& bucket) {
    auto r = pool->Query(
        "SELECT counter FROM document_number_sequences WHERE prefix = $1 AND doc_date = $2::date",
        key, bucket);
    // -1 stands for "no row", which a counter standing at 0 must not be mistaken for.
    return r.Rows() == 0 ? int64_t{-1} : r.Int64(0, 0);
  };
  // Nothing of the counters' forms: no row.
  pool->ExecScript(Script("migrations/000106_employee_number_counter/s12_hr.sql"));
  pool->ExecScript(Script("migrations/000108_payroll_number_counters/s12_hr.sql"));
  EXPECT_EQ(counter("emp", "2000-01-01"), -1);

  // Only EMP- followed by digits alone counts, so 12 beats 7, and the 99 in EMP-SALES-0099 is
  // ignored. The August counter starts at 40, above its only payslip number, 3.
  pool->ExecScript(
      "INSERT INTO employees (employee_number, name) VALUES ('EMP-012', 'a'), ('EMP-7', 'b'), "
      "('EMP-SALES-0099', 'c'), ('EMP-X1', 'd');"
      "INSERT INTO document_number_sequences (prefix, doc_date, counter) "
      "VALUES ('pay', '2026-08-01', 40);");
  const int64_t e = pool->QueryRow("SELECT id FROM employees WHERE name = 'a'").Int64(0);
  pool->Exec(
      "INSERT INTO payrolls (payroll_number, employee_id, period_month, period_year) VALUES "
      "('PAY-202609-0007', $1, 9, 2026), ('PAY-202608-0003', $1, 8, 2026), "
      "('PAY-202613-0099', $1, 1, 2026), ('PAY-2026-09-5', $1, 2, 2026)",
      e);
  // Both scripts run a second time on the same database, so they have to be repeatable.
  pool->ExecScript(Script("migrations/000106_employee_number_counter/s12_hr.sql"));
  pool->ExecScript(Script("migrations/000108_payroll_number_counters/s12_hr.sql"));
  EXPECT_EQ(counter("emp", "2000-01-01"), 12);
  EXPECT_EQ(counter("pay", "2026-09-01"), 7);
  EXPECT_EQ(counter("pay", "2026-08-01"), 40);  // never lowered
  // Two rows, September and August: the numbers with month 13 or with extra dashes created no
  // counter.
  EXPECT_EQ(pool->QueryRow("SELECT count(*) FROM document_number_sequences WHERE prefix = 'pay'")
                .Int64(0),
            2);
}

}  // namespace
}  // namespace hr
