// A takeover that tells the truth: an earlier schema that lacks what the
// versions make, or that the connected role cannot alter, is refused with a
// message naming what is wrong, and nothing is left behind; a changed
// addition's stop says the ways out; what a newer build recorded is named.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "internal/dbmigrate/dbmigrate.hpp"
#include "internal/migrations/migrations.hpp"
#include "pkg/database/database.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/testdb.hpp"

// Named, not anonymous: the unity build joins this file with the runner's tests.
namespace takeover_test {

using dbmigrate::FileEntry;
using dbmigrate::FileImage;

FileEntry F(std::string name, std::string content) { return FileEntry{std::move(name), false, std::move(content)}; }

// The URL with the session's role set at connection, as a server started
// under that role would run.
std::string AsRole(const std::string& url, const std::string& role) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "options=-c%20role%3D" + role;
}

struct Outcome {
  std::string err;
  std::vector<boost::json::object> lines;
};

// Runs a migration step with a fresh log.
template <typename Step>
Outcome Logged(Step step) {
  auto sink = std::make_shared<logger::MemorySink>();
  Outcome out;
  try {
    step(logger::Logger(logger::Level::Info, sink));
  } catch (const errors::Error& e) {
    out.err = e.Message();
  }
  for (const std::string& line : sink->Lines()) out.lines.push_back(boost::json::parse(line).as_object());
  return out;
}

bool HasVersionBook(database::Pool& pool) {
  return pool.QueryRow("SELECT to_regclass('schema_migrations') IS NOT NULL").Bool(0);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Three versions and what each makes; the earlier schema stopped somewhere.
TEST(Takeover, RefusesASchemaThatLacksWhatAVersionMakes) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  const FileImage image = {F("000001_first.sql", ""), F("000002_second.sql", ""), F("000003_third.sql", "")};
  const std::string objects =
      "# what the versions make\n"
      "000001 users\n000001 users.id\n"
      "000002 users.email\n000002 touch()\n"
      "000003 users:users_touch\n000003 audit\n";
  struct Case {
    const char* name;
    const char* schema;
    const char* want;  // the refusal's text after "lacks what "; empty: taken over
  };
  const Case cases[] = {
      {"stopped at version 1", "CREATE TABLE users (id bigint)",
       "000002_second.sql makes: \"users.email\", \"touch()\"; 2 more of 1 later version(s) up to "
       "000003_third.sql; bring the earlier installation to its last version (000003_third.sql) before "
       "the takeover; nothing was recorded"},
      {"a trigger missing",
       "CREATE TABLE users (id bigint, email text); CREATE TABLE audit (id bigint);"
       "CREATE FUNCTION touch() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN RETURN NEW; END'",
       "000003_third.sql makes: \"users:users_touch\"; bring"},
      {"complete",
       "CREATE TABLE users (id bigint, email text); CREATE TABLE audit (id bigint);"
       "CREATE FUNCTION touch() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN RETURN NEW; END';"
       "CREATE TRIGGER users_touch BEFORE UPDATE ON users FOR EACH ROW EXECUTE FUNCTION touch()",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = database::New(testdb::EmptyDatabase("takeover_objects"));
    pool->ExecScript(c.schema);
    const Outcome run = Logged([&](const logger::Logger& log) { dbmigrate::RunFS(image, *pool, log, objects); });
    if (std::string(c.want).empty()) {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(pool->QueryRow("SELECT count(*) FROM schema_migrations").Int64(0), 3);
      continue;
    }
    EXPECT_TRUE(run.err.starts_with("dbmigrate: take over: the existing schema lacks what ")) << run.err;
    EXPECT_TRUE(Has(run.err, c.want)) << run.err;
    EXPECT_FALSE(HasVersionBook(*pool));
  }
}

// The earlier installation stopped before its last versions: refused, and
// /ready's list names the same objects.
TEST(Takeover, RefusesAnEarlierInstallationStoppedBeforeItsLastVersion) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  struct Case {
    const char* name;
    const char* undo;
    const char* object;
    const char* version;
  };
  const Case cases[] = {
      {"a column of 000158", "ALTER TABLE sales_orders DROP COLUMN points_accrued", "sales_orders.points_accrued",
       "000158_sales_order_fields_5.sql"},
      {"a table of 000139", "DROP TABLE push_subscriptions", "push_subscriptions",
       "000139_push_subscriptions.sql"},
      {"a trigger of 000126", "DROP TRIGGER journal_entries_period_guard ON journal_entries",
       "journal_entries:journal_entries_period_guard", "000126_period_lock_trigger.sql"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = database::New(testdb::RestoreDump("takeover_stopped", "earlier_installation"));
    pool->ExecScript(c.undo);
    const Outcome run = Logged([&](const logger::Logger& log) { dbmigrate::Run(*pool, log); });
    EXPECT_TRUE(Has(run.err, std::string("lacks what ") + c.version + " makes: \"" + c.object + "\""))
        << run.err;
    EXPECT_TRUE(Has(run.err, "(000164_accounting_grants.sql)")) << run.err;
    EXPECT_FALSE(HasVersionBook(*pool));
    EXPECT_EQ(pool->QueryRow("SELECT to_regclass('schema_additions') IS NULL").Bool(0), true);
    const std::vector<std::string> missing = dbmigrate::MissingObjects(*pool, dbmigrate::RequiredObjects());
    EXPECT_NE(std::find(missing.begin(), missing.end(), c.object), missing.end());
  }
}

// A role that can create in the schema but does not own the earlier tables.
TEST(Takeover, RefusesARoleThatCannotAlterTheEarlierTables) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  const std::string url = testdb::RestoreDump("takeover_role", "earlier_installation");
  auto admin = database::New(url);
  std::string role = "takeover_";
  for (const char ch : testdb::UniquePrefix()) {
    if (ch >= '0' && ch <= '9') role += ch;
  }
  role.resize(std::min<size_t>(role.size(), 40));
  const std::string db = admin->QueryRow("SELECT current_database()").String(0);
  admin->ExecScript("CREATE ROLE " + role + " NOLOGIN; GRANT CREATE, USAGE ON SCHEMA public TO " + role +
                    "; GRANT ALL ON ALL TABLES IN SCHEMA public TO " + role +
                    "; ALTER TABLE users OWNER TO " + role);
  {
    auto pool = database::New(AsRole(url, role));
    const Outcome run = Logged([&](const logger::Logger& log) { dbmigrate::Run(*pool, log); });
    EXPECT_TRUE(run.err.starts_with("dbmigrate: take over: role \"" + role +
                                    "\" does not own the earlier tables \"accounting_departments\", "))
        << run.err;
    EXPECT_TRUE(Has(run.err, " more), owned by \"postgres\", which the schema additions alter")) << run.err;
    EXPECT_FALSE(Has(run.err, "\"users\"")) << run.err;
    EXPECT_FALSE(HasVersionBook(*pool));
    pool->Close();
  }
  admin->Close();
  auto cleanup = database::New(testdb::AdminURL());
  cleanup->Exec("DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
  cleanup->Exec("DROP ROLE IF EXISTS " + role);
}

TEST(Takeover, AChangedAdditionsStopSaysTheTwoWaysOut) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  auto pool = database::New(testdb::EmptyDatabase("takeover_changed"));
  const auto add = [&](const char* text) {
    return Logged([&](const logger::Logger& log) {
      dbmigrate::ApplyAdditions({F("001_first.sql", text)}, *pool, log);
    });
  };
  ASSERT_EQ(add("SELECT 1;").err, "");
  const std::string err = add("SELECT 2;").err;
  EXPECT_TRUE(err.starts_with("dbmigrate: add 001_first.sql: applied with checksum ")) << err;
  EXPECT_TRUE(Has(err, "restore the text of migrations/additions/001_first.sql to the one applied")) << err;
  EXPECT_TRUE(Has(err, "put the change in a new addition with the next number")) << err;
}

