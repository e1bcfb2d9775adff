// Upgrading in place: a database migrated by an earlier build, and the
// earlier installation's, end with the schema of a new database once the
// server's migration runs on them (tests/upgrade holds their dumps).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "internal/dbmigrate/dbmigrate.hpp"
#include "internal/migrations/migrations.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/testdb.hpp"

namespace {

// A restored dump reads `v::text = ANY ((ARRAY['a'::character varying])::text[])`
// back as the equal `ANY (ARRAY[('a'::character varying)::text])`; both print
// as `ANY (ARRAY['a'::character varying])` here.
std::string EqualCasts(const std::string& line) {
  static const std::regex kElement(R"(\('([^']*)'::character varying\)::text)");
  static const std::regex kArray(R"(ANY \(\(ARRAY\[([^\]]*)\]\)::text\[\]\))");
  return std::regex_replace(std::regex_replace(line, kElement, "'$1'::character varying"), kArray,
                            "ANY (ARRAY[$1])");
}

// pg_dump --schema-only without what differs between equal schemas: comments,
// blank lines, session settings and psql's \restrict lines (a new key each time).
std::string SchemaOf(const std::string& url) {
  const std::string cmd = "pg_dump --schema-only --no-owner --no-privileges '" + url + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  if (!p) throw std::runtime_error("pg_dump did not start");
  std::string out, line;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p.get()) != nullptr) {
    line += buf;
    if (line.empty() || line.back() != '\n') continue;
    const bool skip = line == "\n" || line.starts_with("--") || line.starts_with("SET ") ||
                      line.starts_with("SELECT pg_catalog.set_config") || line.starts_with("\\");
    if (!skip) out += EqualCasts(line);
    line.clear();
  }
  return out + line;
}

// The lines only one side has, marked - (expected) and + (actual), for the
// failure message; empty when equal as multisets of lines.
std::string LineDiff(const std::string& want, const std::string& got) {
  auto lines = [](const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> a = lines(want), b = lines(got);
  std::vector<std::string> only_a, only_b;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_a));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_b));
  std::string out;
  for (const auto& l : only_a) out += "- " + l + "\n";
  for (const auto& l : only_b) out += "+ " + l + "\n";
  return out;
}

struct StartingPoint {
  const char* stem;
  // The runner's lines about the 164 versions.
  const char* versions_line;
};

const StartingPoint kStartingPoints[] = {
    // Migrated by the build of commit 5f3bb23: every version recorded, the
    // additions it knew inside versions, the later ones nowhere.
    {"earlier_build", "\"msg\":\"schema_up_to_date\""},
    // The Parts' schema without this system's additions and no record.
    {"earlier_installation", "\"msg\":\"migrations_baselined\",\"revisions\":164"},
};

TEST(UpgradeInPlace, EveryStartingPointEndsWithTheSchemaOfANewDatabase) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  const std::string fresh = SchemaOf(testdb::FreshDatabase("upgrade_fresh"));
  ASSERT_NE(fresh.find("CREATE TABLE public.users"), std::string::npos) << fresh.substr(0, 500);
  const size_t additions = migrations::Additions().size();
  for (const StartingPoint& sp : kStartingPoints) {
    SCOPED_TRACE(sp.stem);
    const std::string url = testdb::RestoreDump(std::string("upgrade_") + sp.stem, sp.stem);
    auto pool = database::New(url);
    auto sink = std::make_shared<logger::MemorySink>();
    dbmigrate::Run(*pool, logger::Logger(logger::Level::Info, sink));
    const std::vector<std::string> lines = sink->Lines();
    ASSERT_EQ(lines.size(), additions + 2);
    EXPECT_NE(lines.front().find(sp.versions_line), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find("\"msg\":\"schema_additions_applied\",\"count\":" + std::to_string(additions)),
              std::string::npos)
        << lines.back();
    EXPECT_EQ(pool->QueryRow("SELECT count(*) FROM schema_migrations").Int64(0), 164);
    // Seeded rows of the additions arrive too.
    EXPECT_EQ(pool->QueryRow("SELECT count(*) FROM accounts WHERE code = '1000.02.01'").Int64(0), 1);
    pool->Close();

    const std::string got = SchemaOf(url);
    EXPECT_TRUE(got == fresh) << LineDiff(fresh, got);

    // The next start finds nothing to do.
    pool = database::New(url);
    sink = std::make_shared<logger::MemorySink>();
    dbmigrate::Run(*pool, logger::Logger(logger::Level::Info, sink));
    ASSERT_EQ(sink->Lines().size(), 1u);
    EXPECT_NE(sink->Lines().front().find("schema_up_to_date"), std::string::npos);
    EXPECT_EQ(dbmigrate::MissingObjects(*pool, migrations::Required()), std::vector<std::string>{});
    pool->Close();
  }
}

}  // namespace
