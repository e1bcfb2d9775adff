/*
 * Runs the migration runner and the schema additions against a real PostgreSQL server and compares
 * error texts, log lines and table contents with what is expected. The fixture gives each test a
 * new database with no schema, and its helpers run a file image there and keep that run's log
 * lines in a sink for the test to read. The small images insert into a steps table, so its rows
 * show which scripts ran and in what order. The later tests run the carried migrations themselves,
 * as the database's owner, from two threads at once and on a cloned database. Without
 * TEST_DATABASE_URL the tests are skipped.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/dbmigrate/dbmigrate.hpp"
#include "internal/migrations/migrations.hpp"
#include "pkg/database/database.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/testdb.hpp"

namespace {

using dbmigrate::FileEntry;
using dbmigrate::FileImage;

// string_agg over no rows is null, so coalesce makes an empty table read as "". The table itself
// has to exist, or the query fails.
constexpr std::string_view kVersions = "SELECT coalesce(string_agg(version::text, ',' ORDER BY version), '')"
                                       " FROM schema_migrations";
// to_regclass gives null instead of an error for an unknown name. A bare name is looked up along
// the search path, so a table in a schema outside it counts as absent.
constexpr std::string_view kTableExists = "SELECT to_regclass($1) IS NOT NULL";
// The serial id gives the order of insertion, so the result is the order in which the scripts ran,
// not the order of their versions.
constexpr std::string_view kSteps = "SELECT coalesce(string_agg(step, ',' ORDER BY id), '') FROM steps";

FileEntry F(std::string name, std::string content) { return FileEntry{std::move(name), false, std::move(content)}; }
FileEntry Dir(std::string name) { return FileEntry{std::move(name), true, ""}; }

// The admin URL pointed at another database.
std::string WithDatabase(const std::string& url, const std::string& db) {
  const size_t scheme = url.find("://");
  // Without a scheme the text is taken as keyword=value settings, and the database is added as one
  // more of them.
  if (scheme == std::string::npos) return url + " dbname=" + db;
  const size_t path = url.find_first_of("/?", scheme + 3);
  std::string query;
  if (path != std::string::npos) {
    const size_t q = url.find('?', path);
    if (q != std::string::npos) query = url.substr(q);
  }
  // When there is no path or query, path is npos and substr returns the whole URL, so "/" and the
  // name are simply appended.
  return url.substr(0, path) + "/" + db + query;
}

// The runner's edge cases need a database without any schema, so these are
// created from template0 rather than cloned from the migrated test template.
class EmptyDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    admin_url_ = testdb::AdminURL();
    // The skip returns from SetUp with both pools still null. TearDown runs all the same, which is
    // why it tests admin_ before using it.
    if (admin_url_.empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    static std::atomic<int> seq{0};
    // The process id keeps test processes running side by side apart, the counter keeps tests
    // within one process apart. The name holds only lower-case letters, digits and underscores, so
    // it can go into SQL unquoted.
    name_ = "dbmigrate_" + std::to_string(::getpid()) + "_" + std::to_string(++seq);
    admin_ = database::New(admin_url_);
    admin_->Exec("CREATE DATABASE " + name_ + " TEMPLATE template0");
    pool_ = database::New(WithDatabase(admin_url_, name_));
  }

  void TearDown() override {
    // The test's own connections are closed before the drop. FORCE ends those that are still open
    // elsewhere, which would otherwise make DROP DATABASE fail.
    pool_.reset();
    if (admin_) admin_->Exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }

  // Runs the image with a fresh log; returns the error text, empty on success.
  std::string Migrate(const FileImage& image) {
    // A new sink for each run, so Messages() shows the lines of the latest run alone.
    sink_ = std::make_shared<logger::MemorySink>();
    logger::Logger log(logger::Level::Info, sink_);
    try {
      // No version_objects are passed, so a takeover is not checked for missing objects. That lets
      // the tests take over a schema of nothing but a bare users table.
      dbmigrate::RunFS(image, *pool_, log);
    } catch (const errors::Error& e) {
      // Only errors::Error becomes a text to compare. Another exception leaves the helper and
      // fails the test.
      return e.Message();
    }
    return "";
  }

  // The same for the schema additions of an image.
  std::string Add(const FileImage& additions) {
    sink_ = std::make_shared<logger::MemorySink>();
    logger::Logger log(logger::Level::Info, sink_);
    try {
      dbmigrate::ApplyAdditions(additions, *pool_, log);
    } catch (const errors::Error& e) {
      return e.Message();
    }
    return "";
  }

  // A line as its event name followed by its fields' values: "migration_applied 000001_first.sql".
  static std::string Said(const boost::json::object& line) {
    std::string out(line.at("msg").as_string());
    // A Boost.JSON object iterates in insertion order, so the values come out in the order the
    // line carries its fields.
    for (const auto& kv : line) {
      if (kv.key() == "time" || kv.key() == "level" || kv.key() == "msg") continue;
      out += ' ';
      // Strings are added without their JSON quotes and other values as JSON text, so a count of 3
      // gives "migrations_applied 3".
      out += kv.value().is_string() ? std::string(kv.value().as_string()) : boost::json::serialize(kv.value());
    }
    return out;
  }

  // The messages of the last run, in order.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const std::string& line : sink_->Lines()) {
      const boost::json::object obj = boost::json::parse(line).as_object();
      // Reading the messages also checks their level: a line logged at another level than INFO
      // fails the test even if its text is as expected.
      EXPECT_EQ(obj.at("level").as_string(), "INFO") << line;
      out.emplace_back(Said(obj));
    }
    return out;
  }

  std::string Versions() { return pool_->QueryRow(kVersions).String(0); }
  bool TableExists(const std::string& name) { return pool_->QueryRow(kTableExists, name).Bool(0); }
  std::string Steps() { return pool_->QueryRow(kSteps).String(0); }

  std::string admin_url_;
  std::string name_;
  // Connected to the admin database, since PostgreSQL cannot drop the database a connection is
  // itself using.
  std::unique_ptr<database::Pool> admin_;
  std::unique_ptr<database::Pool> pool_;
  std::shared_ptr<logger::MemorySink> sink_;
};

// Three files that leave a trace of the order they ran in, listed out of order.
FileImage StepImage() {
  // The tests rely on these positions: 000002 stands last, so pop_back() removes it and index 2
  // replaces it. 000003 stands first, so running in listing order would fail for want of the steps
  // table.
  return {
      F("000003_third.sql", "INSERT INTO steps (step) VALUES ('3');"),
      F("000001_first.sql", "CREATE TABLE steps (id serial PRIMARY KEY, step text);\n"
                            "INSERT INTO steps (step) VALUES ('1');"),
      F("000002_second.sql", "INSERT INTO steps (step) VALUES ('2');"),
  };
}

TEST_F(EmptyDatabase, AppliesEveryFileInVersionOrderThenIsUpToDate) {
  ASSERT_EQ(Migrate(StepImage()), "");
  EXPECT_EQ(Steps(), "1,2,3");
  EXPECT_EQ(Versions(), "1,2,3");
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "migration_applied 000001_first.sql",
                            "migration_applied 000002_second.sql",
                            "migration_applied 000003_third.sql",
                            "migrations_applied 3",
                        }));

  // The same image again: a file that ran twice would add a second row to steps, or fail on
  // creating the table.
  ASSERT_EQ(Migrate(StepImage()), "");
  EXPECT_EQ(Steps(), "1,2,3");
  EXPECT_EQ(Versions(), "1,2,3");
  EXPECT_EQ(Messages(), std::vector<std::string>{"schema_up_to_date"});
}

TEST_F(EmptyDatabase, FillsAMissingLowerVersion) {
  FileImage without_second = StepImage();
  // Drops 000002_second.sql, which leaves versions 1 and 3.
  without_second.pop_back();
  ASSERT_EQ(Migrate(without_second), "");
  EXPECT_EQ(Versions(), "1,3");

  ASSERT_EQ(Migrate(StepImage()), "");
  // Version 2 ran last although 3 was already recorded. Pending files are therefore found by their
  // own version, not by comparing with the highest one recorded.
  EXPECT_EQ(Steps(), "1,3,2");
  EXPECT_EQ(Versions(), "1,2,3");
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "migration_applied 000002_second.sql",
                            "migrations_applied 1",
                        }));
}

TEST_F(EmptyDatabase, TakesOverAnExistingSchemaWithoutRunningAnything) {
  struct Case {
    const char* name;
    const char* setup;
  };
  const Case cases[] = {
      {"no schema_migrations yet", "CREATE TABLE users (id bigint)"},
      {"empty schema_migrations",
       "CREATE TABLE users (id bigint);"
       "CREATE TABLE schema_migrations (version bigint PRIMARY KEY,"
       " applied_at timestamptz NOT NULL DEFAULT now())"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database. Versions left by the first case would make the second an
    // ordinary start instead of a takeover.
    pool_->ExecScript("DROP TABLE IF EXISTS users, schema_migrations, steps");
    pool_->ExecScript(c.setup);
    ASSERT_EQ(Migrate(StepImage()), "");
    // 000001 creates steps, so its absence shows that the versions were recorded without running
    // the files.
    EXPECT_FALSE(TableExists("steps"));
    EXPECT_EQ(Versions(), "1,2,3");
    EXPECT_EQ(Messages(), std::vector<std::string>{"migrations_baselined 3"});
  }
}

TEST_F(EmptyDatabase, UsersTableOfAnotherSchemaIsNoExistingSchema) {
  // The users table lies outside the search path, so the run has to apply the files rather than
  // take the schema over.
  pool_->ExecScript("CREATE SCHEMA other; CREATE TABLE other.users (id bigint)");
  ASSERT_EQ(Migrate(StepImage()), "");
  EXPECT_EQ(Steps(), "1,2,3");
}

TEST_F(EmptyDatabase, FailedBaselineRecordsNothing) {
  // The trigger lets version 1 in and raises an exception at version 2, so the baseline breaks off
  // after one record has been written.
  pool_->ExecScript(R"sql(
CREATE TABLE users (id bigint);
CREATE TABLE schema_migrations (version bigint PRIMARY KEY, applied_at timestamptz NOT NULL DEFAULT now());
CREATE FUNCTION refuse_two() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.version = 2 THEN RAISE EXCEPTION 'no version two'; END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER refuse_two BEFORE INSERT ON schema_migrations FOR EACH ROW EXECUTE FUNCTION refuse_two();
)sql");
  EXPECT_EQ(Migrate(StepImage()),
            "dbmigrate: baseline existing schema: record 000002_second.sql: "
            "ERROR: no version two (SQLSTATE P0001)");
  // Version 1 had been inserted before the failure and is gone too: the baseline records all
  // versions in one transaction or none.
  EXPECT_EQ(Versions(), "");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(EmptyDatabase, DuplicateVersionFailsBeforeTouchingTheDatabase) {
  struct Case {
    FileImage image;
    std::string want;
  };
  const Case cases[] = {
      {{F("000010_a.sql", "CREATE TABLE a ()"), F("000011_x.sql", "CREATE TABLE x ()"),
        F("000010_b.sql", "CREATE TABLE b ()")},
       R"(dbmigrate: duplicate migration version 000010 in "000010_a.sql" and "000010_b.sql")"},
      // Named in listing order, not name order; names are shown escaped.
      {{F("000042_z\"q.sql", ""), F("000042_a\tb.sql", "")},
       R"(dbmigrate: duplicate migration version 000042 in "000042_z\"q.sql" and "000042_a\tb.sql")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Migrate(c.image), c.want);
    EXPECT_TRUE(Messages().empty());
  }
  // Even the runner's own table is absent, so the names are compared before the first write. Table
  // a is absent as well, although its file is listed before the duplicate.
  EXPECT_FALSE(TableExists("schema_migrations"));
  EXPECT_FALSE(TableExists("a"));
}

TEST_F(EmptyDatabase, IgnoresEntriesThatAreNoMigrationFiles) {
  // Each of these would fail the run if it were applied.
  const std::string boom = "SELECT 1/0";
  // Each name misses the pattern in one place: in 0000003_ a seventh digit stands where the
  // underscore belongs, 000006_.sql has nothing between underscore and suffix, the dot does not
  // match a newline, and Arabic digits are not \d. The directory's name does match, and only its
  // kind excludes it.
  const FileImage ignored = {
      F("abc_000002.sql", boom),    F("0000003_seven_digits.sql", boom), F("000004_other.sql.txt", boom),
      F("000005_upper.SQL", boom),  F("000006_.sql", boom),              F("00007_five.sql", boom),
      F("000008-dash.sql", boom),   F("000009_new\nline.sql", boom),     F("README.md", boom),
      Dir("000010_directory.sql"),  F("\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6_arabic.sql", boom),
  };
  ASSERT_EQ(Migrate(ignored), "");
  EXPECT_EQ(Messages(), std::vector<std::string>{"migrations_not_found"});
  // With no file taking part the run ends before it creates its record table.
  EXPECT_FALSE(TableExists("schema_migrations"));

  FileImage mixed = ignored;
  mixed.push_back(F("000001_x.sql", "CREATE TABLE steps (id serial, step text)"));
  ASSERT_EQ(Migrate(mixed), "");
  EXPECT_EQ(Versions(), "1");
  EXPECT_EQ(Messages().back(), "migrations_applied 1");
}

TEST_F(EmptyDatabase, FailingFileIsRolledBackAndStopsTheRun) {
  struct Case {
    const char* second;
    std::string want;
  };
  // One failure for each stage of a file's transaction. The first breaks inside the script. The
  // second records version 2 itself, so the runner's own insert afterwards hits the primary key.
  // The third defers its foreign key check, so the missing steps row 99 is noticed only at commit.
  const Case cases[] = {
      {"INSERT INTO steps (step) VALUES ('2'); CREATE TABLE half_done (); SELECT 1/0;",
       "dbmigrate: apply 000002_second.sql: ERROR: division by zero (SQLSTATE 22012)"},
      {"CREATE TABLE half_done (); INSERT INTO schema_migrations (version) VALUES (2);",
       "dbmigrate: apply 000002_second.sql: record version: ERROR: duplicate key value violates "
       "unique constraint \"schema_migrations_pkey\" (SQLSTATE 23505)"},
      {"CREATE TABLE half_done (id int REFERENCES steps (id) DEFERRABLE INITIALLY DEFERRED);"
       " INSERT INTO half_done VALUES (99);",
       "dbmigrate: apply 000002_second.sql: commit: ERROR: insert or update on table \"half_done\" "
       "violates foreign key constraint \"half_done_id_fkey\" (SQLSTATE 23503)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    pool_->ExecScript("DROP TABLE IF EXISTS schema_migrations, steps, half_done");
    FileImage image = StepImage();
    image[2] = F("000002_second.sql", c.second);
    EXPECT_EQ(Migrate(image), c.want);
    // 000003 is listed first in the image but is not applied, since the run stops at the failed
    // version 2.
    EXPECT_EQ(Messages(), std::vector<std::string>{"migration_applied 000001_first.sql"});
    EXPECT_EQ(Versions(), "1");
    EXPECT_EQ(Steps(), "1");
    // The table was created before the failure in each case, so its absence shows that the
    // rollback covers the whole script.
    EXPECT_FALSE(TableExists("half_done"));
  }

  // The next start begins again with the failed file.
  ASSERT_EQ(Migrate(StepImage()), "");
  EXPECT_EQ(Steps(), "1,2,3");
  EXPECT_EQ(Versions(), "1,2,3");
}

TEST_F(EmptyDatabase, AcceptsEmptyScripts) {
  const FileImage image = {
      F("000001_empty.sql", ""),
      F("000002_blank.sql", "  \n\t\n"),
      F("000003_comment.sql", "-- nothing yet\n"),
      F("000004_real.sql", "CREATE TABLE steps (id serial, step text)"),
  };
  // A script without a statement must count as a success and be recorded, or each later start
  // would find it pending again.
  ASSERT_EQ(Migrate(image), "");
  EXPECT_EQ(Versions(), "1,2,3,4");
  EXPECT_TRUE(TableExists("steps"));
}

// The tables that the first two subsystems own.
const char* const kOwnTables[] = {
    "migrations", "document_number_sequences", "users",          "personal_access_tokens",
    "password_reset_tokens", "email_verification_codes", "roles", "role_permissions",
    "activity_logs", "buyer_addresses", "stores", "store_users",  "app_settings",
};

TEST_F(EmptyDatabase, CarriedMigrationsBuildTheSchema) {
  ASSERT_EQ(Migrate(migrations::Carried()), "");
  const std::vector<std::string> messages = Messages();
  // One line for each of the 164 files and the closing summary. These numbers, and the 164 in the
  // tests below, have to grow with each migration added.
  ASSERT_EQ(messages.size(), 165u);
  EXPECT_EQ(messages.front(), "migration_applied 000001_init.sql");
  EXPECT_EQ(messages.back(), "migrations_applied 164");
  // Versions are unique whole numbers, so 164 of them between 1 and 164 leave no gap.
  const database::Row rows = pool_->QueryRow("SELECT count(*), min(version), max(version) FROM schema_migrations");
  EXPECT_EQ(rows.Int64(0), 164);
  EXPECT_EQ(rows.Int64(1), 1);
  EXPECT_EQ(rows.Int64(2), 164);
  for (const char* table : kOwnTables) EXPECT_TRUE(TableExists(table)) << table;

  // A second start applies nothing.
  ASSERT_EQ(Migrate(migrations::Carried()), "");
  EXPECT_EQ(Messages(), std::vector<std::string>{"schema_up_to_date"});
}

// The schema additions: each applied once, in name order, in a transaction
// of its own and recorded with its checksum; a failing one leaves nothing and
// stops the run; an applied one whose text changed stops every later start.
TEST_F(EmptyDatabase, AdditionsApplyOnceAndRefuseAChangedText) {
  // The additions insert into this table, and no migration runs in this test to create it.
  pool_->Exec("CREATE TABLE steps (id serial PRIMARY KEY, step text NOT NULL)");
  FileImage adds = {
      F("001_first.sql", "INSERT INTO steps (step) VALUES ('a1');"),
      F("002_second.sql", "INSERT INTO steps (step) VALUES ('a2');"),
  };
  ASSERT_EQ(Add(adds), "");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"schema_addition_applied 001_first.sql",
                                                  "schema_addition_applied 002_second.sql",
                                                  "schema_additions_applied 2"}));
  // The server computes md5 over the text passed for each name, which ties the recorded checksum
  // to the script's exact content.
  EXPECT_EQ(pool_->QueryRow("SELECT string_agg(name || '=' || (checksum = md5(CASE name"
                            " WHEN '001_first.sql' THEN $1 ELSE $2 END))::text, ',' ORDER BY name)"
                            " FROM schema_additions",
                            adds[0].content, adds[1].content)
                .String(0),
            "001_first.sql=true,002_second.sql=true");

  // A second start: nothing to do, and nothing said.
  ASSERT_EQ(Add(adds), "");
  EXPECT_EQ(Messages(), std::vector<std::string>{});

  // A later addition that fails: rolled back, not recorded, the run stops.
  adds.push_back(F("003_boom.sql", "INSERT INTO steps (step) VALUES ('a3'); SELECT 1/0;"));
  adds.push_back(F("004_after.sql", "INSERT INTO steps (step) VALUES ('a4');"));
  const std::string boom = Add(adds);
  EXPECT_TRUE(boom.starts_with("dbmigrate: add 003_boom.sql: ")) << boom;
  EXPECT_NE(boom.find("division by zero"), std::string::npos) << boom;
  // Neither a3, which was inserted before the division failed, nor a4, whose file comes after the
  // failing one, is there.
  EXPECT_EQ(Steps(), "a1,a2");
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM schema_additions").Int64(0), 2);

  // An applied addition edited afterwards: refused, before anything runs.
  adds.resize(2);
  adds[0].content = "INSERT INTO steps (step) VALUES ('a1 again');";
  // This 003 would succeed, so a3 would show up in steps if the run went on past the changed 001.
  adds.push_back(F("003_boom.sql", "INSERT INTO steps (step) VALUES ('a3');"));
  const std::string changed = Add(adds);
  EXPECT_TRUE(changed.starts_with("dbmigrate: add 001_first.sql: applied with checksum ")) << changed;
  EXPECT_NE(changed.find("a change to an applied addition is a new addition"), std::string::npos);
  EXPECT_EQ(Steps(), "a1,a2");
}

// The takeover of the earlier installation records the versions without
// running them, then applies every addition.
TEST_F(EmptyDatabase, TakeoverAppliesTheAdditionsAfterTheBaseline) {
  // The users table is what makes the run a takeover. steps has to be made here because 000001,
  // which would create it, is only recorded.
  pool_->ExecScript("CREATE TABLE users (id bigserial PRIMARY KEY); "
                    "CREATE TABLE steps (id serial PRIMARY KEY, step text NOT NULL)");
  ASSERT_EQ(Migrate(StepImage()), "");
  EXPECT_EQ(Messages(), std::vector<std::string>{"migrations_baselined 3"});
  ASSERT_EQ(Add({F("001_first.sql", "INSERT INTO steps (step) VALUES ('a1');")}), "");
  // Only the addition left a row. Had the migrations run, their own steps would stand before it.
  EXPECT_EQ(Steps(), "a1");
}

// The admin URL with another user and no password; empty when the URL is not
// of the form scheme://user@host... without a password.
std::string WithUser(const std::string& url, const std::string& user) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  const size_t at = url.find('@', scheme + 3);
  const size_t path = url.find_first_of("/?", scheme + 3);
  // An @ after the start of the path or query belongs to those parts and does not end a user name.
  if (at == std::string::npos || (path != std::string::npos && at > path)) return "";
  // A colon before the @ means that a password follows the user name. Such a URL gives "", because
  // the new user has no use for that password.
  if (url.substr(scheme + 3, at - scheme - 3).find(':') != std::string::npos) return "";
  return url.substr(0, scheme + 3) + user + url.substr(at);
}

// The migrations create the extensions they use themselves, so a database's
// owner without any other right migrates a new database alone.
TEST_F(EmptyDatabase, CarriedMigrationsRunAsTheDatabaseOwner) {
  const std::string role = name_ + "_owner";
  const std::string url = WithUser(WithDatabase(admin_url_, name_), role);
  // The skip comes before the role is created, so it leaves nothing behind on the server.
  if (url.empty()) GTEST_SKIP() << "the admin URL names no plain user";
  admin_->Exec("CREATE ROLE " + role + " LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE");
  // Roles belong to the whole server and outlive the test's database, so this one is removed on
  // each way out of the test, including a failed ASSERT. The database goes first because
  // PostgreSQL does not drop a role that still owns one. TearDown's later drop then finds nothing,
  // which IF EXISTS allows.
  struct DropRole {
    database::Pool* admin;
    std::string name;
    std::string role;
    ~DropRole() {
      try {
        admin->Exec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        admin->Exec("DROP ROLE IF EXISTS " + role);
      } catch (...) {
      }
    }
  } drop{admin_.get(), name_, role};
  admin_->Exec("ALTER DATABASE " + name_ + " OWNER TO " + role);
  pool_.reset();
  // From here on the fixture's helpers work as the new role. It was created without a password, so
  // the server has to accept the login without one.
  pool_ = database::New(url);
  ASSERT_EQ(Migrate(migrations::Carried()), "");
  ASSERT_EQ(Add(migrations::Additions()), "");
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM schema_migrations").Int64(0), 164);
  // An extension belongs to the role that created it, so this shows that the migrations made
  // pg_trgm themselves under the owner's rights.
  EXPECT_EQ(pool_->QueryRow("SELECT extowner::regrole::text FROM pg_extension "
                            "WHERE extname = 'pg_trgm'")
                .String(0),
            role);
  // Closes the role's connections before drop is destroyed at the end of the scope.
  pool_.reset();
}

// Two server processes starting together on a new database: they take turns,
// both start, and each version is applied once, by one of them.
TEST_F(EmptyDatabase, RunnersStartingTogetherApplyEachVersionOnce) {
  auto other = database::New(WithDatabase(admin_url_, name_));
  struct Runner {
    database::Pool* pool;
    // Each runner has its own sink and error text, so the threads share no result, and these are
    // read only after the join.
    std::shared_ptr<logger::MemorySink> sink = std::make_shared<logger::MemorySink>();
    std::string err;
  };
  // The vector is filled before a thread starts and does not grow later, because the threads hold
  // references to its elements.
  std::vector<Runner> runners = {{pool_.get()}, {other.get()}};
  std::vector<std::thread> threads;
  for (Runner& r : runners) {
    threads.emplace_back([&r] {
      logger::Logger log(logger::Level::Info, r.sink);
      try {
        dbmigrate::RunFS(migrations::Carried(), *r.pool, log);
      } catch (const std::exception& e) {
        r.err = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  int applied = 0;
  for (const Runner& r : runners) {
    EXPECT_EQ(r.err, "");
    for (const std::string& line : r.sink->Lines()) {
      if (boost::json::parse(line).at("msg").as_string() == "migration_applied") ++applied;
    }
  }
  // The sum over both runners: more than 164 would mean that a version was applied twice, however
  // the files were shared out.
  EXPECT_EQ(applied, 164);
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM schema_migrations").Int64(0), 164);
}

// Every cloned test database starts fully migrated.
TEST(TestDatabase, IsFullyMigrated) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  auto pool = database::New(testdb::FreshDatabase("dbmigrate_clone"));
  EXPECT_EQ(pool->QueryRow("SELECT count(*) FROM schema_migrations").Int64(0), 164);
  auto sink = std::make_shared<logger::MemorySink>();
  // Run covers the migrations and the additions. A pending addition would log lines of its own, so
  // a single line shows that the clone has both.
  dbmigrate::Run(*pool, logger::Logger(logger::Level::Info, sink));
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_NE(sink->Lines().front().find("\"schema_up_to_date\""), std::string::npos);
}

}  // namespace