// A database a newer build migrated: the start goes on, with one warning
// naming the versions and additions this build does not know.
TEST(Takeover, WhatANewerBuildRecordedIsNamedInOneWarning) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  auto pool = database::New(testdb::FreshDatabase("takeover_newer"));
  pool->ExecScript("INSERT INTO schema_migrations (version) VALUES (166), (165);"
                   "INSERT INTO schema_additions (name, checksum) VALUES ('999_later.sql', md5('x'))");
  const Outcome run = Logged([&](const logger::Logger& log) { dbmigrate::Run(*pool, log); });
  ASSERT_EQ(run.err, "");
  std::vector<std::string> warnings;
  for (const boost::json::object& line : run.lines) {
    if (line.at("level").as_string() != "INFO") warnings.emplace_back(boost::json::serialize(line));
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(Has(warnings[0], R"("msg":"schema_newer_than_build","versions":"000165, 000166","additions":"999_later.sql")"))
      << warnings[0];

  // A database of this build: nothing said.
  pool->ExecScript("DELETE FROM schema_migrations WHERE version > 164;"
                   "DELETE FROM schema_additions WHERE name = '999_later.sql'");
  const Outcome again = Logged([&](const logger::Logger& log) { dbmigrate::Run(*pool, log); });
  ASSERT_EQ(again.err, "");
  for (const boost::json::object& line : again.lines) EXPECT_EQ(line.at("level").as_string(), "INFO");
}

// Every object of the list is in a new database, so a complete schema is ready.
TEST(Takeover, ANewDatabaseHoldsEveryObjectTheVersionsMake) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  auto pool = database::New(testdb::FreshDatabase("takeover_list"));
  EXPECT_EQ(dbmigrate::MissingObjects(*pool, dbmigrate::RequiredObjects()), std::vector<std::string>{});
  EXPECT_TRUE(Has(migrations::VersionObjects(), "\n000158 sales_orders.points_accrued\n"));
}

}  // namespace takeover_test
